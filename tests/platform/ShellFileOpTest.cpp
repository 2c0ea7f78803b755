// The shell file operations on real temporary folders: data and metadata
// survive every path, nothing is overwritten that should not be, the Trash
// is the freedesktop one, and a cancel leaves no partial file behind.
#include "platform/ShellFileOp.h"

#include "TestSupport.h"
#include "platform/NativeNames.h"
#include "platform/ui/FileOpDialogs.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace lumi::platform;
using lumi::tests::DirEntries;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::TSmallTmpfs;
using lumi::tests::WriteFile;

namespace {

// Fills size bytes from seed: byte i is seed + 7*i + i/512, wrapped to a char. With seed 1, byte 0
// is 1, byte 1 is 8 and byte 512 is 2, because 7*512 is a multiple of 256 and the i >> 9 term adds
// one; bytes 512 apart therefore never hold the same value, and files made with different seeds
// differ.
QByteArray Pattern(int size, char seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + (i >> 9));
    return b;
}

// Describes the path itself with lstat, so a symbolic link is reported as a link and not as its
// target. The call's result is ignored: for a missing path the zero-initialised struct comes back,
// whose st_mode of 0 makes S_ISLNK false.
struct stat StatOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Gives the path one access and modification time with nanosecond precision; AT_SYMLINK_NOFOLLOW
// makes a link get its own times instead of its target's. A failing call is not reported.
void SetTimes(const QString& path, long seconds, long nanos) {
    const struct timespec t[2] = {{seconds, nanos}, {seconds, nanos}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, AT_SYMLINK_NOFOLLOW);
}

// Builds a TShellFileOp without running it, for tests that call Execute() themselves or read
// AnyOperationsAborted() afterwards; the by-value lists are moved into the fields.
TShellFileOp Op(TFileOperation kind, QStringList sources, QStringList targets, TFileOpFlags flags) {
    TShellFileOp op;
    op.Operation = kind;
    op.Sources = std::move(sources);
    op.Targets = std::move(targets);
    op.Flags = flags;
    return op;
}

// The fixture's only work is to put process-wide settings back after each test.
class ShellFileOpTest : public ::testing::Test {
protected:
    // The progress hook and the forced cross-device move are set through static calls, and the
    // dialogs through free functions, so a test that changes them would leave them in place for
    // every later test, also when an ASSERT ended it early. Reinstalling the dialogs undoes the
    // empty set used by the no-dialogs test.
    void TearDown() override {
        TShellFileOp::SetProgressHook({});
        TShellFileOp::SetForceCrossDeviceMove(false);
        InstallFileOpDialogs();
    }
};

} // namespace

// One copy call takes a large file and a folder tree into dst; the checks compare bytes,
// permission bits, nanosecond modification time, a relative link kept as a link, the folder's own
// time, leftover names and questions asked.
TEST_F(ShellFileOpTest, CopyKeepsDataTimesAndModes) {
    const QString src = FreshDir("sfo-copy/src"), dst = FreshDir("sfo-copy/dst");
    // 3 << 20 | 123 is 3,145,728 + 123 = 3,145,851 bytes.
    const QByteArray data = Pattern(3 << 20 | 123, 1); // several copy blocks and a tail
    ASSERT_TRUE(WriteFile(src + "/big.jpg", data));
    ::chmod(QFile::encodeName(src + "/big.jpg").constData(), 0640);
    // The mode 0640 leaves the bits for others clear, so a copy that applied a default mode
    // instead of the source's fails the masked check below. The nonzero nanosecond part catches a
    // copy that keeps only whole seconds.
    SetTimes(src + "/big.jpg", 1000000000, 123456789);
    QDir().mkpath(src + "/album/inner");
    // The link made next holds the relative text "inner/a.gif", so a copy that keeps the text
    // unchanged points inside dst, which the symLinkTarget check below confirms.
    ASSERT_TRUE(WriteFile(src + "/album/inner/a.gif", "GIF89a"));
    ::symlink("inner/a.gif", QFile::encodeName(src + "/album/link.gif").constData());
    // The folder's time is set after its last entry is made, because creating entries in a folder
    // updates its modification time; the copy likewise has to set it after filling the folder for
    // the seconds check below to hold.
    SetTimes(src + "/album", 900000000, 5);

    // A single existing target folder: both sources land under dst by their own names.
    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/big.jpg", src + "/album"}, {dst}, fofNoConfirmation),
              frDone);

    EXPECT_EQ(ReadFile(dst + "/big.jpg"), data);
    const struct stat a = StatOf(src + "/big.jpg"), b = StatOf(dst + "/big.jpg");
    // Masking with 07777 drops the file-type bits and keeps the permissions plus setuid, setgid
    // and sticky.
    EXPECT_EQ(b.st_mode & 07777, 0640u);
    EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
    EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(dst + "/album/inner/a.gif"), "GIF89a");
    EXPECT_TRUE(S_ISLNK(StatOf(dst + "/album/link.gif").st_mode)); // links inside folders stay links
    // symLinkTarget resolves the link to an absolute path, so equality with the copied file's path
    // shows the link leads to the copy and not back into src.
    EXPECT_EQ(QFileInfo(dst + "/album/link.gif").symLinkTarget(),
              QFileInfo(dst + "/album/inner/a.gif").filePath());
    // Only the seconds are compared for the folder.
    EXPECT_EQ(StatOf(dst + "/album").st_mtim.tv_sec, 900000000);
    EXPECT_EQ(DirEntries(dst), (QStringList{"album", "big.jpg"})); // no temporary files left
    // With fofNoConfirmation and an existing target folder, nothing is asked.
    EXPECT_TRUE(Prompt::History().empty());
}

// Four ways of naming one file as both source and target. Each must fail with exactly one question
// that mentions "same file", answered Cancel, and leave x.jpg's bytes and the folder's three names
// as they were.
TEST_F(ShellFileOpTest, AFileIsNeverCopiedOrMovedOntoItself) {
    const QString dir = FreshDir("sfo-self");
    const QByteArray data = Pattern(5000, 3);
    // hard.jpg will share x.jpg's inode, so the two paths differ while the file is one; soft.jpg
    // will be a relative link to x.jpg, which the third case expects to be seen as x.jpg itself.
    ASSERT_TRUE(WriteFile(dir + "/x.jpg", data));
    ::link(QFile::encodeName(dir + "/x.jpg").constData(), QFile::encodeName(dir + "/hard.jpg").constData());
    ::symlink("x.jpg", QFile::encodeName(dir + "/soft.jpg").constData());
    struct Case {
        const char* name;
        TFileOperation op;
        QString target;
        QString source;
    } cases[] = {
        {"copy into its own folder", foCopy, dir, dir + "/x.jpg"},
        {"copy onto a hard link of it", foCopy, dir + "/hard.jpg", dir + "/x.jpg"},
        {"copy of a link onto its target", foCopy, dir + "/x.jpg", dir + "/soft.jpg"},
        {"move into its own folder", foMove, dir, dir + "/x.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // History is cleared per case so the size check counts only this case's question.
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(QMessageBox::Cancel);
        // A target that is not an existing folder names the new file itself, which needs
        // fofMultiDestFiles; dir is a folder, so "copy into its own folder" lands on dir/x.jpg
        // without the flag.
        const bool multi = !QFileInfo(c.target).isDir();
        auto op = Op(c.op, {c.source}, {c.target}, fofNoConfirmation | (multi ? fofMultiDestFiles : 0));
        EXPECT_EQ(op.Execute(), frFailed);
        ASSERT_EQ(Prompt::History().size(), 1u);
        EXPECT_TRUE(Prompt::History()[0].Text.contains("same file"))
            << Prompt::History()[0].Text.toStdString();
        EXPECT_EQ(ReadFile(dir + "/x.jpg"), data);
    }
    // No temporary or renamed file may stay beside the three names.
    EXPECT_EQ(DirEntries(dir), (QStringList{"hard.jpg", "soft.jpg", "x.jpg"}));
}

// With flags 0, replacing an existing file asks first, and the answer decides; fofNoConfirmation
// then replaces without a question.
TEST_F(ShellFileOpTest, ReplacingAsksUnlessTold) {
    const QString src = FreshDir("sfo-replace/src"), dst = FreshDir("sfo-replace/dst");
    ASSERT_TRUE(WriteFile(src + "/a.jpg", "new"));
    ASSERT_TRUE(WriteFile(dst + "/a.jpg", "old"));

    // No declines the replace question; the test expects that to count as aborted, not failed.
    Prompt::ScriptAnswer(QMessageBox::No);
    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/a.jpg"}, {dst}, 0), frAborted);
    EXPECT_EQ(ReadFile(dst + "/a.jpg"), "old");

    Prompt::ScriptAnswer(QMessageBox::Yes);
    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/a.jpg"}, {dst}, 0), frDone);
    EXPECT_EQ(ReadFile(dst + "/a.jpg"), "new");
    // Two questions are expected, the declined one and the accepted one; History is not cleared
    // within this test.
    ASSERT_EQ(Prompt::History().size(), 2u);
    EXPECT_TRUE(Prompt::History()[0].Text.contains("already exists"));

    ASSERT_TRUE(WriteFile(dst + "/a.jpg", "old"));
    // fofMultiDestFiles makes the target the file name itself, and fofNoConfirmation replaces the
    // old file without asking, so this move ends done.
    EXPECT_EQ(
        ShellFileOperation(foMove, {src + "/a.jpg"}, {dst + "/a.jpg"}, fofNoConfirmation | fofMultiDestFiles),
        frDone);
    EXPECT_EQ(ReadFile(dst + "/a.jpg"), "new");
    EXPECT_FALSE(QFile::exists(src + "/a.jpg"));
    // Still two: the move asked nothing.
    EXPECT_EQ(Prompt::History().size(), 2u);
}

// Pairs sources with targets by position under fofMultiDestFiles, then covers a target folder that
// does not exist yet and lists of unequal length.
TEST_F(ShellFileOpTest, CopyToOtherNamesAndMissingFolders) {
    const QString src = FreshDir("sfo-multi/src"), dst = FreshDir("sfo-multi/dst");
    ASSERT_TRUE(WriteFile(src + "/a.jpg", "A"));
    ASSERT_TRUE(WriteFile(src + "/b.jpg", "B"));
    // dst/sub does not exist; under these flags the call is expected to make it and still end
    // done.
    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/a.jpg", src + "/b.jpg"},
                                 {dst + "/one.jpg", dst + "/sub/two.jpg"},
                                 fofMultiDestFiles | fofNoConfirmation),
              frDone);
    EXPECT_EQ(ReadFile(dst + "/one.jpg"), "A");
    EXPECT_EQ(ReadFile(dst + "/sub/two.jpg"), "B");

    // A missing target folder is created after a question, or silently with the flag.
    Prompt::ScriptAnswer(QMessageBox::No);
    // With flags 0 a target that does not exist is taken as a folder to make, and the scripted No
    // to that question aborts the copy.
    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/a.jpg"}, {dst + "/new1"}, 0), frAborted);
    EXPECT_FALSE(QFileInfo::exists(dst + "/new1"));
    // fofNoConfirmMkDir makes dst/new2 without a question and puts a.jpg inside it.
    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/a.jpg"}, {dst + "/new2"}, fofNoConfirmMkDir), frDone);
    EXPECT_EQ(ReadFile(dst + "/new2/a.jpg"), "A");

    // Unequal lists are a failed request, not a partial one.
    EXPECT_EQ(ShellFileOperation(foCopy, {src + "/a.jpg", src + "/b.jpg"}, {dst + "/x"}, fofMultiDestFiles),
              frFailed);
    // Two sources against one target under fofMultiDestFiles copy nothing at all.
    EXPECT_FALSE(QFileInfo::exists(dst + "/x"));
}

