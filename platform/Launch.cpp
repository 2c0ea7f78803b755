#include "platform/Launch.h"

#include "platform/DropFiles.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"

#include <QDesktopServices>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace lumi::platform {

namespace {
TLaunchHook& Hook() {
    static TLaunchHook hook;
    return hook;
}
// xdg-open reports success as soon as it has started, also when no program
// is set up for the file's type; so ask xdg-mime first where it is there.
bool HasProgramFor(const QString& path) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) return true;
    // The type from the name and the contents, read by the name's own bytes.
    QString type;
    if (IsFolder(path)) {
        type = QStringLiteral("inode/directory");
    } else {
        QFile file;
        OpenRegularFile(path, file); // unreadable: typed by its name alone
        type = QMimeDatabase().mimeTypeForFileNameAndData(ShownName(LastPathPart(path)), &file).name();
    }
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
    // A query that hangs is no answer; let the opener try.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return true;
    }
    return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool OpenDocument(const QString& path) {
    if (Hook()) return Hook()({lkOpenDocument, path, {}});
    if (path.isEmpty() || !FileStatus(path)) return false;
    if (!HasProgramFor(path)) return false;
    // The URL percent-encodes the path's own bytes, which the opener decodes.
    return QDesktopServices::openUrl(FileUrl(path));
}

bool StartProgram(const QString& path, const QStringList& args) {
    if (Hook()) return Hook()({lkStartProgram, path, args});
    if (path.isEmpty()) return false;
    return QProcess::startDetached(path, args);
}

void SetLaunchHook(TLaunchHook hook) {
    Hook() = std::move(hook);
}

} // namespace lumi::platform
