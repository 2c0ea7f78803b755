// Fuzzes the BMP header parser over arbitrary bytes.
#include "formats/ReadBmpH.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    lumi::formats::BITMAPINFOHEADER header;
    lumi::formats::ParseBMPHeader(data, size, header);
    return 0;
}
