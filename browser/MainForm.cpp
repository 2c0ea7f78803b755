// The main window: creation from the settings, state back into the settings,
// close, the view switch, and the frame's part of the navigation (caption,
// history buttons, tree commands, start folder, preview pane). The frame is
// built in MainLayout.cpp; the folder flow is the folder pane's.
#include "browser/MainForm.h"

#include "browser/Favorites.h"
#include "browser/FileInfo.h"
#include "browser/FileNameList.h"
#include "browser/ImgWin.h"
#include "browser/NameUtils.h"
#include "browser/Options.h"
#include "browser/StatusBar.h"
#include "controls/Buttons.h"
#include "controls/DirMonitor.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/FileUtils.h"
#include "controls/FldLocEdit.h"
#include "controls/History.h"
#include "controls/ImgGrid.h"
#include "controls/ThumbBinding.h"
#include "controls/ThumbCtrl.h"
#include "controls/WebView.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Handover.h"
#include "platform/Launch.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/ShellFileOp.h"
#include "platform/Thread.h"
#include "platform/ui/CoolBar.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace lumi::browser {

using namespace controls;

// Set by the first main window constructed and cleared by that window's destructor.
TMainForm* MainForm = nullptr;

namespace {

// Turned off only through SetCoolBarAvailable; CoolBarAvailable also consults the environment.
bool GCoolBarAvailable = true;

QStringList ProgramParams() {
    // The arguments' own bytes where the program block handed them over;
    // Qt's list decodes them with loss.
    if (const auto& raw = TMainForm::ProgramArguments()) return *raw;
    // The first element of Qt's list is the program itself, hence removeFirst; the stored raw list
    // is taken as it is.
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();
    return args;
}

void DefaultOpenFolderWindow(const QString& folder) {
    platform::OpenDocument(folder);
}

// The known folders are where the desktop says they should be, which need
// not exist; going there would silently do nothing.
bool FolderIsThere(QWidget* parent, const QString& folder, const QString& what) {
    if (FolderExists(folder)) return true;
    platform::Prompt::Show(parent, QStringLiteral("Your %1 \"%2\" does not exist.").arg(what, folder),
                           QStringLiteral("Lumiscope"), QMessageBox::Warning, QMessageBox::Ok);
    return false;
}

} // namespace

// A replaceable hook; by default the folder goes to the desktop's document opener.
std::function<void(const QString&)> TMainForm::OpenFolderWindow = DefaultOpenFolderWindow;

// A function-local static, so it exists before any window; while empty, ProgramParams falls back
// to Qt's arguments.
std::optional<QStringList>& TMainForm::ProgramArguments() {
    static std::optional<QStringList> arguments;
    return arguments;
}

void TMainForm::SetCoolBarAvailable(bool available) {
    GCoolBarAvailable = available;
}

bool TMainForm::CoolBarAvailable() {
    // Both must allow it: SetCoolBarAvailable(false) or LUMISCOPE_NO_COOLBAR set to exactly "1"
    // disables the cool bar; any other value of the variable is ignored.
    return GCoolBarAvailable && qEnvironmentVariable("LUMISCOPE_NO_COOLBAR") != QLatin1String("1");
}

bool OpenDocumentOrSay(QWidget* parent, const QString& path) {
    // The prompt holds a QPointer, so a late answer arriving after the parent is gone shows with a
    // null owner.
    const auto say = [owner = QPointer<QWidget>(parent), path] {
        platform::Prompt::Show(
            owner, QStringLiteral("No program is set up to open \"%1\".").arg(QDir::toNativeSeparators(path)),
            QStringLiteral("Lumiscope"), QMessageBox::Warning, QMessageBox::Ok);
    };
    // The desktop's answer may come later; the user is told then.
    if (platform::OpenDocument(path, say)) return true;
    // Failure reported at once: the user is told now and the caller gets false.
    say();
    return false;
}

