// Selection, keyboard and mouse of the item grid, driven by real key and
// mouse events over a 4-column grid of 10 items (rows 0-3, 4-7 and 8-9, two
// rows shown whole), with the options the thumbnail view uses.
#include "YGridTestSupport.h"
#include "platform/ui/Prompt.h"

#include <gtest/gtest.h>

#include <random>

using namespace lumi::tests;

namespace {

// Drives the item grid with real key and mouse events from QTest, then checks the current item,
// the anchor, the selected items, the selection mode, the top row, the press state and the event
// counts. Most tests use a TScriptHost. Its Start resets the selection, the current item, the top
// row and the counters, so table cases can run one after another on a single grid. Screen tests
// compare what is on screen with a fresh grab, which catches any stale highlight. ThumbOptions is
// the base option set, and tests widen it with With or narrow it with Without.
const TYGridOptions ThumbOptions{goFixedVertLine, goFixedHorzLine,     goVertLine,   goHorzLine,
                                 goRangeSelect,   goDrawFocusSelected, goNormSelect, goExtendedSelect};

// The grid of the scripts: 260 x 50 pixels, 4 columns of 64 + 1, 2 whole rows.
struct TScriptHost : TGridHost {
    // Counts OnSelectionChange calls since the last Start; the scripts compare it with the number
    // of selection changes they expect.
    int Changes = 0;
    // Counts OnMouseDown calls; presses that are ignored leave it unchanged.
    int Downs = 0;
    int Clicks = 0;
    int DblClicks = 0;
    // Defaults to ThumbOptions plus goTabs, so Tab and Shift+Tab move inside the grid;
    // TabLeavesTheGridWithoutGoTabs builds the host without it.
    explicit TScriptHost(TYGridOptions options = ThumbOptions.With(goTabs))
        : TGridHost(4 * 65, 50, 10, options) {
        // Checks that the sender is the hosted grid on every change, not only that a change was
        // reported.
        Grid->OnSelectionChange = [this](TCustomYGrid* sender) {
            EXPECT_EQ(sender, Grid);
            ++Changes;
        };
        Grid->OnMouseDown = [this](TCustomYGrid*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            ++Downs;
        };
        Grid->OnClick = [this](TCustomYGrid*) { ++Clicks; };
        Grid->OnDblClick = [this](TCustomYGrid*) { ++DblClicks; };
    }
    // The counters are zeroed last, so that any events raised by the reset calls above are not
    // counted against the case.
    void Start(int index, int topRow) {
        // Clears first, so the single selection afterwards is just the new current item and no run
        // or set is carried over from the previous case.
        Grid->ClearSelection();
        Grid->SetItemIndex(index);
        Grid->SetTopRow(topRow);
        Changes = Downs = Clicks = DblClicks = 0;
    }
};

// One key click of a script; the code is kept as an int and cast to Qt::Key when it is sent.
struct TKey {
    int Key;
    Qt::KeyboardModifiers Mods = Qt::NoModifier;
};

const Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;

} // namespace

