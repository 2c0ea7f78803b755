// What copies and moves carry and where they stop: a move keeps a file's
// extended attributes and ACL, a copy takes its rights from the file it
// opened and the umask, links swapped in while a shared folder is copied
// stay links, removal and copies stop where another file system is mounted,
// holes stay holes, and a killed copy's temporary does not stay for good.
#include "platform/ShellFileOp.h"

#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/ui/FileOpDialogs.h"
#include "platform/ui/Prompt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumi::platform;
using lumi::tests::DirEntries;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::RunTool;
using lumi::tests::TSmallTmpfs;
using lumi::tests::WriteFile;

namespace {

QByteArray N(const QString& path) {
    return QFile::encodeName(path);
}

struct stat LStatOf(const QString& path) {
    struct stat st {};
    ::lstat(N(path).constData(), &st);
    return st;
}

mode_t ModeOf(const QString& path) {
    return LStatOf(path).st_mode & 07777;
}

// Every name below root, folders with a trailing slash, links with " ->".
QStringList Tree(const QString& root) {
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        names << path.mid(root.size()) + (info.isSymLink() ? " ->" : info.isDir() ? "/" : "");
    }
    names.sort();
    return names;
}

// What getfacl and getfattr (the acl and attr packages) say of a file,
// without the line that names it.
std::string Carried(const QString& path) {
    const auto acl = RunTool("getfacl", {"-c", "-p", path});
    const auto attrs = RunTool("getfattr", {"-d", "-m", "^user\\.", "--absolute-names", path});
    QByteArray out = acl.Output + "--\n";
    for (const QByteArray& line : attrs.Output.split('\n'))
        if (!line.startsWith("# file:") && !line.isEmpty()) out += line + '\n';
    return out.toStdString();
}

bool Tool(const QString& program, const QStringList& args) {
    const auto r = RunTool(program, args);
    EXPECT_EQ(r.ExitCode, 0) << program.toStdString() << ": " << r.Errors.constData();
    return r.ExitCode == 0;
}

// A photo as the user had it: tags, where it came from, and an ACL that
// lets nobody read and write while the owning group may do nothing.
void TaggedPhoto(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(WriteFile(path, data));
    ASSERT_EQ(::chmod(N(path).constData(), 0600), 0);
    ASSERT_TRUE(Tool("setfattr", {"-n", "user.xdg.tags", "-v", "holiday,beach", path}));
    ASSERT_TRUE(Tool("setfattr", {"-n", "user.xdg.origin.url", "-v", "https://example.org/p.jpg", path}));
    ASSERT_TRUE(Tool("setfacl", {"-m", "u:nobody:rw,g::---", path}));
    ASSERT_EQ(ModeOf(path), 0660u); // the group bits show the ACL's mask
}

// Collects what the operation says, answering each question with answer.
struct TSaid {
    QStringList Texts;
    explicit TSaid(TFileOpAnswer answer = faCancel) {
        SetFileOpDialogs({[this, answer](const TFileOpQuestion& q) {
                              Texts << q.Text;
                              if (q.Answers & answer) return answer;
                              return (q.Answers & faOk) ? faOk : faCancel;
                          },
                          {}});
    }
    ~TSaid() { InstallFileOpDialogs(); }
};

// A mount namespace of the child's own, so that nothing it mounts leaks.
bool OwnMountNamespace() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class ShellFileOpCarryTest : public ::testing::Test {
protected:
    void TearDown() override {
        TShellFileOp::SetProgressHook({});
        TShellFileOp::SetForceCrossDeviceMove(false);
        InstallFileOpDialogs();
    }
};

} // namespace

