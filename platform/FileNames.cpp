// Name parts; see FileNames.h.
#include "platform/FileNames.h"

#include "platform/Paths.h"

namespace lumi::platform {

namespace {

// Index of the extension's dot, or -1 when the name has no extension.
qsizetype ExtensionStart(const QString& name) {
    // When the name holds no "/", the slash index is -1, so a dot at index 0 (".jpg") still
    // counts; in "a.b/c" the dot at 1 lies before the slash at 3, so there is no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > name.lastIndexOf(PathDelim) ? dot : -1;
}

} // namespace

QString FileExtension(const QString& name) {
    const qsizetype dot = ExtensionStart(name);
    return dot < 0 ? QString() : name.mid(dot);
}

QString WithoutExtension(const QString& name) {
    const qsizetype dot = ExtensionStart(name);
    return dot < 0 ? name : name.left(dot);
}

QString FileNamePart(const QString& path) {
    // Without a "/" the index is -1, and mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(PathDelim) + 1);
}

QString FolderPart(const QString& path) {
    // Without a "/" this is left(0), so "".
    return path.left(path.lastIndexOf(PathDelim) + 1);
}

QString FileFolder(const QString& path) {
    const qsizetype slash = path.lastIndexOf(PathDelim);
    if (slash < 0) return QString();
    // "/a" has its slash at 0 and gives "/", while "a/b" gives "a".
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString FolderDisplayName(const QString& path) {
    if (path.isEmpty() || path == QLatin1String("/") || IsDriveRoot(path)) return path;
    const QString last = LastPathPart(path);
    return last.isEmpty() ? path : last;
}

} // namespace lumi::platform
