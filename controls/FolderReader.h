// Reading a folder for the file list, away from the interface thread: the
// listing's entries, the items made from them in display order, and file
// statuses, which a large folder reads lazily (only where something needs
// them) and in parallel. Nothing here touches the list or its views: a
// reader is given what to read and hands back items, so it can run on any
// worker.
#pragma once

#include "controls/FileListItem.h"
#include "formats/Images.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumi::platform {
struct TFileStatus;
struct TNamedEntry;
} // namespace lumi::platform

namespace lumi::controls {

// What the list keeps of a folder entry's status.
struct TEntryStat {
    std::int64_t Size = 0;
    std::int64_t MTime = 0;
    bool OwnerWritable = false;
    std::int64_t MTimeNs = 0; // the exact last-write time, which a refresh compares
};

TEntryStat StatOf(const platform::TFileStatus& st);
// Gives the item its status fields.
void FillItem(TFileListItem& item, const TEntryStat& st);
// The status of folder's file caption; empty fields when it is gone.
TEntryStat ReadEntryStat(const QString& folder, const QString& caption);
// The statuses of the captions in folder, read on several threads; none
// where a file is gone, or everywhere once stop is raised.
std::vector<std::optional<platform::TFileStatus>> ReadStatuses(const QString& folder,
                                                               const std::vector<QString>& captions,
                                                               const std::atomic<bool>* stop = nullptr);

// Puts items in the list's order: by size or time where asked, then by name.
void SortInOrder(std::vector<std::unique_ptr<TFileListItem>>& items, TFileSortType type);

// What a listing reads and for whom.
struct TFolderRequest {
    QString Folder;
    std::uint32_t AttrMask = faArchive;
    formats::TImageFormats Kinds;
    TFileSortType SortType = stName;
    // Listings of up to this many entries read every file's status with the
    // names; larger ones, and those of a share, leave it to the list's lazy
    // reads.
    std::size_t EagerStatusLimit = 0;
    TJPEGFileListView* Owner = nullptr; // the items' owner, never called here
};

// Reads a folder into sorted items on whatever thread runs Read. It frees
// the previous listing's items first, lists names without a status where it
// can (statuses are most of a large folder's listing time), makes the items
// and sorts them on several threads.
class TFolderReader {
public:
    TFolderReader(TFolderRequest request, std::vector<std::unique_ptr<TFileListItem>> old);
    ~TFolderReader();

    using TItems = std::vector<std::unique_ptr<TFileListItem>>;
    // Takes, on the reading thread, the items of the names listed since the
    // last hand-over, in the order they were listed.
    using TBatchSink = std::function<void(TItems&& items)>;
    // What is left when a listing read in batches ends: the items of the
    // last names, and the display order of all the listing's items.
    struct TEnd {
        TItems Items;
        // For each row of the list, the position of its item among those
        // handed over and then Items; empty when that is the display order
        // already.
        std::vector<std::uint32_t> Order;
    };

    const TFolderRequest& Request() const { return FRequest; }
    // The items; empty when stop was raised meanwhile.
    TItems Read(const std::atomic<bool>& stop);
    // Read, with the items handed to sink while the names arrive (see
    // platform::TListingBatches for when), or all in End when sink is
    // empty; nothing when stop was raised.
    TEnd ReadInBatches(const std::atomic<bool>& stop, const TBatchSink& sink);
    // The folder's entries read so far, from any thread.
    std::size_t Progress() const { return FProgress.load(); }

private:
    // The items of entries, with statuses where asked.
    TItems MakeItems(std::vector<platform::TNamedEntry>& entries, bool statuses,
                     const std::atomic<bool>& stop);

