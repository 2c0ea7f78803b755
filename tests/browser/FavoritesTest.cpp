// The favourites bar driven headless: buttons built from FavoriteDirs, adding
// and removing entries, the right-click menu, clicks and drops of files onto
// a button through the real drop target.
#include "TestSupport.h"

#include "browser/Favorites.h"
#include "controls/DragSrc.h"
#include "controls/DropTrg.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace lumi::browser;
using lumi::controls::TDropEffect;
using lumi::controls::TMyDataObject;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

namespace {

// One recorded call of the bar's OnDropFiles hook, kept so a test can check the files, names,
// target folder and effect of each drop in the order the drops arrived.
struct TDropCall {
    QStringList Files;
    QStringList Names;
    QString Folder;
    TDropEffect Effect;
};

// A bar on a shown window, with hooks that record what the bar asks for.
class FavoritesBarTest : public ::testing::Test {
protected:
    // FavoriteDirs is a global list that outlives any bar, so it is emptied before each test; Root
    // is a fresh directory under which Folder() makes real folders.
    void SetUp() override {
        FavoriteDirs.clear();
        Root = FreshDir("favorites");
        Window = std::make_unique<QWidget>();
        Window->resize(600, 40);
        // The bar is a child of Window, so Window.reset() in TearDown deletes it; the 600 x 20
        // geometry leaves room right of the buttons for FreePoint().
        Bar = new TFavoritesBar(Window.get());
        Bar->setGeometry(0, 0, 600, 20);
        // Each hook writes into a fixture field instead of acting on a real folder tree or file
        // operation, so a test reads Selected, Drops or Opened to see what the bar asked for;
        // Current is the folder the bar is told to add.
        Bar->CurrentFolder = [this] { return Current; };
        Bar->OnSelectFolder = [this](const QString& folder) { Selected << folder; };
        Bar->OnDropFiles = [this](const QStringList& files, const QStringList& names, const QString& folder,
                                  TDropEffect effect) {
            Drops.push_back({files, names, folder, effect});
        };
        // OpenFolderHook is static and shared by every bar, so its previous value is saved here
        // and put back in TearDown; the replacement only records the folder and reports success.
        SavedOpen = TFavoritesBar::OpenFolderHook;
        TFavoritesBar::OpenFolderHook = [this](const QString& folder) {
            Opened << folder;
            return true;
        };
        // The window has to be shown and exposed before QTest mouse clicks and drag positions
        // reach the buttons at their laid-out coordinates.
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    }

    void TearDown() override {
        // A right click pops up the panel menu; it is hidden before the window goes so no popup is
        // left open for the next test.
        Bar->PanelMenu()->hide();
        Window.reset();
        TFavoritesBar::OpenFolderHook = SavedOpen;
        FavoriteDirs.clear();
    }

    // Creates the folder on disk, parents included, and returns its path, so buttons point at
    // folders that exist unless a test removes them.
    QString Folder(const QString& name) {
        const QString path = Root + "/" + name;
        QDir().mkpath(path);
        return path;
    }

    // Replaces the global list and has the bar build its buttons from it, so buttons and list
    // start out matching.
    void Build(const QStringList& folders) {
        FavoriteDirs = folders;
        CreateFavoriteButtons(Bar);
    }

    // Captions of the buttons in bar order, for comparing against an expected list in one
    // assertion.
    QStringList Captions() const {
        QStringList result;
        for (int i = 0; i < Bar->ButtonCount(); ++i)
            result << Bar->Button(i)->Caption();
        return result;
    }

    // Left edges of the buttons in bar order, used to check that the 8-pixel gaps are kept after a
    // removal.
    std::vector<int> Lefts() const {
        std::vector<int> result;
        for (int i = 0; i < Bar->ButtonCount(); ++i)
            result.push_back(Bar->Button(i)->x());
        return result;
    }

    // A point inside the bar 20 pixels right of the last button, where no button is hit; without a
    // last button it falls back to x 100. The y of 8 lies within the 16-pixel button height.
    QPoint FreePoint() const {
        const TDirBtn* last = Bar->Button(Bar->ButtonCount() - 1);
        return QPoint(last ? last->x() + last->width() + 20 : 100, 8);
    }