// Each case starts from an item and top row, sends its keys to the grid and checks the outcome.
// Example: "Shift+Down runs across the row end" starts at item 2 and moves down one row to 2 + 4 =
// 6. The anchor stays at 2, so items 2..6 are selected ("..#####...") and one change is raised.
TEST(YGridInput, KeyScripts) {
    struct Case {
        const char* name;
        // Item made current by Start before the keys are sent.
        int start;
        // Top row set by Start; 1 is the highest top row, since three rows fit two at a time.
        int startTop;
        std::vector<TKey> keys;
        int index;
        int anchor;
        // One character per item, '#' for selected and '.' for not, as SelectedItems returns it.
        const char* selected;
        int top;
        // Expected OnSelectionChange count. It is 0 whenever the current item does not move, even
        // if the view scrolls, as in "Ctrl+Down scrolls only".
        int changes;
    };
    // Page cases follow the two-row page. "Ctrl+Page Down" from item 1 goes to the last whole
    // visible row, row 1, in the same column, giving item 5. "Page Down" from 1 also reaches 5 but
    // scrolls the top row to 1.
    const Case cases[] = {
        {"Right", 0, 0, {{Qt::Key_Right}}, 1, 1, ".#........", 0, 1},
        {"Right wraps to the next row", 3, 0, {{Qt::Key_Right}}, 4, 4, "....#.....", 0, 1},
        {"Right after the last item stays", 9, 1, {{Qt::Key_Right}}, 9, 9, ".........#", 1, 0},
        {"Left wraps to the end of the previous row", 4, 0, {{Qt::Key_Left}}, 3, 3, "...#......", 0, 1},
        {"Left at the first item stays", 0, 0, {{Qt::Key_Left}}, 0, 0, "#.........", 0, 0},
        {"Up", 5, 0, {{Qt::Key_Up}}, 1, 1, ".#........", 0, 1},
        {"Up on the top row stays", 1, 0, {{Qt::Key_Up}}, 1, 1, ".#........", 0, 0},
        {"Down", 1, 0, {{Qt::Key_Down}}, 5, 5, ".....#....", 0, 1},
        {"Down into the short last row lands on the last item",
         7,
         0,
         {{Qt::Key_Down}},
         9,
         9,
         ".........#",
         1,
         1},
        {"Down on the last row stays", 8, 1, {{Qt::Key_Down}}, 8, 8, "........#.", 1, 0},
        {"Home", 6, 0, {{Qt::Key_Home}}, 4, 4, "....#.....", 0, 1},
        {"End", 4, 0, {{Qt::Key_End}}, 7, 7, ".......#..", 0, 1},
        {"End on the last row goes to the last item", 8, 1, {{Qt::Key_End}}, 9, 9, ".........#", 1, 1},
        {"Ctrl+Home", 9, 1, {{Qt::Key_Home, Ctrl}}, 0, 0, "#.........", 0, 1},
        {"Ctrl+End", 2, 0, {{Qt::Key_End, Ctrl}}, 9, 9, ".........#", 1, 1},
        {"Ctrl+Left goes back a page of columns", 7, 0, {{Qt::Key_Left, Ctrl}}, 4, 4, "....#.....", 0, 1},
        {"Ctrl+Right goes on a page of columns", 4, 0, {{Qt::Key_Right, Ctrl}}, 7, 7, ".......#..", 0, 1},
        {"Ctrl+Right in the short row is refused", 8, 1, {{Qt::Key_Right, Ctrl}}, 8, 8, "........#.", 1, 0},
        {"Ctrl+Down scrolls only", 0, 0, {{Qt::Key_Down, Ctrl}}, 0, 0, "#.........", 1, 0},
        {"Ctrl+Up scrolls only", 9, 1, {{Qt::Key_Up, Ctrl}}, 9, 9, ".........#", 0, 0},
        {"Page Down moves a page", 1, 0, {{Qt::Key_PageDown}}, 5, 5, ".....#....", 1, 1},
        {"Page Down beyond the last item scrolls only", 7, 0, {{Qt::Key_PageDown}}, 7, 7, ".......#..", 1, 0},
        {"Page Up moves a page", 9, 1, {{Qt::Key_PageUp}}, 5, 5, ".....#....", 0, 1},
        {"Ctrl+Page Down goes to the last whole row",
         1,
         0,
         {{Qt::Key_PageDown, Ctrl}},
         5,
         5,
         ".....#....",
         0,
         1},
        {"Ctrl+Page Up goes to the top row", 9, 1, {{Qt::Key_PageUp, Ctrl}}, 5, 5, ".....#....", 1, 1},
        {"Shift+Right twice grows a run",
         1,
         0,
         {{Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}},
         3,
         1,
         ".###......",
         0,
         2},
        {"Shift+Down runs across the row end", 2, 0, {{Qt::Key_Down, Shift}}, 6, 2, "..#####...", 0, 1},
        {"Shift+Up runs backwards", 6, 0, {{Qt::Key_Up, Shift}}, 2, 6, "..#####...", 0, 1},
        {"Shift back onto the anchor is one item",
         1,
         0,
         {{Qt::Key_Right, Shift}, {Qt::Key_Left, Shift}},
         1,
         1,
         ".#........",
         0,
         2},
        {"A plain move collapses the run",
         1,
         0,
         {{Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}, {Qt::Key_Right}},
         4,
         4,
         "....#.....",
         0,
         3},
        {"Shift+Ctrl+End runs to the last item",
         1,
         0,
         {{Qt::Key_End, Ctrl | Shift}},
         9,
         1,
         ".#########",
         1,
         1},
        {"Shift+Home runs to the row start", 6, 0, {{Qt::Key_Home, Shift}}, 4, 6, "....###...", 0, 1},
        {"Tab moves to the next cell", 2, 0, {{Qt::Key_Tab}}, 3, 3, "...#......", 0, 1},
        {"Tab wraps to the next row", 3, 0, {{Qt::Key_Tab}}, 4, 4, "....#.....", 0, 1},
        {"Shift+Tab moves back without growing a run",
         4,
         0,
         {{Qt::Key_Backtab, Shift}},
         3,
         3,
         "...#......",
         0,
         1},
        {"Shift+Tab from the first item wraps to an empty cell",
         0,
         0,
         {{Qt::Key_Backtab, Shift}},
         0,
         0,
         "#.........",
         0,
         0},
        {"Ctrl+Tab does nothing", 2, 0, {{Qt::Key_Tab, Ctrl}}, 2, 2, "..#.......", 0, 0},
        {"Alt+Tab does nothing", 2, 0, {{Qt::Key_Tab, Qt::AltModifier}}, 2, 2, "..#.......", 0, 0},
    };
    TScriptHost host;
    TTestGrid& g = *host.Grid;
    // The layout assumptions behind every expected index: 4 columns, 2 whole rows and all 4
    // columns visible.
    ASSERT_EQ(g.ColCount(), 4);
    ASSERT_EQ(g.VisibleRows(), 2);
    ASSERT_EQ(g.VisibleColumns(), 4);
    // Cases share one host, so the state of each case must come only from Start and its own keys.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Start(c.start, c.startTop);
        for (const TKey& k : c.keys)
            QTest::keyClick(&g, Qt::Key(k.Key), k.Mods);
        EXPECT_EQ(g.ItemIndex(), c.index);
        EXPECT_EQ(g.CellToIndex(g.Anchor()), c.anchor);
        EXPECT_EQ(SelectedItems(g), c.selected);
        EXPECT_EQ(g.TopRow(), c.top);
        // In these scripts a run exists exactly when the anchor and the current item differ;
        // otherwise the mode is single.
        EXPECT_EQ(g.SelMode(), c.anchor == c.index ? smSingle : smRange);
        EXPECT_EQ(host.Changes, c.changes);
        // No key in the table, Tab included, may move the focus out of the grid while goTabs is
        // set.
        EXPECT_TRUE(g.IsActive()) << "focus stays in the grid";
    }
}

// Without goTabs, a Tab sent to the window leaves the current item alone and moves the focus to
// the other control.
TEST(YGridInput, TabLeavesTheGridWithoutGoTabs) {
    TScriptHost host(ThumbOptions);
    host.Start(2, 0);
    QTest::keyClick(&host.Window, Qt::Key_Tab);
    EXPECT_EQ(host.Grid->ItemIndex(), 2);
    EXPECT_TRUE(host.Other->hasFocus());
}

