// The main window's menus as a real headless window over a temporary folder
// presented as a drive: every caption, shortcut and hint, the menus' order,
// radio groups and default items, the bar toggles, exit, options, about and
// help, reached through the menu items and the keyboard.
#include "../controls/FakeMounts.h"
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/About.h"
#include "browser/Favorites.h"
#include "browser/MainForm.h"
#include "browser/MainMenu.h"
#include "browser/Options.h"
#include "browser/OptionsDlg.h"
#include "browser/StatusBar.h"
#include "controls/Buttons.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "platform/HelpArchive.h"
#include "platform/Launch.h"
#include "platform/ProgramFiles.h"
#include "platform/Registry.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::platform::Prompt;
using lumi::platform::RegistryFilePath;

namespace {

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FreshDir gives each run an empty folder. The photos subfolder holds one file whose bytes
        // are not an image, so the browser has a folder with an entry to show without needing
        // image decoding.
        Root = FreshDir("mainmenu");
        QDir().mkpath(Root + "/photos");
        WriteFile(Root + "/photos/a.jpg", "not really an image");
        // The fake computer presents Root as its only mount. TearDown destroys the form before
        // this object, the reverse of the order in which they are made.
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        // Tests check whether the registry file exists: the exit test needs it absent before Exit
        // and the help test needs it still absent afterwards. So every test starts with no file.
        QFile::remove(RegistryFilePath());
        // Settings and FavoriteDirs are shared state that persists across tests. Tests that need
        // other values, such as a view mode, bar set or favourite, assign them after this and
        // before calling Open.
        ResetSettings();
        FavoriteDirs.clear();
        // This is set through the class rather than an instance, so it is shared state. It is
        // restored here so a value left by one test does not reach the next.
        TMainForm::SetCoolBarAvailable(true);
    }
    // The form goes first, then the fake mounts. The launch hook and program folder are cleared
    // because the help tests set them, and settings are reset so none of a test's changes outlive
    // it.
    void TearDown() override {
        Form.reset();
        Fake.reset();
        lumi::platform::SetLaunchHook({});
        SetProgramFolder(QString());
        ResetSettings();
    }
    // The form opens on the photos folder. It must be exposed on screen because key clicks, popups
    // and isVisible checks need a real window. WaitFolderShown holds back assertions until the
    // listing is done. The returned reference stays owned by the fixture's Form.
    TMainForm& Open() {
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Root + "/photos"});
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
        return *Form;
    }
    // Opens a menu of the menu bar by its access key, as the user does.
    QMenu* OpenByKey(Qt::Key key) {
        // The Alt+key goes to the form, not to a menu. A popup must appear within 2000 ms. The
        // cast yields null if the active popup is not a QMenu, so callers ASSERT that the result
        // equals the menu they expect.
        QTest::keyClick(Form.get(), key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
};

// A menu's entries, "-" for a separator.
std::vector<QAction*> Entries(const QMenu* menu) {
    // Separators become nullptr, so an expected list compares element by element with nullptr
    // where a separator sits. actions() also returns hidden actions, so hidden items still count
    // here.
    std::vector<QAction*> out;
    for (QAction* a : menu->actions())
        out.push_back(a->isSeparator() ? nullptr : a);
    return out;
}

// One row per menu item. The name only labels failures through SCOPED_TRACE, and the caption keeps
// the ampersand of its access key. The shortcut defaults to empty, and the check compares for
// equality, so a row without one demands the item have no shortcut at all.
struct TCaption {
    const char* name;
    QAction* item;
    const char* caption;
    QKeySequence shortcut = {};
};

// The table is rebuilt on every call from the form's current pointers. It covers the menu bar's
// menus, the file list, tree and favourites popups, and the separate size menu. The size menu's
// items reuse the thumbnail size captions under names ending in 2.
std::vector<TCaption> Captions(TMainForm& f) {
    const QKeySequence none;
    return {
        {"Anzeigen1", f.Ui().Anzeigen1, "&View"},
        {"ffnen1", f.Ui().ffnen1, "&Open"},
        {"Konvertieren1", f.Ui().Konvertieren1, "Convert to..."},
        {"Slideshow1", f.Ui().Slideshow1, "Slideshow"},
        {"CopyFilesItem", f.Ui().CopyFilesItem, "&Copy..."},
        {"MoveFilesItem", f.Ui().MoveFilesItem, "&Move..."},
        {"RenameFileItem", f.Ui().RenameFileItem, "&Rename"},
        {"DeleteFilesItem", f.Ui().DeleteFilesItem, "&Delete"},
        {"Eigenschaften1", f.Ui().Eigenschaften1, "&Properties"},
        {"ExitItem", f.Ui().ExitItem, "E&xit"},
        {"CopyClp", f.Ui().CopyClp, "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"CopyBmpClp", f.Ui().CopyBmpClp, "Copy &Image Content"},
        {"PasteClp", f.Ui().PasteClp, "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"SelAllItem", f.Ui().SelAllItem, "Select &all", QKeySequence(Qt::CTRL | Qt::Key_A)},
        {"InvSelItem", f.Ui().InvSelItem, "&Invert selection"},
        {"OptionsItem", f.Ui().OptionsItem, "&Options..."},
        {"ToolbarItem", f.Ui().ToolbarItem, "Tool &Bar"},
        {"DescriptItem", f.Ui().DescriptItem, "&Description Bar"},
        {"StatusBarItem", f.Ui().StatusBarItem, "St&atus Bar"},
        {"Liste", f.Ui().Liste, "&List"},
        {"Details", f.Ui().Details, "Re&port"},
        {"Vorschaubilder", f.Ui().Vorschaubilder, "T&humbnails"},
        {"MiniItem", f.Ui().MiniItem, "&1-Mini"},
        {"KleinItem", f.Ui().KleinItem, "&2-Small"},
        {"MittelItem", f.Ui().MittelItem, "&3-Medium"},
        {"GroItem", f.Ui().GroItem, "&4-Large"},
        {"MaxiItem", f.Ui().MaxiItem, "&5-Maxi"},
        {"ShowNamesItem", f.Ui().ShowNamesItem, "Show &filenames"},
        {"ShowWebViewItem", f.Ui().ShowWebViewItem, "&Preview pane"},
        {"NameSortItem", f.Ui().NameSortItem, "By &Name"},
        {"SizeSortItem", f.Ui().SizeSortItem, "By &Size"},
        {"TimeSortItem", f.Ui().TimeSortItem, "By &Time"},
        {"RefreshItem", f.Ui().RefreshItem, "&Refresh", QKeySequence(Qt::Key_F5)},
        {"GoBackItem", f.Ui().GoBackItem, "&Back"},
        {"GoForwItem", f.Ui().GoForwItem, "&Forward"},
        {"UpDirItem", f.Ui().UpDirItem, "&Upper Directory"},
        {"GotoStartItem", f.Ui().GotoStartItem, "&Start Folder"},
        {"ShowDesktopItem", f.Ui().ShowDesktopItem, "Desktop"},
        {"ShowPersonalItem", f.Ui().ShowPersonalItem, "&Personal Folder"},
        {"Help1", f.Ui().Help1, "&Help"},
        {"Info1", f.Ui().Info1, "&Info..."},
        {"Anzeigen2", f.Ui().Anzeigen2, "&View"},
        {"ffnen2", f.Ui().ffnen2, "&Open"},
        {"Kopieren1", f.Ui().Kopieren1, "&Copy..."},
        {"Verschieben1", f.Ui().Verschieben1, "&Move..."},
        {"Umbenennen1", f.Ui().Umbenennen1, "&Rename"},
        {"Lschen1", f.Ui().Lschen1, "&Delete"},
        {"Eigenschaften2", f.Ui().Eigenschaften2, "&Properties"},
        {"MiniItem2", f.Ui().SizeItems[0], "&1-Mini"},
        {"KleinItem2", f.Ui().SizeItems[1], "&2-Small"},
        {"MittelItem2", f.Ui().SizeItems[2], "&3-Medium"},
        {"GroItem2", f.Ui().SizeItems[3], "&4-Large"},
        {"MaxiItem2", f.Ui().SizeItems[4], "&5-Maxi"},
        {"ShowDirItem", f.Ui().ShowDirItem, "&View"},
        {"OpenDirItem", f.Ui().OpenDirItem, "&Open"},
        {"MkSubDirItem", f.Ui().MkSubDirItem, "&Make Directory"},
        {"RenDirItem", f.Ui().RenDirItem, "&Rename"},
        {"DelDirItem", f.Ui().DelDirItem, "&Delete"},
        {"RefreshSubDirItem", f.Ui().RefreshSubDirItem, "Re&fresh"},
        {"AddFolderItem", f.Ui().DirPanel->AddFolderItem(), "&Add Current Folder"},
        {"DelBtnItem", f.Ui().DirPanel->DelBtnItem(), "&Remove Button"},
        {"ShowFavDirItem", f.Ui().DirPanel->ShowFavDirItem(), "&View"},
        {"OpenFavDirItem", f.Ui().DirPanel->OpenFavDirItem(), "&Open"},
    };
}

// ThumbSizeItem is a submenu of the View menu, not a menu of the bar, yet its title is checked the
// same way.
std::vector<std::pair<QMenu*, const char*>> MenuTitles(TMainForm& f) {
    return {{f.Ui().FileItem, "&File"}, {f.Ui().EditItem, "&Edit"},
            {f.Ui().Ansicht1, "&View"}, {f.Ui().ThumbSizeItem, "Thumbnail &size"},
            {f.Ui().GotoItem, "&Go"},   {f.Ui().HelpItem, "&?"}};
}

// Only the tool buttons that carry a hint are listed. The test below checks separately that the
// navigation buttons have none.
std::vector<std::pair<QWidget*, const char*>> Hints(TMainForm& f) {
    return {{f.Ui().UpDirBtn, "Upper Directory"}, {f.Ui().ViewBtn, "View"},
            {f.Ui().SlideShowBtn, "Slideshow"},   {f.Ui().DelBtn, "Delete"},
            {f.Ui().PropBtn, "Properties"},       {f.Ui().ListeBtn, "List"},
            {f.Ui().DetailsBtn, "Report"},        {f.Ui().ThumbBtn, "Thumbnails"}};
}

// ASSERT_NE in a void helper ends only this helper on failure, not the calling test, so the
// caller's later steps still run.
void ExpectEnglishTexts(TMainForm& f) {
    for (const TCaption& c : Captions(f)) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.item, nullptr);
        EXPECT_EQ(c.item->text(), c.caption);
        EXPECT_EQ(c.item->shortcut(), c.shortcut);
    }
    for (const auto& [menu, title] : MenuTitles(f)) {
        ASSERT_NE(menu, nullptr) << title;
        EXPECT_EQ(menu->title(), title);
    }
    for (const auto& [button, hint] : Hints(f))
        EXPECT_EQ(button->toolTip(), hint);
    // The tree header's text starts with a space, and the comparison is exact.
    EXPECT_EQ(f.Ui().TreeDescript->text(), " All folders");
}

} // namespace