    QString Root;
    QString Current;
    QStringList Selected;
    QStringList Opened;
    std::vector<TDropCall> Drops;
    std::unique_ptr<QWidget> Window;
    TFavoritesBar* Bar = nullptr;
    std::function<bool(const QString&)> SavedOpen;
};

// The width a button is expected to take: its caption's horizontal advance in the button's own
// font plus a fixed 26 pixels.
int ExpectedWidth(const TDirBtn* b) {
    return b->fontMetrics().horizontalAdvance(b->Caption()) + 26;
}

} // namespace

TEST_F(FavoritesBarTest, ButtonsFollowTheListInOrderEightPixelsApart) {
    const QString pics = Folder("Data/Pics");
    const QString holiday = Folder("Holiday 2024");
    Build({pics, "/", holiday});

    ASSERT_EQ(Bar->ButtonCount(), 3);
    // The caption is the last part of the path; the root has no last part and keeps "/".
    EXPECT_EQ(Captions(), QStringList({"Pics", "/", "Holiday 2024"}));
    // x walks along the bar: 8 pixels of gap, then the button, then the next gap; a first button
    // 60 wide puts the second at 8 + 60 + 8 = 76.
    int x = 0;
    for (int i = 0; i < 3; ++i) {
        const TDirBtn* b = Bar->Button(i);
        x += 8;
        EXPECT_EQ(b->x(), x) << i;
        EXPECT_EQ(b->y(), 0);
        EXPECT_EQ(b->height(), 16);
        EXPECT_EQ(b->width(), ExpectedWidth(b));
        EXPECT_EQ(b->Path, FavoriteDirs[i]);
        EXPECT_EQ(b->toolTip(), FavoriteDirs[i]);
        EXPECT_TRUE(b->Flat());
        EXPECT_FALSE(b->Glyph().isNull());
        EXPECT_TRUE(b->isVisible());
        x += b->width();
    }
    // Building the buttons also makes this bar the one FavoritesBar() returns.
    EXPECT_EQ(FavoritesBar(), Bar);
}

TEST_F(FavoritesBarTest, ClickShowsTheFolderEvenWhenItIsGone) {
    const QString kept = Folder("kept");
    const QString gone = Folder("gone");
    Build({kept, gone});
    // Removing the folder after the buttons are built shows that a click does not check the disk
    // first.
    QDir(gone).removeRecursively();

    // The gone folder is clicked first, so the order in Selected shows each click reported in
    // turn.
    QTest::mouseClick(Bar->Button(1), Qt::LeftButton);
    QTest::mouseClick(Bar->Button(0), Qt::LeftButton);
    // The folder tree decides what a missing folder shows; the button stays.
    EXPECT_EQ(Selected, QStringList({gone, kept}));
    EXPECT_EQ(Bar->ButtonCount(), 2);
    EXPECT_EQ(FavoriteDirs.size(), 2);
}

TEST_F(FavoritesBarTest, AddingTheCurrentFolderAppendsItOnce) {
    const QString a = Folder("a");
    Build({a});
    const TDirBtn* first = Bar->Button(0);

    // Current names a folder not yet in the list; triggering the menu action adds it the way
    // choosing the menu item does.
    Current = Folder("Data/Pics");
    Bar->AddFolderItem()->trigger();
    ASSERT_EQ(Bar->ButtonCount(), 2);
    EXPECT_EQ(FavoriteDirs, QStringList({a, Current}));
    // The new button is placed after the last one with the usual 8-pixel gap.
    EXPECT_EQ(Bar->Button(1)->x(), first->x() + first->width() + 8);
    EXPECT_EQ(Bar->Button(1)->Caption(), "Pics");

    // Again, also written with a trailing separator: nothing changes.
    Bar->AddFolderItemClick();
    // The duplicate check treats the trailing separator as the same folder, so neither the menu
    // click nor AddFavorite adds a second entry.
    AddFavorite(Current + "/");
    EXPECT_EQ(Bar->ButtonCount(), 2);
    EXPECT_EQ(FavoriteDirs.size(), 2);

    // Names differing in case are different folders here.
    Current = Folder("Data/pics");
    Bar->AddFolderItemClick();
    EXPECT_EQ(Bar->ButtonCount(), 3);

    // No current folder: nothing to add.
    Current.clear();
    Bar->AddFolderItemClick();
    EXPECT_EQ(FavoriteDirs.size(), 3);
}

