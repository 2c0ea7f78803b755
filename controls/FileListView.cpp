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
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_set>

namespace lumi::controls {

using formats::TImageFormat;

namespace {

constexpr int ColumnCount = TFileListModel::ColumnCount;

// The width of the widest caption in metrics. Measuring a million names
// one by one costs a second, so a name of printable ASCII is estimated by
// the sum of its characters' advances, and only the widest estimates and
// the other names are measured.
int WidestName(const QFontMetrics& metrics, const std::vector<std::unique_ptr<TFileListItem>>& items) {
    std::array<int, 128> advance{};
    for (char16_t c = 0x20; c < 0x7F; ++c)
        advance[c] = metrics.horizontalAdvance(QChar(c));
    constexpr std::size_t Candidates = 32;
    // The Candidates widest estimates so far, the narrowest on top.
    std::vector<std::pair<int, const QString*>> best;
    const auto narrower = [](const auto& a, const auto& b) { return a.first > b.first; };
    int widest = 0;
    for (const auto& item : items) {
        const QString& shown = item->Caption();
        int estimate = 0;
        bool ascii = true;
        for (QChar c : shown) {
            if (c.unicode() < 0x20 || c.unicode() >= 0x7F) {
                ascii = false;
                break;
            }
            estimate += advance[c.unicode()];
        }
        if (!ascii) {
            widest = std::max(widest, metrics.horizontalAdvance(shown));
            continue;
        }
        if (best.size() == Candidates && estimate <= best.front().first) continue;
        if (best.size() == Candidates) {
            std::pop_heap(best.begin(), best.end(), narrower);
            best.pop_back();
        }
        best.emplace_back(estimate, &item->Caption());
        std::push_heap(best.begin(), best.end(), narrower);
    }
    for (const auto& b : best)
        widest = std::max(widest, metrics.horizontalAdvance(*b.second));
    return widest;
}

// A file written over in place keeps its name; its size or exact write time
// tells that what the item learnt of it is stale.
bool ChangedOnDisk(const TFileListItem& item, const TEntryStat& st) {
    return item.Size != st.Size || item.WriteTimeNs != st.MTimeNs;
}

} // namespace

// ---------------------------------------------------------------- the list

struct TJPEGFileListView::TSavedSelection {
    std::unordered_set<const TFileListItem*> Selected;
    const TFileListItem* Focused = nullptr;
};

TJPEGFileListView::TJPEGFileListView(QWidget* parent) : QWidget(parent) {
    FInfoReader = [](TImageFormat kind, const QString& path, formats::TUniInfoRec& info) {
        return formats::GetUniInfo(kind, path, info);
    };
    FModel = new TFileListModel(*this, this);
    FJob = std::make_unique<platform::TLatestJob>();
    FInfoTimer = new QTimer(this);
    FInfoTimer->setSingleShot(true);
    FInfoTimer->setInterval(5);
    connect(FInfoTimer, &QTimer::timeout, this, [this] { FlushInfos(); });

    FListView = new TListEditView(this);
    FListView->setModel(FModel);
    FSelection = FListView->selectionModel();
    FListView->setUniformItemSizes(true);
    FListView->setItemDelegate(new TRenameDelegate(*this, FListView));

    FDetailView = new TDetailEditView(this);
    FDetailView->setModel(FModel);
    FDetailView->setSelectionModel(FSelection);
    FDetailView->setRootIsDecorated(false);
    FDetailView->setItemsExpandable(false);
    FDetailView->setUniformRowHeights(true);
    FDetailView->setAllColumnsShowFocus(true);
    FDetailView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FDetailView->setSortingEnabled(false);
    FDetailView->header()->setSectionsClickable(true);
    FDetailView->header()->setStretchLastSection(false);
    FDetailView->setItemDelegate(new TRenameDelegate(*this, FDetailView));
    connect(FDetailView->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { ColumnClick(column); });
    // A width the user dragged stays for the session; only our own sizing
    // runs with FFittingColumns raised.
    connect(FDetailView->header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!FFittingColumns && column >= 0 && column < static_cast<int>(FUserColumnWidths.size()))
            FUserColumnWidths[static_cast<std::size_t>(column)] = true;
    });
    // The header reader fills Type and Image Size later: their columns grow
    // to what arrives.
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

void TJPEGFileListView::CreateColumns() {
    const int w = FDetailView->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    QHeaderView* header = FDetailView->header();
    const QScopedValueRollback fitting(FFittingColumns, true);
    header->resizeSection(0, 12 * w);
    header->resizeSection(1, 12 * w);
    header->resizeSection(2, (12 * w / 3) * 2);
    header->resizeSection(3, 8 * w);
    header->resizeSection(4, 8 * w);
    header->resizeSection(5, 50);
}

