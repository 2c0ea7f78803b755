#include "controls/FileListView.h"

#include "controls/FileListModel.h"
#include "controls/FileUtils.h"
#include "controls/FolderReader.h"
#include "formats/UniInfo.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Handover.h"
#include "platform/NameCompare.h"
#include "platform/NativeNames.h"
#include "platform/Thread.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QStackedLayout>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>

namespace lumi::controls {

using formats::TImageFormat;

namespace {

constexpr int ColumnCount = TFileListModel::ColumnCount;

// The items' copy made on a thread of its own while a planner reads the
// disk, and waited for when the planner needs it.
class TKnownCopy {
public:
    TKnownCopy(const std::vector<TFileListItem*>& items, TItemsGuard& guard, const std::atomic<bool>& stop) {
        try {
            FThread = std::thread([this, &items, &guard, &stop] { FKnown = KnownItems(items, guard, stop); });
        } catch (const std::system_error&) {
            FKnown = KnownItems(items, guard, stop); // no thread to be had: copied here
        }
    }
    ~TKnownCopy() { Wait(); }
    TKnownCopy(const TKnownCopy&) = delete;
    TKnownCopy& operator=(const TKnownCopy&) = delete;
    // Empty once stop was raised.
    const std::vector<TKnownItem>& Get() {
        Wait();
        return FKnown;
    }

private:
    void Wait() {
        if (FThread.joinable()) FThread.join();
    }
    std::vector<TKnownItem> FKnown;
    std::thread FThread;
};

// A copy of font with data of its own, for a worker: a font caches its
// engines, and a worker's copy must not share the interface thread's.
QFont FontForWorker(const QFont& font) {
    QFont own = font;
    own.setKerning(!font.kerning());
    own.setKerning(font.kerning());
    return own;
}

// The widest of the captions in a font made by FontForWorker.
int WidestOnWorker(const QFont& font, const std::vector<std::unique_ptr<TFileListItem>>& items) {
    return items.empty() ? 0 : WidestCaption(QFontMetrics(font), items);
}

} // namespace

// ---------------------------------------------------------------- the list

struct TJPEGFileListView::TSavedSelection {
    std::vector<std::pair<const TFileListItem*, int>> Selected; // with their rows before the change
    const TFileListItem* Focused = nullptr;
    int FocusedRow = -1;
};

TJPEGFileListView::TJPEGFileListView(QWidget* parent) : QWidget(parent) {
    FInfoReader = [](TImageFormat kind, const QString& path, formats::TUniInfoRec& info) {
        return formats::GetUniInfo(kind, path, info);
    };
    FModel = new TFileListModel(*this, this);
    FJob = std::make_unique<platform::TLatestJob>();
    FGuard = std::make_shared<TItemsGuard>();
    FInfoTimer = new QTimer(this);
    FInfoTimer->setSingleShot(true);
    FInfoTimer->setInterval(5);
    connect(FInfoTimer, &QTimer::timeout, this, [this] { FlushInfos(); });

    // One selection for both views, kept while a view is detached.
    FSelection = new QItemSelectionModel(FModel, this);
    FListView = new TListEditView(this);
    FListView->setUniformItemSizes(true);
    FListView->setItemDelegate(new TRenameDelegate(*this, FListView));

    FDetailView = new TDetailEditView(this);
    // The header keeps the columns while the view itself is detached.
    FDetailView->header()->setModel(FModel);
    FDetailView->setSortingEnabled(false);
    FDetailView->header()->setSectionsClickable(true);
    FDetailView->header()->setStretchLastSection(false);
    // Columns are fitted to the rows in sight, never to a pass over the rows.
    FDetailView->header()->setResizeContentsPrecision(0);
    FDetailView->setItemDelegate(new TRenameDelegate(*this, FDetailView));
    connect(FDetailView->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { ColumnClick(column); });
    // A width the user dragged stays for the session; only our own sizing
    // runs with FFittingColumns raised.
    connect(FDetailView->header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!FFittingColumns && column >= 0 && column < static_cast<int>(FUserColumnWidths.size()))
            FUserColumnWidths[static_cast<std::size_t>(column)] = true;
    });
    // The header reader fills Type and Image Size later, and statuses come
    // from a worker: their columns grow to what arrives.
    connect(FModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) { GrowColumns(from, to); });

    FListView->viewport()->installEventFilter(this);
    FDetailView->viewport()->installEventFilter(this);

    FStack = new QStackedLayout(this);
    FStack->setContentsMargins(0, 0, 0, 0);
    FStack->addWidget(FListView);
    FStack->addWidget(FDetailView);

    connect(FSelection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex&, const QModelIndex&) { CheckFocusedItem(); });
    connect(FSelection, &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection&, const QItemSelection&) { CheckFocusedItem(); });

    SetMultiSelect(false);
    SetReadOnly(false);
    SetViewStyle(vsList);
    CreateColumns();
    RecomputeAttrMask();
}

TJPEGFileListView::~TJPEGFileListView() {
    // A listing's worker posts nothing here from now on.
    CloseHandover();
    FLaterFill = false;
    StopItemReaders();
    StopScan();
    platform::WaitSynchronizedUntil([this] { return !ThreadRunning(); });
    // The views go before the items they show.
    delete FListView;
    delete FDetailView;
    FListView = nullptr;
    FDetailView = nullptr;
    FItems.clear();
}

