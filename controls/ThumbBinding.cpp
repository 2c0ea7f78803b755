// The thumbnail glue: the worker's round trips and the grid's and the
// scheduler's questions, answered from the list items.
#include "controls/ThumbBinding.h"

#include "controls/FileListView.h"
#include "controls/ThumbCtrl.h"
#include "platform/Thread.h"

#include <QPointer>

#include <algorithm>
#include <cstdint>

namespace lumi::controls {

TThumbBinding::TThumbBinding(TJPEGFileListView* list, TImgGrid* grid, TThumbCtrl* scheduler)
    : FList(list), FGrid(grid), FScheduler(scheduler) {
    FGrid->OnNeedBmp = [this](TImgGrid*, int index, const QImage*& bitmap, bool& error) {
        NeedBmp(index, bitmap, error);
    };
    FGrid->OnNeedFileName = [this](TImgGrid*, int index, QString& name) { NeedFileName(index, name); };
    FGrid->OnNeedFileInfo = [this](TImgGrid*, int index, QString& info) { NeedFileInfo(index, info); };
    FGrid->OnTopLeftChanged = [this](TCustomYGrid*) { TopLeftChanged(); };
    FScheduler->OnStartMakeThumbs = [this](TThumbCtrl*) { StartMakeThumbs(); };
    FScheduler->OnDeleteThumbs = [this](TThumbCtrl*, int first, int count) { DeleteThumbs(first, count); };
    FScheduler->OnGetIndexState = [this](TThumbCtrl*, int index, bool& state) { state = HasThumb(index); };
}

TThumbBinding::~TThumbBinding() {
    FClosed = true;
    if (ThumbThreadRunning) TDJPEGThread::StopAndWait();
    FGrid->OnNeedBmp = {};
    FGrid->OnNeedFileName = {};
    FGrid->OnNeedFileInfo = {};
    FGrid->OnTopLeftChanged = {};
    FScheduler->OnStartMakeThumbs = {};
    FScheduler->OnDeleteThumbs = {};
    FScheduler->OnGetIndexState = {};
}

int TThumbBinding::FirstVisible() const {
    return FGrid->TopRow() * FGrid->ColCount() + FGrid->LeftCol();
}

int TThumbBinding::VisibleCount() const {
    // The partly shown bottom row too: every cell on screen gets its thumbnail.
    return FGrid->ShownRows() * FGrid->VisibleColumns();
}

// ---------------------------------------------------------------- owner's state

void TThumbBinding::Show() {
    // The start event tests the flag, so it is set before the walk.
    FShown = true;
    FScheduler->SetVisFirstField(FirstVisible());
    FScheduler->SetVisCount(VisibleCount());
    FScheduler->UpdateRange();
}

void TThumbBinding::Hide() {
    Stop(true);
    FShown = false;
}

void TThumbBinding::Stop(bool clearAll) {
    // Closing has waited already; a worker still running then is stuck.
    if (ThumbThreadRunning) TDJPEGThread::StopAndWait(FClosed ? 0 : -1);
    Making(false);
    if (clearAll) FScheduler->DeleteAll();
}

void TThumbBinding::StopWithoutWait(bool clearAll) {
    if (ThumbThreadRunning) TDJPEGThread::StopWithoutWait();
    Making(false);
    if (clearAll) FScheduler->DeleteAll();
}

void TThumbBinding::SetThumbSize(TThumbSize size) {
    if (FShown) {
        Stop(true);
        FGrid->SetSize(size);
        FScheduler->SetVisible(FirstVisible(), VisibleCount(), true);
    }
    // Also outside the view, so the grid is right when next shown.
    FGrid->SetSize(size);
}

void TThumbBinding::GridMoved() {
    FScheduler->SetVisFirst(FirstVisible());
}

void TThumbBinding::ListReplaced(int count) {
    FScheduler->Reset(count);
}

void TThumbBinding::ListRecounted(int count) {
    FScheduler->SetCount(count);
}

void TThumbBinding::Close() {
    FClosed = true;
    // A worker stuck in a file of a share that stopped answering is left:
    // the way out does not wait for it.
    if (!ThumbThreadRunning && TDJPEGThread::AbandonedCount() == 0) return;
    TDJPEGThread::StopAndWait(0);
    platform::PumpUntil([] { return !ThumbThreadRunning && TDJPEGThread::AbandonedCount() == 0; },
                        platform::ClosingWaitMs);
}

void TThumbBinding::Making(bool making) {
    if (OnMakingChange) OnMakingChange(making);
}

// ---------------------------------------------------------------- worker

void TThumbBinding::StartMakeThumbs() {
    // A running worker follows the new walk at its next request.
    if (!FShown || ThumbThreadRunning || FClosed) return;
    Making(true);
    QPointer<TThumbBinding> self(this);
    FThumbThread = TDJPEGThread::Create(
        ThumbImageSizes[FGrid->Size()], [this](QString& fileName, QPoint& size) { NeedFile(fileName, size); },
        [this](QString& fileName, QPoint& size) { ThumbReady(fileName, size); }, [this] { Done(); },
        // A walk set up after the worker took its last file would otherwise
        // wait for the next scroll.
        [self] {
            if (self) self->FScheduler->RestartPending();
        },
        [this](int count) { return Ahead(count); });
    if (!FThumbThread) Making(false);
}

std::optional<TThumbFile> TThumbBinding::NextFile() {
    FThumbFile.clear();
    const int index = FScheduler->NextThumbIndex();
    const TFileListItem* item = index >= 0 ? FList->Item(index) : nullptr;
    if (!item) return std::nullopt;
    FThumbFile = item->FullName();
    return TThumbFile{FThumbFile, QPoint(item->ImageWidth, item->ImageHeight)};
}

void TThumbBinding::NeedFile(QString& fileName, QPoint& size) {
    fileName.clear();
    if (std::optional<TThumbFile> next = NextFile()) {
        fileName = next->FileName;
        size = next->Size;
    }
}

std::vector<TThumbFile> TThumbBinding::Ahead(int count) const {
    std::vector<TThumbFile> files;
    for (const int index : FScheduler->PeekNextIndexes(count))
        if (const TFileListItem* item = FList->Item(index))
            files.push_back({item->FullName(), QPoint(item->ImageWidth, item->ImageHeight)});
    return files;
}

void TThumbBinding::ThumbReady(QString& fileName, QPoint& size) {
    const int index = FScheduler->Cursor();
    TFileListItem* item = FList->Item(index);
    // The result belongs to the file handed out, and is kept only while that
    // file still sits at the index and inside the scheduler's window.
    if (FThumbThread && item && !FThumbFile.isEmpty() && item->FullName() == FThumbFile &&
        index >= FScheduler->RangeFirst() && index <= FScheduler->RangeLast()) {
        item->SetThumb(FThumbThread->Bitmap(), FThumbThread->Failed(), FThumbThread->FittedSize(), size);
        FGrid->RedrawItem(index);
    }
    NeedFile(fileName, size);
    if (fileName.isEmpty()) Making(false);
}

void TThumbBinding::Done() {
    Making(false);
}

bool TThumbBinding::HasThumb(int index) const {
    const TFileListItem* item = FList->Item(index);
    return item && item->Thumb;
}

void TThumbBinding::DeleteThumbs(int first, int count) {
    const std::int64_t from = std::max(first, 0);
    const std::int64_t to = std::min<std::int64_t>(std::int64_t(first) + count, FList->Count());
    for (std::int64_t i = from; i < to; ++i)
        FList->Item(int(i))->FreeThumb();
}

// ---------------------------------------------------------------- grid

void TThumbBinding::NeedBmp(int index, const QImage*& bitmap, bool& error) const {
    const TFileListItem* item = FList->Item(index);
    bitmap = item ? item->Thumb.get() : nullptr;
    error = item && item->ThumbFailed;
}

void TThumbBinding::NeedFileName(int index, QString& fileName) const {
    if (const TFileListItem* item = FList->Item(index)) fileName = item->Caption();
}

void TThumbBinding::NeedFileInfo(int index, QString& info) const {
    if (const TFileListItem* item = FList->Item(index)) info = item->SizeText();
}

void TThumbBinding::TopLeftChanged() {
    if (FShown) FScheduler->SetVisible(FirstVisible(), VisibleCount(), false);
}

} // namespace lumi::controls
