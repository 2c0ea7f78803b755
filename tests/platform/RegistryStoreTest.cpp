// The settings store on stores that are large in the ways a file under the
// size limit can be (one key very deep, very many small keys) and on the
// links a dotfile manager leaves at the store's name and its lock's. The
// costly cases run in a child under an address-space limit and report what
// they saw and their peak memory; the wall clock is only a backstop.
#include "TestSupport.h"

#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumi::platform;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

constexpr long MB = 1024L * 1024L;

long StatusField(const char* field) {
    long kb = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
        std::fclose(f);
    }
    return kb * 1024L;
}

long AddressSpaceNow() {
    return StatusField("VmSize:");
}

// Runs body in a child that may take budget bytes of address space beyond
// what it holds at the start; the answer ends in " peak=<MB>", the growth of
// its resident peak.
lumi::tests::TChildResult RunWithin(long budget, const std::function<QByteArray()>& body) {
    return lumi::tests::RunInChild(
        [&] {
            // Starts the resident peak afresh from what the child holds now.
            if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
                std::fputs("5", f);
                std::fclose(f);
            }
            const long start = StatusField("VmRSS:");
            const rlimit limit{rlim_t(AddressSpaceNow() + budget), rlim_t(AddressSpaceNow() + budget)};
            ::setrlimit(RLIMIT_AS, &limit);
            QByteArray answer = body();
            answer += " peak=" + QByteArray::number((StatusField("VmHWM:") - start) / MB);
            return answer;
        },
        60);
}

int PeakOf(const QByteArray& answer) {
    const qsizetype at = answer.lastIndexOf(" peak=");
    return at < 0 ? -1 : answer.mid(at + 6).toInt();
}

QByteArray Said(const QByteArray& answer) {
    const qsizetype at = answer.lastIndexOf(" peak=");
    return at < 0 ? answer : answer.left(at);
}

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(RegistryFilePath());
        QFile::remove(RegistryFilePath() + ".lock");
        QDir().mkpath(QFileInfo(RegistryFilePath()).absolutePath());
    }
    void TearDown() override {
        QFile::remove(RegistryFilePath());
        QFile::remove(RegistryFilePath() + ".lock");
    }
};

QString DeepPath(int levels) {
    QString path;
    path.reserve(levels * 2);
    for (int i = 0; i < levels; ++i) {
        if (i) path += QLatin1Char('\\');
        path += QLatin1Char('a');
    }
    return path;
}

} // namespace

// One key thousands of levels deep loads in memory of the order of its
// file, and a save writes it back at about its own size, so the store stays
// under its limit and is read again.
TEST_F(RegistryStoreTest, ADeepKeyLoadsAndSavesAtItsOwnSize) {
    for (const int levels : {20000, 200000}) {
        SCOPED_TRACE(levels);
        const QString deep = DeepPath(levels);
        const QByteArray original =
            "Lumiscope Registry 1\n\n[" + deep.toUtf8() + "]\n\"Deep\"=dword:00000007\n";
        ASSERT_TRUE(WriteFile(RegistryFilePath(), original));
        const auto child = RunWithin(128 * MB, [&] {
            QByteArray seen;
            TRegistry reg;
            seen += reg.OpenKey(deep, false) && reg.ReadInteger("Deep") == 7 ? "read" : "not read";
            seen += reg.KeyExists("\\" + DeepPath(levels / 2)) ? ", halfway there" : ", halfway missing";
            reg.OpenKey("\\Software\\Pixorama", true);
            reg.WriteInteger("Thumb.Size", 3);
            seen += reg.Flush() ? ", saved" : ", not saved";
            return seen;
        });
        ASSERT_TRUE(child.Ran) << "the store ran away";
        EXPECT_EQ(Said(child.Output), "read, halfway there, saved");
        EXPECT_LT(PeakOf(child.Output), 64) << child.Output.toStdString();
        const QByteArray saved = ReadFile(RegistryFilePath());
        EXPECT_LT(saved.size(), original.size() + 200);
        EXPECT_TRUE(saved.contains("[" + deep.toUtf8() + "]\n\"Deep\"=dword:00000007\n"));
        EXPECT_TRUE(saved.contains("[Software\\Pixorama]\n\"Thumb.Size\"=dword:00000003\n"));

        TRegistry again;
        ASSERT_TRUE(again.OpenKey(deep, false));
        EXPECT_EQ(again.ReadInteger("Deep"), 7);
        EXPECT_TRUE(again.OpenKey("\\" + DeepPath(levels - 1), false));
        EXPECT_EQ(again.GetKeyNames(), QStringList{"a"});
    }
}