void TJPEGFileListView::Loaded() {
    FDirectory = platform::CurrentFolder();
    CreateColumns();
    RecomputeAttrMask();
    FillList();
}

void TJPEGFileListView::RecomputeAttrMask() {
    FAttrMask = faArchive;
    if (FShowDirs) FAttrMask |= faDirectory;
    if (FShowHidden) FAttrMask |= faHidden | faSysFile;
}

void TJPEGFileListView::SetShowDirs(bool value) {
    FShowDirs = value;
    RecomputeAttrMask();
    UpdateFileList();
}

void TJPEGFileListView::SetShowHidden(bool value) {
    FShowHidden = value;
    RecomputeAttrMask();
    UpdateFileList();
}

void TJPEGFileListView::SetReadOnly(bool value) {
    FReadOnly = value;
    const auto triggers = value ? QAbstractItemView::NoEditTriggers
                                : QAbstractItemView::EditTriggers(QAbstractItemView::EditKeyPressed |
                                                                  QAbstractItemView::SelectedClicked);
    FListView->setEditTriggers(triggers);
    FDetailView->setEditTriggers(triggers);
}

void TJPEGFileListView::SetMultiSelect(bool value) {
    const auto mode = value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
    FListView->setSelectionMode(mode);
    FDetailView->setSelectionMode(mode);
}

void TJPEGFileListView::SetAutoScan(bool value) {
    if (value == FAutoScan) return;
    FAutoScan = value;
    if (FInfoThread) {
        // Cleared at once rather than when the reader has ended, so that
        // entering the detail view right after restarts the scan.
        FScanned = false;
        StopScan();
    }
}

void TJPEGFileListView::SetViewStyle(TViewStyle value) {
    FViewStyle = value;
    // The view is set up and shown before it is attached, so that it lays
    // out the rows once, at its size.
    if (value != vsReport) {
        FListView->setViewMode(value == vsIcon ? QListView::IconMode : QListView::ListMode);
        FListView->setFlow(value == vsList ? QListView::TopToBottom : QListView::LeftToRight);
        FListView->setWrapping(true);
        FListView->setResizeMode(QListView::Adjust);
    }
    FStack->setCurrentWidget(value == vsReport ? static_cast<QWidget*>(FDetailView) : FListView);
    AttachViews();
    if (value == vsReport && FColumnsStale)
        FitColumns();
    else
        FitListColumns();
    if (value == vsReport) {
        if (!FScanned) StartInfoScan();
    } else if (ThreadRunning()) {
        FScanned = false;
        StopScan();
    }
}

void TJPEGFileListView::SetDirectory(const QString& folder) {
    if (folder == FDirectory && !FForceReload) return;
    FForceReload = false;
    StopScan();
    // The same folder read again (F5) keeps what was selected and focused,
    // by name: the next command must act on the same files.
    QSet<QString> selected;
    QString focused;
    if (folder == FDirectory) {
        for (const auto& [item, row] : SaveSelection().Selected)
            if (item) selected.insert(item->Caption());
        if (const TFileListItem* item = Item(FocusedIndex())) focused = item->Caption();
    }
    FDirectory = folder;
    try {
        const std::uint64_t fill = FFillSerial;
        FillList();
        // A listing started meanwhile has started its own scan.
        if (FFillSerial == fill + 1) {
            if (!selected.isEmpty() || !focused.isEmpty()) SelectByNames(selected, focused);
            StartInfoScan();
        }
    } catch (const std::exception&) {
        // A folder that cannot be listed shows what could be read.
    }
}

void TJPEGFileListView::SetInfoReader(TInfoReader reader) {
    if (reader) FInfoReader = std::move(reader);
}

// ---------------------------------------------------------------- items

int TJPEGFileListView::Count() const {
    if (FMerge.Done) return static_cast<int>(FMerge.Done->size() + (FMerge.Rest->size() - FMerge.Next));
    return static_cast<int>(FItems.size());
}

TFileListItem* TJPEGFileListView::Item(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (FMerge.Done) {
        if (i < FMerge.Done->size()) return (*FMerge.Done)[i].get();
        return (*FMerge.Rest)[FMerge.Next + (i - FMerge.Done->size())].get();
    }
    return FItems[i].get();
}

int TJPEGFileListView::IndexOf(const TFileListItem* item) const {
    for (int i = 0, n = Count(); i < n; ++i)
        if (Item(i) == item) return i;
    return -1;
}

void TJPEGFileListView::ClearItems() {
    StopItemReaders();
    FItems.clear();
}

void TJPEGFileListView::StopItemReaders() {
    // A listing being read reads none of the list's items.
    if (!FLaterFill) FJob->Supersede();
    // The header scan stops picking its files from the items.
    if (FScanWalkStop) FScanWalkStop->store(true);
    // A worker copying the items checks its stop under the lock before each
    // chunk: once the lock is had here, none reads them again.
    std::lock_guard lock(FGuard->Lock);
}

