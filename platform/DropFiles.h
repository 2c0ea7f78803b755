// The byte formats in which lists of files travel between programs by drag
// and drop and by the clipboard: our own drop-file block (a 20-byte header and
// NUL-ended paths in their own bytes), the list of target names that may come with it, the
// freedesktop text/uri-list and GNOME's copied-files list. Building and
// reading are pure functions over bytes; every reader checks every offset and
// terminator against the block it was given, so a hostile block reads as
// nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace lumi::platform {

// MIME types under which the lists are carried.
inline constexpr char DropFilesMime[] = "application/x-lumiscope-dropfiles";
inline constexpr char FileNameMapMime[] = "application/x-lumiscope-filenamemap";
inline constexpr char UriListMime[] = "text/uri-list";
inline constexpr char GnomeCopiedFilesMime[] = "x-special/gnome-copied-files";
// KDE's marker beside its file list: "1" when the files were cut.
inline constexpr char KdeCutSelectionMime[] = "application/x-kde-cutselection";

// Size of the drop-file header: offset of the names, point x and y,
// not-in-client-area flag and wide-character flag, 32 bits each.
inline constexpr int DropFilesHeaderSize = 20;

// The drop-file block for names: the header (names at offset 20, point 0,0,
// both flags 0), each name in its own bytes (NativeNames.h) ended by a NUL,
// then a closing NUL. Names that cannot travel in the block (empty ones,
// which would end the list early, and ones holding a NUL) are left out.
QByteArray BuildDropFiles(const QStringList& names);

// Reads the names of a drop-file block and appends them to names. False, with
// names untouched, when the header is short, the offset of the names points
// outside the header's end or the block, the wide-character flag is set, a
// name or the list lacks its terminating NUL inside the block, or a name is
// not a full path.
bool ParseDropFiles(const QByteArray& block, QStringList& names);

// Reads a target-name list (NUL-ended 8-bit names from offset 0, ended by an
// empty name) and appends it to names. False, with names untouched, when a
// terminator is missing or a name is not a plain file name.
bool ParseFileNameMap(const QByteArray& block, QStringList& names);

// A name that can only mean a file inside the destination folder: not empty,
// not "." or "..", and holding neither "/" nor NUL.
bool IsPlainFileName(const QString& name);

// The "file://" URI of an absolute path: its bytes, percent-encoded where
// they are not unreserved or "/".
QByteArray FileUri(const QString& path);
// The same as a URL, for Qt's drag, clipboard and desktop services.
QUrl FileUrl(const QString& path);
// The local path of a URL as the URI list rules read it; null when it names
// no local file.
QString LocalPathOfUrl(const QUrl& url);

// "file://" URIs of absolute paths, percent-encoded, each line ended by CRLF.
QByteArray BuildUriList(const QStringList& paths);

// The local paths of a text/uri-list: comment lines and blank lines are
// skipped, and so is every URI that is not a file URI on this host (no host or
// "localhost"), that does not decode to an absolute path, that decodes to
// a NUL, that has a query or fragment, or that encodes a slash.
QStringList ParseUriList(const QByteArray& list);

// GNOME's clipboard list: the line "copy", then one URI per line.
QByteArray BuildGnomeCopiedFiles(const QStringList& paths);

// The local paths of a GNOME copied-files list whose first line is "copy" or
// "cut"; nothing for any other first line.
QStringList ParseGnomeCopiedFiles(const QByteArray& list);
// Whether a GNOME copied-files list says its files were cut.
bool IsGnomeCut(const QByteArray& list);
// Whether KDE's cut-selection marker says the files were cut.
bool IsKdeCut(const QByteArray& marker);

} // namespace lumi::platform