// A million small keys, a store well under the size limit, load in a few
// hundred MB, are all there, and come back at the same size.
TEST_F(RegistryStoreTest, AMillionSmallKeysLoadAndSave) {
    constexpr int keys = 1000000;
    QByteArray original = "Lumiscope Registry 1\n";
    original.reserve(keys * 56);
    for (int i = 0; i < keys; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "\n[Software\\Many\\Key%07d]\n\"Value\"=dword:%08x\n", i, i);
        original += line;
    }
    ASSERT_LT(original.size(), 64 * MB);
    ASSERT_TRUE(WriteFile(RegistryFilePath(), original));
    const auto child = RunWithin(768 * MB, [] {
        QByteArray seen;
        TRegistry reg;
        bool all = reg.OpenKey("Software\\Many", false) && reg.GetKeyNames().size() == keys;
        for (const int i : {0, 1, 4711, 500000, keys - 1})
            all = all &&
                  reg.OpenKey(QStringLiteral("\\Software\\Many\\key%1").arg(i, 7, 10, QLatin1Char('0')),
                              false) &&
                  reg.ReadInteger("value") == i;
        seen += all ? "read" : "not read";
        reg.CloseKey(); // so that the new key and its value make one save
        reg.OpenKey("\\Software\\Pixorama", true);
        reg.WriteInteger("Thumb.Size", 3);
        seen += reg.Flush() ? ", saved" : ", not saved";
        return seen;
    });
    ASSERT_TRUE(child.Ran) << "the store ran away";
    EXPECT_EQ(Said(child.Output), "read, saved");
    EXPECT_LT(PeakOf(child.Output), 400) << child.Output.toStdString();
    const QByteArray saved = ReadFile(RegistryFilePath());
    // The header, the key made above the new one, the keys as they were,
    // then the new key.
    const qsizetype header = original.indexOf('\n') + 1;
    EXPECT_EQ(saved.left(header + 12), original.left(header) + "\n[Software]\n");
    EXPECT_TRUE(saved.mid(header + 12).startsWith(original.mid(header)))
        << "the keys came back in another order or form";
    EXPECT_EQ(saved.mid(original.size() + 12), "\n[Software\\Pixorama]\n\"Thumb.Size\"=dword:00000003\n");
}

// A store under the size limit that would still take too much memory (a
// key of thirty million levels) is refused as unreadable, as any store that
// cannot be read, and its file is left as it was.
TEST_F(RegistryStoreTest, AStoreTooCostlyToLoadIsRefusedAndKept) {
    QByteArray levels(60000000 - 1, 'a');
    for (qsizetype i = 1; i < levels.size(); i += 2)
        levels[i] = '\\';
    const QByteArray original = "[" + levels + "]\n\"Deep\"=dword:00000001\n";
    ASSERT_LT(original.size(), 64 * MB);
    ASSERT_TRUE(WriteFile(RegistryFilePath(), original));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(RegistryFilePath()).constData(), &before), 0);
    const auto child = RunWithin(768 * MB, [] {
        testing::internal::CaptureStderr();
        QByteArray seen;
        {
            TRegistry reg;
            seen += reg.OpenKey("a", false) ? "read" : "not read";
            reg.OpenKey("\\Software\\Pixorama", true);
            reg.WriteInteger("Thumb.Size", 3);
            seen += reg.Flush() ? ", saved" : ", not saved";
        }
        const std::string said = testing::internal::GetCapturedStderr();
        seen += said.find("cannot be read; the settings are not read from it") != std::string::npos
                    ? ", said so"
                    : QByteArray(", said: ") + said.c_str();
        return seen;
    });
    ASSERT_TRUE(child.Ran) << "the store ran away";
    EXPECT_EQ(Said(child.Output), "not read, not saved, said so");
    EXPECT_LT(PeakOf(child.Output), 600) << child.Output.toStdString();
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(RegistryFilePath()).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
}

