// The browser's main window: the frame that holds the folder tree, the file
// list, the tool bar (a band bar, or a plain tool panel where none can be
// made), the location box area and the status bar, builds itself from the
// settings, copies its state back into them when it closes, and leads every
// folder change through one handler that keeps all the controls in step.
#pragma once

#include "browser/ApplyOptions.h"
#include "browser/BrowsePane.h"
#include "browser/FolderPane.h"
#include "browser/MainFormUi.h"
#include "browser/Options.h"
#include "controls/ImgGrid.h"
#include "controls/PixoTypes.h"
#include "formats/Images.h"

#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QTimer;

namespace lumi::platform {
class TCoolBar;
enum TFileOperation : std::uint8_t;
} // namespace lumi::platform

namespace lumi::controls {
class TBtn;
class TDirMonitor;
class TDirTree;
class TDirTreeNode;
class TDragSource;
class TDropTarget;
enum TDropEffect : std::uint8_t;
class TDropDnBtn;
class TFileListItem;
class TFldLocEdit;
class THistory;
class TImgGrid;
class TJPEGFileListView;
class TLogo;
class TPDirTree;
class TThumbBinding;
class TThumbCtrl;
class TWebView;
struct THintInfo;
} // namespace lumi::controls

namespace lumi::browser {

class TFavoritesBar;
class TFileNameList;
class TReqOverwrite;
class TStatusBar;

// Opens a document in the desktop's program for it; where none can, says
// so naming the file. False when it was not opened.
bool OpenDocumentOrSay(QWidget* parent, const QString& path);

// The window's actions and child controls are its private part
// (TMainFormUi); tests reach them through Ui().
class TMainForm : public QMainWindow, private TMainFormUi {
    Q_OBJECT
    // The folder side of the window; made first, as the forwards below refer to its state.
    std::unique_ptr<TFolderPane> FFolders;
    // The list and grid side; made second, for the same reason.
    std::unique_ptr<TBrowsePane> FBrowse;

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Where no band bar can be made, the window uses the plain tool panel.
    // The environment variable LUMISCOPE_NO_COOLBAR=1 has the same effect.
    static void SetCoolBarAvailable(bool available);
    static bool CoolBarAvailable();
    // How the tree's "Open" command opens a folder window (tests replace it).
    static std::function<void(const QString& folder)> OpenFolderWindow;
    // The program's arguments as the program block read them from the system,
    // when it did.
    static std::optional<QStringList>& ProgramArguments();
    // Where a file is shown in a viewer window, and where a slide show runs
    // (it owns the list from then on). Empty until the viewer exists.
    static std::function<void(const QString& fileName)> ShowImage;
    static std::function<void(std::unique_ptr<TFileNameList> list)> ShowSlideShow;

    // The command-line parameters the start folder is chosen from; the
    // program's own arguments unless set before the window is first shown.
    void SetParams(const QStringList& params) { FParams = params; }

    // Frame
    void StoreWindowState();
    void ScaleControls(int pixelsPerInch);
    int FontHeight() const { return FFontHeight; }
    static void MakeTwoStateGlyph(controls::TBtn* button, const QImage& source);

    // Navigation. The folder pane leads the folder change; the handlers
    // marked "forward" hand over to it.
    TFolderPane& Folders() { return *FFolders; }
    TMainFormUi& Ui() { return *this; }
    const TMainFormUi& Ui() const { return *this; }
    TBrowsePane& Browse() { return *FBrowse; }
    void DirTreeDirChange() { FFolders->DirTreeDirChange(); } // forward
    void UpdateCaption(const QString& folder);
    void DirTreeNameChange();
    // The location box chose a folder.
    void DirEditDirChange() { FFolders->DirEditDirChange(); } // forward
    void UpDirBtnClick() { FFolders->UpDir(); }               // forward
    void BackBtnClick() { FFolders->GoBack(); }               // forward
    void ForwBtnClick() { FFolders->GoForward(); }            // forward
    void HistoryBackChange(bool enabled);
    void HistoryForwChange(bool enabled);
    void BackHistBtnBeforeClick(controls::TBtn* sender);
    void HistorySelect(const QString& folder) { FFolders->HistorySelect(folder); } // forward
    void ShowDesktopItemClick();
    void ShowPersonalItemClick();
    void GotoStartItemClick();
    void RefreshItemClick();
    void SetImageFormats(formats::TImageFormats kinds);
    void DirMonitorFilesChange() { FFolders->DirMonitorFilesChange(); } // forward
    // The list, grid and thumbnails follow what the shown folder holds now.
    void RefreshFromDisk() { FFolders->RefreshFromDisk(); } // forward
    void ShowDirItemClick();
    void OpenDirItemClick();
    void MkSubDirItemClick();
    void RenDirItemClick();
    void DelDirItemClick() { FFolders->DeleteContextFolder(); } // forward
    void RefreshSubDirItemClick();
    void ShowPreview(bool on, bool showFolder);
    void ShowWebViewItemClick();
    void FileListFocusedItemChange(controls::TFileListItem* item);
    void WebViewShowImage(QObject* sender, const QString& fileName, controls::TFileAction action);
    // A favourite folder is kept once.
    void AddFavorite(const QString& folder);

