// The program block of setup: the system folders are read first, then the
// program's own name and first parameter decide whether it restarts as the
// temporary uninstaller copy or opens its wizard.
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/ui/Application.h"
#include "setup/InstProcs.h"
#include "setup/SetupForm.h"
#include "setup/StartMode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The running program's own full path, as the system knows it.
QString OwnPath(const char* argv0) {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!exe.isEmpty()) return exe;
    return QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
}

} // namespace

int main(int argc, char** argv) {
    using namespace lumi::setup;
    InitFolders();
    SetupPath = OwnPath(argv[0]);
    QStringList params;
    for (int i = 1; i < argc; ++i)
        params << lumi::platform::PathFromNative(argv[i]);
    const QString ownName = lumi::platform::LastPathPart(SetupPath);

    int result = 0;
    if (DecideStartMode(ownName, params) == smRestart) {
        QCoreApplication app(argc, argv);
        RestartFromTemp(SetupPath);
    } else {
        lumi::platform::TApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Lumiscope"));
        TForm1 form(ownName, params);
        form.show();
        result = app.exec();
    }
    ClearFolders();
    return result;
}
