// Fuzzes the icon reader (Qt's ICO reader behind our choice of picture and
// size bound) and the icon preview built from it.
#include "FuzzTempFile.h"
#include "formats/Icons.h"
#include "formats/Images.h"
#include "formats/Thumbs.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::formats;
    static const lumi::fuzz::TTempFile file("ico", QStringLiteral(".ico"));
    if (!file.Write(data, size)) return 0;
    const QImage icon = ReadIcon(file.Path());
    // No picture beyond the bound is ever handed out.
    if (!icon.isNull() && !ImageSizeAcceptable(icon.size())) __builtin_trap();
    // The box goes in; the picture's own size comes back (32 x 32 for the
    // standard picture, shown unscaled).
    int width = 128, height = 128;
    const auto preview = LoadICOPreview(file.Path(), width, height);
    if (bool(preview) != !icon.isNull()) __builtin_trap();
    if (preview && QSize(width, height) != icon.size()) __builtin_trap();
    if (preview && (preview->width() > 128 || preview->height() > 128)) __builtin_trap();
    return 0;
}
