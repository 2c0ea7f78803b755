// What setup becomes for its own name and first parameter, the restart from
// the temporary folder and the deletion of the running copy.
#include "setup/StartMode.h"

#include "SetupTestSupport.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace lumi::setup;
using namespace lumi::tests;

// Names match setup, setup.exe, uninst or uninst.exe in any letter case, and any other name, such
// as "setup.exe.exe" or "my-setup", means removal. Only the first parameter counts: "/R" restarts
// from setup but "/r" does not; "/C" or "/c" compiles; an uninst name restarts even with "/C"; and
// {"x", "/C"} installs.
TEST(StartMode, ModesFollowTheNameAndTheFirstParameter) {
    struct Case {
        const char* Name;
        QStringList Params;
        TStartMode Expected;
    } cases[] = {
        {"setup", {}, smInstall},
        {"setup.exe", {}, smInstall},
        {"Setup.Exe", {}, smInstall},
        {"SETUP.EXE", {}, smInstall},
        {"SETUP", {"/some/folder"}, smInstall},
        {"Uninst", {}, smRestart},
        {"uninst.exe", {}, smRestart},
        {"UNINST.EXE", {"/opt/Lumiscope/Uninst"}, smRestart},
        {"uNiNsT", {"/C"}, smRestart},
        {"setup", {"/R"}, smRestart},
        {"setup", {"/r"}, smInstall},
        {"PAUNINST", {"/opt/Lumiscope/Uninst"}, smRemove},
        {"setup", {"/C"}, smCompile},
        {"setup.exe", {"/c"}, smCompile},
        {"install.exe", {"/c"}, smCompile},
        {"install.exe", {}, smRemove},
        {"install.exe", {"/r"}, smRemove},
        {"setup.exe.exe", {}, smRemove},
        {"setupexe", {}, smRemove},
        {"my-setup", {}, smRemove},
        {"setup", {"/R", "/C"}, smRestart},
        {"setup", {"x", "/C"}, smInstall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Params.join(' ').toStdString());
        EXPECT_EQ(DecideStartMode(c.Name, c.Params), c.Expected);
    }
}

// The result is the folder part of the first parameter, so "/opt/Lumiscope/" with its trailing
// slash gives "/opt". No parameter or an empty one gives an empty folder.
TEST(StartMode, RemovalFolderIsTheFolderOfTheFirstParameter) {
    EXPECT_EQ(RemovalInstallDir({"/opt/Lumiscope/Uninst"}), "/opt/Lumiscope");
    EXPECT_EQ(RemovalInstallDir({"/opt/Lumiscope/"}), "/opt");
    EXPECT_EQ(RemovalInstallDir({}), "");
    EXPECT_EQ(RemovalInstallDir({""}), "");
}

// The installed uninstaller is copied as PAUNINST into a folder of its own under TempFolder that
// group and others cannot write to. The copy is started with the installed path as its only
// argument.
TEST(StartMode, RestartCopiesIntoAPrivateTemporaryFolderAndStartsTheCopy) {
    TDistribution dist("restart");
    ResetSetupFolders(dist.Folder + "/setup");
    const QString installed = FreshDir("restart-install") + "/Uninst";
    MakeExecutable(installed, dist.Setup);
    TLaunchRecorder launches;

    ASSERT_TRUE(RestartFromTemp(installed));
    ASSERT_EQ(launches.Requests.size(), 1u);
    const auto& r = launches.Requests[0];
    EXPECT_EQ(r.Kind, lumi::platform::lkStartProgram);
    EXPECT_EQ(r.Args, QStringList{installed});
    const QFileInfo copy(r.Path);
    EXPECT_EQ(copy.fileName(), "PAUNINST");
    EXPECT_TRUE(lumi::platform::PathIsWithin(r.Path, TempFolder));
    // TempFolder ends in a slash, so the slash is added before comparing.
    EXPECT_NE(copy.absolutePath() + "/", TempFolder) << "not straight in the shared temporary folder";
    EXPECT_TRUE(copy.isExecutable());
    EXPECT_EQ(ReadFile(r.Path), dist.Setup);
    EXPECT_EQ(QFile(copy.absolutePath()).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
              0);

    // The copy deletes itself and its folder; its path is an argument of
    // the shell, never part of the command text.
    const QStringList args = SelfDeleteArgs(r.Path);
    // args[1] is the shell's command text. From index 3 the arguments are the file and the folder
    // to delete.
    EXPECT_FALSE(args[1].contains(r.Path));
    EXPECT_EQ(args.mid(3), (QStringList{r.Path, copy.absolutePath()}));
    EXPECT_EQ(QProcess::execute("/bin/sh", args), 0);
    EXPECT_FALSE(QFileInfo::exists(r.Path));
    EXPECT_FALSE(QFileInfo::exists(copy.absolutePath()));
}

// The folder name carries quotes, command substitutions and a trailing command. The shell runs in
// root, so any of them running would create root/pwned or root/pwned2 or delete root/x.
TEST(StartMode, SelfDeletionTakesHostilePathsLiterally) {
    ResetSetupFolders(QString());
    const QString root = FreshDir("self-delete");
    const QString folder = root + "/a \"b\" $(touch pwned) `touch pwned2`; rm -rf x";
    const QString running = folder + "/PAUNINST";
    MakeExecutable(running, "x");
    WriteFile(root + "/x/keep", "keep");
    const QStringList args = SelfDeleteArgs(running);
    // A folder outside TempFolder is passed as an empty argument, so only the file is deleted.
    EXPECT_TRUE(args[4].isEmpty()) << "a folder outside the temporary folder stays";
    QProcess p;
    p.setWorkingDirectory(root);
    p.start("/bin/sh", args);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_FALSE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(root + "/x/keep"));
    EXPECT_FALSE(QFileInfo::exists(root + "/pwned"));
    EXPECT_FALSE(QFileInfo::exists(root + "/pwned2"));
}

// Distribution paths return false and launch nothing. Only a PAUNINST inside a lumiscope-uninst
// folder under /tmp gets a shell whose fourth argument is its own path.
TEST(StartMode, OnlyTheTemporaryCopyDeletesItself) {
    TLaunchRecorder launches;
    EXPECT_FALSE(DeleteRunningCopy("/home/u/dist/install"));
    EXPECT_FALSE(DeleteRunningCopy("/home/u/dist/setup"));
    EXPECT_TRUE(launches.Requests.empty());
    EXPECT_TRUE(DeleteRunningCopy("/tmp/lumiscope-uninst-abc/PAUNINST"));
    ASSERT_EQ(launches.Requests.size(), 1u);
    EXPECT_EQ(launches.Requests[0].Path, "/bin/sh");
    EXPECT_EQ(launches.Requests[0].Args.value(3), "/tmp/lumiscope-uninst-abc/PAUNINST");
}