std::vector<TFileListItem*> TJPEGFileListView::ItemPointers() const {
    std::vector<TFileListItem*> items(FItems.size());
    for (std::size_t i = 0; i < FItems.size(); ++i)
        items[i] = FItems[i].get();
    return items;
}

template <typename TPlan, typename TMake, typename TApply>
bool TJPEGFileListView::PlanOnWorker(std::uint64_t& serial, TMake make, TApply apply) {
    const std::uint64_t mine = ++serial;
    const std::uint64_t fill = FFillSerial;
    for (;;) {
        const std::uint64_t order = FOrderSerial;
        auto plan = std::make_shared<TPlan>();
        const auto end = FJob->Run(
            [planner = make(), items = ItemPointers(), guard = FGuard, plan](const std::atomic<bool>& stop) {
                // A planner that reads the disk first has the items copied
                // meanwhile.
                if constexpr (std::is_invocable_v<const decltype(planner)&, TKnownCopy&,
                                                  const std::atomic<bool>&>) {
                    TKnownCopy known(items, *guard, stop);
                    *plan = planner(known, stop);
                } else {
                    const std::vector<TKnownItem> known = KnownItems(items, *guard, stop);
                    if (!stop.load()) *plan = planner(known, stop);
                }
            });
        if (end == platform::TLatestJob::jeStopped) return false;
        // Another folder or a newer job of this kind: this one's result is dropped.
        if (fill != FFillSerial || mine != serial) return false;
        if (end == platform::TLatestJob::jeDone && order == FOrderSerial) {
            apply(*plan);
            return true;
        }
        // A sort or a rename came between: planned again from the items as
        // they are now.
    }
}

bool TJPEGFileListView::SortItems() {
    // The keys are gathered and sorted on a worker; only the finished order
    // is taken over here.
    return PlanOnWorker<TSortPlan>(
        FSortSerial,
        [this] {
            return [folder = FDirectory, type = FSortType](const std::vector<TKnownItem>& known,
                                                           const std::atomic<bool>& stop) {
                return PlanSort(folder, type, known, stop);
            };
        },
        [this](TSortPlan& plan) {
            ChangeItems(
                [&] {
                    for (const auto& [index, status] : plan.Read)
                        if (!FItems[index]->StatusRead) FillItem(*FItems[index], status);
                    TItems sorted(FItems.size());
                    for (std::size_t k = 0; k < plan.Order.size(); ++k)
                        sorted[k] = std::move(FItems[plan.Order[k]]);
                    FItems = std::move(sorted);
                },
                [&plan](int row) {
                    return row < int(plan.NewRow.size()) ? plan.NewRow[std::size_t(row)] : -1;
                });
        });
}

void TJPEGFileListView::EnsureStatus(TFileListItem& item) const {
    if (item.StatusRead) return;
    // A file gone meanwhile shows nothing; the folder monitor's refresh
    // takes it out.
    const TEntryStat st = ReadEntryStat(FDirectory, item.Caption());
    // A worker may be copying the items.
    std::lock_guard lock(FGuard->Lock);
    FillItem(item, st);
}

TJPEGFileListView::TSavedSelection TJPEGFileListView::SaveSelection() const {
    TSavedSelection saved;
    for (const QItemSelectionRange& range : FSelection->selection()) {
        if (range.left() > 0) continue;
        for (int row = range.top(); row <= range.bottom(); ++row)
            saved.Selected.emplace_back(Item(row), row);
    }
    saved.FocusedRow = FocusedIndex();
    saved.Focused = Item(saved.FocusedRow);
    return saved;
}

void TJPEGFileListView::SelectByNames(const QSet<QString>& selected, const QString& focused) {
    TSavedSelection saved;
    for (int i = 0, n = Count(); i < n; ++i) {
        TFileListItem* item = Item(i);
        if (selected.contains(item->Caption())) saved.Selected.emplace_back(item, i);
        if (item->Caption() == focused) {
            saved.Focused = item;
            saved.FocusedRow = i;
        }
    }
    RestoreSelection(saved, {});
}

int TJPEGFileListView::FindItemNear(const TFileListItem* item, int row) const {
    // A refresh moves an item by the files inserted or deleted before it:
    // the search goes outward from where it was.
    const int n = Count();
    row = std::clamp(row, 0, std::max(n - 1, 0));
    for (int d = 0; row - d >= 0 || row + d < n; ++d) {
        if (row - d >= 0 && Item(row - d) == item) return row - d;
        if (d > 0 && row + d < n && Item(row + d) == item) return row + d;
    }
    return -1;
}

void TJPEGFileListView::RestoreSelection(const TSavedSelection& saved, const TRowMap& whereNow) {
    const auto rowNow = [&](const TFileListItem* item, int row) {
        const int known = whereNow && row >= 0 ? whereNow(row) : -1;
        if (known >= 0 && Item(known) == item) return known;
        return FindItemNear(item, row);
    };
    FRestoring = true;
    if (!saved.Selected.empty()) {
        std::vector<int> rows;
        rows.reserve(saved.Selected.size());
        for (const auto& [item, row] : saved.Selected)
            if (const int now = rowNow(item, row); now >= 0) rows.push_back(now);
        std::sort(rows.begin(), rows.end());
        QItemSelection selection;
        for (std::size_t i = 0; i < rows.size();) {
            std::size_t j = i + 1;
            while (j < rows.size() && rows[j] == rows[j - 1] + 1)
                ++j;
            selection.select(FModel->index(rows[i], 0), FModel->index(rows[j - 1], ColumnCount - 1));
            i = j;
        }
        FSelection->select(selection, QItemSelectionModel::Select);
    }
    if (saved.Focused) {
        const int focused = rowNow(saved.Focused, saved.FocusedRow);
        if (focused >= 0)
            FSelection->setCurrentIndex(FModel->index(focused, 0), QItemSelectionModel::NoUpdate);
    }
    FRestoring = false;
}

