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
    int width = 0, height = 0;
    const auto preview = LoadICOPreview(file.Path(), width, height);
    if (preview && preview->size() != QSize(width, height)) __builtin_trap();
    if (bool(preview) != !icon.isNull()) __builtin_trap();
    return 0;
}
