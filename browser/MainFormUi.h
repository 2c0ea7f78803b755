// The main window's actions, menus and child controls: the window's private
// part, built by the window and its menus, reached by tests through
// TMainForm::Ui(). The folder pane's and the browse pane's controls appear
// here too, as the panes made them.
#pragma once

#include <QStringList>
#include <array>
#include <cstdint>

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QWidget;

namespace lumi::controls {
class TBtn;
class TDirMonitor;
class TDragSource;
class TDropDnBtn;
class TDropTarget;
class TFldLocEdit;
class TImgGrid;
class TJPEGFileListView;
class TLogo;
class TPDirTree;
class TThumbCtrl;
} // namespace lumi::controls

namespace lumi::browser {

class TFavoritesBar;
class TStatusBar;

struct TMainFormUi {
    // Frame, panels and tool bar.
    QFrame* ToolPanel = nullptr;
    QFrame* LocationPanel = nullptr;
    controls::TFldLocEdit* DirEdit = nullptr; // the location box, the folder pane's
    QFrame* Splitter1 = nullptr;
    QWidget* Toolbar = nullptr;
    controls::TBtn* BackBtn = nullptr;
    controls::TDropDnBtn* BackHistBtn = nullptr;
    controls::TBtn* ForwBtn = nullptr;
    controls::TDropDnBtn* ForwHistBtn = nullptr;
    controls::TBtn* UpDirBtn = nullptr;
    controls::TBtn* ViewBtn = nullptr;
    controls::TBtn* SlideShowBtn = nullptr;
    controls::TBtn* DelBtn = nullptr;
    controls::TBtn* PropBtn = nullptr;
    controls::TBtn* ListeBtn = nullptr;
    controls::TBtn* DetailsBtn = nullptr;
    controls::TBtn* ThumbBtn = nullptr;
    TFavoritesBar* DirPanel = nullptr; // the favourites bar
    QFrame* LogoPanel = nullptr;
    controls::TLogo* Logo = nullptr;
    QWidget* Panel1 = nullptr;
    QSplitter* MainPanel = nullptr;
    QFrame* TreePanel = nullptr;
    QLabel* TreeDescript = nullptr;
    controls::TPDirTree* DirTree = nullptr; // the folder pane's
    QWidget* ListPanel = nullptr;
    QLabel* ListDescript = nullptr;
    QStackedWidget* Pages = nullptr;                 // the browse pane's
    controls::TJPEGFileListView* FileList = nullptr; // the browse pane's
    controls::TImgGrid* ImgGrid = nullptr;           // the browse pane's
    controls::TThumbCtrl* ThumbCtrl = nullptr;       // the browse pane's
    QWidget* SizePanel = nullptr;
    std::array<controls::TBtn*, 5> SSB{};
    TStatusBar* StatusBar = nullptr;
    controls::TDirMonitor* DirMonitor = nullptr; // the folder pane's

    QMenu* TreePopupMenu = nullptr;
    QMenu* SizeMenu = nullptr;
    QAction* ShowDirItem = nullptr;
    QAction* OpenDirItem = nullptr;
    QAction* MkSubDirItem = nullptr;
    QAction* RenDirItem = nullptr;
    QAction* DelDirItem = nullptr;
    QAction* RefreshSubDirItem = nullptr;
    QAction* RefreshItem = nullptr;
    QAction* UpDirItem = nullptr;
    QAction* GoBackItem = nullptr;
    QAction* GoForwItem = nullptr;
    QAction* ShowDesktopItem = nullptr;
    QAction* ShowPersonalItem = nullptr;
    QAction* GotoStartItem = nullptr;
    QAction* ToolbarItem = nullptr;
    QAction* DescriptItem = nullptr;
    QAction* StatusBarItem = nullptr;
    QAction* Liste = nullptr;
    QAction* Details = nullptr;
    QAction* Vorschaubilder = nullptr;
    QAction* ShowNamesItem = nullptr;
    QAction* NameSortItem = nullptr;
    QAction* SizeSortItem = nullptr;
    QAction* TimeSortItem = nullptr;
    QActionGroup* SortGroup = nullptr;
    QAction* ShowWebViewItem = nullptr;
    std::array<QAction*, 5> SizeItems{}; // the size entries of SizeMenu

    controls::TDragSource* DragSource = nullptr;
    controls::TDropTarget* DropTarget = nullptr;    // the file list or the grid
    controls::TDropTarget* DirDropTarget = nullptr; // the folder tree

    QMenuBar* MainMenu = nullptr;
    QMenu* FileItem = nullptr;
    QAction* Anzeigen1 = nullptr;
    QAction* ffnen1 = nullptr;
    QAction* Konvertieren1 = nullptr;
    QAction* Slideshow1 = nullptr;
    QAction* CopyFilesItem = nullptr;
    QAction* MoveFilesItem = nullptr;
    QAction* RenameFileItem = nullptr;
    QAction* DeleteFilesItem = nullptr;
    QAction* Eigenschaften1 = nullptr;
    QAction* ExitItem = nullptr;
    QMenu* EditItem = nullptr;
    QAction* CopyClp = nullptr;
    QAction* CopyBmpClp = nullptr;
    QAction* PasteClp = nullptr;
    QAction* SelAllItem = nullptr;
    QAction* InvSelItem = nullptr;
    QAction* OptionsItem = nullptr;
    QMenu* Ansicht1 = nullptr;
    QMenu* ThumbSizeItem = nullptr;
    QAction* MiniItem = nullptr;
    QAction* KleinItem = nullptr;
    QAction* MittelItem = nullptr;
    QAction* GroItem = nullptr;
    QAction* MaxiItem = nullptr;
    QMenu* GotoItem = nullptr;
    QMenu* HelpItem = nullptr;
    QAction* Help1 = nullptr;
    QAction* Info1 = nullptr;
    QMenu* PopupMenu = nullptr; // file list and grid
    QAction* Anzeigen2 = nullptr;
    QAction* ffnen2 = nullptr;
    QAction* Kopieren1 = nullptr;
    QAction* Verschieben1 = nullptr;
    QAction* Umbenennen1 = nullptr;
    QAction* Lschen1 = nullptr;
    QAction* Eigenschaften2 = nullptr;
};

// Sets every caption and hint of the window's menus, popup menus, tool
// buttons and the tree header in English.
void TranslateMainForm(TMainFormUi& ui);

} // namespace lumi::browser
