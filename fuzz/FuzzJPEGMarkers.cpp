// Fuzzes the JPEG marker walk over arbitrary bytes with each set of options.
#include "formats/JPEGInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    for (std::uint8_t options :
         {lumi::formats::JPEGReadComment, lumi::formats::JPEGReadFrame, lumi::formats::JPEGReadAll}) {
        lumi::formats::TInfoRec info;
        lumi::formats::ParseJPEGInfo(data, size, options, info);
    }
    return 0;
}
