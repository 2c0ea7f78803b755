/*
 * Holds the per-kind text tables, all indexed by the TImageFormat ordinal, and maps a file
 * extension or name to a kind. It also builds the list's type text and a file-dialog filter entry
 * from those tables. Every kind's subtype texts share one flat table: FirstSubtype gives the row
 * where a kind's subtype 0 lands, and a reader's SubType is an offset from that row. ColorModeName
 * and SubtypeName return one shared empty text for any input outside their tables instead of
 * failing.
 */
#include "formats/Images.h"

#include "platform/FileNames.h"

#include <string_view>

namespace lumi::formats {

// Row 0 belongs to ifUnknown and is the one GetImageFilter falls back to for a kind beyond the
// table.
const std::array<QString, ImageFormatCount> ImageFormatNames = {
    QStringLiteral("Unbekannt"),           QStringLiteral("JPEG/JFIF Image File"),
    QStringLiteral("Compuserve GIF File"), QStringLiteral("Windows Bitmap File"),
    QStringLiteral("Windows Icon File"),   QStringLiteral("Video for Windows File"),
    QStringLiteral("Tagged Image File")};

// ifUnknown has neither tag nor extension, so its entry here and in ImageFormatExts is an empty
// string.
const std::array<QString, ImageFormatCount> ImageFormatTags = {QString(),
                                                               QStringLiteral("JPEG"),
                                                               QStringLiteral("GIF"),
                                                               QStringLiteral("BMP"),
                                                               QStringLiteral("ICO"),
                                                               QStringLiteral("AVI"),
                                                               QStringLiteral("TIFF")};

const std::array<QString, ImageFormatCount> ImageFormatExts = {QString(),
                                                               QStringLiteral(".JPG"),
                                                               QStringLiteral(".GIF"),
                                                               QStringLiteral(".BMP"),
                                                               QStringLiteral(".ICO"),
                                                               QStringLiteral(".AVI"),
                                                               QStringLiteral(".TIF")};

// Several patterns for one kind are joined by semicolons; row 0 matches every file.
const std::array<QString, ImageFormatCount> ImageFormatMasks = {
    QStringLiteral("*.*"),         QStringLiteral("*.jpg;*.jpe;*.jpeg"),
    QStringLiteral("*.gif"),       QStringLiteral("*.bmp;*.dib"),
    QStringLiteral("*.ico"),       QStringLiteral("*.avi"),
    QStringLiteral("*.tif;*.tiff")};

// Row in SubtypeNames where each kind's subtype 0 lands. A JPEG SOF marker 0xC2 becomes SubType
// 0xC2 - 0xC0 + 1 = 3, so it lands on row 3 + 3 = 6, "(Progressive)". A GIF SubType of 1 lands on
// row 21, "(87a)".
const std::array<std::uint16_t, ImageFormatCount> FirstSubtype = {0, 3, 20, 24, 27, 29, 31};

namespace {
// Indexed by colorMode - ColorModeMin: cmUnknown is slot 0, cmNone is slot 1 with empty text, and
// cmBW is slot 15.
const std::array<QString, ColorModeMax - ColorModeMin + 1> ColorModeTexts = {
    QStringLiteral("Unknown"),    QString(),
    QStringLiteral("Monochrom"),  QStringLiteral("4 colors"),
    QStringLiteral("8 colors"),   QStringLiteral("16 colors"),
    QStringLiteral("32 colors"),  QStringLiteral("64 colors"),
    QStringLiteral("128 colors"), QStringLiteral("256 colors"),
    QStringLiteral("Gray"),       QStringLiteral("HiColor"),
    QStringLiteral("RGB"),        QStringLiteral("32-Bit colors"),
    QStringLiteral("CMYK"),       QStringLiteral("B/W")};
// A static object, so the reference handed out for out-of-range input stays valid after the call
// returns.
const QString EmptyText;
} // namespace

const std::array<QString, SubtypeRowCount> SubtypeNames = {
    QString(),                                             // 0
    QStringLiteral("unknown"),                             // 1
    QStringLiteral("Error"),                               // 2  JPEG -1
    QString(),                                             // 3  JPEG 0
    QStringLiteral("(Baseline)"),                          // 4  0xC0
    QStringLiteral("(Ext. sequential)"),                   // 5  0xC1
    QStringLiteral("(Progressive)"),                       // 6  0xC2
    QStringLiteral("(Lossless)"),                          // 7  0xC3
    QString(),                                             // 8  0xC4 is no frame marker
    QStringLiteral("(Diff. sequential)"),                  // 9  0xC5
    QStringLiteral("(Diff. progressive)"),                 // 10 0xC6
    QStringLiteral("(Diff. lossless)"),                    // 11 0xC7
    QString(),                                             // 12 0xC8 is no frame marker
    QStringLiteral("(Ext. sequential, arithm. coding)"),   // 13 0xC9
    QStringLiteral("(Progressive, arithm. coding)"),       // 14 0xCA
    QStringLiteral("(Lossless, arithm. coding)"),          // 15 0xCB
    QString(),                                             // 16 0xCC is no frame marker
    QStringLiteral("(Diff. sequential, arithm. coding)"),  // 17 0xCD
    QStringLiteral("(Diff. progressive, arithm. coding)"), // 18 0xCE
    QStringLiteral("(Diff. lossless, arithm. coding)"),    // 19 0xCF
    QString(),                                             // 20 GIF 0
    QStringLiteral("(87a)"),                               // 21
    QStringLiteral("(89a)"),                               // 22
    QString(),                                             // 23
    QString(),                                             // 24 BMP 0
    QString(),                                             // 25 uncompressed
    QStringLiteral("(RLE)"),                               // 26 compressed
    QString(),                                             // 27 ICO 0
    QString(),                                             // 28
    QString(),                                             // 29 AVI 0
    QString(),                                             // 30
    QString(),                                             // 31 TIFF 0
    QString(),                                             // 32 uncompressed
    QStringLiteral("(LZW)"),                               // 33 any other compression
};

const QString& ColorModeName(int colorMode) {
    // The range is tested before subtracting, so the index is always 0..15. For example, 16 or -2
    // gives the empty text.
    if (colorMode < ColorModeMin || colorMode > ColorModeMax) return EmptyText;
    return ColorModeTexts[static_cast<std::size_t>(colorMode - ColorModeMin)];
}

const QString& SubtypeName(TImageFormat kind, int subType) {
    // A kind past the table has no FirstSubtype entry to read.
    if (kind >= ImageFormatCount) return EmptyText;
    // The sum is an int, so a negative subtype reaches the row before a kind's start. JPEG's -1
    // gives 3 - 1 = 2, "Error".
    int row = FirstSubtype[kind] + subType;
    if (row < 0 || row >= SubtypeRowCount) return EmptyText;
    return SubtypeNames[static_cast<std::size_t>(row)];
}

QString TypeText(TImageFormat kind, const TUniInfoRec& info) {
    // The blank is added even when the subtype is empty. An uncompressed RGB TIFF (SubType 1, row
    // 32) gives "RGB ".
    return ColorModeName(info.ColorMode) + QLatin1Char(' ') + SubtypeName(kind, info.SubType);
}

TImageFormat GetImageFormat(const QString& extension) {
    // ASCII-only folding: the answer must not depend on the user's locale.
    const int n = extension.size();
    // The length counts the dot, so only three- or four-letter extensions pass; ".JPEG" has length
    // 5.
    if (n < 4 || n > 5 || extension[0] != QLatin1Char('.')) return ifUnknown;
    // Holds the letters without the dot, at most four, upper-cased.
    char up[5] = {};
    for (int i = 1; i < n; ++i) {
        char16_t c = extension[i].unicode();
        // Only a..z are folded; digits and punctuation pass unchanged and simply match nothing.
        if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 'a' + 'A');
        // Any non-ASCII character rejects the whole extension rather than being cut to a char.
        if (c > 0x7F) return ifUnknown;
        up[i - 1] = static_cast<char>(c);
    }
    const std::string_view e(up, static_cast<std::size_t>(n - 1));
    // The first letter only narrows the comparisons; both ".DIB" and ".BMP" give ifBMP.
    switch (e[0]) {
    case 'J':
        if (e == "JPG" || e == "JPE" || e == "JPEG") return ifJPEG;
        break;
    case 'G':
        if (e == "GIF") return ifGIF;
        break;
    case 'B':
        if (e == "BMP") return ifBMP;
        break;
    case 'D':
        if (e == "DIB") return ifBMP;
        break;
    case 'I':
        if (e == "ICO") return ifICO;
        break;
    case 'A':
        if (e == "AVI") return ifAVI;
        break;
    case 'T':
        if (e == "TIF" || e == "TIFF") return ifTIFF;
        break;
    }
    return ifUnknown;
}

TImageFormat GetImageFormatOfFile(const QString& fileName) {
    return GetImageFormat(platform::FileExtension(fileName));
}

QString GetImageFilter(TImageFormat kind) {
    // An out-of-range kind falls back to the all-files entry. ifGIF gives "Compuserve GIF
    // File|*.gif".
    if (kind >= ImageFormatCount) kind = ifUnknown;
    return ImageFormatNames[kind] + QLatin1Char('|') + ImageFormatMasks[kind];
}

} // namespace lumi::formats