TEST_F(MainMenuTest, EveryCaptionShortcutAndHintIsEnglish) {
    TMainForm& f = Open();
    ExpectEnglishTexts(f);

    // Every text comes from the translation: wiped, it comes back whole.
    for (const TCaption& c : Captions(f))
        c.item->setText(QString());
    for (const auto& [menu, title] : MenuTitles(f))
        menu->setTitle(QString());
    for (const auto& [button, hint] : Hints(f))
        button->setToolTip(QString());
    f.Ui().TreeDescript->setText(QString());
    // Every caption, title, hint and the tree header were emptied just before this call. Passing
    // the same check again shows that TranslateMainForm alone sets each of them, rather than
    // relying on texts from the form's construction.
    TranslateMainForm(f);
    ExpectEnglishTexts(f);

    // The tool buttons without a hint keep none.
    for (QWidget* b : std::initializer_list<QWidget*>{f.Ui().BackBtn, f.Ui().BackHistBtn, f.Ui().ForwBtn,
                                                      f.Ui().ForwHistBtn})
        EXPECT_TRUE(b->toolTip().isEmpty());
}

TEST_F(MainMenuTest, TwoViewItemsShareACaptionAndAreDifferent) {
    TMainForm& f = Open();
    // The View menu of the bar is reached through its menuAction, the QAction that stands for a
    // QMenu inside its parent.
    QAction* mainView = f.Ui().Ansicht1->menuAction();
    EXPECT_EQ(mainView->text(), "&View");
    EXPECT_EQ(f.Ui().Anzeigen1->text(), "&View");
    EXPECT_NE(mainView, f.Ui().Anzeigen1);
    EXPECT_NE(f.Ui().Anzeigen1, f.Ui().Anzeigen2);
    // One is a menu of the menu bar, the other the file menu's first command.
    EXPECT_TRUE(f.Ui().MainMenu->actions().contains(mainView));
    EXPECT_FALSE(f.Ui().MainMenu->actions().contains(f.Ui().Anzeigen1));
    EXPECT_EQ(f.Ui().FileItem->actions().first(), f.Ui().Anzeigen1);
    // With no submenu attached, Anzeigen1 is a plain command even though its caption matches the
    // bar's View menu.
    EXPECT_EQ(f.Ui().Anzeigen1->menu(), nullptr);
}

