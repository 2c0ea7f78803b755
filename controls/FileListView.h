// The browser's file list: the image files of one folder, shown as a list or
// as a detail table over one item model in display order, whose row i is also
// cell i of the thumbnail grid and item i of the thumbnail scheduler. It sorts
// by name, size or time, merges a re-read of the folder into the items it has
// (keeping the header data and thumbnails of files whose size and write time
// are unchanged), renames in place with the
// extension protected, and in the detail view lets a background header reader
// fill the Type and Image Size columns.
#pragma once

#include "controls/FileListItem.h"
#include "controls/FileListModel.h"
#include "controls/FolderReader.h"
#include "controls/JPEGInfos.h"
#include "formats/Images.h"

#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class QAbstractItemModel;
class QAbstractItemView;
class QImage;
class QItemSelectionModel;
class QListView;
class QModelIndex;
class QPoint;
class QStackedLayout;
class QTimer;

namespace lumi::platform {
class TLatestJob;
}

namespace lumi::controls {

class TJPEGFileListView : public QWidget, private TFileListModel::TRows, private TRenameDelegate::TEditing {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TJPEGFileListView*)>;
    using TRefreshEvent = std::function<void(TJPEGFileListView*, int index, bool del)>;
    using TChangeEvent = std::function<void(TJPEGFileListView*, TFileListItem*)>;
    using TEditingEvent = std::function<void(TJPEGFileListView*, TFileListItem*, bool& allowEdit)>;
    using TEditedEvent = std::function<void(TJPEGFileListView*, TFileListItem*, QString& newCaption)>;
    // The header reader's summary call; the default dispatches by kind.
    using TInfoReader = TJPEGInfos::TInfoReader;
    // How far a listing is: the folder's entries read so far.
    using TProgressEvent = std::function<void(TJPEGFileListView*, std::size_t entriesRead)>;
    using TCountEvent = std::function<void(TJPEGFileListView*, int count)>;

    // Listings of up to this many entries read every file's status with
    // the names; larger ones leave it to EnsureStatus.
    static constexpr std::size_t EagerStatusLimit = 20000;

    explicit TJPEGFileListView(QWidget* parent = nullptr);
    ~TJPEGFileListView() override;

    // Ends construction as a form does after its properties are set: lists
    // the process's current folder.
    void Loaded();