void TJPEGFileListView::FitColumns() {
    FitListColumns();
    // Measuring cells lays the whole detail view out, which costs a pass
    // over every row: it waits until the view is shown.
    FColumnsStale = FViewStyle != vsReport;
    if (FColumnsStale) return;
    const QScopedValueRollback fitting(FFittingColumns, true);
    QHeaderView* header = FDetailView->header();
    // Sizes still to come are measured by a wide sample.
    const int sizeSample =
        FDetailView->fontMetrics().horizontalAdvance(QStringLiteral("00000 x 00000")) + CellPadding();
    for (int c = 1; c < ColumnCount; ++c) {
        if (FUserColumnWidths[static_cast<std::size_t>(c)]) continue;
        // The header's caption and the cells, whichever is wider.
        FDetailView->resizeColumnToContents(c);
        if (c == 2 && header->sectionSize(c) < sizeSample) header->resizeSection(c, sizeSample);
    }
    FitNameColumn();
}

void TJPEGFileListView::FitNameColumn() {
    if (FUserColumnWidths[0] || FColumnsStale) return;
    const QScopedValueRollback fitting(FFittingColumns, true);
    QHeaderView* header = FDetailView->header();
    // The header's caption and the cells, whichever is wider.
    FDetailView->resizeColumnToContents(0);
    const int wanted = header->sectionSize(0);
    // At most half the view, so that one long name cannot push the other
    // columns out of sight; longer names are cut short in their cells.
    const int cap = std::max(header->sectionSizeHint(0), FDetailView->viewport()->width() / 2);
    if (wanted > cap) header->resizeSection(0, cap);
}

void TJPEGFileListView::FitListColumns() {
    if (FViewStyle != vsList) {
        FListView->setGridSize(QSize());
        return;
    }
    // Every column of the list as wide as the widest name shown, but no
    // wider than the view; a longer name is cut short in its cell.
    const QFontMetrics metrics = FListView->fontMetrics();
    const int widest = WidestName(metrics, FItems);
    const int padding = CellPadding() + 2 * metrics.averageCharWidth();
    const int room = FListView->viewport()->width() - 2 * FListView->spacing();
    const int width = std::max(std::min(widest + padding, room), 4 * metrics.averageCharWidth());
    int height = metrics.height() + 4;
    if (!FItems.empty()) height = std::max(height, FListView->sizeHintForIndex(FModel->index(0, 0)).height());
    if (FListView->gridSize() != QSize(width, height)) FListView->setGridSize(QSize(width, height));
}

void TJPEGFileListView::GrowColumns(const QModelIndex& from, const QModelIndex& to) {
    if (!from.isValid() || !to.isValid()) return;
    const QScopedValueRollback fitting(FFittingColumns, true);
    QHeaderView* header = FDetailView->header();
    for (int c = std::max(from.column(), 1); c <= std::min(to.column(), 2); ++c) {
        if (FUserColumnWidths[static_cast<std::size_t>(c)]) continue;
        int widest = 0;
        for (int r = from.row(); r <= to.row(); ++r)
            widest = std::max(widest, FDetailView->sizeHintForIndex(FModel->index(r, c)).width());
        if (widest > header->sectionSize(c)) header->resizeSection(c, widest);
    }
}

int TJPEGFileListView::CellPadding() const {
    // What the item delegate adds around a cell's text.
    return 2 * (FDetailView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FDetailView) + 1);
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
    if (value == vsReport) {
        FStack->setCurrentWidget(FDetailView);
    } else {
        FListView->setViewMode(value == vsIcon ? QListView::IconMode : QListView::ListMode);
        FListView->setFlow(value == vsList ? QListView::TopToBottom : QListView::LeftToRight);
        FListView->setWrapping(true);
        FListView->setResizeMode(QListView::Adjust);
        FStack->setCurrentWidget(FListView);
    }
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
    FDirectory = folder;
    try {
        const std::uint64_t fill = FFillSerial;
        FillList();
        // A listing started meanwhile has started its own scan.
        if (FFillSerial == fill + 1) StartInfoScan();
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
    FItems.clear();
}

void TJPEGFileListView::SortItems() {
    if (FSortType != stName) ReadMissingStatuses();
    // Sort keys make a sort of many names cost a few comparisons by the
    // collator per name, not one per step; a merge sort has no slow inputs
    // (the time order of files written in one burst is long runs of name
    // order).
    SortInOrder(FItems, FSortType);
}

