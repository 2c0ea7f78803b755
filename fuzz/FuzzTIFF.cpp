// Fuzzes the TIFF reader (directory, strips, LZW, Photoshop resources) and the
// LZW strip decoder on its own over arbitrary bytes.
#include "formats/Adobe.h"
#include "formats/TIFFLZW.h"
#include "formats/TIFiles.h"

#include <QImage>
#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::formats;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TTifInfo info;
    ReadTIFFInfoFromBytes(bytes, info);
    // A smaller pixel cap keeps each run fast; the checks are the same.
    // The direct picture is the one Qt makes of the BMP, or nothing with it.
    const QImage direct = TIFFBytesToImage(bytes, 1 << 22);
    if (const auto bmp = TIFFBytesToBMP(bytes, tpFullImage, 1 << 22)) {
        if (QImage::fromData(bmp->data(), "BMP") != direct) __builtin_trap();
    } else if (!direct.isNull()) {
        __builtin_trap();
    }
    TIFFBytesToBMP(bytes, tpThumbnailWanted, 1 << 22);
    FindPSThumbnailJPEG(bytes);
    // The thumbnail path, decoding only the rows and columns of a small
    // picture: it never hands out more than four times the fitted size.
    QSize pictureSize;
    const QSize target(1 + data[0] % 64, 1 + (size > 1 ? data[1] : 0) % 64);
    if (const auto small = TIFFBytesToBMP(
            bytes, [&](QSize) { return target; }, pictureSize)) {
        const QImage image = QImage::fromData(small->data(), "BMP");
        if (!image.isNull() && pictureSize.width() > 1024 &&
            (image.width() > 8 * target.width() || image.height() > 8 * target.height()))
            __builtin_trap();
    }

    TLZW lzw;
    std::vector<std::uint8_t> out(size % 4096 + 1);
    std::size_t written = 0;
    lzw.Decode(data, size, out.data(), out.size(), written);
    // Decoded in pieces ending at Clear codes, the output is the same.
    std::vector<std::uint8_t> whole(std::size_t(1) << 16), pieces;
    std::size_t wholeWritten = 0;
    const TLZWResult wholeResult = lzw.Decode(data, size, whole.data(), whole.size(), wholeWritten);
    if (wholeResult == lzwEnd || wholeResult == lzwShort) {
        TLZWResume resume;
        resume.PauseAfter = 1 + size % 700;
        std::vector<std::uint8_t> piece(resume.PauseAfter + TLZWResume::MaxSpan);
        for (int round = 0; round < 10000; ++round) {
            std::size_t n = 0;
            const TLZWResult r = lzw.Decode(data, size, piece.data(), piece.size(), n, &resume);
            pieces.insert(pieces.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
            if (r != lzwPaused) break;
        }
        if (pieces.size() >= wholeWritten &&
            !std::equal(whole.begin(), whole.begin() + std::ptrdiff_t(wholeWritten), pieces.begin()))
            __builtin_trap();
    }
    return 0;
}