TEST_F(ShellFileOpTest, SpecialFilesAndFolderIntoItselfAreRefused) {
    const QString dir = FreshDir("sfo-special");
    // The FIFO has a photo's name but is no regular file, and nothing ever writes to it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.jpg").constData(), 0600), 0);
    QDir().mkpath(dir + "/folder/sub");
    QDir().mkpath(dir + "/out");
    ASSERT_TRUE(WriteFile(dir + "/ok.jpg", "ok"));

    // The FIFO is skipped after its error (a reader would block on it), the rest goes on.
    Prompt::ScriptAnswer(QMessageBox::Ignore);
    // Ignore skips the FIFO after its error; the result is still frFailed because one source was
    // not copied, although ok.jpg was.
    EXPECT_EQ(
        ShellFileOperation(foCopy, {dir + "/pipe.jpg", dir + "/ok.jpg"}, {dir + "/out"}, fofNoConfirmation),
        frFailed);
    // The skipped FIFO leaves nothing in out, not even an empty file.
    EXPECT_EQ(DirEntries(dir + "/out"), QStringList{"ok.jpg"});

    // Copying folder into its own subfolder would keep reaching what it is writing; Cancel answers
    // the refusal.
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    EXPECT_EQ(ShellFileOperation(foCopy, {dir + "/folder"}, {dir + "/folder/sub"}, fofNoConfirmation),
              frFailed);
    EXPECT_TRUE(Prompt::History().back().Text.contains("inside the source folder"));
    // sub stays empty: the refusal comes before anything is created.
    EXPECT_EQ(DirEntries(dir + "/folder/sub"), QStringList{});
}

namespace {

// Every name below a folder, folders marked with a trailing slash, for
// comparing whole trees before and after.
QStringList TreeOf(const QString& root) {
    QStringList names;
    // Hidden and System are included so dot files, FIFOs and broken links are listed too; without
    // FollowSymlinks the iterator does not descend through a link into a folder.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Names keep their leading slash: for root /t/pics, /t/pics/sub/3.jpg becomes /sub/3.jpg
        // and the folder /t/pics/sub becomes /sub/. A link to a folder gets no slash, so it reads
        // as an entry and not as a folder.
        names << path.mid(root.size()) + (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? "/" : "");
    }
    // Sorting makes the list independent of directory order, so two trees compare with ==.
    names.sort();
    return names;
}

} // namespace

// A folder reached through a link or a second mount is still the source
// folder: a copy into it is refused before anything is made, however the
// target is spelled.
TEST_F(ShellFileOpTest, AFolderIsNotCopiedIntoItselfThroughAnAlias) {
    const QString dir = FreshDir("sfo-alias");
    const QString pics = dir + "/pics";
    QDir().mkpath(pics + "/sub");
    for (const char* n : {"1.jpg", "2.jpg", "sub/3.jpg"})
        ASSERT_TRUE(WriteFile(pics + "/" + n, n));
    // alias is a relative link beside pics, so dir/alias and dir/pics name one folder.
    ASSERT_EQ(::symlink("pics", QFile::encodeName(dir + "/alias").constData()), 0);
    // before includes alias itself; every case must leave exactly this tree.
    const QStringList before = TreeOf(dir);
    // crossDevice forces the copy-then-delete move on one file system; flags are added to the
    // fixed ones each case passes.
    struct Case {
        const char* name;
        TFileOperation op;
        QString source;
        QString target;
        bool crossDevice;
        TFileOpFlags flags = 0;
    } const cases[] = {
        {"copy into the folder by its link", foCopy, pics, dir + "/alias", false},
        {"copy into a subfolder by the link", foCopy, pics, dir + "/alias/sub", false},
        {"copy into a subfolder yet to be made", foCopy, pics, dir + "/alias/sub/new", false},
        {"copy into folders yet to be made, through the link and back up", foCopy, pics,
         dir + "/alias/../pics/sub/new/deeper", false},
        {"move into a subfolder yet to be made", foMove, pics, dir + "/alias/sub/new", false},
        {"move across file systems into a subfolder yet to be made", foMove, pics, dir + "/alias/sub/new",
         true},
        {"copy to a path of its own in a subfolder yet to be made", foCopy, pics, dir + "/alias/sub/new/pics",
         false, fofMultiDestFiles},
        {"copy of the link into the folder's subfolder", foCopy, dir + "/alias", pics + "/sub", false},
        {"move across file systems by the link", foMove, pics, dir + "/alias/sub", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass, so a cross-device case does not carry the forced mode into the next.
        TShellFileOp::SetForceCrossDeviceMove(c.crossDevice);
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(QMessageBox::Cancel);
        // fofNoConfirmMkDir means a target yet to be made is not asked about, so the refusal has
        // to come before any folder is created, or the tree check below fails.
        EXPECT_EQ(
            ShellFileOperation(c.op, {c.source}, {c.target}, fofNoConfirmation | fofNoConfirmMkDir | c.flags),
            frFailed);
        ASSERT_FALSE(Prompt::History().empty());
        EXPECT_TRUE(Prompt::History().back().Text.contains("inside the source folder"))
            << Prompt::History().back().Text.toStdString();
        // Not even the target folder is made inside the source.
        EXPECT_EQ(TreeOf(dir), before);
        // Removes pics/sub/new should a case have made it, so the next case starts from the same
        // tree and its own check stays meaningful.
        QDir(pics + "/sub/new").removeRecursively();
    }
    // Reset before the bind-mount part, which runs an ordinary copy.
    TShellFileOp::SetForceCrossDeviceMove(false);

    // The same folder mounted a second time (in a mount namespace of a child
    // of its own, so that nothing reaches the rest of the system).
    const QString bound = dir + "/bound";
    // bound is an empty folder that becomes a second view of pics inside the child.
    QDir().mkpath(bound);
    // The lambda's returned bytes come back as child.Output; the parent reads only those and its
    // own view of the tree.
    const auto child = lumi::tests::RunInChild([&]() -> QByteArray {
        // unshare gives the process its own mount namespace, and remounting / recursively as
        // private stops the bind mount from propagating back to the parent's namespace. If either
        // call fails the test skips below.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "no namespace";
        // The bind mount shows pics again at bound: bound/sub is pics/sub by device and inode, and
        // no link in the path leads there.
        if (::mount(QFile::encodeName(pics).constData(), QFile::encodeName(bound).constData(), nullptr,
                    MS_BIND, nullptr) != 0)
            return "no bind mount";
        QString asked;
        // The handler keeps the question text and answers Cancel; the second member is left empty.
        SetFileOpDialogs({[&](const TFileOpQuestion& q) {
                              asked = q.Text;
                              return faCancel;
                          },
                          {}});
        // The target lies inside pics only through the mount.
        const TFileOpResult result = ShellFileOperation(foCopy, {pics}, {bound + "/sub"}, fofNoConfirmation);
        // Taken before the unmount, from pics itself.
        const QStringList after = TreeOf(pics);
        ::umount(QFile::encodeName(bound).constData());
        // Packs "result|question|a,b,c" for the parent, which splits it on '|' into three parts.
        return QByteArray::number(int(result)) + "|" + asked.toUtf8() + "|" + after.join(',').toUtf8();
    });
    ASSERT_TRUE(child.Ran);
    // Either marker means the child could not set the mount up; the test skips rather than fails.
    if (child.Output == "no namespace" || child.Output == "no bind mount")
        GTEST_SKIP() << "the machine refuses the second mount: " << child.Output.constData();
    const QList<QByteArray> parts = child.Output.split('|');
    ASSERT_EQ(parts.size(), 3) << child.Output.constData();
    EXPECT_EQ(parts[0].toInt(), int(frFailed));
    EXPECT_TRUE(parts[1].contains("inside the source folder")) << parts[1].constData();
    // Seen from inside the child, pics holds only its own entries, so nothing was made through
    // bound.
    EXPECT_EQ(parts[2], "/1.jpg,/2.jpg,/sub/,/sub/3.jpg");
    // The same tree again from the parent, after the child has finished.
    EXPECT_EQ(TreeOf(pics), (QStringList{"/1.jpg", "/2.jpg", "/sub/", "/sub/3.jpg"}));
}

// Each refused rename must fail and leave a.jpg and b.jpg as they were; a rename onto a free name
// then succeeds.
TEST_F(ShellFileOpTest, RenameNeverReplaces) {
    const QString dir = FreshDir("sfo-rename");
    ASSERT_TRUE(WriteFile(dir + "/a.jpg", "A"));
    ASSERT_TRUE(WriteFile(dir + "/b.jpg", "B"));
    QDir().mkpath(dir + "/emptydir");

    struct Case {
        const char* name;
        QString from, to;
    } refused[] = {
        {"onto a file", dir + "/a.jpg", dir + "/b.jpg"},
        {"a folder onto an empty folder", dir + "/emptydir", dir + "/b.jpg"},
        {"to ..", dir + "/a.jpg", dir + "/.."},
        {"to .", dir + "/a.jpg", dir + "/."},
    };
    // Cancel is scripted per case for whatever question the refusal raises.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Prompt::ScriptAnswer(QMessageBox::Cancel);
        TShellFileOp op = Op(foRename, {c.from}, {c.to}, fofSilent | fofAllowUndo);
        EXPECT_EQ(op.Execute(), frFailed);
        EXPECT_EQ(ReadFile(dir + "/a.jpg"), "A");
        EXPECT_EQ(ReadFile(dir + "/b.jpg"), "B");
    }
    // The first refused case, onto a file, is expected to say that the name already exists;
    // History is not cleared between cases.
    EXPECT_TRUE(Prompt::History()[0].Text.contains("already exists"));
    // After the refused cases emptydir is still there and no new name has appeared.
    EXPECT_EQ(DirEntries(dir), (QStringList{"a.jpg", "b.jpg", "emptydir"}));

    // A free name is taken.
    EXPECT_EQ(ShellFileOperation(foRename, {dir + "/a.jpg"}, {dir + "/c.jpg"}, fofSilent), frDone);
    EXPECT_EQ(ReadFile(dir + "/c.jpg"), "A");
    EXPECT_FALSE(QFile::exists(dir + "/a.jpg"));
}

