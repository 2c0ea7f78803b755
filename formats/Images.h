// The image kinds the whole system knows, how a file extension maps to one,
// the per-kind texts, and the common header summary every kind's reader fills.
#pragma once

#include "platform/ImageLimits.h"

#include <QSize>
#include <QString>
#include <array>
#include <cstdint>

namespace lumi::formats {

// Pictures with a side above this are refused before any pixel is decoded.
using platform::MaxImageSide;
// Both sides within 1..MaxImageSide.
inline bool ImageSizeAcceptable(QSize size) {
    return size.width() > 0 && size.height() > 0 && size.width() <= MaxImageSide &&
           size.height() <= MaxImageSide;
}

// A header summary shows sizes the readers refuse (so its bound is not
// MaxImageSide), but not sizes no picture can have: a side of 0 or less, or
// beyond this (far past any camera, scanner or panorama, and past what a
// 32-bit signed field can hold as a product).
constexpr std::int64_t MaxSummarySide = std::int64_t(1) << 20;
inline bool SummarySizePlausible(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= MaxSummarySide && height <= MaxSummarySide;
}

enum TImageFormat : std::uint8_t { ifUnknown, ifJPEG, ifGIF, ifBMP, ifICO, ifAVI, ifTIFF };
using TValidImageFormat = TImageFormat; // ifJPEG..ifTIFF
constexpr int ImageFormatCount = 7;

// A set of valid kinds; bit n stands for the kind with ordinal n.
class TImageFormats {
public:
    constexpr TImageFormats() = default;
    constexpr explicit TImageFormats(std::uint8_t bits) : FBits(static_cast<std::uint8_t>(bits & AllBits)) {}
    constexpr TImageFormats(std::initializer_list<TImageFormat> kinds) {
        for (auto k : kinds)
            Include(k);
    }
    static constexpr TImageFormats All() { return TImageFormats(AllBits); }

    constexpr bool Contains(TImageFormat kind) const { return kind != ifUnknown && (FBits >> kind) & 1; }
    constexpr void Include(TImageFormat kind) {
        if (kind != ifUnknown && kind < ImageFormatCount) FBits |= static_cast<std::uint8_t>(1u << kind);
    }
    constexpr void Exclude(TImageFormat kind) { FBits &= static_cast<std::uint8_t>(~(1u << kind)); }
    constexpr std::uint8_t Bits() const { return FBits; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TImageFormats&) const = default;

    // Bits 1..6: JPEG .. TIFF; bit 0 and bit 7 name no kind.
    static constexpr std::uint8_t AllBits = 0x7E;

private:
    std::uint8_t FBits = 0;
};

extern const std::array<QString, ImageFormatCount> ImageFormatNames; // by every kind
extern const std::array<QString, ImageFormatCount> ImageFormatTags;  // ifJPEG..ifTIFF
extern const std::array<QString, ImageFormatCount> ImageFormatExts;  // ifJPEG..ifTIFF
extern const std::array<QString, ImageFormatCount> ImageFormatMasks; // by every kind
extern const std::array<std::uint16_t, ImageFormatCount> FirstSubtype;

// A summary's colour mode. Modes 1..8 are 2^n colours, so a GIF's or BMP's
// bit count of 1..8 is its mode; cmNone names nothing (its text is empty).
enum TColorMode : std::int8_t {
    cmUnknown = -1,
    cmNone = 0,
    cmMonochrome = 1,
    cm4Colors = 2,
    cm8Colors = 3,
    cm16Colors = 4,
    cm32Colors = 5,
    cm64Colors = 6,
    cm128Colors = 7,
    cm256Colors = 8,
    cmGray = 9,
    cmHiColor = 10,
    cmRGB = 11,
    cm32BitColors = 12,
    cmCMYK = 13,
    cmBW = 14,
};
constexpr int ColorModeMin = cmUnknown;
constexpr int ColorModeMax = cmBW;
// The mode's text; any number outside cmUnknown..cmBW gives the empty text.
const QString& ColorModeName(int colorMode);
constexpr int SubtypeRowCount = 34;
extern const std::array<QString, SubtypeRowCount> SubtypeNames;

// The header summary. Callers clear it before a summary call; a failed read
// sets only Valid = false and SubType = -1.
struct TUniInfoRec {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int8_t SubType = 0;
    TColorMode ColorMode = cmNone;
    bool Valid = false;
    QString Comment;
};

// The list's type text: colour-mode name, a blank, the kind's subtype row.
// Rows outside the table give an empty subtype.
QString TypeText(TImageFormat kind, const TUniInfoRec& info);
const QString& SubtypeName(TImageFormat kind, int subType);

// Kind of an extension given with its dot, any letter case.
TImageFormat GetImageFormat(const QString& extension);
// Kind of a file name by its extension (platform::FileExtension).
TImageFormat GetImageFormatOfFile(const QString& fileName);
// "Name|mask", one file-dialog filter entry.
QString GetImageFilter(TImageFormat kind);

} // namespace lumi::formats