// A move to another disk keeps what mv keeps: the attributes, the ACL and
// with it the exact mode, a folder's own ACL and default ACL included.
TEST_F(ShellFileOpCarryTest, AMoveAcrossFileSystemsKeepsAttributesAndTheACL) {
    TSmallTmpfs tmpfs("sfc-acl-tmpfs", "16m");
    struct Case {
        const char* name;
        bool folder;
        bool forced; // else onto the tmpfs
    } const cases[] = {
        {"a photo onto a tmpfs", false, false},
        {"a folder of photos onto a tmpfs", true, false},
        {"a photo, copied and deleted on one file system", false, true},
        {"a folder, copied and deleted on one file system", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.forced && !tmpfs.Mounted()) {
            ADD_FAILURE() << "no tmpfs: " << tmpfs.Error();
            continue;
        }
        const QString src = FreshDir("sfc-acl/src");
        const QString dst = c.forced ? FreshDir("sfc-acl/dst") : tmpfs.Path() + "/dst";
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        const QString item = c.folder ? src + "/album" : src + "/p.jpg";
        QStringList photos;
        if (c.folder) {
            QDir().mkpath(item + "/sub");
            photos << "/album/p.jpg"
                   << "/album/sub/q.jpg";
            ASSERT_TRUE(Tool("setfattr", {"-n", "user.xdg.tags", "-v", "trip", item}));
            ASSERT_TRUE(Tool("setfacl", {"-m", "u:nobody:rx,d:u:nobody:r", item}));
        } else {
            photos << "/p.jpg";
        }
        for (const QString& p : photos)
            TaggedPhoto(src + p, "JFIF" + p.toUtf8());
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(N(src + photos[0]).constData(), 65534, 65534), 0);
        }
        std::vector<std::string> before;
        std::vector<mode_t> modes;
        std::vector<uid_t> owners;
        QStringList all = photos;
        if (c.folder) all << "/album";
        for (const QString& p : all) {
            before.push_back(Carried(src + p));
            modes.push_back(ModeOf(src + p));
            owners.push_back(LStatOf(src + p).st_uid);
        }
        TShellFileOp::SetForceCrossDeviceMove(c.forced);
        TSaid said;
        EXPECT_EQ(ShellFileOperation(foMove, {item}, {dst}, fofNoConfirmation), frDone);
        EXPECT_EQ(said.Texts, QStringList{});
        EXPECT_FALSE(QFileInfo::exists(item));
        for (qsizetype i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i].toStdString());
            EXPECT_EQ(Carried(dst + all[i]), before[std::size_t(i)]);
            EXPECT_EQ(ModeOf(dst + all[i]), modes[std::size_t(i)]);
            EXPECT_EQ(LStatOf(dst + all[i]).st_uid, owners[std::size_t(i)]);
        }
        const std::string moved = Carried(dst + photos[0]);
        EXPECT_NE(moved.find("user:nobody:rw-"), std::string::npos) << moved;
        EXPECT_NE(moved.find("user.xdg.origin.url=\"https://example.org/p.jpg\""), std::string::npos)
            << moved;
    }
}

// Onto a file system that keeps no attributes (ramfs) the move still
// happens, says once that they could not be kept, and the owning group gets
// only what its ACL entry gave it, not the mask's wider rights.
TEST_F(ShellFileOpCarryTest, AMoveOntoAFileSystemWithoutAttributesSaysSoOnce) {
    const QString src = FreshDir("sfc-ramfs/src"), disk = FreshDir("sfc-ramfs/disk");
    for (const char* n : {"/1.jpg", "/2.jpg", "/3.jpg"})
        TaggedPhoto(src + n, n);
    const auto child = lumi::tests::RunInChild([&]() -> QByteArray {
        if (!OwnMountNamespace()) return "no namespace";
        if (::mount("ramfs", N(disk).constData(), "ramfs", 0, "mode=0755") != 0) return "no ramfs";
        TSaid said;
        const TFileOpResult result = ShellFileOperation(
            foMove, {src + "/1.jpg", src + "/2.jpg", src + "/3.jpg"}, {disk}, fofNoConfirmation);
        QByteArray out = QByteArray::number(int(result)) + "|" + QByteArray::number(said.Texts.size()) + "|" +
                         said.Texts.join('\n').toUtf8() + "|";
        for (const char* n : {"/1.jpg", "/2.jpg", "/3.jpg"})
            out += QByteArray::number(ModeOf(disk + n), 8) + ":" + ReadFile(disk + n) + ",";
        ::umount2(N(disk).constData(), MNT_DETACH);
        return out;
    });
    ASSERT_TRUE(child.Ran);
    if (child.Output.startsWith("no ")) GTEST_SKIP() << child.Output.constData();
    const QList<QByteArray> parts = child.Output.split('|');
    ASSERT_EQ(parts.size(), 4) << child.Output.constData();
    EXPECT_EQ(parts[0].toInt(), int(frDone));
    EXPECT_EQ(parts[1], "1") << parts[2].constData();
    EXPECT_TRUE(parts[2].contains("cannot hold")) << parts[2].constData();
    EXPECT_EQ(parts[3], "600:/1.jpg,600:/2.jpg,600:/3.jpg,");
    EXPECT_EQ(DirEntries(src), QStringList{});
}