// A store that is a link (GNU stow and other dotfile managers) is read
// through it, and a save replaces the file it leads to, by a new file in
// that file's folder renamed over it, and keeps the link and the file's
// permissions. A link that leads nowhere yet gets its file made, as an
// editor's save would.
TEST_F(RegistryStoreTest, ASaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
    enum TLink { Relative, Absolute, Chain, Dangling };
    const struct Case {
        const char* name;
        TLink link;
    } cases[] = {{"a relative link", Relative},
                 {"an absolute link", Absolute},
                 {"a link to a link", Chain},
                 {"a dangling link", Dangling}};
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // <root>/config/Pixorama/registry.reg -> <root>/dotfiles/Pixorama/registry.reg
        const QString root = lumi::tests::FreshDir("reg-dotfiles");
        const QString target = root + "/dotfiles/Pixorama/registry.reg";
        ASSERT_TRUE(QDir().mkpath(root + "/dotfiles/Pixorama"));
        ASSERT_TRUE(QDir().mkpath(root + "/config/Pixorama"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
        const QString store = RegistryFilePath();
        ASSERT_EQ(store, root + "/config/Pixorama/registry.reg");
        if (c.link != Dangling) {
            ASSERT_TRUE(
                WriteFile(target, "Lumiscope Registry 1\n\n[Software\\Pixorama]\n\"Keep\"=dword:00000005\n"));
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        }
        QByteArray linkText = c.link == Absolute ? QFile::encodeName(target)
                                                 : QByteArray("../../dotfiles/Pixorama/registry.reg");
        if (c.link == Chain) {
            ASSERT_EQ(
                ::symlink("registry.reg", QFile::encodeName(root + "/dotfiles/Pixorama/middle").constData()),
                0);
            linkText = "../../dotfiles/Pixorama/middle";
        }
        ASSERT_EQ(::symlink(linkText.constData(), QFile::encodeName(store).constData()), 0);
        struct stat before {};
        const bool hadTarget = ::stat(QFile::encodeName(target).constData(), &before) == 0;
        // Held open, the old file keeps its inode number, which the file
        // system would otherwise give to the next new file.
        const int old = hadTarget ? ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC) : -1;
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
            EXPECT_EQ(reg.ValueExists("Keep"), hadTarget);
            reg.WriteInteger("Thumb.Size", 3);
            EXPECT_TRUE(reg.Flush());
            reg.WriteInteger("Thumb.Size", 4); // a second save, through the same link
            EXPECT_TRUE(reg.Flush());
        }
        qputenv("XDG_CONFIG_HOME", config);
        struct stat link {};
        ASSERT_EQ(::lstat(QFile::encodeName(store).constData(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced";
        char held[4096] = {};
        ASSERT_GT(::readlink(QFile::encodeName(store).constData(), held, sizeof held - 1), 0);
        EXPECT_EQ(QByteArray(held), linkText);
        const QByteArray text = ReadFile(target);
        EXPECT_TRUE(text.contains("\"Thumb.Size\"=dword:00000004\n")) << text.toStdString();
        EXPECT_EQ(text.contains("\"Keep\"=dword:00000005\n"), hadTarget);
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        if (hadTarget) {
            EXPECT_NE(after.st_ino, before.st_ino) << "written in place rather than replaced";
            EXPECT_EQ(after.st_mode & 07777, 0640u);
            ::close(old);
        }
        // Nothing left behind: no temporary file beside the target or the link.
        QStringList expected{"registry.reg"};
        if (c.link == Chain) expected.prepend("middle");
        EXPECT_EQ(QDir(root + "/dotfiles/Pixorama")
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  expected);
        EXPECT_EQ(
            QDir(root + "/config/Pixorama").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"registry.reg", "registry.reg.lock"}));
    }
}

// The lock file is opened without following a link at its name: a link
// there, dangling or not, is replaced by a lock file of the store's own,
// and nothing is made, changed or locked where it leads.
TEST_F(RegistryStoreTest, ALinkAtTheLockIsNeverFollowed) {
    const QString lock = RegistryFilePath() + ".lock";
    const QByteArray nativeLock = QFile::encodeName(lock);
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
        const QString elsewhere = lumi::tests::FreshDir("reg-lock-target");
        const QString target = elsewhere + "/target";
        if (!dangling) {
            ASSERT_TRUE(WriteFile(target, "someone's file\n"));
        }
        QFile::remove(lock);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), nativeLock.constData()), 0);
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
            reg.WriteInteger("Thumb.Size", 3);
            EXPECT_TRUE(reg.Flush());
        }
        TRegistry again;
        ASSERT_TRUE(again.OpenKey("Software\\Pixorama", false));
        EXPECT_EQ(again.ReadInteger("Thumb.Size"), 3);
        struct stat st {};
        ASSERT_EQ(::lstat(nativeLock.constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the lock is still a link";
        if (dangling) {
            EXPECT_FALSE(QFileInfo::exists(target)) << "a file was made where the link led";
        } else {
            EXPECT_EQ(ReadFile(target), "someone's file\n");
        }
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  dangling ? 0 : 1);
    }
}

