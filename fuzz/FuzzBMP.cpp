// Fuzzes the BMP readers: the header parser over the bytes, the header
// summary and the preview loader (Qt's BMP reader behind our size bound)
// over a file holding them.
#include "FuzzTempFile.h"
#include "formats/Images.h"
#include "formats/ReadBmpH.h"
#include "formats/Thumbs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::formats;
    BITMAPINFOHEADER header;
    const bool parsed = ParseBMPHeader(data, size, header);
    static const lumi::fuzz::TTempFile file("bmp", QStringLiteral(".bmp"));
    if (!file.Write(data, size)) return 0;
    TUniInfoRec info;
    const bool summary = GetBMPUniInfo(file.Path(), info);
    // The summary is read from the same header, and gives only sizes a
    // picture can have.
    if ((summary && !parsed) || summary != info.Valid) __builtin_trap();
    if (summary && !SummarySizePlausible(info.Width, info.Height)) __builtin_trap();
    int width = PreviewBoxSize, height = PreviewBoxSize;
    try {
        const auto preview = LoadBMPPreview(file.Path(), width, height);
        // Only pictures within the bound are decoded, and they fit the box.
        if (!preview || !ImageSizeAcceptable(QSize(width, height)) || preview->width() > PreviewBoxSize ||
            preview->height() > PreviewBoxSize)
            __builtin_trap();
    } catch (const EPreviewError&) {
        // Refused: the expected answer to a bad or oversized bitmap.
    }
    return 0;
}