TEST_F(MainMenuTest, MenusHoldTheirItemsInOrder) {
    TMainForm& f = Open();
    // The menu bar's actions are compared in order, so MainMenu must be the window's own menu bar
    // for that order to be the order on screen.
    ASSERT_EQ(f.Ui().MainMenu, f.menuBar());
    const std::vector<QAction*> bar{f.Ui().FileItem->menuAction(), f.Ui().EditItem->menuAction(),
                                    f.Ui().Ansicht1->menuAction(), f.Ui().GotoItem->menuAction(),
                                    f.Ui().HelpItem->menuAction()};
    const QList<QAction*> titles = f.Ui().MainMenu->actions();
    // QList and std::vector do not compare directly, so the bar's actions are copied into a vector
    // first.
    EXPECT_EQ(std::vector<QAction*>(titles.begin(), titles.end()), bar);

    // Each expected list is the menu's complete contents. None of the bar menus list a nullptr, so
    // a separator added to any of them would fail the comparison. The thumbnail size submenu is
    // matched by its menuAction.
    const struct {
        const char* name;
        QMenu* menu;
        std::vector<QAction*> items; // nullptr: a separator
    } menus[] = {
        {"File",
         f.Ui().FileItem,
         {f.Ui().Anzeigen1, f.Ui().ffnen1, f.Ui().Konvertieren1, f.Ui().Slideshow1, f.Ui().CopyFilesItem,
          f.Ui().MoveFilesItem, f.Ui().RenameFileItem, f.Ui().DeleteFilesItem, f.Ui().Eigenschaften1,
          f.Ui().ExitItem}},
        {"Edit",
         f.Ui().EditItem,
         {f.Ui().CopyClp, f.Ui().CopyBmpClp, f.Ui().PasteClp, f.Ui().SelAllItem, f.Ui().InvSelItem,
          f.Ui().OptionsItem}},
        {"View",
         f.Ui().Ansicht1,
         {f.Ui().ToolbarItem, f.Ui().DescriptItem, f.Ui().StatusBarItem, f.Ui().Liste, f.Ui().Details,
          f.Ui().Vorschaubilder, f.Ui().ThumbSizeItem->menuAction(), f.Ui().ShowNamesItem,
          f.Ui().ShowWebViewItem, f.Ui().NameSortItem, f.Ui().SizeSortItem, f.Ui().TimeSortItem,
          f.Ui().RefreshItem}},
        {"Thumbnail size",
         f.Ui().ThumbSizeItem,
         {f.Ui().MiniItem, f.Ui().KleinItem, f.Ui().MittelItem, f.Ui().GroItem, f.Ui().MaxiItem}},
        {"Go",
         f.Ui().GotoItem,
         {f.Ui().GoBackItem, f.Ui().GoForwItem, f.Ui().UpDirItem, f.Ui().GotoStartItem,
          f.Ui().ShowDesktopItem, f.Ui().ShowPersonalItem}},
        {"?", f.Ui().HelpItem, {f.Ui().Help1, f.Ui().Info1}},
        {"PopupMenu",
         f.Ui().PopupMenu,
         {f.Ui().Anzeigen2, f.Ui().ffnen2, nullptr, f.Ui().Kopieren1, f.Ui().Verschieben1, f.Ui().Umbenennen1,
          f.Ui().Lschen1, nullptr, f.Ui().Eigenschaften2}},
        {"SizeMenu",
         f.Ui().SizeMenu,
         {f.Ui().SizeItems[0], f.Ui().SizeItems[1], f.Ui().SizeItems[2], f.Ui().SizeItems[3],
          f.Ui().SizeItems[4]}},
        {"TreePopupMenu",
         f.Ui().TreePopupMenu,
         {f.Ui().ShowDirItem, f.Ui().OpenDirItem, nullptr, f.Ui().MkSubDirItem, nullptr, f.Ui().RenDirItem,
          f.Ui().DelDirItem, f.Ui().RefreshSubDirItem}},
        {"PanelMenu",
         f.Ui().DirPanel->PanelMenu(),
         {f.Ui().DirPanel->AddFolderItem(), f.Ui().DirPanel->DelBtnItem(), nullptr,
          f.Ui().DirPanel->ShowFavDirItem(), f.Ui().DirPanel->OpenFavDirItem()}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(Entries(m.menu), m.items);
    }

    // Default items.
    EXPECT_EQ(f.Ui().FileItem->defaultAction(), f.Ui().Anzeigen1);
    EXPECT_EQ(f.Ui().PopupMenu->defaultAction(), f.Ui().Anzeigen2);
    EXPECT_EQ(f.Ui().TreePopupMenu->defaultAction(), f.Ui().ShowDirItem);
    EXPECT_EQ(f.Ui().DirPanel->PanelMenu()->defaultAction(), f.Ui().DirPanel->AddFolderItem());

    // Check marks of the toggles.
    for (QAction* a : {f.Ui().ToolbarItem, f.Ui().DescriptItem, f.Ui().StatusBarItem, f.Ui().ShowNamesItem,
                       f.Ui().ShowWebViewItem})
        EXPECT_TRUE(a->isCheckable()) << a->text().toStdString();
}

TEST_F(MainMenuTest, RadioGroupsExcludeEachOther) {
    // The form starts in the thumbnail view, the mode in which the size items and size buttons are
    // in use.
    Settings.ViewMode = vmThumbnails;
    TMainForm& f = Open();
    const struct {
        const char* name;
        std::vector<QAction*> items;
    } groups[] = {
        {"views", {f.Ui().Liste, f.Ui().Details, f.Ui().Vorschaubilder}},
        {"sizes", {f.Ui().MiniItem, f.Ui().KleinItem, f.Ui().MittelItem, f.Ui().GroItem, f.Ui().MaxiItem}},
        {"size menu",
         {f.Ui().SizeItems[0], f.Ui().SizeItems[1], f.Ui().SizeItems[2], f.Ui().SizeItems[3],
          f.Ui().SizeItems[4]}},
        {"sort", {f.Ui().NameSortItem, f.Ui().SizeSortItem, f.Ui().TimeSortItem}},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.name);
        // The group is taken from the first item. The group's whole member list is then compared
        // with the expected items, which proves that every item sits in that one group, in that
        // order, and that the group holds nothing else.
        QActionGroup* group = g.items.front()->actionGroup();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
        const QList<QAction*> members = group->actions();
        EXPECT_EQ(std::vector<QAction*>(members.begin(), members.end()), g.items);
        for (QAction* a : g.items)
            EXPECT_TRUE(a->isCheckable());
    }

    // The size items carry their size as a tag and set it.
    const std::vector<QAction*> sizes = groups[1].items;
    // For each size s, the item at index s-1 carries s as its data, and triggering it sets
    // ThumbSize. For example, s = 3 picks MittelItem with data 3, leaves ThumbSize at 3, and
    // checks only index 2 in the View submenu, in the size menu and among the SSB buttons.
    for (int s = 1; s <= 5; ++s) {
        SCOPED_TRACE(s);
        QAction* item = sizes[static_cast<std::size_t>(s - 1)];
        EXPECT_EQ(item->data().toInt(), s);
        item->trigger();
        EXPECT_EQ(f.ThumbSize, s);
        for (int k = 1; k <= 5; ++k) {
            const auto i = static_cast<std::size_t>(k - 1);
            EXPECT_EQ(sizes[i]->isChecked(), k == s);
            EXPECT_EQ(f.Ui().SizeItems[i]->isChecked(), k == s);
            EXPECT_EQ(f.Ui().SSB[i]->Down(), k == s);
        }
    }
    // Choosing the size in use again keeps its marks, in both menus.
    f.Ui().MaxiItem->trigger();
    f.Ui().SizeItems[4]->trigger();
    EXPECT_TRUE(f.Ui().MaxiItem->isChecked());
    EXPECT_TRUE(f.Ui().SizeItems[4]->isChecked());
    // A size chosen on the buttons moves the menus' marks.
    QTest::mouseClick(f.Ui().SSB[1], Qt::LeftButton);
    EXPECT_EQ(f.ThumbSize, 2);
    EXPECT_TRUE(f.Ui().KleinItem->isChecked());
    EXPECT_FALSE(f.Ui().MaxiItem->isChecked());
    EXPECT_TRUE(f.Ui().SizeItems[1]->isChecked());

    // Views: one mark, and the thumbnail items only in the thumbnail view.
    const struct {
        QAction* item;
        int mode;
    } views[] = {{f.Ui().Liste, 0},
                 {f.Ui().Details, 1},
                 {f.Ui().Vorschaubilder, 2},
                 {f.Ui().Vorschaubilder, 2},
                 {f.Ui().Liste, 0}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.mode);
        v.item->trigger();
        EXPECT_EQ(f.ViewMode, v.mode);
        EXPECT_EQ(f.Ui().Liste->isChecked(), v.mode == 0);
        EXPECT_EQ(f.Ui().Details->isChecked(), v.mode == 1);
        EXPECT_EQ(f.Ui().Vorschaubilder->isChecked(), v.mode == 2);
        // The thumbnail size submenu and the filename toggle show only in the thumbnail view. The
        // preview pane item shows only outside it.
        EXPECT_EQ(f.Ui().ThumbSizeItem->menuAction()->isVisible(), v.mode == 2);
        EXPECT_EQ(f.Ui().ShowNamesItem->isVisible(), v.mode == 2);
        EXPECT_EQ(f.Ui().ShowWebViewItem->isVisible(), v.mode != 2);
    }
}