TEST_F(FavoritesBarTest, AddingToAnEmptyBarStartsAtEight) {
    // With an empty list no button gives a right edge to start from, so the first added button
    // takes the plain 8-pixel left margin.
    Build({});
    AddFavorite("/");
    ASSERT_EQ(Bar->ButtonCount(), 1);
    EXPECT_EQ(Bar->Button(0)->x(), 8);
    EXPECT_EQ(Bar->Button(0)->Caption(), "/");
}

TEST_F(FavoritesBarTest, DoubleClickOnTheFreePartAddsTheCurrentFolder) {
    Build({Folder("a")});
    Current = Folder("b");
    // The double click lands at FreePoint(), outside every button, so it reaches the bar itself
    // rather than a button.
    QTest::mouseDClick(Bar, Qt::LeftButton, Qt::NoModifier, FreePoint());
    EXPECT_EQ(FavoriteDirs, QStringList({Root + "/a", Current}));
    EXPECT_EQ(Bar->ButtonCount(), 2);
}

TEST_F(FavoritesBarTest, RemovingAButtonClosesTheGap) {
    Build({Folder("a"), Folder("b"), Folder("c")});
    // Widths are forced so the expected lefts are plain numbers: 8, then 8 + 50 + 8 = 66, then 66
    // + 60 + 8 = 134.
    const int widths[] = {50, 60, 70};
    int x = 0;
    for (int i = 0; i < 3; ++i) {
        x += 8;
        Bar->Button(i)->setGeometry(x, 0, widths[i], 16);
        x += widths[i];
    }
    EXPECT_EQ(Lefts(), std::vector<int>({8, 66, 134}));

    // Removing the middle button moves c left into b's place: 8 + 50 + 8 = 66, the old left of b.
    RemoveFavorite(1);
    EXPECT_EQ(Lefts(), std::vector<int>({8, 66}));
    EXPECT_EQ(Captions(), QStringList({"a", "c"}));
    EXPECT_EQ(FavoriteDirs, QStringList({Root + "/a", Root + "/c"}));

    // Out of range: nothing.
    for (int index : {-1, 2, 99})
        RemoveFavorite(index);
    // -1 is below range, 2 equals the new count and 99 is far past it; none of them changes the
    // buttons or the list.
    EXPECT_EQ(Bar->ButtonCount(), 2);
    EXPECT_EQ(FavoriteDirs.size(), 2);
}