// A folder mounted inside the tree (here a bind mount of precious/, made in
// a mount namespace of the test's own) is another file system: deleting for
// good, moving to another disk and copying all stop there and say which
// entry stayed, and nothing of precious/ is touched.
TEST_F(ShellFileOpCarryTest, RemovalAndCopiesStopWhereAFileSystemIsMounted) {
    struct Case {
        const char* name;
        TFileOperation op;
        bool forced;        // a move copied and deleted on one file system
        bool toTmpfs;       // a move onto a tmpfs mounted beside
        QStringList album;  // what stays of the album (below it)
        QStringList copied; // what arrives (below the target's album)
        const char* said;
    } const cases[] = {
        {"deleting for good",
         foDelete,
         false,
         false,
         {"/precious/", "/precious/keep1.jpg", "/precious/keep2.jpg"},
         {},
         "stays"},
        {"moving, copied and deleted on one file system",
         foMove,
         true,
         false,
         {"/precious/", "/precious/keep1.jpg", "/precious/keep2.jpg"},
         {"/a.jpg", "/sub/", "/sub/b.jpg"},
         "stays"},
        {"moving onto a tmpfs",
         foMove,
         false,
         true,
         {"/precious/", "/precious/keep1.jpg", "/precious/keep2.jpg"},
         {"/a.jpg", "/sub/", "/sub/b.jpg"},
         "stays"},
        {"copying",
         foCopy,
         false,
         false,
         {"/a.jpg", "/precious/", "/precious/keep1.jpg", "/precious/keep2.jpg", "/sub/", "/sub/b.jpg"},
         {"/a.jpg", "/sub/", "/sub/b.jpg"},
         "not copied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = FreshDir("sfc-mount");
        const QString precious = base + "/precious", album = base + "/album";
        const QString dst = base + "/dst";
        ASSERT_TRUE(WriteFile(precious + "/keep1.jpg", "keep 1"));
        ASSERT_TRUE(WriteFile(precious + "/keep2.jpg", "keep 2"));
        ASSERT_TRUE(WriteFile(album + "/a.jpg", "a"));
        ASSERT_TRUE(WriteFile(album + "/sub/b.jpg", "b"));
        QDir().mkpath(album + "/precious");
        QDir().mkpath(dst);
        const auto child = lumi::tests::RunInChild([&]() -> QByteArray {
            if (!OwnMountNamespace()) return "no namespace";
            if (::mount(N(precious).constData(), N(album + "/precious").constData(), nullptr, MS_BIND,
                        nullptr) != 0)
                return "no bind mount";
            if (c.toTmpfs && ::mount("tmpfs", N(dst).constData(), "tmpfs", 0, "size=4m") != 0)
                return "no tmpfs";
            TShellFileOp::SetForceCrossDeviceMove(c.forced);
            TSaid said;
            const TFileOpResult result = ShellFileOperation(
                c.op, {album}, c.op == foDelete ? QStringList{} : QStringList{dst}, fofNoConfirmation);
            const QStringList arrived = Tree(dst + "/album");
            ::umount2(N(album + "/precious").constData(), MNT_DETACH);
            if (c.toTmpfs) ::umount2(N(dst).constData(), MNT_DETACH);
            return QByteArray::number(int(result)) + "|" + said.Texts.join('\n').toUtf8() + "|" +
                   arrived.join(',').toUtf8();
        });
        ASSERT_TRUE(child.Ran);
        if (child.Output.startsWith("no ")) GTEST_SKIP() << child.Output.constData();
        const QList<QByteArray> parts = child.Output.split('|');
        ASSERT_EQ(parts.size(), 3) << child.Output.constData();
        EXPECT_EQ(parts[0].toInt(), int(frFailed));
        EXPECT_TRUE(parts[1].contains(N(album + "/precious")) && parts[1].contains(c.said))
            << parts[1].constData();
        EXPECT_EQ(QString::fromUtf8(parts[2]).split(',', Qt::SkipEmptyParts), c.copied);
        // precious/ itself, seen outside the namespace, is whole; the album's
        // mount point is an empty folder again.
        EXPECT_EQ(Tree(precious), (QStringList{"/keep1.jpg", "/keep2.jpg"}));
        EXPECT_EQ(ReadFile(precious + "/keep1.jpg"), "keep 1");
        QStringList left = Tree(album);
        QStringList expected;
        for (const QString& e : c.album)
            if (!e.startsWith("/precious/k")) expected << e;
        EXPECT_EQ(left, expected);
    }
}

// Root copies a folder that everybody may write while another user swaps
// its photos, or a subfolder, for links to root's private secret.txt: the
// swapped entries arrive as links (as cp -R makes them), no copy holds the
// secret, and the other user can read no secret from the copy. The progress
// hook runs between the scan of each file and its opening.
TEST_F(ShellFileOpCarryTest, LinksSwappedInWhileASharedFolderIsCopiedStayLinks) {
    const QByteArray secret = "SECRET: root's own words";
    struct Case {
        const char* name;
        TFileOperation op;
        bool subfolder; // else every third photo is swapped
    } const cases[] = {
        {"photos swapped, copy", foCopy, false},
        {"photos swapped, move across file systems", foMove, false},
        {"a subfolder swapped, copy", foCopy, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = FreshDir("sfc-swap");
        const QString priv = base + "/private", shared = base + "/shared", dst = base + "/dst";
        ASSERT_TRUE(WriteFile(priv + "/secret.txt", secret));
        ASSERT_TRUE(WriteFile(priv + "/inner/x.jpg", secret));
        ::chmod(N(priv + "/secret.txt").constData(), 0600);
        ::chmod(N(priv + "/inner/x.jpg").constData(), 0600);
        ::chmod(N(priv).constData(), 0700);
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(WriteFile(shared + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QChar('0')), "photo"));
        ASSERT_TRUE(WriteFile(shared + "/sub/x.jpg", "photo"));
        for (const QString& p : Tree(shared)) {
            ::lchown(N(shared + p.chopped(p.endsWith('/') ? 1 : 0)).constData(), 65534, 65534);
            ::chmod(N(shared + p.chopped(p.endsWith('/') ? 1 : 0)).constData(),
                    p.endsWith('/') ? 0777 : 0666);
        }
        ::chmod(N(shared).constData(), 0777);
        QDir().mkpath(dst);
        int seen = 0;
        std::set<QString> swapped;
        TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
            if (p.FileBytesDone != 0 || p.FileBytes == 0 || !p.Source.startsWith(shared + "/")) return true;
            const QString name = p.Source.mid(shared.size());
            if (swapped.count(name)) return true;
            if (c.subfolder) {
                if (name == "/sub/x.jpg") {
                    swapped.insert(name);
                    EXPECT_EQ(::rename(N(shared + "/sub").constData(), N(shared + "/sub.old").constData()),
                              0);
                    EXPECT_EQ(::symlink(N(priv + "/inner").constData(), N(shared + "/sub").constData()), 0);
                }
            } else if (name.startsWith("/p") && seen++ % 3 == 0) {
                swapped.insert(name);
                EXPECT_EQ(::unlink(N(p.Source).constData()), 0);
                EXPECT_EQ(::symlink(N(priv + "/secret.txt").constData(), N(p.Source).constData()), 0);
            }
            return true;
        });
        TShellFileOp::SetForceCrossDeviceMove(c.op == foMove);
        TSaid said(faSkip);
        const TFileOpResult result = ShellFileOperation(c.op, {shared}, {dst}, fofNoConfirmation);
        TShellFileOp::SetProgressHook({});
        ASSERT_FALSE(swapped.empty());
        EXPECT_EQ(result, c.subfolder ? frFailed : frDone) << said.Texts.join('\n').toStdString();
        QDirIterator it(dst, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const struct stat st = LStatOf(path);
            if (!S_ISREG(st.st_mode)) continue;
            ++files;
            EXPECT_NE(ReadFile(path), secret) << path.toStdString();
        }
        EXPECT_GT(files, 0);
        if (!c.subfolder)
            for (const QString& name : swapped) {
                EXPECT_TRUE(S_ISLNK(LStatOf(dst + "/shared" + name).st_mode)) << name.toStdString();
            }
        else
            EXPECT_TRUE(said.Texts.join('\n').contains("replaced by a link"))
                << said.Texts.join('\n').toStdString();
        // The other user, reading everything the copy made.
        const QString peek = FreshDir("sfc-swap/peek");
        const auto asNobody = lumi::tests::RunAsNobody({peek}, [&]() -> QByteArray {
            QByteArray leaked;
            QDirIterator all(dst, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
            while (all.hasNext()) {
                const QString path = all.next();
                if (ReadFile(path).contains("SECRET")) leaked += N(path) + "\n";
            }
            return leaked.isEmpty() ? QByteArray("none") : leaked;
        });
        ASSERT_TRUE(asNobody.Ran);
        EXPECT_EQ(asNobody.Output, "none");
        EXPECT_EQ(ReadFile(priv + "/secret.txt"), secret);
    }
}

