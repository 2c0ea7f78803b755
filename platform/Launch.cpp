#include "platform/Launch.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace lumi::platform {

namespace {
TLaunchHook& Hook() {
    static TLaunchHook hook;
    return hook;
}
} // namespace

bool OpenDocument(const QString& path) {
    if (Hook()) return Hook()({lkOpenDocument, path, {}});
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
