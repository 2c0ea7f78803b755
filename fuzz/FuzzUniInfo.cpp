// Fuzzes the header summary the detail view's scan reads from files: the
// first byte picks the image kind, the rest becomes a file with that kind's
// extension, read through the same dispatch as the scan. Only kinds whose
// summary reads the file are picked (icons and unknown files read nothing;
// the icon reader has a target of its own).
#include "formats/UniInfo.h"

#include <QFile>
#include <QString>
#include <iterator>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 1) return 0;
    using namespace lumi::formats;
    static constexpr TImageFormat Kinds[] = {ifJPEG, ifGIF, ifBMP, ifAVI, ifTIFF};
    const TImageFormat kind = Kinds[data[0] % std::size(Kinds)];
    static const QString base = QStringLiteral("/tmp/lumi-fuzz-uniinfo-%1").arg(::getpid());
    const QString path = base + ImageFormatExts[kind].toLower();
    static const struct TRemove {
        ~TRemove() {
            for (const QString& ext : ImageFormatExts)
                QFile::remove(base + ext.toLower());
        }
    } removeAtExit;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    file.close();
    TUniInfoRec info;
    const bool ok = GetUniInfo(kind, path, info);
    // The result and the record's valid flag always agree.
    if (ok != info.Valid) __builtin_trap();
    return 0;
}