void TJPEGFileListView::ChangeItems(const std::function<void()>& change, const TRowMap& whereNow) {
    const TSavedSelection saved = SaveSelection();
    // The change writes and frees items: no worker may still read them.
    StopItemReaders();
    ++FChangeSerial;
    ++FOrderSerial;
    FModel->BeginReset();
    change();
    FModel->EndReset();
    RestoreSelection(saved, whereNow);
}

int TJPEGFileListView::FocusedIndex() const {
    const QModelIndex current = FSelection->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TJPEGFileListView::SetFocusedIndex(int index) {
    if (index < 0 || index >= Count()) return;
    FSelection->setCurrentIndex(FModel->index(index, 0), QItemSelectionModel::NoUpdate);
}

bool TJPEGFileListView::IsSelected(int index) const {
    return index >= 0 && index < Count() && FSelection->isSelected(FModel->index(index, 0));
}

void TJPEGFileListView::SetSelected(int index, bool selected) {
    if (index < 0 || index >= Count()) return;
    FSelection->select(FModel->index(index, 0),
                       (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                           QItemSelectionModel::Rows);
}

int TJPEGFileListView::FirstSelectedIndex() const {
    int first = -1;
    for (const QItemSelectionRange& range : FSelection->selection())
        if (range.left() == 0 && (first < 0 || range.top() < first)) first = range.top();
    return first;
}

QAbstractItemModel* TJPEGFileListView::Model() const {
    return FModel;
}
QItemSelectionModel* TJPEGFileListView::SelectionModel() const {
    return FSelection;
}
QAbstractItemView* TJPEGFileListView::CurrentView() const {
    if (FViewStyle == vsReport) return FDetailView;
    return FListView;
}

void TJPEGFileListView::CheckFocusedItem() {
    if (FRestoring) return;
    const QModelIndex current = FSelection->currentIndex();
    TFileListItem* item = current.isValid() ? Item(current.row()) : nullptr;
    if (!item || !FSelection->isSelected(FModel->index(current.row(), 0))) {
        FLastFocused = nullptr;
        return;
    }
    // Reported once each time an item becomes focused and selected.
    if (item == FLastFocused) return;
    FLastFocused = item;
    // Whoever hears of it may show the file's size: in a folder listed by
    // name the report waits until a worker has read the status.
    FFocusWaits = true;
    if (!item->StatusRead) {
        RequestStatus(*item, current.row());
        return;
    }
    ReportFocusedItem();
}

// ---------------------------------------------------------------- listing

std::unique_ptr<TFileListItem> TJPEGFileListView::ReadItem(const TRefreshPlan::TNew& entry) {
    // Read and checked by the refresh's worker.
    auto item = std::make_unique<TFileListItem>(this, entry.Name);
    FillItem(*item, entry.Status);
    item->Format = entry.Kind;
    return item;
}

void TJPEGFileListView::ReadAgain(TFileListItem& item, const TItemStatus& st) {
    FillItem(item, st);
    item.TimeString.clear();
    item.ThumbFailed = false;
    item.ImageWidth = 0;
    item.ImageHeight = 0;
    item.Subtype = 0;
    item.ColourMode = formats::cmNone;
    item.InfoRead = false;
    item.FreeThumb();
}

// Where a listing's worker leaves its batches: one posted call takes all
// that came meanwhile, so a slow interface thread gets fewer, larger ones.
// What a listing's worker works out beside the names, so that the end of
// the listing does nothing per row on the interface thread: the items that
// were selected and focused before (by name), and where each item goes in
// the final order. Written by the worker, read once its job has ended.
struct TJPEGFileListView::TReadPicks {
    QSet<QString> SelectedNames;
    QString FocusedName;
    std::size_t Read = 0;              // items seen so far, in the order handed over
    std::vector<std::size_t> Selected; // among those, by that order
    std::ptrdiff_t Focused = -1;
    std::vector<std::int32_t> NewRow; // by that order; empty when it is the display order

    void Note(const std::vector<std::unique_ptr<TFileListItem>>& items) {
        const bool any = !SelectedNames.isEmpty() || !FocusedName.isEmpty();
        for (const auto& item : items) {
            if (any) {
                if (SelectedNames.contains(item->Caption())) Selected.push_back(Read);
                if (Focused < 0 && item->Caption() == FocusedName) Focused = std::ptrdiff_t(Read);
            }
            ++Read;
        }
    }
    void Ordered(const std::vector<std::uint32_t>& order) {
        NewRow.assign(order.size(), -1);
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] < NewRow.size()) NewRow[order[k]] = static_cast<std::int32_t>(k);
    }
    int RowOf(std::size_t read) const {
        if (NewRow.empty()) return static_cast<int>(read);
        return read < NewRow.size() ? NewRow[read] : -1;
    }
};