// The store is opened by the exact bytes of its folder's name, also where
// they are no UTF-8, and nothing is made under another spelling of it.
TEST_F(RegistryStoreTest, AConfigFolderNamedInOtherBytesIsTheOneUsed) {
    const QByteArray root = QFile::encodeName(lumi::tests::FreshDir("reg-bytes"));
    const QByteArray config = root + "/caf\xe9";
    ASSERT_EQ(::mkdir(config.constData(), 0700), 0);
    const auto child = lumi::tests::RunInChild([&] {
        qputenv("XDG_CONFIG_HOME", config);
        QByteArray seen;
        {
            TRegistry reg;
            reg.OpenKey("Software\\Pixorama", true);
            reg.WriteInteger("Thumb.Size", 3);
            seen += reg.Flush() ? "saved" : "not saved";
        }
        TRegistry reg;
        seen += reg.OpenKey("Software\\Pixorama", false) && reg.ReadInteger("Thumb.Size") == 3 ? ", read"
                                                                                               : ", not read";
        return seen;
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, "saved, read");
    struct stat st {};
    EXPECT_EQ(::stat((config + "/Pixorama/registry.reg").constData(), &st), 0);
    QStringList names;
    ASSERT_EQ(FolderNames(PathFromNative(root), names), 0);
    EXPECT_EQ(names.size(), 1) << "a second folder was made: " << names.join(", ").toStdString();
}

// Run by the superuser with a user's settings folder (sudo keeps HOME), the
// user's link at the store's name, at a link on its way or at the store's
// folder could lead the save into any file. A link that the running user
// does not own is not followed: nothing is read through it, nothing is
// made, changed or locked where it leads, the link stays, and the save
// fails saying why. The running user's own links are followed as ever.
TEST_F(RegistryStoreTest, AStoreLinkOfAnotherUserIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link owned by another user needs the superuser to make";
    constexpr uid_t Nobody = 65534;
    enum TLink { AtStore, Dangling, SecondHop, AtFolder, OwnLink };
    const struct Case {
        const char* name;
        TLink link;
    } cases[] = {{"the user's link at the store", AtStore},
                 {"the user's dangling link at the store", Dangling},
                 {"the user's link behind the runner's own", SecondHop},
                 {"the user's link at the store's folder", AtFolder},
                 {"the runner's own link", OwnLink}};
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const QByteArray stored = "Lumiscope Registry 1\n\n[Software\\Pixorama]\n\"Secret\"=dword:00000007\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // <root>/config/Pixorama/registry.reg -> <root>/private/registry.reg,
        // <root>/private being the superuser's own folder, closed to others.
        const QString root = lumi::tests::FreshDir("reg-foreign");
        const QString priv = root + "/private";
        ASSERT_TRUE(QDir().mkpath(priv));
        ASSERT_EQ(::chmod(QFile::encodeName(priv).constData(), 0700), 0);
        const QString target = priv + "/registry.reg";
        if (c.link != Dangling) {
            ASSERT_TRUE(WriteFile(target, stored));
        }
        ASSERT_TRUE(QDir().mkpath(root + "/config"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
        const QString folder = root + "/config/Pixorama";
        const QString store = RegistryFilePath();
        auto link = [](const QString& to, const QString& at, uid_t owner) {
            return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()) == 0 &&
                   ::lchown(QFile::encodeName(at).constData(), owner, owner) == 0;
        };
        QString shownLink = store;
        switch (c.link) {
        case AtStore:
        case Dangling:
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(link(target, store, Nobody));
            break;
        case SecondHop:
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(link(target, root + "/config/hop", Nobody));
            ASSERT_TRUE(link(root + "/config/hop", store, 0));
            shownLink = root + "/config/hop";
            break;
        case AtFolder:
            ASSERT_TRUE(link(priv, folder, Nobody));
            shownLink = folder;
            break;
        case OwnLink:
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(link(target, store, 0));
            break;
        }
        QString reported;
        SetSaveFailureReport([&](const QString& reason) { reported = reason; });
        bool read = false, saved = false;
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
            read = reg.ValueExists("Secret");
            reg.WriteInteger("Thumb.Size", 3);
            saved = reg.Flush();
        }
        SetSaveFailureReport({});
        qputenv("XDG_CONFIG_HOME", config);
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(shownLink).constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        if (c.link == OwnLink) {
            EXPECT_TRUE(read);
            EXPECT_TRUE(saved);
            EXPECT_TRUE(ReadFile(target).contains("\"Thumb.Size\"=dword:00000003\n"));
            continue;
        }
        EXPECT_FALSE(read) << "read through the link";
        EXPECT_FALSE(saved);
        EXPECT_TRUE(reported.contains("link")) << reported.toStdString();
        // The folder the link leads into holds what it held, and no lock.
        EXPECT_EQ(lumi::tests::DirEntries(priv).join(' ').toStdString(),
                  c.link == Dangling ? "" : "registry.reg");
        if (c.link != Dangling) {
            EXPECT_EQ(ReadFile(target).toStdString(), stored.toStdString());
        }
    }
}

