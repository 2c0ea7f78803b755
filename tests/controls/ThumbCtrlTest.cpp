// The thumbnail scheduler: the window around the visible items, the order of
// the walk, which thumbnails it asks to drop, and when it signals new work.
#include "controls/ThumbCtrl.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using lumi::controls::TThumbCtrl;

namespace {

// A scheduler whose events are recorded.
struct TRecorded {
    // The scheduler under test; the constructor wires its callbacks to the counters below.
    TThumbCtrl Ctrl;
    // Number of OnStartMakeThumbs signals, which is how often the scheduler announced new work.
    int Starts = 0;
    // Each OnDeleteThumbs call as (first, count), in call order, so tests can check both the
    // ranges and their order.
    std::vector<std::pair<int, int>> Deleted;
    // Indexes that OnGetIndexState reports as already having a thumbnail, which the walk skips.
    // Tests change it between requests, and the test at WalkSkips shows the state is asked for
    // while the walk runs.
    std::set<int> HasThumb;

    // The lambdas capture this, so a TRecorded must stay where it was built. A copy would keep its
    // callbacks writing into the original's counters.
    TRecorded() {
        Ctrl.OnStartMakeThumbs = [this](TThumbCtrl*) { ++Starts; };
        Ctrl.OnDeleteThumbs = [this](TThumbCtrl*, int first, int count) {
            Deleted.emplace_back(first, count);
        };
        Ctrl.OnGetIndexState = [this](TThumbCtrl*, int index, bool& state) {
            state = HasThumb.count(index) > 0;
        };
    }
};

// Collects NextThumbIndex results up to and including the first negative one, so an expected walk
// ends with -1. The limit stops a walk that would never end after 100000 requests.
std::vector<int> Walk(TThumbCtrl& ctrl, int limit = 100000) {
    std::vector<int> out;
    for (int i = 0; i < limit; ++i) {
        const int index = ctrl.NextThumbIndex();
        out.push_back(index);
        if (index < 0) break;
    }
    return out;
}

// Steps +1 or -1 toward to and includes both ends: Span(3, 1) is {3, 2, 1} and Span(4, 4) is {4}.
std::vector<int> Span(int from, int to) { // inclusive, either direction
    std::vector<int> out;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
        out.push_back(i);
    return out;
}

// Joins the parts in order, so Cat({Span(2, 3), {-1}}) is {2, 3, -1}.
std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(ThumbCtrl, CalcRangeCentresTheWindowAndClipsItToTheItems) {
    struct Case {
        const char* name;
        int count, first, visCount, maxThumbs;
        int rangeFirst, rangeLast;
    };
    // Worked numbers for the middle case: the window starts (75 - 20) / 2 = 27 before first, so
    // 500 - 27 = 473, and holds 75 items up to 547. Near the end, 90 - 27 = 63 would run to 137,
    // so the window is pushed back to end at 99 and start at 99 - 74 = 25. With 120 visible, the
    // window is just the visible items, 100..219. No items give the empty range 0..-1.
    const Case cases[] = {
        {"middle of a large folder", 1000, 500, 20, 75, 473, 547},
        {"near the end", 100, 90, 20, 75, 25, 99},
        {"near the start", 100, 5, 20, 75, 0, 74},
        {"fewer items than the window", 30, 10, 20, 75, 0, 29},
        {"more visible than MaxThumbs", 1000, 100, 120, 75, 100, 219},
        {"odd difference rounds toward zero", 1000, 500, 20, 76, 472, 547},
        {"no items", 0, 0, 20, 75, 0, -1},
        {"first beyond the items", 50, 80, 20, 25, 25, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scheduler per case, so no window from an earlier case carries over.
        TThumbCtrl ctrl;
        ctrl.SetMaxThumbs(c.maxThumbs);
        ctrl.SetVisCount(c.visCount);
        ctrl.SetCount(c.count);
        EXPECT_EQ(ctrl.CalcRange(c.first), std::make_pair(c.rangeFirst, c.rangeLast));
    }
}

TEST(ThumbCtrl, WalkHandsOutVisibleItemsFirstThenTheRestOfTheWindow) {
    struct Case {
        const char* name;
        int count, visFirst, visCount;
        std::vector<int> expected;
    };
    // The walk goes up from VisFirst to RangeLast, then down from VisFirst - 1 to RangeFirst, then
    // returns -1. For 473..547 from 500 that is 500..547, then 499..473. When VisFirst equals
    // RangeFirst there is no downward pass.
    const Case cases[] = {
        {"window 473..547 from 500", 1000, 500, 20, Cat({Span(500, 547), Span(499, 473), {-1}})},
        {"window starting at the first visible", 1000, 0, 20, Cat({Span(0, 74), {-1}})},
        {"window 30..104 from 30 never goes below 30", 1000, 30, 75, Cat({Span(30, 104), {-1}})},
        {"window ending at the last item", 100, 90, 20, Cat({Span(90, 99), Span(89, 25), {-1}})},
        {"a single item", 1, 0, 20, {0, -1}},
        {"no items", 0, 0, 20, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TThumbCtrl ctrl;
        ctrl.SetMaxThumbs(75);
        ctrl.SetVisCount(c.visCount);
        ctrl.SetCount(c.count);
        ctrl.SetVisFirst(c.visFirst);
        EXPECT_EQ(Walk(ctrl), c.expected);
        // Once done it stays done until a new window is set.
        EXPECT_EQ(ctrl.NextThumbIndex(), -1);
        // Cursor reads -1 too, the value of the last request.
        EXPECT_EQ(ctrl.Cursor(), -1);
    }
}

TEST(ThumbCtrl, WalkAfterTheCountShrankStartsAtTheWindowEndAndGoesDown) {
    // Window 0..59 with VisFirst 80, as after the folder lost items.
    TThumbCtrl ctrl;
    ctrl.SetMaxThumbs(75);
    ctrl.SetVisCount(20);
    // Reset(200) with VisFirst 80 gives the window 53..127. SetCount(60) then clips it to 0..59,
    // which leaves VisFirst above the window.
    ctrl.Reset(200);
    ctrl.SetVisFirst(80);
    ctrl.SetCount(60);
    ASSERT_EQ(ctrl.RangeFirst(), 0);
    ASSERT_EQ(ctrl.RangeLast(), 59);
    // With VisFirst past RangeLast there is nothing to walk upward, so the walk starts at 59 and
    // only goes down.
    EXPECT_EQ(Walk(ctrl), Cat({Span(59, 0), {-1}}));
}

TEST(ThumbCtrl, WalkSkipsItemsThatHaveThumbnailsAndCursorFollowsTheResult) {
    TRecorded r;
    r.Ctrl.SetMaxThumbs(10);
    r.Ctrl.SetVisCount(4);
    // Ten items, four visible, MaxThumbs 10: 5 - (10 - 4) / 2 = 2 gives 2..11, which is clipped to
    // 0..9, the whole folder.
    r.Ctrl.Reset(10);
    r.Ctrl.SetVisFirst(5);
    ASSERT_EQ(r.Ctrl.RangeFirst(), 0);
    ASSERT_EQ(r.Ctrl.RangeLast(), 9);
    // Set after the window is placed. On the way up, 5, 6 and 9 are skipped, leaving 7 and 8. On
    // the way down, 4 and 0 are skipped, leaving 3, 2 and 1.
    r.HasThumb = {5, 6, 9, 4, 0};
    std::vector<int> walk;
    for (int i = r.Ctrl.NextThumbIndex(); i >= 0; i = r.Ctrl.NextThumbIndex()) {
        // Cursor is the index the latest NextThumbIndex returned.
        EXPECT_EQ(r.Ctrl.Cursor(), i);
        walk.push_back(i);
    }
    EXPECT_EQ(walk, (std::vector<int>{7, 8, 3, 2, 1}));

    // Everything made: the first request already ends the walk.
    r.Ctrl.UpdateRange();
    for (int i = 0; i < 10; ++i)
        r.HasThumb.insert(i);
    EXPECT_EQ(r.Ctrl.NextThumbIndex(), -1);
}

TEST(ThumbCtrl, WindowChangesDropThumbnailsOutsideAndSignalNewWork) {
    TRecorded r;
    r.Ctrl.SetMaxThumbs(75);
    r.Ctrl.SetVisCount(20);

    // Reset signals work once and drops nothing.
    r.Ctrl.Reset(1000);
    EXPECT_EQ(r.Starts, 1);
    EXPECT_TRUE(r.Deleted.empty()) << "Reset drops nothing";

    // The window is 473..547. First the items after it are dropped (548 + 452 = 1000, reaching the
    // end), then the 473 items before it, starting from 0. The walk is signalled but not begun:
    // ScanStart is VisFirst, and Started stays false until a worker asks.
    r.Ctrl.SetVisFirst(500);
    EXPECT_EQ(r.Deleted, (std::vector<std::pair<int, int>>{{548, 452}, {0, 473}}));
    EXPECT_EQ(r.Starts, 2);
    EXPECT_EQ(r.Ctrl.ScanStart(), 500);
    EXPECT_FALSE(r.Ctrl.Started());

    // A different window through SetVisible drops outside it and restarts.
    r.Deleted.clear();
    // By the same arithmetic the window is 573..647, so 648..999 and then 0..572 are dropped, in
    // that order.
    r.Ctrl.SetVisible(600, 20, false);
    EXPECT_EQ(r.Deleted, (std::vector<std::pair<int, int>>{{648, 352}, {0, 573}}));
    EXPECT_EQ(r.Ctrl.VisFirst(), 600);
    EXPECT_EQ(r.Starts, 3);
    EXPECT_EQ(r.Ctrl.NextThumbIndex(), 600);

    // All: every thumbnail goes, even for the same window.
    r.Deleted.clear();
    // With all set, even an unchanged window drops the whole 0..999 in one call and signals again.
    r.Ctrl.SetVisible(600, 20, true);
    EXPECT_EQ(r.Deleted, (std::vector<std::pair<int, int>>{{0, 1000}}));
    EXPECT_EQ(r.Starts, 4);

    // SetCount keeps thumbnails; an empty folder signals nothing.
    r.Deleted.clear();
    // Shrinking to zero drops nothing and signals nothing. The range becomes empty and the walk
    // ends at once.
    r.Ctrl.SetCount(0);
    EXPECT_TRUE(r.Deleted.empty());
    EXPECT_EQ(r.Starts, 4);
    EXPECT_EQ(r.Ctrl.RangeLast(), -1);
    EXPECT_EQ(r.Ctrl.NextThumbIndex(), -1);
}

TEST(ThumbCtrl, SetVisibleWithTheSameWindowLetsTheWalkGoOn) {
    // Near the end of the items the window stays 25..99 for first 90 and 91.
    TRecorded r;
    r.Ctrl.SetMaxThumbs(75);
    r.Ctrl.SetVisCount(20);
    r.Ctrl.Reset(100);
    r.Ctrl.SetVisFirst(90);
    const int starts = r.Starts;
    r.Deleted.clear();
    EXPECT_EQ(r.Ctrl.NextThumbIndex(), 90);
    // 91 lands in the same window 25..99 (91 - 27 = 64, clipped at 99). So nothing is dropped,
    // nothing is signalled and VisFirst stays 90, while the running walk goes on with 91.
    r.Ctrl.SetVisible(91, 20, false);
    EXPECT_TRUE(r.Deleted.empty());
    EXPECT_EQ(r.Starts, starts);
    EXPECT_EQ(r.Ctrl.VisFirst(), 90);
    EXPECT_EQ(r.Ctrl.NextThumbIndex(), 91);
}

TEST(ThumbCtrl, RestartPendingSignalsOnlyAWalkNoWorkerHasAskedFor) {
    TRecorded r;
    r.Ctrl.SetMaxThumbs(25);
    // Ten items, fewer than MaxThumbs, so the window is the whole folder.
    r.Ctrl.Reset(10);
    EXPECT_EQ(r.Starts, 1);
    // WalkPending holds while a walk has been signalled but no NextThumbIndex has taken from it;
    // RestartPending signals that walk again.
    EXPECT_TRUE(r.Ctrl.WalkPending());
    r.Ctrl.RestartPending();
    EXPECT_EQ(r.Starts, 2);

    // Once a worker has asked, the walk is no longer pending and RestartPending adds no signal.
    r.Ctrl.NextThumbIndex();
    EXPECT_FALSE(r.Ctrl.WalkPending());
    r.Ctrl.RestartPending();
    EXPECT_EQ(r.Starts, 2);

    // An empty folder leaves no walk to be pending.
    r.Ctrl.Reset(0);
    EXPECT_FALSE(r.Ctrl.WalkPending());
    r.Ctrl.RestartPending();
    EXPECT_EQ(r.Starts, 2);
}

TEST(ThumbCtrl, PeekingAheadShowsTheWalksNextIndexesWithoutMovingIt) {
    TRecorded r;
    r.Ctrl.SetMaxThumbs(75);
    r.Ctrl.SetVisCount(20);
    r.Ctrl.SetCount(1000);
    r.Ctrl.SetVisFirst(500); // window 473..547
    // Before any NextThumbIndex the walk has not begun, so there is nothing to peek.
    EXPECT_TRUE(r.Ctrl.PeekNextIndexes(3).empty()) << "a walk no worker asked for is not begun";
    // Skips 502 on the way up, 546 near the window's end and 498 on the way down, so 75 - 3 = 72
    // indexes remain to be walked.
    r.HasThumb = {502, 546, 498};
    // Every index the walk hands out equals what was peeked just before it,
    // across the turn to the downward pass and past items with thumbnails.
    std::vector<int> walked;
    for (int index = r.Ctrl.NextThumbIndex(); index >= 0;) {
        walked.push_back(index);
        // Peeked while the walk sits on index: the list must begin with the next index handed out
        // and hold at most four.
        const std::vector<int> peeked = r.Ctrl.PeekNextIndexes(4);
        EXPECT_EQ(r.Ctrl.Cursor(), index) << "the walk stays where it was";
        index = r.Ctrl.NextThumbIndex();
        if (index < 0) {
            EXPECT_TRUE(peeked.empty());
            break;
        }
        ASSERT_FALSE(peeked.empty()) << index;
        EXPECT_EQ(peeked[0], index);
        EXPECT_LE(peeked.size(), 4u);
    }
    ASSERT_GE(walked.size(), 4u);
    // 502 is skipped between 501 and 503.
    EXPECT_EQ(std::vector<int>(walked.begin(), walked.begin() + 3), std::vector<int>({500, 501, 503}));
    EXPECT_EQ(walked.size(), 75u - 3u);
    // Starts and Deleted still hold only what the setup produced.
    EXPECT_EQ(r.Starts, 2) << "peeking signals nothing";
    EXPECT_EQ(r.Deleted.size(), 2u) << "peeking drops nothing";
    // At the turn: the end of the window, then just above the first visible.
    r.HasThumb.clear();
    r.Ctrl.SetVisFirst(500);
    // The loop relies on SetVisFirst(500) handing out 546 again; a walk left at -1 would keep this
    // loop running.
    while (r.Ctrl.NextThumbIndex() != 546) {
    }
    // At 546 the upward pass has one index left, 547, and then the downward pass begins at 499.
    EXPECT_EQ(r.Ctrl.PeekNextIndexes(3), std::vector<int>({547, 499, 498}));
}