TEST_F(ShellFileOpTest, DeleteGoesToTheHomeTrash) {
    const QString dir = FreshDir("sfo-trash");
    ASSERT_TRUE(WriteFile(dir + "/gone.jpg", "bye"));
    QDir().mkpath(dir + "/folder/sub");
    // The home Trash must lie under the test home, so the test never touches the running user's
    // own Trash.
    const QString trash = HomeTrashPath();
    EXPECT_TRUE(trash.startsWith(lumi::tests::TestHome()));

    // Without fofNoConfirmation the delete asks once for both items together, and the question
    // mentions the Trash.
    Prompt::ScriptAnswer(QMessageBox::Yes);
    // fofAllowUndo sends both items to the Trash instead of removing them for good.
    EXPECT_EQ(ShellFileOperation(foDelete, {dir + "/gone.jpg", dir + "/folder"}, {}, fofAllowUndo), frDone);
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_TRUE(Prompt::History()[0].Text.contains("Trash"));
    EXPECT_EQ(DirEntries(dir), QStringList{});

    // The freedesktop layout: the item goes under files/ by its name, and its record, named
    // <name>.trashinfo, goes under info/.
    EXPECT_EQ(ReadFile(trash + "/files/gone.jpg"), "bye");
    EXPECT_TRUE(QFileInfo(trash + "/files/folder/sub").isDir());
    const QByteArray info = ReadFile(trash + "/info/gone.jpg.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
    // The Path value may be percent-encoded with '/' left as is, or written as the raw encoded
    // bytes; either form is accepted.
    EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(dir + "/gone.jpg", "/")) ||
                info.contains("Path=" + QFile::encodeName(dir + "/gone.jpg")))
        << info.constData();
    // Only the key is checked, not the date.
    EXPECT_TRUE(info.contains("DeletionDate="));

    // Declining the question deletes nothing.
    ASSERT_TRUE(WriteFile(dir + "/kept.jpg", "k"));
    // No to the delete question aborts and keeps the file.
    Prompt::ScriptAnswer(QMessageBox::No);
    EXPECT_EQ(ShellFileOperation(foDelete, {dir + "/kept.jpg"}, {}, fofAllowUndo), frAborted);
    EXPECT_EQ(ReadFile(dir + "/kept.jpg"), "k");
}

TEST_F(ShellFileOpTest, WithoutATrashDeletingForGoodIsAsked) {
    const QString dir = FreshDir("sfo-notrash");
    ASSERT_TRUE(WriteFile(dir + "/a.jpg", "a"));
    ASSERT_TRUE(WriteFile(dir + "/blocker", "a file where the data folder should be"));
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME naming a regular file, no Trash folder can be made under it, so the home
    // Trash is unavailable.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + "/blocker"));

    // Even with fofNoConfirmation the offer to delete for good is asked, and No aborts.
    Prompt::ScriptAnswer(QMessageBox::No);
    EXPECT_EQ(ShellFileOperation(foDelete, {dir + "/a.jpg"}, {}, fofAllowUndo | fofNoConfirmation),
              frAborted);
    EXPECT_EQ(ReadFile(dir + "/a.jpg"), "a");
    Prompt::ScriptAnswer(QMessageBox::Yes);
    // Yes deletes a.jpg for good.
    EXPECT_EQ(ShellFileOperation(foDelete, {dir + "/a.jpg"}, {}, fofAllowUndo | fofNoConfirmation), frDone);
    // Restored before the ASSERT below, which could otherwise return with the variable still
    // changed.
    qputenv("XDG_DATA_HOME", saved);

    ASSERT_EQ(Prompt::History().size(), 2u);
    // The first question says that the Trash could not take the file.
    EXPECT_TRUE(Prompt::History()[0].Text.contains("cannot be moved to the Trash"));
    EXPECT_EQ(DirEntries(dir), QStringList{"blocker"}); // and nothing landed beside it
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/files"));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/info"));
}

TEST_F(ShellFileOpTest, CancelMidwayLeavesNoPartialFile) {
    const QString src = FreshDir("sfo-cancel/src"), dst = FreshDir("sfo-cancel/dst");
    // Three 3 MiB files, each seeded by the first character of its name.
    for (const char* n : {"1.jpg", "2.jpg", "3.jpg"})
        ASSERT_TRUE(WriteFile(src + "/" + n, Pattern(3 << 20, n[0])));
    // Returning false from the hook is the cancel. It happens on 2.jpg once FileBytesDone reaches
    // 1 << 20 (1,048,576), so 1.jpg is whole, 2.jpg is partly written and 3.jpg never starts.
    TShellFileOp::SetProgressHook([](const TFileOpProgress& p) {
        return !(p.Source.endsWith("2.jpg") && p.FileBytesDone >= (1 << 20));
    });

    auto op = Op(foCopy, {src + "/1.jpg", src + "/2.jpg", src + "/3.jpg"}, {dst}, fofNoConfirmation);
    // A cancel reports frAborted, not frFailed.
    EXPECT_EQ(op.Execute(), frAborted);
    EXPECT_TRUE(op.AnyOperationsAborted());
    // The partly written 2.jpg must be gone and 3.jpg never made.
    EXPECT_EQ(DirEntries(dst), QStringList{"1.jpg"});
    EXPECT_EQ(ReadFile(dst + "/1.jpg"), ReadFile(src + "/1.jpg"));

    // A cancelled move across file systems keeps its source.
    TShellFileOp::SetForceCrossDeviceMove(true);
    auto move = Op(foMove, {src + "/2.jpg"}, {dst}, fofNoConfirmation);
    EXPECT_EQ(move.Execute(), frAborted);
    EXPECT_EQ(DirEntries(dst), QStringList{"1.jpg"});
    // Pattern(3 << 20, '2') is how 2.jpg was written, since n[0] was '2'.
    EXPECT_EQ(ReadFile(src + "/2.jpg"), Pattern(3 << 20, '2'));
}

// The user was asked about the target names before the copy began; a file
// that takes one of them while the copy runs was never part of that answer.
TEST_F(ShellFileOpTest, AFileThatAppearsAtTheTargetDuringTheCopyIsKept) {
    const QString src = FreshDir("sfo-late/src"), dst = FreshDir("sfo-late/dst");
    ASSERT_TRUE(WriteFile(src + "/big.jpg", Pattern(3 << 20, 'b')));
    bool planted = false;
    // The file is planted on the first progress call with bytes already copied, that is while
    // big.jpg is being copied; planted keeps it to one plant.
    TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
        if (!planted && p.FileBytesDone > 0) planted = WriteFile(dst + "/big.jpg", "theirs");
        return true;
    });
    Prompt::ClearHistory();
    // Cancel answers any question the clash raises.
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    auto op = Op(foCopy, {src + "/big.jpg"}, {dst}, fofNoConfirmation);
    // Failing or aborting are both accepted; only done is wrong.
    EXPECT_NE(op.Execute(), frDone);
    ASSERT_TRUE(planted);
    EXPECT_EQ(ReadFile(dst + "/big.jpg"), "theirs");
    // Nothing besides the planted file stays, so none of the copy's own data is left in dst.
    EXPECT_EQ(DirEntries(dst), QStringList{"big.jpg"});
    EXPECT_EQ(ReadFile(src + "/big.jpg"), Pattern(3 << 20, 'b'));
}

TEST_F(ShellFileOpTest, MoveAcrossFileSystemsKeepsTheData) {
    const QString dst = FreshDir("sfo-xdev/dst");
    // check moves a folder tree and a single file from srcDir into dst, then leaves dst empty for
    // the next call; an ASSERT inside returns from the lambda only.
    auto check = [&](const QString& srcDir) {
        QDir().mkpath(srcDir + "/tree/deep");
        const QByteArray data = Pattern(1 << 20, 9);
        ASSERT_TRUE(WriteFile(srcDir + "/tree/deep/p.jpg", data));
        SetTimes(srcDir + "/tree/deep/p.jpg", 1234567890, 0);
        ASSERT_TRUE(WriteFile(srcDir + "/single.bmp", "BM"));
        EXPECT_EQ(
            ShellFileOperation(foMove, {srcDir + "/tree", srcDir + "/single.bmp"}, {dst}, fofNoConfirmation),
            frDone);
        EXPECT_EQ(ReadFile(dst + "/tree/deep/p.jpg"), data);
        // Only the seconds are compared, as the nanoseconds were set to 0.
        EXPECT_EQ(StatOf(dst + "/tree/deep/p.jpg").st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(ReadFile(dst + "/single.bmp"), "BM");
        EXPECT_EQ(DirEntries(srcDir), QStringList{});
        // dst is rebuilt empty so the second call starts as the first did.
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
    };
    {
        SCOPED_TRACE("copy, verify and delete forced on one file system");
        // Forcing the copy-and-delete path lets it run where no second file system exists.
        TShellFileOp::SetForceCrossDeviceMove(true);
        check(FreshDir("sfo-xdev/src"));
        TShellFileOp::SetForceCrossDeviceMove(false);
    }
    // A real second file system where the machine has one (tmpfs in /dev/shm).
    QTemporaryDir shm("/dev/shm/lumi-sfo-XXXXXX");
    // /dev/shm counts only when its device differs from dst's; the QTemporaryDir removes its
    // folder when shm goes out of scope.
    if (!shm.isValid() || StatOf(shm.path()).st_dev == StatOf(dst).st_dev)
        GTEST_SKIP() << "no second file system to move across";
    SCOPED_TRACE("tmpfs to the test home");
    check(shm.path());
}

// A move across file systems removes only the source entries it copied
// and verified. What arrives in the source while the copy runs, or changes
// after its copy was taken, stays where it is, with the folders that hold
// it, and the move says so; Retry moves what is left.
TEST_F(ShellFileOpTest, AMoveAcrossFileSystemsKeepsWhatArrivesMeanwhile) {
    // TSmallTmpfs supplies a second file system; when it cannot be mounted the test skips.
    TSmallTmpfs tmpfs("sfo-arrive-tmpfs");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
    struct Case {
        const char* name;
        // Written when the third photo starts; with none, a photo already
        // copied is written to instead.
        const char* arrives;
        // The one question's answer: Cancel leaves the late entry in the source, Retry moves it as
        // well.
        QMessageBox::StandardButton answer;
    } const cases[] = {
        {"a new photo in the folder", "new.jpg", QMessageBox::Cancel},
        {"a new photo in a subfolder", "sub/new.jpg", QMessageBox::Cancel},
        {"a copied photo rewritten", "", QMessageBox::Cancel},
        {"a new photo, then Retry", "new.jpg", QMessageBox::Retry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = FreshDir("sfo-arrive/src");
        const QString album = src + "/album";
        // dst lies on the tmpfs, so the move crosses file systems without forcing.
        const QString dst = tmpfs.Path() + "/dst";
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        // Five photos, one in a subfolder; each gets a 2000-byte pattern seeded by its first
        // character, so sub/5.jpg is seeded with 's'.
        const char* photos[] = {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "sub/5.jpg"};
        for (const char* n : photos)
            ASSERT_TRUE(WriteFile(album + "/" + n, Pattern(2000, n[0])));
        // An empty arrives selects the rewrite case.
        const bool rewrite = std::strlen(c.arrives) == 0;
        // started records each distinct source seen, so a photo's many progress calls count once.
        std::set<QString> started;
        QString rewritten;
        TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
            // The hook acts exactly once: at the first call for the third distinct non-folder
            // source under album, since the set reaches size 3 only on that insertion.
            if (!p.Source.startsWith(album + "/") || QFileInfo(p.Source).isDir() ||
                !started.insert(p.Source).second || started.size() != 3)
                return true;
            if (!rewrite) {
                // A new file appears in album, or in its existing sub folder, while the move runs.
                EXPECT_TRUE(WriteFile(album + "/" + c.arrives, "arrived"));
                return true;
            }
            // A photo whose copy is done: the first one started.
            for (const char* n : photos)
                if (started.count(album + "/" + n) && album + "/" + n != p.Source) {
                    // Scans photos in list order and keeps the first started name other than the
                    // one starting now.
                    rewritten = album + "/" + n;
                    break;
                }
            EXPECT_TRUE(WriteFile(rewritten, "rewritten"));
            return true;
        });
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(c.answer);
        const TFileOpResult result = ShellFileOperation(foMove, {album}, {dst}, fofNoConfirmation);
        // The hook is removed before the ASSERTs, which could otherwise return with it still
        // installed.
        TShellFileOp::SetProgressHook({});
        // Exactly one question, saying that something changed while the move ran.
        ASSERT_EQ(Prompt::History().size(), 1u);
        EXPECT_TRUE(Prompt::History()[0].Text.contains("while it was moved"))
            << Prompt::History()[0].Text.toStdString();
        // Every photo but a rewritten one arrives whole; the rewritten one's copy is checked
        // separately below.
        for (const char* n : photos)
            if (album + "/" + n != rewritten) {
                EXPECT_EQ(ReadFile(dst + "/album/" + n), Pattern(2000, n[0])) << n;
            }
        // Retry moves what was left, so the move ends done and the album is gone from the source.
        if (c.answer == QMessageBox::Retry) {
            EXPECT_EQ(result, frDone);
            EXPECT_FALSE(QFileInfo::exists(album));
            EXPECT_EQ(ReadFile(dst + "/album/" + c.arrives), "arrived");
            continue;
        }
        // Cancel leaves part of the source in place, which makes the move a failure.
        EXPECT_EQ(result, frFailed);
        if (rewrite) {
            // Both stay: the copy as it was taken, the source as it is now.
            ASSERT_FALSE(rewritten.isEmpty());
            // Only the rewritten photo stays in the source; every other photo was removed after
            // its copy.
            EXPECT_EQ(TreeOf(album), QStringList{rewritten.mid(album.size())});
            EXPECT_EQ(ReadFile(rewritten), "rewritten");
            // name is the path below album, e.g. "3.jpg", whose first character '3' was the seed
            // its copy was written with.
            const QString name = rewritten.mid(album.size() + 1);
            EXPECT_EQ(ReadFile(dst + "/album/" + name), Pattern(2000, name[0].toLatin1()));
        } else {
            // arrived is "/new.jpg" or "/sub/new.jpg", the form TreeOf gives.
            const QString arrived = QString("/") + c.arrives;
            QStringList left{arrived};
            // A new photo in sub keeps sub in the source too, listed as "/sub/" before it once
            // sorted.
            if (arrived.startsWith("/sub/")) left.prepend("/sub/");
            EXPECT_EQ(TreeOf(album), left);
            EXPECT_EQ(ReadFile(album + arrived), "arrived");
            // The late arrival was not copied.
            EXPECT_FALSE(QFileInfo::exists(dst + "/album" + arrived));
        }
    }
}