    // Views and thumbnail size
    void SetViewMode(TViewMode mode);
    void ListeClick();
    void DetailsClick();
    void VorschaubilderClick();
    void SetThumbSize(controls::TThumbSize size);
    // A size button or size menu item: the size is the sender's "tag".
    void SSB1Click(QObject* sender);
    void UpdateThumbSizeControls();
    void ShowNamesItemClick();
    void StopThumbs(bool clearAll) { FBrowse->StopThumbs(clearAll); } // forward
    void StartLogo();
    void StopLogo();

    // Thumbnail glue: the binding answers; these hand over to it.
    void ThumbCtrlStartMakeThumbs();
    void ThumbNeedFile(QString& fileName, QPoint& size);
    void ThumbReady(QString& fileName, QPoint& size);
    void ThumbsDone();
    void ThumbCtrlGetIndexState(int index, bool& state);
    void ThumbCtrlDeleteThumbs(int first, int count);
    void ImgGridNeedBmp(int index, const QImage*& bitmap, bool& error);
    void ImgGridNeedFileName(int index, QString& fileName);
    void ImgGridNeedFileInfo(int index, QString& info);
    void ImgGridTopLeftChanged();
    // The hint about to be shown for control; the grid's hint is its cell's.
    void AppShowHint(QString& hintStr, bool& canShow, controls::THintInfo& hintInfo, QWidget* control);

    // Selection of the view in use (forwards to the browse pane), and the commands on it.
    int ItemCount() const { return FBrowse->ItemCount(); }                      // forward
    bool IsSelected(int index) const { return FBrowse->IsSelected(index); }     // forward
    bool MoreThanOneSelected() const { return FBrowse->MoreThanOneSelected(); } // forward
    // Full paths of the selected items in item order; null when none is selected.
    std::unique_ptr<QStringList> GetSelectedFiles() const { return FBrowse->GetSelectedFiles(); } // forward
    QString GetFocusedFile() const { return FBrowse->GetFocusedFile(); }                          // forward
    int FocusedIndex() const { return FBrowse->FocusedIndex(); }                                  // forward
    void GridSelectionToList() { FBrowse->GridSelectionToList(); }                                // forward
    void ListSelectionToGrid() { FBrowse->ListSelectionToGrid(); }                                // forward
    void Anzeigen1Click();
    void Eigenschaften1Click();
    void ffnen1Click();
    void SlideShowBtnClick();
    void Konvertieren1Click();
    void SelAllItemClick() { FBrowse->SelectAll(); }       // forward
    void InvSelItemClick() { FBrowse->InvertSelection(); } // forward
    void NameSortItemClick(QAction* sender);
    void FileListSortChange();
    // Keys of the file list and the grid; key becomes 0 when handled.
    void ImgGridKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);

    // File operations (MainFileOps.cpp). Copy and move run the collision
    // check first, which may rename or drop pairs; both return at once
    // (true when the operation was started), the check and the copy run on
    // workers while the window answers, one operation after another, and
    // finished gets whether all was done with the pairs that remained. The
    // operation goes where it was told, whatever folder is shown by then. A
    // move is done once every source has gone from its place.
    // Delete runs to its end before it returns; true when all was done.
    using TFileOpDone =
        std::function<void(bool done, const QStringList& sources, const QStringList& targets)>;
    bool FileOperation(QStringList& list, platform::TFileOperation operation, const QString& folder,
                       TFileOpDone finished = {});
    // Dropped or pasted files with their target names: each target moves into folder.
    bool FileOperationTo(QStringList& sources, QStringList& targets, platform::TFileOperation operation,
                         const QString& folder, TFileOpDone finished = {});
    // A copy or move is being checked, runs, or waits for its turn.
    bool FileOperationsRunning() const;
    // Renames one file within its folder; true when it now has the new name.
    bool RenameFile(const QString& oldPath, const QString& newName);
    // The folder chosen in the folder chooser, "" when it was cancelled.
    QString AskTargetFolder();
    void CopyFilesTo(const QString& folder);
    void MoveFilesTo(const QString& folder);
    void CopyFilesItemClick();
    void MoveFilesItemClick();
    void DeleteFilesItemClick();
    void RenameFileItemClick();
    // The end of the file list's in-place rename; s goes back to the caption when refused.
    void FileListEdited(controls::TJPEGFileListView* sender, controls::TFileListItem* item, QString& s);

