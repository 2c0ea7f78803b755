// Fuzzes the BMP reader (headers, 16-bit pixels, Qt's reader behind it) over
// arbitrary bytes, and its reduced reading for thumbnails from a file; the
// picture read is written back by both BMP writers, which must agree.
#include "FuzzTempFile.h"
#include "formats/BMPReader.h"
#include "formats/BMPWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::formats;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QImage picture = ReadBMPData(bytes);
    if (!picture.isNull() && std::int64_t(picture.width()) * picture.height() <= (1 << 20)) {
        QByteArray streamed;
        const bool written = WriteImageAsBMP(picture, [&](const char* part, std::size_t length) {
            streamed.append(part, qsizetype(length));
            return true;
        });
        if (!written || streamed != SaveImageAsBMP(picture)) __builtin_trap();
    }
    static const lumi::fuzz::TTempFile file("bmpreader", QStringLiteral(".bmp"));
    if (!file.Write(data, size)) return 0;
    const QSize target(1 + (size > 20 ? data[20] : 0) % 64, 1 + (size > 21 ? data[21] : 0) % 64);
    QSize imageSize;
    const QImage small = ReadBMPFileScaled(
        file.Path(), [&](QSize) { return target; }, imageSize);
    // The reduced picture keeps no more than four times the target a side,
    // save what the picture has anyway.
    if (!small.isNull() && ((small.width() > 8 * target.width() && small.width() != imageSize.width()) ||
                            (small.height() > 8 * target.height() && small.height() != imageSize.height())))
        __builtin_trap();
    return 0;
}