// An entry that another one takes the place of after its copy was made (a
// folder, a file renamed over it) or an empty folder that arrives deep in
// the tree is no entry the move copied: it stays, with the folders that hold
// it, and the move says so.
TEST_F(ShellFileOpTest, AMoveAcrossFileSystemsKeepsWhatTakesAnEntrysPlace) {
    TSmallTmpfs tmpfs("sfo-replaced-tmpfs");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
    struct Case {
        const char* name;
        // change alters album once every photo has been copied.
        std::function<void(const QString& album)> change;
        QStringList left; // what stays of the source, below the album
    } const cases[] = {
        {"a copied photo replaced by a folder",
         [](const QString& album) {
             // WriteFile is expected to make the missing folder 1.jpg, as it makes missing folders
             // elsewhere in this file.
             ASSERT_TRUE(QFile::remove(album + "/1.jpg"));
             ASSERT_TRUE(WriteFile(album + "/1.jpg/inside.jpg", "inside"));
         },
         {"/1.jpg/", "/1.jpg/inside.jpg"}},
        {"another file renamed over a copied photo",
         [](const QString& album) {
             // After the rename the name 1.jpg refers to a different file, with other's inode and
             // content, than the one copied.
             ASSERT_TRUE(WriteFile(album + "/other", "other"));
             ASSERT_EQ(::rename(QFile::encodeName(album + "/other").constData(),
                                QFile::encodeName(album + "/1.jpg").constData()),
                       0);
         },
         {"/1.jpg"}},
        {"an empty folder deep inside",
         [](const QString& album) { ASSERT_TRUE(QDir().mkpath(album + "/sub/deeper/empty")); },
         {"/sub/", "/sub/deeper/", "/sub/deeper/empty/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // album itself is not made here; the first WriteFile below is expected to make it.
        const QString album = FreshDir("sfo-replaced/src") + "/album";
        const QString dst = tmpfs.Path() + "/dst";
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        // std::size(photos) is 4.
        const char* photos[] = {"1.jpg", "2.jpg", "3.jpg", "sub/deeper/4.jpg"};
        for (const char* n : photos)
            ASSERT_TRUE(WriteFile(album + "/" + n, Pattern(2000, n[0])));
        // Once every photo is copied, before the source is taken away.
        std::set<QString> done;
        // The change runs once, when the fourth distinct photo reports FileBytesDone == FileBytes;
        // FileBytes > 0 ignores calls without a size, and the set counts a photo once however
        // often it reports completion.
        TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
            if (p.FileBytes > 0 && p.FileBytesDone == p.FileBytes && done.insert(p.Source).second &&
                done.size() == std::size(photos))
                c.change(album);
            return true;
        });
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(QMessageBox::Cancel);
        // Cancel answers the one question; the move fails because part of the source stays.
        EXPECT_EQ(ShellFileOperation(foMove, {album}, {dst}, fofNoConfirmation), frFailed);
        TShellFileOp::SetProgressHook({});
        // Confirms the hook fired, so the case tested what it names.
        ASSERT_EQ(done.size(), std::size(photos));
        ASSERT_EQ(Prompt::History().size(), 1u);
        EXPECT_TRUE(Prompt::History()[0].Text.contains("while it was moved"))
            << Prompt::History()[0].Text.toStdString();
        // left lists exactly what stays below the album.
        EXPECT_EQ(TreeOf(album), c.left);
        // Every copy in dst holds the content as taken before the change.
        for (const char* n : photos)
            EXPECT_EQ(ReadFile(dst + "/album/" + n), Pattern(2000, n[0])) << n;
    }
}

// A file written to while a move copies it is not the file that was
// copied: the source stays as it is now, and the move says so.
TEST_F(ShellFileOpTest, AFileThatChangesWhileAMoveCopiesItIsKept) {
    const QString src = FreshDir("sfo-changed/src"), dst = FreshDir("sfo-changed/dst");
    ASSERT_TRUE(WriteFile(src + "/photo.jpg", Pattern(5000, 4)));
    ASSERT_TRUE(WriteFile(src + "/later.jpg", "later"));
    // Forced, so the move copies and deletes on one file system.
    TShellFileOp::SetForceCrossDeviceMove(true);
    int calls = 0;
    // Once photo.jpg reports all 5000 bytes done it is rewritten; calls keeps this to the first
    // time.
    TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
        if (p.Source.endsWith("/photo.jpg") && p.FileBytesDone == p.FileBytes && p.FileBytes > 0 &&
            calls++ == 0) {
            EXPECT_TRUE(WriteFile(src + "/photo.jpg", "rewritten while it was copied"));
        }
        return true;
    });
    Prompt::ClearHistory();
    // Ignore skips the changed photo and lets the move go on to later.jpg.
    Prompt::ScriptAnswer(QMessageBox::Ignore);
    EXPECT_EQ(ShellFileOperation(foMove, {src + "/photo.jpg", src + "/later.jpg"}, {dst}, fofNoConfirmation),
              frFailed);
    ASSERT_EQ(Prompt::History().size(), 1u);
    // The question names the photo that changed.
    EXPECT_TRUE(Prompt::History()[0].Text.contains("photo.jpg")) << Prompt::History()[0].Text.toStdString();
    EXPECT_EQ(ReadFile(src + "/photo.jpg"), "rewritten while it was copied");
    EXPECT_FALSE(QFileInfo::exists(src + "/later.jpg"));
    EXPECT_EQ(ReadFile(dst + "/later.jpg"), "later");
}

// As an ordinary user: a folder that may not be taken from its parent is
// refused before anything is copied, and one that holds a file the user may
// not read leaves its source whole and no half copy on the other side.
TEST_F(ShellFileOpTest, AMoveAcrossFileSystemsTheUserMayNotFinishTouchesNothing) {
    TSmallTmpfs tmpfs("sfo-nobody-tmpfs");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
    struct Case {
        const char* name;
        bool parentLocked; // else one photo is unreadable
    } const cases[] = {{"parent not writable", true}, {"a photo not readable", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // parent holds album; handOver below lists it only in the unreadable-photo case.
        const QString parent = FreshDir("sfo-nobody/parent");
        const QString album = parent + "/album", dst = tmpfs.Path() + "/dst";
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        for (const char* n : {"1.jpg", "2.jpg", "sub/3.jpg"})
            ASSERT_TRUE(WriteFile(album + "/" + n, Pattern(3000, n[0])));
        // The album's tree before the move, for the comparison afterwards.
        const QStringList before = TreeOf(album);
        QStringList handOver{album, dst};
        if (!c.parentLocked) handOver << parent;
        const auto child = lumi::tests::RunAsNobody(handOver, [&]() -> QByteArray {
            // In the unreadable-photo case the child takes every permission bit off 2.jpg.
            if (!c.parentLocked) ::chmod(QFile::encodeName(album + "/2.jpg").constData(), 0);
            QByteArray asked;
            // The handler records every question and answers Skip where it is offered, else
            // Cancel.
            SetFileOpDialogs({[&](const TFileOpQuestion& q) {
                                  asked += q.Text.toUtf8() + '\n';
                                  return (q.Answers & faSkip) ? faSkip : faCancel;
                              },
                              {}});
            const TFileOpResult result = ShellFileOperation(foMove, {album}, {dst}, fofNoConfirmation);
            // "result\nquestions" for the parent to check.
            return QByteArray::number(int(result)) + '\n' + asked;
        });
        // After the child has run, the parent gives 2.jpg mode 0644 back so the checks and later
        // cases can read the album.
        ASSERT_TRUE(child.Ran);
        ::chmod(QFile::encodeName(album + "/2.jpg").constData(), 0644);
        EXPECT_TRUE(child.Output.startsWith(QByteArray::number(int(frFailed)) + '\n'))
            << child.Output.constData();
        // The system's permission error must appear among the questions.
        EXPECT_TRUE(child.Output.contains("Permission denied")) << child.Output.constData();
        // Nothing left the source.
        EXPECT_EQ(TreeOf(album), before);
        // No half copy on the tmpfs.
        EXPECT_EQ(DirEntries(dst), QStringList{});
    }
}

// A move merged into a folder of the same name on one file system renames
// entry by entry; a folder that still holds something at the end (here a
// photo written into it while the merge ran) stays, and the move says so.
TEST_F(ShellFileOpTest, AMergingMoveKeepsAndTellsOfWhatArrivesMeanwhile) {
    const QString src = FreshDir("sfo-merge-arrive/src"), dst = FreshDir("sfo-merge-arrive/dst");
    for (const char* n : {"1.jpg", "2.jpg", "3.jpg"})
        ASSERT_TRUE(WriteFile(src + "/album/" + n, n));
    // A folder album already in dst makes this a merge on one file system.
    ASSERT_TRUE(WriteFile(dst + "/album/mine.jpg", "mine"));
    int entries = 0;
    // The second progress call for an entry under src/album writes new.jpg there, after the merge
    // has begun.
    TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
        if (p.Source.startsWith(src + "/album/") && ++entries == 2) {
            EXPECT_TRUE(WriteFile(src + "/album/new.jpg", "new"));
        }
        return true;
    });
    Prompt::ClearHistory();
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    EXPECT_EQ(ShellFileOperation(foMove, {src + "/album"}, {dst}, fofNoConfirmation), frFailed);
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_TRUE(Prompt::History()[0].Text.contains("while it was moved"))
        << Prompt::History()[0].Text.toStdString();
    // Only the late arrival stays, in the source album, which is kept.
    EXPECT_EQ(DirEntries(src + "/album"), QStringList{"new.jpg"});
    // The merged folder holds the three moved photos and its own file.
    EXPECT_EQ(DirEntries(dst + "/album"), (QStringList{"1.jpg", "2.jpg", "3.jpg", "mine.jpg"}));
}

