// The file-system door on real temporary folders: what a listing shows of
// FIFOs, links, hidden and undecodable names, what a status says, and that a
// replaced file keeps its owner, mode and attributes while a failed writer
// leaves the old file exactly as it was.
#include "platform/FileSystem.h"

#include "TestSupport.h"
#include "platform/NativeNames.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace lumi::platform;
using lumi::tests::DirEntries;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;
using lumi::tests::WriteRawFile;

namespace {

// Gives the byte form of a path for the raw POSIX calls below, using Qt's file-name encoding.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// A folder with one of each kind of entry a listing must decide about. The
// name that is not UTF-8 goes with it, since Qt could not remove it.
struct TMixedFolder {
    // Dir is declared before OddName because members initialise in declaration order, and OddName
    // is built from Dir.
    QString Dir = FreshDir(QStringLiteral("fs-mixed"));
    QByteArray OddName = QFile::encodeName(Dir) + "/caf\xe9.jpg"; // Latin-1, not UTF-8

    // Makes a plain file, a hidden file, a folder, a hidden folder, a FIFO, a dangling link, links
    // to a file, a folder and the FIFO, and the odd name. The listing tests expect only some of
    // these to show.
    TMixedFolder() {
        const QByteArray d = Native(Dir);
        EXPECT_TRUE(WriteFile(Dir + QStringLiteral("/a.jpg"), "jpeg"));
        EXPECT_TRUE(WriteFile(Dir + QStringLiteral("/.hidden.jpg"), "h"));
        EXPECT_TRUE(QDir(Dir).mkdir(QStringLiteral("sub")));
        EXPECT_TRUE(QDir(Dir).mkdir(QStringLiteral(".hiddendir")));
        EXPECT_EQ(::mkfifo(d + "/fifo.jpg", 0644), 0);
        EXPECT_EQ(::symlink("missing.jpg", d + "/dangling.jpg"), 0);
        EXPECT_EQ(::symlink("a.jpg", d + "/tofile.jpg"), 0);
        EXPECT_EQ(::symlink("sub", d + "/todir"), 0);
        EXPECT_EQ(::symlink("fifo.jpg", d + "/tofifo.jpg"), 0);
        // Made with open on the raw bytes, because this name has no QString form that WriteFile
        // could take.
        const int odd = ::open(OddName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(odd, 0);
        ::close(odd);
    }
    ~TMixedFolder() { ::unlink(OddName.constData()); }
};

// Turns a listing into a set of raw names, with a slash added to each folder, so the comparison
// ignores order but still checks each entry's type; the folder sub becomes "sub/".
std::set<QByteArray> Listed(const std::vector<TFolderEntry>& entries) {
    std::set<QByteArray> names;
    for (const auto& e : entries)
        names.insert(e.RawName + (e.Type == etFolder ? "/" : ""));
    return names;
}

// Does the same for the names-only listing, which carries only the decoded name, so each name is
// turned back into its bytes through NativeName first.
std::set<QByteArray> Listed(const std::vector<TNamedEntry>& entries) {
    std::set<QByteArray> names;
    for (const auto& e : entries)
        names.insert(NativeName(e.Name) + (e.Type == etFolder ? "/" : ""));
    return names;
}

} // namespace

// The expected sets say how a listing behaves: a FIFO, a dangling link and a link to a FIFO never
// show; a link shows as what it leads to, so todir is listed as a folder; dot names show only with
// lfHidden.
TEST(FileSystem, ListingShowsFilesAndFoldersOnlyByItsRules) {
    const TMixedFolder mixed;
    const QString& dir = mixed.Dir;
    struct Case {
        const char* Name;
        TListing Listing;
        std::set<QByteArray> Expected;
    };
    // In "names asked about" the third field filters on the decoded name. Of the names starting
    // with t, tofile.jpg, todir and tofifo.jpg, the last is dropped because it leads to a FIFO,
    // which leaves two.
    const std::vector<Case> cases = {
        {"files and folders",
         {lfFiles | lfFolders},
         {"a.jpg", "sub/", "tofile.jpg", "todir/", "caf\xe9.jpg"}},
        {"hidden ones too",
         {lfFiles | lfFolders | lfHidden},
         {"a.jpg", "sub/", "tofile.jpg", "todir/", "caf\xe9.jpg", ".hidden.jpg", ".hiddendir/"}},
        {"files only", {lfFiles}, {"a.jpg", "tofile.jpg", "caf\xe9.jpg"}},
        {"folders only", {lfFolders | lfHidden}, {"sub/", "todir/", ".hiddendir/"}},
        {"with status",
         {lfFiles | lfFolders | lfStatus},
         {"a.jpg", "sub/", "tofile.jpg", "todir/", "caf\xe9.jpg"}},
        {"names asked about",
         {lfFiles | lfFolders, NoLimit,
          [](const QString& name) { return name.startsWith(QLatin1Char('t')); }},
         {"tofile.jpg", "todir/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto entries = ListFolder(dir, c.Listing);
        EXPECT_EQ(Listed(entries), c.Expected);
        // The names-only listing keeps the same rules.
        std::atomic<std::size_t> read{0};
        // read is a counter the call advances. The test expects it to reach at least the number of
        // names kept, since it counts entries read, and those include entries that are filtered
        // out.
        EXPECT_EQ(Listed(ListFolderNames(dir, c.Listing, &read)), c.Expected);
        EXPECT_GE(read.load(), c.Expected.size());
        for (const auto& e : entries) {
            // Every name maps back to its bytes, the one that is not UTF-8 too.
            EXPECT_EQ(NativeName(e.Name), e.RawName);
            // With lfStatus, every entry must carry a status, and that status must give the same
            // type as the listing.
            if (c.Listing.Flags & lfStatus) {
                ASSERT_TRUE(e.Status.has_value());
                EXPECT_EQ(e.Status->Type, e.Type);
            }
        }
    }
}

// Names that are not UTF-8 or that decode alike, each through the calls that
// take a path: every one is listed once and reaches its own bytes.
TEST(FileSystem, EveryNameReachesItsOwnBytes) {
    const QString dir = FreshDir(QStringLiteral("fs-oddnames"));
    const QByteArray d = NativeName(dir);
    struct Case {
        const char* Name;
        QByteArray Bytes;
        bool Folder;
    };
    // The two "mark pair" names differ only by a three-byte prefix. Both must remain separate
    // entries, each reaching its own bytes.
    const std::vector<Case> cases = {
        {"Latin-1", "caf\xe9.jpg", false},
        {"broken sequence", "\xe2\x82x.jpg", false},
        {"lone continuation", "\x80\x80.jpg", false},
        {"mark pair: with",
         "\xef\xbb\xbf"
         "dup.jpg",
         false},
        {"mark pair: without", "dup.jpg", false},
        {"valid but for the last byte", "abc.jp\xc3", false},
        {"Latin-1 folder", "Sommer_\xe9t\xe9", true},
        {"folder with a broken sequence", "dir\xf0\x9f", true},
    };
    // Each file holds its case name as content, so that reading it after the rename shows the
    // right bytes were reached.
    for (const Case& c : cases)
        ASSERT_TRUE(c.Folder ? lumi::tests::MakeRawFolder(d + '/' + c.Bytes)
                             : lumi::tests::WriteRawFile(d + '/' + c.Bytes, c.Name))
            << c.Name;
    const auto entries = ListFolder(dir, {lfFiles | lfFolders | lfStatus});
    // The exact count shows that no name was dropped. The set size below shows that no two names
    // decoded to the same QString.
    ASSERT_EQ(entries.size(), cases.size());
    std::set<QString> names;
    for (const auto& e : entries)
        names.insert(e.Name);
    EXPECT_EQ(names.size(), cases.size()); // two names never become one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // PathFromNative turns the raw bytes into a path. NativeName must give back exactly the
        // same bytes, or the calls below would touch some other entry.
        const QString path = dir + '/' + PathFromNative(c.Bytes);
        EXPECT_EQ(NativeName(path), d + '/' + c.Bytes);
        const auto st = FileStatus(path);
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(st->IsFolder(), c.Folder);
        EXPECT_TRUE(AnythingNamed(path));
        EXPECT_EQ(IsFolder(path), c.Folder);
        EXPECT_TRUE(FileTimes(path).has_value());
        // Compared against the canonical form of dir, so that a temporary folder reached through a
        // link still matches.
        EXPECT_EQ(CanonicalPath(path), CanonicalPath(dir) + '/' + PathFromNative(c.Bytes));
        const QString renamed = path + QStringLiteral("-moved");
        // Renaming, replacing and removing all go through the decoded path. Each step is then
        // checked on the raw bytes, with and without the "-moved" suffix.
        ASSERT_EQ(RenameNoReplace(path, renamed), 0);
        EXPECT_TRUE(lumi::tests::RawExists(d + '/' + c.Bytes + "-moved"));
        EXPECT_FALSE(lumi::tests::RawExists(d + '/' + c.Bytes));
        if (!c.Folder) {
            EXPECT_EQ(lumi::tests::ReadRawFile(d + '/' + c.Bytes + "-moved"), QByteArray(c.Name));
            const auto result = ReplaceFileContents(renamed, [](TNewFile& f) { return f.Write("new"); });
            EXPECT_TRUE(result.Ok());
            EXPECT_EQ(lumi::tests::ReadRawFile(d + '/' + c.Bytes + "-moved"), QByteArray("new"));
        }
        EXPECT_EQ(c.Folder ? RemoveEmptyFolder(renamed) : RemoveFile(renamed), 0);
        EXPECT_FALSE(lumi::tests::RawExists(d + '/' + c.Bytes + "-moved"));
    }
    // Every entry was removed through its decoded name, so an empty folder proves that no call
    // missed its own bytes.
    EXPECT_TRUE(lumi::tests::RawEntries(d).empty());
}

TEST(FileSystem, ListingFollowsLinksToWhatTheyLeadTo) {
    const TMixedFolder mixed;
    const QString& dir = mixed.Dir;
    for (const auto& e : ListFolder(dir, {lfFiles | lfFolders}))
        if (e.RawName == "tofile.jpg") {
            ASSERT_TRUE(e.Status.has_value()); // its type came from the file it leads to
            // 4 is the length of "jpeg" in a.jpg, the file the link leads to.
            EXPECT_EQ(e.Status->Size, 4);
        } else if (e.RawName == "a.jpg") {
            EXPECT_FALSE(e.Status.has_value()); // the folder told its type
        }
}

TEST(FileSystem, NamesOnlyListingReadsStatusesOnlyForLinksAndCanStop) {
    const QString dir = FreshDir(QStringLiteral("namesonly"));
    const QByteArray d = NativeName(dir);
    // 5000 plain files and one link. A listing that read a status for each entry would show 5000
    // more calls in the counter.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(WriteRawFile(d + "/f" + QByteArray::number(i) + ".jpg", "x"));
    ASSERT_EQ(::symlink("f1.jpg", (d + "/link.jpg").constData()), 0);
    // StatusCallCount keeps counting across calls, so only the difference made by this one listing
    // is checked.
    const std::uint64_t before = StatusCallCount();
    const auto entries = ListFolderNames(dir, {lfFiles});
    EXPECT_EQ(entries.size(), 5001u);
    EXPECT_EQ(StatusCallCount() - before, 1u) << "only the link's type had to be read";
    // The stop flag is already set before the listing starts, so it must return nothing.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(ListFolderNames(dir, {lfFiles}, nullptr, &stop).empty());
}

TEST(FileSystem, LimitedListingStopsEarly) {
    const TMixedFolder mixed;
    const QString& dir = mixed.Dir;
    struct Case {
        std::size_t Limit;
        std::size_t Expected;
    };
    // Limit 0 gives nothing. 100 gives 5, the same five entries that the unlimited
    // files-and-folders listing of the mixed folder yields.
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {2, 2}, {100, 5}}) {
        SCOPED_TRACE(c.Limit);
        EXPECT_EQ(ListFolder(dir, {lfFiles | lfFolders, c.Limit}).size(), c.Expected);
    }
    // A missing folder and an empty path both give an empty listing.
    EXPECT_TRUE(ListFolder(dir + QStringLiteral("/missing")).empty());
    EXPECT_TRUE(ListFolder(QString()).empty());
}