TEST_F(FavoritesBarTest, RightClickPreparesTheMenuForWhereItWasOpened) {
    const QString a = Folder("a");
    const QString b = Folder("b");
    Build({a, b});

    // A right click on the free part leaves no menu button, so only the bar's own command, adding
    // the current folder, is enabled and made the default.
    QTest::mouseClick(Bar, Qt::RightButton, Qt::NoModifier, FreePoint());
    EXPECT_EQ(Bar->MenuButton(), nullptr);
    EXPECT_EQ(Bar->PanelMenu()->defaultAction(), Bar->AddFolderItem());
    EXPECT_TRUE(Bar->AddFolderItem()->isEnabled());
    EXPECT_FALSE(Bar->DelBtnItem()->isEnabled());
    EXPECT_FALSE(Bar->ShowFavDirItem()->isEnabled());
    EXPECT_FALSE(Bar->OpenFavDirItem()->isEnabled());
    Bar->PanelMenu()->hide();

    // On a button the menu remembers that button, the folder commands become enabled and View
    // becomes the default.
    QTest::mouseClick(Bar->Button(1), Qt::RightButton);
    EXPECT_EQ(Bar->MenuButton(), Bar->Button(1));
    EXPECT_EQ(Bar->PanelMenu()->defaultAction(), Bar->ShowFavDirItem());
    EXPECT_TRUE(Bar->DelBtnItem()->isEnabled());
    EXPECT_TRUE(Bar->ShowFavDirItem()->isEnabled());
    EXPECT_TRUE(Bar->OpenFavDirItem()->isEnabled());
    // A right click is no click.
    EXPECT_TRUE(Selected.isEmpty());

    // Both actions act on the menu's button b: View goes through OnSelectFolder, Open through the
    // static OpenFolderHook.
    Bar->ShowFavDirItem()->trigger();
    Bar->OpenFavDirItem()->trigger();
    EXPECT_EQ(Selected, QStringList({b}));
    EXPECT_EQ(Opened, QStringList({b}));

    // Removing clears MenuButton, so the menu no longer refers to the deleted button.
    Bar->DelBtnItem()->trigger();
    EXPECT_EQ(FavoriteDirs, QStringList({a}));
    ASSERT_EQ(Bar->ButtonCount(), 1);
    EXPECT_EQ(Bar->Button(0)->Path, a);
    EXPECT_EQ(Bar->MenuButton(), nullptr);

    // The menu's button is gone: its items do nothing.
    Bar->DelBtnItemClick();
    // With MenuButton null, the click handlers are called directly, as a menu left open would, and
    // they change neither the list nor the selection.
    Bar->ShowFavDirItemClick();
    EXPECT_EQ(FavoriteDirs, QStringList({a}));
    EXPECT_EQ(Selected.size(), 1);
}

TEST_F(FavoritesBarTest, MenuTexts) {
    // "-" stands for the separator between the bar's and the folder's commands.
    const QStringList texts = {"&Add Current Folder", "&Remove Button", "-", "&View", "&Open"};
    QStringList seen;
    // Separators have no text, so each is written as "-" to compare the whole menu layout in one
    // list.
    for (QAction* action : Bar->PanelMenu()->actions())
        seen << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(seen, texts);
}

TEST_F(FavoritesBarTest, TheFolderGlyphIsSharedAndBuiltAgainAfterTheLastButton) {
    Build({Folder("a"), Folder("b")});
    // Every button shares one glyph template, counted by its users; two buttons give a count of 2.
    EXPECT_TRUE(TDirBtn::GlyphTemplateExists());
    EXPECT_EQ(TDirBtn::GlyphTemplateUsers(), 2);
    const QImage glyph = Bar->Button(0)->Glyph();
    EXPECT_EQ(Bar->Button(1)->Glyph(), glyph);

    // Each removal drops one user; the second removal leaves none, and the template goes with the
    // last button.
    RemoveFavorite(0);
    EXPECT_EQ(TDirBtn::GlyphTemplateUsers(), 1);
    RemoveFavorite(0);
    EXPECT_FALSE(TDirBtn::GlyphTemplateExists());
    EXPECT_EQ(Bar->ButtonCount(), 0);

    // A button added to the empty bar builds the template again, and the new glyph equals the
    // first one pixel for pixel.
    AddFavorite(Folder("c"));
    EXPECT_TRUE(TDirBtn::GlyphTemplateExists());
    EXPECT_EQ(TDirBtn::GlyphTemplateUsers(), 1);
    EXPECT_EQ(Bar->Button(0)->Glyph(), glyph);
    EXPECT_EQ(Bar->Button(0)->x(), 8);
}