TEST_F(MainMenuTest, StatusBarToggleTakesTheFavouritesAndSizeButtonsAlong) {
    Settings.ViewMode = vmThumbnails;
    // All three bars start shown. The single favourite gives the favourites panel one button, so
    // the test can also check that button's visibility.
    Settings.ViewBars = vbToolBar | vbDescription | vbStatusBar;
    FavoriteDirs = {Root + "/photos"};
    TMainForm& f = Open();
    ASSERT_TRUE(f.Ui().StatusBar->isVisible());
    ASSERT_TRUE(f.Ui().SizePanel->isVisible());
    ASSERT_TRUE(f.Ui().DirPanel->isVisible());
    ASSERT_EQ(f.Ui().DirPanel->ButtonCount(), 1);
    // The panels' places are recorded so the test can check that showing the status bar again puts
    // both back exactly where they were.
    const QRect sizeAt = f.Ui().SizePanel->geometry();
    const QRect favAt = f.Ui().DirPanel->geometry();

    // Through the keyboard: Alt+V opens the view menu, "a" is "St&atus Bar".
    QMenu* view = OpenByKey(Qt::Key_V);
    ASSERT_EQ(view, f.Ui().Ansicht1);
    // The letter goes to the open View menu, where it picks the item whose access key matches.
    // Hiding the status bar also hides the size panel, the favourites panel and its button.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_FALSE(f.Ui().StatusBar->isVisible());
    EXPECT_FALSE(f.Ui().StatusBarItem->isChecked());
    EXPECT_FALSE(f.Ui().SizePanel->isVisible());
    EXPECT_FALSE(f.Ui().DirPanel->isVisible());
    EXPECT_FALSE(f.Ui().DirPanel->Button(0)->isVisible());

    f.Ui().StatusBarItem->trigger();
    EXPECT_TRUE(f.Ui().StatusBar->isVisible());
    EXPECT_TRUE(f.Ui().StatusBarItem->isChecked());
    EXPECT_TRUE(f.Ui().SizePanel->isVisible());
    EXPECT_TRUE(f.Ui().DirPanel->isVisible());
    EXPECT_TRUE(f.Ui().DirPanel->Button(0)->isVisible());
    EXPECT_EQ(f.Ui().SizePanel->geometry(), sizeAt);
    EXPECT_EQ(f.Ui().DirPanel->geometry(), favAt);

    // The tool bar toggles the same way, whatever hosts it.
    f.Ui().ToolbarItem->trigger();
    EXPECT_FALSE(f.ToolbarHost->isVisible());
    EXPECT_FALSE(f.Ui().ToolbarItem->isChecked());
    f.Ui().ToolbarItem->trigger();
    EXPECT_TRUE(f.ToolbarHost->isVisible());
    EXPECT_TRUE(f.Ui().ToolbarItem->isChecked());
}

