// Starting programs and documents: arguments reach the program one by one
// without a shell, and a document that is not there is not opened.
#include "platform/Launch.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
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
