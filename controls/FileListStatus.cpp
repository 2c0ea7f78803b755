// The file list's statuses of a folder listed by name alone (a large one,
// or one on a share, where each status is a round trip): what is shown asks
// for the statuses of its rows, a worker reads them many at once, and the
// interface thread takes them into their items and redraws those rows. A
// batch read for items that were rebuilt since, or for another folder, is
// dropped; the views ask again for what they show.
#include "controls/FileListView.h"

#include "controls/FileListModel.h"
#include "controls/FolderReader.h"
#include "platform/FileSystem.h"
#include "platform/Handover.h"

#include <QTimer>

#include <algorithm>

namespace lumi::controls {

void TJPEGFileListView::RequestStatus(TFileListItem& item, int row) {
    // While a refresh is merged, items are being freed; the views ask again
    // once it is done.
    if (item.StatusRead || FMerge.Done) return;
    if (FStatusChange != FChangeSerial) {
        // The items were rebuilt: what was asked of the old ones is
        // forgotten, and a batch still read for them gives way to the next.
        FStatusChange = FChangeSerial;
        FStatusAsks.clear();
        FStatusAsked.clear();
        FStatusReading = false;
    }
    if (!FStatusAsked.insert(&item).second) return;
    FStatusAsks.push_back({&item, row, item.Caption()});
    if (FStatusQueued || FStatusReading) return;
    FStatusQueued = true;
    // The rows of one paint go as one batch.
    QTimer::singleShot(0, this, [this] {
        FStatusQueued = false;
        ReadAskedStatuses();
    });
}

void TJPEGFileListView::ReadAskedStatuses() {
    if (FStatusReading || FStatusAsks.empty()) return;
    if (!FStatusJob) FStatusJob = std::make_unique<platform::TLatestJob>();
    auto asked = std::make_shared<std::vector<TStatusAsk>>(std::move(FStatusAsks));
    FStatusAsks.clear();
    std::vector<QString> captions;
    captions.reserve(asked->size());
    for (const TStatusAsk& a : *asked)
        captions.push_back(a.Caption);
    auto found = std::make_shared<std::vector<TItemStatus>>();
    const std::uint64_t change = FChangeSerial;
    FStatusReading = true;
    FStatusJob->Start(
        [folder = FDirectory, captions = std::move(captions), found](const std::atomic<bool>& stop) {
            const auto statuses = ReadStatuses(folder, captions, &stop);
            if (stop.load()) return;
            found->resize(captions.size());
            // A file gone meanwhile shows nothing; the folder monitor's
            // refresh takes it out.
            for (std::size_t i = 0; i < captions.size(); ++i)
                (*found)[i] = ItemStatusOf(captions[i], statuses[i] ? StatOf(*statuses[i]) : TEntryStat{});
        },
        this,
        [this, asked, found, change](bool ok) {
            if (change == FChangeSerial) {
                FStatusReading = false;
                if (ok && found->size() == asked->size()) {
                    TakeStatuses(*asked, *found);
                } else {
                    for (const TStatusAsk& a : *asked)
                        FStatusAsked.erase(a.Item);
                }
            }
            // A focused item whose status was dropped asks again.
            ReportFocusedItem();
            ReadAskedStatuses();
        });
}

void TJPEGFileListView::TakeStatuses(const std::vector<TStatusAsk>& asked,
                                     const std::vector<TItemStatus>& found) {
    std::vector<int> rows;
    std::unordered_set<const TFileListItem*> unplaced;
    {
        // A worker may be copying the items.
        std::lock_guard lock(FGuard->Lock);
        for (std::size_t i = 0; i < asked.size(); ++i) {
            TFileListItem* item = asked[i].Item;
            FStatusAsked.erase(item);
            // Read meanwhile (a sort, the header scan), or renamed since:
            // then the views ask again.
            if (item->StatusRead || item->Caption() != asked[i].Caption) continue;
            FillItem(*item, found[i]);
            item->TimeString.clear();
            if (Item(asked[i].Row) == item)
                rows.push_back(asked[i].Row);
            else
                unplaced.insert(item);
        }
    }
    if (!unplaced.empty() && FViewStyle == vsReport && FDetailView->model() == FModel) {
        // Rows in sight are redrawn; the others show their status when they
        // are drawn.
        const QRect room = FDetailView->viewport()->rect();
        const int top = FDetailView->indexAt(room.topLeft()).row();
        if (top >= 0) {
            int bottom = FDetailView->indexAt(QPoint(0, room.bottom())).row();
            if (bottom < 0) bottom = Count() - 1;
            for (int r = top; r <= bottom; ++r)
                if (unplaced.count(Item(r))) rows.push_back(r);
        }
    }
    std::sort(rows.begin(), rows.end());
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i + 1;
        while (j < rows.size() && rows[j] <= rows[j - 1] + 1)
            ++j;
        FModel->CellsChanged(rows[i], rows[j - 1], 3, TFileListModel::ColumnCount - 1);
        i = j;
    }
}

void TJPEGFileListView::ReportFocusedItem() {
    if (!FFocusWaits) return;
    const int row = FocusedIndex();
    TFileListItem* item = Item(row);
    // Focus went elsewhere, or the items were rebuilt, meanwhile.
    if (!item || item != FLastFocused || !IsSelected(row)) {
        FFocusWaits = false;
        return;
    }
    if (!item->StatusRead) {
        RequestStatus(*item, row);
        return;
    }
    FFocusWaits = false;
    if (OnFocusedItemChange) OnFocusedItemChange(this, item);
}

} // namespace lumi::controls