TEST_F(MainMenuTest, DescriptionToggleActsOnBothHeadersAndFollowsTheTreeHeader) {
    Settings.ViewBars = vbToolBar | vbStatusBar;
    TMainForm& f = Open();
    // The outcome is always the opposite of the tree header's prior state; the list header's state
    // does not matter. For example, with only the list header shown the tree is hidden, so both
    // end shown and the item ends checked.
    const struct {
        const char* name;
        bool treeBefore, listBefore;
        bool after; // both headers and the check mark
    } cases[] = {
        {"both hidden", false, false, true},
        {"both shown", true, true, false},
        {"only the list header shown", false, true, true},
        {"only the tree header shown", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.Ui().TreeDescript->setVisible(c.treeBefore);
        f.Ui().ListDescript->setVisible(c.listBefore);
        // Setting the mark to the opposite of the expected outcome makes it agree with the tree
        // header, as it would in use. Triggering the checkable action then flips the mark to the
        // expected outcome.
        f.Ui().DescriptItem->setChecked(!c.after);
        f.Ui().DescriptItem->trigger();
        EXPECT_EQ(f.Ui().TreeDescript->isVisible(), c.after);
        EXPECT_EQ(f.Ui().ListDescript->isVisible(), c.after);
        EXPECT_EQ(f.Ui().DescriptItem->isChecked(), c.after);
    }
}

TEST_F(MainMenuTest, ExitFromTheFileMenuClosesAndSavesTheSettings) {
    // The exact values of SaveDir are given by the comment beside it. The test relies only on the
    // start folder being saved as the photos folder.
    Settings.SaveDir = {1, 1, 0, 0}; // the last folder shown is the next start folder
    TMainForm& f = Open();
    // These three steps change the view mode to list, turn the description bar on and turn the
    // status bar off, so the saved values differ from the defaults.
    f.Ui().Liste->trigger();
    f.Ui().DescriptItem->trigger(); // off by default: now on
    f.Ui().StatusBarItem->trigger();
    // The file is absent at this point, so whatever the test finds in it afterwards was written by
    // Exit.
    ASSERT_FALSE(QFile::exists(RegistryFilePath()));

    // Alt+F opens the file menu, "x" is "E&xit".
    QMenu* file = OpenByKey(Qt::Key_F);
    ASSERT_EQ(file, f.Ui().FileItem);
    // In the open File menu, x is the access key of Exit. The form must then be hidden, and the
    // registry file must exist.
    QTest::keyClick(file, Qt::Key_X);
    EXPECT_FALSE(f.isVisible());
    ASSERT_TRUE(QFile::exists(RegistryFilePath()));
    const QString text = QString::fromUtf8(ReadFile(RegistryFilePath()));
    EXPECT_TRUE(text.contains("\"ViewMode\"=dword:00000000")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"View.Bars\"=dword:00000003")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"StartDir\"=\"" + Root + "/photos\"")) << text.toStdString();
    // Clearing the settings and reading them back from the file proves the written file
    // round-trips: list view, with only the tool bar and description bar.
    ResetSettings();
    LoadSettings();
    EXPECT_EQ(Settings.ViewMode, 0);
    EXPECT_EQ(Settings.ViewBars, vbToolBar | vbDescription);
}

