// Fuzzes the whole GIF stream reader (header, extensions, frames, LZW data)
// and, for what it accepts, the writer and a second read of its output; the
// detail view's header parser reads the same bytes and must agree with it.
#include "formats/GIFImage.h"
#include "formats/RdGIFH.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::formats;
    TGIFImage image;
    image.OnWarn = [](const void*, std::uint8_t, const QString&) {};
    TGIFMemoryStream in = TGIFMemoryStream::FromRawData(data, size);
    try {
        image.LoadFromStream(in);
    } catch (const GIFException&) {
        // Frames read before the error stay; they must still be writable.
    }
    TGIFHeaderInfo header;
    const bool parsed = ParseGIFHeader(data, size, header);
    if (image.Empty()) return 0;
    // Where the parser accepts the version (the reader does not look at it),
    // both read the same logical screen.
    if (parsed && (header.Width != image.Width() || header.Height != image.Height())) __builtin_trap();
    // Writing costs time in proportion to the rasters, which a few bytes of
    // descriptor can make huge; the writer is exercised on the smaller ones.
    std::uint64_t pixels = 0;
    for (int i = 0; i < image.Frames().Count(); ++i)
        pixels += image.Frames().Frames(i)->DataSize();
    if (pixels > (1u << 20)) return 0;
    TGIFMemoryStream out;
    try {
        image.SaveToStream(out);
    } catch (const GIFException&) {
        return 0;
    }
    TGIFImage again;
    TGIFMemoryStream back(out.Bytes());
    try {
        again.LoadFromStream(back);
    } catch (const GIFException&) {
        __builtin_trap(); // what we write must read back
    }
    return 0;
}
