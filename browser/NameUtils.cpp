// Name parts follow the one rule of platform/FileNames: the extension runs
// from the last dot of the name part to the end, dot included; the base name
// is the rest of the name part.
#include "browser/NameUtils.h"

#include "controls/FileUtils.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"

namespace lumi::browser {

using platform::AnythingNamed;
using platform::FileExtension;
using platform::WithoutExtension;

namespace {

constexpr int MaskTailLimit = 255;

} // namespace

bool FolderExists(const QString& name) {
    return platform::IsFolder(name);
}

bool HasInvalidFileNameChars(const QString& name) {
    return !controls::IsAcceptableName(name);
}

QString ApplyMask(const QString& mask, const QString& s) {
    const qsizetype star = mask.indexOf(QLatin1Char('*'));
    if (star < 0) return mask;
    return mask.left(star) + s + mask.mid(star + 1, MaskTailLimit);
}

QString MaskFileName(const QString& mask, const QString& fileName) {
    // The asterisk of the mask's extension stands for the file's extension
    // without its dot, so "*.*" keeps "x.jpg" as it is; a file without an
    // extension then gets none rather than a lone trailing dot.
    const QString fileExt = FileExtension(fileName);
    QString ext = ApplyMask(FileExtension(mask), fileExt.mid(1));
    if (ext == QLatin1String(".") && fileExt.isEmpty()) ext.clear();
    return ApplyMask(WithoutExtension(mask), WithoutExtension(fileName)) + ext;
}

QString ExtractFileExt(const QString& name) {
    return platform::FileExtension(name);
}

QString UniqueFileName(const QString& fileName, const std::function<bool(const QString&)>& alsoTaken) {
    const QString folder = platform::FolderPart(fileName);
    const QString name = platform::FileNamePart(fileName);
    const QString ext = FileExtension(name);
    const QString base = WithoutExtension(name);
    // Anything on disk with the candidate's name (a folder or a dangling link
    // too) makes it taken: the name is meant for a new file.
    for (qint64 n = 2;; ++n) {
        const QString candidate =
            controls::ConcatPath(folder, base + QLatin1Char('#') + QString::number(n) + ext);
        if (!AnythingNamed(candidate) && !(alsoTaken && alsoTaken(candidate))) return candidate;
    }
}

} // namespace lumi::browser