TEST_F(MainMenuTest, HelpOpensThePageBesideTheProgramOrSaysItCannot) {
    const QString program = FreshDir("program");
    SetProgramFolder(program);
    // The help page's place follows the program folder that was set, not the folder of the running
    // test.
    EXPECT_EQ(HelpFilePath(), program + "/HELP/help.htm");
    // A page is handed to the desktop only when a regular file sits at its path; a folder in its
    // place counts as missing. An error prompt appears whenever the page is missing or the launch
    // hook reports failure.
    const struct {
        const char* name;
        const char* present; // "file", "folder" or nothing at the page's path
        bool opens;          // what the desktop answers
        bool handedOver;
        bool error;
    } cases[] = {
        {"page present", "file", true, true, false},
        {"page missing", nullptr, true, false, true},
        {"a folder in its place", "folder", true, false, true},
        {"the desktop cannot open it", "file", false, true, true},
    };
    TMainForm& f = Open();
    const QString shown = f.CurDir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the program folder from nothing, so a page or folder from an earlier
        // case cannot leak into the next.
        QDir(program).removeRecursively();
        QDir().mkpath(program + "/HELP");
        if (c.present && QByteArray(c.present) == "file")
            WriteFile(program + "/HELP/help.htm", "<html></html>");
        if (c.present && QByteArray(c.present) == "folder") QDir().mkpath(program + "/HELP/help.htm");
        std::vector<lumi::platform::TLaunchRequest> launched;
        // The hook records each launch request instead of starting anything, and returns the
        // case's answer as if it came from the desktop.
        lumi::platform::SetLaunchHook([&](const lumi::platform::TLaunchRequest& r) {
            launched.push_back(r);
            return c.opens;
        });
        Prompt::ClearHistory();
        // A scripted answer is queued only for the cases that expect a prompt. The history is
        // cleared first so that the prompt count covers just this case.
        if (c.error) Prompt::ScriptAnswer(QMessageBox::Ok);
        f.Ui().Help1->trigger();

        ASSERT_EQ(launched.size(), c.handedOver ? 1u : 0u);
        if (c.handedOver) {
            EXPECT_EQ(launched[0].Kind, lumi::platform::lkOpenDocument);
            EXPECT_EQ(launched[0].Path, program + "/HELP/help.htm");
            EXPECT_TRUE(launched[0].Args.isEmpty());
        }
        const auto& prompts = Prompt::History();
        ASSERT_EQ(prompts.size(), c.error ? 1u : 0u);
        // There are two errors with different texts: a missing page gives a fixed message with an
        // empty caption, while a page that could not be opened is named in its message.
        if (c.error && !c.handedOver) {
            EXPECT_EQ(prompts[0].Text, "Error calling help file.");
            EXPECT_TRUE(prompts[0].Caption.isEmpty());
            EXPECT_EQ(prompts[0].Buttons, QMessageBox::Ok);
        }
        // A page that is there but that no program opens is named.
        if (c.error && c.handedOver) {
            EXPECT_EQ(prompts[0].Text, "No program is set up to open \"" + program + "/HELP/help.htm\".");
            EXPECT_EQ(prompts[0].Buttons, QMessageBox::Ok);
        }
        // The browser goes on as it was.
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.CurDir, shown);
        EXPECT_EQ(f.Ui().FileList->Directory(), shown);
        EXPECT_FALSE(QFile::exists(RegistryFilePath()));
    }
}

