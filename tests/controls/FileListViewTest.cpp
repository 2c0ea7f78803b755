// The file list as a real widget: which entries of a folder it lists, its
// sort orders, the merging refresh and its events, in-place renaming with the
// extension protected, the cell texts, and the header scan with its stops.
#include "controls/FileListView.h"
#include "controls/FileListModel.h"
#include "controls/JPEGInfos.h"
#include "formats/UniInfo.h"
#include "platform/FileSystem.h"
#include "platform/NameCompare.h"
#include "platform/NativeNames.h"
#include "platform/Thread.h"

#include "TestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace lumi::controls;
using lumi::formats::TImageFormats;
using lumi::formats::TUniInfoRec;
namespace fmt = lumi::formats;
namespace tst = lumi::tests;

// GoogleTest uses this to print a QString in failure messages as quoted text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Styles blend the selection a little; a colour within a few steps counts.
bool Near(const QColor& a, const QColor& b) {
    // Each colour channel may differ by up to 7 steps.
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
           std::abs(a.blue() - b.blue()) < 8;
}

// Builds only the 13-byte GIF header: signature and version, width and height as little-endian
// 16-bit values, then the packed field, background and aspect bytes. For 640 x 480 the width bytes
// are 0x80, 0x02. The default 8 bits per pixel is shown later as 256 colors.
QByteArray GifBytes(int w, int h, const char* version = "89a", int bitsPerPixel = 8) {
    QByteArray b("GIF");
    b += version;
    b += char(w & 0xFF);
    b += char(w >> 8);
    b += char(h & 0xFF);
    b += char(h >> 8);
    b += char(0x80 | (bitsPerPixel - 1)); // global colour table, colour resolution bits
    b += char(0);                         // background
    b += char(0);                         // aspect
    return b;
}

void Touch(const QString& path, const QByteArray& bytes = QByteArray()) {
    ASSERT_TRUE(tst::WriteFile(path, bytes));
}

// Access and write time, in nanoseconds since the epoch.
void SetTimeNs(const QString& path, std::int64_t ns) {
    // Splits the nanosecond count into whole seconds and the rest, so t0 seconds plus 500 ns
    // becomes {t0, 500}. Both access and write time get the value, and flag 0 follows a symbolic
    // link to its target.
    const struct timespec t = {static_cast<time_t>(ns / 1000000000), long(ns % 1000000000)};
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void SetTime(const QString& path, std::int64_t unixTime) {
    SetTimeNs(path, unixTime * 1000000000);
}

void SetSize(const QString& path, std::int64_t size) {
    // Growing a file with truncate leaves a hole, so the 5,000,000,000-byte file of the sort test
    // takes no disk space.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), static_cast<off_t>(size)), 0);
}

// Captions in row order, the form most tests compare against.
QStringList Captions(const TJPEGFileListView& list) {
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.Item(i)->Caption();
    return names;
}

// The DisplayRole text of one cell, exactly as a view would show it.
QString Cell(const TJPEGFileListView& list, int row, int column) {
    return list.Model()->data(list.Model()->index(row, column), Qt::DisplayRole).toString();
}

// The first row whose caption matches exactly, letter case included, or -1 when none does.
int Row(const TJPEGFileListView& list, const QString& caption) {
    for (int i = 0; i < list.Count(); ++i)
        if (list.Item(i)->Caption() == caption) return i;
    return -1;
}

// Seconds since the epoch for a local wall-clock time, so the times shown match the ones written
// in any time zone.
std::int64_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch();
}

// A header reader the test controls: each call waits until the test lets
// it through, and records which files were read.
class TGate {
public:
    // Records the file name before waiting, so Entered and WaitEntered count reads that have
    // begun, a blocked one included. It then waits for a permit or the open gate; a permit is used
    // up only while the gate is closed. Every file reads as valid, 10 x 20, RGB.
    bool Read(fmt::TImageFormat, const QString& path, TUniInfoRec& info) {
        std::unique_lock<std::mutex> lock(FMutex);
        FEntered.push_back(QFileInfo(path).fileName());
        FCond.notify_all();
        FCond.wait(lock, [&] { return FPermits > 0 || FOpen; });
        if (!FOpen) --FPermits;
        info.Valid = true;
        info.Width = 10;
        info.Height = 20;
        info.ColorMode = fmt::cmRGB;
        return true;
    }
    // Lets n more reads through; a read that is already waiting proceeds at once.
    void Permit(int n = 1) {
        std::lock_guard<std::mutex> lock(FMutex);
        FPermits += n;
        FCond.notify_all();
    }
    // Lets every read through from now on, those already waiting included.
    void Open() {
        std::lock_guard<std::mutex> lock(FMutex);
        FOpen = true;
        FCond.notify_all();
    }
    // Waits (without letting anything through) until n reads have begun.
    void WaitEntered(std::size_t n) {
        // Waits on the same condition variable that Read notifies when a read begins.
        std::unique_lock<std::mutex> lock(FMutex);
        FCond.wait(lock, [&] { return static_cast<std::size_t>(FEntered.size()) >= n; });
    }
    QStringList Entered() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FEntered;
    }

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    QStringList FEntered;
    int FPermits = 0;
    bool FOpen = false;
};

struct TListFixture : ::testing::Test {
    // Pumps events until no worker thread is alive, so a scan or listing started by one test
    // cannot outlive its list or run into the next test.
    void TearDown() override {
        lumi::platform::PumpUntil([] { return lumi::platform::LiveThreadCount() == 0; });
    }
};

} // namespace

// ---------------------------------------------------------------- listing

using FileListListing = TListFixture;

TEST_F(FileListListing, KindFilterAndEntryTypes) {
    const QString dir = tst::FreshDir("filter");
    for (const char* n : {"A.JPG", "b.gif", "c.png", "d.bmp", "x.TIF", ".hidden.jpg", "notes.txt"})
        Touch(dir + "/" + n);
    QDir(dir).mkdir("folder.jpg");
    QDir(dir).mkdir("plainfolder");
    // link.gif points to a file and is listed like one. dead.gif points nowhere and appears in no
    // row below.
    ASSERT_EQ(::symlink("b.gif", QFile::encodeName(dir + "/link.gif").constData()), 0);
    ASSERT_EQ(::symlink("missing.gif", QFile::encodeName(dir + "/dead.gif").constData()), 0);
    // dirlink.bmp points to a folder, and is listed only in the row that shows folders.
    ASSERT_EQ(::symlink("folder.jpg", QFile::encodeName(dir + "/dirlink.bmp").constData()), 0);
    // A FIFO would block any reader that opened it; a socket cannot be read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.jpg").constData(), 0644), 0);
    // Binding creates sock.gif in the folder. The ASSERT_LT leaves room for a terminating NUL;
    // memcpy copies none, so the zeroed address supplies it.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(dir + "/sock.gif");
    ASSERT_LT(sockPath.size(), static_cast<int>(sizeof addr.sun_path));
    std::memcpy(addr.sun_path, sockPath.constData(), static_cast<std::size_t>(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // Each row gives the kinds, whether hidden entries and folders are shown, and the names
    // expected in order. c.png, notes.txt, dead.gif, pipe.jpg and sock.gif appear in no row.
    // plainfolder appears in none either, since folders need an image extension too. The order
    // mixes folders with files and sorts ".hidden.jpg" before "A.JPG" before "b.gif".
    struct Case {
        const char* name;
        TImageFormats kinds;
        bool hidden, dirs;
        QStringList expected;
    } cases[] = {
        {"default kinds",
         {fmt::ifJPEG, fmt::ifGIF, fmt::ifBMP},
         false,
         false,
         {"A.JPG", "b.gif", "d.bmp", "link.gif"}},
        {"with TIFF",
         {fmt::ifJPEG, fmt::ifGIF, fmt::ifBMP, fmt::ifTIFF},
         false,
         false,
         {"A.JPG", "b.gif", "d.bmp", "link.gif", "x.TIF"}},
        {"GIF only", {fmt::ifGIF}, false, false, {"b.gif", "link.gif"}},
        {"hidden shown", {fmt::ifJPEG}, true, false, {".hidden.jpg", "A.JPG"}},
        {"folders with an image extension",
         {fmt::ifJPEG, fmt::ifBMP},
         false,
         true,
         {"A.JPG", "d.bmp", "dirlink.bmp", "folder.jpg"}},
        {"nothing enabled", TImageFormats(), true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGFileListView list;
        list.SetImageFormats(c.kinds);
        list.SetShowHidden(c.hidden);
        list.SetShowDirs(c.dirs);
        list.SetDirectory(dir);
        EXPECT_EQ(Captions(list), c.expected);
        // The same through the merging refresh of a list that has items.
        list.UpdateFileList();
        // A refresh of a list that already has items merges rather than refills, and must arrive
        // at the same names.
        EXPECT_EQ(Captions(list), c.expected);
    }
    ::close(sock);
}

TEST_F(FileListListing, NewKindsApplyAtTheNextListingOrRefresh) {
    const QString dir = tst::FreshDir("kinds-later");
    Touch(dir + "/a.jpg");
    Touch(dir + "/x.TIF");
    TJPEGFileListView list;
    list.SetDirectory(dir);
    EXPECT_EQ(Captions(list), QStringList({"a.jpg"}));
    TImageFormats kinds = list.ImageFormats();
    kinds.Include(fmt::ifTIFF);
    // The new kinds do not relist at once; the list keeps its items until UpdateFileList.
    list.SetImageFormats(kinds);
    EXPECT_EQ(Captions(list), QStringList({"a.jpg"}));
    list.UpdateFileList();
    EXPECT_EQ(Captions(list), QStringList({"a.jpg", "x.TIF"}));
}

TEST_F(FileListListing, AttrMaskFollowsTheSwitches) {
    TJPEGFileListView list;
    // Starts at 0x20. Showing folders adds 0x10 and showing hidden entries adds 0x06, so both
    // switches give 0x36, and hidden alone gives 0x26.
    EXPECT_EQ(list.AttrMask(), 0x20u);
    list.SetShowDirs(true);
    EXPECT_EQ(list.AttrMask(), 0x30u);
    list.SetShowHidden(true);
    EXPECT_EQ(list.AttrMask(), 0x36u);
    list.SetShowDirs(false);
    EXPECT_EQ(list.AttrMask(), 0x26u);
}

TEST_F(FileListListing, SetDirectoryReloadsOnlyWhenAskedOrDifferent) {
    const QString upper = tst::FreshDir("Shots");
    const QString lower = tst::FreshDir("shots");
    Touch(upper + "/one.jpg");
    Touch(lower + "/two.jpg");
    TJPEGFileListView list;
    list.SetDirectory(upper);
    ASSERT_EQ(Captions(list), QStringList({"one.jpg"}));
    Touch(upper + "/added.jpg");
    // The same folder text again, without ForceReload, is not reread, so added.jpg is missing.
    list.SetDirectory(upper);
    EXPECT_EQ(Captions(list), QStringList({"one.jpg"})) << "same folder text, no reload";
    // ForceReload makes the same text reread once, and the reread clears the flag.
    list.SetForceReload(true);
    list.SetDirectory(upper);
    EXPECT_EQ(Captions(list), QStringList({"added.jpg", "one.jpg"}));
    EXPECT_FALSE(list.ForceReload());
    // Another letter case is another folder here.
    list.SetDirectory(lower);
    EXPECT_EQ(Captions(list), QStringList({"two.jpg"}));
    EXPECT_EQ(list.Item(0)->FullName(), lower + "/two.jpg");
    // A folder that does not exist lists nothing.
    list.SetDirectory(tst::TestHome() + "/no-such-folder");
    EXPECT_EQ(list.Count(), 0);
    // SetDirectoryName changes the folder text that Directory() reports.
    list.SetDirectoryName(lower + "-renamed");
    EXPECT_EQ(list.Directory(), lower + "-renamed");
}

TEST_F(FileListListing, FullNameJoinsWithOneSlash) {
    const QString dir = tst::FreshDir("fullname");
    Touch(dir + "/p.gif");
    TJPEGFileListView list;
    // A trailing slash on the folder does not end up doubled in FullName.
    list.SetDirectory(dir + "/");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0)->FullName(), dir + "/p.gif");
    list.SetDirectory(dir);
    EXPECT_EQ(list.Item(0)->FullName(), dir + "/p.gif");
}

// ---------------------------------------------------------------- sorting

using FileListSorting = TListFixture;

TEST_F(FileListSorting, OrdersByNameSizeAndTime) {
    const QString dir = tst::FreshDir("sort");
    // Sizes past 2^32 and write times in 2044 and 2050 must still order correctly. By time, d.jpg
    // and a.jpg come last, after 2030.
    struct File {
        const char* name;
        std::int64_t size;
        std::int64_t time;
    } files[] = {
        {"b.jpg", 300, LocalTime(2030, 1, 1, 12, 0, 0)},
        {"B.jpg", 100, LocalTime(2001, 5, 6, 7, 8, 10)},
        {"a.gif", 100, LocalTime(2050, 3, 3, 3, 3, 4)}, // top bit of the DOS time set
        {"c.bmp", 5'000'000'000LL, LocalTime(1999, 12, 31, 23, 59, 58)},
        {"d.jpg", 3'000'000'000LL, LocalTime(2044, 1, 1, 0, 0, 0)},
    };
    for (const auto& f : files) {
        Touch(dir + "/" + f.name);
        SetSize(dir + "/" + f.name, f.size); // sparse: no disk space taken
        SetTime(dir + "/" + f.name, f.time);
    }
    TJPEGFileListView list;
    int sortEvents = 0;
    list.OnSortChange = [&](TJPEGFileListView*) { ++sortEvents; };
    // The first listing sorts by name, already the sort type, so it raises no OnSortChange.
    list.SetDirectory(dir);
    struct Case {
        TFileSortType sort;
        QStringList expected;
    } cases[] = {
        {stName, {"a.gif", "B.jpg", "b.jpg", "c.bmp", "d.jpg"}}, // case decides only a tie
        {stSize, {"a.gif", "B.jpg", "b.jpg", "d.jpg", "c.bmp"}}, // equal sizes by name
        {stTime, {"c.bmp", "B.jpg", "b.jpg", "d.jpg", "a.gif"}},
        {stName, {"a.gif", "B.jpg", "b.jpg", "c.bmp", "d.jpg"}}, // case decides only a tie
    };
    EXPECT_EQ(Captions(list), cases[0].expected);
    int expectedEvents = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.sort));
        // An event is expected only when the type really changes. The first row, already by name,
        // adds none; the last, back to name, adds one: three events in all.
        if (c.sort != list.SortType()) ++expectedEvents;
        list.SetSortType(c.sort);
        EXPECT_EQ(Captions(list), c.expected);
        EXPECT_EQ(sortEvents, expectedEvents);
    }
    // The File Size cell shows the 64-bit size in plain digits, with no grouping.
    EXPECT_EQ(Cell(list, Row(list, "c.bmp"), 3), "5000000000");
}