TEST(FileSystem, StatusTellsKindsApartAndLinksByRule) {
    const TMixedFolder mixed;
    const QString& dir = mixed.Dir;
    struct Case {
        const char* Name;
        TLinkRule Rule;
        bool Exists;
        TEntryType Type;
    };
    // A dangling link that is followed is absent, while unfollowed it is a link. A link to a FIFO
    // that is followed is etOther, and a link to a folder that is followed is a folder.
    const std::vector<Case> cases = {
        {"a.jpg", lrFollow, true, etFile},          {"sub", lrFollow, true, etFolder},
        {"fifo.jpg", lrFollow, true, etOther},      {"tofifo.jpg", lrFollow, true, etOther},
        {"dangling.jpg", lrFollow, false, etOther}, {"dangling.jpg", lrNoFollow, true, etLink},
        {"tofile.jpg", lrNoFollow, true, etLink},   {"todir", lrFollow, true, etFolder},
        {"missing", lrNoFollow, false, etOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.Rule == lrFollow ? " followed" : " itself"));
        // error starts at -1, so the check below sees the call set it to 0 when the status was
        // found, and to something else when it was not.
        int error = -1;
        const auto st = FileStatus(dir + QLatin1Char('/') + QLatin1String(c.Name), c.Rule, &error);
        ASSERT_EQ(st.has_value(), c.Exists);
        EXPECT_EQ(error == 0, c.Exists);
        if (st) {
            EXPECT_EQ(st->Type, c.Type);
        }
    }
    // AnythingNamed sees the dangling link itself, even though the followed status of that name
    // finds nothing.
    EXPECT_TRUE(AnythingNamed(dir + QStringLiteral("/dangling.jpg")));
    EXPECT_FALSE(AnythingNamed(dir + QStringLiteral("/missing")));
    EXPECT_TRUE(IsFolder(dir + QStringLiteral("/todir")));
    EXPECT_FALSE(IsFolder(dir + QStringLiteral("/a.jpg")));
    EXPECT_FALSE(FileStatus(QString()).has_value());
}

