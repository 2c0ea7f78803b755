// The browser's file list: the image files of one folder, shown as a list or
// as a detail table over one item model in display order, whose row i is also
// cell i of the thumbnail grid and item i of the thumbnail scheduler. It sorts
// by name, size or time, merges a re-read of the folder into the items it has
// (keeping the header data and thumbnails of files whose size and write time
// are unchanged), renames in place with the
// extension protected, and in the detail view lets a background header reader
// fill the Type and Image Size columns.
#pragma once

#include "controls/JPEGInfos.h"
#include "formats/Images.h"

#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
class QTreeView;

namespace lumi::controls {

class TJPEGFileListView;
class TFileListModel;
class TFolderReader;
struct TEntry;
struct TEntryStat;

enum TFileSortType : std::uint8_t { stName, stSize, stTime };
enum TViewStyle : std::uint8_t { vsIcon, vsSmallIcon, vsList, vsReport };

// Attribute-mask bits of the directory search.
constexpr std::uint32_t faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faDirectory = 0x10,
                        faArchive = 0x20;

// One listed file: its directory data, what the header scan learnt, and its
// thumbnail, the only store of thumbnails in the program.
class TFileListItem {
public:
    TFileListItem(TJPEGFileListView* owner, const QString& caption);
    ~TFileListItem();
    TFileListItem(const TFileListItem&) = delete;
    TFileListItem& operator=(const TFileListItem&) = delete;

    const QString& Caption() const { return FCaption; }
    TJPEGFileListView* Owner() const { return FOwner; }

    std::int64_t Size = 0;
    std::uint32_t Time = 0;     // local last-write time as DOS date (high word) and time
    std::array<char, 4> Attr{}; // letters A, H, R, S of the set attributes, NUL-padded
    QString TimeString;         // the Time column's text, made once
    bool ThumbFailed = false;
    formats::TImageFormat Format = formats::ifUnknown;
    std::int32_t ImageWidth = 0;  // 0 until learnt
    std::int32_t ImageHeight = 0; // 0 until learnt
    std::int8_t Subtype = 0;
    formats::TColorMode ColourMode = formats::cmNone;
    bool InfoRead = false;
    // Size, Time, Attr and WriteTimeNs hold the file's status. A large
    // folder is listed by name alone; the list reads an item's status when
    // something needs it (TJPEGFileListView::EnsureStatus).
    bool StatusRead = false;
    std::unique_ptr<QImage> Thumb;
    std::int64_t WriteTimeNs = 0; // the exact last-write time, by which a refresh sees a change

    // The list's folder and the caption joined with one slash.
    QString FullName() const;
    // Takes ImageSize when the image size is still unknown; then either
    // marks the item failed (freeing its thumbnail) or copies the top-left
    // ThumbSize part of source into the thumbnail.
    void SetThumb(const QImage& source, bool failed, QPoint thumbSize, QPoint imageSize);
    void FreeThumb();

    // Colour-mode name, a blank, subtype name (a single blank before the
    // header is known).
    QString TypeText() const;
    // "W x H", or empty while the size is unknown: no picture has a side of
    // 0, which the item holds until its size is learnt.
    QString SizeText() const;
    // SizeText once the header scan visited the item, else empty.
    QString ImageSizeText() const;
    // Made from Time on first use; "ungültig" when Time is no valid DOS time.
    const QString& TimeText();
    QString AttrText() const;

private:
    friend class TJPEGFileListView;
    TJPEGFileListView* FOwner;
    QString FCaption;
};

// The text of a DOS date and time in the locale's short date and long time,
// the time left out at midnight; "ungültig" when it names no valid moment.
QString DosTimeText(std::uint32_t dosTime);
// Packs a time_t (local time) into a DOS date and time; 0 outside 1980..2107.
std::uint32_t DosTimeOf(std::int64_t unixTime);

class TJPEGFileListView : public QWidget {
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
    bool Reading() const { return FReading > 0; }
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
    void UpdateFileList();
    // Reads the item's status unless it has it.
    void EnsureStatus(TFileListItem& item) const;
    void RenameItem(const QString& oldName, const QString& newName);
    virtual void ColumnClick(int column);
    virtual void StartInfoScan();
    void CheckInfoScan();

