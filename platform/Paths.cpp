// Path helpers on POSIX paths; see Paths.h.
#include "platform/Paths.h"

#include "platform/FileSystem.h"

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

namespace {

bool HasUpPart(const QString& path) {
    if (!path.contains(QLatin1String(".."))) return false;
    for (const QStringView part : QStringView(path).split(PathDelim))
        if (part == QLatin1String("..")) return true;
    return false;
}

QString Joined(bool absolute, const QStringList& parts) {
    const QString joined = parts.join(PathDelim);
    if (absolute) return PathDelim + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

// ".." goes up from where the system has got to, which after a link is the
// parent of what the link leads to, not the folder that holds the link. So
// each ".." looks at the folder it leaves: a link is followed first; a folder
// that is missing or no folder ends the resolution there, and the rest is
// kept as written, for the system to refuse as it would.
QString ResolveUpParts(const QString& path) {
    bool absolute = path.startsWith(PathDelim);
    const QStringList parts = path.split(PathDelim, Qt::SkipEmptyParts);
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part == QLatin1String(".")) continue;
        if (part != QLatin1String("..")) {
            out << part;
            continue;
        }
        if (out.isEmpty() || out.last() == QLatin1String("..")) {
            // Above the root is the root; a relative path may start higher up.
            if (!absolute) out << part;
            continue;
        }
        const QString left = Joined(absolute, out);
        auto st = FileStatus(left, lrNoFollow);
        if (st && st->Type == etLink) {
            const QString real = CanonicalPath(left);
            st = real.isEmpty() ? std::nullopt : FileStatus(real, lrNoFollow);
            if (st) {
                absolute = true;
                out = real.split(PathDelim, Qt::SkipEmptyParts);
            }
        }
        if (!st || !st->IsFolder()) {
            for (qsizetype j = i; j < parts.size(); ++j)
                if (parts[j] != QLatin1String(".")) out << parts[j];
            break;
        }
        out.removeLast();
    }
    return Joined(absolute, out);
}

} // namespace

QString NormalizePath(const QString& path) {
    if (path.isEmpty()) return path;
    if (HasUpPart(path)) return ResolveUpParts(path);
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
