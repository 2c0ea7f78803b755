// The favourites bar: a row of flat folder buttons, one per favourite folder
// in FavoriteDirs, each showing the closed-folder glyph and the folder's name.
// A click shows the folder, a right click opens the bar's menu (add the
// current folder, remove the button, view it, open it in the desktop's file
// manager), files dropped on a button are copied or moved into its folder and
// a double click on the free part of the bar adds the current folder. The bar
// knows nothing of the main window: the window hands it the current folder,
// the folder change and the file operations through hooks.
#pragma once

#include "controls/Buttons.h"
#include "controls/DragSrc.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace lumi::controls {
class TDropTarget;
}

namespace lumi::browser {

// The favourite folders, in button order; entry i belongs to button i.
extern QStringList FavoriteDirs;

class TFavoritesBar;

// One folder button of the bar, owned by and placed on the bar.
class TDirBtn : public controls::TBtn {
    Q_OBJECT
public:
    TDirBtn(TFavoritesBar* bar, const QString& path);
    ~TDirBtn() override;

    QString Path;

    // The hover look a drag over the bar gives the button under the pointer.
    void DragEnterNotify() { MouseEnter(); }
    void DragLeaveNotify() { MouseLeave(); }

    // Whether the shared folder glyph exists, and how many buttons use it.
    static bool GlyphTemplateExists();
    static int GlyphTemplateUsers();
};

// The bar's panel with its menu and drop target. The main window places it
// (its DirPanel) in the status bar and sets the hooks.
class TFavoritesBar : public QWidget {
    Q_OBJECT
public:
    explicit TFavoritesBar(QWidget* parent = nullptr);
    ~TFavoritesBar() override;

    // The folder the folder tree shows now (TDirTree::GetDirectory).
    std::function<QString()> CurrentFolder;
    // Shows a folder in the folder tree (TDirTree::SetDirectory).
    std::function<void(const QString& folder)> OnSelectFolder;
    // Copies (deCopy) or moves (deMove) dropped files into folder, as a drop
    // on the file list does; targetNames pairs by index with files and is
    // empty when the drop carried no target names.
    std::function<void(const QStringList& files, const QStringList& targetNames, const QString& folder,
                       controls::TDropEffect effect)>
        OnDropFiles;

    // Opens a folder in the desktop's file manager; tests replace it.
    static std::function<bool(const QString& folder)> OpenFolderHook;

    // The buttons, in FavoriteDirs order.
    int ButtonCount() const { return static_cast<int>(FButtons.size()); }
    TDirBtn* Button(int index) const;

    QMenu* PanelMenu() const { return FPanelMenu; }
    QAction* AddFolderItem() const { return FAddFolderItem; }
    QAction* DelBtnItem() const { return FDelBtnItem; }
    QAction* ShowFavDirItem() const { return FShowFavDirItem; }
    QAction* OpenFavDirItem() const { return FOpenFavDirItem; }
    controls::TDropTarget* BtnDropTarget() const { return FBtnDropTarget; }
    // The button the menu was opened on, null on the free part of the bar.
    TDirBtn* MenuButton() const { return FMenuButton.data(); }
    // The index of the button highlighted by a drag, -1 for none.
    int DragIndex() const { return FDragIndex; }

    // Handlers.
    void AddFolderItemClick();
    void DirPanelClick(controls::TBtn* sender);
    void DirPanelMouseDown(QObject* sender, Qt::MouseButton button);
    void DelBtnItemClick();
    void ShowFavDirItemClick();
    void OpenFavDirItemClick();
    void BtnDropTargetDragEnter(bool& accept);
    void BtnDropTargetDragOver(int x, int y, bool& accept);
    void BtnDropTargetDragLeave();
    void BtnDropTargetDragDrop(controls::TDropEffect effect, bool& accepted);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class TDirBtn;
    friend void AddFavorite(const QString& folder);
    friend void RemoveFavorite(int index);
    friend void CreateFavoriteButtons(TFavoritesBar* bar);

    TDirBtn* HighlightedButton() const;
    void UnhighlightDragButton();

    std::vector<TDirBtn*> FButtons;
    QMenu* FPanelMenu;
    QAction* FAddFolderItem;
    QAction* FDelBtnItem;
    QAction* FShowFavDirItem;
    QAction* FOpenFavDirItem;
    controls::TDropTarget* FBtnDropTarget;
    QPointer<TDirBtn> FMenuButton;
    int FDragIndex = -1;
};

// Builds the buttons of FavoriteDirs on bar, in order, and remembers the bar
// for AddFavorite and RemoveFavorite. Called once when the main window is
// first shown, after the settings have filled FavoriteDirs.
void CreateFavoriteButtons(TFavoritesBar* bar);
// Adds a folder and its button at the right end, unless it is a favourite
// already.
void AddFavorite(const QString& folder);
// Removes entry index and its button; the buttons right of it close the gap.
void RemoveFavorite(int index);
// The bar CreateFavoriteButtons remembered, null when none (or destroyed).
TFavoritesBar* FavoritesBar();

} // namespace lumi::browser
