// Plain functions on file and folder names for the rename and collision
// dialogs, the file operations and the conversion: validity of a typed name,
// names built from a mask, and a free "name#N" proposal.
#pragma once

#include <QString>
#include <functional>

namespace lumi::browser {

// True for an existing folder (links followed); false for files, missing paths and "".
bool FolderExists(const QString& name);
// True when name holds one of \ / : ? " < > | * or NUL, or is "", "." or "..".
bool HasInvalidFileNameChars(const QString& name);
// mask with its first asterisk replaced by s (at most 255 characters of the
// mask's tail are kept); mask unchanged without an asterisk.
QString ApplyMask(const QString& mask, const QString& s);
// A new file name from a mask such as "*.JPG" or "new_*.gif", base name and
// extension separately.
QString MaskFileName(const QString& mask, const QString& fileName);
// The extension of a name or path, dot included; "" when it has none (the
// rule of platform::FileExtension, which the controls use directly).
QString ExtractFileExt(const QString& name);
// The first name folder/base#N.ext, N from 2, that names nothing on disk and,
// when alsoTaken is given, that it does not claim either.
QString UniqueFileName(const QString& fileName, const std::function<bool(const QString&)>& alsoTaken = {});

} // namespace lumi::browser
