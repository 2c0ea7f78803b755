// The file list's header scan: the worker that reads each file's header
// data for the detail view (TJPEGInfos), started and stopped with the
// listing, and the sink that takes its results in batches into the items.
#include "controls/FileListView.h"

#include "controls/FileListModel.h"
#include "controls/FolderReader.h"
#include "formats/UniInfo.h"
#include "platform/Thread.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace lumi::controls {

void TJPEGFileListView::StopScan() {
    // Flagged first, so that a reader whose results are dropped below
    // counts as stopped.
    if (FInfoThread) FInfoThread->Terminate();
    // What the stopped reader read and still hands over is dropped.
    std::lock_guard lock(FInfoLock);
    ++FInfoSerial;
    FInfoResults.clear();
}

void TJPEGFileListView::WaitForScanEnd() {
    if (ThreadRunning()) platform::PumpUntil([this] { return !ThreadRunning(); });
}

void TJPEGFileListView::BeginScan() {
    if (Count() > 0) {
        FInfoIndex = 0;
        WaitForScanEnd();
        // The wait let messages through; the list may have changed.
        if (const int count = Count(); count > 0) {
            if (FProgressBar) {
                FProgressBar->setRange(0, 100);
                FProgressBar->setValue(0);
                FProgressBar->show();
            }
            // The first item is read again; after it only what was not read.
            // The reader takes the files in this order, as the list stays
            // unchanged while it runs (every change stops it first).
            std::vector<TJPEGInfos::TJob> files;
            // What is learnt of a file needs its status, by which a refresh
            // tells that the file changed: the reader reads the status of
            // an item without one beside its header, on its own thread.
            auto lacking = std::make_shared<std::vector<QString>>(static_cast<std::size_t>(count));
            const auto add = [&](int i, const TFileListItem* item) {
                files.push_back({i, item->Caption()});
                if (!item->StatusRead) (*lacking)[static_cast<std::size_t>(i)] = item->Caption();
            };
            add(0, Item(0));
            for (int i = 1; i < count; ++i)
                if (const TFileListItem* item = Item(i); !item->InfoRead) add(i, item);
            std::uint64_t serial;
            {
                std::lock_guard lock(FInfoLock);
                serial = FInfoSerial;
            }
            // The serial rides with each result, so that a stop drops what
            // this reader still hands over.
            TJPEGInfos::TSink sink;
            sink.InfoRead = [this, serial, lacking, folder = FDirectory](int index,
                                                                         const formats::TUniInfoRec& info) {
                const QString* caption = index >= 0 && std::size_t(index) < lacking->size()
                                             ? &(*lacking)[std::size_t(index)]
                                             : nullptr;
                if (!caption || caption->isEmpty()) {
                    InfoRead(serial, index, info, nullptr);
                    return;
                }
                const TItemStatus status = ItemStatusOf(*caption, ReadEntryStat(folder, *caption));
                InfoRead(serial, index, info, &status);
            };
            sink.Done = [this](TJPEGInfos* thread) { InfoThreadDone(thread); };
            sink.Running = &FThreadRunning;
            FInfoThread = new TJPEGInfos(std::move(files), FDirectory, FInfoReader, std::move(sink));
        }
    }
    FScanned = true;
}

void TJPEGFileListView::StartInfoScan() {
    FScanned = false;
    StopScan();
    if (FViewStyle == vsReport && FAutoScan) BeginScan();
}

void TJPEGFileListView::CheckInfoScan() {
    if (FScanned) return;
    StopScan();
    BeginScan();
}

void TJPEGFileListView::InfoRead(std::uint64_t serial, int index, const formats::TUniInfoRec& info,
                                 const TItemStatus* status) {
    constexpr std::size_t BatchFiles = 256;
    bool first = false, full = false;
    {
        std::lock_guard lock(FInfoLock);
        if (serial != FInfoSerial) return;
        FInfoResults.push_back({index, info, status != nullptr, status ? *status : TItemStatus{}});
        first = FInfoResults.size() == 1;
        full = FInfoResults.size() % BatchFiles == 0;
    }
    // Posted to the interface thread, never waited for; a list that is gone
    // takes no posted call.
    if (first)
        platform::PostToInterface(this, [this] {
            if (!FInfoTimer->isActive()) FInfoTimer->start();
        });
    if (full) platform::PostToInterface(this, [this] { FlushInfos(); });
}

void TJPEGFileListView::FlushInfos() {
    std::vector<TInfoResult> batch;
    {
        std::lock_guard lock(FInfoLock);
        batch.swap(FInfoResults);
    }
    if (batch.empty()) return;
    FInfoTimer->stop();
    const int count = Count();
    int first = -1, last = -1;
    bool statuses = false;
    for (const TInfoResult& r : batch) {
        // Only a list changed without a stop could make a row vanish.
        if (r.Index < 0 || r.Index >= count) continue;
        FInfoIndex = r.Index;
        FInfoRec = r.Info;
        TFileListItem* item = Item(r.Index);
        if (r.HasStatus && !item->StatusRead) {
            // A worker may be copying the items.
            std::lock_guard lock(FGuard->Lock);
            FillItem(*item, r.Status);
            item->TimeString.clear();
            statuses = true;
        }
        if (FInfoRec.Valid) {
            item->ImageWidth = FInfoRec.Width;
            item->ImageHeight = FInfoRec.Height;
            item->ColourMode = FInfoRec.ColorMode;
            item->Subtype = FInfoRec.SubType;
        }
        item->InfoRead = true;
        first = first < 0 ? r.Index : std::min(first, r.Index);
        last = std::max(last, r.Index);
    }
    if (first < 0) return;
    if (FProgressBar) FProgressBar->setValue(qRound(100.0 * last / count));
    FModel->CellsChanged(first, last, 1, statuses ? TFileListModel::ColumnCount - 1 : 2);
}

void TJPEGFileListView::InfoThreadDone(TJPEGInfos* thread) {
    // The last batch goes in before the scan counts as ended.
    FlushInfos();
    if (FProgressBar) FProgressBar->hide();
    FScanned = !thread->WasTerminated;
    FInfoThread = nullptr;
}

void TJPEGFileListView::RefreshCell(int index, int column) {
    FModel->CellChanged(index, column);
}

} // namespace lumi::controls