// The build lays the help pages where an installation has them, beside the
// browser, so Help works from the first start of a build; setup finds its
// archive of the same pages beside itself.
TEST_F(MainMenuTest, TheBuildsOwnHelpIsFound) {
    // LUMI_PROGRAM_DIR comes from the build. The test therefore uses the pages the build itself
    // laid out instead of a made-up folder.
    const QString program = QStringLiteral(LUMI_PROGRAM_DIR);
    SetProgramFolder(program);
    TMainForm& f = Open();
    std::vector<lumi::platform::TLaunchRequest> launched;
    lumi::platform::SetLaunchHook([&](const lumi::platform::TLaunchRequest& r) {
        launched.push_back(r);
        return true;
    });
    f.Ui().Help1->trigger();
    // The hook is cleared right after the one trigger, so nothing later in the test goes through
    // it.
    lumi::platform::SetLaunchHook({});
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].Path, program + "/" + QString(lumi::platform::HelpPagePath));
    EXPECT_TRUE(Prompt::History().empty());

    const QString unpacked = FreshDir("build-help");
    // Unpacking returns the number of files written, which must equal the table's length. Each
    // unpacked file must then match byte for byte the copy in the program's HELP folder.
    EXPECT_EQ(lumi::platform::UnpackHelpArchive(program + "/" + QString(lumi::platform::HelpArchiveFileName),
                                                unpacked),
              int(lumi::platform::HelpFileTable.size()));
    for (QLatin1StringView name : lumi::platform::HelpFileTable) {
        SCOPED_TRACE(QString(name).toStdString());
        EXPECT_EQ(ReadFile(unpacked + "/" + QString(name)), ReadFile(program + "/HELP/" + QString(name)));
    }
    EXPECT_TRUE(QFile::exists(program + "/" + QString(lumi::platform::ReadmeFileName)));
    SetProgramFolder(QString());
}