// OnKeyDown gets the key by reference, and setting it to 0 swallows the key. Down is swallowed, so
// only Right acts and item 1 becomes 2, though the handler saw both keys.
TEST(YGridInput, KeyDownHandlerCanTakeTheKey) {
    TScriptHost host;
    TTestGrid& g = *host.Grid;
    host.Start(1, 0);
    std::vector<int> seen;
    g.OnKeyDown = [&](TCustomYGrid*, int& key, Qt::KeyboardModifiers) {
        seen.push_back(key);
        if (key == Qt::Key_Down) key = 0;
    };
    QTest::keyClick(&g, Qt::Key_Down);
    QTest::keyClick(&g, Qt::Key_Right);
    EXPECT_EQ(seen, (std::vector<int>{Qt::Key_Down, Qt::Key_Right}));
    EXPECT_EQ(g.ItemIndex(), 2);
}

// Three hosts check when the edit flag is set and cleared under each option set.
TEST(YGridInput, EditFlagFromKeysPressesAndOptions) {
    {
        SCOPED_TRACE("without goEditing: F2 sets, Enter toggles, a move clears");
        TScriptHost host;
        TTestGrid& g = *host.Grid;
        QChar seen;
        // Records the last character passed to OnKeyPress; Return arrives as '\r' and A as 'a'.
        g.OnKeyPress = [&](TCustomYGrid*, QChar& key) { seen = key; };
        QTest::keyClick(&g, Qt::Key_F2);
        EXPECT_TRUE(g.EditFlag());
        QTest::keyClick(&g, Qt::Key_Return);
        EXPECT_FALSE(g.EditFlag());
        EXPECT_EQ(seen, QChar('\r'));
        QTest::keyClick(&g, Qt::Key_Return);
        EXPECT_TRUE(g.EditFlag());
        // A move of the current item clears the flag that F2 and Return set.
        QTest::keyClick(&g, Qt::Key_Right);
        EXPECT_FALSE(g.EditFlag());
        QTest::keyClick(&g, Qt::Key_A);
        EXPECT_FALSE(g.EditFlag());
        EXPECT_EQ(seen, QChar('a'));
    }
    {
        SCOPED_TRACE("with goEditing: characters and a press on the current cell set it");
        // With goEditing a typed character sets the flag, and OnKeyPress is not called for it.
        TScriptHost host(ThumbOptions.With(goEditing));
        TTestGrid& g = *host.Grid;
        int keyPresses = 0;
        g.OnKeyPress = [&](TCustomYGrid*, QChar&) { ++keyPresses; };
        QTest::keyClick(&g, Qt::Key_A);
        EXPECT_TRUE(g.EditFlag());
        EXPECT_EQ(keyPresses, 0);
        EXPECT_TRUE(g.CanEditShow());
        // Records only the paints after this point, so the check below sees one full repaint.
        g.ClearRecord();
        g.viewport()->repaint();
        for (const auto& d : g.Drawn)
            EXPECT_FALSE(d.Col == 0 && d.Row == 0) << "the edited cell is left unpainted";
        host.Other->setFocus();
        EXPECT_FALSE(g.EditFlag()) << "leaving the grid ends editing";
        g.setFocus();
        // A click on the current item turns editing on again; a click on another item (5) moves to
        // it and turns editing off. Both count as clicks.
        QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, host.CenterOf(0));
        EXPECT_TRUE(g.EditFlag());
        EXPECT_EQ(host.Clicks, 1);
        QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, host.CenterOf(5));
        EXPECT_EQ(g.ItemIndex(), 5);
        EXPECT_FALSE(g.EditFlag());
        EXPECT_EQ(host.Clicks, 2);
    }
    {
        SCOPED_TRACE("goAlwaysShowEditor keeps the flag on");
        TScriptHost host;
        TTestGrid& g = *host.Grid;
        // Options set after construction; the flag must hold through Return, a move and a focus
        // loss.
        g.SetOptions(ThumbOptions.With(goEditing).With(goAlwaysShowEditor));
        EXPECT_TRUE(g.EditFlag());
        QTest::keyClick(&g, Qt::Key_Return);
        QTest::keyClick(&g, Qt::Key_Right);
        host.Other->setFocus();
        EXPECT_TRUE(g.EditFlag());
    }
}

namespace {

// Mouse actions of a script; the switch in MouseScripts sends each kind as one QTest call at the
// center of the item.
enum TActKind : std::uint8_t { aClick, aPress, aRelease, aMove, aRight, aDouble };
struct TAct {
    TActKind Kind;
    // Item whose center the action hits.
    int Index;
    Qt::KeyboardModifiers Mods = Qt::NoModifier;
};

} // namespace