    const TFolderRequest FRequest;
    std::atomic<std::size_t> FProgress{0};
    std::vector<std::unique_ptr<TFileListItem>> FOld;
};

// An item's status fields as FillItem sets them, made where the status was
// read, so that taking them over costs the interface thread no time
// conversion.
struct TItemStatus {
    std::int64_t Size = 0;
    std::uint32_t Time = 0;
    std::array<char, 4> Attr{};
    std::int64_t WriteTimeNs = 0;
};
TItemStatus ItemStatusOf(const QString& caption, const TEntryStat& st);
void FillItem(TFileListItem& item, const TItemStatus& st);

// What the list held of an item when a refresh or a sort began, copied so
// that a worker never reads the interface thread's items.
struct TKnownItem {
    QString Caption;
    bool StatusRead = false;
    std::int64_t Size = 0;
    std::uint32_t Time = 0;
    std::int64_t WriteTimeNs = 0;
};
// Guards what a worker copies of the items (caption and status) against
// the interface thread's writes and frees: the interface thread holds the
// lock while it writes those fields, and takes it once after stopping the
// workers before it frees items, so that a stopped worker never reads them
// again.
struct TItemsGuard {
    std::mutex Lock;
};
// Copies items, on a worker, a chunk at a time under the guard's lock; empty
// once stop is raised (checked under the lock before every chunk).
std::vector<TKnownItem> KnownItems(const std::vector<TFileListItem*>& items, TItemsGuard& guard,
                                   const std::atomic<bool>& stop);

// A refresh worked out on a worker: the steps of the walk that merges the
// folder's names into the items in name order, which the interface thread
// replays, raising the list's events on the way.
struct TRefreshPlan {
    enum TStepKind : std::uint8_t {
        rkKeep,     // Count items stay as they are
        rkFill,     // one item gets its first status, Statuses[Data]
        rkAgain,    // one item changed on disk: learnt anew from Statuses[Data]
        rkNew,      // News[Data] goes in before the next item
        rkGone,     // the next item is gone
        rkAppend,   // News[Data] goes in after the last item
        rkGoneTail, // the last Count items are gone, from the last backwards
    };
    struct TStep {
        TStepKind Kind;
        std::uint32_t Count; // rkKeep, rkGoneTail
        std::uint32_t Data;  // rkFill, rkAgain, rkNew, rkAppend
    };
    struct TNew {
        QString Name;
        formats::TImageFormat Kind = formats::ifUnknown;
        TItemStatus Status;
    };
    // The folder holds no name: every item goes, without events.
    bool NoNames = false;
    // The known items were in name order and stay in it (NameOrder and
    // FinalOrder are empty): the walk edits the list in place, row by row.
    bool InPlace = false;
    // The positions of the known items in name order, where the walk
    // starts; empty when InPlace.
    std::vector<std::uint32_t> NameOrder;
    std::vector<TStep> Steps;
    std::vector<TItemStatus> Statuses;
    std::vector<TNew> News;
    // The merged items' positions in the list's order; empty when that is
    // name order.
    std::vector<std::uint32_t> FinalOrder;
    // Each known item's row after the merge, -1 when it is gone.
    std::vector<std::int32_t> NewRow;
};
// Lists the request's folder again and plans how the known items become
// its listing: items whose file has a status read so far are compared by
// size and exact write time, new names are read and checked, the rest is
// left alone. Statuses are read in parallel.
TRefreshPlan PlanRefresh(const TFolderRequest& request, const std::vector<TKnownItem>& known,
                         const std::atomic<bool>& stop);
// The same in two parts, so that the folder can be listed while the items
// are copied: the folder's names that pass the request's filter, in display
// order; and the plan from them.
struct TRefreshNames {
    std::vector<QString> Names;
    std::vector<std::uint32_t> Order; // positions in Names, in display order
};
TRefreshNames ListRefreshNames(const TFolderRequest& request, const std::atomic<bool>& stop);
TRefreshPlan PlanRefresh(const TFolderRequest& request, const std::vector<TKnownItem>& known,
                         TRefreshNames listing, const std::atomic<bool>& stop);

// A sort worked out on a worker: the statuses it needed and the new order.
struct TSortPlan {
    // The known items' positions in the new order.
    std::vector<std::uint32_t> Order;
    // Statuses read for known items that had none (position, status).
    std::vector<std::pair<std::uint32_t, TItemStatus>> Read;
    // Each known item's row in the new order.
    std::vector<std::int32_t> NewRow;
};
TSortPlan PlanSort(const QString& folder, TFileSortType type, const std::vector<TKnownItem>& known,
                   const std::atomic<bool>& stop);

} // namespace lumi::controls
