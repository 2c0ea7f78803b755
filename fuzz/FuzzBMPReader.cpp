// Fuzzes the BMP reader (headers, 16-bit pixels, Qt's reader behind it) over
// arbitrary bytes.
#include "formats/BMPReader.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    lumi::formats::ReadBMPData(bytes);
    return 0;
}