struct TJPEGFileListView::TReadHandover {
    std::mutex Lock;
    TItems Pending;      // under Lock
    int Widest = 0;      // under Lock: of Pending's captions
    bool Posted = false; // under Lock: a call to take them is on its way
    // Under Lock: the list no longer takes them (another listing, or the
    // list goes); nothing is posted to it from then on.
    bool Closed = false;
};

void TJPEGFileListView::CloseHandover() {
    if (!FHandover) return;
    TItems dropped;
    {
        std::lock_guard lock(FHandover->Lock);
        FHandover->Closed = true;
        dropped = std::move(FHandover->Pending);
    }
    FHandover.reset();
}

void TJPEGFileListView::ReadDirectory(const QString& folder, std::function<void()> done) {
    if (folder == FDirectory && !FForceReload) {
        if (!FLaterFill) {
            done();
            return;
        }
        // Already being read: its end is this caller's now.
        FReadDone = std::move(done);
        return;
    }
    FForceReload = false;
    StopScan();
    // The same folder read again (F5) keeps what was selected and focused,
    // by name: the next command must act on the same files.
    FReadSelected.clear();
    FReadFocused.clear();
    if (folder == FDirectory) {
        for (const auto& [item, row] : SaveSelection().Selected)
            if (item) FReadSelected.insert(item->Caption());
        if (const TFileListItem* item = Item(FocusedIndex())) FReadFocused = item->Caption();
    }
    FDirectory = folder;
    const std::uint64_t fill = ++FFillSerial;
    // The old items go to the new reader, which frees them; no worker of
    // the list may still read them.
    FLaterFill = false;
    StopItemReaders();
    ++FChangeSerial;
    ++FOrderSerial;
    FModel->BeginReset();
    FLastFocused = nullptr;
    auto reader = std::make_shared<TFolderReader>(
        TFolderRequest{FDirectory, FAttrMask, FImageFormats, FSortType, EagerStatusLimit, this},
        std::move(FItems));
    FItems.clear();
    FModel->EndReset();
    FWidestCaption = 0;
    FReadSort = FSortType;
    FitListColumns();

    auto reported = std::make_shared<std::size_t>(0);
    const auto report = [this, fill, reader, reported] {
        // "Reading directory..." stays until the first entries.
        const std::size_t read = reader->Progress();
        if (read == *reported || fill != FFillSerial) return;
        *reported = read;
        if (OnReadProgress) OnReadProgress(this, read);
    };
    if (!FFillProgress) {
        FFillProgress = new QTimer(this);
        FFillProgress->setInterval(100);
    }
    FFillProgress->disconnect();
    connect(FFillProgress, &QTimer::timeout, this, report);
    FFillProgress->start();
    FLaterFill = true;
    FReadDone = std::move(done);
    CloseHandover();
    auto handover = std::make_shared<TReadHandover>();
    FHandover = handover;
    auto end = std::make_shared<TFolderReader::TEnd>();
    // The names are measured for the list's cells where they are read.
    auto endWidest = std::make_shared<int>(0);
    auto picks = std::make_shared<TReadPicks>();
    picks->SelectedNames = FReadSelected;
    picks->FocusedName = FReadFocused;
    FJob->Start(
        [this, reader, handover, end, endWidest, picks, fill,
         font = FontForWorker(FListView->font())](const std::atomic<bool>& stop) {
            *end = reader->ReadInBatches(stop, [this, handover, fill, picks, &font](TItems&& items) {
                const int widest = WidestOnWorker(font, items);
                picks->Note(items);
                std::lock_guard lock(handover->Lock);
                if (handover->Closed) return;
                handover->Widest = std::max(handover->Widest, widest);
                handover->Pending.insert(handover->Pending.end(), std::make_move_iterator(items.begin()),
                                         std::make_move_iterator(items.end()));
                if (handover->Posted) return;
                handover->Posted = true;
                platform::PostToInterface(this, [this, handover, fill] { TakeBatch(fill, *handover); });
            });
            if (stop.load()) return;
            *endWidest = WidestOnWorker(font, end->Items);
            picks->Note(end->Items);
            if (!end->Order.empty()) picks->Ordered(end->Order);
        },
        this,
        [this, fill, handover, end, endWidest, picks, report](bool ok) {
            if (fill != FFillSerial) return;
            FFillProgress->stop();
            // Batches still on their way come before the end.
            TakeBatch(fill, *handover);
            CloseHandover();
            FLaterFill = false;
            if (ok) {
                report();
                EndRead(*end, *endWidest, *picks);
            }
            // A listing started meanwhile (while a sort chosen during the
            // read ran) tells its own end.
            if (fill != FFillSerial) return;
            std::function<void()> readDone;
            std::swap(readDone, FReadDone);
            if (readDone) readDone();
        });
}