// Root may write anything, so the owner's write bit is checked as nobody.
TEST(FileSystem, OwnerWriteBitDecidesWhoMayWrite) {
    const QString dir = FreshDir(QStringLiteral("fs-writable"));
    const QString path = dir + QStringLiteral("/f.txt");
    ASSERT_TRUE(WriteFile(path, "x"));
    ASSERT_EQ(::chmod(Native(path).constData(), 0664), 0);
    // The child returns a string recording, for each step, whether the status reports the owner
    // write bit and whether MayWrite allows writing; "taken:--" means both said no.
    const auto child = lumi::tests::RunAsNobody({dir}, [&] {
        QByteArray seen;
        auto look = [&](const char* step) {
            const auto st = FileStatus(path);
            seen += QByteArray(step) + ':' + (st && st->OwnerWritable() ? "w" : "-") +
                    (MayWrite(path) ? "w" : "-") + ' ';
        };
        look("start");
        // "fail " is appended only when the call fails, so the expected output has none.
        seen += SetOwnerWritable(path, false) ? "" : "fail ";
        look("taken");
        seen += SetOwnerWritable(path, true) ? "" : "fail ";
        look("given");
        return seen;
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, "start:ww taken:-- given:ww ");
    // The other bits stay.
    EXPECT_EQ(FileStatus(path)->Mode, 0664u);
}

TEST(FileSystem, ReplaceKeepsOwnerModeAndAttributes) {
    const QString dir = FreshDir(QStringLiteral("fs-keep"));
    const QString path = dir + QStringLiteral("/f.jpg");
    ASSERT_TRUE(WriteFile(path, "old contents"));
    const QByteArray n = Native(path);
    struct Case {
        const char* Name;
        mode_t Mode;
        bool OtherOwner;
    };
    const std::vector<Case> cases = {
        {"private", 0600, false},      {"shared read", 0644, false},  {"read-only", 0444, false},
        {"set-group-id", 02750, true}, {"nobody's file", 0640, true},
    };
    // Only root can give the file to uid and gid 65534. Without root, the cases marked OtherOwner
    // keep the current owner, and the same checks still apply.
    const bool root = ::geteuid() == 0;
    // The attribute checks run only when the file system took this attribute at all.
    const bool attributes = ::setxattr(n.constData(), "user.lumi", "v", 1, 0) == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OtherOwner && root) {
            ASSERT_EQ(::chown(n.constData(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(n.constData(), c.Mode), 0);
        // Read after the chown and chmod, so the status holds this case's owner and mode.
        const auto before = *FileStatus(path);
        const QByteArray text = QByteArray("new ") + c.Name;
        const auto r = ReplaceFileContents(path, [&](TNewFile& f) { return f.Write(text); });
        ASSERT_TRUE(r.Ok()) << std::strerror(r.Error);
        EXPECT_TRUE(r.Replaced);
        const auto after = *FileStatus(path);
        EXPECT_EQ(ReadFile(path), text);
        // A different file now holds the name, yet mode, owner, group and the attribute were all
        // carried over to it.
        EXPECT_FALSE(after.SameFileAs(before)); // a new file took the name
        EXPECT_EQ(after.Mode, before.Mode);
        EXPECT_EQ(after.Owner, before.Owner);
        EXPECT_EQ(after.Group, before.Group);
        if (attributes) {
            char value[8] = {};
            EXPECT_EQ(::getxattr(n.constData(), "user.lumi", value, sizeof value), 1);
            EXPECT_EQ(value[0], 'v');
        }
        // Only f.jpg is left, so no temporary file stayed behind.
        EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("f.jpg")});
    }
}

