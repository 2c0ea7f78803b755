// The thumbnail scheduler's window and walk.
#include "controls/ThumbCtrl.h"

#include "controls/DJPEGThread.h"

#include <algorithm>
#include <cstdint>

namespace lumi::controls {

TThumbCtrl::TThumbCtrl() {
    const int count = CurrentThumbSettings().MaxThumbs;
    if (count > 0) FMaxThumbs = count;
}

std::pair<int, int> TThumbCtrl::CalcRange(int first) const {
    // 64-bit so that extreme field values cannot overflow.
    const std::int64_t v = std::max(FVisCount, 0);
    const std::int64_t n = std::max<std::int64_t>(v, FMaxThumbs);
    const std::int64_t d = (n - v) / 2;
    const std::int64_t c = std::max(FCount, 0);
    std::int64_t rangeFirst = std::max<std::int64_t>(first - d, 0);
    std::int64_t rangeLast = rangeFirst + n - 1;
    if (rangeLast >= c) rangeLast = c - 1;
    rangeFirst = std::max<std::int64_t>(rangeLast - n + 1, 0);
    return {int(rangeFirst), int(rangeLast)};
}

void TThumbCtrl::Reset(int newCount) {
    FCount = newCount;
    FVisFirst = 0;
    UpdateRange();
}

void TThumbCtrl::SetCount(int newCount) {
    FCount = newCount;
    const auto [first, last] = CalcRange(FVisFirst);
    SetRange(first, last);
}

void TThumbCtrl::DropOutside(int first, int last) {
    DeleteThumbs(last + 1, FCount - last - 1);
    DeleteThumbs(0, first);
}

void TThumbCtrl::SetVisFirst(int first) {
    FVisFirst = first;
    const auto [rangeFirst, rangeLast] = CalcRange(first);
    DropOutside(rangeFirst, rangeLast);
    SetRange(rangeFirst, rangeLast);
}

void TThumbCtrl::SetVisible(int first, int newVisCount, bool all) {
    FVisCount = newVisCount;
    const auto [rangeFirst, rangeLast] = CalcRange(first);
    if (all) {
        DeleteAll();
    } else {
        // The same window: the running walk simply goes on.
        if (rangeFirst == FRangeFirst && rangeLast == FRangeLast) return;
        DropOutside(rangeFirst, rangeLast);
    }
    FVisFirst = first;
    SetRange(rangeFirst, rangeLast);
}

void TThumbCtrl::UpdateRange() {
    const auto [first, last] = CalcRange(FVisFirst);
    SetRange(first, last);
}

void TThumbCtrl::SetRange(int first, int last) {
    FScanStart = FVisFirst;
    FStarted = false;
    FRangeFirst = first;
    FRangeLast = last;
    // A running worker is not restarted; it follows the new walk at its next request.
    if (last != -1 && OnStartMakeThumbs) OnStartMakeThumbs(this);
}

void TThumbCtrl::DeleteThumbs(int first, int count) {
    if (OnDeleteThumbs) OnDeleteThumbs(this, first, count);
}

void TThumbCtrl::DeleteAll() {
    DeleteThumbs(0, FCount);
}

void TThumbCtrl::RestartPending() {
    if (WalkPending() && OnStartMakeThumbs) OnStartMakeThumbs(this);
}

// One step of the walk: the first visible item, then upward to the end of
// the window, then downward from just above the first visible item.
int TThumbCtrl::Step() {
    if (!FStarted) {
        FStarted = true;
        FBackward = false;
        FScanStart = std::min(FVisFirst, FRangeLast);
        FCursor = FScanStart < FRangeFirst ? -1 : FScanStart;
        return FCursor;
    }
    if (FCursor < 0) return -1; // the walk is over until the next SetRange
    if (!FBackward) {
        ++FCursor;
        if (FCursor > FRangeLast) {
            FBackward = true;
            FCursor = FScanStart - 1 < FRangeFirst ? -1 : FScanStart - 1;
        }
        return FCursor;
    }
    --FCursor;
    if (FCursor < FRangeFirst) FCursor = -1;
    return FCursor;
}

int TThumbCtrl::NextThumbIndex() {
    int index = Step();
    if (!OnGetIndexState) return index;
    while (index >= 0) {
        bool has = false;
        OnGetIndexState(this, index, has);
        if (!has) break;
        index = Step();
    }
    return index;
}

std::vector<int> TThumbCtrl::PeekNextIndexes(int count) const {
    std::vector<int> indexes;
    // A walk not yet begun is begun by its next request, not by a look ahead.
    if (!FStarted) return indexes;
    TThumbCtrl walk(*this);
    walk.OnStartMakeThumbs = {};
    walk.OnDeleteThumbs = {};
    while (int(indexes.size()) < count) {
        const int index = walk.NextThumbIndex();
        if (index < 0) break;
        indexes.push_back(index);
    }
    return indexes;
}

} // namespace lumi::controls