// With a window, files deleted from the viewer go through that window's file operations as
// foDelete; the QPointer drops the request once the window is gone. The static show hooks are set
// on every call.
void CreateViewForm(TMainForm* window) {
    TViewOwner owner{window, {}};
    if (window)
        owner.DeleteFiles = [w = QPointer<TMainForm>(window)](QStringList& files) {
            if (w) w->FileOperation(files, platform::foDelete, QString());
        };
    CreateViewForm(owner);
    TMainForm::ShowImage = [](const QString& fileName) { ShowImage(fileName); };
    TMainForm::ShowSlideShow = [](std::unique_ptr<TFileNameList> list) { ShowSlideShow(std::move(list)); };
}

// CurDir, Busy, IgnoreChanges, History, ViewMode and ThumbSize alias fields of FFolders and
// FBrowse, so assigning ViewMode writes FBrowse->ViewMode; the panes must exist before these
// references are bound.
TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), FFolders(std::make_unique<TFolderPane>(this)),
      FBrowse(std::make_unique<TBrowsePane>()), CurDir(FFolders->CurDir), Busy(FFolders->Busy),
      IgnoreChanges(FFolders->IgnoreChanges), History(FFolders->History), ViewMode(FBrowse->ViewMode),
      ThumbSize(FBrowse->ThumbSize), FParams(ProgramParams()) {
    if (!MainForm) MainForm = this;
    // Controls come first because actions, menus and the clipboard wiring connect to them, and
    // FormCreate then applies the settings to all of it.
    CreateControls();
    CreateActions();
    CreateMenus();
    CreateClipboard();
    FormCreate();
}

TMainForm::~TMainForm() {
    // The controls go with the window; no worker may call into them after.
    FClosed = true;
    // The panes and the thumbnail binding are closed first so that no worker calls back into
    // controls being destroyed.
    FFolders->Close();
    FBrowse->ThumbBinding->Close();
    // FClosing is set only by closeEvent, whose FormClose already stopped scanning and the
    // monitor; a window destroyed without a close event does it here, and this wait has no time
    // limit, unlike FormClose's.
    if (!FClosing) {
        FileList->SetAutoScan(false);
        platform::PumpUntil([this] { return !FileList->ThreadRunning(); });
        DirMonitor->SetActive(false);
    }
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate() {
    // 1, 2
    ScaleControls(QGuiApplication::primaryScreen()
                      ? qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY())
                      : 96);
    BuildToolbar();
    // 3
    History->OnBackState = [this](THistory*, bool enabled) { HistoryBackChange(enabled); };
    History->OnForwardState = [this](THistory*, bool enabled) { HistoryForwChange(enabled); };
    History->OnJump = [this](THistory*, const QString& folder) { HistorySelect(folder); };
    // Both history buttons share one popup menu; BackHistBtnBeforeClick rebuilds it for back or
    // forward before it opens.
    BackHistBtn->SetDropDownMenu(History->PopupMenu());
    ForwHistBtn->SetDropDownMenu(History->PopupMenu());
    // 4
    ShowDesktopItem->setVisible(!DesktopDir().isEmpty());
    ShowPersonalItem->setVisible(!PersonalDir().isEmpty());
    // 5: the favourites bar lives in the status bar.
    DirPanel->setParent(StatusBar);
    // Placed right of status panels 0 and 1 plus 4 pixels; step 15 moves it again once panel 1 has
    // its real width.
    DirPanel->setGeometry(StatusBar->PanelWidth(0) + StatusBar->PanelWidth(1) + 4, 3, 100, 16);
    DirPanel->show();
    StatusBar->OnResize = [this](TStatusBar*) { StatusBarResize(); };
    // 6
    TranslateMainForm(Ui());
    // 8
    ToolbarHost->setVisible(Settings.ViewBars & vbToolBar);
    ToolbarItem->setChecked(Settings.ViewBars & vbToolBar);
    TreeDescript->setVisible(Settings.ViewBars & vbDescription);
    ListDescript->setVisible(Settings.ViewBars & vbDescription);
    DescriptItem->setChecked(Settings.ViewBars & vbDescription);
    StatusBar->setVisible(Settings.ViewBars & vbStatusBar);
    StatusBarItem->setChecked(Settings.ViewBars & vbStatusBar);
    // 9
    FileList->SetImageFormats(Settings.ImageFormats);
    // 10-12
    ApplyBounds();
    // 13
    ThumbSize = StoredThumbSize();
    UpdateThumbSizeControls();
    ImgGrid->SetSize(ThumbSize);
    // 14: the view commands switch only when the mode differs, hence the preset.
    if (const std::optional<TViewMode> stored = StoredViewMode()) {
        // A stored vmDetails presets ViewMode to vmList so DetailsClick's SetViewMode sees a
        // change and switches; with no stored mode the pane's default mode stays.
        switch (*stored) {
        case vmList:
            ViewMode = vmThumbnails;
            ListeClick();
            break;
        case vmDetails:
            ViewMode = vmList;
            DetailsClick();
            break;
        case vmThumbnails:
            ViewMode = vmList;
            VorschaubilderClick();
            break;
        }
    }
    // 15
    SizePanel->setParent(StatusBar);
    LayoutSizeButtons();
    SizePanel->setGeometry(StatusBar->PanelWidth(0) + 3, 4, SizePanel->width(), StatusBar->height() - 5);
    // Panel 1 is sized to the size buttons plus 4 pixels, which shifts the favourites bar placed
    // after it.
    StatusBar->SetPanelWidth(1, SizePanel->width() + 4);
    // The favourites bar follows the size buttons' panel.
    DirPanel->move(StatusBar->PanelWidth(0) + StatusBar->PanelWidth(1) + 4, DirPanel->y());
    SizePanel->setVisible(ViewMode == vmThumbnails);
    StatusBarResize();
    // 16
    FTreeWidth = Settings.DirViewWidth >= 30 ? Settings.DirViewWidth : DefaultTreeWidth();
    // A window 800 wide with a tree of 200 gives sizes {200, 600}; the second part never drops
    // below 75.
    MainPanel->setSizes({FTreeWidth, std::max(width() - FTreeWidth, 75)});
    // 17
    if (Settings.ThumbCount > 0) ThumbCtrl->SetMaxThumbs(Settings.ThumbCount);
    ThumbCtrl->SetVisible(0, ImgGrid->ItemsPerPage(), false);
    // 18
    ImgGrid->ChangeCount(0, false);
    // 19
    ImgGrid->SetShowFileNames(browser::Settings.ShowFileNames);
    ShowNamesItem->setChecked(ImgGrid->ShowFileNames());
    // 21
    if (browser::Settings.ShowPreview)
        ShowPreview(true, false);
    else
        PreviewOn = false;
    // ShowPreview(true, false) leaves the preview without a folder, since none has been chosen
    // yet.
    ShowWebViewItem->setChecked(PreviewOn);
}