TEST(FileSystem, FailedReplaceLeavesTheOldFileIntact) {
    const QString dir = FreshDir(QStringLiteral("fs-fail"));
    const QString path = dir + QStringLiteral("/f.jpg");
    ASSERT_TRUE(WriteFile(path, "old contents"));
    const auto before = *FileStatus(path);
    struct Case {
        const char* Name;
        std::function<bool(TNewFile&)> Writer;
        TReplaceOptions Options;
    };
    // With a named temporary the temporary file has a name in the folder, so the DirEntries check
    // shows that it was removed.
    TReplaceOptions named;
    named.Unnamed = false;
    TReplaceOptions refused;
    // Check sees the temporary file's contents. The writer in "check says no" writes "other", the
    // check refuses it, and the result reports WriterFailed just as a failing writer does.
    refused.Check = [](const QString& temp) { return ReadFile(temp) == "expected"; };
    const std::vector<Case> cases = {
        {"refuses at once", [](TNewFile&) { return false; }, {}},
        {"fails midway", [](TNewFile& f) { return f.Write("new, but") && false; }, {}},
        {"fails midway, named temporary", [](TNewFile& f) { return f.Write("new, but") && false; }, named},
        {"fails after a large write",
         [](TNewFile& f) { return f.Write(QByteArray(1 << 20, 'n')) && false; },
         {}},
        {"check says no", [](TNewFile& f) { return f.Write("other"); }, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto r = ReplaceFileContents(path, c.Writer, c.Options);
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(r.WriterFailed);
        EXPECT_EQ(ReadFile(path), "old contents");
        EXPECT_TRUE(FileStatus(path)->SameFileAs(before));
        EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("f.jpg")});
    }
}

TEST(FileSystem, ReplaceMakesANewFileWithTheGivenModeAndTimes) {
    const QString dir = FreshDir(QStringLiteral("fs-new"));
    const QString path = dir + QStringLiteral("/new.bin");
    TReplaceOptions options;
    options.Mode = 0751;
    // The pair holds nanoseconds since 1970. Only its second value is checked, as the modification
    // time: 1500000000 seconds and 7 ns.
    options.Times =
        std::pair<std::int64_t, std::int64_t>{1000000000LL * 1600000000 + 5, 1000000000LL * 1500000000 + 7};
    const auto r = ReplaceFileContents(
        path, [](TNewFile& f) { return f.Write("abc"); }, options);
    ASSERT_TRUE(r.Ok());
    // Nothing was at the name, so Replaced is false.
    EXPECT_FALSE(r.Replaced);
    const auto st = FileStatus(path);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->Mode, 0751u);
    EXPECT_EQ(st->MTimeNs, 1000000000LL * 1500000000 + 7);
    EXPECT_EQ(ReadFile(path), "abc");
}