    // Items in display order.
    int Count() const;
    TFileListItem* Item(int index) const;
    int IndexOf(const TFileListItem* item) const;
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
    QTreeView* DetailWidget() const { return FDetailView; }

    // Test seam: replaces the summary call of the header readers started
    // from now on.
    void SetInfoReader(TInfoReader reader);

    TNotifyEvent OnSortChange;
    // Raised on the interface thread while a listing runs (every 100 ms)
    // and once when its entries are all read.
    TProgressEvent OnReadProgress;
    TRefreshEvent OnChangeOnRefresh;
    TChangeEvent OnFocusedItemChange;
    TEditingEvent OnEditing;
    TEditedEvent OnEdited;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TFileListModel;
    friend class TRenameDelegate;
    friend class TFileListItem;
    friend class TFolderReader;

    struct TSavedSelection;
    using TItems = std::vector<std::unique_ptr<TFileListItem>>;

    void RecomputeAttrMask();
    void CreateColumns();
    // Sizes each column the user has not dragged to its header and cells.
    void FitColumns();
    // The Name column: its names, but at most half the view.
    void FitNameColumn();
    // The list's columns: the widest name shown, but at most the view.
    void FitListColumns();
    void GrowColumns(const QModelIndex& from, const QModelIndex& to);
    int CellPadding() const;
    void StopScan();
    void BeginScan();
    void WaitForScanEnd();
    // Any thread: the reader of serial read the item at index.
    void InfoRead(std::uint64_t serial, int index, const formats::TUniInfoRec& info);
    // Interface thread: the results handed over so far go into their items.
    void FlushInfos();
    void InfoThreadDone(TJPEGInfos* thread);
    void RefreshCell(int index, int column);
    void MergeNames(std::vector<TEntry>& names, TItems& gone);
    std::unique_ptr<TFileListItem> ReadItem(TEntry& entry) const;
    // Takes a changed file's new status and forgets what was learnt of it.
    void ReadAgain(TFileListItem& item, const TEntryStat& st);
    void SortItems();
    // Reads the status of every item that has none, on several threads.
    void ReadMissingStatuses();
    // Runs change between a model reset, keeping the selection and the
    // focused item of the items that survive.
    void ChangeItems(const std::function<void()>& change);
    TSavedSelection SaveSelection() const;
    void RestoreSelection(const TSavedSelection& saved);
    void ClearItems();
    void BeginEdit(QLineEdit* editor, const QModelIndex& index);
    bool AllowEdit(int row);
    void EndEdit(int row, const QString& text);
    void CheckFocusedItem();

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
    std::array<bool, 6> FUserColumnWidths{};
    int FOldFocusIndex = -1;
    TJPEGInfos* FInfoThread = nullptr;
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
    QTreeView* FDetailView = nullptr;
    TFileListItem* FLastFocused = nullptr;
    std::uint64_t FChangeSerial = 0; // counts rebuilds of the items
    std::uint64_t FFillSerial = 0;   // counts listings started; a newer one supersedes
    int FReading = 0;                // listings waiting for their reader

    // The header reader's results waiting for the interface thread. A
    // batch goes in at most 5 ms after its first result, or at once when it
    // reaches 256.
    struct TInfoResult {
        int Index;
        formats::TUniInfoRec Info;
    };
    std::mutex FInfoLock;
    std::vector<TInfoResult> FInfoResults; // under FInfoLock
    std::uint64_t FInfoSerial = 0;         // under FInfoLock; changed by every stop
    QTimer* FInfoTimer = nullptr;
};

} // namespace lumi::controls