// A store made anew gets the permissions every program gives a new file
// (0666 less the umask), so a strict umask keeps the settings private; a
// store that exists keeps its own.
TEST_F(RegistryStoreTest, ANewStoreTakesItsModeThroughTheUmask) {
    const struct Case {
        const char* name;
        mode_t umask;
        int existing; // the mode of the store before the save, or -1 for none
        mode_t mode;
    } cases[] = {{"umask 077", 077, -1, 0600},
                 {"umask 022", 022, -1, 0644},
                 {"umask 027", 027, -1, 0640},
                 {"umask 002", 002, -1, 0664},
                 {"an existing store", 077, 0644, 0644}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(RegistryFilePath());
        if (c.existing >= 0) {
            ASSERT_TRUE(WriteFile(RegistryFilePath(), "Lumiscope Registry 1\n"));
            ASSERT_EQ(::chmod(QFile::encodeName(RegistryFilePath()).constData(), mode_t(c.existing)), 0);
        }
        const auto child = lumi::tests::RunInChild([&] {
            ::umask(c.umask);
            TRegistry reg;
            reg.OpenKey("Software\\Pixorama", true);
            reg.WriteInteger("Thumb.Size", 3);
            return QByteArray(reg.Flush() ? "saved" : "not saved");
        });
        ASSERT_TRUE(child.Ran);
        EXPECT_EQ(child.Output, "saved");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(RegistryFilePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    }
}

// Another program holding the store's lock (flock -x registry.reg.lock, or
// a reader's shared lock at a save) holds the program up for about two
// seconds, not for as long as it likes. A start then reads the store as it
// is, without the lock, says so, and never writes it, not even once the
// lock is free; a save that cannot get the lock fails and says why. Run in
// a child, so that a wait without end fails the case instead of hanging it.
TEST_F(RegistryStoreTest, AStoreHeldByAnotherProgramHoldsAReadOrASaveBriefly) {
    const QByteArray stored = "Lumiscope Registry 1\n\n[Software\\Pixorama]\n\"Thumb.Size\"=dword:00000002\n";
    const QByteArray lockName = QFile::encodeName(RegistryFilePath() + ".lock");
    enum THeld { Nothing, WholeStart, AtTheSave };
    const struct Case {
        const char* name;
        THeld held;
        QByteArray said;
    } cases[] = {
        {"nobody else", Nothing, "read, free, saved, reported none"},
        {"another program's exclusive lock at the start", WholeStart,
         "read, in use, not saved, not saved once free, reported none"},
        {"another reader's shared lock at the save", AtTheSave,
         "read, free, not saved, saved once free, reported the settings are in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(RegistryFilePath(), stored));
        const int other = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        if (c.held == WholeStart) {
            ASSERT_EQ(::flock(other, LOCK_EX), 0);
        }
        const auto child = lumi::tests::RunInChild(
            [&] {
                QByteArray said, reported = "none";
                SetSaveFailureReport([&](const QString& reason) { reported = reason.toUtf8(); });
                TRegistry reg;
                const auto start = std::chrono::steady_clock::now();
                reg.OpenKey("Software\\Pixorama", false);
                said += reg.ReadInteger("Thumb.Size") == 2 ? "read" : "not read";
                said += reg.InUseElsewhere() ? ", in use" : ", free";
                if (c.held == AtTheSave) ::flock(other, LOCK_SH);
                reg.WriteInteger("Thumb.Size", 4);
                said += reg.Flush() ? ", saved" : ", not saved";
                if (c.held != Nothing) {
                    ::flock(other, LOCK_UN);
                    reg.WriteInteger("Thumb.Size", 5);
                    said += reg.Flush() ? ", saved once free" : ", not saved once free";
                }
                // A backstop only: the waits are bounded, not timed.
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) said += ", slow";
                return said + ", reported " + reported;
            },
            20);
        ::close(other);
        ASSERT_TRUE(child.Ran) << "the child hung or died";
        EXPECT_EQ(child.Output.toStdString(), c.said.toStdString());
        const QByteArray text = ReadFile(RegistryFilePath());
        if (c.held == WholeStart) {
            EXPECT_EQ(text.toStdString(), stored.toStdString());
        }
    }
}