// Each case starts from an item with the top row at 0. Example: "ctrl+click takes an item out of a
// run" starts at 1. Shift+click 3 makes run 1..3 with the anchor at 3 and one change. Ctrl+click 2
// then turns the run into a set without item 2 (".#.#......") and raises no further change.
TEST(YGridInput, MouseScripts) {
    struct Case {
        const char* name;
        int start;
        std::vector<TAct> acts;
        int index;
        int anchor;
        const char* selected;
        // Mode is given directly here, because Ctrl clicks can leave a set whose anchor equals the
        // current item.
        TYGridSelMode mode;
        int changes;
        // Expected OnMouseDown count, one per press, right clicks included.
        int downs;
    };
    // "leaving the cell while pressed keeps the run": a press on a run item waits for the release,
    // and the move to item 6 drops that wait. The release on 6 then changes nothing, so run 1..3
    // stays.
    const Case cases[] = {
        {"click selects one item", 0, {{aClick, 6}}, 6, 6, "......#...", smSingle, 1, 1},
        {"shift+click moves the anchor and keeps the current item",
         2,
         {{aClick, 6, Shift}},
         2,
         6,
         "..#####...",
         smRange,
         1,
         1},
        {"shift+click backwards across a row end",
         5,
         {{aClick, 1, Shift}},
         5,
         1,
         ".#####....",
         smRange,
         1,
         1},
        {"ctrl+click collects a set",
         2,
         {{aClick, 5, Ctrl}, {aClick, 7, Ctrl}},
         2,
         2,
         "..#..#.#..",
         smSet,
         0,
         2},
        {"ctrl+click on the current single item empties the set",
         2,
         {{aClick, 2, Ctrl}},
         2,
         2,
         "..........",
         smSet,
         0,
         1},
        {"ctrl+click takes an item out of a run",
         1,
         {{aClick, 3, Shift}, {aClick, 2, Ctrl}},
         1,
         3,
         ".#.#......",
         smSet,
         1,
         2},
        {"press and release on a run item selects it alone",
         1,
         {{aClick, 3, Shift}, {aPress, 2}, {aRelease, 2}},
         2,
         2,
         "..#.......",
         smSingle,
         2,
         2},
        {"leaving the cell while pressed keeps the run",
         1,
         {{aClick, 3, Shift}, {aPress, 2}, {aMove, 6}, {aRelease, 6}},
         1,
         3,
         ".###......",
         smRange,
         1,
         2},
        {"press and release on a set item selects it alone",
         2,
         {{aClick, 5, Ctrl}, {aPress, 5}, {aRelease, 5}},
         5,
         5,
         ".....#....",
         smSingle,
         1,
         2},
        {"shift+click after a set starts a run",
         2,
         {{aClick, 7, Ctrl}, {aClick, 4, Shift}},
         2,
         4,
         "..###.....",
         smRange,
         1,
         2},
        {"right click on a run item makes a set and moves only the focus",
         1,
         {{aClick, 3, Shift}, {aRight, 2}},
         2,
         3,
         ".###......",
         smSet,
         1,
         2},
        {"right click on an unselected item selects it alone",
         1,
         {{aClick, 3, Shift}, {aRight, 7}},
         7,
         7,
         ".......#..",
         smSingle,
         2,
         2},
        {"right click on the current item keeps it", 4, {{aRight, 4}}, 4, 4, "....#.....", smSingle, 0, 1},
        {"double click", 0, {{aClick, 5}, {aDouble, 5}}, 5, 5, ".....#....", smSingle, 1, 2},
    };
    TScriptHost host;
    TTestGrid& g = *host.Grid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Top row 0 for every case; all 10 items fit in the view's rows used by these scripts.
        host.Start(c.start, 0);
        for (const TAct& a : c.acts) {
            const QPoint at = host.CenterOf(a.Index);
            switch (a.Kind) {
            case aClick:
                QTest::mouseClick(g.viewport(), Qt::LeftButton, a.Mods, at);
                break;
            case aPress:
                QTest::mousePress(g.viewport(), Qt::LeftButton, a.Mods, at);
                break;
            case aRelease:
                QTest::mouseRelease(g.viewport(), Qt::LeftButton, a.Mods, at);
                break;
            case aMove:
                QTest::mouseMove(g.viewport(), at);
                break;
            case aRight:
                QTest::mouseClick(g.viewport(), Qt::RightButton, a.Mods, at);
                break;
            case aDouble:
                QTest::mouseDClick(g.viewport(), Qt::LeftButton, a.Mods, at);
                break;
            }
        }
        EXPECT_EQ(g.ItemIndex(), c.index);
        EXPECT_EQ(g.CellToIndex(g.Anchor()), c.anchor);
        EXPECT_EQ(SelectedItems(g), c.selected);
        EXPECT_EQ(g.SelMode(), c.mode);
        // Every script ends with a release or a full click, so no press may be left pending.
        EXPECT_EQ(g.PressState(), psIdle);
        EXPECT_EQ(host.Changes, c.changes);
        EXPECT_EQ(host.Downs, c.downs);
        // Exactly one double click is expected when the script ends with one, and none otherwise.
        EXPECT_EQ(host.DblClicks, c.acts.back().Kind == aDouble ? 1 : 0);
    }
}

// A plain press on an item of a run keeps the run and waits. If the release lands in the same cell
// the item is selected alone; leaving the cell ends the wait and keeps the run, like a drag.
TEST(YGridInput, HeldPressWaitsForTheRelease) {
    TScriptHost host;
    TTestGrid& g = *host.Grid;
    host.Start(1, 0);
    int moves = 0;
    g.OnMouseMove = [&](TCustomYGrid*, Qt::KeyboardModifiers, int, int) { ++moves; };
    // Shift+click builds run 1..3; the move counter is reset afterwards, so only moves during the
    // held press count.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Shift, host.CenterOf(3));
    moves = 0;
    QTest::mousePress(g.viewport(), Qt::LeftButton, Qt::NoModifier, host.CenterOf(2));
    EXPECT_EQ(g.PressState(), psHoldSelection);
    // Item 2 is column 2 of row 0.
    EXPECT_EQ(g.PressedCell(), (TGridCoord{2, 0}));
    // Offset 5, 3 from the center still lies inside item 2's cell.
    QTest::mouseMove(g.viewport(), host.CenterOf(2) + QPoint(5, 3));
    EXPECT_EQ(moves, 0) << "moves within the pressed cell are not reported";
    EXPECT_EQ(g.PressState(), psHoldSelection);
    QTest::mouseMove(g.viewport(), host.CenterOf(6));
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(g.PressState(), psIdle);
    EXPECT_EQ(SelectedItems(g), ".###......") << "the selection survives, as for a drag";
    // Releases the button so the host is left without a pressed mouse.
    QTest::mouseRelease(g.viewport(), Qt::LeftButton, Qt::NoModifier, host.CenterOf(6));
}