TEST_F(ShellFileOpTest, LongWorkShowsAProgressDialogWhoseCancelStops) {
    const QString src = FreshDir("sfo-progress/src"), dst = FreshDir("sfo-progress/dst");
    for (const char* n : {"1.jpg", "2.jpg"})
        ASSERT_TRUE(WriteFile(src + "/" + n, Pattern(3 << 20, n[0])));
    // label keeps the text of the visible progress dialog.
    QString label;
    int steps = 0;
    TShellFileOp::SetProgressHook([&](const TFileOpProgress&) {
        // The first call takes 1100 ms; the test expects a progress dialog to be visible by the
        // later calls.
        if (steps++ == 0) QThread::msleep(1100); // the first step is slow
        // The hook never returns false, so the only stop is the dialog's cancel.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(w); dialog && dialog->isVisible()) {
                label = dialog->labelText();
                dialog->cancel(); // as the user's click on Cancel
            }
        return true;
    });
    // With fofSimpleProgress the expected label is exactly "Copying...".
    auto op = Op(foCopy, {src + "/1.jpg", src + "/2.jpg"}, {dst}, fofNoConfirmation | fofSimpleProgress);
    EXPECT_EQ(op.Execute(), frAborted);
    EXPECT_EQ(label, "Copying...");
    EXPECT_EQ(DirEntries(dst), QStringList{}); // the file being copied was removed
}

TEST_F(ShellFileOpTest, AMoveThatLeavesSomethingBehindKeepsItsSource) {
    const QString src = FreshDir("sfo-partial/src"), dst = FreshDir("sfo-partial/dst");
    {
        SCOPED_TRACE("across file systems, with an entry that cannot be copied");
        QDir().mkpath(src + "/album");
        ASSERT_TRUE(WriteFile(src + "/album/a.jpg", "A"));
        // A FIFO cannot be copied, so the folder cannot be moved whole.
        ASSERT_EQ(::mkfifo(QFile::encodeName(src + "/album/pipe").constData(), 0600), 0);
        TShellFileOp::SetForceCrossDeviceMove(true);
        // Ignore skips the FIFO's error.
        Prompt::ScriptAnswer(QMessageBox::Ignore);
        EXPECT_EQ(ShellFileOperation(foMove, {src + "/album"}, {dst}, fofNoConfirmation), frFailed);
        EXPECT_FALSE(QFileInfo::exists(dst + "/album")); // the partial copy is taken back
        EXPECT_EQ(ReadFile(src + "/album/a.jpg"), "A");  // the source stays whole
        // The FIFO stays with the rest of the source.
        EXPECT_TRUE(QFileInfo(src + "/album/pipe").exists());
        TShellFileOp::SetForceCrossDeviceMove(false);
    }
    {
        SCOPED_TRACE("merging into a folder, one file not replaced");
        QDir().mkpath(src + "/trip");
        ASSERT_TRUE(WriteFile(src + "/trip/a.jpg", "A"));
        ASSERT_TRUE(WriteFile(src + "/trip/z.jpg", "Z"));
        ASSERT_TRUE(WriteFile(dst + "/trip/z.jpg", "old Z"));
        Prompt::ScriptAnswer(QMessageBox::Yes); // merge the folders
        Prompt::ScriptAnswer(QMessageBox::No);  // but keep the old z.jpg
        // With flags 0 both questions are asked; declining a replace makes the result frAborted.
        EXPECT_EQ(ShellFileOperation(foMove, {src + "/trip"}, {dst}, 0), frAborted);
        EXPECT_EQ(ReadFile(dst + "/trip/a.jpg"), "A");
        // a.jpg was moved, not copied.
        EXPECT_FALSE(QFileInfo::exists(src + "/trip/a.jpg"));
        EXPECT_EQ(ReadFile(dst + "/trip/z.jpg"), "old Z");
        // z.jpg stays in the source because it was not moved, which also keeps src/trip.
        EXPECT_EQ(ReadFile(src + "/trip/z.jpg"), "Z");
    }
}

TEST_F(ShellFileOpTest, AFailedOrCancelledMoveAcrossFileSystemsTakesBackItsCopy) {
    struct Case {
        const char* name;
        bool targetExists; // a folder of that name with a file of its own is merged into
        bool cancel;       // else an entry that cannot be copied is skipped
        TFileOpResult result;
    } const cases[] = {
        {"an entry that cannot be copied", false, false, frFailed},
        {"cancelled half way", false, true, frAborted},
        {"an entry that cannot be copied, merging", true, false, frFailed},
        {"cancelled half way, merging", true, true, frAborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = FreshDir("sfo-takeback/src"), dst = FreshDir("sfo-takeback/dst");
        QDir().mkpath(src + "/album/deeper");
        ASSERT_TRUE(WriteFile(src + "/album/1.jpg", Pattern(1000, 1)));
        ASSERT_TRUE(WriteFile(src + "/album/deeper/2.jpg", Pattern(1000, 2)));
        ASSERT_TRUE(WriteFile(src + "/album/deeper/3.jpg", Pattern(1000, 3)));
        // Only the non-cancel cases get the FIFO, the entry that cannot be copied.
        if (!c.cancel) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(src + "/album/deeper/9.pipe").constData(), 0600), 0);
        }
        if (c.targetExists) {
            ASSERT_TRUE(WriteFile(dst + "/album/mine.jpg", "mine"));
        }
        // Forced, so each case copies and then takes back on one file system.
        TShellFileOp::SetForceCrossDeviceMove(true);
        int files = 0;
        // The hook counts each .jpg as it starts (FileBytesDone == 0): the first two starts see
        // files at 1 and 2 and go on, the third makes it 3, so files < 3 is false and the copy
        // stops. The other cases instead script Cancel for the FIFO's error.
        if (c.cancel)
            TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
                if (p.FileBytesDone == 0 && p.Source.endsWith(".jpg")) ++files;
                return files < 3; // two files are in, the third is being copied
            });
        else
            Prompt::ScriptAnswer(QMessageBox::Cancel);
        // Listed before the move, so the FIFO, when present, is part of what must stay.
        const QStringList before = DirEntries(src + "/album/deeper");
        EXPECT_EQ(ShellFileOperation(foMove, {src + "/album"}, {dst}, fofNoConfirmation), c.result);
        TShellFileOp::SetProgressHook({});
        // The source folder is unchanged: every entry, including those already copied, is still
        // there.
        EXPECT_EQ(DirEntries(src + "/album/deeper"), before);
        EXPECT_EQ(ReadFile(src + "/album/1.jpg"), Pattern(1000, 1));
        if (c.targetExists) {
            // In a merge only the target's own file stays; the copied photos are taken back.
            EXPECT_EQ(DirEntries(dst + "/album"), QStringList{"mine.jpg"});
            EXPECT_EQ(ReadFile(dst + "/album/mine.jpg"), "mine");
        } else {
            // Without a merge target not even the album folder remains.
            EXPECT_EQ(DirEntries(dst), QStringList{});
        }
    }
}

