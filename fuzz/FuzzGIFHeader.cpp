// Fuzzes the GIF header parser over arbitrary bytes.
#include "formats/RdGIFH.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    lumi::formats::TGIFHeaderInfo header;
    lumi::formats::ParseGIFHeader(data, size, header);
    return 0;
}