// A new file gets the mode asked for less the umask, as open(2) gives it to
// every program, whether it starts unnamed or under a temporary name.
TEST(FileSystem, ReplaceMakesNewFilesThroughTheUmask) {
    // The umask belongs to the whole process, so each case sets it in a child. Worked through:
    // mode 0664 under umask 027 gives 0664 & ~027 = 0640.
    struct Case {
        const char* Name;
        mode_t Umask;
        std::uint32_t Mode;
        bool Unnamed;
    } const cases[] = {
        {"default mode, umask 077", 077, 0644, true}, {"default mode, umask 077, named", 077, 0644, false},
        {"group mode, umask 027", 027, 0664, true},   {"program, umask 022", 022, 0755, false},
        {"private, umask 002", 002, 0600, true},
    };
    const QString dir = FreshDir(QStringLiteral("fs-umask"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir + QStringLiteral("/") + QString::fromLatin1(c.Name);
        const auto child = lumi::tests::RunInChild([&]() -> QByteArray {
            ::umask(c.Umask);
            TReplaceOptions options;
            options.Mode = c.Mode;
            options.Unnamed = c.Unnamed;
            const bool ok = ReplaceFileContents(
                                path, [](TNewFile& f) { return f.Write("new"); }, options)
                                .Ok();
            // Reports success and CreationMask in octal, so umask 077 gives "1 77".
            return QByteArray::number(ok) + " " + QByteArray::number(CreationMask(), 8);
        });
        ASSERT_TRUE(child.Ran);
        EXPECT_EQ(child.Output.toStdString(), "1 " + QByteArray::number(c.Umask, 8).toStdString());
        EXPECT_EQ(FileStatus(path)->Mode, c.Mode & ~c.Umask);
    }
}

// A copied file keeps its source's times, which may lie before 1970 and
// still carry a fraction of a second.
TEST(FileSystem, ReplaceSetsTimesBefore1970ToTheNanosecond) {
    const QString dir = FreshDir(QStringLiteral("fs-old-times"));
    // The cases are -1.5 s, -1 ns, one 365-day year before 1970 plus 123456789 ns, and 999999999
    // ns, just short of one second after 1970.
    const std::int64_t cases[] = {-1500000000LL, -1LL, -1000000000LL * 86400 * 365 + 123456789, 999999999LL};
    for (const std::int64_t ns : cases) {
        SCOPED_TRACE(ns);
        const QString path = dir + QStringLiteral("/t%1.bin").arg(ns);
        TReplaceOptions options;
        options.Times = std::pair<std::int64_t, std::int64_t>{ns, ns};
        ASSERT_TRUE(ReplaceFileContents(
                        path, [](TNewFile& f) { return f.Write("x"); }, options)
                        .Ok());
        EXPECT_EQ(FileStatus(path)->MTimeNs, ns);
    }
}

TEST(FileSystem, ReplaceNeverOverwritesAFileThatAppearedMeanwhile) {
    const QString dir = FreshDir(QStringLiteral("fs-race"));
    const QString path = dir + QStringLiteral("/late.txt");
    const auto r =
        ReplaceFileContents(path, [&](TNewFile& f) { return f.Write("ours") && WriteFile(path, "theirs"); });
    EXPECT_EQ(r.Error, EEXIST);
    EXPECT_EQ(ReadFile(path), "theirs");
    EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("late.txt")});
}

TEST(FileSystem, ReplaceReplacesALinkNotWhatItLeadsTo) {
    const QString dir = FreshDir(QStringLiteral("fs-link"));
    ASSERT_TRUE(WriteFile(dir + QStringLiteral("/real.txt"), "real"));
    ASSERT_EQ(::symlink("real.txt", Native(dir + QStringLiteral("/link.txt")).constData()), 0);
    // Keeping the old file's attributes needs the file, not a link.
    const auto kept =
        ReplaceFileContents(dir + QStringLiteral("/link.txt"), [](TNewFile& f) { return f.Write("new"); });
    // The link is refused with ELOOP; neither the link nor real.txt is changed.
    EXPECT_EQ(kept.Error, ELOOP);
    EXPECT_EQ(FileStatus(dir + QStringLiteral("/link.txt"), lrNoFollow)->Type, etLink);
    EXPECT_EQ(ReadFile(dir + QStringLiteral("/real.txt")), "real");
}

// Under the no-follow folder rule a link at the folder's name is refused,
// and nothing appears where it leads; followed, it is the folder written.
TEST(FileSystem, ReplaceCanRefuseAFolderThatIsALink) {
    const QString dir = FreshDir(QStringLiteral("fs-folder-link"));
    const QString real = dir + QStringLiteral("/real");
    ASSERT_EQ(MakeFolder(real), 0);
    ASSERT_EQ(MakeLink(QByteArray("real"), dir + QStringLiteral("/link")), 0);
    TReplaceOptions options;
    options.FolderRule = lrNoFollow;
    const auto refused = ReplaceFileContents(
        dir + QStringLiteral("/link/f.txt"), [](TNewFile& f) { return f.Write("new"); }, options);
    // ENOTDIR, and real stays empty, so nothing was written through the link.
    EXPECT_EQ(refused.Error, ENOTDIR);
    EXPECT_TRUE(DirEntries(real).isEmpty());

    // When the link is followed, the same path writes f.txt into real.
    options.FolderRule = lrFollow;
    EXPECT_TRUE(ReplaceFileContents(
                    dir + QStringLiteral("/link/f.txt"), [](TNewFile& f) { return f.Write("new"); }, options)
                    .Ok());
    EXPECT_EQ(ReadFile(real + QStringLiteral("/f.txt")), "new");
    // In a real folder the rule changes nothing.
    options.FolderRule = lrNoFollow;
    EXPECT_TRUE(ReplaceFileContents(
                    real + QStringLiteral("/f.txt"), [](TNewFile& f) { return f.Write("newer"); }, options)
                    .Ok());
    EXPECT_EQ(ReadFile(real + QStringLiteral("/f.txt")), "newer");
}