namespace {

// One drag event delivered to the bar as Qt's drag handling would.
bool SendDrag(QWidget* w, QEvent::Type type, QPoint pos, const QMimeData* data,
              Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::DropAction* action = nullptr) {
    // All three actions are offered so the bar's handler, not the source, decides which one the
    // drop gets.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    std::unique_ptr<QDropEvent> e;
    // DragEnter and DragMove take integer positions and a pressed left button; the drop is built
    // with no button held, as at release.
    if (type == QEvent::DragEnter)
        e = std::make_unique<QDragEnterEvent>(pos, offered, data, Qt::LeftButton, keys);
    else if (type == QEvent::DragMove)
        e = std::make_unique<QDragMoveEvent>(pos, offered, data, Qt::LeftButton, keys);
    else
        e = std::make_unique<QDropEvent>(QPointF(pos), offered, data, Qt::NoButton, keys);
    // Events start out accepted, so the event is ignored first; the return value then says only
    // whether the bar accepted it.
    e->ignore();
    QApplication::sendEvent(w, e.get());
    // The action the handler chose is read back after sendEvent, so a test can tell copy from
    // move.
    if (action) *action = e->dropAction();
    return e->isAccepted();
}

// A leave event carries no position or data; it only tells the bar the drag has left it.
void SendLeave(QWidget* w) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(w, &leave);
}

// The centre in the bar's coordinates, since button geometry is relative to the bar and drag
// events are sent to the bar.
QPoint CenterOf(const QWidget* w) {
    return w->geometry().center();
}

} // namespace

TEST_F(FavoritesBarTest, DragOverHighlightsTheButtonUnderThePointer) {
    Build({Folder("a"), Folder("b")});
    TMyDataObject data({Root + "/x.jpg"}, lumi::controls::duDrag);
    TDirBtn* a = Bar->Button(0);
    TDirBtn* b = Bar->Button(1);

    // Drags are sent to the bar, which finds the button under the position itself.
    SendDrag(Bar, QEvent::DragEnter, CenterOf(a), &data);
    EXPECT_TRUE(SendDrag(Bar, QEvent::DragMove, CenterOf(a), &data));
    EXPECT_EQ(Bar->DragIndex(), 0);
    EXPECT_TRUE(a->MouseInControl());

    // Right edge of b, edges included.
    EXPECT_TRUE(SendDrag(Bar, QEvent::DragMove, QPoint(b->x() + b->width(), 4), &data));
    // x = b->x() + b->width() is one past b's last pixel column, yet the hit test still counts it
    // as b.
    EXPECT_EQ(Bar->DragIndex(), 1);
    EXPECT_FALSE(a->MouseInControl());
    EXPECT_TRUE(b->MouseInControl());

    // Off every button: refused and unlit.
    EXPECT_FALSE(SendDrag(Bar, QEvent::DragMove, FreePoint(), &data));
    // DragIndex -1 means no button under the pointer; the move is refused and the previously lit
    // button is turned off.
    EXPECT_EQ(Bar->DragIndex(), -1);
    EXPECT_FALSE(b->MouseInControl());

    SendDrag(Bar, QEvent::DragMove, CenterOf(a), &data);
    // Leaving the bar turns off the lit button without any drop being reported.
    SendLeave(Bar);
    EXPECT_FALSE(a->MouseInControl());
    EXPECT_TRUE(Drops.empty());
}

TEST_F(FavoritesBarTest, DropOnAButtonCopiesOrMovesIntoItsFolder) {
    const QString a = Folder("a");
    const QString b = Folder("b");
    Build({a, b});
    // The files are written so the drop data names files that exist.
    const QStringList files = {Root + "/one.jpg", Root + "/two.gif"};
    for (const QString& f : files)
        ASSERT_TRUE(WriteFile(f, "x"));
    TMyDataObject data(files, lumi::controls::duDrag);

    struct Case {
        Qt::KeyboardModifiers Keys;
        int Button;
        TDropEffect Effect;
    };
    // Shift means move, no modifier and Control both mean copy; the cases alternate buttons so the
    // target folder is checked per button.
    const Case cases[] = {
        {Qt::NoModifier, 1, lumi::controls::deCopy},
        {Qt::ShiftModifier, 0, lumi::controls::deMove},
        {Qt::ControlModifier, 1, lumi::controls::deCopy},
    };
    for (const Case& c : cases) {
        Drops.clear();
        // Each case runs the whole enter, move and drop sequence with the same modifiers, as a
        // real drag keeps them.
        const QPoint p = CenterOf(Bar->Button(c.Button));
        SendDrag(Bar, QEvent::DragEnter, p, &data, c.Keys);
        SendDrag(Bar, QEvent::DragMove, p, &data, c.Keys);
        Qt::DropAction action = Qt::IgnoreAction;
        EXPECT_TRUE(SendDrag(Bar, QEvent::Drop, p, &data, c.Keys, &action));
        ASSERT_EQ(Drops.size(), 1u) << c.Button;
        EXPECT_EQ(Drops[0].Files, files);
        // The drop data gives file paths only, so the names list stays empty.
        EXPECT_TRUE(Drops[0].Names.isEmpty());
        EXPECT_EQ(Drops[0].Folder, FavoriteDirs[c.Button]);
        EXPECT_EQ(Drops[0].Effect, c.Effect);
        EXPECT_EQ(action, c.Effect == lumi::controls::deMove ? Qt::MoveAction : Qt::CopyAction);
        // After a drop the button is unlit and the drop target holds no files from this drag.
        EXPECT_FALSE(Bar->Button(c.Button)->MouseInControl());
        EXPECT_TRUE(Bar->BtnDropTarget()->Files.isEmpty());
    }
}