TEST_F(FileListSorting, ColumnClicksAndFocusAcrossASort) {
    const QString dir = tst::FreshDir("columns");
    Touch(dir + "/a.jpg", QByteArray(30, 'x'));
    Touch(dir + "/b.jpg", QByteArray(10, 'x'));
    Touch(dir + "/c.jpg", QByteArray(20, 'x'));
    TJPEGFileListView list;
    list.SetMultiSelect(true);
    list.SetDirectory(dir);
    // No focus has been recorded before the first sort.
    EXPECT_EQ(list.OldFocusIndex(), -1);
    list.SetFocusedIndex(0); // a.jpg
    list.SetSelected(0, true);
    list.SetSelected(2, true); // c.jpg
    TFileListItem* a = list.Item(0);
    int sortEvents = 0;
    list.OnSortChange = [&](TJPEGFileListView*) { ++sortEvents; };
    // Clicks on columns 0, 3 and 4 sort by name, size and time. Clicks on 1, 2 and 5 change
    // nothing. A second click on the current sort column raises no event either.
    struct Case {
        int column;
        TFileSortType expected;
        bool event;
    } cases[] = {{1, stName, false}, {2, stName, false}, {5, stName, false}, {3, stSize, true},
                 {0, stName, true},  {4, stTime, true},  {4, stTime, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const int before = sortEvents;
        list.ColumnClick(c.column);
        EXPECT_EQ(list.SortType(), c.expected);
        EXPECT_EQ(sortEvents - before, c.event ? 1 : 0);
    }
    // Sizes 10, 20 and 30 give b, c, a. The focused a moves from row 0 to row 2, and the selected
    // a and c now stand at rows 2 and 1.
    list.SetSortType(stSize); // b c a
    EXPECT_EQ(Captions(list), QStringList({"b.jpg", "c.jpg", "a.jpg"}));
    EXPECT_EQ(list.Item(list.FocusedIndex()), a) << "the focused item stays focused at its new place";
    EXPECT_TRUE(list.IsSelected(1));
    EXPECT_TRUE(list.IsSelected(2));
    EXPECT_FALSE(list.IsSelected(0));
    // FirstSelectedIndex is the lowest selected row, 1 here.
    EXPECT_EQ(list.FirstSelectedIndex(), 1);
    list.SetSortType(stName);
    EXPECT_EQ(list.OldFocusIndex(), 2) << "where the focus was before this sort";
}

TEST_F(FileListSorting, HeaderClickInTheDetailViewSorts) {
    const QString dir = tst::FreshDir("header-click");
    Touch(dir + "/a.jpg", QByteArray(30, 'x'));
    Touch(dir + "/b.jpg", QByteArray(10, 'x'));
    TJPEGFileListView list;
    list.resize(600, 300);
    list.SetViewStyle(vsReport);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QHeaderView* header = list.DetailWidget()->header();
    // A point 5 pixels into the File Size header section, at half the header's height.
    const QPoint sizeHeader(header->sectionViewportPosition(3) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    EXPECT_EQ(list.SortType(), stSize);
    EXPECT_EQ(Captions(list), QStringList({"b.jpg", "a.jpg"}));
    const QPoint typeHeader(header->sectionViewportPosition(1) + 5, header->height() / 2);
    // The Type header does not sort, so the size order stays.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, typeHeader);
    EXPECT_EQ(list.SortType(), stSize);
}

// ---------------------------------------------------------------- refresh

using FileListRefresh = TListFixture;

TEST_F(FileListRefresh, MergeKeepsItemsAndFiresExactEvents) {
    const QString dir = tst::FreshDir("merge");
    for (const char* n : {"a.jpg", "c.jpg", "e.jpg", "g.jpg"})
        Touch(dir + "/" + n);
    TJPEGFileListView list;
    list.SetMultiSelect(true);
    list.SetDirectory(dir);
    ASSERT_EQ(list.Count(), 4);
    std::map<QString, TFileListItem*> before;
    std::map<QString, QImage*> thumbs;
    for (int i = 0; i < list.Count(); ++i) {
        TFileListItem* item = list.Item(i);
        // Each item gets a thumbnail, so the test can see that items kept through the merge keep
        // theirs.
        item->SetThumb(QImage(8, 8, QImage::Format_RGB32), false, QPoint(4, 4), QPoint(8, 8));
        before[item->Caption()] = item;
        thumbs[item->Caption()] = item->Thumb.get();
    }
    list.SetSelected(Row(list, "e.jpg"), true);

    struct Event {
        int index;
        bool del;
        QString itemAtIndex;
        int count;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    // Records the index, whether it is a deletion, the caption at that index (or of the last item
    // for an append, -1) and the count at that moment.
    list.OnChangeOnRefresh = [&](TJPEGFileListView* l, int index, bool del) {
        // The list answers as edited so far while the refresh runs.
        const TFileListItem* at = index >= 0 ? l->Item(index) : l->Item(l->Count() - 1);
        // Item() gave null for a row past the end, which is why a deletion at the end records an
        // empty caption.
        events.push_back({index, del, at ? at->Caption() : QString(), l->Count()});
    };

    QFile::remove(dir + "/c.jpg");
    Touch(dir + "/d.jpg");
    list.UpdateFileList();
    // c.jpg at row 1 goes first, leaving 3 items with e.jpg at row 1. Then d.jpg is inserted at
    // row 1, giving 4.
    const std::vector<Event> expected = {{1, true, "e.jpg", 3}, {1, false, "d.jpg", 4}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(Captions(list), QStringList({"a.jpg", "d.jpg", "e.jpg", "g.jpg"}));
    for (const char* n : {"a.jpg", "e.jpg", "g.jpg"}) {
        SCOPED_TRACE(n);
        const int row = Row(list, n);
        EXPECT_EQ(list.Item(row), before[n]);
        EXPECT_EQ(list.Item(row)->Thumb.get(), thumbs[n]);
    }
    EXPECT_FALSE(list.Item(Row(list, "d.jpg"))->Thumb);
    // The selection follows e.jpg to its row, and the inserted d.jpg is not selected.
    EXPECT_TRUE(list.IsSelected(Row(list, "e.jpg")));
    EXPECT_FALSE(list.IsSelected(Row(list, "d.jpg")));

    // Beyond the last item: new names appended (-1), old items deleted from
    // the back; a name that changed only in letter case is a new file.
    events.clear();
    QFile::rename(dir + "/a.jpg", dir + "/A.jpg");
    QFile::remove(dir + "/g.jpg");
    Touch(dir + "/h.jpg");
    Touch(dir + "/i.jpg");
    list.UpdateFileList();
    // Exact tie-break: "A.jpg" comes before "a.jpg", so the new name is
    // inserted in front of the item it replaces.
    ASSERT_LT(lumi::platform::CompareDisplayNames("A.jpg", "a.jpg"), 0);
    // Starting from a, d, e, g: A is inserted at 0 (count 5). a is deleted at 1, leaving d there
    // (4). g is deleted at 3, after which row 3 is empty (3). Then h and i are appended as -1,
    // with counts 4 and 5.
    const std::vector<Event> expected2 = {{0, false, "A.jpg", 5},
                                          {1, true, "d.jpg", 4},
                                          {3, true, "", 3},
                                          {-1, false, "h.jpg", 4},
                                          {-1, false, "i.jpg", 5}};
    EXPECT_EQ(events, expected2);
    EXPECT_EQ(Captions(list), QStringList({"A.jpg", "d.jpg", "e.jpg", "h.jpg", "i.jpg"}));
    EXPECT_EQ(list.Item(Row(list, "e.jpg")), before["e.jpg"]);

    // A folder that became empty clears the list without events.
    events.clear();
    // Every file is removed, so the refresh below finds an empty folder.
    for (const QString& n : QDir(dir).entryList(QDir::Files))
        QFile::remove(dir + "/" + n);
    list.UpdateFileList();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(events.empty());
}

// A file written over in place keeps its name, so the merge must look at
// its size and exact write time to see that what it learnt is stale.
TEST_F(FileListRefresh, FilesChangedInPlaceAreReadAgain) {
    struct Case {
        const char* name;
        QByteArray after;     // the new contents, empty for none written
        std::int64_t nsLater; // how much later the write time is then
        bool changed;
        QString sizeText; // the Image Size cell after the rescan
    };
    // A 13-byte 3 x 4 header that every file starts with.
    const QByteArray before = GifBytes(3, 4);
    // same-size writes a 5 x 6 header of the same 13 bytes and moves the time by 1 ns only.
    // grown-same-time adds 16 bytes under the same time. touched keeps its bytes and moves the
    // time 2 s. untouched changes nothing.
    const Case cases[] = {
        {"same-size.gif", GifBytes(5, 6), 1, true, "5 x 6"},
        {"grown-same-time.gif", GifBytes(7, 8) + QByteArray(16, 0), 0, true, "7 x 8"},
        {"touched.gif", {}, 2000000000, true, "3 x 4"},
        {"untouched.gif", {}, 0, false, "3 x 4"},
    };
    const QString dir = tst::FreshDir("changed-in-place");
    const std::int64_t t0 = LocalTime(2020, 5, 6, 7, 8, 10);
    for (const Case& c : cases) {
        Touch(dir + "/" + c.name, before);
        // All four start at the same time with a 500 ns part, so the single nanosecond of
        // same-size is seen only if the merge compares the write times to the nanosecond.
        SetTimeNs(dir + "/" + c.name, t0 * 1000000000 + 500);
    }
    TJPEGFileListView list;
    list.SetDirectory(dir);
    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    std::map<QString, TFileListItem*> items;
    for (const Case& c : cases) {
        TFileListItem* item = list.Item(Row(list, c.name));
        ASSERT_TRUE(item);
        ASSERT_EQ(Cell(list, Row(list, c.name), 2), "3 x 4");
        item->SetThumb(QImage(8, 8, QImage::Format_RGB32), false, QPoint(4, 4), QPoint(3, 4));
        items[c.name] = item;
    }
    // touched.gif is marked as a failed thumbnail. Once its time changes, that mark is cleared
    // along with the thumbnail.
    items["touched.gif"]->ThumbFailed = true;
    items["touched.gif"]->FreeThumb();
    // The time cell before the change, to see it made anew afterwards.
    const QString oldTime = Cell(list, Row(list, "touched.gif"), 4);

    for (const Case& c : cases) {
        if (!c.after.isEmpty()) Touch(dir + "/" + c.name, c.after);
        SetTimeNs(dir + "/" + c.name, t0 * 1000000000 + 500 + c.nsLater);
    }
    int events = 0;
    list.OnChangeOnRefresh = [&](TJPEGFileListView*, int, bool) { ++events; };
    list.UpdateFileList();
    EXPECT_EQ(events, 0) << "no name came or went";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = Row(list, c.name);
        TFileListItem* item = list.Item(row);
        // Changed or not, each name keeps its item object; only what was learnt about it is reset.
        EXPECT_EQ(item, items[c.name]) << "the same object either way";
        EXPECT_EQ(item->Size, QFileInfo(dir + "/" + c.name).size());
        EXPECT_EQ(!item->Thumb && !item->ThumbFailed, c.changed) << "a thumbnail is to be made anew";
        EXPECT_EQ(!item->InfoRead && item->ImageWidth == 0, c.changed) << "the summary is to be read again";
    }
    EXPECT_NE(Cell(list, Row(list, "touched.gif"), 4), oldTime);
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After the rescan the new headers show. touched.gif kept its old bytes, so it reads 3 x 4
        // again.
        EXPECT_EQ(Cell(list, Row(list, c.name), 2), c.sizeText);
        EXPECT_EQ(Cell(list, Row(list, c.name), 3), QString::number(QFileInfo(dir + "/" + c.name).size()));
    }
}

TEST_F(FileListRefresh, CaseVariantsStayListedTogether) {
    const QString dir = tst::FreshDir("case-variants");
    Touch(dir + "/Photo.jpg");
    Touch(dir + "/photo.jpg");
    // Three spellings on a file system that tells case apart are three files.
    Touch(dir + "/PHOTO.JPG");
    TJPEGFileListView list;
    list.SetDirectory(dir);
    EXPECT_EQ(list.Count(), 3);
    int events = 0;
    list.OnChangeOnRefresh = [&](TJPEGFileListView*, int, bool) { ++events; };
    list.UpdateFileList();
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(events, 0) << "an unchanged folder changes nothing";
    // Renaming one of them touches that one only, even with the other
    // spellings beside it.
    list.RenameItem("photo.jpg", "photo-2.jpg");
    // RenameItem matches the exact spelling, so only photo.jpg is renamed.
    EXPECT_EQ(Row(list, "photo.jpg"), -1);
    EXPECT_GE(Row(list, "Photo.jpg"), 0);
    EXPECT_GE(Row(list, "PHOTO.JPG"), 0);
    EXPECT_GE(Row(list, "photo-2.jpg"), 0);
}

TEST_F(FileListRefresh, EmptyListRefreshFillsAndFifoNeverBlocks) {
    const QString dir = tst::FreshDir("fifo");
    TJPEGFileListView list;
    list.SetDirectory(dir);
    EXPECT_EQ(list.Count(), 0);
    // The FIFO named x.jpg is never listed, so the scan below never opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/x.jpg").constData(), 0644), 0);
    Touch(dir + "/y.gif", GifBytes(3, 4));
    int events = 0;
    list.OnChangeOnRefresh = [&](TJPEGFileListView*, int, bool) { ++events; };
    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    list.UpdateFileList();
    EXPECT_EQ(Captions(list), QStringList({"y.gif"}));
    // A refresh of an empty list fills it without raising OnChangeOnRefresh.
    EXPECT_EQ(events, 0) << "an empty list is filled, not merged";
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    EXPECT_EQ(Cell(list, 0, 2), "3 x 4");
}

// ---------------------------------------------------------------- cells

using FileListCells = TListFixture;

TEST_F(FileListCells, TextsOfEveryColumn) {
    const QString dir = tst::FreshDir("cells");
    // The 13-byte header makes a File Size of 13.
    Touch(dir + "/ro.gif", GifBytes(640, 480));
    ::chmod(QFile::encodeName(dir + "/ro.gif").constData(), 0444);
    SetTime(dir + "/ro.gif", LocalTime(2024, 1, 2, 15, 4, 6));
    // A dot name counts as hidden. Mode 0400, like 0444 for ro.gif, leaves no write permission,
    // shown as R.
    Touch(dir + "/.hid.bmp", QByteArray("garbage"));
    ::chmod(QFile::encodeName(dir + "/.hid.bmp").constData(), 0400);
    SetTime(dir + "/.hid.bmp", LocalTime(2024, 7, 8, 0, 0, 0)); // midnight: no time shown
    Touch(dir + "/old.jpg", QByteArray(1234567, '\0'));
    // 1975 lies before the range of DOS times, so its Time cell gets the invalid-time text.
    SetTime(dir + "/old.jpg", LocalTime(1975, 1, 1, 12, 0, 0)); // before DOS times
    TJPEGFileListView list;
    list.SetShowHidden(true);
    list.SetDirectory(dir);
    ASSERT_EQ(Captions(list), QStringList({".hid.bmp", "old.jpg", "ro.gif"}));

    QAbstractItemModel* m = list.Model();
    const QStringList captions = {"Name", "Type", "Image Size", "File Size", "Time", "Attr."};
    ASSERT_EQ(m->columnCount(), 6);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), captions[c]);
    for (int c = 0; c < 6; ++c) {
        const auto align = Qt::Alignment(m->data(m->index(0, c), Qt::TextAlignmentRole).toInt());
        // Only Image Size and File Size are right-aligned.
        EXPECT_EQ(bool(align & Qt::AlignRight), c == 2 || c == 3) << c;
    }
    // A column past the last gives an empty text.
    EXPECT_EQ(m->data(m->index(0, 6), Qt::DisplayRole).toString(), "");

    // Before the scan, Type is a single space and Image Size is empty. File Size is the byte
    // count. A midnight time shows the date alone.
    struct Case {
        const char* name;
        QStringList cells; // columns 0..5 before the scan
    } before[] = {
        {".hid.bmp", {".hid.bmp", " ", "", "7", "7/8/24", "HR"}},
        {"old.jpg", {"old.jpg", " ", "", "1234567", "ungültig", ""}},
        {"ro.gif", {"ro.gif", " ", "", "13", QStringLiteral("1/2/24 3:04:06\u202FPM"), "R"}},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.name);
        const int row = Row(list, c.name);
        for (int col = 0; col < 6; ++col) {
            if (col == 4 && QString(c.name) == "ro.gif") {
                // The separator before AM/PM follows the locale data of the
                // Qt build; the rest is fixed.
                QString t = Cell(list, row, col);
                t.replace(QChar(0x202F), QChar(' '));
                EXPECT_EQ(t, "1/2/24 3:04:06 PM");
                continue;
            }
            EXPECT_EQ(Cell(list, row, col), c.cells[col]) << "column " << col;
        }
    }
    // TimeString is kept on the item once its cell has been made, and matches the cell.
    EXPECT_EQ(list.Item(Row(list, "ro.gif"))->TimeString, Cell(list, Row(list, "ro.gif"), 4))
        << "kept once made";

    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    EXPECT_TRUE(list.Scanned());
    // After the scan the 8-bit GIF shows 2^8 = 256 colors, its version and its size. The
    // unreadable .hid.bmp and the zero-filled old.jpg count as read but show a blank type and no
    // size.
    struct After {
        const char* name;
        QString type, size;
    } after[] = {
        {"ro.gif", "256 colors (89a)", "640 x 480"},
        // Unreadable header: read, no size (left empty, as no picture has
        // the size 0 x 0), blank type.
        {".hid.bmp", " ", ""},
        {"old.jpg", " ", ""},
    };
    for (const auto& a : after) {
        SCOPED_TRACE(a.name);
        const int row = Row(list, a.name);
        EXPECT_TRUE(list.Item(row)->InfoRead);
        EXPECT_EQ(Cell(list, row, 1), a.type);
        EXPECT_EQ(Cell(list, row, 2), a.size);
    }
}

