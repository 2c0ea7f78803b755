// Where programs are installed for the user and where the shell folders are.
#include "platform/ShellFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace lumi::platform;

namespace {
// Restores one environment variable when the guard leaves scope. qgetenv gives an empty value both
// for an unset variable and for one set to empty, so FWasSet records which case held. A variable
// that was set is put back, even if its value was empty, and one that was not set is unset again.
class TEnvGuard {
public:
    explicit TEnvGuard(const char* name)
        : FName(name), FOld(qgetenv(name)), FWasSet(qEnvironmentVariableIsSet(name)) {}
    ~TEnvGuard() {
        if (FWasSet)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    QByteArray FOld;
    bool FWasSet;
};
} // namespace

TEST(ShellFolders, ProgramFilesFollowTheDataHome) {
    // The guards are declared before the cases so that every change the loop makes is undone when
    // the test ends.
    TEnvGuard data("XDG_DATA_HOME");
    TEnvGuard home("HOME");
    struct Case {
        const char* Name;
        const char* DataHome; // nullptr: unset
        const char* Home;
        QString Expected;
    } cases[] = {
        {"data home set", "/d/share/", "/h", "/d/share"},
        {"data home empty", "", "/h", "/h/.local/share"},
        {"data home unset", nullptr, "/h", "/h/.local/share"},
        {"relative data home is ignored", "rel/share", "/h", "/h/.local/share"},
        {"no home at all", nullptr, "", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.DataHome)
            qputenv("XDG_DATA_HOME", c.DataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        qputenv("HOME", c.Home);
        EXPECT_EQ(ProgramFilesPath(), c.Expected);
    }
}

TEST(ShellFolders, ShellFoldersAreTheDesktopsLocations) {
    const QString home = lumi::tests::TestHome();
    EXPECT_EQ(ShellFolderPath(sfDesktop), home + "/Desktop");
    EXPECT_EQ(ShellFolderPath(sfPersonal), home + "/Documents");
    EXPECT_EQ(ShellFolderPath(sfPrograms), home + "/.local/share/applications");
    // The start menu resolves to the same folder as the programs.
    EXPECT_EQ(ShellFolderPath(sfStartMenu), ShellFolderPath(sfPrograms));
}
