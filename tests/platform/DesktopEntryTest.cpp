// Shortcut files: the Exec line of paths with every character the Desktop
// Entry rules reserve, checked by hand and by GLib's own launcher.
#include "platform/DesktopEntry.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::platform;
using namespace lumi::tests;

// Each case gives a program, its arguments and the exact Exec value. Every word is wrapped in
// double quotes. Inside the quotes, a quote, dollar, backtick or backslash gets a backslash, and
// then the string escaping doubles that backslash, so a quote becomes \\" and a backslash becomes
// four backslashes. A percent sign is doubled and a newline is written as \n. Other shell
// characters pass through unchanged inside the quotes, and each argument is quoted on its own.
TEST(DesktopEntry, ExecValueQuotesAndEscapesEveryPath) {
    struct Case {
        QString Program;
        QStringList Args;
        QString Expected;
    } cases[] = {
        {"/opt/Lumiscope/Pixorama", {}, R"("/opt/Lumiscope/Pixorama")"},
        {"/home/u/My Programs/Pixorama", {}, R"("/home/u/My Programs/Pixorama")"},
        {R"(/a"b/P)", {}, R"("/a\\"b/P")"},
        {"/a$HOME`id`/P", {}, R"("/a\\$HOME\\`id\\`/P")"},
        {R"(/a\b/P)", {}, R"("/a\\\\b/P")"},
        {"/100%/P", {}, R"("/100%%/P")"},
        {"/a\nb/P", {}, R"("/a\nb/P")"},
        {"/a;b&c|d>e<f~g*h?i#j(k)l'm/P", {}, R"("/a;b&c|d>e<f~g*h?i#j(k)l'm/P")"},
        {"xdg-open", {"/x y/readme.txt"}, R"("xdg-open" "/x y/readme.txt")"},
    };
    for (const Case& c : cases) {
        // Names the program of the failing case in gtest's failure output.
        SCOPED_TRACE(c.Program.toStdString());
        EXPECT_EQ(DesktopExecValue(c.Program, c.Args), c.Expected);
    }
    // A leading space becomes \s, a tab \t and a backslash \\.
    EXPECT_EQ(EscapeDesktopString(" lead\ttab\\"), R"(\slead\ttab\\)");
}

TEST(DesktopEntry, WritesAnApplicationEntryWithItsPermissions) {
    const QString root = FreshDir("desktop-entry");
    const QString path = root + "/Lumiscope.desktop";
    // The entry is written with owner read, write and execute permissions, which is checked below.
    // In the minimal entry the comment equals the name and no Comment key appears, whereas the
    // full entry below, with a different comment, has one.
    ASSERT_TRUE(WriteDesktopEntry(path, ProgramEntry("Lumiscope", "Lumiscope", "/opt/L/Pixorama"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(ReadFile(path), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Lumiscope\n"
                              "Exec=\"/opt/L/Pixorama\"\nTerminal=false\n");
    TDesktopEntry full = ProgramEntry("Lumiscope", "Image browser", "/opt/L/Pixorama");
    full.Icon = "lumiscope";
    full.Categories = QStringList{"Graphics", "Viewer"};
    full.MimeTypes = QStringList{"image/jpeg", "odd;type"};
    full.TakesFile = true;
    // TakesFile adds %f after the quoted program. Each list value ends with ';', and a ';' inside
    // a value is escaped as \;.
    EXPECT_EQ(DesktopEntryText(full),
              QByteArray("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Lumiscope\n"
                         "Comment=Image browser\nIcon=lumiscope\nExec=\"/opt/L/Pixorama\" %f\n"
                         "Terminal=false\nCategories=Graphics;Viewer;\nMimeType=image/jpeg;odd\\;type;\n"));
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // A document entry carries the document's path as its single argument. The GLib test below
    // shows that the program it starts is xdg-open.
    EXPECT_EQ(DocumentEntry("Readme", "Lumiscope Readme", "/opt/L/Readme.txt").Args,
              QStringList{"/opt/L/Readme.txt"});
}

// GLib's launcher reads our entries as the desktop does: the program at a
// path full of reserved characters is started, and a document's path reaches
// the opener as one argument.
TEST(DesktopEntry, GLibLauncherStartsExactlyThePathsWritten) {
    const QString gio = QStandardPaths::findExecutable("gio");
    // The test runs only where the gio tool is on the PATH.
    if (gio.isEmpty()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    const QString root = FreshDir("desktop-gio");
    // GLib looks the program up before it expands "%%", so a literal percent
    // sign is tried in the document's path only.
    const QString folder = root + "/My $HOME \"x\" `id` a\\b;c";
    // A path containing '=' gets its own entry, so that character is checked too.
    const QString eqFolder = root + "/a=b c";
    const QString docFolder = folder + "/100% sure";
    const QString log = root + "/ran.txt";
    // The script appends its own path and its first argument, each followed by '|', to the log. A
    // run with no argument therefore logs "path||", and the document entry logs the opener's path
    // and then the document's path.
    const QByteArray script =
        "#!/bin/sh\nprintf '%s|%s|' \"$0\" \"$1\" >> '" + QFile::encodeName(log) + "'\n";
    // The same script is written at all three program paths, and bin/xdg-open takes the opener's
    // place once bin leads the PATH.
    for (const QString& program : {folder + "/Pixorama", eqFolder + "/Pixorama", root + "/bin/xdg-open"}) {
        ASSERT_TRUE(WriteFile(program, script));
        QFile::setPermissions(program,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QString programEntry = root + "/program.desktop";
    const QString documentEntry = root + "/document.desktop";
    const QString eqEntry = root + "/equals.desktop";
    ASSERT_TRUE(WriteDesktopEntry(eqEntry, ProgramEntry("Lumiscope", "Lumiscope", eqFolder + "/Pixorama")));
    ASSERT_TRUE(
        WriteDesktopEntry(programEntry, ProgramEntry("Lumiscope", "Lumiscope", folder + "/Pixorama")));
    ASSERT_TRUE(WriteDesktopEntry(documentEntry,
                                  DocumentEntry("Readme", "Lumiscope Readme", docFolder + "/Readme.txt")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // root/bin is put first on the PATH so that the launch of the document entry finds the test's
    // xdg-open before any other.
    env.insert("PATH", root + "/bin:" + env.value("PATH"));
    struct Case {
        QString Entry;
        QByteArray Expected;
    } cases[] = {
        {programEntry, QFile::encodeName(folder + "/Pixorama") + "||"},
        {eqEntry, QFile::encodeName(eqFolder + "/Pixorama") + "||"},
        {documentEntry,
         QFile::encodeName(root + "/bin/xdg-open") + "|" + QFile::encodeName(docFolder) + "/Readme.txt|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry.toStdString());
        // Each case starts with no log, so it reads only what its own launch wrote.
        QFile::remove(log);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(gio, {"launch", c.Entry});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // A zero exit from gio does not wait for the started script, so the log is polled for up
        // to 30 seconds until something appears in it.
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && ReadFile(log).isEmpty())
            QTest::qWait(20);
        EXPECT_EQ(ReadFile(log), c.Expected);
    }
}

// An entry is written at the name it is given: a link there is replaced, not
// written through; a name that is not UTF-8 keeps its bytes; an entry the
// user may not write stays, and one the user may only write is rewritten.
TEST(DesktopEntry, WritesTheEntryAtItsExactName) {
    const QString root = FreshDir("desktop-entry-name");
    const QString elsewhere = root + "/elsewhere.desktop";
    ASSERT_TRUE(WriteFile(elsewhere, "old"));
    // linked.desktop is a symbolic link to elsewhere.desktop. The write replaces the link with a
    // regular file and leaves its old target holding "old".
    ASSERT_TRUE(QFile::link(elsewhere, root + "/linked.desktop"));
    ASSERT_TRUE(WriteEntryFile(root + "/linked.desktop", "new"));
    EXPECT_FALSE(QFileInfo(root + "/linked.desktop").isSymLink());
    EXPECT_EQ(ReadFile(root + "/linked.desktop"), "new");
    EXPECT_EQ(ReadFile(elsewhere), "old");

    // The name ends in a byte that is not UTF-8. Finding the same last part in the folder listing
    // shows the entry was created under those exact bytes.
    const QString odd = PathFromNative(NativeName(root) + "/caf\xe9.desktop");
    ASSERT_TRUE(WriteEntryFile(odd, "odd"));
    QStringList listed;
    ASSERT_EQ(FolderNames(root, listed), 0);
    EXPECT_TRUE(listed.contains(LastPathPart(odd)));

    const QString readOnly = root + "/read-only.desktop";
    const QString writeOnly = root + "/write-only.desktop";
    ASSERT_TRUE(WriteFile(readOnly, "kept"));
    ASSERT_TRUE(WriteFile(writeOnly, "old"));
    // read-only gets 0444 and write-only gets 0200.
    ASSERT_EQ(SetMode(readOnly, 0444), 0);
    ASSERT_EQ(SetMode(writeOnly, 0200), 0);
    // Both writes run inside RunAsNobody, and the returned text records which of them were
    // refused.
    const auto child = RunAsNobody({root}, [&] {
        return QByteArray(WriteEntryFile(readOnly, "new") ? "ro:written " : "ro:refused ") +
               (WriteEntryFile(writeOnly, "new") ? "wo:written" : "wo:refused");
    });
    ASSERT_TRUE(child.Ran);
    EXPECT_EQ(child.Output, "ro:refused wo:written");
    EXPECT_EQ(ReadFile(readOnly), "kept");
    EXPECT_EQ(ReadFile(writeOnly), "new");
    // The rewritten entry ends with mode 0644, not the 0200 it had before.
    EXPECT_EQ(FileStatus(writeOnly)->Mode, 0644u);
}
