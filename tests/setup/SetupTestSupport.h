// A distribution folder as setup finds it beside itself (setup, the program,
// the readme and the help archive), setup's folders pointed into the test
// home, and a launcher that records instead of starting anything.
#pragma once

#include "TestSupport.h"
#include "platform/HelpArchive.h"
#include "platform/Launch.h"
#include "setup/InstProcs.h"

#include <QDir>
#include <QFile>
#include <vector>

namespace lumi::tests {

inline void MakeExecutable(const QString& path, const QByteArray& bytes) {
    WriteFile(path, bytes);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

struct TDistribution {
    QString Folder;
    QByteArray Setup = "#!/bin/sh\n# setup\n";
    QByteArray Program = "#!/bin/sh\n# Pixorama\n";
    QByteArray Readme = "Lumiscope readme\n";
    QByteArray Page = "<html><body>help</body></html>";
    QByteArray Icon = "GIF89a-icon";
    QByteArray Arrow = "GIF89a-arrow";

    explicit TDistribution(const QString& name, bool withProgram = true) : Folder(FreshDir(name)) {
        MakeExecutable(Folder + "/setup", Setup);
        if (withProgram) MakeExecutable(Folder + "/Pixorama", Program);
        WriteFile(Folder + "/Readme.txt", Readme);
        const QString src = FreshDir(name + "-help");
        WriteFile(src + "/help.htm", Page);
        WriteFile(src + "/icon.gif", Icon);
        WriteFile(src + "/arrow.gif", Arrow);
        platform::WriteHelpArchive(src, Folder + "/Help.dat");
    }
};

// A PATH whose only program is a stand-in xdg-open (or no program at all),
// restored at the end of the scope.
class TFolderOpenerPath {
public:
    explicit TFolderOpenerPath(bool withOpener) : FOld(qgetenv("PATH")) {
        const QString bin = FreshDir(withOpener ? "path-with-opener" : "path-without-opener");
        if (withOpener) MakeExecutable(bin + "/xdg-open", "#!/bin/sh\nexit 0\n");
        qputenv("PATH", QFile::encodeName(bin));
    }
    ~TFolderOpenerPath() { qputenv("PATH", FOld); }

private:
    QByteArray FOld;
};

// Setup's folders inside the test home, as the unit start reads them.
inline void ResetSetupFolders(const QString& setupPath) {
    setup::ClearFolders();
    setup::InitFolders();
    setup::SetupPath = setupPath;
    QDir(setup::ProgramsFolder).removeRecursively();
    for (const QString& folder :
         {setup::MenuMergeFolder, setup::DirectoryEntryFolder, setup::IconThemeFolder})
        QDir(folder).removeRecursively();
    QDir(setup::ProgramFilesFolder + "/Lumiscope").removeRecursively();
    QFile::remove(setup::DesktopFolder + "/Lumiscope.desktop");
}

class TLaunchRecorder {
public:
    TLaunchRecorder() {
        platform::SetLaunchHook([this](const platform::TLaunchRequest& r) {
            Requests.push_back(r);
            return true;
        });
    }
    ~TLaunchRecorder() { platform::SetLaunchHook({}); }
    std::vector<platform::TLaunchRequest> Requests;
};

} // namespace lumi::tests