// Under a strict umask new files are private, as touch and cp make them: a
// copy keeps its source's bits only as far as the umask allows, like cp.
TEST_F(ShellFileOpCarryTest, CopiesAndNewFilesRespectTheUmask) {
    struct Case {
        const char* name;
        mode_t umask;
        mode_t source;
        bool folder;
    } const cases[] = {
        {"a shared photo, umask 077", 077, 0644, false},    {"a group photo, umask 027", 027, 0664, false},
        {"a read-only photo, umask 077", 077, 0444, false}, {"a private photo, umask 022", 022, 0600, false},
        {"an executable, umask 077", 077, 0755, false},     {"a folder, umask 077", 077, 0755, true},
        {"a folder, umask 027", 027, 0775, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = FreshDir("sfc-umask/src"), ours = FreshDir("sfc-umask/ours"),
                      peer = FreshDir("sfc-umask/peer");
        const QString item = src + (c.folder ? "/album" : "/p.jpg");
        if (c.folder) {
            ASSERT_TRUE(WriteFile(item + "/in.jpg", "in"));
        } else {
            ASSERT_TRUE(WriteFile(item, "photo"));
        }
        ASSERT_EQ(::chmod(N(item).constData(), c.source), 0);
        const auto child = lumi::tests::RunInChild([&]() -> QByteArray {
            ::umask(c.umask);
            const TFileOpResult r = ShellFileOperation(foCopy, {item}, {ours}, fofNoConfirmation);
            const auto cp = RunTool("cp", {"-R", item, peer});
            const auto touch = RunTool("touch", {ours + "/touched"});
            const auto made =
                ReplaceFileContents(ours + "/made.jpg", [](TNewFile& f) { return f.Write("new"); });
            return QByteArray::number(int(r)) + " " + QByteArray::number(cp.ExitCode) + " " +
                   QByteArray::number(touch.ExitCode) + " " + QByteArray::number(made.Ok());
        });
        ASSERT_TRUE(child.Ran);
        ASSERT_EQ(child.Output, QByteArray::number(int(frDone)) + " 0 0 1");
        const QString name = QFileInfo(item).fileName();
        EXPECT_EQ(ModeOf(ours + "/" + name), ModeOf(peer + "/" + name))
            << std::oct << ModeOf(ours + "/" + name);
        EXPECT_EQ(ModeOf(ours + "/" + name), c.source & ~c.umask);
        EXPECT_EQ(ModeOf(ours + "/made.jpg"), ModeOf(ours + "/touched"));
        EXPECT_EQ(ModeOf(ours + "/made.jpg"), 0666 & 0644 & ~c.umask);
        if (c.folder) {
            EXPECT_EQ(ModeOf(ours + "/album/in.jpg"), ModeOf(peer + "/album/in.jpg"));
        }
    }
    // A folder given by its link is copied as the folder, with its rights.
    const QString src = FreshDir("sfc-umask/src"), ours = FreshDir("sfc-umask/ours");
    ASSERT_TRUE(WriteFile(src + "/album/in.jpg", "in"));
    ASSERT_EQ(::chmod(N(src + "/album").constData(), 0750), 0);
    ASSERT_EQ(::symlink("album", N(src + "/link").constData()), 0);
    const auto child = lumi::tests::RunInChild([&]() -> QByteArray {
        ::umask(022);
        return QByteArray::number(
            int(ShellFileOperation(foCopy, {src + "/link"}, {ours}, fofNoConfirmation)));
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, QByteArray::number(int(frDone)));
    EXPECT_TRUE(S_ISDIR(LStatOf(ours + "/link").st_mode));
    EXPECT_EQ(ModeOf(ours + "/link"), 0750u);
    EXPECT_EQ(ReadFile(ours + "/link/in.jpg"), "in");
}

// A copy that is killed leaves its temporary; the next operation that
// writes into that folder removes it, but never one that a running copy
// holds, nor another user's, nor a link.
TEST_F(ShellFileOpCarryTest, AKilledCopysTemporaryGoesWithTheNextCopy) {
    const QString src = FreshDir("sfc-part/src"), dst = FreshDir("sfc-part/dst");
    QByteArray big(4 << 20, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 13 + (i >> 12));
    ASSERT_TRUE(WriteFile(src + "/big.jpg", big));
    ASSERT_TRUE(WriteFile(src + "/next.jpg", "next"));
    const auto killed = lumi::tests::RunInChild([&]() -> QByteArray {
        TShellFileOp::SetProgressHook([](const TFileOpProgress& p) {
            if (p.FileBytesDone > 0) ::kill(::getpid(), SIGKILL);
            return true;
        });
        ShellFileOperation(foCopy, {src + "/big.jpg"}, {dst}, fofNoConfirmation);
        return "not killed";
    });
    EXPECT_FALSE(killed.Ran);
    const QStringList left = DirEntries(dst);
    ASSERT_EQ(left.size(), 1) << left.join(',').toStdString();
    EXPECT_TRUE(left[0].startsWith(".lumi-copy-") && left[0].endsWith(".part")) << left[0].toStdString();

    // Beside it: one a live copy holds, another user's, and a link.
    const QString live = dst + "/.lumi-copy-00000000000live.part";
    const QString theirs = dst + "/.lumi-copy-0000000000theirs.part";
    const QString link = dst + "/.lumi-copy-000000000000link.part";
    ASSERT_TRUE(WriteFile(live, "live"));
    ASSERT_TRUE(WriteFile(theirs, "theirs"));
    ASSERT_EQ(::symlink(N(src + "/big.jpg").constData(), N(link).constData()), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(N(theirs).constData(), 65534, 65534), 0);
    }
    const int held = ::open(N(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/next.jpg"}, {dst}, fofNoConfirmation), frDone);
    QStringList expected{QFileInfo(link).fileName(), QFileInfo(live).fileName(), "next.jpg"};
    if (::geteuid() == 0) expected << QFileInfo(theirs).fileName();
    expected.sort();
    QStringList now = DirEntries(dst);
    if (::geteuid() != 0) now.removeAll(QFileInfo(theirs).fileName());
    EXPECT_EQ(now, expected);
    EXPECT_EQ(ReadFile(src + "/big.jpg"), big);
    ::close(held);

    // Once the live copy is over, its leftover goes with the next write
    // into the folder, a move on one file system too.
    ASSERT_TRUE(WriteFile(src + "/third.jpg", "third"));
    EXPECT_EQ(ShellFileOperation(foMove, {src + "/third.jpg"}, {dst}, fofNoConfirmation), frDone);
    EXPECT_FALSE(QFileInfo::exists(live));
    EXPECT_EQ(ReadFile(dst + "/third.jpg"), "third");
}

// A sparse file stays sparse: a copy and a move to another disk take the
// room of its data, not of its length, and read back the same.
TEST_F(ShellFileOpCarryTest, HolesStayHoles) {
    TSmallTmpfs tmpfs("sfc-sparse-tmpfs", "24m");
    struct Case {
        const char* name;
        TFileOperation op;
        bool toTmpfs;
    } const cases[] = {
        {"copy", foCopy, false},
        {"move onto a tmpfs smaller than the file", foMove, true},
        {"copy onto a tmpfs smaller than the file", foCopy, true},
    };
    constexpr off_t Length = 64 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.toTmpfs && !tmpfs.Mounted()) {
            ADD_FAILURE() << "no tmpfs: " << tmpfs.Error();
            continue;
        }
        const QString src = FreshDir("sfc-sparse/src");
        const QString dst = c.toTmpfs ? tmpfs.Path() + "/dst" : FreshDir("sfc-sparse/dst");
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        const QString file = src + "/sparse.avi";
        const int fd = ::open(N(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(1 << 20, 'd');
        // Data at the start and in the middle, a hole at the end.
        ASSERT_EQ(::pwrite(fd, chunk.constData(), std::size_t(chunk.size()), 0), chunk.size());
        ASSERT_EQ(::pwrite(fd, chunk.constData(), std::size_t(chunk.size()), 20 << 20), chunk.size());
        ASSERT_EQ(::ftruncate(fd, Length), 0);
        ::close(fd);
        const QByteArray data = ReadFile(file);
        EXPECT_EQ(ShellFileOperation(c.op, {file}, {dst}, fofNoConfirmation), frDone);
        const struct stat st = LStatOf(dst + "/sparse.avi");
        EXPECT_EQ(st.st_size, Length);
        EXPECT_LT(off_t(st.st_blocks) * 512, 4 << 20) << "blocks " << st.st_blocks;
        EXPECT_TRUE(ReadFile(dst + "/sparse.avi") == data);
        QFile::remove(dst + "/sparse.avi");
    }
}

// Deleting for good works from the open folders down: a folder that is
// swapped for a link to another folder while its entries go (the hook runs
// before each entry) leads nowhere outside, and the other folder keeps all
// of its files.
TEST_F(ShellFileOpCarryTest, DeletingForGoodNeverReachesThroughAFolderSwappedForALink) {
    const QString base = FreshDir("sfc-rm-swap");
    const QString album = base + "/album", outside = base + "/outside";
    for (const char* n : {"/b.jpg", "/c.jpg", "/d.jpg"}) {
        ASSERT_TRUE(WriteFile(album + "/sub" + n, "album"));
        ASSERT_TRUE(WriteFile(outside + n, "outside"));
    }
    ASSERT_TRUE(WriteFile(album + "/a.jpg", "album"));
    bool swapped = false;
    TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
        if (!swapped && p.Source.startsWith(album + "/sub/")) {
            swapped = true;
            EXPECT_EQ(::rename(N(album + "/sub").constData(), N(base + "/moved").constData()), 0);
            EXPECT_EQ(::symlink(N(outside).constData(), N(album + "/sub").constData()), 0);
        }
        return true;
    });
    TSaid said;
    ShellFileOperation(foDelete, {album}, {}, fofNoConfirmation);
    TShellFileOp::SetProgressHook({});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(Tree(outside), (QStringList{"/b.jpg", "/c.jpg", "/d.jpg"}));
    for (const char* n : {"/b.jpg", "/c.jpg", "/d.jpg"})
        EXPECT_EQ(ReadFile(outside + n), "outside") << n;
}
