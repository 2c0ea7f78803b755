// Fuzzes the TIFF reader (directory, strips, LZW, Photoshop resources) and the
// LZW strip decoder on its own over arbitrary bytes.
#include "formats/Adobe.h"
#include "formats/TIFFLZW.h"
#include "formats/TIFiles.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::formats;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TTifInfo info;
    ReadTIFFInfoFromBytes(bytes, info);
    // A smaller pixel cap keeps each run fast; the checks are the same.
    TIFFBytesToBMP(bytes, tpFullImage, 1 << 22);
    TIFFBytesToBMP(bytes, tpThumbnailWanted, 1 << 22);
    FindPSThumbnailJPEG(bytes);

    TLZW lzw;
    std::vector<std::uint8_t> out(size % 4096 + 1);
    std::size_t written = 0;
    lzw.Decode(data, size, out.data(), out.size(), written);
    return 0;
}
