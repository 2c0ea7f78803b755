// The small path functions that the folder controls, the browser and setup
// share: joining a folder and a name, asking whether a folder exists, whether
// a name may be used for a file, and whether a drive can be read now.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace lumi::controls {

// The one rule for the characters of a file or folder name, wherever a name is
// typed or checked: none of \ / : ? " < > | *, and no NUL. The asterisk is
// refused too, since a name holding one reads as a wildcard in every file mask.
bool ValidFileNameChar(QChar c);
// True when name holds a character ValidFileNameChar refuses.
bool HasIllegalChars(const QString& name);
// A name a user may give a file or folder: not empty, not "." or "..", no illegal character.
bool IsAcceptableName(const QString& name);
// The one join of a folder and a name: folder + "/" + name, with no "/" added
// after a folder that ends in one (the root) and none before name when the
// folder is empty. Only the folder's end is looked at: a name's own leading
// "/" is kept.
QString ConcatPath(const QString& folder, const QString& name);
// True when path names a folder (a link to a folder counts).
bool DirectoryExists(const QString& path);
// False when the drive whose root is root has no medium, or reading its root
// fails with "no medium", an I/O error, a lost connection or a stale handle, or
// does not answer within the timeout (a dead network mount). True otherwise,
// also for a path that is no drive at all. Never blocks longer than the timeout.
bool DriveReady(const QString& root);

// The probe DriveReady runs in a helper thread: returns 0 or an errno value.
// Replaceable so tests can stand for drives that fail or hang.
using TDriveProbe = std::function<int(const QByteArray& path)>;
void SetDriveProbe(TDriveProbe probe); // an empty probe restores stat(2)
void SetDriveReadyTimeout(int milliseconds);

} // namespace lumi::controls