// Replacing gives the name a new file: another name of the old one (a hard
// link) keeps the old contents; a FIFO at the name is replaced unopened,
// with nothing of it kept.
TEST(FileSystem, ReplaceNeverWritesIntoTheOldFile) {
    const QString dir = FreshDir(QStringLiteral("fs-new-inode"));
    const QString path = dir + QStringLiteral("/f.txt");
    ASSERT_TRUE(WriteFile(path, "old"));
    // other-name is a hard link to the old file. It still reads "old" after the replace, which
    // shows that the name got a new file instead of being written into.
    ASSERT_EQ(::link(Native(path).constData(), Native(dir + QStringLiteral("/other-name")).constData()), 0);
    ASSERT_TRUE(ReplaceFileContents(path, [](TNewFile& f) { return f.Write("new"); }).Ok());
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ReadFile(dir + QStringLiteral("/other-name")), "old");

    const QString fifo = dir + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(Native(fifo).constData(), 0666), 0);
    TReplaceOptions options;
    // The new file takes the mode from the options, not the FIFO's 0666. The FIFO is never opened,
    // so the writer does not wait for a reader.
    options.Mode = 0640;
    const auto r = ReplaceFileContents(
        fifo, [](TNewFile& f) { return f.Write("file"); }, options);
    ASSERT_TRUE(r.Ok()) << std::strerror(r.Error);
    EXPECT_TRUE(r.Replaced);
    EXPECT_EQ(FileStatus(fifo)->Type, etFile);
    EXPECT_EQ(FileStatus(fifo)->Mode, 0640u);
    EXPECT_EQ(ReadFile(fifo), "file");
}

TEST(FileSystem, RemovingUnderTheNoFollowRuleStaysOutOfALinkedFolder) {
    const QString dir = FreshDir(QStringLiteral("fs-remove-link"));
    const QString real = dir + QStringLiteral("/real");
    ASSERT_TRUE(WriteFile(real + QStringLiteral("/f"), "keep"));
    ASSERT_TRUE(WriteFile(real + QStringLiteral("/g"), "go"));
    ASSERT_EQ(MakeLink(QByteArray("real"), dir + QStringLiteral("/link")), 0);
    // Following the link is refused with ENOTDIR, so f stays in real.
    EXPECT_EQ(RemoveFile(dir + QStringLiteral("/link/f"), lrNoFollow), ENOTDIR);
    EXPECT_EQ(ReadFile(real + QStringLiteral("/f")), "keep");
    EXPECT_EQ(RemoveFile(real + QStringLiteral("/g"), lrNoFollow), 0);
    // A second removal of g reports ENOENT instead of 0.
    EXPECT_EQ(RemoveFile(real + QStringLiteral("/g"), lrNoFollow), ENOENT);
    // The link itself is an entry like any other.
    EXPECT_EQ(RemoveFile(dir + QStringLiteral("/link"), lrNoFollow), 0);
    EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("real")});
    EXPECT_EQ(DirEntries(real), QStringList{QStringLiteral("f")});
}