void TJPEGFileListView::TakeBatch(std::uint64_t fill, TReadHandover& handover) {
    TItems items;
    int widest = 0;
    {
        std::lock_guard lock(handover.Lock);
        items = std::move(handover.Pending);
        handover.Pending.clear();
        std::swap(widest, handover.Widest);
        handover.Posted = false;
    }
    // A superseded listing's items are dropped.
    if (fill != FFillSerial || !FLaterFill || items.empty()) return;
    AppendItems(std::move(items), widest);
    if (OnReadBatch) OnReadBatch(this, Count());
}

int TJPEGFileListView::MeasureCaptions(const TItems& items) {
    FCaptionsMeasured += items.size();
    return WidestCaption(FListView->fontMetrics(), items);
}

void TJPEGFileListView::AppendItems(TItems items, int widest) {
    if (items.empty()) return;
    // Only the new names count: the rest are known.
    if (FWidestCaption >= 0)
        FWidestCaption = std::max(FWidestCaption, widest >= 0 ? widest : MeasureCaptions(items));
    const int first = static_cast<int>(FItems.size());
    FModel->BeginAppend(first, first + static_cast<int>(items.size()) - 1);
    FItems.insert(FItems.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    FModel->EndAppend();
    ++FOrderSerial;
    FitListColumns();
}

void TJPEGFileListView::EndRead(TFolderReader::TEnd& end, int widest, const TReadPicks& picks) {
    if (FWidestCaption >= 0) FWidestCaption = std::max(FWidestCaption, widest);
    const bool reorder = end.Order.size() == FItems.size() + end.Items.size() && !end.Order.empty() &&
                         picks.NewRow.size() == end.Order.size();
    if (FItems.empty() || reorder) {
        // The rest and the final order go in in one step (a reset, not a
        // move a row); what was selected and focused stays with its items.
        ChangeItems(
            [&] {
                FItems.insert(FItems.end(), std::make_move_iterator(end.Items.begin()),
                              std::make_move_iterator(end.Items.end()));
                if (!reorder) return;
                TItems sorted(FItems.size());
                for (std::size_t k = 0; k < end.Order.size(); ++k)
                    sorted[k] = std::move(FItems[end.Order[k]]);
                FItems = std::move(sorted);
            },
            [&picks](int row) { return row >= 0 ? picks.RowOf(std::size_t(row)) : -1; });
    } else {
        AppendItems(std::move(end.Items), widest);
    }
    FitColumns();
    // The same folder read again: what was selected and focused by name,
    // found by the worker.
    if (!picks.Selected.empty() || picks.Focused >= 0) {
        TSavedSelection saved;
        for (const std::size_t read : picks.Selected)
            if (const int row = picks.RowOf(read); row >= 0 && row < Count())
                saved.Selected.emplace_back(Item(row), row);
        if (picks.Focused >= 0) {
            saved.FocusedRow = picks.RowOf(std::size_t(picks.Focused));
            saved.Focused = Item(saved.FocusedRow);
        }
        RestoreSelection(saved, {});
    }
    FReadSelected.clear();
    FReadFocused.clear();
    // An order chosen while the folder was read.
    if (FReadSort != FSortType) {
        const std::uint64_t fill = FFillSerial;
        if (!SortItems() || fill != FFillSerial) return;
        if (OnSortChange) OnSortChange(this);
    }
    StartInfoScan();
}

void TJPEGFileListView::FillList() {
    // A listing not waited for gives way to this one, which tells its end.
    if (FFillProgress) FFillProgress->stop();
    FLaterFill = false;
    CloseHandover();
    std::function<void()> readDone = std::move(FReadDone);
    FReadDone = {};
    struct TTellDone {
        std::function<void()>& Done;
        ~TTellDone() {
            if (Done) Done();
        }
    } tellDone{readDone};
    const std::uint64_t fill = ++FFillSerial;
    // The old items go to the new reader, which frees them.
    StopItemReaders();
    ++FChangeSerial;
    ++FOrderSerial;
    FModel->BeginReset();
    FLastFocused = nullptr;
    // The views show an empty list while the folder is read; the old items
    // are freed by the reader.
    auto reader = std::make_shared<TFolderReader>(
        TFolderRequest{FDirectory, FAttrMask, FImageFormats, FSortType, EagerStatusLimit, this},
        std::move(FItems));
    FItems.clear();
    FModel->EndReset();

    std::size_t reported = std::numeric_limits<std::size_t>::max();
    const auto report = [&] {
        const std::size_t read = reader->Progress();
        if (read == reported || fill != FFillSerial) return;
        reported = read;
        if (OnReadProgress) OnReadProgress(this, read);
    };
    QTimer progress;
    progress.setInterval(100);
    connect(&progress, &QTimer::timeout, this, report);
    ++FReading;
    progress.start();
    auto items = std::make_shared<TItems>();
    auto widest = std::make_shared<int>(0);
    // A listing started meanwhile (another folder chosen while this one is
    // read) supersedes this one. The names are measured where they are read.
    const bool done = FJob->Run([reader, items, widest,
                                 font = FontForWorker(FListView->font())](const std::atomic<bool>& stop) {
        *items = reader->Read(stop);
        if (!stop.load()) *widest = WidestOnWorker(font, *items);
    }) == platform::TLatestJob::jeDone;
    progress.stop();
    --FReading;
    if (!done || fill != FFillSerial) return;
    report();
    ++FChangeSerial;
    FModel->BeginReset();
    FItems = std::move(*items);
    FModel->EndReset();
    FWidestCaption = *widest;
    FitColumns();
}

void TJPEGFileListView::UpdateFileList() {
    if (FLaterFill) {
        // The listing being read may have missed the change: read anew,
        // telling the same caller at the end.
        FForceReload = true;
        std::function<void()> readDone = std::move(FReadDone);
        if (!readDone) readDone = [] {};
        ReadDirectory(FDirectory, std::move(readDone));
        return;
    }
    FScanned = false;
    StopScan();
    WaitForScanEnd();
    if (Count() == 0) {
        FillList();
    } else if (!Refresh()) {
        return; // a newer listing or refresh has done its own
    }
    if (FAutoScan && FViewStyle == vsReport) CheckInfoScan();
}

bool TJPEGFileListView::Refresh() {
    return PlanOnWorker<TRefreshPlan>(
        FRefreshSerial,
        [this] {
            return
                [request = TFolderRequest{FDirectory, FAttrMask, FImageFormats, FSortType, EagerStatusLimit,
                                          this}](TKnownCopy& known, const std::atomic<bool>& stop) {
                    // The folder is listed while the items are copied.
                    TRefreshNames listing = ListRefreshNames(request, stop);
                    const std::vector<TKnownItem>& items = known.Get();
                    if (stop.load()) return TRefreshPlan{};
                    return PlanRefresh(request, items, std::move(listing), stop);
                };
        },
        [this](TRefreshPlan& plan) { MergeNames(plan); });
}

void TJPEGFileListView::MergeRows(TRefreshPlan& plan, TItems& gone) {
    // The walk writes and frees items: no worker may still read them.
    StopItemReaders();
    ++FChangeSerial;
    ++FOrderSerial;
    TItems rest = std::move(FItems);
    FItems.clear();
    TItems done;
    done.reserve(rest.size() + plan.News.size());
    FMerge = TMerge{&done, &rest, 0};
    struct TEndMerge {
        TJPEGFileListView& List;
        TItems& Done;
        TItems& Rest;
        ~TEndMerge() {
            // Whatever the walk left (an event that threw) stays listed.
            for (std::size_t i = List.FMerge.Next; i < Rest.size(); ++i)
                Done.push_back(std::move(Rest[i]));
            List.FMerge = TMerge{};
            List.FItems = std::move(Done);
        }
    } endMerge{*this, done, rest};
    // The selection and the current row follow their items through the
    // row signals; the focus event is not raised for what a refresh moves.
    const QScopedValueRollback restoring(FRestoring, true);
    const auto notify = [this](int index, bool del) {
        if (OnChangeOnRefresh) OnChangeOnRefresh(this, index, del);
    };
    const auto insert = [&](const TRefreshPlan::TNew& entry) {
        auto item = ReadItem(entry);
        const int row = static_cast<int>(done.size());
        FModel->BeginInsertRow(row);
        done.push_back(std::move(item));
        FModel->EndInsertRow();
        return row;
    };
    for (const TRefreshPlan::TStep& step : plan.Steps) {
        switch (step.Kind) {
        case TRefreshPlan::rkKeep: {
            const auto from = rest.begin() + static_cast<std::ptrdiff_t>(FMerge.Next);
            done.insert(done.end(), std::make_move_iterator(from),
                        std::make_move_iterator(from + step.Count));
            FMerge.Next += step.Count;
            break;
        }
        case TRefreshPlan::rkFill:
            FillItem(*rest[FMerge.Next], plan.Statuses[step.Data]);
            done.push_back(std::move(rest[FMerge.Next++]));
            FModel->CellsChanged(int(done.size()) - 1, int(done.size()) - 1, 3, ColumnCount - 1);
            break;
        case TRefreshPlan::rkAgain:
            ReadAgain(*rest[FMerge.Next], plan.Statuses[step.Data]);
            done.push_back(std::move(rest[FMerge.Next++]));
            FModel->CellsChanged(int(done.size()) - 1, int(done.size()) - 1, 0, ColumnCount - 1);
            break;
        case TRefreshPlan::rkNew:
            notify(insert(plan.News[step.Data]), false);
            break;
        case TRefreshPlan::rkAppend:
            insert(plan.News[step.Data]);
            notify(-1, false);
            break;
        case TRefreshPlan::rkGone: {
            const int row = static_cast<int>(done.size());
            FModel->BeginRemoveRow(row);
            gone.push_back(std::move(rest[FMerge.Next++]));
            FModel->EndRemoveRow();
            notify(row, true);
            break;
        }
        case TRefreshPlan::rkGoneTail:
            for (std::uint32_t n = 0; n < step.Count; ++n) {
                FModel->BeginRemoveRow(Count() - 1);
                gone.push_back(std::move(rest.back()));
                rest.pop_back();
                FModel->EndRemoveRow();
                notify(Count(), true);
            }
            break;
        }
    }
}

void TJPEGFileListView::MergeNames(TRefreshPlan& plan) {
    // Items that went away are freed only after the selection has been
    // restored, so that no new item can take the address of a saved one.
    TItems gone;
    if (plan.InPlace)
        MergeRows(plan, gone);
    else
        ChangeItems(
            [&] {
                if (plan.NoNames) {
                    gone = std::move(FItems);
                    FItems.clear();
                    return;
                }
                TItems rest(FItems.size());
                for (std::size_t k = 0; k < plan.NameOrder.size(); ++k)
                    rest[k] = std::move(FItems[plan.NameOrder[k]]);
                FItems.clear();
                TItems done;
                done.reserve(rest.size() + plan.News.size());
                FMerge = TMerge{&done, &rest, 0};
                struct TEndMerge {
                    TMerge& M;
                    ~TEndMerge() { M = TMerge{}; }
                } endMerge{FMerge};
                const auto notify = [this](int index, bool del) {
                    if (OnChangeOnRefresh) OnChangeOnRefresh(this, index, del);
                };
                for (const TRefreshPlan::TStep& step : plan.Steps) {
                    switch (step.Kind) {
                    case TRefreshPlan::rkKeep: {
                        // The same objects, so selection and focus stay.
                        const auto from = rest.begin() + static_cast<std::ptrdiff_t>(FMerge.Next);
                        done.insert(done.end(), std::make_move_iterator(from),
                                    std::make_move_iterator(from + step.Count));
                        FMerge.Next += step.Count;
                        break;
                    }
                    case TRefreshPlan::rkFill:
                        FillItem(*rest[FMerge.Next], plan.Statuses[step.Data]);
                        done.push_back(std::move(rest[FMerge.Next++]));
                        break;
                    case TRefreshPlan::rkAgain:
                        // A changed file is learnt anew: the header scan and the
                        // thumbnail worker take up items without their marks.
                        ReadAgain(*rest[FMerge.Next], plan.Statuses[step.Data]);
                        done.push_back(std::move(rest[FMerge.Next++]));
                        break;
                    case TRefreshPlan::rkNew:
                        done.push_back(ReadItem(plan.News[step.Data]));
                        notify(static_cast<int>(done.size()) - 1, false);
                        break;
                    case TRefreshPlan::rkAppend:
                        done.push_back(ReadItem(plan.News[step.Data]));
                        notify(-1, false);
                        break;
                    case TRefreshPlan::rkGone:
                        gone.push_back(std::move(rest[FMerge.Next++]));
                        notify(static_cast<int>(done.size()), true);
                        break;
                    case TRefreshPlan::rkGoneTail:
                        for (std::uint32_t n = 0; n < step.Count; ++n) {
                            gone.push_back(std::move(rest.back()));
                            rest.pop_back();
                            notify(Count(), true);
                        }
                        break;
                    }
                }
                FMerge = TMerge{};
                if (plan.FinalOrder.empty()) {
                    FItems = std::move(done);
                } else {
                    FItems.resize(done.size());
                    for (std::size_t k = 0; k < plan.FinalOrder.size(); ++k)
                        FItems[k] = std::move(done[plan.FinalOrder[k]]);
                }
            },
            [&plan](int row) { return row < int(plan.NewRow.size()) ? plan.NewRow[std::size_t(row)] : -1; });
    // The widest caption changes only by the names that came or went.
    if (FWidestCaption >= 0) {
        const QFontMetrics metrics = FListView->fontMetrics();
        int goneWidest = 0;
        for (const auto& item : gone)
            goneWidest = std::max(goneWidest, metrics.horizontalAdvance(item->Caption()));
        if (goneWidest >= FWidestCaption)
            FWidestCaption = -1;
        else
            for (const TRefreshPlan::TNew& added : plan.News)
                FWidestCaption = std::max(FWidestCaption, metrics.horizontalAdvance(added.Name));
    }
    FLastFocused = nullptr;
    FitListColumns();
}

void TJPEGFileListView::RenameItem(const QString& oldName, const QString& newName) {
    // Exact: on Linux A.jpg and a.jpg are two files, both listed.
    for (int i = 0, n = Count(); i < n; ++i) {
        TFileListItem* item = Item(i);
        if (item->Caption() == oldName) {
            {
                std::lock_guard lock(FGuard->Lock);
                item->FCaption = newName;
            }
            FWidestCaption = -1;
            ++FOrderSerial;
            FModel->CellChanged(i, 0);
            return;
        }
    }
}

// ---------------------------------------------------------------- sorting

void TJPEGFileListView::SetSortType(TFileSortType value) {
    if (value == FSortType) return;
    FOldFocusIndex = FocusedIndex();
    FSortType = value;
    // The listing being read takes the order when it is complete.
    if (FLaterFill) return;
    const bool scanRunning = ThreadRunning();
    if (scanRunning) StopScan();
    if (!SortItems()) return; // a newer sort or listing has done its own
    if (scanRunning) StartInfoScan();
    if (OnSortChange) OnSortChange(this);
}

void TJPEGFileListView::ColumnClick(int column) {
    switch (column) {
    case 0:
        SetSortType(stName);
        break;
    case 3:
        SetSortType(stSize);
        break;
    case 4:
        SetSortType(stTime);
        break;
    default:
        break;
    }
}

} // namespace lumi::controls
