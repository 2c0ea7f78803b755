// Fuzzes the AVI header reader over arbitrary bytes, then the same bytes as
// a file through the summary and the first-frame loader (which decodes with
// libavcodec and converts the frame), and as a packed DIB.
#include "FuzzTempFile.h"
#include "formats/Avis.h"
#include "platform/AVIHeaders.h"

#include <QImage>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    lumi::platform::TAVIHeaders headers;
    const bool parsed = lumi::platform::ParseAVIHeaders(data, size, headers);

    static const lumi::fuzz::TTempFile file("avi", QStringLiteral(".avi"));
    if (file.Write(data, size)) {
        const QString& path = file.Path();
        lumi::formats::TUniInfoRec info;
        const bool summary = lumi::formats::GetAVIUniInfo(path, info);
        if (summary && !parsed) __builtin_trap(); // the summary stands on the same reader
        if (summary) {
            QImage frame;
            lumi::formats::LoadAVIFrame(path, frame);
        }
    }

    if (size >= sizeof(lumi::platform::BITMAPINFOHEADER)) {
        const std::size_t need = lumi::formats::PackedDIBSize(data);
        if (need != 0 && need <= size) lumi::formats::DIBToBitmap(data);
    }
    return 0;
}
