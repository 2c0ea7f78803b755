// Folder history: at most MaxHistory entries, the oldest dropped first. A
// step only names the entry it wants; the index moves when the caller shows
// that folder and feeds it back here. So a step whose folder is never shown
// (the folder is gone, or it is the one already shown and the caller has
// nothing to do) leaves the history as it was, and Back and Forward keep
// matching what the window shows.
#include "controls/History.h"

#include "platform/NativeNames.h"

#include <QAction>

namespace lumi::controls {

THistory::THistory(QWidget* owner) {
    if (owner) {
        FPopupMenu = new QMenu(owner);
    } else {
        FOwnMenu = std::make_unique<QMenu>();
        FPopupMenu = FOwnMenu.get();
    }
}

THistory::~THistory() {
    // The menu may outlive us with its owner; its items must not call back.
    ClearMenu();
}

void THistory::BackState(bool enabled) {
    if (OnBackState) OnBackState(this, enabled);
}

void THistory::ForwardState(bool enabled) {
    if (OnForwardState) OnForwardState(this, enabled);
}

void THistory::AddFolder(const QString& folder) {
    const int pending = FPendingIndex;
    FPendingIndex = -1;
    if (pending >= 0 && pending < FFolders.size() && FFolders.at(pending) == folder) {
        FIndex = pending;
        BackState(FIndex >= 1);
        ForwardState(FIndex < static_cast<int>(FFolders.size()) - 1);
        return;
    }
    if (FFolders.size() >= MaxHistory) FFolders.removeFirst();
    // No test for duplicates: a refresh shows the same folder again and
    // records it again. Newer entries after a step back stay in the list.
    FFolders.append(folder);
    FIndex = static_cast<int>(FFolders.size()) - 1;
    BackState(FIndex >= 1);
    ForwardState(false);
}

void THistory::GoBack(QString& folder) {
    if (FIndex < 1) {
        BackState(false);
        folder.clear();
        return;
    }
    FPendingIndex = FIndex - 1;
    folder = FFolders.at(FPendingIndex);
}

void THistory::GoForward(QString& folder) {
    if (FIndex < static_cast<int>(FFolders.size()) - 1) {
        FPendingIndex = FIndex + 1;
        folder = FFolders.at(FPendingIndex);
    } else {
        ForwardState(false);
        folder.clear();
    }
}

void THistory::ClearMenu() {
    if (!FPopupMenu) return;
    // Removed and deleted later: an item may be the sender of the click that
    // led here.
    const auto items = FPopupMenu->actions();
    for (QAction* a : items) {
        FPopupMenu->removeAction(a);
        QObject::disconnect(a, nullptr, nullptr, nullptr);
        a->deleteLater();
    }
}

void THistory::BuildMenu(bool back) {
    ClearMenu();
    if (!FPopupMenu) return;
    auto addItem = [this](int index) {
        // A folder name may hold '&', which a menu would take for an
        // accelerator; the entry is found by its index, not its caption.
        QString caption = platform::ShownName(FFolders.at(index));
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        auto* item = new QAction(caption, FPopupMenu);
        item->setData(index);
        QObject::connect(item, &QAction::triggered, item, [this, item] { MenuJump(item); });
        FPopupMenu->addAction(item);
    };
    if (back) {
        for (int i = FIndex - 1; i >= 0; --i)
            addItem(i);
    } else {
        for (int i = FIndex + 1; i < FFolders.size(); ++i)
            addItem(i);
    }
}

void THistory::MenuJump(QAction* sender) {
    if (!sender) return;
    bool ok = false;
    const int index = sender->data().toInt(&ok);
    // An item left from a menu built before the list changed is ignored.
    if (!ok || index < 0 || index >= FFolders.size()) return;
    // Without a handler nothing is shown, so nothing moves.
    if (!OnJump) return;
    FPendingIndex = index;
    const QString folder = FFolders.at(index);
    OnJump(this, folder);
}

} // namespace lumi::controls
