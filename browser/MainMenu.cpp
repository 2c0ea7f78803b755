// The main window's menus and the commands that belong to the frame itself.
// The menus are built without texts; TranslateMainForm gives every item,
// menu and tool button its English caption or hint in one place.
#include "browser/MainMenu.h"

#include "browser/About.h"
#include "browser/Favorites.h"
#include "browser/MainForm.h"
#include "browser/NameUtils.h"
#include "browser/OptionsDlg.h"
#include "controls/Buttons.h"
#include "controls/FileListView.h"
#include "controls/FileUtils.h"
#include "controls/ImgGrid.h"
#include "platform/Launch.h"
#include "platform/ProgramFiles.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include <initializer_list>
#include <utility>

namespace lumi::browser {

using controls::TBtn;
using controls::TFileListItem;
using controls::TJPEGFileListView;
using controls::TThumbSize;

namespace {

// An empty value means the application's own folder is used.
QString GProgramFolder;

// Makes each item checkable and groups them exclusively under the owner. Exactly one stays checked
// once one is chosen, and choosing the checked one again keeps its mark.
void RadioGroup(QObject* owner, std::initializer_list<QAction*> items) {
    auto* group = new QActionGroup(owner);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (QAction* a : items) {
        a->setCheckable(true);
        group->addAction(a);
    }
}

} // namespace

QString ProgramFolder() {
    return GProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : GProgramFolder;
}

// Setting an empty folder goes back to the application's folder.
void SetProgramFolder(const QString& folder) {
    GProgramFolder = folder;
}

QString HelpFilePath() {
    // The help page is looked up below the program folder, so it follows SetProgramFolder.
    return controls::ConcatPath(ProgramFolder(), QString(platform::HelpPagePath));
}

// Builds the menu bar, its menus and the file popup with empty texts; TranslateMainForm fills them
// in. It adds the actions from CreateActions and groups SizeItems, and it hooks FileList, ImgGrid
// and the tool buttons, so it runs after CreateControls and CreateActions.
void TMainForm::CreateMenus() {
    MainMenu = menuBar();
    // Adds an empty, parentless-text action to the given menu, owned by the window.
    auto item = [this](QMenu* menu) {
        auto* a = new QAction(this);
        menu->addAction(a);
        return a;
    };

    FileItem = MainMenu->addMenu(QString());
    Anzeigen1 = item(FileItem);
    FileItem->setDefaultAction(Anzeigen1);
    ffnen1 = item(FileItem);
    Konvertieren1 = item(FileItem);
    Slideshow1 = item(FileItem);
    CopyFilesItem = item(FileItem);
    MoveFilesItem = item(FileItem);
    RenameFileItem = item(FileItem);
    DeleteFilesItem = item(FileItem);
    Eigenschaften1 = item(FileItem);
    ExitItem = item(FileItem);
    connect(ExitItem, &QAction::triggered, this, &TMainForm::ExitItemClick);
    connect(Anzeigen1, &QAction::triggered, this, &TMainForm::Anzeigen1Click);
    connect(ffnen1, &QAction::triggered, this, &TMainForm::ffnen1Click);
    // The menu item and the tool button run the same slide-show handler.
    connect(Slideshow1, &QAction::triggered, this, &TMainForm::SlideShowBtnClick);
    connect(CopyFilesItem, &QAction::triggered, this, &TMainForm::CopyFilesItemClick);
    connect(MoveFilesItem, &QAction::triggered, this, &TMainForm::MoveFilesItemClick);
    connect(RenameFileItem, &QAction::triggered, this, &TMainForm::RenameFileItemClick);
    connect(DeleteFilesItem, &QAction::triggered, this, &TMainForm::DeleteFilesItemClick);
    connect(Eigenschaften1, &QAction::triggered, this, &TMainForm::Eigenschaften1Click);
    connect(Konvertieren1, &QAction::triggered, this, &TMainForm::Konvertieren1Click);

    EditItem = MainMenu->addMenu(QString());
    CopyClp = item(EditItem);
    CopyClp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    CopyBmpClp = item(EditItem);
    PasteClp = item(EditItem);
    PasteClp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    SelAllItem = item(EditItem);
    SelAllItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    InvSelItem = item(EditItem);
    OptionsItem = item(EditItem);
    connect(OptionsItem, &QAction::triggered, this, &TMainForm::OptionsItemClick);
    connect(SelAllItem, &QAction::triggered, this, &TMainForm::SelAllItemClick);
    connect(InvSelItem, &QAction::triggered, this, &TMainForm::InvSelItemClick);

    Ansicht1 = MainMenu->addMenu(QString());
    Ansicht1->addActions({ToolbarItem, DescriptItem, StatusBarItem});
    // List, report and thumbnails become one exclusive choice.
    RadioGroup(this, {Liste, Details, Vorschaubilder});
    Ansicht1->addActions({Liste, Details, Vorschaubilder});
    ThumbSizeItem = Ansicht1->addMenu(QString());
    MiniItem = item(ThumbSizeItem);
    KleinItem = item(ThumbSizeItem);
    MittelItem = item(ThumbSizeItem);
    GroItem = item(ThumbSizeItem);
    MaxiItem = item(ThumbSizeItem);
    // Tags 1 to 5 go into each item's data and, by value, into its handler, which casts the tag to
    // a thumbnail size.
    int tag = 1;
    for (QAction* a : {MiniItem, KleinItem, MittelItem, GroItem, MaxiItem}) {
        a->setData(tag);
        connect(a, &QAction::triggered, this, [this, tag] { SetThumbSize(static_cast<TThumbSize>(tag)); });
        ++tag;
    }
    RadioGroup(this, {MiniItem, KleinItem, MittelItem, GroItem, MaxiItem});
    // The header's size menu: choosing the size in use again keeps its mark.
    RadioGroup(this, {SizeItems[0], SizeItems[1], SizeItems[2], SizeItems[3], SizeItems[4]});
    // View menu order: bars, view mode, thumbnail size, names and preview, then sort orders and
    // refresh.
    Ansicht1->addActions({ShowNamesItem, ShowWebViewItem});
    Ansicht1->addActions({NameSortItem, SizeSortItem, TimeSortItem, RefreshItem});

    GotoItem = MainMenu->addMenu(QString());
    GotoItem->addActions(
        {GoBackItem, GoForwItem, UpDirItem, GotoStartItem, ShowDesktopItem, ShowPersonalItem});

    HelpItem = MainMenu->addMenu(QString());
    Help1 = item(HelpItem);
    connect(Help1, &QAction::triggered, this, &TMainForm::HTMLHelpItemClick);
    Info1 = item(HelpItem);
    connect(Info1, &QAction::triggered, this, &TMainForm::Info1Click);

    // One popup serves both the file list and the thumbnail grid, with the same handlers as the
    // File menu.
    PopupMenu = new QMenu(this);
    Anzeigen2 = item(PopupMenu);
    PopupMenu->setDefaultAction(Anzeigen2);
    ffnen2 = item(PopupMenu);
    PopupMenu->addSeparator();
    Kopieren1 = item(PopupMenu);
    Verschieben1 = item(PopupMenu);
    Umbenennen1 = item(PopupMenu);
    Lschen1 = item(PopupMenu);
    PopupMenu->addSeparator();
    Eigenschaften2 = item(PopupMenu);
    connect(Anzeigen2, &QAction::triggered, this, &TMainForm::Anzeigen1Click);
    connect(ffnen2, &QAction::triggered, this, &TMainForm::ffnen1Click);
    connect(Kopieren1, &QAction::triggered, this, &TMainForm::CopyFilesItemClick);
    connect(Verschieben1, &QAction::triggered, this, &TMainForm::MoveFilesItemClick);
    connect(Umbenennen1, &QAction::triggered, this, &TMainForm::RenameFileItemClick);
    connect(Lschen1, &QAction::triggered, this, &TMainForm::DeleteFilesItemClick);
    connect(Eigenschaften2, &QAction::triggered, this, &TMainForm::Eigenschaften1Click);
    // The list's own coordinates map straight to the screen.
    FileList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FileList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu->popup(FileList->mapToGlobal(pos)); });
    // A scroll area reports the point in its viewport's coordinates.
    ImgGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ImgGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu->popup(ImgGrid->viewport()->mapToGlobal(pos)); });

    // The tool buttons call the same handlers as the matching menu items.
    ViewBtn->OnClick = [this](TBtn*) { Anzeigen1Click(); };
    SlideShowBtn->OnClick = [this](TBtn*) { SlideShowBtnClick(); };
    DelBtn->OnClick = [this](TBtn*) { DeleteFilesItemClick(); };
    PropBtn->OnClick = [this](TBtn*) { Eigenschaften1Click(); };
    // The list passes itself, the item and the edited text by reference on to FileListEdited.
    FileList->OnEdited = [this](TJPEGFileListView* sender, TFileListItem* item, QString& s) {
        FileListEdited(sender, item, s);
    };
}

