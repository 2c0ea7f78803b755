// The build's help packer: setup's compile mode without its window. It packs
// the help files of the folder named by its one argument into that folder's
// "Help.dat", so the build lays the archive beside setup and the help pages
// beside the browser.
#include "platform/HelpArchive.h"
#include "setup/HelpFiles.h"
#include "setup/InstProcs.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    lumi::setup::InstallDir = QString::fromLocal8Bit(argv[1]);
    try {
        lumi::setup::CompileHelpDat();
    } catch (const lumi::platform::EInOutError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