    // Clipboard and drag and drop (MainClipboard.cpp).
    void CopyClpClick();
    void CopyBmpClpClick();
    void PasteClpClick();
    // The Edit menu opens: the paste item follows what the clipboard holds.
    void EditItemClick();
    void FileListMouseDown(QWidget* control, int x, int y);
    void DragSourceStartDrag();
    void DragSourceDropping();
    void DragSourceEndDrag();
    void DropTargetDragDrop(controls::TDropEffect effect, bool& accepted);
    void DirDropTargetDragOver(int x, int y, bool& accept);
    void DirDropTargetDragDrop(controls::TDropEffect effect, bool& accepted);
    void DirDropTargetDragLeave();
    // The folder node highlighted under a drag over the tree, or null.
    controls::TDirTreeNode* DirDropNode() const;

    // Bars
    void ToolbarItemClick();
    void DescriptItemClick();
    void StatusBarItemClick();

    // State (fields of the window). The shown folder's state is the folder
    // pane's; these four are forwards to it.
    QString& CurDir;
    bool& Busy;
    int& IgnoreChanges;
    std::unique_ptr<controls::THistory>& History;
    QWidget* ToolbarHost = nullptr;
    controls::TWebView* WebView = nullptr; // the preview pane while it exists
    // The view in use and the grid's thumbnail size in use, both the browse
    // pane's (forwards). The settings of the same names (Settings.ViewMode,
    // Settings.ThumbSize) are what the window opened with and hands back at close.
    TViewMode& ViewMode;
    controls::TThumbSize& ThumbSize;
    bool PreviewOn = false;
    platform::TCoolBar* CoolBar = nullptr;

    // The tree panel's width as the splitter has it.
    int TreePanelWidth() const;

    // Menus and the frame's own commands (MainMenu.cpp).
    void ExitItemClick();
    void OptionsItemClick();
    // What the options dialog works on: this window.
    TOptionsTarget OptionsTarget();
    void Info1Click();
    void HTMLHelpItemClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The tree pane's width when none was saved.
    int DefaultTreeWidth() const;
    // Sizes the thumbnail-size buttons to their captions.
    void LayoutSizeButtons();
    // A copy or move may have made its target folder: the folder trees take it in.
    void TargetFolderMade(const QString& folder);
    // The queue of copies and moves (MainFileOps.cpp).
    struct TFileOpQueue;
    std::shared_ptr<TFileOpQueue> FFileOps;
    void QueueFileOperation(QStringList sources, QStringList targets, platform::TFileOperation operation,
                            const QString& folder, TFileOpDone finished);
    void NextFileOperation();
    void EndFileOperation(platform::TFileOperation operation, const QString& folder, bool done,
                          const QStringList& sources, const QStringList& targets,
                          const TFileOpDone& finished);
    // Copies or moves dropped files (with their target names when the drop
    // carried any) into folder; false for any other effect.
    bool DropFilesInto(QStringList files, QStringList names, const QString& folder,
                       controls::TDropEffect effect);
    void CreateControls();
    // The steps of CreateControls, in the order they run.
    void CreateToolPanel(QWidget* client);
    void CreateToolButtons();
    void CreateTreePanel();
    void CreateListPanel();
    void CreateSizePanel();
    void ConnectControls();
    // What the folder pane asks of the list and views, and tells the frame.
    void ConnectFolderPane();
    // What the browse pane tells the window.
    void ConnectBrowsePane();
    void CreateActions();
    void CreateMenus();
    void FormCreate();
    void FormShow();
    void FormClose();
    void BuildToolbar();
    void ApplyBounds();
    void StatusBarResize();
    void SelectFolder(const QString& folder) { FFolders->SelectFolder(folder); }
    void ChooseStartFolder();
    void UpdateViewControls();

    TReqOverwrite& CollisionDialog();
    void CreateClipboard();
    // The list's drop target follows the view in use.
    void UpdateDropTarget();
    void SetDirDropNode(const QModelIndex& index);
    QPersistentModelIndex FDirDropNode;

    QStringList FParams;
    bool FParamsSet = false;
    bool FShown = false;
    bool FClosed = false;  // closed or being destroyed: no new worker starts
    bool FClosing = false; // the close steps ran
    int FFontHeight = 0;
    int FTreeWidth = 157; // wanted until the splitter has laid itself out
};

extern TMainForm* MainForm;

// Makes the primary viewer as a window of window (ImgWin.h), gives it the
// window's delete, and points the window's show and slide-show requests at
// the viewers.
void CreateViewForm(TMainForm* window);

} // namespace lumi::browser