TEST_F(FavoritesBarTest, DropBesideTheButtonsDoesNothing) {
    Build({Folder("a")});
    ASSERT_TRUE(WriteFile(Root + "/one.jpg", "x"));
    TMyDataObject data({Root + "/one.jpg"}, lumi::controls::duDrag);
    // FreePoint() lies right of the only button, so the drop finds no target.
    const QPoint p = FreePoint();
    SendDrag(Bar, QEvent::DragEnter, p, &data);
    SendDrag(Bar, QEvent::DragMove, p, &data);
    SendDrag(Bar, QEvent::Drop, p, &data);
    EXPECT_TRUE(Drops.empty());

    // A drop handler told of no button refuses, whatever the effect.
    for (TDropEffect effect : {lumi::controls::deCopy, lumi::controls::deMove, lumi::controls::deLink}) {
        // accepted starts true so a handler that left it untouched would fail the check.
        bool accepted = true;
        // Calling the drop target handlers directly, with no DragOver before, means no button is
        // chosen.
        Bar->BtnDropTargetDragEnter(accepted);
        Bar->BtnDropTargetDragDrop(effect, accepted);
        EXPECT_FALSE(accepted);
    }
    EXPECT_TRUE(Drops.empty());
}

TEST_F(FavoritesBarTest, LinkDropOnAButtonDoesNothing) {
    Build({Folder("a")});
    // The handlers are called directly so a link effect can reach the drop handler; the DragOver
    // at the button's centre chooses the button and accepts.
    bool accept = false;
    Bar->BtnDropTargetDragEnter(accept);
    const QPoint p = CenterOf(Bar->Button(0));
    Bar->BtnDropTargetDragOver(p.x(), p.y(), accept);
    ASSERT_TRUE(accept);
    bool accepted = true;
    // Even with a button chosen, a link effect is refused and no drop is reported.
    Bar->BtnDropTargetDragDrop(lumi::controls::deLink, accepted);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(Drops.empty());
}

TEST_F(FavoritesBarTest, TheListOutlivesTheBar) {
    Build({Folder("a"), Folder("b")});
    // Deleting the bar also ends its buttons and the shared glyph template; the new bar is not
    // what FavoritesBar() returns until buttons are built on it.
    delete Bar;
    Bar = new TFavoritesBar(Window.get());
    EXPECT_EQ(FavoritesBar(), nullptr);
    EXPECT_FALSE(TDirBtn::GlyphTemplateExists());

    // The list still changes; the buttons come with the next bar.
    AddFavorite(Folder("c"));
    RemoveFavorite(0);
    EXPECT_EQ(FavoriteDirs, QStringList({Root + "/b", Root + "/c"}));
    // Building on the new bar reflects the list as it now stands: a removed, c added.
    CreateFavoriteButtons(Bar);
    EXPECT_EQ(Captions(), QStringList({"b", "c"}));
}