// Entries that vanish while a folder is copied were not copied: the user
// is told, and the operation never reports done. The hook renames the
// source folder (or deletes one file) when the sixth file starts.
TEST_F(ShellFileOpTest, EntriesThatVanishDuringACopyAreFailures) {
    struct Case {
        const char* name;
        TFileOperation op;
        bool renameFolder; // else one file not yet copied is deleted
        QMessageBox::StandardButton answer;
    } const cases[] = {
        {"folder renamed, copy, skipped", foCopy, true, QMessageBox::Ignore},
        {"folder renamed, copy, cancelled", foCopy, true, QMessageBox::Cancel},
        {"folder renamed, move across file systems", foMove, true, QMessageBox::Ignore},
        {"one file deleted, copy, skipped", foCopy, false, QMessageBox::Ignore},
        {"one file deleted, move across file systems", foMove, false, QMessageBox::Ignore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = FreshDir("sfo-vanish/src"), dst = FreshDir("sfo-vanish/dst");
        const QString album = src + "/album", renamed = src + "/renamed";
        // Fifty files f00.jpg to f49.jpg; arg(i, 2, 10, '0') pads i = 7 to "07". Each holds 100
        // bytes seeded by i.
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(WriteFile(album + QStringLiteral("/f%1.jpg").arg(i, 2, 10, QChar('0')),
                                  Pattern(100, char(i))));
        ASSERT_TRUE(WriteFile(src + "/other.jpg", "other")); // a second source: Skip is offered
        // Only the move cases are forced across file systems.
        TShellFileOp::SetForceCrossDeviceMove(c.op == foMove);
        std::set<QString> started;
        QString deleted;
        // Acts once, when the sixth distinct entry under album starts.
        TShellFileOp::SetProgressHook([&](const TFileOpProgress& p) {
            if (!p.Source.startsWith(album + "/") || !started.insert(p.Source).second || started.size() != 6)
                return true;
            // Renaming album makes every remaining path under it vanish at once; otherwise QDir
            // lists files sorted by name, so the first one in name order not yet started is
            // deleted.
            if (c.renameFolder) {
                EXPECT_EQ(
                    ::rename(QFile::encodeName(album).constData(), QFile::encodeName(renamed).constData()),
                    0);
                return true;
            }
            // A file this copy has not reached yet.
            for (const QString& n : QDir(album).entryList(QDir::Files))
                if (!started.count(album + "/" + n)) {
                    deleted = n;
                    break;
                }
            EXPECT_TRUE(QFile::remove(album + "/" + deleted));
            return true;
        });
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(c.answer);
        // album and other.jpg as two sources into dst.
        auto op = Op(c.op, {album, src + "/other.jpg"}, {dst}, fofNoConfirmation);
        // Failed whatever the answer: entries that vanished were never copied.
        EXPECT_EQ(op.Execute(), frFailed);
        TShellFileOp::SetProgressHook({});
        // Exactly one question about the vanished entries.
        ASSERT_EQ(Prompt::History().size(), 1u);
        const QString said = Prompt::History()[0].Text;
        // For a renamed folder the message names album and says it was moved or deleted; for a
        // deleted file it names that file.
        EXPECT_TRUE(c.renameFolder ? said.contains("album") && said.contains("moved or deleted")
                                   : said.contains(deleted))
            << said.toStdString();
        if (c.op == foMove) {
            // Nothing of the source went, and no half copy stays behind.
            EXPECT_EQ(QDir(c.renameFolder ? renamed : album).entryList(QDir::Files).size(),
                      c.renameFolder ? 50 : 49);
            EXPECT_FALSE(QFileInfo::exists(dst + "/album"));
        }
        // Ignore lets the operation go on to other.jpg; Cancel stops before it.
        const bool goesOn = c.answer == QMessageBox::Ignore;
        // other.jpg is at least in one of the two places in every case.
        EXPECT_EQ(QFileInfo::exists(dst + "/other.jpg") || QFileInfo::exists(src + "/other.jpg"), true);
        EXPECT_EQ(QFileInfo::exists(dst + "/other.jpg"), goesOn);
        if (c.op == foCopy && !c.renameFolder) {
            // The 49 files left after the delete were copied.
            EXPECT_EQ(QDir(dst + "/album").entryList(QDir::Files).size(), 49);
        }
    }
}

TEST_F(ShellFileOpTest, AnOperationNeverReplacesAFileItHasWritten) {
    struct Case {
        const char* name;
        TFileOperation op;
        bool crossDevice;
        bool existing; // the target name held a file before, which the first may replace
    } const cases[] = {
        {"copy", foCopy, false, false},
        {"move", foMove, false, false},
        {"move across file systems", foMove, true, false},
        {"copy over an existing file", foCopy, false, true},
        {"move over an existing file", foMove, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString one = FreshDir("sfo-twice/one"), two = FreshDir("sfo-twice/two");
        const QString dst = FreshDir("sfo-twice/dst");
        ASSERT_TRUE(WriteFile(one + "/a.jpg", "first"));
        ASSERT_TRUE(WriteFile(two + "/a.jpg", "second"));
        if (c.existing) {
            ASSERT_TRUE(WriteFile(dst + "/a.jpg", "old"));
        }
        // Set per case; the merge part below resets it.
        TShellFileOp::SetForceCrossDeviceMove(c.crossDevice);
        Prompt::ClearHistory();
        // Ignore answers the one question, about the second a.jpg.
        Prompt::ScriptAnswer(QMessageBox::Ignore);
        // Both sources target dst/a.jpg: the first write goes through, over an old file too when
        // one is there, and the second must be refused because this operation wrote that file.
        EXPECT_EQ(ShellFileOperation(c.op, {one + "/a.jpg", two + "/a.jpg"}, {dst + "/a.jpg", dst + "/a.jpg"},
                                     fofMultiDestFiles | fofNoConfirmation),
                  frFailed);
        ASSERT_EQ(Prompt::History().size(), 1u);
        // The question says the target was written by this operation.
        EXPECT_TRUE(Prompt::History()[0].Text.contains("written")) << Prompt::History()[0].Text.toStdString();
        EXPECT_EQ(ReadFile(dst + "/a.jpg"), "first");
        EXPECT_EQ(ReadFile(two + "/a.jpg"), "second"); // the source is kept
        // Only a.jpg: no temporary name stays.
        EXPECT_EQ(DirEntries(dst), QStringList{"a.jpg"});
    }
    // Two folders merged into one: their files of one name meet one level down.
    const QString one = FreshDir("sfo-twice/one"), two = FreshDir("sfo-twice/two");
    const QString dst = FreshDir("sfo-twice/dst");
    // Two folders named trip merged into dst, so both a.jpg files meet at dst/trip/a.jpg.
    ASSERT_TRUE(WriteFile(one + "/trip/a.jpg", "first"));
    ASSERT_TRUE(WriteFile(two + "/trip/a.jpg", "second"));
    TShellFileOp::SetForceCrossDeviceMove(false);
    // Cancel answers the clash at the second a.jpg.
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    EXPECT_EQ(ShellFileOperation(foCopy, {one + "/trip", two + "/trip"}, {dst}, fofNoConfirmation), frFailed);
    EXPECT_EQ(ReadFile(dst + "/trip/a.jpg"), "first");
}

TEST_F(ShellFileOpTest, AReadOnlyTargetIsReplacedOnlyWhenTheUserSaysSo) {
    struct Case {
        const char* name;
        TFileOperation op;
        TPromptButton answer;
        TFileOpResult result;
        bool replaced;
    } const cases[] = {
        {"copy, replace", foCopy, QMessageBox::Yes, frDone, true},
        {"copy, skip", foCopy, QMessageBox::No, frAborted, false},
        {"copy, cancel", foCopy, QMessageBox::Cancel, frAborted, false},
        {"move, replace", foMove, QMessageBox::Yes, frDone, true},
        {"move, skip", foMove, QMessageBox::No, frAborted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = FreshDir("sfo-readonly/src"), dst = FreshDir("sfo-readonly/dst");
        ASSERT_TRUE(WriteFile(src + "/a.jpg", "new"));
        // The target gets mode 0444 next, read-only for its owner too.
        ASSERT_TRUE(WriteFile(dst + "/a.jpg", "locked"));
        ::chmod(QFile::encodeName(dst + "/a.jpg").constData(), 0444);
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(c.answer);
        // The flag that answers "replace" to every question does not answer this one.
        EXPECT_EQ(ShellFileOperation(c.op, {src + "/a.jpg"}, {dst}, fofNoConfirmation), c.result);
        // One question even under fofNoConfirmation.
        ASSERT_EQ(Prompt::History().size(), 1u);
        EXPECT_TRUE(Prompt::History()[0].Text.contains("read-only"))
            << Prompt::History()[0].Text.toStdString();
        // The read-only question offers Yes, No and Cancel.
        EXPECT_EQ(Prompt::History()[0].Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(ReadFile(dst + "/a.jpg"), c.replaced ? "new" : "locked");
        // The source stays for a copy, and for a move that did not replace.
        EXPECT_EQ(QFileInfo::exists(src + "/a.jpg"), c.op == foCopy || !c.replaced);
    }
    // A file of somebody else's that the user may not write, in a folder the user may.
    const QString src = FreshDir("sfo-readonly/src"), dst = FreshDir("sfo-readonly/dst");
    // dst becomes writable to every user while a.jpg, written after, stays this user's with 0644,
    // so the child may write the folder but not the file.
    ASSERT_TRUE(WriteFile(src + "/a.jpg", "new"));
    ::chmod(QFile::encodeName(dst).constData(), 0777);
    ASSERT_TRUE(WriteFile(dst + "/a.jpg", "theirs")); // 0644, this user's
    // src goes to RunAsNobody; the lambda returns "<result> <question>", or "<result> unasked"
    // when nothing was asked.
    const auto asked = lumi::tests::RunAsNobody({src}, [&] {
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(QMessageBox::No);
        const TFileOpResult r = ShellFileOperation(foCopy, {src + "/a.jpg"}, {dst}, fofNoConfirmation);
        return QByteArray::number(r) + " " +
               (Prompt::History().empty() ? QByteArray("unasked") : Prompt::History()[0].Text.toUtf8());
    });
    ASSERT_TRUE(asked.Ran);
    // No to the question aborts.
    EXPECT_TRUE(asked.Output.startsWith(QByteArray::number(frAborted) + " ")) << asked.Output.constData();
    EXPECT_TRUE(asked.Output.contains("read-only")) << asked.Output.constData();
    // The other user's file is unchanged.
    EXPECT_EQ(ReadFile(dst + "/a.jpg"), "theirs");
}

TEST_F(ShellFileOpTest, WithoutDialogsEveryQuestionTakesItsCautiousAnswer) {
    // A program without the interface library asks nothing and loses nothing.
    SetFileOpDialogs({});
    const QString src = FreshDir("sfo-nodialogs/src"), dst = FreshDir("sfo-nodialogs/dst");
    ASSERT_TRUE(WriteFile(src + "/a.jpg", "new"));
    ASSERT_TRUE(WriteFile(dst + "/a.jpg", "old"));
    struct Case {
        const char* name;
        TFileOperation op;
        QStringList sources;
        QStringList targets;
        TFileOpFlags flags;
        TFileOpResult result;
    } cases[] = {
        {"replace (Yes, No): No", foCopy, {src + "/a.jpg"}, {dst}, 0, frAborted},
        {"delete (Yes, No): No", foDelete, {dst + "/a.jpg"}, {}, 0, frAborted},
        {"create the folder (Yes, No): No", foCopy, {src + "/a.jpg"}, {dst + "/new"}, 0, frAborted},
        {"error (Retry, Cancel): Cancel", foCopy, {src + "/gone.jpg"}, {dst}, fofNoConfirmation, frFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects the answer its name gives; in the error case gone.jpg does not exist.
        EXPECT_EQ(Op(c.op, c.sources, c.targets, c.flags).Execute(), c.result);
    }
    EXPECT_EQ(ReadFile(src + "/a.jpg"), "new");
    EXPECT_EQ(ReadFile(dst + "/a.jpg"), "old");
    EXPECT_FALSE(QFileInfo::exists(dst + "/new"));
    // The Prompt script was never used, so no question went through it.
    EXPECT_TRUE(Prompt::History().empty());
}

// A folder the user may not write keeps its entries whatever is chosen, so a
// delete from it says so once, before it offers the Trash or deleting for
// good. Root may delete anything, so the delete runs as nobody.
TEST_F(ShellFileOpTest, ADeleteThatCannotSucceedSaysSoOnceBeforeAsking) {
    struct Case {
        const char* name;
        QStringList sources; // under the test's folder
        TFileOpFlags flags;
        QStringList prompts; // what the user is told or asked, in order
        QStringList left;    // what the folder holds afterwards
    };
    // Built from strerror(EACCES), which the program's messages are expected to quote.
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const Case cases[] = {
        {"one file to the Trash",
         {"locked/a.jpg"},
         fofAllowUndo,
         {"Cannot delete \"a.jpg\": " + denied + "."},
         {"free.jpg", "locked", "locked/a.jpg", "locked/b.jpg"}},
        {"one file for good",
         {"locked/a.jpg"},
         0,
         {"Cannot delete \"a.jpg\": " + denied + "."},
         {"free.jpg", "locked", "locked/a.jpg", "locked/b.jpg"}},
        {"two files",
         {"locked/a.jpg", "locked/b.jpg"},
         fofAllowUndo,
         {"Cannot delete 2 of these items: " + denied + "."},
         {"free.jpg", "locked", "locked/a.jpg", "locked/b.jpg"}},
        {"one of two may go",
         {"locked/b.jpg", "free.jpg"},
         0,
         {"Cannot delete \"b.jpg\": " + denied + ".", "Do you want to delete \"free.jpg\" permanently?"},
         {"locked", "locked/a.jpg", "locked/b.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = FreshDir("sfo-perm");
        QDir().mkpath(dir + "/locked");
        // Three files, two of them in locked.
        for (const char* f : {"locked/a.jpg", "locked/b.jpg", "free.jpg"})
            ASSERT_TRUE(WriteFile(dir + "/" + f, f));
        QStringList sources;
        for (const QString& s : c.sources)
            sources << dir + "/" + s;
        // dir goes to RunAsNobody; inside, locked becomes 0555, so the child may list and read it
        // but not remove its entries.
        const auto child = lumi::tests::RunAsNobody({dir}, [&] {
            ::chmod(QFile::encodeName(dir + "/locked").constData(), 0555);
            Prompt::ClearHistory();
            // Answers in order: Ok for the "Cannot delete" notice, Yes for a later question, if
            // any.
            Prompt::ScriptAnswer(QMessageBox::Ok);
            Prompt::ScriptAnswer(QMessageBox::Yes);
            // locked goes back to 0755 inside the child after the delete.
            const TFileOpResult result = ShellFileOperation(foDelete, sources, {}, c.flags);
            ::chmod(QFile::encodeName(dir + "/locked").constData(), 0755);
            QStringList seen;
            for (const auto& p : Prompt::History())
                seen << p.Text;
            // The first line is the result, then one line per question in order.
            return (QString::number(result) + "\n" + seen.join("\n")).toUtf8();
        });
        ASSERT_TRUE(child.Ran);
        const QStringList lines = QString::fromUtf8(child.Output).split("\n");
        // Every case fails, since at least one chosen item stays.
        EXPECT_EQ(lines.value(0), QString::number(frFailed));
        EXPECT_EQ(lines.mid(1), c.prompts);
        QStringList left;
        QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        // Paths relative to dir: dir/locked/a.jpg gives "locked/a.jpg".
        while (it.hasNext())
            left << it.next().mid(dir.size() + 1);
        left.sort();
        EXPECT_EQ(left, c.left);
    }
}
// Names that are not UTF-8, or that decode alike, copied, moved, renamed and
// deleted (to the Trash and for good) under their exact bytes; the one beside
// a look-alike is never the one reached.
TEST_F(ShellFileOpTest, OddNamesAreHandledUnderTheirExactBytes) {
    using lumi::tests::RawEntries;
    using lumi::tests::RawExists;
    using lumi::tests::ReadRawFile;
    using lumi::tests::WriteRawFile;
    struct Case {
        const char* Name;
        QByteArray Bytes;
        QByteArray LookAlike; // a name Qt's decoding would confuse it with
        bool Folder;
    };
    // Each case pairs the exact bytes of a name with a look-alike placed beside it in src; only
    // the exact bytes may ever be reached.
    const std::vector<Case> cases = {
        {"Latin-1", "caf\xe9.jpg", "caf\xef\xbf\xbd.jpg", false},
        {"mark pair",
         "\xef\xbb\xbf"
         "dup.jpg",
         "dup.jpg", false},
        {"valid but for the last byte", "abc.jp\xc3", "abc.jp\xef\xbf\xbd", false},
        {"broken sequence", "x\xe2\x82y.gif", "x\xef\xbf\xbdy.gif", false},
        {"Latin-1 folder", "Sommer_\xe9t\xe9", "Sommer_\xef\xbf\xbdt\xef\xbf\xbd", true},
    };
    const QString root = FreshDir("sfo-oddnames");
    // r is the root as raw bytes; every raw path below is built from it.
    const QByteArray r = NativeName(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray src = r + "/src", dst = r + "/dst";
        // Both folders are removed and remade raw each case, so entries from the last case cannot
        // count.
        lumi::tests::RemoveRawTree(src);
        lumi::tests::RemoveRawTree(dst);
        ASSERT_TRUE(lumi::tests::MakeRawFolder(src) && lumi::tests::MakeRawFolder(dst));
        const QByteArray item = src + '/' + c.Bytes;
        if (c.Folder) {
            ASSERT_TRUE(lumi::tests::MakeRawFolder(item));
            ASSERT_TRUE(WriteRawFile(item + "/inside.jpg", "in"));
        } else {
            ASSERT_TRUE(WriteRawFile(item, "mine"));
        }
        // The look-alike holds "other", so reaching it instead would show in the content checks.
        ASSERT_TRUE(WriteRawFile(src + '/' + c.LookAlike, "other"));
        // path is the QString form the operations take; the test expects it to lead back to
        // exactly item's bytes.
        const QString path = PathFromNative(item);
        const QString dstPath = PathFromNative(dst);
        // For a folder the content check reads inside.jpg within it.
        auto contents = [&](const QByteArray& at) {
            return c.Folder ? ReadRawFile(at + "/inside.jpg") : ReadRawFile(at);
        };
        const QByteArray expected = c.Folder ? "in" : "mine";

        // After the copy dst holds exactly Bytes, neither the look-alike nor any other spelling.
        EXPECT_EQ(ShellFileOperation(foCopy, {path}, {dstPath}, fofNoConfirmation), frDone);
        EXPECT_EQ(contents(dst + '/' + c.Bytes), expected);
        EXPECT_EQ(RawEntries(dst), std::set<QByteArray>{c.Bytes});

        // Renames the copy to Bytes + ".2" within dst.
        EXPECT_EQ(ShellFileOperation(foRename, {dstPath + '/' + PathFromNative(c.Bytes)},
                                     {dstPath + '/' + PathFromNative(c.Bytes + ".2")}, fofSilent),
                  frDone);
        EXPECT_EQ(RawEntries(dst), std::set<QByteArray>{c.Bytes + ".2"});

        // Moves the original from src, leaving only the look-alike there; dst then holds Bytes and
        // Bytes.2.
        EXPECT_EQ(ShellFileOperation(foMove, {path}, {dstPath}, fofNoConfirmation), frDone);
        EXPECT_EQ(contents(dst + '/' + c.Bytes), expected);
        EXPECT_EQ(ReadRawFile(src + '/' + c.LookAlike), "other");
        EXPECT_EQ(RawEntries(src), std::set<QByteArray>{c.LookAlike});

        // For good.
        EXPECT_EQ(ShellFileOperation(foDelete, {dstPath + '/' + PathFromNative(c.Bytes + ".2")}, {},
                                     fofNoConfirmation),
                  frDone);
        // Deleting Bytes.2 for good leaves only the moved original.
        EXPECT_EQ(RawEntries(dst), std::set<QByteArray>{c.Bytes});

        // To the Trash, with a record of the original bytes.
        const QByteArray trash = NativeName(HomeTrashPath());
        // The Trash is emptied first so the item keeps its own name there, not a numbered one from
        // an earlier case.
        lumi::tests::RemoveRawTree(trash);
        QString inTrash;
        // MoveToTrash returns 0 on success and reports the item's new path inside the Trash.
        EXPECT_EQ(MoveToTrash(dstPath + '/' + PathFromNative(c.Bytes), &inTrash), 0);
        EXPECT_TRUE(RawEntries(dst).empty());
        EXPECT_EQ(NativeName(inTrash), trash + "/files/" + c.Bytes);
        EXPECT_EQ(contents(trash + "/files/" + c.Bytes), expected);
        const QByteArray info = ReadRawFile(trash + "/info/" + c.Bytes + ".trashinfo");
        // The line after the header is Path= with the original raw bytes percent-encoded, '/'
        // kept.
        EXPECT_TRUE(
            info.startsWith("[Trash Info]\nPath=" + (dst + '/' + c.Bytes).toPercentEncoding("/") + "\n"))
            << info.constData();
        EXPECT_TRUE(info.contains("\nDeletionDate=")) << info.constData();
        // Qt's reading of the record's URI gives the same bytes back.
        const QByteArray recorded = info.split('\n')[1].mid(5);
        EXPECT_EQ(QByteArray::fromPercentEncoding(recorded), dst + '/' + c.Bytes);
        // The look-alike in src is untouched at the end.
        EXPECT_EQ(ReadRawFile(src + '/' + c.LookAlike), "other");
    }
}

TEST_F(ShellFileOpTest, TheTrashTakesASecondItemOfTheSameNameBesideTheFirst) {
    const QString dir = FreshDir("sfo-trash-twice");
    const QByteArray trash = NativeName(HomeTrashPath());
    // Emptied so the first item takes the plain name.
    lumi::tests::RemoveRawTree(trash);
    const QByteArray name = "twice\xe9.jpg";
    // The same name is written and trashed twice; the second time the Trash already holds the
    // first.
    for (const char* data : {"first", "second"}) {
        ASSERT_TRUE(lumi::tests::WriteRawFile(NativeName(dir) + '/' + name, data));
        EXPECT_EQ(ShellFileOperation(foDelete, {dir + '/' + PathFromNative(name)}, {},
                                     fofAllowUndo | fofNoConfirmation),
                  frDone);
    }
    // The second item goes beside the first as name + ".2", with its own record.
    EXPECT_EQ(lumi::tests::RawEntries(trash + "/files"), (std::set<QByteArray>{name, name + ".2"}));
    EXPECT_EQ(lumi::tests::ReadRawFile(trash + "/files/" + name + ".2"), "second");
    EXPECT_TRUE(lumi::tests::RawExists(trash + "/info/" + name + ".2.trashinfo"));
}

// A name of the full 255 bytes has no room for its record's ".trashinfo";
// it goes to the Trash under a shorter name, its record holding the whole
// original path, and the user is not asked to delete it for good.
TEST_F(ShellFileOpTest, AFileWithTheLongestNameGoesToTheTrash) {
    const QString dir = FreshDir("sfo-trash-long");
    const QByteArray trash = NativeName(HomeTrashPath());
    lumi::tests::RemoveRawTree(trash);
    // The loop below adds two bytes per character until 250 bytes: 125 characters, 254 bytes with
    // ".jpg".
    QByteArray accented;
    while (accented.size() < 250)
        accented += "\xc3\xa9"; // UTF-8 e acute
    struct Case {
        const char* what;
        QByteArray name;
    } const cases[] = {
        {"plain letters", QByteArray(251, 'p') + ".jpg"},
        {"two-byte characters", accented + ".jpg"},
        {"the same name again", QByteArray(251, 'p') + ".jpg"},
        {"no extension", QByteArray(255, 'q')},
    };
    // trashed is the Trash's files listing after the last case; the new name is the one entry not
    // in it.
    std::set<QByteArray> trashed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The names are 251 + 4, 250 + 4 and 255 bytes, all within the 255-byte name limit.
        ASSERT_LE(c.name.size(), 255);
        const QByteArray path = NativeName(dir) + '/' + c.name;
        // The content is the name's first 8 bytes.
        ASSERT_TRUE(lumi::tests::WriteRawFile(path, c.name.left(8)));
        Prompt::ClearHistory();
        EXPECT_EQ(ShellFileOperation(foDelete, {PathFromNative(path)}, {}, fofAllowUndo | fofNoConfirmation),
                  frDone);
        // No question: the user is not offered a permanent delete.
        EXPECT_TRUE(Prompt::History().empty());
        EXPECT_FALSE(lumi::tests::RawExists(path));
        const std::set<QByteArray> now = lumi::tests::RawEntries(trash + "/files");
        // One new entry per case, including the third, whose name equals the first's.
        ASSERT_EQ(now.size(), trashed.size() + 1);
        QByteArray name;
        for (const QByteArray& n : now)
            if (!trashed.count(n)) name = n;
        trashed = now;
        // name plus ".trashinfo" (10 bytes) must fit 255, so the name in the Trash is at most 245
        // bytes.
        EXPECT_LE(name.size() + 10, 255);
        EXPECT_EQ(lumi::tests::ReadRawFile(trash + "/files/" + name), c.name.left(8));
        if (c.name.endsWith(".jpg")) {
            // The extension survives the shortening.
            EXPECT_TRUE(name.contains(".jpg")) << name.constData();
        }
        // A UTF-8 round trip that changes the bytes would mean the cut fell inside a two-byte
        // character.
        EXPECT_EQ(QString::fromUtf8(name).toUtf8(), name) << "a character is cut in two";
        const QByteArray info = lumi::tests::ReadRawFile(trash + "/info/" + name + ".trashinfo");
        // The record holds the full original path, percent-encoded.
        EXPECT_TRUE(info.contains("\nPath=" + path.toPercentEncoding("/") + "\n")) << info.constData();
    }
}

// The same on another file system, whose own Trash takes it.
TEST_F(ShellFileOpTest, AFileWithTheLongestNameGoesToItsTopDirectoryTrash) {
    TSmallTmpfs tmpfs("sfo-trash-long-tmpfs");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.Error();
    // top is the tmpfs mount, the top directory for its own Trash.
    const QByteArray top = NativeName(tmpfs.Path());
    // 251 + 4 = 255 bytes.
    const QByteArray name = QByteArray(251, 'r') + ".jpg";
    ASSERT_TRUE(lumi::tests::MakeRawFolder(top + "/photos"));
    ASSERT_TRUE(lumi::tests::WriteRawFile(top + "/photos/" + name, "far"));
    Prompt::ClearHistory();
    EXPECT_EQ(ShellFileOperation(foDelete, {PathFromNative(top + "/photos/" + name)}, {},
                                 fofAllowUndo | fofNoConfirmation),
              frDone);
    EXPECT_TRUE(Prompt::History().empty());
    // The per-user Trash of a top directory: .Trash-<uid>.
    const QByteArray trash = top + "/.Trash-" + QByteArray::number(::geteuid());
    const std::set<QByteArray> files = lumi::tests::RawEntries(trash + "/files");
    ASSERT_EQ(files.size(), 1u);
    const QByteArray trashed = *files.begin();
    // The same 245-byte bound as in the home Trash.
    EXPECT_LE(trashed.size() + 10, 255);
    EXPECT_EQ(lumi::tests::ReadRawFile(trash + "/files/" + trashed), "far");
    const QByteArray info = lumi::tests::ReadRawFile(trash + "/info/" + trashed + ".trashinfo");
    // In a top-directory Trash the path is relative to the top; this name needs no
    // percent-encoding, since its bytes are letters and a dot.
    EXPECT_TRUE(info.contains("\nPath=photos/" + name + "\n")) << info.constData();
}

// A file on another file system goes to that file system's own Trash
// ($topdir/.Trash-$uid), its record holding the path from the top.
TEST_F(ShellFileOpTest, AFileOnAnotherFileSystemGoesToItsTopDirectoryTrash) {
    QTemporaryDir shm("/dev/shm/lumi-sfo-trash-XXXXXX");
    const QString home = FreshDir("sfo-trash-home");
    // Skips without a separate device.
    if (!shm.isValid() || StatOf(shm.path()).st_dev == StatOf(home).st_dev)
        GTEST_SKIP() << "no second file system";
    // /dev/shm is taken as the top directory of its file system.
    const QByteArray top = "/dev/shm";
    const QByteArray own = top + "/.Trash-" + QByteArray::number(::geteuid());
    // existed decides whether the test removes the Trash folder at the end.
    const bool existed = lumi::tests::RawExists(own);
    const QByteArray file = NativeName(shm.path()) + "/caf\xe9.jpg";
    ASSERT_TRUE(lumi::tests::WriteRawFile(file, "far"));
    QString inTrash;
    // An error number comes back; ENOTSUP makes the test skip.
    const int error = MoveToTrash(PathFromNative(file), &inTrash);
    if (error == ENOTSUP) GTEST_SKIP() << "/dev/shm has no usable Trash here";
    ASSERT_EQ(error, 0);
    EXPECT_FALSE(lumi::tests::RawExists(file));
    const QByteArray trashed = NativeName(inTrash);
    // Accepts either a .Trash-<uid> folder or a .Trash folder at the top.
    EXPECT_TRUE(trashed.startsWith(top + "/.Trash")) << trashed.constData();
    EXPECT_EQ(lumi::tests::ReadRawFile(trashed), "far");
    // name is the last component; base is the Trash folder above files/.
    const QByteArray name = trashed.mid(trashed.lastIndexOf('/') + 1);
    const QByteArray base = trashed.left(trashed.lastIndexOf("/files/"));
    const QByteArray info = lumi::tests::ReadRawFile(base + "/info/" + name + ".trashinfo");
    // The path in the record is relative to /dev/shm: file.mid(top.size() + 1) drops "/dev/shm/".
    EXPECT_TRUE(info.contains("\nPath=" + file.mid(top.size() + 1).toPercentEncoding("/") + "\n"))
        << info.constData();
    ::unlink(trashed.constData());
    ::unlink((base + "/info/" + name + ".trashinfo").constData());
    // Removes the Trash folder only if this test made it.
    if (!existed) lumi::tests::RemoveRawTree(own);
}

// A path with ".." after a link names what the system opens by it: the
// operations copy, move and delete that file, never the one the text seems
// to name.
TEST_F(ShellFileOpTest, UpAfterALinkActsOnTheFileTheSystemMeans) {
    InstallFileOpDialogs();
    struct Case {
        const char* name;
        TFileOperation op;
        bool deepGone, n3Gone; // afterwards, of deep/f.jpg and n3/f.jpg
        QByteArray copied;     // in the target folder, empty for none
    } const cases[] = {
        {"copy", foCopy, false, false, "deep"},
        {"move", foMove, true, false, "deep"},
        {"delete for good", foDelete, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString n3 = FreshDir("sfo-up") + "/n3";
        const QString out = FreshDir("sfo-up-out");
        ASSERT_TRUE(QDir().mkpath(n3 + "/deep/inner"));
        ASSERT_TRUE(WriteFile(n3 + "/f.jpg", "n3"));
        ASSERT_TRUE(WriteFile(n3 + "/deep/f.jpg", "deep"));
        // lnk points to deep/inner, so the system reads n3/lnk/.. as n3/deep.
        ASSERT_EQ(::symlink("deep/inner", QFile::encodeName(n3 + "/lnk").constData()), 0);
        // Cleaning up the text gives n3/f.jpg ("n3"), while the system opens
        // n3/deep/inner/../f.jpg, i.e. n3/deep/f.jpg ("deep"); the cases expect the latter.
        const QString path = n3 + "/lnk/../f.jpg";
        // Yes answers the delete's confirmation; ClearScript afterwards drops it when copy or move
        // left it unused.
        Prompt::ScriptAnswer(QMessageBox::Yes);
        const QStringList targets = c.op == foDelete ? QStringList() : QStringList{out};
        EXPECT_EQ(ShellFileOperation(c.op, {path}, targets, fofNoConfirmMkDir), frDone);
        Prompt::ClearScript();
        EXPECT_EQ(!QFile::exists(n3 + "/deep/f.jpg"), c.deepGone);
        EXPECT_EQ(!QFile::exists(n3 + "/f.jpg"), c.n3Gone);
        // n3/f.jpg is never touched.
        EXPECT_EQ(ReadFile(n3 + "/f.jpg"), "n3");
        // The copy in out has deep's content.
        if (!c.copied.isEmpty()) EXPECT_EQ(ReadFile(out + "/f.jpg"), c.copied);
    }
}

// A plan made before the operation decides, inside a merged folder, which
// files are replaced, which arrive under another name and which stay where
// they are; a file in the way that the plan does not name is asked about.
TEST_F(ShellFileOpTest, AMergeFollowsItsPlanAndAsksAboutAnythingElse) {
    struct Case {
        const char* name;
        TFileOperation op;
        bool crossDevice;
    } const cases[] = {
        {"copy", foCopy, false},
        {"move", foMove, false},
        {"move across file systems", foMove, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reinstalled per case.
        InstallFileOpDialogs();
        // Both sides are folders named 100CANON, and four names clash between them.
        const QString src = FreshDir("sfo-plan/src") + "/100CANON";
        const QString dst = FreshDir("sfo-plan/dst") + "/100CANON";
        for (const QString& d : {src + "/sub", dst + "/sub"})
            ASSERT_TRUE(QDir().mkpath(d));
        // new.jpg exists only in src.
        for (const char* n : {"r.jpg", "n.jpg", "s.jpg", "sub/u.jpg", "new.jpg"})
            ASSERT_TRUE(WriteFile(src + "/" + n, QByteArray("src ") + n));
        for (const char* n : {"r.jpg", "n.jpg", "s.jpg", "sub/u.jpg"})
            ASSERT_TRUE(WriteFile(dst + "/" + n, QByteArray("dst ") + n));
        // The plan is keyed by target paths: Replace lets r.jpg be overwritten, RenameTo sends
        // n.jpg to n#2.jpg, Skip leaves s.jpg alone.
        auto plan = std::make_shared<TFileOpPlan>();
        plan->Replace.insert(dst + "/r.jpg");
        plan->RenameTo.insert(dst + "/n.jpg", dst + "/n#2.jpg");
        plan->Skip.insert(dst + "/s.jpg");
        // sub/u.jpg is not in the plan: the user is asked and says no.
        Prompt::ClearHistory();
        // No answers the one question, about sub/u.jpg.
        Prompt::ScriptAnswer(QMessageBox::No);
        TShellFileOp::SetForceCrossDeviceMove(c.crossDevice);
        // fofMultiDestFiles makes dst the folder's own new path, so its contents merge into the
        // existing dst/100CANON; the fifth argument is nullptr and the plan is the sixth. Only the
        // files are checked, not the result.
        ShellFileOperation(c.op, {src}, {dst}, fofMultiDestFiles | fofNoConfirmation, nullptr, plan);
        TShellFileOp::SetForceCrossDeviceMove(false);
        // The single scripted answer was used.
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
        ASSERT_EQ(Prompt::History().size(), 1u);
        EXPECT_TRUE(Prompt::History()[0].Text.contains("u.jpg"));
        EXPECT_EQ(ReadFile(dst + "/r.jpg"), "src r.jpg");
        EXPECT_EQ(ReadFile(dst + "/n.jpg"), "dst n.jpg");
        EXPECT_EQ(ReadFile(dst + "/n#2.jpg"), "src n.jpg");
        EXPECT_EQ(ReadFile(dst + "/s.jpg"), "dst s.jpg");
        EXPECT_EQ(ReadFile(dst + "/sub/u.jpg"), "dst sub/u.jpg");
        // A file with no clash arrives without a question.
        EXPECT_EQ(ReadFile(dst + "/new.jpg"), "src new.jpg");
        // A move takes what went; what was left out stays in the source.
        const bool moved = c.op == foMove;
        // In a move the entries that went are gone from src.
        for (const char* n : {"r.jpg", "n.jpg", "new.jpg"})
            EXPECT_EQ(QFile::exists(src + "/" + n), !moved) << n;
        // Skipped and declined entries stay in src.
        EXPECT_EQ(ReadFile(src + "/s.jpg"), "src s.jpg");
        EXPECT_EQ(ReadFile(src + "/sub/u.jpg"), "src sub/u.jpg");
    }
}
