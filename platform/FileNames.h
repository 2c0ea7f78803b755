// The one set of rules for the parts of a file name. A name's extension runs
// from its last dot to the end, dot included, when that dot lies in the last
// part of the path (after the last "/"); a hidden name such as ".jpg" is all
// extension. Nothing here touches the disk: the rules are textual, so a
// folder named "x.d" has an extension like a file would.
#pragma once

#include <QString>

namespace lumi::platform {

// The extension with its dot; "" when the name part holds no dot.
QString FileExtension(const QString& name);
// The name (or path) with its extension cut off.
QString WithoutExtension(const QString& name);
// The text after the last "/": the bare name of a file path, "" for a path
// that ends in "/". Unlike LastPathPart the path is taken as written.
QString FileNamePart(const QString& path);
// The folder part of a path: everything up to and including the last "/";
// "" when there is none.
QString FolderPart(const QString& path);
// The folder part without its trailing "/"; the root keeps it. Unlike
// ParentPath nothing is normalised, so it always pairs with FileNamePart.
QString FileFolder(const QString& path);
// The caption of a folder: its last name; a drive root (and "/") stays whole,
// by the drive roots last published (Paths.h).
QString FolderDisplayName(const QString& path);

} // namespace lumi::platform