// ---------------------------------------------------------------- show, state, close

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // FormShow runs only on the first show; showing again after a hide skips it.
    if (FShown) return;
    FShown = true;
    FormShow();
}

namespace {

// Runs a start step once the window's first expose has been painted and put
// on the screen, so that a step that takes long (listing a large folder)
// comes after the window, not before it. A window that is never exposed
// (started minimised) runs the step a little later.
class TAfterFirstExpose final : public QObject {
public:
    // Parented to the QWindow, so it dies with it; the 500 ms timer is the fallback for a window
    // never exposed.
    TAfterFirstExpose(QWindow* window, std::function<void()> step) : QObject(window), FStep(std::move(step)) {
        window->installEventFilter(this);
        QTimer::singleShot(500, this, [this] { Run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Expose events that leave the window hidden are passed on untouched.
        if (event->type() != QEvent::Expose || !FStep || !static_cast<QWindow*>(watched)->isExposed())
            return false;
        // The filter is removed before forwarding so the forwarded event does not re-enter it, and
        // returning true keeps Qt from handling the expose a second time.
        watched->removeEventFilter(this);
        watched->event(event); // the window paints and is flushed
        Run();
        return true;
    }

private:
    // Run can be reached twice, by expose and by the timer; moving FStep out first makes the
    // second call a no-op, and deleteLater defers deletion until the step has returned.
    void Run() {
        if (!FStep) return;
        const std::function<void()> step = std::move(FStep);
        FStep = {};
        deleteLater();
        step();
    }

    std::function<void()> FStep;
};

} // namespace

void TMainForm::FormShow() {
    CreateFavoriteButtons(DirPanel);
    const auto start = [self = QPointer<TMainForm>(this)] {
        if (self && !self->FClosed) self->ChooseStartFolder();
        // Only a settings file in use elsewhere continues past the start folder.
        if (!self || !SettingsInUseElsewhere()) return;
        const auto say = [self] {
            if (!self) return;
            // Short enough for the panel; the whole of it on the bar's tip.
            self->StatusBar->SetPanelText(0, QStringLiteral("Settings in use: not saved"));
            self->StatusBar->setToolTip(QStringLiteral(
                "Settings are in use by another program; changes will not be saved this time."));
        };
        // With no folder read pending the notice goes up now; otherwise OnFolderShown is wrapped
        // so the notice replaces the first count, after which only the previous handler runs.
        if (!self->FFolders->Busy) {
            say();
            return;
        }
        // Said after the start folder's count, which comes once it is read.
        self->FFolders->OnFolderShown = [shown = self->FFolders->OnFolderShown, say,
                                         once = true](int n) mutable {
            if (shown) shown(n);
            if (once) say();
            once = false;
        };
    };
    // A window already exposed, or one with no native handle yet, starts right away.
    if (QWindow* window = windowHandle(); window && !window->isExposed())
        new TAfterFirstExpose(window, start);
    else
        start();
    // The Go to start item appears only when a start folder is stored.
    GotoStartItem->setVisible(!Settings.StartDir.isEmpty());
}

// Preference order: the first parameter's folder, the stored start folder, the root of the current
// folder's drive, and "/" when that root is empty.
void TMainForm::ChooseStartFolder() {
    QString param;
    if (!FParams.isEmpty()) {
        // Made absolute and looked at by the path's own bytes; Qt's file
        // information would lose a name that is not UTF-8.
        param = FParams.first();
        // A relative parameter is joined to the current folder: "pics" in "/home/u" becomes
        // "/home/u/pics", then normalised.
        if (!param.startsWith(platform::PathDelim))
            param = controls::ConcatPath(platform::CurrentFolder(), param);
        param = platform::NormalizePath(param);
    }
    // Looked at on a worker, the window answering meanwhile: a start folder
    // on a share that stopped answering must not hold the window.
    struct TFound {
        QString Param; // the parameter's folder, when it names one
        bool StartDirExists = false;
    };
    auto found = std::make_shared<TFound>();
    const QString startDir = Settings.StartDir;
    const QPointer<TMainForm> self(this);
    platform::TLatestJob look;
    // Parameters come first; the stored start folder is checked only when the parameter gives no
    // folder.
    const auto end = look.Run([found, param, startDir](const std::atomic<bool>&) {
        if (!param.isEmpty()) {
            QString p = param;
            // A parameter naming a file opens its parent: "/a/b/c.jpg" becomes "/a/b".
            if (const auto st = platform::FileStatus(p); st && !st->IsFolder()) p = platform::ParentPath(p);
            if (FolderExists(p)) {
                found->Param = p;
                return;
            }
        }
        found->StartDirExists = !startDir.isEmpty() && FolderExists(startDir);
    });
    // Any end other than jeDone, or a window destroyed or closed meanwhile, chooses no folder at
    // all.
    if (end != platform::TLatestJob::jeDone || !self || FClosed) return;
    if (!found->Param.isEmpty()) {
        SelectFolder(found->Param);
        return;
    }
    // A parameter that names nothing falls back to the usual start
    // folder rather than leaving the window empty.
    if (found->StartDirExists && Settings.StartDir == startDir) {
        SelectFolder(Settings.StartDir);
        // With SaveDir[1] zero the start folder is also added as a favourite.
        if (Settings.SaveDir[1] == 0) AddFavorite(DirTree->GetDirectory());
        return;
    }
    QString root = platform::DriveOfPath(platform::CurrentFolder());
    if (root.isEmpty()) root = QStringLiteral("/");
    SelectFolder(root);
}

void TMainForm::AddFavorite(const QString& folder) {
    browser::AddFavorite(folder);
}

void TMainForm::StoreWindowState() {
    browser::Settings.ShowFileNames = ImgGrid->ShowFileNames();
    StoreView(ViewMode, ImgGrid->Size());
    browser::Settings.ShowPreview = PreviewOn;
    Settings.DirViewWidth = TreePanelWidth();
    Settings.Maximized = isMaximized();
    Settings.TopLeft = pos();
    // Stored as a corner: pos (100, 50) with size 800×600 gives (900, 650).
    Settings.BottomRight = QPoint(pos().x() + width(), pos().y() + height());
    // With SaveDir[1] set, the folder shown now becomes the next start folder.
    if (Settings.SaveDir[1]) Settings.StartDir = FileList->Directory();
    if (ViewForm) {
        Settings.ViewStayOnTop = ViewForm->StayOnTop();
        Settings.ViewDelayTime = ViewForm->DelayTime();
    }
    Settings.ImageFormats = FileList->ImageFormats();
    Settings.ViewBars = static_cast<std::uint8_t>((ToolbarHost->isHidden() ? 0 : vbToolBar) |
                                                  (StatusBar->isHidden() ? 0 : vbStatusBar) |
                                                  (TreeDescript->isHidden() ? 0 : vbDescription));
    if (CoolBar) {
        // At most the first three bands; each packs its width clamped to 0..65535, its break flag
        // and a code for the panel it holds, 0 for an unknown control.
        for (int i = 0; i < 3 && i < CoolBar->BandCount(); ++i) {
            const platform::TCoolBand& band = CoolBar->Band(i);
            std::uint8_t code = 0;
            if (band.Control == LocationPanel) code = bcLocation;
            if (band.Control == Toolbar) code = bcToolbar;
            if (band.Control == LogoPanel) code = bcLogo;
            Settings.Bars[static_cast<std::size_t>(i)] =
                PackBand({static_cast<std::uint16_t>(std::clamp(band.Width, 0, 0xFFFF)), band.Break, code});
        }
    } else {
        // Without a cool bar only the low 16 bits of Bars[0] take the location width; 0x00120300
        // with width 400 becomes 0x00120190.
        const auto w = static_cast<std::uint32_t>(std::clamp(LocationPanel->width(), 0, 0xFFFF));
        Settings.Bars[0] =
            static_cast<std::int32_t>((static_cast<std::uint32_t>(Settings.Bars[0]) & 0xFFFF0000u) | w);
    }
}

// Thumbnails and scanning stop before the wait, which ClosingWaitMs bounds; the monitor is
// switched off before state is stored and saved.
void TMainForm::FormClose() {
    StopThumbs(false);
    FileList->SetAutoScan(false);
    // A reader stuck in a share that stopped answering is left to itself.
    platform::PumpUntil([this] { return !FileList->ThreadRunning(); }, platform::ClosingWaitMs);
    DirMonitor->SetActive(false);
    StoreWindowState();
    SaveSettings();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A second close event does nothing more but is still accepted.
    if (!FClosed) {
        FClosed = true;
        FFolders->Close();
        FBrowse->ThumbBinding->Close();
        // Tells the destructor that scanning and the monitor are already stopped.
        FClosing = true;
        FormClose();
    }
    event->accept();
}

// ---------------------------------------------------------------- views

void TMainForm::SetViewMode(TViewMode mode) {
    // The same mode or a value past vmThumbnails is ignored, and the controls are not resynced
    // here.
    if (mode == ViewMode || mode > vmThumbnails) return;
    const TViewMode old = ViewMode;
    SizePanel->setVisible(mode == vmThumbnails);
    ShowNamesItem->setVisible(mode == vmThumbnails);
    ThumbSizeItem->menuAction()->setVisible(mode == vmThumbnails);
    ShowWebViewItem->setVisible(mode != vmThumbnails);
    FBrowse->SetViewMode(mode);
    // The preview stops updating behind the thumbnails; leaving thumbnails points it at the tree's
    // current folder, which may have changed meanwhile.
    if (mode == vmThumbnails && WebView) WebView->StopUpdates();
    if (WebView && old == vmThumbnails && mode != vmThumbnails) {
        const QString folder = DirTree->GetDirectory();
        WebView->SetFolder(folder, platform::IsDriveRoot(folder));
    }
    // The drop target follows whichever view is now visible.
    UpdateDropTarget();
    UpdateViewControls();
}

void TMainForm::UpdateViewControls() {
    Liste->setChecked(ViewMode == vmList);
    Details->setChecked(ViewMode == vmDetails);
    Vorschaubilder->setChecked(ViewMode == vmThumbnails);
    ListeBtn->SetDown(ViewMode == vmList);
    DetailsBtn->SetDown(ViewMode == vmDetails);
    ThumbBtn->SetDown(ViewMode == vmThumbnails);
}

void TMainForm::ListeClick() {
    SetViewMode(vmList);
    // Resyncs the buttons even when SetViewMode returned early, as when the current mode's toggle
    // is clicked again.
    UpdateViewControls();
}

void TMainForm::DetailsClick() {
    SetViewMode(vmDetails);
    UpdateViewControls();
}

void TMainForm::VorschaubilderClick() {
    SetViewMode(vmThumbnails);
    UpdateViewControls();
}

void TMainForm::SetThumbSize(TThumbSize size) {
    // Sizes outside tsMini..tsMaxi or equal to the current one are ignored.
    if (size < tsMini || size > tsMaxi || size == ThumbSize) return;
    ThumbSize = size;
    UpdateThumbSizeControls();
    FBrowse->SetThumbSize(size);
}

void TMainForm::UpdateThumbSizeControls() {
    const std::array<QAction*, 5> menuItems{MiniItem, KleinItem, MittelItem, GroItem, MaxiItem};
    for (std::size_t i = 0; i < 5; ++i) {
        // Sizes count from 1, so index i matches size i+1: ThumbSize 3 checks the third button and
        // items.
        SSB[i]->SetDown(static_cast<int>(i) + 1 == ThumbSize);
        SizeItems[i]->setChecked(static_cast<int>(i) + 1 == ThumbSize);
        menuItems[i]->setChecked(static_cast<int>(i) + 1 == ThumbSize);
    }
}

void TMainForm::ToolbarItemClick() {
    ToolbarHost->setVisible(ToolbarHost->isHidden());
    ToolbarItem->setChecked(!ToolbarHost->isHidden());
}

void TMainForm::DescriptItemClick() {
    TreeDescript->setVisible(TreeDescript->isHidden());
    // The list description follows the tree's, so both show or hide together.
    ListDescript->setVisible(!TreeDescript->isHidden());
    DescriptItem->setChecked(!TreeDescript->isHidden());
}

void TMainForm::StatusBarItemClick() {
    StatusBar->setVisible(StatusBar->isHidden());
    StatusBarItem->setChecked(!StatusBar->isHidden());
}

// ---------------------------------------------------------------- navigation

void TMainForm::UpdateCaption(const QString& folder) {
    setWindowTitle(QStringLiteral("Lumiscope - ") + platform::ShownName(folder));
    StatusBar->SetPanelText(0, QStringLiteral("Reading directory..."));
    ListDescript->setText(QStringLiteral(" Image files in ") +
                          platform::ShownName(platform::FolderDisplayName(folder)));
}

void TMainForm::DirTreeNameChange() {
    const QString folder = DirTree->GetDirectory();
    DirEdit->SetDirectory(folder);
    FileList->SetDirectoryName(folder);
    UpdateCaption(folder);
    // Nothing is read after a rename: the count stands.
    StatusBar->SetPanelText(0, QString::number(FileList->Count()) + QStringLiteral(" file(s)"));
}

void TMainForm::HistoryBackChange(bool enabled) {
    BackBtn->setEnabled(enabled);
    BackHistBtn->setEnabled(enabled);
    GoBackItem->setEnabled(enabled);
}

void TMainForm::HistoryForwChange(bool enabled) {
    ForwBtn->setEnabled(enabled);
    ForwHistBtn->setEnabled(enabled);
    GoForwItem->setEnabled(enabled);
}

void TMainForm::BackHistBtnBeforeClick(TBtn* sender) {
    // The shared menu is built for back when the sender is BackHistBtn, otherwise for forward.
    History->BuildMenu(sender == BackHistBtn);
}

void TMainForm::ShowDesktopItemClick() {
    if (FolderIsThere(this, DesktopDir(), QStringLiteral("desktop folder"))) SelectFolder(DesktopDir());
}

void TMainForm::ShowPersonalItemClick() {
    if (FolderIsThere(this, PersonalDir(), QStringLiteral("personal folder"))) SelectFolder(PersonalDir());
}

void TMainForm::GotoStartItemClick() {
    SelectFolder(Settings.StartDir);
}

void TMainForm::RefreshItemClick() {
    // The forced reload is set before the pane reloads so that the list reads the folder again.
    FileList->SetForceReload(true);
    FFolders->Reload();
}

void TMainForm::SetImageFormats(formats::TImageFormats kinds) {
    if (kinds == FileList->ImageFormats()) return;
    // The list changes here already, before the folder change stops the worker.
    StopThumbs(false);
    FileList->SetImageFormats(kinds);
    FileList->UpdateFileList();
    // Runs the folder-change handling so the views pick up the new list.
    DirTreeDirChange();
}

void TMainForm::ShowDirItemClick() {
    // Each tree command acts on the context node and does nothing without one.
    if (TDirTreeNode* node = DirTree->GetContextNode()) DirTree->setCurrentItem(node);
}

void TMainForm::OpenDirItemClick() {
    if (TDirTreeNode* node = DirTree->GetContextNode())
        if (OpenFolderWindow) OpenFolderWindow(DirTree->GetNodePath(node));
}

void TMainForm::MkSubDirItemClick() {
    if (TDirTreeNode* node = DirTree->GetContextNode()) DirTree->NewFolder(node);
}

void TMainForm::RenDirItemClick() {
    if (TDirTreeNode* node = DirTree->GetContextNode()) DirTree->EditNode(node);
}

void TMainForm::RefreshSubDirItemClick() {
    if (TDirTreeNode* node = DirTree->GetContextNode()) DirTree->RefreshNode(node);
}

void TMainForm::ShowPreview(bool on, bool showFolder) {
    // The window changes only on a real switch, while the menu check is resynced every time.
    if (on != PreviewOn) {
        PreviewOn = on;
        if (on) {
            // On the file list's page, at its left.
            QWidget* page = FileList->parentWidget();
            // Created on the file list's page and put first in its box layout; a page without a
            // box layout gets the view as a child only.
            WebView = new TWebView(page);
            if (auto* box = qobject_cast<QBoxLayout*>(page->layout())) {
                box->setSpacing(0);
                box->insertWidget(0, WebView);
            }
            if (showFolder) {
                const QString folder = DirTree->GetDirectory();
                WebView->SetFolder(folder, platform::IsDriveRoot(folder));
            }
            WebView->OnShowImage = [this](QObject* sender, const QString& fileName, TFileAction action) {
                WebViewShowImage(sender, fileName, action);
            };
        } else {
            delete WebView;
            // Nulled so that SetViewMode and FileListFocusedItemChange skip the preview while it
            // is off.
            WebView = nullptr;
        }
    }
    ShowWebViewItem->setChecked(PreviewOn);
}

void TMainForm::ShowWebViewItemClick() {
    ShowPreview(!PreviewOn, true);
}

void TMainForm::FileListFocusedItemChange(TFileListItem* item) {
    // Only a shown preview follows the focused item; a null item leaves it as it was.
    if (WebView && !WebView->isHidden() && item) WebView->SetFile(item->FullName(), item);
}

void TMainForm::WebViewShowImage(QObject* /*sender*/, const QString& fileName, TFileAction action) {
    if (action == faShowImage) {
        if (ShowImage) ShowImage(fileName);
    } else if (action == faProperties && FileInfo) {
        // Properties open only while a FileInfo form exists; otherwise that action does nothing.
        FileInfo->SetFileName(fileName);
        FileInfo->ShowModal();
    }
}

} // namespace lumi::browser
