/*
 * Tests the settings store that TRegistry keeps as a text file under the folder named by
 * XDG_CONFIG_HOME. Each test starts with no store on disk, writes through one or more TRegistry
 * objects, then reads back through a fresh object to see what reached the file. The cases cover
 * value types and their read rules, recursive key deletion, keeping lines the program does not
 * know, merging the saves of objects that read the store at different times, and leaving damaged,
 * unreadable, oversized or non-regular files in place. Cases that change permissions, limits or
 * the environment run in a child process, so the test process itself stays unchanged.
 */
#include "TestSupport.h"

#include "platform/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Prompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace lumi::platform;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

// SetUp clears both a file and an empty folder at the store path, since one case leaves a folder
// there, then recreates the parent folder so the first save has somewhere to write.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(RegistryFilePath());
        QDir().rmdir(RegistryFilePath());
        QDir().mkpath(QFileInfo(RegistryFilePath()).absolutePath());
    }
};

} // namespace

TEST_F(RegistryTest, PathFollowsXdgConfigHome) {
    // The expected path joins the environment variable, the program folder and the file name, so
    // every other case reads and writes under that variable.
    EXPECT_EQ(RegistryFilePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Pixorama/registry.reg");
}

TEST_F(RegistryTest, EveryValueTypeRoundTrips) {
    // Backslash, quotes, newline, tab and non-ASCII characters all need escaping or encoding in a
    // line-based text file, so a round trip of this string checks each of them.
    const QString tricky = QStringLiteral("C:\\a \"quoted\"\nline\ttab \u00e4\u4e2d");
    // The length is given because the literal starts with a NUL byte, which would otherwise end
    // the array at zero bytes.
    const QByteArray blob("\x00\x01\xfe\xff", 4);
    {
        // The inner scope destroys this object before the reader below opens, so the checks rely
        // on values written here persisting past its lifetime without an explicit Flush.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
        reg.WriteInteger("Thumb.Size", -7);
        reg.WriteBool("Flag", true);
        reg.WriteString("StartDir", tricky);
        reg.WriteExpandString("Expand", "%HOME%/x");
        reg.WriteBinaryData("Blob", blob);
        reg.WriteBinaryData("Empty", QByteArray());
        // 0xFFFFFFFF cast to a 32-bit signed int is -1, which is why the read below expects -1.
        reg.WriteInteger("Big", static_cast<std::int32_t>(0xFFFFFFFFu));
    }
    TRegistry reg;
    // The leading backslash is accepted and names the same key as the form without it.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama", false));
    EXPECT_EQ(reg.ReadInteger("Thumb.Size"), -7);
    EXPECT_TRUE(reg.ReadBool("Flag"));
    EXPECT_EQ(reg.ReadString("StartDir"), tricky);
    EXPECT_EQ(reg.ReadString("Expand"), "%HOME%/x"); // not expanded
    // The value still reports its expandable type, even though the read returned it unexpanded.
    EXPECT_EQ(reg.GetDataType("Expand"), rdExpandString);
    EXPECT_EQ(reg.ReadBinaryData("Blob"), blob);
    EXPECT_EQ(reg.ReadBinaryData("Empty"), QByteArray());
    EXPECT_EQ(reg.ReadInteger("Big"), -1);
    // names match without regard to case
    EXPECT_EQ(reg.ReadInteger("thumb.size"), -7);
}

TEST_F(RegistryTest, ReadFailuresFollowTheRegistryRules) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
    reg.WriteString("Text", "7");
    reg.WriteInteger("Number", 7);
    // A string holding "7" does not convert to an integer; the type mismatch throws.
    EXPECT_THROW(reg.ReadInteger("Text"), ERegistryException);
    EXPECT_THROW(reg.ReadBool("Missing"), ERegistryException);
    // A missing string reads as empty, unlike a missing bool, which throws one line above.
    EXPECT_EQ(reg.ReadString("Missing"), QString());
    EXPECT_THROW(reg.ReadString("Number"), ERegistryException);
    reg.CloseKey();
    // With no key open, a write throws rather than landing anywhere.
    EXPECT_THROW(reg.WriteInteger("X", 1), ERegistryException);
    EXPECT_FALSE(reg.OpenKey("Software\\Nothing", false));
}