void TJPEGFileListView::EnsureStatus(TFileListItem& item) const {
    if (item.StatusRead) return;
    // A file gone meanwhile shows nothing; the folder monitor's refresh
    // takes it out.
    FillItem(item, ReadEntryStat(FDirectory, item.Caption()));
}

void TJPEGFileListView::ReadMissingStatuses() {
    std::vector<TFileListItem*> missing;
    for (const auto& item : FItems)
        if (!item->StatusRead) missing.push_back(item.get());
    if (missing.empty()) return;
    // The captions are copied: the items stay the interface thread's.
    std::vector<QString> captions(missing.size());
    for (std::size_t i = 0; i < missing.size(); ++i)
        captions[i] = missing[i]->Caption();
    const auto found = ReadStatuses(FDirectory, captions);
    for (std::size_t i = 0; i < missing.size(); ++i)
        FillItem(*missing[i], found[i] ? StatOf(*found[i]) : TEntryStat{});
}

TJPEGFileListView::TSavedSelection TJPEGFileListView::SaveSelection() const {
    TSavedSelection saved;
    for (const QItemSelectionRange& range : FSelection->selection()) {
        if (range.left() > 0) continue;
        for (int row = range.top(); row <= range.bottom(); ++row)
            saved.Selected.insert(Item(row));
    }
    saved.Focused = Item(FocusedIndex());
    return saved;
}

void TJPEGFileListView::RestoreSelection(const TSavedSelection& saved) {
    FRestoring = true;
    if (!saved.Selected.empty()) {
        QItemSelection selection;
        const int n = Count();
        for (int row = 0; row < n;) {
            if (!saved.Selected.count(Item(row))) {
                ++row;
                continue;
            }
            const int first = row;
            while (row < n && saved.Selected.count(Item(row)))
                ++row;
            selection.select(FModel->index(first, 0), FModel->index(row - 1, ColumnCount - 1));
        }
        FSelection->select(selection, QItemSelectionModel::Select);
    }
    if (saved.Focused) {
        const int focused = IndexOf(saved.Focused);
        if (focused >= 0)
            FSelection->setCurrentIndex(FModel->index(focused, 0), QItemSelectionModel::NoUpdate);
    }
    FRestoring = false;
}

void TJPEGFileListView::ChangeItems(const std::function<void()>& change) {
    const TSavedSelection saved = SaveSelection();
    ++FChangeSerial;
    FModel->BeginReset();
    change();
    FModel->EndReset();
    RestoreSelection(saved);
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
    EnsureStatus(*item);
    if (OnFocusedItemChange) OnFocusedItemChange(this, item);
}

// ---------------------------------------------------------------- listing

std::unique_ptr<TFileListItem> TJPEGFileListView::ReadItem(TEntry& entry) const {
    auto item = std::make_unique<TFileListItem>(const_cast<TJPEGFileListView*>(this), entry.Name);
    // The entry may have changed since the folder was read; what is no
    // longer a listable file is not inserted.
    const auto st = platform::FileStatus(item->FullName());
    if (!st) return nullptr;
    if (!st->IsFile() && !(st->IsFolder() && (FAttrMask & faDirectory))) return nullptr;
    FillItem(*item, StatOf(*st));
    item->Format = entry.Kind;
    return item;
}