// Presses that hit no item leave everything as it was and are not reported.
TEST(YGridInput, PressesOutsideTheItemsAreIgnored) {
    // Cells here are 96 pixels square, as the last case's coordinates assume. SetClickMargin(10)
    // makes the outer 10 pixels of each cell a margin that ignores presses: x 10..86 hits column
    // 0, while 5 and 87 miss.
    TGridHost host(400, 400, 10, ThumbOptions, 0, 96, 96);
    TTestGrid& g = *host.Grid;
    g.SetClickMargin(10);
    ASSERT_EQ(g.ColCount(), 4);
    int downs = 0;
    g.OnMouseDown = [&](TCustomYGrid*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++downs; };
    struct Case {
        const char* name;
        QPoint at;
        // The item a hit makes current; -1 means the press is ignored.
        int index; // -1: the press is ignored
    };
    // "margin at the top": y 100 lies within 10 pixels of row 1's top at 96. "below the last row":
    // 10 items in 4 columns fill only rows 0..2. "right of the last column": x 390 is past 4 * 96
    // = 384. "empty cell": column 3 of row 2 would be item 11.
    const Case cases[] = {
        {"margin at the left", {5, 150}, -1},
        {"left edge of the frame counts", {10, 150}, 4},
        {"right edge of the frame counts", {86, 150}, 4},
        {"margin at the right", {87, 150}, -1},
        {"margin at the top", {150, 100}, -1},
        {"below the last row", {50, 300}, -1},
        {"right of the last column", {390, 50}, -1},
        {"empty cell after the last item", {3 * 96 + 48, 2 * 96 + 48}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets to item 0 so the ignored cases can check that nothing moved.
        g.SetItemIndex(0);
        downs = 0;
        QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, c.at);
        QTest::mouseClick(g.viewport(), Qt::RightButton, Qt::NoModifier, c.at);
        EXPECT_EQ(g.ItemIndex(), c.index < 0 ? 0 : c.index);
        // A hit reports two downs, one for the left and one for the right click; an ignored press
        // reports none.
        EXPECT_EQ(downs, c.index < 0 ? 0 : 2);
    }
}

// An exception thrown by OnMouseDown is shown as a critical prompt with the exception's text. The
// press still selects item 6 and leaves no pending press state.
TEST(YGridInput, ShowsExceptionsFromTheMouseDownHandlerAndGoesOn) {
    using lumi::platform::Prompt;
    TScriptHost host;
    TTestGrid& g = *host.Grid;
    host.Start(0, 0);
    int downs = 0;
    g.OnMouseDown = [&downs](TCustomYGrid*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        ++downs;
        throw std::runtime_error("handler failed");
    };
    // The expected error prompt is answered with Ok in advance, and History is then checked for
    // exactly one prompt.
    Prompt::ScriptAnswer(QMessageBox::Ok);
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, host.CenterOf(6));
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(g.ItemIndex(), 6);
    EXPECT_EQ(g.PressState(), psIdle);
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Prompt::History()[0].Text, QStringLiteral("handler failed"));
    EXPECT_EQ(Prompt::History()[0].Icon, QMessageBox::Critical);

    // The grid answers the next press and the keyboard as before.
    g.OnMouseDown = nullptr;
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, host.CenterOf(3));
    EXPECT_EQ(g.ItemIndex(), 3);
    QTest::keyClick(&g, Qt::Key_Right);
    EXPECT_EQ(g.ItemIndex(), 4);
    // Later input raises no further prompt.
    EXPECT_EQ(Prompt::History().size(), 1u);
}

// Programmatic selection calls change the selection but raise no OnSelectionChange. Steps run in
// order on one grid, each starting from the state the last one left; the current item is 2 unless
// a step moves it.
TEST(YGridInput, SelectionOperationsRaiseNoEvent) {
    TScriptHost host;
    TTestGrid& g = *host.Grid;
    host.Start(2, 0);
    struct Step {
        const char* name;
        std::function<void()> run;
        const char* selected;
        TYGridSelMode mode;
    };
    // "clear" returns to single mode on the current item 2. "invert one" flips the set {4} into
    // every item but 4. Setting an item that is already selected changes nothing.
    const Step steps[] = {
        {"select all", [&] { g.SelectAll(); }, "##########", smSet},
        {"invert all", [&] { g.InvertSelection(); }, "..........", smSet},
        {"set one", [&] { g.SetSelected(4, true); }, "....#.....", smSet},
        {"invert one", [&] { g.InvertSelection(); }, "####.#####", smSet},
        {"clear", [&] { g.ClearSelection(); }, "..#.......", smSingle},
        {"setting a selected item changes nothing", [&] { g.SetSelected(2, true); }, "..#.......", smSingle},
        {"setting another one makes a set", [&] { g.SetSelected(3, true); }, "..##......", smSet},
        {"unset", [&] { g.SetSelected(2, false); }, "...#......", smSet},
        {"a negative index is ignored", [&] { g.SetSelected(-1, true); }, "...#......", smSet},
        {"a run becomes a set of the same items",
         [&] {
             // Item 5 is column 1 of row 1. Moving the current cell to column 0 of row 2 (item 8)
             // while the anchor stays at 5 gives run 5..8, and RangeToBits turns it into the same
             // items as a set.
             g.SetItemIndex(5);
             g.SetCurrentCell(0, 2, false, true);
             // Cleared after the set-up moves, so only the operation under test is checked for
             // events.
             host.Changes = 0;
             g.RangeToBits();
         },
         ".....####.", smSet},
        {"inverting a run",
         [&] {
             // The anchor is at 1 and the current cell is column 3 of row 0 (item 3), so run 1..3
             // is inverted into items 0 and 4..9.
             g.SetItemIndex(1);
             g.SetCurrentCell(3, 0, false, true);
             host.Changes = 0;
             g.InvertSelection();
         },
         "#...######", smSet},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.run();
        EXPECT_EQ(SelectedItems(g), s.selected);
        EXPECT_EQ(g.SelMode(), s.mode);
        EXPECT_EQ(host.Changes, 0);
        // Indices outside 0..9 are never reported as selected, whatever the mode.
        EXPECT_FALSE(g.IsSelected(10));
        EXPECT_FALSE(g.IsSelected(-1));
    }
    // Only the first call is in range; 10 (past the last item) and -1 must leave item 3 current.
    g.SetItemIndex(3);
    g.SetItemIndex(10);
    g.SetItemIndex(-1);
    EXPECT_EQ(g.ItemIndex(), 3) << "indices outside the items are ignored";
}