void TranslateMainForm(TMainForm& window) {
    // Translates through the window's Ui() view.
    TranslateMainForm(window.Ui());
}

// Sets menu titles, action texts and button hints from three tables, each applied in a loop. Every
// pointer in them is dereferenced, including the favourites bar's items, so this runs only after
// the menus, actions and favourites bar exist. The back and forward buttons get no hint here.
void TranslateMainForm(TMainFormUi& f) {
    const std::pair<QMenu*, const char*> menus[] = {
        {f.FileItem, "&File"}, {f.EditItem, "&Edit"},
        {f.Ansicht1, "&View"}, {f.ThumbSizeItem, "Thumbnail &size"},
        {f.GotoItem, "&Go"},   {f.HelpItem, "&?"},
    };
    for (const auto& [menu, caption] : menus)
        menu->setTitle(QString::fromUtf8(caption));

    const std::pair<QAction*, const char*> items[] = {
        // File
        {f.Anzeigen1, "&View"},
        {f.ffnen1, "&Open"},
        {f.Konvertieren1, "Convert to..."},
        {f.Slideshow1, "Slideshow"},
        {f.CopyFilesItem, "&Copy..."},
        {f.MoveFilesItem, "&Move..."},
        {f.RenameFileItem, "&Rename"},
        {f.DeleteFilesItem, "&Delete"},
        {f.Eigenschaften1, "&Properties"},
        {f.ExitItem, "E&xit"},
        // Edit
        {f.CopyClp, "&Copy"},
        {f.CopyBmpClp, "Copy &Image Content"},
        {f.PasteClp, "&Paste"},
        {f.SelAllItem, "Select &all"},
        {f.InvSelItem, "&Invert selection"},
        {f.OptionsItem, "&Options..."},
        // View
        {f.ToolbarItem, "Tool &Bar"},
        {f.DescriptItem, "&Description Bar"},
        {f.StatusBarItem, "St&atus Bar"},
        {f.Liste, "&List"},
        {f.Details, "Re&port"},
        {f.Vorschaubilder, "T&humbnails"},
        {f.MiniItem, "&1-Mini"},
        {f.KleinItem, "&2-Small"},
        {f.MittelItem, "&3-Medium"},
        {f.GroItem, "&4-Large"},
        {f.MaxiItem, "&5-Maxi"},
        {f.ShowNamesItem, "Show &filenames"},
        {f.ShowWebViewItem, "&Preview pane"},
        {f.NameSortItem, "By &Name"},
        {f.SizeSortItem, "By &Size"},
        {f.TimeSortItem, "By &Time"},
        {f.RefreshItem, "&Refresh"},
        // Go
        {f.GoBackItem, "&Back"},
        {f.GoForwItem, "&Forward"},
        {f.UpDirItem, "&Upper Directory"},
        {f.GotoStartItem, "&Start Folder"},
        {f.ShowDesktopItem, "Desktop"},
        {f.ShowPersonalItem, "&Personal Folder"},
        // ?
        {f.Help1, "&Help"},
        {f.Info1, "&Info..."},
        // The file list's and grid's popup menu
        {f.Anzeigen2, "&View"},
        {f.ffnen2, "&Open"},
        {f.Kopieren1, "&Copy..."},
        {f.Verschieben1, "&Move..."},
        {f.Umbenennen1, "&Rename"},
        {f.Lschen1, "&Delete"},
        {f.Eigenschaften2, "&Properties"},
        // The list header's size menu
        {f.SizeItems[0], "&1-Mini"},
        {f.SizeItems[1], "&2-Small"},
        {f.SizeItems[2], "&3-Medium"},
        {f.SizeItems[3], "&4-Large"},
        {f.SizeItems[4], "&5-Maxi"},
        // The folder tree's popup menu
        {f.ShowDirItem, "&View"},
        {f.OpenDirItem, "&Open"},
        {f.MkSubDirItem, "&Make Directory"},
        {f.RenDirItem, "&Rename"},
        {f.DelDirItem, "&Delete"},
        {f.RefreshSubDirItem, "Re&fresh"},
        // The favourites bar's menu
        {f.DirPanel->AddFolderItem(), "&Add Current Folder"},
        {f.DirPanel->DelBtnItem(), "&Remove Button"},
        {f.DirPanel->ShowFavDirItem(), "&View"},
        {f.DirPanel->OpenFavDirItem(), "&Open"},
    };
    for (const auto& [action, caption] : items)
        action->setText(QString::fromUtf8(caption));

    const std::pair<QWidget*, const char*> hints[] = {
        {f.UpDirBtn, "Upper Directory"}, {f.ViewBtn, "View"},
        {f.SlideShowBtn, "Slideshow"},   {f.DelBtn, "Delete"},
        {f.PropBtn, "Properties"},       {f.ListeBtn, "List"},
        {f.DetailsBtn, "Report"},        {f.ThumbBtn, "Thumbnails"},
    };
    for (const auto& [button, hint] : hints)
        button->setToolTip(QString::fromUtf8(hint));

    // The leading space sets the caption off from the label's frame.
    f.TreeDescript->setText(QStringLiteral(" All folders"));
}

// ---------------------------------------------------------------- frame commands

void TMainForm::ExitItemClick() {
    // Closing goes through the window's normal close path.
    close();
}

void TMainForm::OptionsItemClick() {
    // The dialog gets a target built by OptionsTarget.
    ShowOptions(OptionsTarget());
}

TOptionsTarget TMainForm::OptionsTarget() {
    // The window, a callback that stores its state, and a callback that applies a new set of image
    // formats.
    return {this, [this] { StoreWindowState(); },
            [this](formats::TImageFormats kinds) { SetImageFormats(kinds); }};
}

void TMainForm::Info1Click() {
    // Does nothing while no About box has been made.
    if (AboutBox) platform::Prompt::Exec(AboutBox);
}

void TMainForm::HTMLHelpItemClick() {
    const QString page = HelpFilePath();
    // A missing page is caught here, not left to the desktop's own error.
    if (QFileInfo(page).isFile()) {
        OpenDocumentOrSay(this, page);
        return;
    }
    // A plain message box with one OK button and no icon.
    platform::Prompt::Show(this, QStringLiteral("Error calling help file."), QString(), QMessageBox::NoIcon,
                           QMessageBox::Ok);
}

} // namespace lumi::browser
