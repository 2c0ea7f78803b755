// Name parts follow one rule throughout: the extension runs from the last dot
// to the end, dot included, when that dot lies after the last "/"; the base
// name is the rest of the name part.
#include "browser/NameUtils.h"

#include "platform/FileSystem.h"

#include <QFile>

namespace lumi::browser {

namespace {

constexpr int MaskTailLimit = 255;

// Index of the extension's dot, or -1 when the name has no extension.
qsizetype ExtensionStart(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > name.lastIndexOf(QLatin1Char('/')) ? dot : -1;
}

QString ExtensionOf(const QString& name) {
    const qsizetype dot = ExtensionStart(name);
    return dot < 0 ? QString() : name.mid(dot);
}

QString WithoutExtension(const QString& name) {
    const qsizetype dot = ExtensionStart(name);
    return dot < 0 ? name : name.left(dot);
}

bool AnythingNamed(const QString& path) {
    return platform::AnythingNamed(path);
}

} // namespace

bool FolderExists(const QString& name) {
    return platform::IsFolder(name);
}

bool HasInvalidFileNameChars(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return true;
    static const QString invalid = QStringLiteral("\\/:?\"<>|*") + QChar(u'\0');
    for (const QChar c : invalid)
        if (name.contains(c)) return true;
    return false;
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
    const QString fileExt = ExtensionOf(fileName);
    QString ext = ApplyMask(ExtensionOf(mask), fileExt.mid(1));
    if (ext == QLatin1String(".") && fileExt.isEmpty()) ext.clear();
    return ApplyMask(WithoutExtension(mask), WithoutExtension(fileName)) + ext;
}

QString JoinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString ExtractFileExt(const QString& name) {
    return ExtensionOf(name);
}

QString UniqueFileName(const QString& fileName, const std::function<bool(const QString&)>& alsoTaken) {
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString folder = fileName.left(slash + 1);
    const QString name = fileName.mid(slash + 1);
    const QString ext = ExtensionOf(name);
    const QString base = name.left(name.size() - ext.size());
    // Anything on disk with the candidate's name (a folder or a dangling link
    // too) makes it taken: the name is meant for a new file.
    for (qint64 n = 2;; ++n) {
        const QString candidate = JoinPath(folder, base + QLatin1Char('#') + QString::number(n) + ext);
        if (!AnythingNamed(candidate) && !(alsoTaken && alsoTaken(candidate))) return candidate;
    }
}

} // namespace lumi::browser
