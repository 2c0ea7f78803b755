// The file list's header scan: the worker that reads each file's header
// data for the detail view (TJPEGInfos), started and stopped with the
// listing, and the sink that takes its results in batches into the items.
#include "controls/FileListView.h"

#include "controls/FileListModel.h"
#include "controls/FolderReader.h"
#include "formats/UniInfo.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace lumi::controls {

void TJPEGFileListView::StopScan() {
    // Flagged first, so that a reader whose results are dropped below
    // counts as stopped.
    if (FInfoThread) FInfoThread->Terminate();
    if (FScanWalkStop) FScanWalkStop->store(true);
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
        if (Count() > 0) {
            if (FProgressBar) {
                FProgressBar->setRange(0, 100);
                FProgressBar->setValue(0);
                FProgressBar->show();
            }
            // The first item is read again; after it only what was not read.
            // The reader takes the files in this order, as the list stays
            // unchanged while it runs (every change stops it first). The
            // files are picked on the reader's thread, a part at a time
            // under the items' lock, so that a million of them cost nothing
            // here; a change of the items raises the walk's stop first.
            auto walkStop = std::make_shared<std::atomic<bool>>(false);
            FScanWalkStop = walkStop;
            // What is learnt of a file needs its status, by which a refresh
            // tells that the file changed: the reader's thread reads the
            // status of an item without one beside its header. Written and
            // read on the reader's thread only.
            auto lacking = std::make_shared<std::vector<char>>();
            TJPEGInfos::TJobSource source = [this, guard = FGuard, walkStop, lacking, next = std::size_t(0)](
                                                std::vector<TJPEGInfos::TJob>& files) mutable {
                constexpr std::size_t Part = 4096;
                for (;;) {
                    std::lock_guard lock(guard->Lock);
                    if (walkStop->load()) return false;
                    const std::size_t count = FItems.size();
                    if (lacking->size() != count) lacking->resize(count, 0);
                    const std::size_t end = std::min(count, next + Part);
                    for (; next < end; ++next) {
                        const TFileListItem& item = *FItems[next];
                        if (next > 0 && item.InfoRead) continue;
                        files.push_back({int(next), item.Caption()});
                        (*lacking)[next] = !item.StatusRead;
                    }
                    if (!files.empty() || next >= count) return true;
                }
            };
            // The path of the file just read, which the summary call notes
            // and the sink takes up; both run one after the other on the
            // reader's thread.
            auto path = std::make_shared<QString>();
            TInfoReader reader = [base = FInfoReader, path](formats::TImageFormat kind, const QString& file,
                                                            formats::TUniInfoRec& info) {
                *path = file;
                return base(kind, file, info);
            };
            std::uint64_t serial;
            {
                std::lock_guard lock(FInfoLock);
                serial = FInfoSerial;
            }
            // The serial rides with each result, so that a stop drops what
            // this reader still hands over.
            TJPEGInfos::TSink sink;
            sink.InfoRead = [this, serial, lacking, path](int index, const formats::TUniInfoRec& info) {
                if (index < 0 || std::size_t(index) >= lacking->size() || !(*lacking)[std::size_t(index)]) {
                    InfoRead(serial, index, info, nullptr);
                    return;
                }
                const auto st = platform::FileStatus(*path);
                // A file gone meanwhile shows nothing; the folder monitor's
                // refresh takes it out.
                const TItemStatus status =
                    ItemStatusOf(platform::FileNamePart(*path), st ? StatOf(*st) : TEntryStat{});
                InfoRead(serial, index, info, &status);
            };
            sink.Done = [this](TJPEGInfos* thread) { InfoThreadDone(thread); };
            sink.Running = &FThreadRunning;
            FInfoThread = new TJPEGInfos(std::move(source), FDirectory, std::move(reader), std::move(sink));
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