// Only a set is shown while another control has the focus; a single item or
// a run, and the focus rectangle, show only while the grid is active.
TEST(YGridInput, InactiveGridHidesARangeButShowsASet) {
    // Columns here are 65 pixels wide, so item 2 begins at x 130, and item 3 begins at x 195 where
    // the focus dot is sampled.
    TGridHost host(300, 100, 8, ThumbOptions);
    TTestGrid& g = *host.Grid;
    const QColor highlight = g.palette().color(QPalette::Highlight);
    const QColor base = g.Color();
    g.SetItemIndex(1);
    // Two Shift+Right presses from item 1 give run 1..3 with item 3 current.
    QTest::keyClick(&g, Qt::Key_Right, Shift);
    QTest::keyClick(&g, Qt::Key_Right, Shift); // run 1..3, current 3
    const QPoint item2(130 + 30, 10);
    const QPoint focusDot(195, 0); // corner of item 3, a dot of its focus rectangle

    QImage img = host.Screen();
    EXPECT_EQ(img.pixelColor(item2), highlight);
    // While the grid is active, the dotted focus rectangle on item 3 differs from the plain
    // highlight at its corner.
    EXPECT_NE(img.pixelColor(focusDot), highlight) << "focus dot inverts the highlight";

    host.Other->setFocus();
    ASSERT_FALSE(g.IsActive());
    img = host.Screen();
    EXPECT_EQ(img.pixelColor(item2), base) << "a run is hidden";
    EXPECT_EQ(img.pixelColor(focusDot), base) << "no focus rectangle";
    // The hidden run must come from a real repaint: the screen equals a fresh grab.
    EXPECT_EQ(host.Grab(), img);
    g.ClearRecord();
    g.viewport()->repaint();
    // While the grid is inactive every painted cell carries an empty state, with no selected or
    // focus flags.
    for (const auto& d : g.Drawn)
        EXPECT_TRUE(d.State.Empty());

    // Turning run 1..3 into a set makes it visible while the focus is elsewhere; item 0 at (30,
    // 10) stays the base color.
    g.RangeToBits();
    img = host.Grab();
    EXPECT_EQ(img.pixelColor(item2), highlight) << "a set is shown";
    EXPECT_EQ(img.pixelColor(30, 10), base);

    g.setFocus();
    img = host.Screen();
    EXPECT_EQ(img.pixelColor(item2), highlight);
    EXPECT_NE(img.pixelColor(focusDot), highlight);

    // A click on an inactive grid first takes the focus and then selects.
    host.Other->setFocus();
    // Point (30, 30) lies in item 4. The click must both activate the grid and make item 4
    // current.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_TRUE(g.IsActive());
    EXPECT_EQ(g.ItemIndex(), 4);
}

// Leaving a set for a single item repaints every visible set item, and a
// mode change never leaves a stale highlight on screen.
TEST(YGridInput, ScreenFollowsModeChanges) {
    // After each step the screen must equal a fresh paint, covering moves between single, run and
    // set modes. 16 items give rows for the set and run changes.
    TGridHost host(300, 200, 16, ThumbOptions);
    TTestGrid& g = *host.Grid;
    g.Markers = true;
    g.viewport()->update();
    Flush();
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // p7 is the center of item 13, p1 of item 1 and p4 of item 2.
    const QPoint p7 = host.CenterOf(13), p1 = host.CenterOf(1), p4 = host.CenterOf(2);
    const Step steps[] = {
        {"ctrl+click two items",
         [&] {
             QTest::mouseClick(g.viewport(), Qt::LeftButton, Ctrl, p7);
             QTest::mouseClick(g.viewport(), Qt::LeftButton, Ctrl, p1);
         }},
        {"shift+click from the set", [&] { QTest::mouseClick(g.viewport(), Qt::LeftButton, Shift, p4); }},
        {"ctrl+click again", [&] { QTest::mouseClick(g.viewport(), Qt::LeftButton, Ctrl, p7); }},
        {"plain click", [&] { QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::NoModifier, p1); }},
        {"select all", [&] { g.SelectAll(); }},
        {"right click in the set",
         [&] { QTest::mouseClick(g.viewport(), Qt::RightButton, Qt::NoModifier, p4); }},
        {"shift+arrow", [&] { QTest::keyClick(&g, Qt::Key_Down, Shift); }},
        {"invert", [&] { g.InvertSelection(); }},
        {"clear", [&] { g.ClearSelection(); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.run();
        const QImage screen = host.Screen();
        const QImage fresh = host.Grab();
        ASSERT_EQ(screen.size(), fresh.size());
        // Compares pixel by pixel and reports only the first mismatch; the return ends the whole
        // test at that point.
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                if (screen.pixel(x, y) != fresh.pixel(x, y)) {
                    ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex
                                  << screen.pixel(x, y) << " vs " << fresh.pixel(x, y);
                    return;
                }
    }
}

// After a focus-only move the run (anchor to current) and the rectangle
// between SelEnd and anchor differ; a later selection change repaints both.
TEST(YGridInput, RunRowsAreRepaintedAfterAFocusOnlyMove) {
    // 24 items in 4 columns give 6 rows; the 150-pixel height shows only some of them, and row 5
    // holds item 21.
    TGridHost host(4 * 65, 150, 24, ThumbOptions);
    TTestGrid& g = *host.Grid;
    g.SelectAll();
    // A right click on an item of the set moves only the focus, so item 21 becomes current and the
    // whole set stays.
    QTest::mouseClick(g.viewport(), Qt::RightButton, Qt::NoModifier, host.CenterOf(21)); // focus to row 5
    // Shift+click moves the anchor to 1 and keeps item 21 current, giving run 1..21.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Shift, host.CenterOf(1));            // run 1..21
    EXPECT_EQ(g.SelMode(), smRange);
    EXPECT_EQ(FirstDifference(host.Screen(), host.Grab()), "");
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Shift, host.CenterOf(0)); // SelEnd..anchor is one cell
    EXPECT_EQ(FirstDifference(host.Screen(), host.Grab()), "");
    // A plain Left collapses the run to item 20 alone; every row the run covered must be
    // repainted.
    QTest::keyClick(&g, Qt::Key_Left);
    EXPECT_EQ(SelectedItems(g), "....................#...");
    EXPECT_EQ(FirstDifference(host.Screen(), host.Grab()), "") << "no row of the old run stays lit";
}

