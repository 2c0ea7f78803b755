// The thumbnail scheduler: decides which items of the file list need
// thumbnails and in which order. It keeps a window of at least MaxThumbs
// items around the visible ones, asks its owner to drop thumbnails that fall
// out of the window, signals when a new window needs work, and hands out the
// next item to make, visible items first. It stores no thumbnails itself.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace lumi::controls {

class TThumbCtrl {
public:
    using TNotifyEvent = std::function<void(TThumbCtrl* sender)>;
    using TThumbEvent = std::function<void(TThumbCtrl* sender, int first, int count)>;
    using TGetIndexState = std::function<void(TThumbCtrl* sender, int index, bool& state)>;

    // MaxThumbs starts from the "Thumb.Count" setting (CurrentThumbSettings).
    TThumbCtrl();

    // Raised only when assigned.
    TNotifyEvent OnStartMakeThumbs;
    TThumbEvent OnDeleteThumbs;     // drop thumbnails first .. first + count - 1 (may reach past the items)
    TGetIndexState OnGetIndexState; // state := the item has a thumbnail already

    int Count() const { return FCount; }
    // Plain fields: writing them changes nothing until the next window computation.
    int VisFirst() const { return FVisFirst; }
    void SetVisFirstField(int value) { FVisFirst = value; }
    int VisCount() const { return FVisCount; }
    void SetVisCount(int value) { FVisCount = value; }
    int MaxThumbs() const { return FMaxThumbs; }
    void SetMaxThumbs(int value) { FMaxThumbs = value; }
    int Cursor() const { return FCursor; }
    int RangeFirst() const { return FRangeFirst; }
    int RangeLast() const { return FRangeLast; }
    int ScanStart() const { return FScanStart; }
    bool Started() const { return FStarted; }
    bool Backward() const { return FBackward; }

    // The window (first, last) for a first visible index; (0, -1) when empty.
    std::pair<int, int> CalcRange(int first) const;

    void Reset(int newCount);
    void SetCount(int newCount);
    void SetVisFirst(int first);
    void SetVisible(int first, int newVisCount, bool all);
    void UpdateRange();
    void SetRange(int first, int last);
    void DeleteThumbs(int first, int count);
    void DeleteAll();
    // The next index to make, or -1 when the window is done.
    int NextThumbIndex();
    // Up to count indexes that NextThumbIndex would hand out next, in order,
    // as long as no item gets a thumbnail meanwhile; the walk is not moved.
    std::vector<int> PeekNextIndexes(int count) const;

    // A new walk was set up and no worker has asked for it yet.
    bool WalkPending() const { return !FStarted && FRangeLast >= 0; }
    // Raises OnStartMakeThumbs again for a pending walk; for the owner to
    // call when a worker ended after the walk was set up, so the visible
    // items need not wait for the next scroll.
    void RestartPending();

private:
    int Step();
    void DropOutside(int first, int last);

    int FCount = 0;
    int FVisFirst = 0;
    int FVisCount = 0;
    int FMaxThumbs = 75;
    int FCursor = -1;
    int FRangeFirst = 0;
    int FScanStart = 0;
    int FRangeLast = -1;
    bool FStarted = false;
    bool FBackward = false;
};

} // namespace lumi::controls
