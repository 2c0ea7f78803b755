// Starting programs and documents: arguments reach the program one by one
// without a shell, and a document that is not there is not opened.
#include "platform/Launch.h"

#include "TestSupport.h"
#include "platform/Thread.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
// document is reported as not opened instead of a silent success: at once,
// or when the desktop has answered; the answer is kept for the type.
TEST(Launch, DocumentWithoutAProgramForItIsNotOpened) {
    SetProgramQuery({});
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

    // No opener at all: said at once.
    QDir().mkpath(bin);
    script("xdg-mime", "exit 0");
    bool told = false;
    EXPECT_FALSE(OpenDocument(doc, [&] { told = true; }));
    EXPECT_FALSE(told);

    // An opener, but no program for the type: said once the desktop answered.
    script("xdg-open", "exit 0");
    script("xdg-mime", "echo \"$@\" > '" + mimeLog + "'");
    EXPECT_TRUE(OpenDocument(doc, [&] { told = true; })) << "the answer is not known yet";
    EXPECT_TRUE(QTest::qWaitFor([&] { return told; }, 10000));
    // The question was about the file's type.
    EXPECT_EQ(ReadFile(root + "/asked.txt").trimmed(), "query default image/jpeg");

    // Known now: said at once, without asking again.
    QFile::remove(root + "/asked.txt");
    told = false;
    EXPECT_FALSE(OpenDocument(doc, [&] { told = true; }));
    QTest::qWait(100);
    EXPECT_FALSE(told);
    EXPECT_FALSE(QFile::exists(root + "/asked.txt"));
    qputenv("PATH", savedPath);
    SetProgramQuery({});
}

// The desktop may take seconds to say whether it has a program for a type;
// the interface thread never waits for it. The question is asked once per
// type, also for documents opened while it is out.
TEST(Launch, TheProgramQuestionRunsOffTheInterfaceThreadOncePerType) {
    const QString root = FreshDir("launch-async");
    for (const char* name : {"a.jpg", "b.jpg", "c.gif"})
        WriteFile(root + "/" + name, "x");
    std::atomic<bool> release{false};
    std::atomic<int> asked{0};
    std::atomic<bool> onInterfaceThread{false};
    SetProgramQuery([&](const QString& type) {
        ++asked;
        if (IsInterfaceThread()) onInterfaceThread = true;
        QDeadlineTimer wait(10000);
        while (!release && !wait.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return type == "image/jpeg";
    });
    QStringList opened;
    SetDocumentOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    QStringList told;
    const auto tell = [&](const QString& path) { return [&told, path] { told << path; }; };

    EXPECT_TRUE(OpenDocument(root + "/a.jpg", tell("a")));
    EXPECT_TRUE(OpenDocument(root + "/b.jpg", tell("b")));
    EXPECT_TRUE(OpenDocument(root + "/c.gif", tell("c")));
    EXPECT_TRUE(opened.isEmpty()) << "nothing opens before the answer";
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2 && told.size() == 1; }, 10000));
    EXPECT_EQ(opened, (QStringList{root + "/a.jpg", root + "/b.jpg"}));
    EXPECT_EQ(told, QStringList{"c"});
    EXPECT_EQ(asked.load(), 2);
    EXPECT_FALSE(onInterfaceThread.load());

    // Known types open or refuse at once.
    EXPECT_TRUE(OpenDocument(root + "/b.jpg"));
    EXPECT_EQ(opened.size(), 3);
    EXPECT_FALSE(OpenDocument(root + "/c.gif"));
    EXPECT_EQ(asked.load(), 2);
    SetDocumentOpener({});
    SetProgramQuery({});
}