TEST_F(RegistryTest, DeleteKeyIsRecursiveAndLeavesSiblings) {
    {
        TRegistry reg;
        // Opening with create makes every missing key along the path, three levels here.
        reg.OpenKey("Software\\Pixorama\\Favorites\\Deep", true);
        reg.WriteString("v", "x");
        // The leading backslash starts the path from the root while Deep is still open, so Keep
        // lands beside Favorites.
        reg.OpenKey("\\Software\\Pixorama", false);
        reg.WriteInteger("Keep", 1);
        reg.OpenKey("\\Software\\Other", true);
        reg.WriteInteger("Keep", 2);
    }
    TRegistry reg;
    EXPECT_TRUE(reg.DeleteKey("Software\\Pixorama\\Favorites"));
    EXPECT_FALSE(reg.KeyExists("Software\\Pixorama\\Favorites\\Deep"));
    // The second delete finds nothing and returns false.
    EXPECT_FALSE(reg.DeleteKey("Software\\Pixorama\\Favorites"));
    TRegistry again;
    ASSERT_TRUE(again.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(again.ReadInteger("Keep"), 1);
    // Favorites was the only subkey of Pixorama, so deleting it leaves no subkeys.
    EXPECT_TRUE(again.GetKeyNames().isEmpty());
    ASSERT_TRUE(again.OpenKey("\\Software\\Other", false));
    EXPECT_EQ(again.ReadInteger("Keep"), 2);
}

TEST_F(RegistryTest, UnknownKeysAndValuesSurviveASave) {
    // The file holds a binary value and another program's key that this test never writes; a save
    // from another key must keep both.
    ASSERT_TRUE(WriteFile(RegistryFilePath(), "Lumiscope Registry 1\n"
                                              "[Software\\Pixorama]\n"
                                              "\"Future\"=hex:0a,0b\n"
                                              "[Software\\Somebody\\Else]\n"
                                              "\"Name\"=\"kept\"\n"));
    {
        TRegistry reg;
        reg.OpenKey("Software\\Pixorama", true);
        reg.WriteInteger("Thumb.Size", 3);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Somebody\\Else", false));
    EXPECT_EQ(reg.ReadString("Name"), "kept");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama", false));
    // hex:0a,0b reads as two bytes of binary data.
    EXPECT_EQ(reg.ReadBinaryData("Future"), QByteArray("\x0a\x0b"));
    EXPECT_EQ(reg.ReadInteger("Thumb.Size"), 3);
}

TEST_F(RegistryTest, ChangesOfTwoWritersAreMerged) {
    // Both objects are created before either saves, so b's save comes after a's and must merge a's
    // value rather than write out b's older view of the file.
    TRegistry a, b;
    a.OpenKey("Software\\Pixorama", true);
    b.OpenKey("Software\\Setup", true);
    a.WriteInteger("A", 1);
    b.WriteInteger("B", 2);
    a.CloseKey();
    b.CloseKey();
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(r.ReadInteger("A"), 1);
    ASSERT_TRUE(r.OpenKey("\\Software\\Setup", false));
    EXPECT_EQ(r.ReadInteger("B"), 2);
}

TEST_F(RegistryTest, UnreadableStoreIsNotOverwritten) {
    ASSERT_TRUE(WriteFile(RegistryFilePath(), "[Software\\Pixorama]\n\"Keep\"=dword:00000001\n"));
    // With the owner allowed only to write, the child cannot read the store. It is expected to see
    // no values and to refuse the save, so a file holding only New never replaces Keep.
    QFile::setPermissions(RegistryFilePath(), QFileDevice::WriteOwner);
    const auto child = lumi::tests::RunAsNobody({QFileInfo(RegistryFilePath()).absolutePath()}, [] {
        TRegistry reg;
        reg.OpenKey("Software\\Pixorama", true);
        QByteArray seen = reg.ValueExists("Keep") ? "read" : "not read";
        reg.WriteInteger("New", 1);
        seen += reg.Flush() ? ", saved" : ", not saved";
        return seen;
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, "not read, not saved");
    // Read permission comes back only so this process can inspect the untouched file.
    QFile::setPermissions(RegistryFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(ReadFile(RegistryFilePath()).contains("Keep"));
    EXPECT_FALSE(ReadFile(RegistryFilePath()).contains("New"));
}

TEST_F(RegistryTest, ADamagedStoreIsKeptBesideBeforeItIsWrittenOver) {
    const QString folder = QFileInfo(RegistryFilePath()).absolutePath();
    // The third line is garbage and the last string is unterminated; the Keep line before them
    // must still load.
    const QByteArray damaged = "Lumiscope Registry 1\n[Software\\Pixorama]\n\"Keep\"=dword:00000007\n"
                               "\x01\x02 not a line of ours\n\"Half\"=\"unterminated\n";
    ASSERT_TRUE(WriteFile(RegistryFilePath(), damaged));
    auto backups = [&] {
        return QDir(folder).entryList({"registry.reg.damaged-*"}, QDir::Files | QDir::Hidden);
    };
    // Backups left by earlier runs are removed, so the count below counts only this run's.
    for (const QString& old : backups())
        QFile::remove(folder + "/" + old);

    testing::internal::CaptureStderr();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
        // The surviving line is read even though the file is damaged.
        EXPECT_EQ(reg.ReadInteger("Keep"), 7);
        reg.WriteInteger("New", 1);
        // The first save copies the damaged file aside before writing over it; the second save
        // must neither copy again nor report again.
        EXPECT_TRUE(reg.Flush());
        reg.WriteInteger("Newer", 2);
        EXPECT_TRUE(reg.Flush());
    }
    const std::string said = testing::internal::GetCapturedStderr();

    const QStringList kept = backups();
    ASSERT_EQ(kept.size(), 1);
    // The backup name ends in eight digits, a dash and six digits.
    EXPECT_TRUE(QRegularExpression("^registry\\.reg\\.damaged-\\d{8}-\\d{6}$").match(kept[0]).hasMatch())
        << kept[0].toStdString();
    EXPECT_EQ(ReadFile(folder + "/" + kept[0]), damaged);
    // The one message names the backup file, so the user can find it.
    EXPECT_NE(said.find(kept[0].toStdString()), std::string::npos) << said;
    // One newline means one message across the two saves.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "said other than once: " << said;

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(reg.ReadInteger("Keep"), 7);
    EXPECT_EQ(reg.ReadInteger("New"), 1);
    EXPECT_EQ(reg.ReadInteger("Newer"), 2);
    // The backup is removed so it cannot affect later runs.
    QFile::remove(folder + "/" + kept[0]);
}

TEST_F(RegistryTest, OddFilesAtTheStorePathNeitherBlockNorAreReplaced) {
    const QString path = RegistryFilePath();
    const QByteArray native = QFile::encodeName(path);
    const QString nodes = lumi::tests::FreshDir("registry-nodes");
    const QByteArray fifo = QFile::encodeName(nodes + "/fifo");
    // The FIFO lives in its own folder so the store path can be made a link to it.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QByteArray zero = QFile::encodeName(nodes + "/zero");
    // Making a character device needs the superuser; otherwise the path is cleared so that case is
    // skipped below.
    if (::mknod(zero.constData(), S_IFCHR | 0600, makedev(1, 5)) != 0) zero.clear(); // root only
    struct Case {
        const char* name;
        std::function<bool()> make;
    } const cases[] = {
        {"a FIFO", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"a link to a FIFO", [&] { return ::symlink(fifo.constData(), native.constData()) == 0; }},
        // Our own node of the zero device, so that a store that wrote through
        // the link would replace nothing of the system's.
        {"a link to a zero device",
         [&] { return !zero.isEmpty() && ::symlink(zero.constData(), native.constData()) == 0; }},
        {"a folder", [&] { return QDir().mkpath(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QDir().rmdir(path);
        // Only the device case can fail to be made, and only without superuser rights; as root a
        // failure fails the test.
        if (!c.make()) {
            EXPECT_NE(::geteuid(), 0u) << "only the superuser may go without the device";
            continue;
        }
        struct stat before {};
        // lstat describes the link or node itself, not its target, so a replaced link shows up as
        // a changed inode or mode.
        ASSERT_EQ(::lstat(native.constData(), &before), 0);
        // The store runs in a child with a limit of 10, so opening a FIFO that blocks fails the
        // case instead of hanging the run.
        const auto child = lumi::tests::RunInChild(
            [] {
                TRegistry reg;
                reg.OpenKey("Software\\Pixorama", true);
                QByteArray seen = reg.ValueExists("Thumb.Size") ? "value" : "defaults";
                reg.WriteInteger("Thumb.Size", 3);
                seen += reg.Flush() ? ", saved" : ", not saved";
                return seen;
            },
            10);
        EXPECT_TRUE(child.Ran) << "the store blocked or ran away";
        // Each kind of node reads as an empty store and the save is refused.
        EXPECT_EQ(child.Output, "defaults, not saved");
        struct stat after {};
        ASSERT_EQ(::lstat(native.constData(), &after), 0);
        // Same inode and mode mean the node was neither replaced by a new file nor turned into
        // one.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    QFile::remove(path);
    QDir().rmdir(path);
}

TEST_F(RegistryTest, AStoreOverTheLimitIsLeftAloneAndSaidOnce) {
    {
        QFile f(RegistryFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Lumiscope Registry 1\n[Software\\Pixorama]\n\"Keep\"=dword:00000001\n");
        // 65 << 20 is 68,157,440 bytes, over the 64 MB limit named in the message checked below.
        ASSERT_TRUE(f.resize(65 << 20)); // the rest reads as zeros
    }
    testing::internal::CaptureStderr();
    // Two objects in one process: each refuses to load and save, yet the message appears once.
    for (int run = 0; run < 2; ++run) {
        TRegistry reg;
        reg.OpenKey("Software\\Pixorama", true);
        EXPECT_FALSE(reg.ValueExists("Keep"));
        reg.WriteInteger("New", 1);
        EXPECT_FALSE(reg.Flush());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("64 MB"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "said other than once: " << said;
    // The oversized file keeps its size, so nothing was written over it.
    EXPECT_EQ(QFileInfo(RegistryFilePath()).size(), qint64(65) << 20);
    QFile::remove(RegistryFilePath());
}

TEST_F(RegistryTest, DeleteValue) {
    TRegistry reg;
    reg.OpenKey("Software\\Pixorama", true);
    reg.WriteString("StartDir", "/x");
    EXPECT_TRUE(reg.DeleteValue("StartDir"));
    // The second delete finds no value and returns false.
    EXPECT_FALSE(reg.DeleteValue("StartDir"));
    reg.CloseKey();
    TRegistry again;
    again.OpenKey("Software\\Pixorama", false);
    EXPECT_FALSE(again.ValueExists("StartDir"));
}

// Settings that cannot be written are said once per session, with the
// system's reason: a read-only settings folder (as nobody, since root writes
// anywhere) and a file that cannot grow (a file-size limit stands in for a
// full disk). Each write of the session fails; one message says so.
TEST_F(RegistryTest, ASaveThatFailsIsSaidOnceWithItsReason) {
    struct Case {
        const char* name;
        bool readOnlyFolder; // else the file may not grow
        int error;
    };
    // Each case pairs its setup with the errno whose system text must appear in the message:
    // EACCES for the folder, EFBIG for the size limit.
    const Case cases[] = {{"read-only settings folder", true, EACCES}, {"no room to grow", false, EFBIG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString config = lumi::tests::FreshDir("reg-fail");
        ASSERT_TRUE(QDir().mkpath(config + "/Pixorama"));
        // The body runs in a child, so the environment variable, mode change, signal setting and
        // file-size limit never reach the test process.
        const auto body = [&] {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
            if (c.readOnlyFolder) {
                ::chmod(QFile::encodeName(config + "/Pixorama").constData(), 0555);
            } else {
                // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending
                // the child.
                std::signal(SIGXFSZ, SIG_IGN);
                // 64 bytes is less than the 200-character string alone, so every save fails.
                const rlimit small{64, 64};
                ::setrlimit(RLIMIT_FSIZE, &small);
            }
            InstallSaveFailurePrompt();
            Prompt::ClearHistory();
            Prompt::ScriptAnswer(QMessageBox::Ok);
            for (int i = 0; i < 3; ++i) {
                TRegistry reg;
                reg.OpenKey("\\Software\\Pixorama", true);
                // A different letter each round ('a', 'b', 'c') gives every save a change to
                // write, so three failures happen.
                reg.WriteString("Long", QString(200, QChar('a' + i)));
                reg.CloseKey();
            }
            QStringList seen;
            // The prompt history holds every message shown; the joined texts must equal the one
            // expected line.
            for (const auto& p : Prompt::History())
                seen << p.Text;
            return seen.join("\n").toUtf8();
        };
        const auto child =
            c.readOnlyFolder ? lumi::tests::RunAsNobody({config}, body) : lumi::tests::RunInChild(body);
        ASSERT_TRUE(child.Ran);
        EXPECT_EQ(QString::fromUtf8(child.Output),
                  "The settings could not be saved: " + QString::fromLocal8Bit(std::strerror(c.error)) + ".");
        // A save that failed must not leave a store file behind, even a partial one.
        EXPECT_FALSE(QFile::exists(config + "/Pixorama/registry.reg"));
    }
}

// Two programs hold the store at once, each from its own reading of it; the
// first saves its changes, then the second saves, writing back every value
// as it read it beside its own changes (as the browser's settings save
// does). Only what the second changed since it read replaces the first's.
TEST_F(RegistryTest, ASaveWritesOnlyWhatThisObjectChangedSinceItRead) {
    using TSteps = std::function<void(TRegistry&)>;
    const struct Case {
        const char* name;
        TSteps first, second;
        QByteArray seen; // Thumb.Size, ViewMode, Name, Gone afterwards
    } cases[] = {
        {"a value the second left as it read", [](TRegistry& r) { r.WriteInteger("Thumb.Size", 5); },
         [](TRegistry& r) { r.WriteInteger("Thumb.Size", 2); }, "5 2 old 1"},
        {"a value only the second changed", [](TRegistry& r) { r.WriteInteger("Thumb.Size", 5); },
         [](TRegistry& r) {
             // Writing 2 over a read 2 is no change, so only ViewMode from the second replaces the
             // first's save.
             r.WriteInteger("Thumb.Size", 2);
             r.WriteInteger("ViewMode", 1);
         },
         "5 1 old 1"},
        {"a value left as read after a save of the second's own",
         [](TRegistry& r) { r.WriteInteger("Thumb.Size", 5); },
         [](TRegistry& r) {
             r.WriteInteger("ViewMode", 1);
             // After its own save the second still holds Thumb.Size as 2, so writing 2 is no
             // change and the first's 5 remains; deleting Gone is its own change.
             r.Flush();
             r.WriteInteger("Thumb.Size", 2);
             r.DeleteValue("Gone");
         },
         "5 1 old -"},
        {"a value both changed: the later save wins", [](TRegistry& r) { r.WriteInteger("Thumb.Size", 5); },
         [](TRegistry& r) { r.WriteInteger("Thumb.Size", 4); }, "4 2 old 1"},
        {"a string the second left as it read", [](TRegistry& r) { r.WriteString("Name", "new"); },
         [](TRegistry& r) { r.WriteString("Name", "old"); }, "2 2 new 1"},
        {"a value the first deleted", [](TRegistry& r) { r.DeleteValue("Gone"); },
         [](TRegistry& r) { r.WriteInteger("Gone", 1); }, "2 2 old -"},
        {"a value the second deleted", [](TRegistry& r) { r.WriteInteger("Gone", 3); },
         [](TRegistry& r) { r.DeleteValue("Gone"); }, "2 2 old -"},
        {"a value the second changed, even back to what it read",
         [](TRegistry& r) { r.WriteInteger("Thumb.Size", 5); },
         [](TRegistry& r) {
             // A change to 3 and back to 2 still counts as a change, so the later save writes 2
             // over the first's 5.
             r.WriteInteger("Thumb.Size", 3);
             r.WriteInteger("Thumb.Size", 2);
         },
         "2 2 old 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same file, and both objects read it before either one saves.
        ASSERT_TRUE(WriteFile(RegistryFilePath(), "Lumiscope Registry 1\n\n[Software\\Pixorama]\n"
                                                  "\"Thumb.Size\"=dword:00000002\n"
                                                  "\"ViewMode\"=dword:00000002\n"
                                                  "\"Name\"=\"old\"\n"
                                                  "\"Gone\"=dword:00000001\n"));
        TRegistry first, second;
        ASSERT_TRUE(first.OpenKey("Software\\Pixorama", false));
        ASSERT_TRUE(second.OpenKey("Software\\Pixorama", false));
        // The first saves on CloseKey before the second makes any change, so the second's reading
        // is older than the file.
        c.first(first);
        first.CloseKey();
        c.second(second);
        second.CloseKey();
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", false));
        // A missing Gone shows as "-", since ReadInteger on a missing value throws.
        const QByteArray seen =
            QByteArray::number(reg.ReadInteger("Thumb.Size")) + " " +
            QByteArray::number(reg.ReadInteger("ViewMode")) + " " + reg.ReadString("Name").toUtf8() + " " +
            (reg.ValueExists("Gone") ? QByteArray::number(reg.ReadInteger("Gone")) : QByteArray("-"));
        EXPECT_EQ(seen.toStdString(), c.seen.toStdString());
    }
}

// Values taken as read (the defaults a program took for values it found
// missing) are no changes of its own: a later save does not write them over
// what another program wrote meanwhile, and removals among them are left
// out. With no other writer meanwhile, a save writes the store as the
// object holds it, those values included.
TEST_F(RegistryTest, ValuesTakenAsReadAreNoChangesOfTheirOwn) {
    const struct Case {
        const char* name;
        bool otherWrites;
        QByteArray seen; // Thumb.Size, Extra, Stale afterwards
    } cases[] = {{"another program wrote meanwhile", true, "5 - 1"},
                 {"nobody wrote meanwhile", false, "2 7 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(RegistryFilePath(),
                              "Lumiscope Registry 1\n\n[Software\\Pixorama]\n\"Stale\"=dword:00000001\n"));
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", false));
        // Writes and the deletion inside AsRead become the object's reading of the store rather
        // than changes of its own.
        reg.AsRead([&] {
            reg.WriteInteger("Thumb.Size", 2);
            reg.WriteInteger("Extra", 7);
            reg.DeleteValue("Stale");
        });
        EXPECT_EQ(reg.ReadInteger("Thumb.Size"), 2);
        // The deletion made inside AsRead is left out, so the object still holds Stale.
        EXPECT_TRUE(reg.ValueExists("Stale"));
        if (c.otherWrites) {
            TRegistry other;
            ASSERT_TRUE(other.OpenKey("Software\\Pixorama", false));
            // This object's save on destruction writes 5 between reg's reading and reg's save.
            other.WriteInteger("Thumb.Size", 5);
        }
        // Writing 2 equals the value taken as read, so it is no change; with another writer, its 5
        // stays and Extra, never changed, is not written.
        reg.WriteInteger("Thumb.Size", 2);
        // Own is a real change, so Flush has something to write in both cases.
        reg.WriteInteger("Own", 1);
        EXPECT_TRUE(reg.Flush());
        TRegistry after;
        ASSERT_TRUE(after.OpenKey("Software\\Pixorama", false));
        auto shown = [&](const char* name) {
            return after.ValueExists(name) ? QByteArray::number(after.ReadInteger(name)) : QByteArray("-");
        };
        EXPECT_EQ((shown("Thumb.Size") + " " + shown("Extra") + " " + shown("Stale")).toStdString(),
                  c.seen.toStdString());
        EXPECT_EQ(after.ReadInteger("Own"), 1);
    }
}