void TJPEGFileListView::ReadAgain(TFileListItem& item, const TEntryStat& st) {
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

void TJPEGFileListView::ReadDirectory(const QString& folder, std::function<void()> done) {
    if (folder == FDirectory && !FForceReload && !FLaterFill) {
        done();
        return;
    }
    FForceReload = false;
    StopScan();
    FDirectory = folder;
    const std::uint64_t fill = ++FFillSerial;
    ++FChangeSerial;
    FModel->BeginReset();
    FLastFocused = nullptr;
    auto reader = std::make_shared<TFolderReader>(
        TFolderRequest{FDirectory, FAttrMask, FImageFormats, FSortType, EagerStatusLimit, this},
        std::move(FItems));
    FItems.clear();
    FModel->EndReset();

    auto reported = std::make_shared<std::size_t>(std::numeric_limits<std::size_t>::max());
    const auto report = [this, fill, reader, reported] {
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
    auto items = std::make_shared<TItems>();
    FJob->Start([reader, items](const std::atomic<bool>& stop) { *items = reader->Read(stop); }, this,
                [this, fill, items, report, done = std::move(done)](bool ok) {
                    if (fill != FFillSerial) return;
                    FFillProgress->stop();
                    FLaterFill = false;
                    if (ok) {
                        report();
                        ++FChangeSerial;
                        FModel->BeginReset();
                        FItems = std::move(*items);
                        FModel->EndReset();
                        FitColumns();
                        StartInfoScan();
                    }
                    done();
                });
}

void TJPEGFileListView::FillList() {
    // A listing not waited for gives way to this one.
    if (FFillProgress) FFillProgress->stop();
    FLaterFill = false;
    const std::uint64_t fill = ++FFillSerial;
    ++FChangeSerial;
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
    // A listing started meanwhile (another folder chosen while this one is
    // read) supersedes this one.
    const bool done = FJob->Run([reader, items](const std::atomic<bool>& stop) {
        *items = reader->Read(stop);
    }) == platform::TLatestJob::jeDone;
    progress.stop();
    --FReading;
    if (!done || fill != FFillSerial) return;
    report();
    ++FChangeSerial;
    FModel->BeginReset();
    FItems = std::move(*items);
    FModel->EndReset();
    FitColumns();
}

void TJPEGFileListView::UpdateFileList() {
    FScanned = false;
    StopScan();
    WaitForScanEnd();
    if (Count() == 0) {
        FillList();
    } else {
        // With every entry's status, so that files changed in place are seen.
        std::vector<TEntry> names = ReadEntries(FDirectory, FAttrMask, FImageFormats, true);
        // The same order as the items' below, so one walk finds what changed.
        {
            const std::vector<std::uint32_t> order = platform::DisplayOrder(
                names.size(), [&names](std::size_t i) -> const QString& { return names[i].Name; });
            std::vector<TEntry> sorted(names.size());
            for (std::size_t k = 0; k < order.size(); ++k)
                sorted[k] = std::move(names[order[k]]);
            names = std::move(sorted);
        }
        // Items that went away are freed only after the selection has been
        // restored, so that no new item can take the address of a saved one.
        TItems gone;
        ChangeItems([&] {
            if (names.empty()) {
                gone = std::move(FItems);
                FItems.clear();
            } else {
                MergeNames(names, gone);
            }
            // The merge leaves the items in name order.
            if (FSortType != stName) SortItems();
        });
        FLastFocused = nullptr;
        FitListColumns();
    }
    if (FAutoScan && FViewStyle == vsReport) CheckInfoScan();
}

void TJPEGFileListView::MergeNames(std::vector<TEntry>& names, TItems& gone) {
    // Names that differ only in letter case are different files, so the
    // walk uses the display order with its exact tie-break on both sides.
    // Names that differ only in letter case are different files, so the
    // walk uses the display order with its exact tie-break on both sides.
    // A rename may have left the items out of order, so they are put in
    // name order whatever the sort type.
    SortInOrder(FItems, stName);
    TItems rest = std::move(FItems);
    FItems.clear();
    TItems done;
    done.reserve(std::max(rest.size(), names.size()));
    FMerge = TMerge{&done, &rest, 0};
    struct TEndMerge {
        TMerge& M;
        ~TEndMerge() { M = TMerge{}; }
    } endMerge{FMerge};

    auto notify = [this](int index, bool del) {
        if (OnChangeOnRefresh) OnChangeOnRefresh(this, index, del);
    };
    std::size_t k = 0;
    while (FMerge.Next < rest.size() && k < names.size()) {
        const TFileListItem& item = *rest[FMerge.Next];
        const int c = platform::CompareDisplayNames(item.Caption(), names[k].Name);
        if (c == 0) {
            // The same object either way, so selection and focus stay; a
            // changed file is learnt anew: the header scan and the
            // thumbnail worker take up items without their marks.
            TFileListItem& same = *rest[FMerge.Next];
            // An item without a status has learnt nothing of its file yet.
            if (!same.StatusRead)
                FillItem(same, names[k].St);
            else if (ChangedOnDisk(same, names[k].St))
                ReadAgain(same, names[k].St);
            done.push_back(std::move(rest[FMerge.Next++]));
            ++k;
        } else if (c > 0) {
            auto item = ReadItem(names[k++]);
            if (!item) continue;
            done.push_back(std::move(item));
            notify(static_cast<int>(done.size()) - 1, false);
        } else {
            gone.push_back(std::move(rest[FMerge.Next++]));
            notify(static_cast<int>(done.size()), true);
        }
    }
    while (k < names.size()) {
        auto item = ReadItem(names[k++]);
        if (!item) continue;
        done.push_back(std::move(item));
        notify(-1, false);
    }
    while (FMerge.Next < rest.size()) {
        gone.push_back(std::move(rest.back()));
        rest.pop_back();
        notify(Count(), true);
    }
    FMerge = TMerge{};
    FItems = std::move(done);
}

void TJPEGFileListView::RenameItem(const QString& oldName, const QString& newName) {
    // Exact: on Linux A.jpg and a.jpg are two files, both listed.
    for (int i = 0, n = Count(); i < n; ++i) {
        TFileListItem* item = Item(i);
        if (item->Caption() == oldName) {
            item->FCaption = newName;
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
    const bool scanRunning = ThreadRunning();
    if (scanRunning) StopScan();
    ChangeItems([this] { SortItems(); });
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

// ---------------------------------------------------------------- header scan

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
            files.push_back({0, Item(0)->Caption()});
            for (int i = 1; i < count; ++i)
                if (const TFileListItem* item = Item(i); !item->InfoRead)
                    files.push_back({i, item->Caption()});
            std::uint64_t serial;
            {
                std::lock_guard lock(FInfoLock);
                serial = FInfoSerial;
            }
            // The serial rides with each result, so that a stop drops what
            // this reader still hands over.
            TJPEGInfos::TSink sink;
            sink.InfoRead = [this, serial](int index, const formats::TUniInfoRec& info) {
                InfoRead(serial, index, info);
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

void TJPEGFileListView::InfoRead(std::uint64_t serial, int index, const formats::TUniInfoRec& info) {
    constexpr std::size_t BatchFiles = 256;
    bool first = false, full = false;
    {
        std::lock_guard lock(FInfoLock);
        if (serial != FInfoSerial) return;
        FInfoResults.push_back({index, info});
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
    for (const TInfoResult& r : batch) {
        // Only a list changed without a stop could make a row vanish.
        if (r.Index < 0 || r.Index >= count) continue;
        FInfoIndex = r.Index;
        FInfoRec = r.Info;
        TFileListItem* item = Item(r.Index);
        EnsureStatus(*item);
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
    FModel->CellsChanged(first, last, 1, 2);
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

// ---------------------------------------------------------------- renaming

bool TJPEGFileListView::AllowEdit(int row) {
    TFileListItem* item = Item(row);
    if (!item || FReadOnly) return false;
    bool allow = true;
    if (OnEditing) OnEditing(this, item, allow);
    return allow;
}

void TJPEGFileListView::EditItem(int index) {
    if (index < 0 || index >= Count()) return;
    const QModelIndex i = FModel->index(index, 0);
    CurrentView()->setCurrentIndex(i);
    if (FViewStyle == vsReport)
        static_cast<TDetailEditView*>(FDetailView)->EditNow(i);
    else
        static_cast<TListEditView*>(FListView)->EditNow(i);
}

void TJPEGFileListView::BeginEdit(QLineEdit* editor, const QModelIndex& index) {
    FEditHandle = editor;
    const QString caption = Item(index.row())->Caption();
    FStoredExt = platform::FileExtension(caption);
    editor->installEventFilter(this);
    // Posted, so that it comes after the view has filled and selected the
    // editor's text.
    const int baseLength = static_cast<int>(caption.size() - FStoredExt.size());
    QTimer::singleShot(0, editor, [editor, baseLength] { editor->setSelection(0, baseLength); });
}

void TJPEGFileListView::EndEdit(int row, const QString& text) {
    TFileListItem* item = Item(row);
    if (!item) return;
    QString caption = text;
    const std::uint64_t serial = FChangeSerial;
    if (OnEdited) OnEdited(this, item, caption);
    // The handler renames the file and may let messages through; when the
    // items were rebuilt meanwhile, the item may be gone and the listing
    // shows the file's name as it is on disk.
    if (serial != FChangeSerial) return;
    item->FCaption = caption;
    FModel->CellChanged(row, 0);
}

bool TJPEGFileListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // The caps follow the view's width.
        if (watched == FDetailView->viewport()) FitNameColumn();
        if (watched == FListView->viewport()) FitListColumns();
        return false;
    }
    if (event->type() == QEvent::KeyPress && FEditHandle && watched == FEditHandle.data()) {
        auto* key = static_cast<QKeyEvent*>(event);
        QLineEdit* editor = FEditHandle;
        // Without an extension to protect, the dot is an ordinary key.
        if (key->text() == QLatin1String(".") && !FStoredExt.isEmpty() &&
            editor->cursorPosition() == editor->text().size() && !editor->hasSelectedText()) {
            const int start = static_cast<int>(editor->text().size()) + 1;
            editor->insert(platform::ShownName(FStoredExt));
            editor->setSelection(start, static_cast<int>(FStoredExt.size()) - 1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace lumi::controls