// Writing a time or a file in place opens only a regular file and never
// waits; a FIFO without a reader would otherwise hold the open for ever, so
// the cases run in a child killed at the backstop.
TEST(FileSystem, InPlaceWritersOpenOnlyRegularFiles) {
    const QString dir = FreshDir(QStringLiteral("fs-in-place"));
    const QString file = dir + QStringLiteral("/file");
    const QString fifo = dir + QStringLiteral("/fifo");
    const QString link = dir + QStringLiteral("/link");
    ASSERT_TRUE(WriteFile(file, "contents"));
    ASSERT_EQ(::mkfifo(Native(fifo).constData(), 0644), 0);
    ASSERT_EQ(MakeLink(QByteArray("file"), link), 0);
    ASSERT_EQ(MakeFolder(dir + QStringLiteral("/folder")), 0);
    ASSERT_TRUE(WriteFile(dir + QStringLiteral("/stream"), "old stream"));
    ASSERT_EQ(MakeLink(QByteArray("stream"), dir + QStringLiteral("/to-stream")), 0);
    // Access time is read before the write, to check that SetWriteTime changes only the
    // modification time.
    const std::int64_t when = 1000000000LL * 926299800;
    const std::int64_t accessBefore = FileStatus(file)->ATimeNs;
    // A child process with a backstop of 60: if a call blocks on the FIFO, the child is killed and
    // Ran is false.
    const auto child = lumi::tests::RunInChild(
        [&] {
            int fd = -1;
            QByteArray out;
            // put appends each code and a space. The expected sequence, in order, is 0 for the
            // file, EINVAL for the FIFO, EINVAL for the link not followed, 0 for the link
            // followed, ENOENT for the missing name, then the opens.
            const auto put = [&](int error) { out += QByteArray::number(error) + ' '; };
            put(SetWriteTime(file, when, lrNoFollow));
            put(SetWriteTime(fifo, when, lrFollow));
            put(SetWriteTime(link, when, lrNoFollow));
            put(SetWriteTime(link, when, lrFollow));
            put(SetWriteTime(dir + QStringLiteral("/missing"), when, lrFollow));
            put(OpenToOverwrite(fifo, fd));
            put(OpenToOverwrite(dir + QStringLiteral("/folder"), fd));
            // Opening the link follows it to stream. The fd is kept for the write of "new", which
            // the check at the end finds as the whole of stream, with "old stream" gone.
            put(OpenToOverwrite(dir + QStringLiteral("/to-stream"), fd));
            const bool written = fd >= 0 && WriteAll(fd, "new", 3);
            CloseDescriptor(fd);
            // A missing name is created, and empty; the same fd variable is reused after
            // CloseDescriptor.
            put(OpenToOverwrite(dir + QStringLiteral("/made"), fd));
            CloseDescriptor(fd);
            return out + (written ? "written" : "not written");
        },
        60);
    ASSERT_TRUE(child.Ran) << "an in-place writer waited on a FIFO";
    EXPECT_EQ(child.Output, QByteArray::number(0) + ' ' + QByteArray::number(EINVAL) + ' ' +
                                QByteArray::number(EINVAL) + ' ' + QByteArray::number(0) + ' ' +
                                QByteArray::number(ENOENT) + ' ' + QByteArray::number(EINVAL) + ' ' +
                                QByteArray::number(EINVAL) + ' ' + QByteArray::number(0) + ' ' +
                                QByteArray::number(0) + " written");
    EXPECT_EQ(FileStatus(file)->MTimeNs, when);
    EXPECT_EQ(FileStatus(file)->ATimeNs, accessBefore);
    EXPECT_EQ(ReadFile(dir + QStringLiteral("/stream")), "new"); // through the link, as a stream writes
    EXPECT_EQ(FileStatus(dir + QStringLiteral("/made"))->Size, 0);
    EXPECT_EQ(FileStatus(fifo)->Type, etOther);
}

// A folder nobody may not write refuses the temporary file, and the old
// file stays; as root the refusal would not happen, so the case runs as
// nobody.
TEST(FileSystem, ReplaceInAFolderWithoutWritePermissionFails) {
    const QString dir = FreshDir(QStringLiteral("fs-perm"));
    const QString path = dir + QStringLiteral("/f.txt");
    ASSERT_TRUE(WriteFile(path, "old"));
    const auto child = lumi::tests::RunAsNobody({dir}, [&] {
        ::chmod(Native(dir).constData(), 0555);
        const auto r = ReplaceFileContents(path, [](TNewFile& f) { return f.Write("new"); });
        ::chmod(Native(dir).constData(), 0755);
        return QByteArray::number(r.Error);
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, QByteArray::number(EACCES));
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("f.txt")});
}

TEST(FileSystem, FoldersAreMadeAndRemovedWithTheSystemsReason) {
    const QString dir = FreshDir(QStringLiteral("fs-folders"));
    const QString sub = dir + QStringLiteral("/sub");
    EXPECT_EQ(MakeFolder(sub, 0700), 0);
    EXPECT_EQ(FileStatus(sub)->Mode, 0700u);
    // A second MakeFolder reports EEXIST; a folder that still holds f reports ENOTEMPTY.
    EXPECT_EQ(MakeFolder(sub), EEXIST);
    ASSERT_TRUE(WriteFile(sub + QStringLiteral("/f"), "x"));
    EXPECT_EQ(RemoveEmptyFolder(sub), ENOTEMPTY);
    EXPECT_EQ(RemoveFile(sub + QStringLiteral("/f")), 0);
    EXPECT_EQ(RemoveFile(sub + QStringLiteral("/f")), ENOENT);
    EXPECT_EQ(RemoveEmptyFolder(sub), 0);
    EXPECT_FALSE(AnythingNamed(sub));
}