TEST(FileListTime, DosTimeTexts) {
    // DOS file time fields: year minus 1980 from bit 25, month from bit 21, day from bit 16, hour
    // from bit 11, minute from bit 5, and seconds halved in the low five bits. 44 << 25 is 2024,
    // and a seconds field of 30 means 60 seconds, out of range. 29 Feb 2024 is valid, and 127 is
    // 2107, shown as 07.
    struct Case {
        const char* name;
        std::uint32_t dos;
        QString text;
    } cases[] = {
        {"zero", 0, "ungültig"},
        {"month 13", (44u << 25) | (13u << 21) | (1u << 16), "ungültig"},
        {"day 0", (44u << 25) | (1u << 21), "ungültig"},
        {"hour 24", (44u << 25) | (1u << 21) | (1u << 16) | (24u << 11), "ungültig"},
        {"second 60", (44u << 25) | (1u << 21) | (1u << 16) | 30u, "ungültig"},
        {"midnight", (44u << 25) | (2u << 21) | (29u << 16), "2/29/24"},
        {"2107", (127u << 25) | (12u << 21) | (31u << 16), "12/31/07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DosTimeText(c.dos), c.text);
    }
    // The last second of 1979 is before the range, so it gives 0.
    EXPECT_EQ(DosTimeOf(LocalTime(1979, 12, 31, 23, 59, 59)), 0u);
    const std::uint32_t t = DosTimeOf(LocalTime(2050, 6, 7, 8, 9, 11));
    // 2050 - 1980 = 70 in the year field; being over 63, it sets bit 31. 11 seconds become 5
    // two-second steps, rounded down.
    EXPECT_EQ(t >> 25, 70u);
    EXPECT_EQ(t & 0x1F, 5u); // two-second steps
    EXPECT_TRUE(t & 0x80000000u);
}

TEST(FileListItemThumb, SetThumbAndFreeThumb) {
    TFileListItem item(nullptr, "x.jpg");
    QImage source(10, 8, QImage::Format_RGB32);
    source.fill(Qt::red);
    source.setPixel(0, 0, qRgb(0, 0, 255));
    // The 10 x 8 source is scaled to the 6 x 5 asked for, and its blue and red corners survive.
    // The last argument is the picture's own size, 1000 x 800.
    item.SetThumb(source, false, QPoint(6, 5), QPoint(1000, 800));
    ASSERT_TRUE(item.Thumb);
    EXPECT_EQ(item.Thumb->size(), QSize(6, 5));
    EXPECT_EQ(item.Thumb->pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(item.Thumb->pixel(5, 4), qRgb(255, 0, 0));
    EXPECT_EQ(item.ImageWidth, 1000);
    EXPECT_EQ(item.ImageHeight, 800);
    EXPECT_FALSE(item.ThumbFailed);
    QImage* same = item.Thumb.get();
    // A second thumbnail reuses the same QImage and keeps the picture size already known.
    item.SetThumb(source, false, QPoint(4, 4), QPoint(1, 1));
    EXPECT_EQ(item.Thumb.get(), same);
    EXPECT_EQ(item.Thumb->size(), QSize(4, 4));
    EXPECT_EQ(item.ImageWidth, 1000) << "a known size is kept";
    // A failed thumbnail frees the image and sets ThumbFailed; the next success clears the flag
    // again.
    item.SetThumb(source, true, QPoint(4, 4), QPoint(1, 1));
    EXPECT_TRUE(item.ThumbFailed);
    EXPECT_FALSE(item.Thumb);
    item.SetThumb(source, false, QPoint(2, 2), QPoint(1, 1));
    EXPECT_FALSE(item.ThumbFailed);
    item.FreeThumb();
    EXPECT_FALSE(item.Thumb);
}

TEST_F(FileListCells, SelectedRowIsPaintedHighlighted) {
    const QString dir = tst::FreshDir("paint");
    Touch(dir + "/a.gif", GifBytes(1, 1));
    Touch(dir + "/b.gif", GifBytes(1, 1));
    TJPEGFileListView list;
    list.resize(500, 200);
    list.SetViewStyle(vsReport);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    TDetailTable* view = list.DetailWidget();
    // File Size is right-aligned, so the left edge of its cell is bare row background.
    const QRect row1 = view->visualRect(list.Model()->index(1, 3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(list.Model()->index(1, 0)).center());
    EXPECT_TRUE(list.IsSelected(1));
    const QImage shot = view->viewport()->grab().toImage();
    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = view->palette().color(QPalette::Active, QPalette::Base);
    // The empty part of the File Size cell shows the row's background.
    const QPoint probe(row1.left() + 2, row1.center().y());
    // Two pixels into the selected row's File Size cell, the highlight colour shows.
    EXPECT_TRUE(Near(QColor(shot.pixel(probe)), highlight));
    const QRect row0 = view->visualRect(list.Model()->index(0, 3));
    // The unselected row 0 shows the base colour at the same spot.
    EXPECT_TRUE(Near(QColor(shot.pixel(row0.left() + 2, row0.center().y())), base));
}

TEST_F(FileListCells, FocusedItemEventOncePerItem) {
    const QString dir = tst::FreshDir("focus");
    for (const char* n : {"a.gif", "b.gif", "c.gif"})
        Touch(dir + "/" + n);
    TJPEGFileListView list;
    list.resize(400, 200);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QStringList seen;
    list.OnFocusedItemChange = [&](TJPEGFileListView*, TFileListItem* item) { seen << item->Caption(); };
    QListView* view = list.ListWidget();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(list.Model()->index(1, 0)).center());
    // Down moves the focus from b to c, raising the second event.
    QTest::keyClick(view, Qt::Key_Down);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(list.Model()->index(2, 0)).center());
    // The click on c, already focused, raises no third event.
    EXPECT_EQ(seen, QStringList({"b.gif", "c.gif"}));
}

// The detail view answers the keys as a list of rows: the arrows up and
// down and the pages move the focus a row or a page, Home and End go to
// the first and last row, left and right scroll the columns and keep the
// focus, and the whole focused row is selected.
TEST_F(FileListCells, DetailViewKeysMoveByRows) {
    const QString dir = tst::FreshDir("detail-keys");
    // Sixty files, k00 to k59, zero-padded so that name order is number order.
    for (int i = 0; i < 60; ++i)
        Touch(dir + QStringLiteral("/k%1.gif").arg(i, 2, 10, QLatin1Char('0')));
    TJPEGFileListView list;
    list.resize(200, 300);
    list.SetViewStyle(vsReport);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    TDetailTable* view = list.DetailWidget();
    view->setFocus();
    list.SetFocusedIndex(0);
    list.SetSelected(0, true);
    // The rows that fit in the viewport. It must lie between 3 and 58 so that Page Down moves more
    // than a row or two and still stops short of the end.
    const int page = view->viewport()->height() / view->RowHeight();
    ASSERT_GT(page, 2);
    ASSERT_LT(page, 59);
    struct Case {
        const char* name;
        Qt::Key key;
        int row; // the focused row afterwards
    };
    const Case cases[] = {
        {"down", Qt::Key_Down, 1},
        {"down again", Qt::Key_Down, 2},
        {"up", Qt::Key_Up, 1},
        {"right keeps the row", Qt::Key_Right, 1},
        {"left keeps the row", Qt::Key_Left, 1},
        {"end", Qt::Key_End, 59},
        {"home", Qt::Key_Home, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(view, c.key);
        EXPECT_EQ(list.FocusedIndex(), c.row);
        EXPECT_TRUE(list.IsSelected(c.row));
        EXPECT_EQ(list.FirstSelectedIndex(), c.row) << "one row selected";
        // Every column of the focused row is selected, not just its first cell.
        for (int column = 0; column < TFileListModel::ColumnCount; ++column)
            EXPECT_TRUE(list.SelectionModel()->isSelected(list.Model()->index(c.row, column))) << column;
    }
    // A page down moves by about the rows in sight.
    QTest::keyClick(view, Qt::Key_PageDown);
    // From row 0, Page Down ends somewhere between page - 2 and page + 1.
    EXPECT_GE(list.FocusedIndex(), page - 2);
    EXPECT_LE(list.FocusedIndex(), page + 1);
    // Right scrolls a view narrower than its columns, and left back.
    ASSERT_GT(view->horizontalScrollBar()->maximum(), 0);
    // At 200 px the view is narrower than its six columns, so there is something to scroll.
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_GT(view->horizontalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
    // No grid and no row header: the first cell starts at the left edge.
    EXPECT_FALSE(view->showGrid());
    // Without a row header the first cell starts at x 0.
    EXPECT_FALSE(view->verticalHeader()->isVisible());
    EXPECT_EQ(view->visualRect(list.Model()->index(0, 0)).left(), 0);
}

// ---------------------------------------------------------------- renaming

using FileListRename = TListFixture;

TEST_F(FileListRename, EditorProtectsTheExtension) {
    const QString dir = tst::FreshDir("rename");
    Touch(dir + "/photo.jpg");
    Touch(dir + "/README");
    TJPEGFileListView list;
    list.resize(400, 200);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QStringList edited;
    list.OnEdited = [&](TJPEGFileListView*, TFileListItem* item, QString& name) {
        edited << item->Caption() + " -> " + name;
    };
    list.EditItem(0);
    QApplication::processEvents();
    QLineEdit* editor = list.EditHandle();
    ASSERT_NE(editor, nullptr);
    // The extension is kept aside while editing, and the selection covers only the base name.
    EXPECT_EQ(list.StoredExt(), ".jpg");
    EXPECT_EQ(editor->text(), "photo.jpg");
    EXPECT_EQ(editor->selectedText(), "photo");
    QTest::keyClicks(editor, "new");
    EXPECT_EQ(editor->text(), "new.jpg") << "typing replaces the base name only";
    // Caret not at the end: the dot is an ordinary character.
    editor->setCursorPosition(1);
    // With the caret inside the name, the dot is simply inserted at the caret.
    QTest::keyClick(editor, '.');
    EXPECT_EQ(editor->text(), "n.ew.jpg");
    editor->setText("new");
    editor->setCursorPosition(3);
    // A dot typed at the end of a name that has lost its extension puts the stored extension back
    // and selects it.
    QTest::keyClick(editor, '.');
    EXPECT_EQ(editor->text(), "new.jpg");
    EXPECT_EQ(editor->selectedText(), "jpg");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    // OnEdited runs once, with the old caption and the new name.
    EXPECT_EQ(edited, QStringList({"photo.jpg -> new.jpg"}));
    EXPECT_EQ(list.Item(0)->Caption(), "new.jpg");
}

TEST_F(FileListRename, EditedHandlerDecidesAndEditingCanRefuse) {
    const QString dir = tst::FreshDir("rename-refuse");
    Touch(dir + "/a.gif");
    TJPEGFileListView list;
    list.resize(400, 200);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The handler replaces the typed name, and its choice becomes the caption.
    list.OnEdited = [](TJPEGFileListView*, TFileListItem*, QString& name) { name = "kept.gif"; };
    list.EditItem(0);
    QApplication::processEvents();
    ASSERT_TRUE(list.EditHandle());
    list.EditHandle()->setText("other.gif");
    QTest::keyClick(list.EditHandle(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(list.Item(0)->Caption(), "kept.gif");

    // OnEditing refusing means no editor opens.
    list.OnEditing = [](TJPEGFileListView*, TFileListItem*, bool& allow) { allow = false; };
    list.EditItem(0);
    QApplication::processEvents();
    EXPECT_FALSE(list.EditHandle());
    list.OnEditing = nullptr;
    // A read-only list opens no editor either.
    list.SetReadOnly(true);
    list.EditItem(0);
    QApplication::processEvents();
    EXPECT_FALSE(list.EditHandle());
}

TEST_F(FileListRename, RefreshInsideTheEditedHandlerIsSafe) {
    const QString dir = tst::FreshDir("rename-refresh");
    Touch(dir + "/a.gif");
    Touch(dir + "/b.gif");
    TJPEGFileListView list;
    list.resize(400, 200);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The handler renames on disk and the folder is merged before it returns.
    list.OnEdited = [&](TJPEGFileListView* l, TFileListItem* item, QString& name) {
        // The handler renames on disk and refreshes inside the edit's own completion.
        QFile::rename(item->FullName(), dir + "/" + name);
        l->UpdateFileList();
    };
    list.EditItem(0);
    QApplication::processEvents();
    ASSERT_TRUE(list.EditHandle());
    list.EditHandle()->setText("c.gif");
    QTest::keyClick(list.EditHandle(), Qt::Key_Return);
    QApplication::processEvents();
    // The merge kept b and found c, with no leftover a.
    EXPECT_EQ(Captions(list), QStringList({"b.gif", "c.gif"}));
}

TEST_F(FileListRename, NameWithoutExtensionTakesADot) {
    const QString dir = tst::FreshDir("rename-noext");
    Touch(dir + "/x.gif");
    TJPEGFileListView list;
    list.resize(400, 200);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Renames only the item's caption, to a name without an extension.
    list.RenameItem("x.gif", "plain");
    list.EditItem(0);
    QApplication::processEvents();
    QLineEdit* editor = list.EditHandle();
    ASSERT_NE(editor, nullptr);
    // No extension is stored, so a dot at the end stays a literal dot.
    EXPECT_EQ(list.StoredExt(), "");
    EXPECT_EQ(editor->selectedText(), "plain");
    editor->setCursorPosition(5);
    QTest::keyClick(editor, '.');
    EXPECT_EQ(editor->text(), "plain.");
    // Escape ends the edit without renaming.
    QTest::keyClick(editor, Qt::Key_Escape);
}

// ---------------------------------------------------------------- header scan

using FileListScan = TListFixture;

namespace {
// Files f0.gif to f(n-1).gif; f(i) has a header of (i+1) x 2.
QString MakeScanFolder(const char* name, int files) {
    const QString dir = tst::FreshDir(name);
    for (int i = 0; i < files; ++i)
        tst::WriteFile(dir + QString("/f%1.gif").arg(i), GifBytes(i + 1, 2));
    return dir;
}
} // namespace

TEST_F(FileListScan, RunsInTheDetailViewWithProgress) {
    const QString dir = MakeScanFolder("scan-progress", 4);
    QProgressBar bar;
    bar.hide();
    TJPEGFileListView list;
    list.SetProgressBar(&bar);
    list.SetDirectory(dir);
    list.SetAutoScan(true);
    // AutoScan alone starts nothing outside the detail view.
    EXPECT_FALSE(list.ThreadRunning()) << "no scan outside the detail view";
    TGate gate;
    list.SetInfoReader(
        [&](fmt::TImageFormat k, const QString& p, TUniInfoRec& i) { return gate.Read(k, p, i); });
    // Entering the detail view starts the scan and shows the progress bar at 0.
    list.SetViewStyle(vsReport);
    EXPECT_TRUE(list.ThreadRunning());
    EXPECT_TRUE(list.Scanned());
    EXPECT_FALSE(bar.isHidden());
    EXPECT_EQ(bar.value(), 0);
    // Two permits let f0 and f1 through; the read of f2 then blocks.
    gate.Permit(2);
    lumi::platform::PumpUntil([&] { return list.Item(1)->InfoRead; });
    // Progress is the row index over the count: row 1 of 4 gives 1 * 100 / 4 = 25.
    EXPECT_EQ(bar.value(), 25); // after item 1 of 4
    // InfoRec holds the last record taken in, with the gate's width of 10.
    EXPECT_EQ(list.InfoRec().Width, 10);
    gate.Open();
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    // The bar is hidden again when the scan ends, and the files were read in row order.
    EXPECT_TRUE(bar.isHidden());
    EXPECT_TRUE(list.Scanned());
    EXPECT_EQ(gate.Entered(), QStringList({"f0.gif", "f1.gif", "f2.gif", "f3.gif"}));
    // The RGB colour mode shows with a trailing space; the size comes from the reader.
    EXPECT_EQ(Cell(list, 3, 1), "RGB ");
    EXPECT_EQ(Cell(list, 3, 2), "10 x 20");
}

TEST_F(FileListScan, StyleSwitchStopsItAndTheNextScanSkipsReadItems) {
    const QString dir = MakeScanFolder("scan-switch", 5);
    TJPEGFileListView list;
    TGate gate;
    list.SetInfoReader(
        [&](fmt::TImageFormat k, const QString& p, TUniInfoRec& i) { return gate.Read(k, p, i); });
    list.SetDirectory(dir);
    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    gate.Permit(2);
    lumi::platform::PumpUntil([&] { return list.Item(1)->InfoRead; });
    // Three reads have begun with only two permits, so the worker blocks on f2.
    gate.WaitEntered(3); // the worker is inside the read of f2
    // Leaving the detail view stops the scan, and Scanned turns false at once.
    list.SetViewStyle(vsList);
    EXPECT_FALSE(list.Scanned());
    // The read of f2 finishes, but its result arrives after the stop and is dropped.
    gate.Permit(1);
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    EXPECT_FALSE(list.Scanned());
    EXPECT_FALSE(list.Item(2)->InfoRead) << "a result after the stop is dropped";
    // Back in the detail view: item 0 again, then only what was not read.
    gate.Open();
    // Back in the details with the gate open, the scan runs to the end.
    list.SetViewStyle(vsReport);
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    EXPECT_TRUE(list.Scanned());
    // f0 again, f1 skipped as read, f2 again since its result was dropped, then f3 and f4.
    EXPECT_EQ(gate.Entered(),
              QStringList({"f0.gif", "f1.gif", "f2.gif", "f0.gif", "f2.gif", "f3.gif", "f4.gif"}));
    // Once it ran through, entering the detail view again starts nothing.
    list.SetViewStyle(vsList);
    // The scan has run through, so entering the detail view again starts no thread.
    list.SetViewStyle(vsReport);
    EXPECT_FALSE(list.ThreadRunning());
}

TEST_F(FileListScan, StopWaitedForWhileASynchronisedCallIsPending) {
    const QString dir = MakeScanFolder("scan-pending", 3);
    TJPEGFileListView list;
    // Atomic because the worker increments it while the test thread reads it.
    std::atomic<int> reads{0};
    list.SetInfoReader([&](fmt::TImageFormat, const QString&, TUniInfoRec& info) {
        ++reads;
        info.Valid = true;
        info.Width = 7;
        return true;
    });
    list.SetDirectory(dir);
    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    // The reader hands its results over without waiting, so it has read
    // every file and now waits in its closing synchronised call; the
    // refresh stops it and must wait without deadlocking.
    while (!lumi::platform::SynchronizePending())
        std::this_thread::yield();
    EXPECT_TRUE(list.ThreadRunning());
    // Auto-scan off, so the refresh below stops the scan without starting a new one.
    list.SetAutoScan(false);
    list.UpdateFileList();
    EXPECT_FALSE(list.ThreadRunning());
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_FALSE(list.Item(i)->InfoRead) << i << ": results not taken in before the stop are dropped";
    // All three files were read on the worker, yet none is marked read on the interface side.
    EXPECT_EQ(reads.load(), 3);
}

TEST_F(FileListScan, ResultsGoInByBatchesInRowOrderWithoutAWaitPerFile) {
    constexpr int Files = 700;
    const QString dir = MakeScanFolder("scan-batches", Files);
    QProgressBar bar;
    TJPEGFileListView list;
    list.SetProgressBar(&bar);
    std::mutex lock;
    QStringList entered;
    // Records names under a mutex, because the worker calls the reader.
    list.SetInfoReader([&](fmt::TImageFormat kind, const QString& path, TUniInfoRec& info) {
        {
            std::lock_guard guard(lock);
            entered << QFileInfo(path).fileName();
        }
        return lumi::formats::GetUniInfo(kind, path, info);
    });
    list.SetDirectory(dir);
    ASSERT_EQ(list.Count(), Files);
    int updates = 0;
    // Counts dataChanged signals whose column range touches Type or Image Size.
    QObject::connect(list.Model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         if (from.column() <= 2 && to.column() >= 1) ++updates;
                     });
    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    // Nothing is let through here: a reader that waited for the interface
    // thread after each file would stop at the first.
    const auto allRead = [&] {
        std::lock_guard guard(lock);
        return entered.size() == Files;
    };
    // Waits up to 20,000 ms without pumping events, so all 700 reads must finish without the
    // interface thread.
    for (int i = 0; i < 20000 && !allRead(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(allRead());
    EXPECT_FALSE(list.Item(0)->InfoRead) << "results go in on the interface thread only";
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    EXPECT_TRUE(list.Scanned());
    // At most 4 updates for 700 rows, because cells change a batch at a time.
    EXPECT_LE(updates, 4) << "the cells of a batch are updated at once";
    // The last progress value belongs to row 699 of 700: 100.0 * 699 / 700 = 99.86, rounded to
    // 100.
    EXPECT_EQ(bar.value(), qRound(100.0 * (Files - 1) / Files));
    QStringList rows;
    for (int i = 0; i < list.Count(); ++i) {
        rows << list.Item(i)->Caption();
        TUniInfoRec info;
        lumi::formats::GetUniInfo(fmt::ifGIF, list.Item(i)->FullName(), info);
        ASSERT_TRUE(list.Item(i)->InfoRead) << i;
        EXPECT_EQ(Cell(list, i, 2), QString("%1 x %2").arg(info.Width).arg(info.Height)) << i;
    }
    // The reader saw the files in row order.
    EXPECT_EQ(entered, rows) << "read in row order";
}

TEST_F(FileListScan, DestroyingTheListWaitsForAPendingWorker) {
    const QString dir = MakeScanFolder("scan-destroy", 3);
    auto list = std::make_unique<TJPEGFileListView>();
    // A reader that fails every file still brings the worker to its closing synchronised call.
    list->SetInfoReader([](fmt::TImageFormat, const QString&, TUniInfoRec&) { return false; });
    list->SetDirectory(dir);
    list->SetAutoScan(true);
    list->SetViewStyle(vsReport);
    while (!lumi::platform::SynchronizePending())
        std::this_thread::yield();
    // The list is destroyed while that call is pending; the destructor has to wait for the worker.
    list.reset();
    lumi::platform::PumpUntil([] { return lumi::platform::LiveThreadCount() == 0; });
    EXPECT_EQ(lumi::platform::LiveThreadCount(), 0);
}

TEST_F(FileListScan, SortDuringAScanRestartsItAndRefreshRescansOnlyNewFiles) {
    const QString dir = MakeScanFolder("scan-sort", 3);
    TJPEGFileListView list;
    TGate gate;
    list.SetInfoReader(
        [&](fmt::TImageFormat k, const QString& p, TUniInfoRec& i) { return gate.Read(k, p, i); });
    list.SetDirectory(dir);
    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    // Once the first read has begun, every read is let through.
    gate.WaitEntered(1);
    gate.Open();
    // The sort happens while that first scan is under way.
    list.SetSortType(stTime); // stops the running scan and starts a new one
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    EXPECT_TRUE(list.Scanned());
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_TRUE(list.Item(i)->InfoRead);
    // The reads so far, so that the next scan's reads can be taken apart from them.
    const qsizetype readsBefore = gate.Entered().size();
    tst::WriteFile(dir + "/new.gif", GifBytes(5, 5));
    list.UpdateFileList();
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    const QStringList after = gate.Entered().mid(readsBefore);
    // Item 0 is always read again; of the rest only the new file.
    ASSERT_EQ(after.size(), 2);
    // Of the two reads, one is item 0 again and the other the new file.
    EXPECT_EQ(after[0], list.Item(0)->Caption());
    EXPECT_EQ(after[1], "new.gif");
}

// ---------------------------------------------------------------- column widths

using FileListColumns = TListFixture;

TEST_F(FileListColumns, FitHeaderAndCellsAndKeepWhatTheUserDragged) {
    const QString dir = tst::FreshDir("columns");
    Touch(dir + "/a photo with a rather long name from the camera.jpg", QByteArray(123456, 'x'));
    Touch(dir + "/b.gif", GifBytes(3000, 2000));
    TJPEGFileListView list;
    list.resize(900, 300);
    list.SetViewStyle(vsReport);
    list.SetInfoReader([](fmt::TImageFormat, const QString&, TUniInfoRec& info) {
        info.Valid = true;
        info.Width = 30000;
        info.Height = 20000;
        info.ColorMode = fmt::cmRGB;
        return true;
    });
    list.SetAutoScan(true);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    QApplication::processEvents();
    TDetailTable* view = list.DetailWidget();
    QHeaderView* header = view->header();
    const QFontMetrics fm(view->font());
    // A section fits when it is wider than its header caption and than every cell text in its
    // column.
    auto fits = [&](int column) {
        SCOPED_TRACE(column);
        const int width = header->sectionSize(column);
        EXPECT_GT(width, fm.horizontalAdvance(list.Model()->headerData(column, Qt::Horizontal).toString()));
        for (int r = 0; r < list.Count(); ++r)
            EXPECT_GT(width, fm.horizontalAdvance(Cell(list, r, column)))
                << Cell(list, r, column).toStdString();
    };
    for (int c = 0; c < 6; ++c)
        fits(c);
    // The reader's 30000 x 20000 gives the widest Image Size text, and it still fits.
    EXPECT_EQ(Cell(list, 0, 2), "30000 x 20000");

    // A width the user gives a column stays when the next folder is filled;
    // the others follow the new contents.
    header->resizeSection(0, 60);
    const QString other = tst::FreshDir("columns-other");
    // 1234567890 % 1000 = 890 bytes, a size whose text differs from the first folder's.
    Touch(other + "/c.jpg", QByteArray(1234567890 % 1000, 'x'));
    list.SetDirectory(other);
    QApplication::processEvents();
    // The width the user dragged stays, while columns 3 and 4 are fitted anew.
    EXPECT_EQ(header->sectionSize(0), 60);
    fits(3);
    fits(4);
}

// The header scan's results come in batches of many rows with few distinct
// texts; the Type and Image Size columns grow to the widest of them, each
// text laid out once a batch rather than once a row.
TEST_F(FileListColumns, GrowingToABatchLaysOutEachTextOnce) {
    // Counts sizeHint calls per column, that is, how many times a cell text is laid out.
    class TCountingDelegate : public QStyledItemDelegate {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
            ++Calls[index.column()];
            return QStyledItemDelegate::sizeHint(option, index);
        }
        mutable std::map<int, int> Calls;
    };
    const QString dir = tst::FreshDir("columns-batch");
    constexpr int Files = 300;
    for (int i = 0; i < Files; ++i)
        Touch(dir + QString("/f%1.jpg").arg(i, 3, 10, QChar('0')), "x");
    TJPEGFileListView list;
    list.resize(900, 300);
    list.SetViewStyle(vsReport);
    // Two sizes, alternating; one colour mode and subtype.
    list.SetInfoReader([](fmt::TImageFormat, const QString& path, TUniInfoRec& info) {
        // Names ending in "1.jpg" (f001, f011 and so on, one name in ten) read as 12000 x 9000,
        // the rest as 40 x 30.
        const bool wide = path.endsWith(QLatin1String("1.jpg"));
        info.Valid = true;
        info.Width = wide ? 12000 : 40;
        info.Height = wide ? 9000 : 30;
        info.ColorMode = fmt::cmRGB;
        return true;
    });
    list.SetAutoScan(true);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    QApplication::processEvents();
    ASSERT_EQ(list.Count(), Files);
    TDetailTable* view = list.DetailWidget();
    const QFontMetrics fm(view->font());
    EXPECT_GT(view->header()->sectionSize(2), fm.horizontalAdvance("12000 x 9000"));

    // Installed after the scan, so only the call below is counted.
    auto* counting = new TCountingDelegate(view);
    view->setItemDelegate(counting);
    auto* model = dynamic_cast<TFileListModel*>(list.Model());
    ASSERT_NE(model, nullptr);
    // Reports all 300 rows of Type and Image Size changed at once, as one batch does.
    model->CellsChanged(0, Files - 1, 1, 2);
    // One Type text is laid out at most twice, and two Image Size texts at most four times, not
    // once per row.
    EXPECT_LE(counting->Calls[1], 2) << "one Type text";
    EXPECT_LE(counting->Calls[2], 4) << "two Image Size texts";
}

// One very long name: in the detail view the Name column takes at most half
// the view, so every other column stays in sight, and the name shows whole
// in a tooltip; in the list view the columns are as wide as the names shown
// (no wider than the view), so no name of ordinary length is cut.
TEST_F(FileListColumns, ALongNameNeitherPushesColumnsAwayNorCutsTheOthers) {
    const QString dir = tst::FreshDir("columns-long");
    // 200 n characters plus ".jpg": 204 characters.
    const QString longName = QString(200, 'n') + ".jpg";
    const QString ordinary = "holiday at the lake, evening.jpg";
    for (const QString& name : {longName, ordinary, QString("a.jpg")})
        Touch(dir + "/" + name, "x");
    TJPEGFileListView list;
    list.resize(800, 300);
    list.SetViewStyle(vsReport);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QApplication::processEvents();
    TDetailTable* detail = list.DetailWidget();
    QHeaderView* header = detail->header();
    const int viewWidth = detail->viewport()->width();
    EXPECT_LE(header->sectionSize(0), viewWidth / 2);
    // Even capped, the column is wide enough for the ordinary name.
    EXPECT_GT(header->sectionSize(0), QFontMetrics(detail->font()).horizontalAdvance(ordinary));
    EXPECT_LE(header->sectionPosition(5) + header->sectionSize(5), viewWidth)
        << "the last column is in sight";

    // The cap follows the view's width.
    list.resize(1200, 300);
    // After the resize the cap follows the new width, and the Name column grows past the old half.
    QApplication::processEvents();
    EXPECT_LE(header->sectionSize(0), detail->viewport()->width() / 2);
    EXPECT_GT(header->sectionSize(0), viewWidth / 2);

    // The tooltip names a cut name whole, and stays away from names that fit.
    auto tipAt = [&](QAbstractItemView* view, const QString& caption) {
        // Clears any earlier tooltip and waits until it has gone, so the answer belongs to this
        // help event.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
        const QRect cell = view->visualRect(list.Model()->index(Row(list, caption), 0));
        // A tooltip request at the cell centre, with both viewport and global positions.
        QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(detail, longName), longName);
    EXPECT_EQ(tipAt(detail, "a.jpg"), QString());

    // The list view is the same data in one column of names.
    list.SetViewStyle(vsList);
    QApplication::processEvents();
    QListView* plain = list.ListWidget();
    const QFontMetrics fm(plain->font());
    // The ordinary name fits its cell.
    const QRect ordinaryCell = plain->visualRect(list.Model()->index(Row(list, ordinary), 0));
    EXPECT_GT(ordinaryCell.width(), fm.horizontalAdvance(ordinary)) << "an ordinary name is not cut";
    const QRect longCell = plain->visualRect(list.Model()->index(Row(list, longName), 0));
    // The long name's cell is no wider than the viewport.
    EXPECT_LE(longCell.width(), plain->viewport()->width());
    EXPECT_EQ(tipAt(plain, longName), longName);
    EXPECT_EQ(tipAt(plain, ordinary), QString());

    // Shorter names shown, narrower columns.
    QFile::remove(dir + "/" + longName);
    // The refresh drops the long name, and the cells shrink to the names left.
    list.UpdateFileList();
    QApplication::processEvents();
    const QRect after = plain->visualRect(list.Model()->index(Row(list, ordinary), 0));
    EXPECT_GT(after.width(), fm.horizontalAdvance(ordinary));
    // Narrower now: under the ordinary name plus eight average characters.
    EXPECT_LT(after.width(), fm.horizontalAdvance(ordinary) + 8 * fm.averageCharWidth());
}

// ------------------------------------------------------- names as bytes

// Names that are not UTF-8 and names that decode alike: every one is listed
// (refresh included), shown with U+FFFD for what does not decode, and its
// item reaches its own file.
TEST_F(FileListListing, EveryNameIsListedAndReachesItsOwnFile) {
    const QString dir = tst::FreshDir("oddnames");
    // The folder path as native bytes, to join with raw name bytes.
    const QByteArray d = lumi::platform::NativeName(dir);
    const QString fffd(QChar(0xFFFD));
    struct Case {
        const char* Name;
        QByteArray Bytes;
        QString Shown;
    };
    // Bytes is the name on disk and Shown its display text. Name is also the file's content, so
    // each file's size is its name's length, and reading the content proves which file an item
    // reaches.
    const std::vector<Case> cases = {
        {"Latin-1", "caf\xe9.jpg", "caf" + fffd + ".jpg"},
        {"mark pair: with",
         "\xef\xbb\xbf"
         "dup.jpg",
         QStringLiteral("\ufeffdup.jpg")},
        {"mark pair: without", "dup.jpg", "dup.jpg"},
        {"broken sequence", "x\xe2\x82.gif", "x" + fffd + fffd + ".gif"},
        {"lone continuation", "\x80.bmp", fffd + ".bmp"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(tst::WriteRawFile(d + '/' + c.Bytes, c.Name));
    // Folders of each kind, listed when folders are asked for.
    ASSERT_TRUE(tst::MakeRawFolder(d + "/Sommer_\xe9t\xe9.jpg"));
    TJPEGFileListView list;
    list.SetDirectory(dir);
    // Pass 0 checks the first listing and pass 1 the merge of a refresh; the refresh runs at the
    // end of each pass.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "listing" : "refresh");
        ASSERT_EQ(list.Count(), int(cases.size()));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            // The row is looked up by the text decoded from the bytes, the same text the list
            // holds as the caption.
            const int row = Row(list, lumi::platform::PathFromNative(c.Bytes));
            ASSERT_GE(row, 0);
            EXPECT_EQ(Cell(list, row, 0), c.Shown);
            // The size of the content written, that is, the length of the case's name.
            EXPECT_EQ(Cell(list, row, 3), QString::number(qstrlen(c.Name)));
            // FullName maps back to the exact bytes on disk, not to the text shown.
            EXPECT_EQ(lumi::platform::NativeName(list.Item(row)->FullName()), d + '/' + c.Bytes);
            EXPECT_EQ(tst::ReadRawFile(lumi::platform::NativeName(list.Item(row)->FullName())), c.Name);
        }
        list.UpdateFileList();
    }
    // The raw-named folder is listed once folders are shown.
    list.SetShowDirs(true);
    list.SetDirectory(dir);
    EXPECT_GE(Row(list, lumi::platform::PathFromNative("Sommer_\xe9t\xe9.jpg")), 0);
    EXPECT_EQ(list.Count(), int(cases.size()) + 1);
}

TEST_F(FileListRename, AnEditOfAShownNameKeepsItsBytes) {
    const QString dir = tst::FreshDir("rename-odd");
    ASSERT_TRUE(tst::WriteRawFile(lumi::platform::NativeName(dir) + "/caf\xe9.jpg", "x"));
    TJPEGFileListView list;
    list.resize(400, 200);
    list.SetDirectory(dir);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QList<QByteArray> edited;
    list.OnEdited = [&](TJPEGFileListView*, TFileListItem*, QString& name) {
        edited << lumi::platform::NativeName(name);
    };
    list.EditItem(0);
    QApplication::processEvents();
    QLineEdit* editor = list.EditHandle();
    ASSERT_NE(editor, nullptr);
    const QString fffd(QChar(0xFFFD));
    // The byte 0xE9 shows as U+FFFD, and the selection takes the base name with it.
    EXPECT_EQ(editor->text(), "caf" + fffd + ".jpg");
    EXPECT_EQ(editor->selectedText(), "caf" + fffd);
    // The caret goes after the fourth character, just past U+FFFD, with nothing selected.
    editor->setCursorPosition(4);
    editor->deselect();
    QTest::keyClicks(editor, "-2");
    EXPECT_EQ(editor->text(), "caf" + fffd + "-2.jpg");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    // The new name's native bytes keep the original 0xE9, not the encoding of U+FFFD.
    EXPECT_EQ(edited, QList<QByteArray>{"caf\xe9-2.jpg"});
}

// ---------------------------------------------------------------- large folders

namespace {

// A folder of count image files (hard links to one small file, made in an
// order unlike the names' order) and one other file in ten, which the list
// leaves out. A file takes at most 60,000 links: more go to copies of it.
// Returns the names listed.
QStringList MakeLinkedFolder(const QString& dir, int count) {
    const QByteArray d = lumi::platform::NativeName(dir);
    // One source file per 60,000 links.
    constexpr int LinksPerSource = 60000;
    QByteArray source;
    QStringList listed;
    for (int i = 0; i < count; ++i) {
        if (i % LinksPerSource == 0) {
            // Sources are dot files (.source, .source1, ...), so a list without hidden entries
            // leaves them out.
            source = d + "/.source" + (i ? QByteArray::number(i / LinksPerSource) : QByteArray());
            EXPECT_TRUE(tst::WriteRawFile(source, GifBytes(3, 2)));
        }
        // 7919 is prime, so for a count not a multiple of it, i * 7919 % count reaches each k
        // once, in scrambled order. With count 2000, i = 1 gives k = 1919.
        const int k = int((long long)i * 7919 % count);
        // k ending in 9 takes a .txt suffix, one in ten. k divisible by 3 gets an upper-case .GIF.
        const bool other = k % 10 == 9;
        const QByteArray name = QByteArray("Pic ") + QByteArray::number(k) + (k % 3 ? ".gif" : ".GIF");
        const QByteArray path = d + '/' + (other ? name + ".txt" : name);
        EXPECT_EQ(::link(source.constData(), path.constData()), 0);
        if (!other) listed << QString::fromLatin1(name);
    }
    return listed;
}

QStringList Sorted(QStringList names) {
    // Sorted with DisplayNameLess. The tests expect the list's name order to match it.
    std::sort(names.begin(), names.end(), lumi::platform::DisplayNameLess);
    return names;
}

} // namespace

TEST_F(FileListListing, ListingWorkGrowsWithTheFileCountOnly) {
    struct TCost {
        std::uint64_t Comparisons, Statuses;
        int Listed;
    };
    std::vector<TCost> costs;
    for (int count : {2000, 16000}) {
        SCOPED_TRACE(count);
        const QString dir = tst::FreshDir(QString("linear%1").arg(count));
        const QStringList names = MakeLinkedFolder(dir, count);
        TJPEGFileListView list;
        // The counters are global, so the cost is the difference around SetDirectory.
        const std::uint64_t comparisons = lumi::platform::DisplayNameComparisons();
        const std::uint64_t statuses = lumi::platform::StatusCallCount();
        list.SetDirectory(dir);
        costs.push_back({lumi::platform::DisplayNameComparisons() - comparisons,
                         lumi::platform::StatusCallCount() - statuses, list.Count()});
        ASSERT_EQ(Captions(list), Sorted(names)) << "whole and in display order";
        // Every name is a hard link to .source, so each size equals its size.
        EXPECT_EQ(list.Item(0)->Size, QFileInfo(dir + "/.source").size())
            << "a folder this small has its statuses";
    }
    for (const TCost& c : costs) {
        // One status call per file listed and about one comparison by the
        // collator per name, where a comparison sort asks log2(n) times.
        EXPECT_LE(c.Statuses, std::uint64_t(c.Listed) + 100);
        // For 16,000 entries, 14,400 are listed: at most 1.5 * 14400 + 2000 = 23,600 comparisons,
        // where a comparison sort would ask about 14400 * log2 14400, roughly 199,000.
        EXPECT_LE(c.Comparisons, std::uint64_t(c.Listed) * 3 / 2 + 2000);
    }
    // Eight times the entries may cost at most eight times the work plus slack.
    EXPECT_LE(costs[1].Comparisons, 8 * costs[0].Comparisons + 4000);
    EXPECT_LE(costs[1].Statuses, 8 * costs[0].Statuses + 100);
}

TEST_F(FileListListing, ALargeFolderReadsStatusesOnlyWhereNeeded) {
    const QString dir = tst::FreshDir("lazy");
    // Above EagerStatusLimit the list no longer reads every status while listing.
    const int count = int(TJPEGFileListView::EagerStatusLimit) + 5000;
    const QStringList names = MakeLinkedFolder(dir, count);
    const qint64 size = QFileInfo(dir + "/.source").size();
    TJPEGFileListView list;
    list.resize(600, 400);
    list.SetViewStyle(vsReport);
    list.show();
    const std::uint64_t statuses = lumi::platform::StatusCallCount();
    list.SetDirectory(dir);
    ASSERT_EQ(Captions(list), Sorted(names));
    // Fitting the columns asks for a bounded sample of rows, never all.
    const std::uint64_t read = lumi::platform::StatusCallCount() - statuses;
    // Fitting the columns samples fewer than 2000 rows.
    EXPECT_LT(read, 2000u);
    int withStatus = 0;
    for (int i = 0; i < list.Count(); ++i)
        withStatus += list.Item(i)->StatusRead;
    // No more items have a status than status calls were made.
    EXPECT_LE(withStatus, int(read));
    // A row asked for is empty until a worker has read its status; then
    // it shows it.
    const int last = list.Count() - 1;
    // The last row is far below the rows in sight.
    EXPECT_FALSE(list.Item(last)->StatusRead);
    EXPECT_EQ(Cell(list, last, 3), QString());
    EXPECT_EQ(Cell(list, last, 4), QString());
    // Its status comes from a worker; the pumped events let the result in.
    lumi::platform::PumpUntil([&] { return list.Item(last)->StatusRead; });
    EXPECT_EQ(Cell(list, last, 3), QString::number(size));
    EXPECT_EQ(list.Item(last)->Size, size);
    // Sorting by time needs every file's: the sizes are all read then.
    list.SetSortType(stTime);
    for (int i = 0; i < list.Count(); ++i)
        ASSERT_TRUE(list.Item(i)->StatusRead && list.Item(i)->Size == size) << i;
    // Hard links share their write time, so every time ties and name order decides.
    EXPECT_EQ(Captions(list), Sorted(names)) << "equal times: by name";
    // A refresh finds nothing changed.
    int events = 0;
    list.OnChangeOnRefresh = [&](TJPEGFileListView*, int, bool) { ++events; };
    list.UpdateFileList();
    EXPECT_EQ(events, 0);
}

// Switching views lays out only what is in sight: the hidden view is not
// attached to the model, and a switch asks for about a screenful of cells
// and statuses, never a pass over the rows; selection and focus stay.
TEST_F(FileListColumns, ASwitchOfViewsLaysOutOnlyTheRowsInSight) {
    const QString dir = tst::FreshDir("switch");
    // 100,000 entries, of which 90,000 are listed.
    const int count = 100000;
    const QStringList names = MakeLinkedFolder(dir, count);
    TJPEGFileListView list;
    list.resize(600, 400);
    list.SetMultiSelect(true);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.SetDirectory(dir);
    ASSERT_EQ(list.Count(), names.size());
    // Focus and selection that every switch below must keep.
    list.SetFocusedIndex(5);
    list.SetSelected(5, true);
    list.SetSelected(7, true);
    QApplication::processEvents();
    const auto* model = static_cast<const TFileListModel*>(list.Model());
    struct Case {
        const char* name;
        TViewStyle style;
    };
    const Case cases[] = {{"to the details", vsReport},
                          {"to the list", vsList},
                          {"to the details again", vsReport},
                          {"to the icons", vsIcon},
                          {"back to the list", vsList}};
    const auto withStatus = [&] {
        int n = 0;
        for (int i = 0; i < list.Count(); ++i)
            n += list.Item(i)->StatusRead;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t calls = model->DataCalls();
        const std::size_t indexes = model->IndexCalls();
        const std::uint64_t statuses = lumi::platform::StatusCallCount();
        const int read = withStatus();
        list.SetViewStyle(c.style);
        QApplication::processEvents();
        // A forced repaint, so that the new view asks for its visible cells now.
        list.CurrentView()->viewport()->repaint();
        const std::size_t asked = model->DataCalls() - calls;
        EXPECT_GT(asked, 0u) << "the rows in sight are drawn";
        // Fewer than 5000 data calls against 90,000 rows.
        EXPECT_LT(asked, 5000u);
        if (c.style == vsReport) {
            // The detail view keeps nothing per row: its attach, fitting
            // and paint touch the rows in sight.
            EXPECT_LT(model->IndexCalls() - indexes, 5000u) << "indexes asked for";
            // The statuses asked for are those of the rows in sight.
            TDetailTable* view = list.DetailWidget();
            const int top = view->rowAt(0);
            int bottom = view->rowAt(view->viewport()->height() - 1);
            // rowAt gives -1 below the last row; the last row then stands in for the bottom.
            if (bottom < 0) bottom = list.Count() - 1;
            ASSERT_GE(top, 0);
            lumi::platform::PumpUntil([&] {
                for (int row = top; row <= bottom; ++row)
                    if (!list.Item(row)->StatusRead) return false;
                return true;
            });
            // The new statuses are no more than the rows in sight.
            EXPECT_LE(withStatus() - read, bottom - top + 1);
        }
        // Fewer than 200 status calls per switch.
        EXPECT_LT(lumi::platform::StatusCallCount() - statuses, 200u);
        QAbstractItemView* hidden = c.style == vsReport
                                        ? static_cast<QAbstractItemView*>(list.ListWidget())
                                        : static_cast<QAbstractItemView*>(list.DetailWidget());
        EXPECT_EQ(list.CurrentView()->model(), list.Model());
        // The hidden view is detached from the list's model.
        EXPECT_NE(hidden->model(), list.Model());
        // Both views share one selection model, which is how the selection survives a switch.
        EXPECT_EQ(list.CurrentView()->selectionModel(), list.SelectionModel());
        EXPECT_EQ(list.FocusedIndex(), 5);
        EXPECT_TRUE(list.IsSelected(5));
        EXPECT_TRUE(list.IsSelected(7));
        EXPECT_FALSE(list.IsSelected(6));
        EXPECT_EQ(list.Count(), names.size());
        EXPECT_EQ(list.CurrentView()->model()->rowCount(), names.size());
    }
    // The hidden view's columns keep their widths across a detach.
    QHeaderView* header = list.DetailWidget()->header();
    EXPECT_EQ(header->count(), 6);
    const int nameWidth = header->sectionSize(0);
    list.SetViewStyle(vsReport);
    list.SetViewStyle(vsList);
    list.SetViewStyle(vsReport);
    // The detached details keep the Name width across the switches.
    EXPECT_EQ(header->sectionSize(0), nameWidth);
    // A sort while the list is shown: the details show the new order whole.
    list.SetViewStyle(vsList);
    // Every size is equal (hard links), so the size sort falls back to names.
    list.SetSortType(stSize);
    list.SetViewStyle(vsReport);
    EXPECT_EQ(Captions(list), Sorted(names));
    EXPECT_EQ(list.DetailWidget()->model()->rowCount(), names.size());
}

// Cells that change over the whole list (a batch of the header scan after a
// sort has scattered the rows it reads) grow the columns by the rows in
// sight only.
TEST_F(FileListColumns, ChangesAcrossTheListMeasureOnlyTheRowsInSight) {
    const QString dir = tst::FreshDir("grow-in-sight");
    const int count = int(MakeLinkedFolder(dir, 30000).size());
    TJPEGFileListView list;
    list.resize(600, 400);
    list.SetViewStyle(vsReport);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.SetDirectory(dir);
    ASSERT_EQ(list.Count(), count);
    QApplication::processEvents();
    auto* model = static_cast<TFileListModel*>(list.Model());
    const std::size_t calls = model->DataCalls();
    // Every row from column 1 to the last column is reported changed at once.
    model->CellsChanged(0, count - 1, 1, TFileListModel::ColumnCount - 1);
    // Fewer than 5000 data calls for 27,000 listed rows.
    EXPECT_LT(model->DataCalls() - calls, 5000u);
}

TEST_F(FileListListing, TheWindowGoesOnWhileAFolderIsReadAndANewFolderSupersedes) {
    const QString big = tst::FreshDir("superseded-big"), small = tst::FreshDir("superseded-small");
    MakeLinkedFolder(big, 30000);
    const QStringList smallNames = MakeLinkedFolder(small, 20);
    TJPEGFileListView list;
    std::vector<std::size_t> progress;
    // Reports how many entries have been read so far.
    list.OnReadProgress = [&](TJPEGFileListView* sender, std::size_t read) {
        EXPECT_EQ(sender, &list);
        progress.push_back(read);
    };
    // Posted before the listing starts: it can only run while the folder is
    // read, from the messages the list lets through.
    bool ranWhileReading = false;
    // A zero timer runs from the event loop, so it fires inside SetDirectory only if the list lets
    // messages through while reading.
    QTimer::singleShot(0, &list, [&] { ranWhileReading = list.Reading() && list.Count() == 0; });
    list.SetDirectory(big);
    EXPECT_TRUE(ranWhileReading);
    EXPECT_FALSE(list.Reading());
    ASSERT_FALSE(progress.empty());
    // The count includes the .txt entries and the source file, not only the names listed.
    EXPECT_GE(progress.back(), 30000u) << "every entry read, the other kinds too";

    // Another folder chosen while the big one is read takes its place.
    progress.clear();
    // Posted to run during the forced reread of big; the newer folder replaces it.
    QTimer::singleShot(0, &list, [&] { list.SetDirectory(small); });
    list.SetForceReload(true);
    list.SetDirectory(big);
    EXPECT_EQ(list.Directory(), small);
    EXPECT_EQ(Captions(list), Sorted(smallNames));
    EXPECT_FALSE(list.Reading());
}

// ---------------------------------------------------------------- work on workers

namespace {

// What the interface thread itself spent: status calls and name ordering.
struct TInterfaceWork {
    // Set at construction. The Here counters belong to the calling thread, while AllStatuses
    // counts every thread. Since() gives the work done after construction.
    std::uint64_t Statuses = lumi::platform::StatusCallCountHere();
    std::uint64_t Comparisons = lumi::platform::DisplayNameComparisonsHere();
    std::uint64_t Ordered = lumi::platform::NamesOrderedHere();
    std::uint64_t AllStatuses = lumi::platform::StatusCallCount();
    TInterfaceWork Since() const {
        TInterfaceWork now;
        return {now.Statuses - Statuses, now.Comparisons - Comparisons, now.Ordered - Ordered,
                now.AllStatuses - AllStatuses};
    }
};

// count empty files img000000.jpg ... made with one call each; their names.
QStringList MakeEmptyFiles(const QString& dir, int count) {
    const QByteArray d = lumi::platform::NativeName(dir);
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Six-digit zero padding, e.g. 7 becomes img000007.jpg, so name order equals number order.
        const QByteArray name = "img" + QByteArray::number(i).rightJustified(6, '0') + ".jpg";
        // Opened and closed without writing: size 0.
        const int fd = ::open((d + '/' + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
        names << QString::fromLatin1(name);
    }
    return names;
}

QStringList BySize(const TJPEGFileListView& list) {
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << QString::number(list.Item(i)->Size) + ' ' + list.Item(i)->Caption();
    return out;
}

} // namespace

using FileListWorkers = TListFixture;

TEST_F(FileListWorkers, ALargeFolderIsRefreshedAndSortedOffTheInterfaceThread) {
    const QString dir = tst::FreshDir("workers-large");
    constexpr int Files = 100000;
    QStringList names = MakeEmptyFiles(dir, Files);
    // A few files with sizes, so that a sort by size moves them.
    const QStringList sized = {"img000007.jpg", "img050000.jpg", "img099998.jpg"};
    // Sizes 300, 200 and 100 for i = 0, 1 and 2.
    for (int i = 0; i < sized.size(); ++i)
        SetSize(dir + '/' + sized[i], 300 - 100 * i);
    TJPEGFileListView list;
    std::vector<std::pair<int, bool>> events;
    list.OnChangeOnRefresh = [&](TJPEGFileListView*, int index, bool del) {
        events.emplace_back(index, del);
    };
    list.SetDirectory(dir);
    ASSERT_EQ(Captions(list), Sorted(names));

    // Sorting by size reads every status, on workers; the interface thread
    // takes the finished order.
    TInterfaceWork work;
    list.SetSortType(stSize);
    TInterfaceWork spent = work.Since();
    // The interface thread read no status and compared no names; the sort ran on workers.
    EXPECT_EQ(spent.Statuses, 0u);
    EXPECT_EQ(spent.Comparisons, 0u);
    EXPECT_EQ(spent.Ordered, 0u);
    EXPECT_LE(spent.AllStatuses, std::uint64_t(Files) + 10) << "one status call per file";
    ASSERT_EQ(list.Count(), Files);
    // Every other file has size 0, so they come first.
    for (int i = 0; i < Files - 3; ++i)
        ASSERT_EQ(list.Item(i)->Size, 0) << i;
    // The sized files are last, in ascending size.
    EXPECT_EQ(BySize(list).mid(Files - 3),
              QStringList({"100 img099998.jpg", "200 img050000.jpg", "300 img000007.jpg"}))
        << "the sized files last, the smaller first";

    // One new file and one changed in place: the interface thread pays for
    // those two, not for the folder.
    Touch(dir + "/img050000x.jpg", QByteArray(150, 'x'));
    // img000007 shrinks to 50 bytes, a change made in place.
    SetSize(dir + "/img000007.jpg", 50);
    work = TInterfaceWork();
    list.UpdateFileList();
    spent = work.Since();
    // At most two status reads on the interface thread: the new file and the changed one.
    EXPECT_LE(spent.Statuses, 2u);
    EXPECT_LE(spent.Comparisons, 16u);
    EXPECT_LE(spent.Ordered, 16u);
    EXPECT_LE(spent.AllStatuses, std::uint64_t(Files) + 10) << "one status call per file";
    // One event, an insertion. The in-place change raises none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].second);
    names << "img050000x.jpg";
    ASSERT_EQ(list.Count(), Files + 1);
    // The last four rows in ascending size, the new 150-byte file among them.
    EXPECT_EQ(BySize(list).mid(Files - 3), QStringList({"50 img000007.jpg", "100 img099998.jpg",
                                                        "150 img050000x.jpg", "200 img050000.jpg"}));

    // By name again, then a refresh of an unchanged folder.
    list.SetSortType(stName);
    // Back by name, the new name sits in its sorted place.
    EXPECT_EQ(Captions(list), Sorted(names));
    events.clear();
    work = TInterfaceWork();
    list.UpdateFileList();
    spent = work.Since();
    EXPECT_EQ(spent.Statuses, 0u);
    EXPECT_EQ(spent.Comparisons, 0u);
    EXPECT_EQ(spent.Ordered, 0u);
    // An unchanged folder raises no events.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Captions(list), Sorted(names));
}

TEST_F(FileListWorkers, ALazyFolderIsRefreshedWithoutReadingEveryStatus) {
    const QString dir = tst::FreshDir("workers-lazy");
    const int count = int(TJPEGFileListView::EagerStatusLimit) + 5000;
    QStringList names = MakeEmptyFiles(dir, count);
    TJPEGFileListView list;
    // A folder over EagerStatusLimit, so statuses are read lazily.
    list.SetDirectory(dir);
    // The rows something asked for have their statuses.
    for (int row : {0, 1, 2})
        list.EnsureStatus(*list.Item(row));
    // A new file for the refresh to find.
    Touch(dir + "/new.jpg");
    const std::uint64_t before = lumi::platform::StatusCallCount();
    list.UpdateFileList();
    // The three with a status and the new file; links and odd entries may
    // add a few.
    EXPECT_LE(lumi::platform::StatusCallCount() - before, 10u);
    // The new name joins the expected order.
    names << "new.jpg";
    EXPECT_EQ(Captions(list), Sorted(names));
    // The last row was never asked for, and stays without a status.
    EXPECT_FALSE(list.Item(count - 1)->StatusRead);
    // The new file's status is read when it is merged in.
    EXPECT_TRUE(list.Item(Row(list, "new.jpg"))->StatusRead);
}

TEST_F(FileListWorkers, TheListStaysAsItWasUntilTheRefreshIsMergedInOneStep) {
    const QString dir = tst::FreshDir("workers-order");
    const QStringList names = MakeLinkedFolder(dir, 30000);
    TJPEGFileListView list;
    list.SetDirectory(dir);
    // A new file for the refresh, among about 27,000 listed names.
    Touch(dir + "/Pic new.gif");
    std::vector<QString> order;
    list.OnChangeOnRefresh = [&](TJPEGFileListView*, int index, bool) {
        // Appended at the end: -1, the item is the last one so far.
        order.push_back("event " + list.Item(index < 0 ? list.Count() - 1 : index)->Caption());
    };
    // Runs while the worker plans, from the messages the list lets through.
    QTimer::singleShot(0, &list, [&] { order.push_back(QString("during %1").arg(list.Count())); });
    // The timer fires while the worker plans, and sees the old count. The event and the new count
    // come only after.
    list.UpdateFileList();
    order.push_back(QString("after %1").arg(list.Count()));
    EXPECT_EQ(order, std::vector<QString>({QString("during %1").arg(names.size()), "event Pic new.gif",
                                           QString("after %1").arg(names.size() + 1)}));
}

TEST_F(FileListWorkers, ASupersededRefreshOrSortIsDropped) {
    const QString big = tst::FreshDir("workers-big"), small = tst::FreshDir("workers-small");
    MakeLinkedFolder(big, 30000);
    const QStringList smallNames = MakeLinkedFolder(small, 20);
    struct Case {
        const char* name;
        std::function<void(TJPEGFileListView&)> first, meanwhile;
        TFileSortType sortType;
        QString directory;
        int sortChanges, inserted;
    };
    // The counts tell which requests got through. Of two refreshes only the newer inserts Pic
    // new.gif, and of two sorts only the newer raises OnSortChange. A sort followed by a folder
    // change keeps stSize for the new folder but raises no event. A sort followed by a refresh
    // lets both finish.
    const Case cases[] = {
        {"refresh, then another folder", [](TJPEGFileListView& l) { l.UpdateFileList(); },
         [&](TJPEGFileListView& l) { l.SetDirectory(small); }, stName, small, 0, 0},
        {"refresh, then a newer refresh", [](TJPEGFileListView& l) { l.UpdateFileList(); },
         [](TJPEGFileListView& l) { l.UpdateFileList(); }, stName, big, 0, 1},
        {"sort, then a newer sort", [](TJPEGFileListView& l) { l.SetSortType(stSize); },
         [](TJPEGFileListView& l) { l.SetSortType(stTime); }, stTime, big, 1, 0},
        {"sort, then another folder", [](TJPEGFileListView& l) { l.SetSortType(stSize); },
         [&](TJPEGFileListView& l) { l.SetDirectory(small); }, stSize, small, 0, 0},
        {"sort, then a refresh", [](TJPEGFileListView& l) { l.SetSortType(stTime); },
         [](TJPEGFileListView& l) { l.UpdateFileList(); }, stTime, big, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file left by the previous case.
        QFile::remove(big + "/Pic new.gif");
        TJPEGFileListView list;
        list.SetDirectory(big);
        const int listed = list.Count();
        // Added after the listing, so only a refresh inserts it.
        Touch(big + "/Pic new.gif");
        int sortChanges = 0, inserted = 0;
        list.OnSortChange = [&](TJPEGFileListView*) { ++sortChanges; };
        list.OnChangeOnRefresh = [&](TJPEGFileListView*, int, bool del) { inserted += !del; };
        // meanwhile runs from the event loop while first is still working.
        QTimer::singleShot(0, &list, [&] { c.meanwhile(list); });
        c.first(list);
        EXPECT_EQ(list.Directory(), c.directory);
        EXPECT_EQ(list.SortType(), c.sortType);
        EXPECT_EQ(sortChanges, c.sortChanges);
        // A dropped refresh or sort leaves no event behind.
        EXPECT_EQ(inserted, c.inserted) << "a dropped refresh raises nothing";
        if (c.directory == small)
            EXPECT_EQ(Captions(list), Sorted(smallNames));
        else
            EXPECT_EQ(list.Count(), listed + c.inserted);
    }
}

// A refresh where a file or two changed tells the view of those rows alone:
// no reset and no new layout of the rows, only the rows in sight asked for
// again, the selection and the focus kept with their items; the same in a
// folder ten times the size.
TEST_F(FileListWorkers, ARefreshTellsTheViewOnlyOfTheRowsThatChanged) {
    // The cases run in turn on the same folder, so their changes add up.
    struct Case {
        const char* name;
        QStringList added, removed;
    } const cases[] = {
        {"a new file", {"img000100a.jpg"}, {}},
        {"a file gone", {}, {"img000200.jpg"}},
        {"a new file last and one gone", {"zzz.jpg"}, {"img000003.jpg"}},
        {"two new files and nothing else", {"img000000a.jpg", "img000299a.jpg"}, {}},
    };
    // The data calls of the 3000-file folder per case, which bound the 30,000-file run.
    std::map<std::string, std::size_t> asked; // by case, for the smaller folder
    for (const int files : {3000, 30000}) {
        const QString dir = tst::FreshDir(QString("rows-%1").arg(files));
        QStringList names = MakeEmptyFiles(dir, files);
        TJPEGFileListView list;
        list.resize(600, 400);
        list.SetMultiSelect(true);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        list.SetDirectory(dir);
        ASSERT_EQ(list.Count(), files);
        auto* model = static_cast<const TFileListModel*>(list.Model());
        int events = 0;
        list.OnChangeOnRefresh = [&](TJPEGFileListView* l, int index, bool del) {
            ++events;
            // Each event sees the list as far as the merge has come.
            EXPECT_EQ(l->Model()->rowCount(), l->Count());
            // An inserted row has its status before its event is raised.
            if (!del && index >= 0) EXPECT_TRUE(l->Item(index)->StatusRead);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(files) + " files");
            for (const QString& name : c.added) {
                Touch(dir + '/' + name);
                names << name;
            }
            for (const QString& name : c.removed) {
                ASSERT_TRUE(QFile::remove(dir + '/' + name));
                names.removeOne(name);
            }
            // Rows img000001 and img000300 are selected, and the focus is on img000300, before
            // each refresh.
            list.SelectionModel()->clear();
            list.SetSelected(Row(list, "img000001.jpg"), true);
            list.SetSelected(Row(list, "img000300.jpg"), true);
            list.SetFocusedIndex(Row(list, "img000300.jpg"));
            QApplication::processEvents();
            // Spies on the model's structural signals during one refresh.
            QSignalSpy resets(list.Model(), &QAbstractItemModel::modelReset);
            QSignalSpy layouts(list.Model(), &QAbstractItemModel::layoutChanged);
            QSignalSpy inserted(list.Model(), &QAbstractItemModel::rowsInserted);
            QSignalSpy removed(list.Model(), &QAbstractItemModel::rowsRemoved);
            events = 0;
            const std::size_t calls = model->DataCalls();
            TInterfaceWork work;
            list.UpdateFileList();
            const TInterfaceWork spent = work.Since();
            QApplication::processEvents();
            list.CurrentView()->viewport()->repaint();
            const std::size_t dataCalls = model->DataCalls() - calls;
            EXPECT_EQ(resets.count(), 0);
            EXPECT_EQ(layouts.count(), 0);
            // One rowsInserted per new file and one rowsRemoved per file gone, with no reset and
            // no layout change.
            EXPECT_EQ(inserted.count(), c.added.size());
            EXPECT_EQ(removed.count(), c.removed.size());
            EXPECT_EQ(events, c.added.size() + c.removed.size());
            // The interface thread reads no status; the worker has read them.
            EXPECT_EQ(spent.Statuses, 0u);
            EXPECT_LE(spent.Comparisons, 16u);
            EXPECT_EQ(spent.Ordered, 0u);
            EXPECT_GT(dataCalls, 0u) << "the rows in sight are drawn";
            if (files == 3000)
                asked[c.name] = dataCalls;
            else
                EXPECT_LE(dataCalls, 2 * asked[c.name] + 50)
                    << "the view's work does not grow with the folder";
            // Order, selection and focus are kept with their items.
            ASSERT_EQ(Captions(list), Sorted(names));
            EXPECT_TRUE(list.IsSelected(Row(list, "img000001.jpg")));
            EXPECT_TRUE(list.IsSelected(Row(list, "img000300.jpg")));
            EXPECT_EQ(list.FocusedIndex(), Row(list, "img000300.jpg"));
            EXPECT_EQ(list.SelectionModel()->selectedRows().size(), 2);
        }
    }
}

// The list's cells are as wide as its widest name. The names of a listing,
// read at once or as they arrive, read again by F5 or refreshed, are
// measured by the worker that reads them: the interface thread measures
// none of them, however many there are.
TEST_F(FileListColumns, ListingsMeasureTheirNamesOnTheirWorker) {
    for (const int count : {300, 20000}) {
        SCOPED_TRACE(count);
        const QString dir = tst::FreshDir(QString("widest-%1").arg(count).toUtf8().constData());
        const int listed = int(MakeLinkedFolder(dir, count).size());
        // A name of wide W letters, wider than any Pic name.
        const QString wide = QStringLiteral("WWWW wide name WWWW.gif");
        ASSERT_TRUE(tst::WriteFile(dir + '/' + wide, GifBytes(3, 2)));
        TJPEGFileListView list;
        list.resize(1600, 400);
        list.SetViewStyle(vsList);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        const int wideWidth = list.ListWidget()->fontMetrics().horizontalAdvance(wide);
        // The grid is at least the widest name and less than 20 average characters wider.
        const auto gridFits = [&] {
            const int grid = list.ListWidget()->gridSize().width();
            EXPECT_GE(grid, wideWidth) << "the widest name fits";
            EXPECT_LT(grid, wideWidth + 20 * list.ListWidget()->fontMetrics().averageCharWidth());
        };
        struct Case {
            const char* name;
            std::function<void()> run;
            int count;
        };
        int reads = 0;
        // Each listing counts the Pic names plus the wide one, and the refresh adds "zz new.gif".
        const Case cases[] = {
            {"read at once", [&] { list.SetDirectory(dir); }, listed + 1},
            {"read again at once",
             [&] {
                 list.SetForceReload(true);
                 list.SetDirectory(dir);
             },
             listed + 1},
            {"read as names arrive",
             [&] {
                 list.SetForceReload(true);
                 // ReadDirectory calls back when it is done, and is pumped until it has.
                 list.ReadDirectory(dir, [&] { ++reads; });
                 lumi::platform::PumpUntil([&] { return reads == 1; });
             },
             listed + 1},
            {"refreshed with a new name",
             [&] {
                 EXPECT_TRUE(tst::WriteFile(dir + "/zz new.gif", GifBytes(3, 2)));
                 list.UpdateFileList();
             },
             listed + 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::size_t measured = list.CaptionsMeasuredHere();
            c.run();
            QApplication::processEvents();
            EXPECT_EQ(list.Count(), c.count);
            // CaptionsMeasuredHere counts names measured on the interface thread, and must not
            // have grown.
            EXPECT_EQ(list.CaptionsMeasuredHere(), measured) << "no name measured on the interface thread";
            gridFits();
        }
    }
}

// The header scan picks its files on its own thread, part by part: in a
// list of many parts it still reads every file once, in row order, and the
// next scan only the first and what is new.
TEST_F(FileListScan, FilesArePickedPartByPartOnTheReadersThread) {
    const QString dir = tst::FreshDir("scan-parts");
    // 11,000 entries give 9900 listed rows.
    const QStringList names = MakeLinkedFolder(dir, 11000);
    TJPEGFileListView list;
    list.SetDirectory(dir);
    ASSERT_EQ(list.Count(), names.size());
    std::mutex lock;
    QStringList read;
    list.SetInfoReader([&](fmt::TImageFormat, const QString& path, TUniInfoRec& info) {
        std::lock_guard guard(lock);
        read << QFileInfo(path).fileName();
        info.Valid = true;
        info.Width = 7;
        info.Height = 9;
        return true;
    });
    list.SetAutoScan(true);
    list.SetViewStyle(vsReport);
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    EXPECT_TRUE(list.Scanned());
    EXPECT_EQ(read, Captions(list));
    // Rows on either side of 4096, at 8192, and the last row.
    for (const int row : {0, 4095, 4096, 8192, list.Count() - 1}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(list.Item(row)->InfoRead);
        EXPECT_EQ(Cell(list, row, 2), "7 x 9");
        EXPECT_TRUE(list.Item(row)->StatusRead) << "the status is read beside the header";
    }
    // A new file: the next scan reads the first item again and the new one.
    read.clear();
    ASSERT_TRUE(tst::WriteFile(dir + "/Pic 99999.gif", GifBytes(3, 2)));
    list.UpdateFileList();
    lumi::platform::PumpUntil([&] { return !list.ThreadRunning(); });
    // The rescan reads only the first item and the new file.
    EXPECT_EQ(read, QStringList({Captions(list).front(), "Pic 99999.gif"}));
}

// The same folder read again as its names arrive: the rows that were
// selected and focused are those of the same names once the listing has
// taken its order, in one step, wherever they went.
TEST_F(FileListListing, AReadAgainKeepsTheSelectionByName) {
    const QString dir = tst::FreshDir("reread-selection");
    // 20,000 entries give 18,000 listed names, in display order.
    const QStringList names = Sorted(MakeLinkedFolder(dir, 20000));
    TJPEGFileListView list;
    list.SetMultiSelect(true);
    int reads = 0;
    // A forced reread via ReadDirectory, pumped until its callback has run once more.
    const auto read = [&] {
        const int before = reads;
        list.SetForceReload(true);
        list.ReadDirectory(dir, [&] { ++reads; });
        lumi::platform::PumpUntil([&] { return reads == before + 1; });
    };
    read();
    ASSERT_EQ(Captions(list), names);
    struct Case {
        const char* name;
        std::vector<int> selected;
        int focused;
    };
    // 17999 is the last listed row.
    const Case cases[] = {{"first and far rows", {0, 9000, 17999}, 9000},
                          {"focus without a selection", {}, 5},
                          {"last row", {int(names.size()) - 1}, int(names.size()) - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the selection left by the previous case.
        for (int i = 0; i < list.Count(); ++i)
            if (list.IsSelected(i)) list.SetSelected(i, false);
        for (const int row : c.selected)
            list.SetSelected(row, true);
        list.SetFocusedIndex(c.focused);
        read();
        ASSERT_EQ(Captions(list), names);
        QStringList selected;
        for (int i = 0; i < list.Count(); ++i)
            if (list.IsSelected(i)) selected << list.Item(i)->Caption();
        QStringList wanted;
        for (const int row : c.selected)
            wanted << names[row];
        EXPECT_EQ(selected, wanted);
        // The same names in the same order put the focus back at the same row.
        EXPECT_EQ(list.FocusedIndex(), c.focused);
    }
}