TEST_F(MainMenuTest, OptionsAndInfoShowTheirDialogsModally) {
    TMainForm& f = Open();
    QDialog* seen = nullptr;
    // ScriptDialog stands in for running the dialog modally. Recording the dialog shows that the
    // Options item went through that path, and the cast checks that the dialog is a TOptionen.
    Prompt::ScriptDialog([&](QDialog* d) {
        seen = d;
        EXPECT_NE(qobject_cast<TOptionen*>(d), nullptr);
        return int(QDialog::Rejected);
    });
    f.Ui().OptionsItem->trigger();
    EXPECT_NE(seen, nullptr);

    // Without an about box there is nothing to show.
    ASSERT_EQ(AboutBox, nullptr);
    f.Ui().Info1->trigger();
    EXPECT_EQ(Prompt::History().size(), 1u);

    // Once this box exists, triggering Info shows that very instance, as the pointer comparison
    // below proves. The box is destroyed at the end of the test.
    TAboutBox box;
    seen = nullptr;
    Prompt::ScriptDialog([&](QDialog* d) {
        seen = d;
        return int(QDialog::Accepted);
    });
    f.Ui().Info1->trigger();
    EXPECT_EQ(seen, &box);
}

TEST_F(MainMenuTest, FileListShowsItsPopupMenu) {
    // The report view is chosen so that the context event can go to the viewport of the detail
    // widget.
    Settings.ViewMode = vmDetails;
    TMainForm& f = Open();
    QWidget* view = f.Ui().FileList->DetailWidget()->viewport();
    ASSERT_TRUE(view->isVisible());
    const QPoint at(10, 10);
    // The event carries both a local point and its global place, built by hand from (10, 10) in
    // the viewport.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
    QApplication::sendEvent(view, &event);
    EXPECT_TRUE(f.Ui().PopupMenu->isVisible());
    // The popup is closed so it does not stay active as a popup into the next test.
    f.Ui().PopupMenu->close();
}

TEST_F(MainMenuTest, CommandsAreEnabledAndPasteFollowsTheClipboard) {
    // The thumbnail view would hide the preview item, and its isEnabled check would fail. The list
    // view avoids that.
    Settings.ViewMode = vmList; // the preview item is hidden, and so disabled, in the thumbnail view
    // The clipboard is emptied before the form opens, so Paste starts disabled.
    QGuiApplication::clipboard()->clear();
    TMainForm& f = Open();
    EXPECT_FALSE(f.Ui().PasteClp->isEnabled()); // nothing to paste
    // The navigation items other than UpDirItem, as well as ShowNamesItem, are not in this list,
    // so this test does not check whether they are enabled.
    for (QAction* a :
         {f.Ui().Anzeigen1,      f.Ui().ffnen1,         f.Ui().Slideshow1,      f.Ui().CopyFilesItem,
          f.Ui().MoveFilesItem,  f.Ui().RenameFileItem, f.Ui().DeleteFilesItem, f.Ui().Eigenschaften1,
          f.Ui().Konvertieren1,  f.Ui().CopyClp,        f.Ui().CopyBmpClp,      f.Ui().ExitItem,
          f.Ui().SelAllItem,     f.Ui().InvSelItem,     f.Ui().OptionsItem,     f.Ui().ToolbarItem,
          f.Ui().DescriptItem,   f.Ui().StatusBarItem,  f.Ui().Liste,           f.Ui().Details,
          f.Ui().Vorschaubilder, f.Ui().MiniItem,       f.Ui().KleinItem,       f.Ui().MittelItem,
          f.Ui().GroItem,        f.Ui().MaxiItem,       f.Ui().ShowWebViewItem, f.Ui().NameSortItem,
          f.Ui().SizeSortItem,   f.Ui().TimeSortItem,   f.Ui().RefreshItem,     f.Ui().UpDirItem,
          f.Ui().Help1,          f.Ui().Info1,          f.Ui().Anzeigen2,       f.Ui().ffnen2,
          f.Ui().Kopieren1,      f.Ui().Verschieben1,   f.Ui().Umbenennen1,     f.Ui().Lschen1,
          f.Ui().Eigenschaften2})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}
