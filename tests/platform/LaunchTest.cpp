// Starting programs and documents: arguments reach the program one by one
// without a shell, and a document that is not there is not opened.
#include "platform/Launch.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::platform;
using namespace lumi::tests;

TEST(Launch, StartProgramPassesEachArgumentAsItIs) {
    const QString root = FreshDir("launch");
    const QString program = root + "/my prog";
    const QString log = root + "/args.txt";
    // The log appears in one step, so a reader never sees half of it.
    const QByteArray target = "'" + QFile::encodeName(log) + "'";
    WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " + target +
                           ".tmp && mv " + target + ".tmp " + target + "\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(StartProgram(program, {"a b", "$(touch pwned)", "\"q\";x"}));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && ReadFile(log).isEmpty())
        QTest::qWait(20);
    EXPECT_EQ(ReadFile(log), "[a b][$(touch pwned)][\"q\";x]");
    EXPECT_FALSE(QFile::exists(root + "/pwned"));
    EXPECT_FALSE(StartProgram(root + "/missing"));
    EXPECT_FALSE(OpenDocument(root + "/missing.htm"));
    EXPECT_FALSE(OpenDocument(QString()));
}

TEST(Launch, HookReceivesTheRequestsInstead) {
    std::vector<TLaunchRequest> seen;
    SetLaunchHook([&](const TLaunchRequest& r) {
        seen.push_back(r);
        return r.Kind == lkOpenDocument;
    });
    EXPECT_TRUE(OpenDocument("/nowhere/help.htm"));
    EXPECT_FALSE(StartProgram("/nowhere/Pixorama", {"x"}));
    SetLaunchHook({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Path, "/nowhere/help.htm");
    EXPECT_EQ(seen[1].Kind, lkStartProgram);
    EXPECT_EQ(seen[1].Args, QStringList{"x"});
}

// Without an opener, or with one but no program for the file's type, the
// document is reported as not opened instead of a silent success.
TEST(Launch, DocumentWithoutAProgramForItIsNotOpened) {
    const QString root = FreshDir("launch-opener");
    const QString bin = root + "/bin";
    const QString doc = root + "/picture.jpg";
    WriteFile(doc, "\xFF\xD8\xFF\xE0");
    auto script = [&](const char* name, const QByteArray& body) {
        WriteFile(bin + "/" + name, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(bin + "/" + name,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    const QByteArray savedPath = qgetenv("PATH");
    // The fakes call nothing else, so the path holds only them.
    qputenv("PATH", QFile::encodeName(bin));
    const QByteArray mimeLog = QFile::encodeName(root + "/asked.txt");
    const struct {
        const char* what;
        QByteArray opener; // empty: no xdg-open at all
        QByteArray mimeAnswer;
    } cases[] = {
        {"no opener", "", "exit 0"},
        {"no program for the type", "exit 0", "echo \"$@\" > '" + mimeLog + "'"},
    };
    for (const auto& c : cases) {
        QFile::remove(bin + "/xdg-open");
        QFile::remove(bin + "/xdg-mime");
        QDir().mkpath(bin);
        if (!c.opener.isEmpty()) script("xdg-open", c.opener);
        script("xdg-mime", c.mimeAnswer);
        EXPECT_FALSE(OpenDocument(doc)) << c.what;
    }
    // The question was about the file's type.
    EXPECT_EQ(ReadFile(root + "/asked.txt").trimmed(), "query default image/jpeg");
    qputenv("PATH", savedPath);
}