// A single selection is the current item, as IsSelected says, even when the
// anchor was left elsewhere (ClearSelection keeps it): it is painted so and a
// Ctrl+click builds the set from it.
TEST(YGridInput, SingleSelectionIsTheCurrentItemWhereverTheAnchorIs) {
    TGridHost host(4 * 65, 100, 12, ThumbOptions);
    TTestGrid& g = *host.Grid;
    g.SetItemIndex(1);
    // Shift+Down from item 1 gives run 1..5, with the anchor at 1 and item 5 current.
    QTest::keyClick(&g, Qt::Key_Down, Shift); // run 1..5
    g.ClearSelection();
    ASSERT_EQ(g.SelMode(), smSingle);
    ASSERT_NE(g.Anchor(), g.Current());
    EXPECT_EQ(SelectedItems(g), ".....#......");
    g.ClearRecord();
    g.viewport()->repaint();
    // Only item 5 may be painted selected, though the anchor is still at item 1.
    for (const auto& d : g.Drawn) {
        const int index = g.CellToIndex({d.Col, d.Row});
        EXPECT_EQ(d.State.Contains(dsSelected), index == 5) << index;
    }
    // The set is built from the single current item 5, not from the anchor, giving {5, 8}.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Ctrl, host.CenterOf(8));
    EXPECT_EQ(SelectedItems(g), ".....#..#...");
    EXPECT_EQ(FirstDifference(host.Screen(), host.Grab()), "");
}

// Without goNormSelect the selection is the rectangle between SelEnd and
// Anchor; without goRangeSelect Shift does not hold the anchor.
TEST(YGridInput, RectangleSelectionAndNoRangeSelect) {
    {
        SCOPED_TRACE("rectangle selection");
        // DefaultYGridOptions lacks goNormSelect, so Shift selects the rectangle of cells between
        // the anchor and SelEnd rather than a run in item order.
        TGridHost host(300, 100, 8, DefaultYGridOptions);
        TTestGrid& g = *host.Grid;
        g.SetItemIndex(1);
        QTest::keyClick(&g, Qt::Key_Right, Shift);
        QTest::keyClick(&g, Qt::Key_Down, Shift);
        EXPECT_EQ(g.Selection(), (TGridRect{1, 0, 2, 1}));
        EXPECT_EQ(host.Screen(), host.Grab());
        // For each of the 8 items, the painted selected flag must match whether its cell lies in
        // Selection.
        for (int i = 0; i < 8; ++i) {
            const TGridCoord c = g.IndexToCell(i);
            EXPECT_EQ(g.CellState(c.Col, c.Row).Contains(dsSelected), g.Selection().Contains(c.Col, c.Row))
                << i;
        }
        QTest::keyClick(&g, Qt::Key_Left, Shift);
        EXPECT_EQ(g.Selection(), (TGridRect{1, 0, 1, 1}));
        EXPECT_EQ(host.Screen(), host.Grab()) << "the cells left behind are repainted";
        // A plain Home goes to the start of the current row (row 1) and collapses the selection to
        // that one cell.
        QTest::keyClick(&g, Qt::Key_Home);
        EXPECT_EQ(g.Selection(), (TGridRect{0, 1, 0, 1}));
        EXPECT_EQ(host.Screen(), host.Grab());
    }
    {
        SCOPED_TRACE("without goRangeSelect");
        // Without goRangeSelect, Shift+Right moves the anchor along with the current item, so only
        // item 2 ends selected.
        TGridHost host(300, 100, 8, ThumbOptions.Without(goRangeSelect));
        TTestGrid& g = *host.Grid;
        g.SetItemIndex(1);
        QTest::keyClick(&g, Qt::Key_Right, Shift);
        EXPECT_EQ(g.ItemIndex(), 2);
        EXPECT_EQ(g.CellToIndex(g.Anchor()), 2);
        EXPECT_EQ(SelectedItems(g), "..#.....");
    }
}

// While the scroll bar thumb is held, the top row follows it only with goThumbTracking. On release
// the grid scrolls to the thumb's last position, 5, in both modes.
TEST(YGridInput, ThumbDragScrollsOnReleaseUnlessTracking) {
    for (bool tracking : {false, true}) {
        SCOPED_TRACE(tracking ? "thumb tracking" : "no thumb tracking");
        TGridHost host(4 * 65, 100, 40,
                       tracking ? DefaultYGridOptions.With(goThumbTracking) : DefaultYGridOptions);
        TTestGrid& g = *host.Grid;
        QScrollBar* bar = g.verticalScrollBar();
        bar->setSliderDown(true);
        bar->setSliderPosition(4);
        // Without tracking the top row stays at 0 during the drag, though the thumb has moved to
        // 4.
        EXPECT_EQ(g.TopRow(), tracking ? 4 : 0);
        EXPECT_EQ(bar->sliderPosition(), 4) << "the thumb follows the pointer";
        bar->setSliderPosition(5);
        bar->setSliderDown(false);
        EXPECT_EQ(g.TopRow(), 5);
        EXPECT_EQ(bar->value(), 5);
    }
}

