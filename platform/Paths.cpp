// Path helpers on POSIX paths; see Paths.h.
#include "platform/Paths.h"

#include <QDir>
#include <QMutex>

namespace lumi::platform {

namespace {

struct TRootsState {
    QMutex Lock;
    QStringList Roots{QStringLiteral("/")};
};

TRootsState& Roots() {
    static TRootsState state;
    return state;
}

} // namespace

QString NormalizePath(const QString& path) {
    if (path.isEmpty()) return path;
    QString clean = QDir::cleanPath(path);
    // cleanPath keeps a leading "//"; POSIX leaves its meaning open, Linux treats it as "/".
    while (clean.startsWith(QLatin1String("//")))
        clean.remove(0, 1);
    return clean;
}

bool SamePath(const QString& a, const QString& b) {
    return NormalizePath(a) == NormalizePath(b);
}

bool PathIsWithin(const QString& path, const QString& folder) {
    const QString p = NormalizePath(path);
    const QString f = NormalizePath(folder);
    if (p.isEmpty() || f.isEmpty()) return false;
    if (p == f) return true;
    if (!p.startsWith(f)) return false;
    return f.endsWith(PathDelim) || p.at(f.size()) == PathDelim;
}

QString ParentPath(const QString& path) {
    const QString p = NormalizePath(path);
    const qsizetype slash = p.lastIndexOf(PathDelim);
    if (slash < 0) return QString();
    if (slash == 0) return p.size() > 1 ? QStringLiteral("/") : QString();
    return p.left(slash);
}

QString LastPathPart(const QString& path) {
    const QString p = NormalizePath(path);
    if (p == QLatin1String("/")) return QString();
    return p.mid(p.lastIndexOf(PathDelim) + 1);
}

QStringList DriveRoots() {
    auto& s = Roots();
    QMutexLocker lock(&s.Lock);
    return s.Roots;
}

void SetDriveRoots(const QStringList& roots) {
    auto& s = Roots();
    QMutexLocker lock(&s.Lock);
    s.Roots = roots;
}

bool IsDriveRoot(const QString& path, const QStringList& roots) {
    const QString p = NormalizePath(path);
    for (const QString& r : roots)
        if (!p.isEmpty() && NormalizePath(r) == p) return true;
    return false;
}

bool IsDriveRoot(const QString& path) {
    return IsDriveRoot(path, DriveRoots());
}

QString DriveOfPath(const QString& path, const QStringList& roots) {
    QString best;
    for (const QString& r : roots) {
        const QString root = NormalizePath(r);
        if (PathIsWithin(path, root) && root.size() > best.size()) best = root;
    }
    return best;
}

QString DriveOfPath(const QString& path) {
    return DriveOfPath(path, DriveRoots());
}

} // namespace lumi::platform
