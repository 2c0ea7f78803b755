/*
 * Maps the shell folder kinds to Qt's standard locations, and derives the install folder from
 * XDG_DATA_HOME or HOME, passing every answer through NormalizePath.
 */
#include "platform/ShellFolders.h"

#include "platform/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace lumi::platform {

QString ShellFolderPath(TShellFolder folder) {
    // Preset so that a value outside the switch still yields the applications folder.
    QStandardPaths::StandardLocation location = QStandardPaths::ApplicationsLocation;
    switch (folder) {
    case sfDesktop:
        location = QStandardPaths::DesktopLocation;
        break;
    case sfPersonal:
        location = QStandardPaths::DocumentsLocation;
        break;
    case sfPrograms:
    case sfStartMenu:
        location = QStandardPaths::ApplicationsLocation;
        break;
    }
    return NormalizePath(QStandardPaths::writableLocation(location));
}

QString ProgramFilesPath() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.isEmpty() && QDir::isAbsolutePath(data)) return NormalizePath(data);
    const QString home = qEnvironmentVariable("HOME");
    // Used only when XDG_DATA_HOME is unset or relative; a relative HOME is skipped too.
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return NormalizePath(home + QStringLiteral("/.local/share"));
    return QStringLiteral("/");
}

} // namespace lumi::platform
