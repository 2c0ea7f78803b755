// The help archive: the byte layout the packer writes, the round trip through
// the unpacker with its fixed file time, archives that try to write
// elsewhere, claim more bytes than they hold, end early or repeat a name, and
// what stands at the files' names before: hard links, FIFOs, and the old file
// when the disk fills up.
#include "platform/HelpArchive.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumi::platform;
using namespace lumi::tests;

namespace {

QByteArray Bytes(int size, char seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7);
    return b;
}

QByteArray LE32(std::uint32_t v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// One entry as the packer writes it, with any name and any stated size.
QByteArray Entry(const QByteArray& name, const QByteArray& data, std::int64_t statedSize = -1) {
    QByteArray field(HelpNameFieldSize, '\0');
    field[0] = char(name.size());
    for (int i = 0; i < name.size() && i < HelpNameMaxLength; ++i)
        field[1 + i] = name[i];
    return field + LE32(std::uint32_t(statedSize < 0 ? data.size() : statedSize)) + data;
}

std::int64_t ModTime(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

struct THelpSource {
    QString Folder;
    QByteArray Htm = Bytes(1000, 'h');
    QByteArray Icon = Bytes(200, 'i');
    QByteArray Arrow = Bytes(50, 'a');
    explicit THelpSource(const QString& name) : Folder(FreshDir(name)) {
        WriteFile(Folder + "/help.htm", Htm);
        WriteFile(Folder + "/icon.gif", Icon);
        WriteFile(Folder + "/arrow.gif", Arrow);
    }
};

} // namespace

TEST(HelpArchive, PackedLayoutIsCountThenNameFieldSizeAndBytes) {
    THelpSource src("help-pack");
    const QString archive = src.Folder + "/Help.dat";
    WriteHelpArchive(src.Folder, archive);
    const QByteArray a = ReadFile(archive);
    ASSERT_EQ(a.size(), 4 + 3 * 21 + 1250);

    const QByteArray expected =
        LE32(3) + Entry("help.htm", src.Htm) + Entry("icon.gif", src.Icon) + Entry("arrow.gif", src.Arrow);
    EXPECT_EQ(a, expected);
    // The arrow's name field: length 9, the nine characters, seven zero bytes.
    const int arrowField = 4 + 21 + 1000 + 21 + 200;
    EXPECT_EQ(a.mid(arrowField, 17), QByteArray("\x09"
                                                "arrow.gif",
                                                10) +
                                         QByteArray(7, '\0'));
    EXPECT_EQ(HelpNameField(QLatin1StringView("arrow.gif")), a.mid(arrowField, 17));
    EXPECT_TRUE(HelpNameField(QLatin1StringView("a-name-of-17-char")).isEmpty());
}

TEST(HelpArchive, RoundTripGivesEveryFileTheFixedTime) {
    THelpSource src("help-round");
    const QString archive = src.Folder + "/Help.dat";
    WriteHelpArchive(src.Folder, archive);
    // Setup may run from a read-only medium: the archive is only read.
    QFile::setPermissions(archive, QFileDevice::ReadOwner);
    const QString help = FreshDir("help-round-out/HELP");

    EXPECT_EQ(UnpackHelpArchive(archive, help), 3);
    EXPECT_EQ(ReadFile(help + "/help.htm"), src.Htm);
    EXPECT_EQ(ReadFile(help + "/icon.gif"), src.Icon);
    EXPECT_EQ(ReadFile(help + "/arrow.gif"), src.Arrow);
    EXPECT_EQ(HelpFileTime(), 926299800); // 1999-05-10 01:30:00 UTC
    for (const char* name : {"help.htm", "icon.gif", "arrow.gif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ModTime(help + "/" + name), HelpFileTime());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(help + "/" + name).constData(), &st), 0);
        EXPECT_NE(st.st_atim.tv_sec, HelpFileTime()) << "the access time is left alone";
    }
    EXPECT_EQ(DirEntries(help), (QStringList{"arrow.gif", "help.htm", "icon.gif"}));
}

TEST(HelpArchive, DosDateAndTimeAreTakenAsUtc) {
    struct Case {
        std::uint16_t Date, Time;
        std::int64_t Expected;
    } cases[] = {
        {0x26AA, 0x0BC0, 926299800}, // 1999-05-10 01:30:00
        {0x0021, 0x0000, 315532800}, // 1980-01-01 00:00:00
        {0x26AA, 0x0BDD, 926299858}, // seconds count in steps of two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(DosDateTimeToUnix(c.Date, c.Time), c.Expected);
    }
}

// A failed packing leaves no archive behind, and an archive packed before
// stays whole: the new one is written beside it and renamed in only when
// complete.
TEST(HelpArchive, AFailedPackingLeavesTheOldArchiveWhole) {
    struct Case {
        const char* Name;
        bool OldArchive;
    };
    const Case cases[] = {{"no archive before", false}, {"a good archive before", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        THelpSource src(QStringLiteral("help-missing-%1").arg(int(c.OldArchive)));
        const QString archive = src.Folder + "/Help.dat";
        if (c.OldArchive) WriteHelpArchive(src.Folder, archive);
        const QByteArray good = ReadFile(archive);
        QFile::remove(src.Folder + "/icon.gif");
        try {
            WriteHelpArchive(src.Folder, archive);
            FAIL() << "no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), 2);
            EXPECT_STREQ(e.what(), "Datei nicht gefunden");
        }
        EXPECT_EQ(QFileInfo::exists(archive), c.OldArchive);
        EXPECT_EQ(ReadFile(archive), good);
        EXPECT_EQ(good.size(), c.OldArchive ? 4 + 3 * 21 + 1250 : 0);
        EXPECT_EQ(DirEntries(src.Folder),
                  (QStringList{"Help.dat", "arrow.gif", "help.htm"}.mid(c.OldArchive ? 0 : 1)));
    }
    EXPECT_EQ(EInOutError::MessageOf(13), "I/O-Fehler 13");
}

// An archive name that is another name of an input (a link, a hard link)
// never has the input cut short: the archive replaces the name, not the
// file behind it.
TEST(HelpArchive, PackingNeverWritesIntoItsOwnInput) {
    struct Case {
        const char* Name;
        bool Symbolic;
    };
    const Case cases[] = {{"a link to help.htm", true}, {"a hard link of help.htm", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        THelpSource src(QStringLiteral("help-self-%1").arg(int(c.Symbolic)));
        const QString archive = src.Folder + "/Help.dat";
        const QByteArray page = QFile::encodeName(src.Folder + "/help.htm");
        ASSERT_EQ(c.Symbolic ? ::symlink("help.htm", QFile::encodeName(archive).constData())
                             : ::link(page.constData(), QFile::encodeName(archive).constData()),
                  0);
        WriteHelpArchive(src.Folder, archive);
        EXPECT_EQ(ReadFile(src.Folder + "/help.htm"), src.Htm);
        EXPECT_FALSE(QFileInfo(archive).isSymLink());
        const QByteArray packed = ReadFile(archive);
        EXPECT_EQ(packed.size(), 4 + 3 * 21 + 1250);
        EXPECT_EQ(packed.mid(4 + 21, 1000), src.Htm);
    }
}

// As nobody: a folder the packer may not write into gives the system's
// reason and leaves the archive there untouched.
TEST(HelpArchive, PackingIntoAFolderOneMayNotWriteChangesNothing) {
    THelpSource src("help-pack-rights");
    const QString archive = src.Folder + "/Help.dat";
    WriteHelpArchive(src.Folder, archive);
    const QByteArray good = ReadFile(archive);
    const auto child = RunAsNobody({src.Folder}, [&] {
        ::chmod(QFile::encodeName(src.Folder).constData(), 0555);
        QByteArray out = "written";
        try {
            WriteHelpArchive(src.Folder, archive);
        } catch (const EInOutError& e) {
            out = QByteArray::number(e.ErrorCode());
        }
        ::chmod(QFile::encodeName(src.Folder).constData(), 0755);
        return out;
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, QByteArray::number(EACCES));
    EXPECT_EQ(ReadFile(archive), good);
    EXPECT_EQ(DirEntries(src.Folder), (QStringList{"Help.dat", "arrow.gif", "help.htm", "icon.gif"}));
}

TEST(HelpArchive, HostileArchivesNeverWriteOutsideTheHelpFolder) {
    const QByteArray good = Entry("help.htm", "page");
    struct Case {
        const char* Name;
        QByteArray Archive;
        QStringList Unpacked; // what the help folder holds afterwards
    } cases[] = {
        {"empty archive", QByteArray(), {}},
        {"count cut off", QByteArray("\x01\x00", 2), {}},
        {"no entries", LE32(0) + good, {}},
        {"negative count", LE32(0xFFFFFFFF) + good, {}},
        {"count beyond the entries", LE32(1000) + good, {"help.htm"}},
        {"parent folder name", LE32(2) + good + Entry("../evil.htm", "x"), {"help.htm"}},
        {"dot dot", LE32(1) + Entry("..", "x"), {}},
        {"absolute name", LE32(1) + Entry("/tmp/evil", "x"), {}},
        {"sub folder name", LE32(1) + Entry("sub/help.htm", "x"), {}},
        {"name outside the table", LE32(1) + Entry("readme.txt", "x"), {}},
        {"table name in other case", LE32(1) + Entry("HELP.HTM", "x"), {}},
        {"length byte beyond the field", LE32(1) + QByteArray(1, '\x11') + QByteArray(20, 'a'), {}},
        {"size beyond the file", LE32(2) + good + Entry("icon.gif", "abc", 4), {"help.htm"}},
        {"huge size", LE32(1) + Entry("icon.gif", "abc", 0xFFFFFFF0u), {}},
        {"header cut off", LE32(2) + good + Entry("icon.gif", "").left(10), {"help.htm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = FreshDir("help-hostile");
        const QString help = root + "/install/HELP";
        QDir().mkpath(help);
        WriteFile(root + "/Help.dat", c.Archive);
        EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", help), c.Unpacked.size());
        EXPECT_EQ(DirEntries(help), c.Unpacked);
        EXPECT_EQ(DirEntries(root + "/install"), QStringList{"HELP"});
        EXPECT_EQ(DirEntries(root), (QStringList{"Help.dat", "install"}));

        // The reader over memory comes to the same verdicts.
        THelpArchiveReader reader;
        reader.OpenBuffer(reinterpret_cast<const unsigned char*>(c.Archive.constData()),
                          std::size_t(c.Archive.size()));
        std::int32_t count = 0;
        int entries = 0;
        if (reader.ReadCount(count)) {
            QString name;
            std::uint32_t size = 0;
            for (std::int32_t i = 0; i < count && reader.NextEntry(name, size) && reader.ReadData({}); ++i)
                ++entries;
        }
        EXPECT_EQ(entries, c.Unpacked.size());
    }
}

TEST(HelpArchive, UnpackingReplacesFilesAndLinksNotWhatLinksLeadTo) {
    const QString root = FreshDir("help-links");
    const QString help = root + "/HELP";
    QDir().mkpath(help);
    WriteFile(root + "/outside.txt", "keep me");
    ASSERT_EQ(::symlink("../outside.txt", QFile::encodeName(help + "/icon.gif").constData()), 0);
    WriteFile(help + "/help.htm", "old page");
    WriteFile(root + "/Help.dat", LE32(2) + Entry("help.htm", "new page") + Entry("icon.gif", "GIF89a"));

    EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", help), 2);
    EXPECT_EQ(ReadFile(help + "/help.htm"), "new page");
    EXPECT_EQ(ReadFile(root + "/outside.txt"), "keep me");
    // The link's name got a file of its own.
    EXPECT_FALSE(QFileInfo(help + "/icon.gif").isSymLink());
    EXPECT_EQ(ReadFile(help + "/icon.gif"), "GIF89a");
    EXPECT_EQ(DirEntries(help), (QStringList{"help.htm", "icon.gif"}));

    // A help folder that is a link elsewhere is not written into either.
    const QString other = FreshDir("help-links-target");
    const QString linked = root + "/HELP2";
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(linked).constData()), 0);
    EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", linked), 0);
    EXPECT_TRUE(DirEntries(other).isEmpty());
}

// A hard link at a help file's name (as cp -al and snapshot backups leave
// them) keeps its other name's contents: the help page is a new file.
TEST(HelpArchive, UnpackingNeverWritesThroughAHardLink) {
    const QString root = FreshDir("help-hard-link");
    const QString help = root + "/install/HELP";
    QDir().mkpath(help);
    WriteFile(root + "/backup.htm", "the user's page");
    ASSERT_EQ(::link(QFile::encodeName(root + "/backup.htm").constData(),
                     QFile::encodeName(help + "/help.htm").constData()),
              0);
    WriteFile(root + "/Help.dat", LE32(1) + Entry("help.htm", "new page"));

    EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", help), 1);
    EXPECT_EQ(ReadFile(help + "/help.htm"), "new page");
    EXPECT_EQ(ReadFile(root + "/backup.htm"), "the user's page");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root + "/backup.htm").constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ModTime(help + "/help.htm"), HelpFileTime());
    EXPECT_EQ(DirEntries(help), QStringList{"help.htm"});
}

// A disk that fills up midway: the file being written keeps its old
// contents, and no piece of the new one stays behind.
TEST(HelpArchive, AFailedWriteLeavesTheOldFileAsItWas) {
    const QString root = FreshDir("help-full");
    const TSmallTmpfs disk("help-full-disk", "64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Error()
                     << "); the full-disk case needs root";
    const QString mountPoint = disk.Path();
    const QString help = mountPoint + "/HELP";
    ASSERT_TRUE(QDir().mkpath(help));
    ASSERT_TRUE(WriteFile(help + "/help.htm", "old page"));
    ASSERT_TRUE(WriteFile(help + "/icon.gif", "old icon"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(help + "/icon.gif").constData(), &before), 0);
    // The archive lies outside the small disk; the icon does not fit on it.
    WriteFile(root + "/Help.dat", LE32(3) + Entry("help.htm", "new page") +
                                      Entry("icon.gif", Bytes(256 << 10, 'i')) + Entry("arrow.gif", "arrow"));

    THelpUnpackReport report;
    EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", help, &report), 1);
    EXPECT_EQ(ReadFile(help + "/help.htm"), "new page");
    EXPECT_EQ(ReadFile(help + "/icon.gif"), "old icon");
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(help + "/icon.gif").constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(DirEntries(help), (QStringList{"help.htm", "icon.gif"}));
    EXPECT_EQ(report.Names, QStringList{"help.htm"});
    EXPECT_EQ(report.Error, ENOSPC);
    EXPECT_FALSE(report.Complete());
}

// Nothing setup does with a help file or the archive waits on a FIFO at its
// name; each case runs in a child, killed at the backstop should it hang.
TEST(HelpArchive, AFifoAtAFilesNameNeverBlocks) {
    const QString root = FreshDir("help-fifo");
    const QString help = root + "/HELP";
    QDir().mkpath(help);
    const auto fifo = [](const QString& path) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    };
    ASSERT_TRUE(fifo(help + "/help.htm"));
    WriteFile(root + "/Help.dat",
              LE32(3) + Entry("help.htm", "page") + Entry("icon.gif", "icon") + Entry("arrow.gif", "arrow"));
    const auto unpacked =
        RunInChild([&] { return QByteArray::number(UnpackHelpArchive(root + "/Help.dat", help)); }, 60);
    ASSERT_TRUE(unpacked.Ran) << "unpacking onto a FIFO hung";
    EXPECT_EQ(unpacked.Output, "3");
    // The FIFO's name now holds the help page.
    EXPECT_TRUE(QFileInfo(help + "/help.htm").isFile());
    EXPECT_EQ(ReadFile(help + "/help.htm"), "page");

    ASSERT_TRUE(fifo(root + "/stamp.htm"));
    const auto stamped =
        RunInChild([&] { return QByteArray::number(StampFileTime(root + "/stamp.htm")); }, 60);
    ASSERT_TRUE(stamped.Ran) << "stamping a FIFO hung";
    EXPECT_EQ(stamped.Output, "0");

    // A FIFO at the archive's name is replaced, never opened.
    THelpSource src("help-fifo-src");
    ASSERT_TRUE(fifo(src.Folder + "/Help.dat"));
    const auto packed = RunInChild(
        [&]() -> QByteArray {
            try {
                WriteHelpArchive(src.Folder, src.Folder + "/Help.dat");
                return "written";
            } catch (const EInOutError&) {
                return "refused";
            }
        },
        60);
    ASSERT_TRUE(packed.Ran) << "packing onto a FIFO hung";
    EXPECT_EQ(packed.Output, "written");
    EXPECT_EQ(ReadFile(src.Folder + "/Help.dat").size(), 4 + 3 * 21 + 1250);
}

// Complete is every name of the table, not three entries.
TEST(HelpArchive, TheReportNamesWhatWasUnpacked) {
    const QByteArray page = Entry("help.htm", "page");
    struct Case {
        const char* Name;
        QByteArray Archive;
        int Files;
        QStringList Names;
        bool Complete;
    } cases[] = {
        {"the three files",
         LE32(3) + page + Entry("icon.gif", "i") + Entry("arrow.gif", "a"),
         3,
         {"help.htm", "icon.gif", "arrow.gif"},
         true},
        {"the page three times", LE32(3) + page + page + page, 3, {"help.htm"}, false},
        {"a name twice among all three",
         LE32(4) + Entry("icon.gif", "i") + page + Entry("icon.gif", "j") + Entry("arrow.gif", "a"),
         4,
         {"icon.gif", "help.htm", "arrow.gif"},
         true},
        {"two of three", LE32(2) + page + Entry("arrow.gif", "a"), 2, {"help.htm", "arrow.gif"}, false},
        {"no entries", LE32(0), 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = FreshDir("help-report");
        QDir().mkpath(root + "/HELP");
        WriteFile(root + "/Help.dat", c.Archive);
        THelpUnpackReport report;
        EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", root + "/HELP", &report), c.Files);
        EXPECT_EQ(report.Names, c.Names);
        EXPECT_EQ(report.Complete(), c.Complete);
        EXPECT_EQ(report.Error, 0);
    }
}

TEST(HelpArchive, MissingArchiveOrFolderUnpacksNothing) {
    const QString root = FreshDir("help-none");
    EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", root), 0);
    WriteFile(root + "/Help.dat", LE32(1) + Entry("help.htm", "x"));
    EXPECT_EQ(UnpackHelpArchive(root + "/Help.dat", root + "/HELP"), 0);
    EXPECT_EQ(DirEntries(root), QStringList{"Help.dat"});
}

TEST(HelpArchive, StampFileTimeSetsOnlyTheWriteTime) {
    const QString root = FreshDir("help-stamp");
    WriteFile(root + "/a.htm", "x");
    EXPECT_TRUE(StampFileTime(root + "/a.htm"));
    EXPECT_EQ(ModTime(root + "/a.htm"), HelpFileTime());
    EXPECT_FALSE(StampFileTime(root + "/missing.htm"));
    EXPECT_FALSE(QFileInfo::exists(root + "/missing.htm"));
}

// Without the right to write, nothing changes and the reason is told: a
// help folder the user may not write keeps its old page, and a file the user
// may not write keeps its time. As root neither would be refused, so the
// cases run as nobody.
TEST(HelpArchive, WhatTheUserMayNotWriteStaysAsItWas) {
    const QString root = FreshDir("help-rights");
    const QString help = root + "/HELP";
    QDir().mkpath(help);
    WriteFile(help + "/help.htm", "old page");
    WriteFile(root + "/page.htm", "x");
    WriteFile(root + "/Help.dat", LE32(1) + Entry("help.htm", "new page"));
    const std::int64_t before = ModTime(root + "/page.htm");
    const auto child = RunAsNobody({root}, [&] {
        ::chmod(QFile::encodeName(help).constData(), 0555);
        ::chmod(QFile::encodeName(root + "/page.htm").constData(), 0444);
        THelpUnpackReport report;
        const int unpacked = UnpackHelpArchive(root + "/Help.dat", help, &report);
        const bool stamped = StampFileTime(root + "/page.htm");
        ::chmod(QFile::encodeName(help).constData(), 0755);
        return QByteArray::number(unpacked) + ' ' + QByteArray::number(report.Error) + ' ' +
               QByteArray::number(stamped);
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, "0 " + QByteArray::number(EACCES) + " 0");
    EXPECT_EQ(ReadFile(help + "/help.htm"), "old page");
    EXPECT_EQ(DirEntries(help), QStringList{"help.htm"});
    EXPECT_EQ(ModTime(root + "/page.htm"), before);
}

// The development script that packs resources/help writes the same bytes.
TEST(HelpArchive, DevelopmentPackerAgrees) {
    const QString root = QFileInfo(DataFile("../..")).canonicalFilePath();
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    const QString out = FreshDir("help-dev-packer");
    ASSERT_EQ(QProcess::execute(python, {root + "/tools/make-help-dat", out}), 0);
    WriteHelpArchive(root + "/resources/help", out + "/ours.dat");
    EXPECT_EQ(ReadFile(out + "/Help.dat"), ReadFile(out + "/ours.dat"));
    EXPECT_EQ(ReadFile(out + "/Readme.txt"), ReadFile(root + "/resources/Readme.txt"));
    EXPECT_EQ(UnpackHelpArchive(out + "/Help.dat", out), 3);
}