    const QString& Directory() const { return FDirectory; }
    void SetDirectory(const QString& folder);
    // Stores a new folder string without reading (the folder was renamed).
    void SetDirectoryName(const QString& folder) { FDirectory = folder; }
    std::uint32_t AttrMask() const { return FAttrMask; }
    bool ShowDirs() const { return FShowDirs; }
    void SetShowDirs(bool value);
    bool ShowHidden() const { return FShowHidden; }
    void SetShowHidden(bool value);
    TFileSortType SortType() const { return FSortType; }
    void SetSortType(TFileSortType value);
    formats::TImageFormats ImageFormats() const { return FImageFormats; }
    void SetImageFormats(formats::TImageFormats kinds) { FImageFormats = kinds; }
    bool AutoScan() const { return FAutoScan; }
    void SetAutoScan(bool value);
    TViewStyle ViewStyle() const { return FViewStyle; }
    void SetViewStyle(TViewStyle value);
    QProgressBar* ProgressBar() const { return FProgressBar; }
    void SetProgressBar(QProgressBar* bar) { FProgressBar = bar; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    void SetMultiSelect(bool value);

    // A listing is being read (on other threads; the window goes on meanwhile).
    bool Reading() const { return FReading > 0 || FLaterFill; }
    bool ThreadRunning() const { return FThreadRunning.load(); }
    bool Scanned() const { return FScanned; }
    int OldFocusIndex() const { return FOldFocusIndex; }
    int InfoIndex() const { return FInfoIndex; }
    const formats::TUniInfoRec& InfoRec() const { return FInfoRec; }
    bool ForceReload() const { return FForceReload; }
    void SetForceReload(bool value) { FForceReload = value; }
    QLineEdit* EditHandle() const { return FEditHandle; }
    const QString& StoredExt() const { return FStoredExt; }

    void FillList();
    // SetDirectory without the wait: the folder is read on a worker and the
    // list fills as the names arrive (OnReadBatch), in the order they come;
    // once all are read the list takes its sort order in one step and done
    // runs on the interface thread, unless another listing started
    // meanwhile (its own done tells). A folder that is already shown and
    // not to be reloaded is done at once; the same folder asked for while
    // it is being read goes on being read, and done is this call's.
    void ReadDirectory(const QString& folder, std::function<void()> done);
    void UpdateFileList();
    // Reads the item's status unless it has it, here and now: for a caller
    // that cannot go on without it (not the interface thread's, which waits
    // for no disk).
    void EnsureStatus(TFileListItem& item) const;
    // Has a worker read the item's status unless it has it or it was asked
    // for already; row is where the item is shown (-1: unknown). Asked from
    // the interface thread; the item's status cells change when it comes.
    void RequestStatus(TFileListItem& item, int row = -1);
    void RenameItem(const QString& oldName, const QString& newName);
    virtual void ColumnClick(int column);
    virtual void StartInfoScan();
    void CheckInfoScan();

    // Items in display order.
    int Count() const;
    TFileListItem* Item(int index) const;
    int IndexOf(const TFileListItem* item) const;
    // Names the list has measured on the interface thread for its cells'
    // width, since it was made; a listing's names are measured by its worker.
    std::size_t CaptionsMeasuredHere() const { return FCaptionsMeasured; }
    // The focused (current) item, -1 when none.
    int FocusedIndex() const;
    void SetFocusedIndex(int index);
    bool IsSelected(int index) const;
    void SetSelected(int index, bool selected);
    // The first selected item in display order, -1 when none.
    int FirstSelectedIndex() const;
    // Starts the in-place editor on the item's caption.
    void EditItem(int index);

    QAbstractItemModel* Model() const;
    QItemSelectionModel* SelectionModel() const;
    QAbstractItemView* CurrentView() const;
    QListView* ListWidget() const { return FListView; }
    TDetailTable* DetailWidget() const { return FDetailView; }

    // Test seam: replaces the summary call of the header readers started
    // from now on.
    void SetInfoReader(TInfoReader reader);

    TNotifyEvent OnSortChange;
    // Raised on the interface thread while a listing runs (every 100 ms)
    // and once when its entries are all read.
    TProgressEvent OnReadProgress;
    // Items came at the end while a listing not waited for is read; count
    // is the number listed now.
    TCountEvent OnReadBatch;
    TRefreshEvent OnChangeOnRefresh;
    TChangeEvent OnFocusedItemChange;
    TEditingEvent OnEditing;
    TEditedEvent OnEdited;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the model shows and asks of the list.
    // Through Count and Item: a merge edits the rows one by one, and the
    // views ask about them in between.
    int RowCount() const override { return Count(); }
    TFileListItem* RowItem(int row) const override { return Item(row); }
    void NeedStatus(int row, TFileListItem& item) override { RequestStatus(item, row); }
    bool RowsReadOnly() const override { return FReadOnly; }
    void CaptionEdited(int row, const QString& caption) override { EndEdit(row, caption); }

    struct TSavedSelection;
    using TItems = std::vector<std::unique_ptr<TFileListItem>>;

    void RecomputeAttrMask();
    // Attaches the model to the view shown and detaches it from the other.
    void AttachViews();
    void CreateColumns();
    // Sizes each column the user has not dragged to its header and cells.
    void FitColumns();
    // The Name column: its names, but at most half the view.
    void FitNameColumn();
    // A column's header and its cells in the rows in sight, whichever is
    // wider.
    int ColumnWidthInSight(int column) const;
    // The list's columns: the widest name shown, but at most the view.
    void FitListColumns();
    void GrowColumns(const QModelIndex& from, const QModelIndex& to);
    int CellPadding() const;
    void StopScan();
    void BeginScan();
    void WaitForScanEnd();
    // Any thread: the reader of serial read the item at index (and its
    // status, when it had none).
    void InfoRead(std::uint64_t serial, int index, const formats::TUniInfoRec& info,
                  const TItemStatus* status);
    // Interface thread: the results handed over so far go into their items.
    void FlushInfos();
    void InfoThreadDone(TJPEGInfos* thread);
    void RefreshCell(int index, int column);
    // Plans on a worker from the items as they are (make() gives, on each
    // try, what turns them into the plan) and applies it here in one step. Planned again when a sort
    // or rename changed the items meanwhile; false, and nothing applied, when
    // another listing or a newer job counted by serial superseded it.
    template <typename TPlan, typename TMake, typename TApply>
    bool PlanOnWorker(std::uint64_t& serial, TMake make, TApply apply);
    // A refresh planned on a worker, merged in one step; false when a newer
    // listing or refresh superseded it.
    bool Refresh();
    // Replays the plan's walk over the items, raising OnChangeOnRefresh.
    void MergeNames(TRefreshPlan& plan);
    // The walk of a plan made in place: each row that comes or goes is
    // told to the views alone, so that the interface thread pays for the
    // changed files, not for the folder. What went away goes to gone.
    void MergeRows(TRefreshPlan& plan, TItems& gone);
    std::unique_ptr<TFileListItem> ReadItem(const TRefreshPlan::TNew& entry);
    // Takes a changed file's new status and forgets what was learnt of it.
    void ReadAgain(TFileListItem& item, const TItemStatus& st);
    // Orders the items on a worker (reading the statuses a size or time
    // order needs) and takes the order over; false when superseded.
    bool SortItems();
    // Stops the workers that copy the items, before items are written or
    // freed (a worker that has the lock finishes its chunk first).
    void StopItemReaders();
    // The items as a worker copies them.
    std::vector<TFileListItem*> ItemPointers() const;
    // Runs change between a model reset, keeping the selection and the
    // focused item of the items that survive.
    // The row an item of the given row before a change has after it, -1
    // when unknown.
    using TRowMap = std::function<int(int rowBefore)>;
    void ChangeItems(const std::function<void()>& change, const TRowMap& whereNow = {});
    TSavedSelection SaveSelection() const;
    void RestoreSelection(const TSavedSelection& saved, const TRowMap& whereNow);
    // The row of item, searched outward from row; -1 when it is gone.
    int FindItemNear(const TFileListItem* item, int row) const;
    // Selects the items of these names and focuses the one named focused.
    void SelectByNames(const QSet<QString>& selected, const QString& focused);
    void ClearItems();
    // A listing read in batches: where its batches meet the list, and its end.
    struct TReadHandover;
    void TakeBatch(std::uint64_t fill, TReadHandover& handover);
    // widest: of the items' captions, measured by the worker; -1 measures here.
    void AppendItems(TItems items, int widest = -1);
    // The widest of these captions, measured here and counted.
    int MeasureCaptions(const TItems& items);
    struct TReadPicks;
    void EndRead(TFolderReader::TEnd& end, int widest, const TReadPicks& picks);
    // The current listing's worker gives its batches to nobody from now on.
    void CloseHandover();
    void BeginEdit(QLineEdit* editor, const QModelIndex& index) override;
    bool AllowEdit(int row) override;
    void EndEdit(int row, const QString& text);
    void CheckFocusedItem();
    // The focused item's event once its status is in, if it waits for it.
    void ReportFocusedItem();
    // The statuses asked for so far go to a worker, unless one reads for
    // these items already (they wait for it).
    void ReadAskedStatuses();
    struct TStatusAsk {
        TFileListItem* Item;
        int Row;         // where it was shown, -1 when unknown
        QString Caption; // the file asked for
    };
    void TakeStatuses(const std::vector<TStatusAsk>& asked, const std::vector<TItemStatus>& found);

    // Fields in their documented order.
    QString FDirectory;
    std::uint32_t FAttrMask = faArchive;
    bool FShowDirs = false;
    bool FShowHidden = false;
    TFileSortType FSortType = stName;
    formats::TImageFormats FImageFormats{formats::ifJPEG, formats::ifGIF, formats::ifBMP};
    bool FAutoScan = false;
    QPointer<QLineEdit> FEditHandle;
    QString FStoredExt;
    int FInfoIndex = 0;
    std::atomic<bool> FThreadRunning{false};
    formats::TUniInfoRec FInfoRec;
    QPointer<QProgressBar> FProgressBar;
    bool FScanned = false;
    bool FFittingColumns = false;
    bool FColumnsStale = false; // the detail view's columns wait to be fitted
    int FWidestCaption = -1;    // the widest caption in the list's font, -1 until measured
    std::size_t FCaptionsMeasured = 0;
    std::array<bool, 6> FUserColumnWidths{};
    int FOldFocusIndex = -1;
    TJPEGInfos* FInfoThread = nullptr;
    // Raised to stop the header scan's walk over the items.
    std::shared_ptr<std::atomic<bool>> FScanWalkStop;
    bool FForceReload = false;

    TViewStyle FViewStyle = vsList;
    bool FReadOnly = false;
    bool FRestoring = false;
    TInfoReader FInfoReader;
    TItems FItems;
    // While a merge runs: the items merged so far and the rest still to be
    // walked, so that Count and Item answer as if the items were edited in
    // place.
    struct TMerge {
        TItems* Done = nullptr;
        TItems* Rest = nullptr;
        std::size_t Next = 0;
    } FMerge;
    TFileListModel* FModel = nullptr;
    QItemSelectionModel* FSelection = nullptr;
    QStackedLayout* FStack = nullptr;
    QListView* FListView = nullptr;
    TDetailTable* FDetailView = nullptr;
    TFileListItem* FLastFocused = nullptr;
    std::uint64_t FChangeSerial = 0;  // counts rebuilds of the items
    std::uint64_t FFillSerial = 0;    // counts listings started; a newer one supersedes
    std::uint64_t FRefreshSerial = 0; // counts refreshes started; a newer one supersedes
    std::uint64_t FSortSerial = 0;    // counts sorts started; a newer one supersedes
    std::uint64_t FOrderSerial = 0;   // counts changes of the items' set, order or captions
    int FReading = 0;                 // listings waiting for their reader
    bool FLaterFill = false;          // a listing not waited for is being read
    QTimer* FFillProgress = nullptr;  // its progress reports
    std::function<void()> FReadDone;  // told when that listing is complete
    // What F5 had selected and focused, by name, for the same folder read again.
    QSet<QString> FReadSelected;
    QString FReadFocused;
    TFileSortType FReadSort = stName; // the order the listing is read in
    std::shared_ptr<TReadHandover> FHandover;
    // The folder work handed to workers: the newest job wins.
    std::unique_ptr<platform::TLatestJob> FJob;
    std::shared_ptr<TItemsGuard> FGuard; // shared with the workers that copy the items

    // Statuses asked for by what is shown, read on a worker a batch at a
    // time. The items are those of FChangeSerial FStatusChange; a batch for
    // other items is dropped.
    std::vector<TStatusAsk> FStatusAsks;                   // for the next batch
    std::unordered_set<const TFileListItem*> FStatusAsked; // asked and not yet taken in
    std::uint64_t FStatusChange = 0;
    bool FStatusQueued = false;  // the next batch is about to go
    bool FStatusReading = false; // a batch for these items is being read
    bool FFocusWaits = false;    // the focused item's event waits for its status
    std::unique_ptr<platform::TLatestJob> FStatusJob;

    // The header reader's results waiting for the interface thread. A
    // batch goes in at most 5 ms after its first result, or at once when it
    // reaches 256.
    struct TInfoResult {
        int Index;
        formats::TUniInfoRec Info;
        // The file's status, read with its header when the item had none.
        bool HasStatus = false;
        TItemStatus Status;
    };
    std::mutex FInfoLock;
    std::vector<TInfoResult> FInfoResults; // under FInfoLock
    std::uint64_t FInfoSerial = 0;         // under FInfoLock; changed by every stop
    QTimer* FInfoTimer = nullptr;
};

} // namespace lumi::controls
