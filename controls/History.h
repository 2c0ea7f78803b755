// The browser's folder history: the folders shown, oldest first, with a
// current entry, so that the user can go back and forward as in a web
// browser or jump to an older or newer folder from a pop-up menu. The main
// window feeds it every folder it shows and enables its Back and Forward
// commands from the two availability events.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QWidget;

namespace lumi::controls {

class THistory;
using THistoryStateEvent = std::function<void(THistory* sender, bool enabled)>;
using THistoryJumpEvent = std::function<void(THistory* sender, const QString& folder)>;

class THistory {
public:
    static constexpr int MaxHistory = 8;

    // The pop-up menu belongs to owner and goes with it; without an owner
    // the history keeps it.
    explicit THistory(QWidget* owner);
    ~THistory();
    THistory(const THistory&) = delete;
    THistory& operator=(const THistory&) = delete;

    // Records a folder that is now shown. The folder a step asked for lands
    // that step instead of being appended.
    void AddFolder(const QString& folder);
    // One step; folder receives the entry to show, or "" when none. The
    // step takes effect only when that folder is then shown.
    void GoBack(QString& folder);
    void GoForward(QString& folder);
    // Fills the pop-up menu with the older (back) or newer entries, nearest
    // first.
    void BuildMenu(bool back);
    // The click handler of the menu's items.
    void MenuJump(QAction* sender);

    QMenu* PopupMenu() const { return FPopupMenu.data(); }
    const QStringList& Folders() const { return FFolders; }
    int Index() const { return FIndex; }
    // The entry a step asked for and that is not shown yet, -1 when none.
    int PendingIndex() const { return FPendingIndex; }

    THistoryStateEvent OnBackState;
    THistoryStateEvent OnForwardState;
    THistoryJumpEvent OnJump;

private:
    void ClearMenu();
    void BackState(bool enabled);
    void ForwardState(bool enabled);

    std::unique_ptr<QMenu> FOwnMenu;
    QPointer<QMenu> FPopupMenu;
    QStringList FFolders;
    int FIndex = -1;
    int FPendingIndex = -1;
};

} // namespace lumi::controls
