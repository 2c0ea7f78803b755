// The path module shared by the folder controls: native POSIX paths with "/",
// exact (case-sensitive) comparison, and the questions the controls ask about
// drives: is a path the root of a drive, and which drive holds a path. A
// drive is a mounted volume; its root is the mount path, and the drive of a
// path is the one with the longest root that contains it, so nested mounts
// are reached through their own drive.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

namespace lumi::platform {

constexpr QChar PathDelim = QLatin1Char('/');

// A path without a trailing "/" (except the root "/"), without "." parts and
// doubled separators; an empty path stays empty. ".." parts go up as the
// system goes: after a link, from what the link leads to (the result is then
// the real path); at a missing folder or a file the rest stays as written.
// Only a path with ".." in it looks at the disk.
QString NormalizePath(const QString& path);
// Exact equality after NormalizePath.
bool SamePath(const QString& a, const QString& b);
// True when path equals folder or lies below it (component-wise, exact case).
bool PathIsWithin(const QString& path, const QString& folder);
// The folder part of a path ("/a/b" -> "/a", "/a" -> "/", "a" -> "").
QString ParentPath(const QString& path);
// The last part of a path ("/a/b" -> "b", "/" -> "").
QString LastPathPart(const QString& path);

// The roots of the drives present, as the drive model last published them;
// "/" alone until a drive model publishes its list.
QStringList DriveRoots();
void SetDriveRoots(const QStringList& roots);

// True when path is the root of one of roots (DriveRoots() when not given).
bool IsDriveRoot(const QString& path, const QStringList& roots);
bool IsDriveRoot(const QString& path);
// The root among roots with the longest match that contains path; empty when
// none does (a relative path).
QString DriveOfPath(const QString& path, const QStringList& roots);
QString DriveOfPath(const QString& path);

} // namespace lumi::platform