// A long pseudo-random script of keys, clicks, drags, selection commands,
// item-count changes and resizes: the grid never leaves its invariants, never
// raises from input, and what is on screen always equals a fresh paint.
TEST(YGridInput, RandomScriptsKeepTheScreenConsistent) {
    // Each seed gives a different script that can be replayed exactly; the trail in a failure
    // message lists the steps taken.
    for (const unsigned seed : {4u, 13u, 20240611u}) {
        SCOPED_TRACE(seed);
        // Starts with 23 items; later steps change the count and the client size.
        TGridHost host(400, 190, 23, ThumbOptions, 1);
        TTestGrid& g = *host.Grid;
        g.Markers = true;
        g.viewport()->update();
        Flush();
        std::mt19937 rnd(seed);
        // Returns 0..n-1 by taking the generator's output modulo n.
        const auto pick = [&](int n) { return int(rnd() % unsigned(n)); };
        const int keys[] = {Qt::Key_Left,     Qt::Key_Right, Qt::Key_Up,  Qt::Key_Down, Qt::Key_PageUp,
                            Qt::Key_PageDown, Qt::Key_Home,  Qt::Key_End, Qt::Key_Tab,  Qt::Key_F2};
        const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Shift, Ctrl, Shift | Ctrl};
        const auto randomPoint = [&] {
            // Points range from 10 pixels before to 9 pixels past each viewport edge, so presses
            // and drags also fall outside the viewport.
            return QPoint(pick(g.viewport()->width() + 20) - 10, pick(g.viewport()->height() + 20) - 10);
        };
        std::string trail;
        const auto note = [&](const QString& what) { trail += what.toStdString() + "; "; };
        const auto pt = [](const QPoint& p) { return QString("(%1,%2)").arg(p.x()).arg(p.y()); };
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            // Values 0-2 send a key and 3-4 click. 5 drags, 6 runs a selection command and 7
            // scrolls. 8 changes the count on a quarter of its draws, and 9 resizes on a third.
            const int what = pick(10);
            if (what <= 2) {
                const int key = keys[pick(10)];
                const Qt::KeyboardModifiers m = mods[pick(4)];
                note(QString("key %1 mods %2").arg(key, 0, 16).arg(int(m), 0, 16));
                QTest::keyClick(&g, Qt::Key(key), m);
            } else if (what <= 4) {
                // pick(3) is nonzero two times in three, so left clicks outnumber right clicks.
                const Qt::MouseButton b = pick(3) ? Qt::LeftButton : Qt::RightButton;
                const Qt::KeyboardModifiers m = mods[pick(4)];
                const QPoint p = randomPoint();
                note(QString("click %1 mods %2 at %3").arg(int(b)).arg(int(m), 0, 16).arg(pt(p)));
                QTest::mouseClick(g.viewport(), b, m, p);
            } else if (what == 5) {
                const QPoint a = randomPoint(), b = randomPoint(), c = randomPoint();
                note(QString("press %1 move %2 release %3").arg(pt(a), pt(b), pt(c)));
                QTest::mousePress(g.viewport(), Qt::LeftButton, Qt::NoModifier, a);
                QTest::mouseMove(g.viewport(), b);
                QTest::mouseRelease(g.viewport(), Qt::LeftButton, Qt::NoModifier, c);
            } else if (what == 6) {
                const int op = pick(4);
                note(QString("selection op %1").arg(op));
                if (op == 0) g.SelectAll();
                if (op == 1) g.InvertSelection();
                if (op == 2) g.ClearSelection();
                if (op == 3) {
                    // SetSelected leaves repainting to its caller.
                    g.SetSelected(pick(g.Count() + 2), pick(2));
                    g.viewport()->update();
                }
            } else if (what == 7) {
                // Casts a value 0..8 to a scroll code; the position is 0..19.
                const auto code = TYGridScrollCode(pick(9));
                const int pos = pick(20);
                note(QString("scroll %1 %2").arg(int(code)).arg(pos));
                g.ScrollCommand(code, pos);
            } else if (what == 8 && pick(4) == 0) {
                // 0..39 items, including an empty grid.
                const int n = pick(40);
                note(QString("count %1").arg(n));
                g.SetCount(n);
            } else if (what == 9 && pick(3) == 0) {
                // Widths 100..399 and heights 40..179 change how many columns and rows fit.
                const int w = 100 + pick(300), h = 40 + pick(140);
                note(QString("client %1x%2").arg(w).arg(h));
                host.SetClientSize(w, h);
            }
            ASSERT_EQ(g.PressState(), psIdle);
            ASSERT_GE(g.ColCount(), 1);
            // Rows are the item count divided by the columns and rounded up, with at least one.
            // For example, 23 items in 4 columns give (23 + 3) / 4 = 6 rows, and 0 items give 1.
            ASSERT_EQ(g.RowCount(), std::max((g.Count() + g.ColCount() - 1) / g.ColCount(), 1));
            ASSERT_LE(g.TopRow(), g.MaxTopLeft().Row);
            ASSERT_EQ(g.verticalScrollBar()->value(), g.TopRow());
            // The current item must be a valid index only while there are items.
            if (g.Count() > 0) {
                ASSERT_GE(g.ItemIndex(), 0);
                ASSERT_LT(g.ItemIndex(), g.Count());
            }
            // The screen must match a fresh paint after every step; the trail shows how the grid
            // got there.
            ASSERT_EQ(FirstDifference(host.Screen(), host.Grab()), "") << trail;
        }
    }
}