TEST(FileSystem, RenameNeverReplacesAnythingAtTheNewName) {
    const QString dir = FreshDir(QStringLiteral("fs-rename"));
    ASSERT_TRUE(WriteFile(dir + QStringLiteral("/taken"), "taken"));
    ASSERT_EQ(::symlink("missing", Native(dir + QStringLiteral("/dangling")).constData()), 0);
    struct Case {
        const char* Name;
        const char* Target;
        int Expected;
    };
    // A dangling link counts as taken, even though following it finds nothing.
    const std::vector<Case> cases = {
        {"a free name", "free", 0},
        {"a file", "taken", EEXIST},
        {"a dangling link", "dangling", EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString from = dir + QStringLiteral("/from");
        ASSERT_TRUE(WriteFile(from, "from"));
        const QString to = dir + QLatin1Char('/') + QLatin1String(c.Target);
        EXPECT_EQ(RenameNoReplace(from, to), c.Expected);
        // from is still there only when the rename was refused.
        EXPECT_EQ(AnythingNamed(from), c.Expected != 0);
        if (c.Expected == 0) {
            EXPECT_EQ(ReadFile(to), "from");
        }
        // Clears a leftover from, so the next case writes it fresh.
        QFile::remove(from);
    }
    EXPECT_EQ(ReadFile(dir + QStringLiteral("/taken")), "taken");
    EXPECT_EQ(FileStatus(dir + QStringLiteral("/dangling"), lrNoFollow)->Type, etLink);
    EXPECT_EQ(RenameNoReplace(dir + QStringLiteral("/none"), dir + QStringLiteral("/other")), ENOENT);
}

TEST(FileSystem, SubfolderLinkCountingIsKnownPerFileSystem) {
    struct Case {
        const char* Folder;
        bool Expected;
    };
    for (const Case& c :
         std::vector<Case>{{"/dev/shm", true}, {"/proc", false}, {"/no/such/folder", false}}) {
        SCOPED_TRACE(c.Folder);
        // A folder that is missing is skipped only for a case expecting true; the nonexistent path
        // itself must answer false.
        if (!QDir(QLatin1String(c.Folder)).exists() && c.Expected) continue;
        EXPECT_EQ(CountsSubfolderLinks(QLatin1String(c.Folder)), c.Expected);
    }
}

// The small name calls answer 0 or the system's own reason, which the file
// operations show the user, and keep a link's exact bytes.
TEST(FileSystem, NameCallsAnswerTheSystemsReason) {
    const QString dir = FreshDir(QStringLiteral("fs-names"));
    const QString file = dir + QStringLiteral("/file");
    const QString link = dir + QStringLiteral("/link");
    const QString fifo = dir + QStringLiteral("/fifo");
    const QString missing = dir + QStringLiteral("/missing");
    const QByteArray oddTarget = "caf\xe9-nowhere";
    ASSERT_TRUE(WriteFile(file, "one"));
    ASSERT_EQ(::mkfifo(Native(fifo).constData(), 0600), 0);
    ASSERT_EQ(MakeLink(QByteArray("file"), link), 0);
    ASSERT_EQ(MakeLink(oddTarget, dir + QStringLiteral("/dangling")), 0);

    QStringList names;
    const int listed = FolderNames(dir, names);
    // Sorted because the listing's order is not fixed. The expected names include no "." or "..".
    names.sort();
    QStringList none;
    QByteArray linkBytes, oddBytes, notLink;
    int fd = -1, fifoFd = -1;
    // Braced-list initialisers run in order, so the calls run top to bottom: new is created, the
    // second create finds the name taken, and new is then renamed over file. That is why file
    // later reads "fresh" with mode 0600.
    struct Case {
        const char* Name;
        int Got;
        int Expected;
    } cases[] = {
        {"every entry is listed", listed, 0},
        {"a missing folder", FolderNames(missing, none), ENOENT},
        {"a file is no folder", FolderNames(file, none), ENOTDIR},
        {"a taken link name", MakeLink(QByteArray("x"), link), EEXIST},
        {"a link's bytes", ReadLink(link, linkBytes), 0},
        {"a dangling link's bytes", ReadLink(dir + QStringLiteral("/dangling"), oddBytes), 0},
        {"a file is no link", ReadLink(file, notLink), EINVAL},
        {"a new file", CreateNewFile(dir + QStringLiteral("/new"), "fresh"), 0},
        {"a new file's name taken", CreateNewFile(dir + QStringLiteral("/new"), "again"), EEXIST},
        {"a link not followed", OpenToRead(link, lrNoFollow, fd), ELOOP},
        {"a FIFO opens without a writer", OpenToRead(fifo, lrFollow, fifoFd), 0},
        {"renaming over a file", RenameReplacing(dir + QStringLiteral("/new"), file), 0},
        {"renaming what is not there", RenameReplacing(missing, file), ENOENT},
        {"the mode of nothing", SetMode(missing, 0644), ENOENT},
        {"the times of nothing", SetTimes(missing, 0, 0), ENOENT},
        {"the rights on nothing", AccessError(missing, arWrite), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Got, c.Expected);
    }
    EXPECT_EQ(names, (QStringList{"dangling", "fifo", "file", "link"}));
    EXPECT_EQ(linkBytes, "file");
    EXPECT_EQ(oddBytes, oddTarget);
    EXPECT_EQ(ReadFile(file), "fresh");
    EXPECT_EQ(FileStatus(file)->Mode, 0600u);
    // The FIFO opened without a writer; its descriptor must not be left non-blocking.
    ASSERT_GE(fifoFd, 0);
    EXPECT_EQ(DescriptorStatus(fifoFd)->Type, etOther);
    EXPECT_EQ(::fcntl(fifoFd, F_GETFL) & O_NONBLOCK, 0);
    CloseDescriptor(fifoFd);

    // Times before 1970 too, to the nanosecond.
    ASSERT_EQ(SetTimes(file, -1500000000, 1234567890123456789), 0);
    // Set to 0444 so that a write check as nobody fails with EACCES, while the folder still allows
    // write and search.
    ASSERT_EQ(SetMode(file, 0444), 0);
    EXPECT_EQ(FileStatus(file)->ATimeNs, -1500000000);
    EXPECT_EQ(FileStatus(file)->MTimeNs, 1234567890123456789);
    EXPECT_EQ(FileStatus(file)->Mode, 0444u);
    const auto child = lumi::tests::RunAsNobody({dir}, [&] {
        return QByteArray::number(AccessError(file, arWrite)) + ' ' +
               QByteArray::number(AccessError(dir, arWrite | arSearch));
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, QByteArray::number(EACCES) + " 0");
}
