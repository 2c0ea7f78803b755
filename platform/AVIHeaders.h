// The RIFF reader behind the AVI layer: it walks an AVI file's header list
// (main header, and per stream its header, format and name) and stops at the
// 'movi' list, so a summary never touches the frame data or the index behind
// it. Every size read from the file is checked against its enclosing chunk
// in 64-bit arithmetic; a chunk that overruns its list, a missing main
// header, a frame size above the cap or too many streams fail the whole read.
#pragma once

#include "platform/ByteCursor.h"
#include "platform/ImageLimits.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumi::platform {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using FOURCC = std::uint32_t;

// A four-character code as RIFF stores it: the first character in the low byte.
constexpr FOURCC MakeFourCC(char a, char b, char c, char d) {
    return static_cast<FOURCC>(static_cast<unsigned char>(a)) |
           static_cast<FOURCC>(static_cast<unsigned char>(b)) << 8 |
           static_cast<FOURCC>(static_cast<unsigned char>(c)) << 16 |
           static_cast<FOURCC>(static_cast<unsigned char>(d)) << 24;
}
constexpr FOURCC streamtypeVIDEO = MakeFourCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = MakeFourCC('a', 'u', 'd', 's');

// Frames wider or higher than this are refused before anything is allocated:
// the bound of every picture, 64-bit to compare with the file's unsigned and
// 64-bit fields.
constexpr std::int64_t MaxAVIFrameDimension = MaxImageSide;
// A decoded frame costs about a dozen bytes per pixel on its way to a
// bitmap (the decoder's picture, the DIB, the bitmap): frames above this are
// refused, so a thumbnail of any video stays within a few hundred MB.
constexpr std::int64_t MaxAVIFramePixels = 4096 * 3072;
// A decoded frame may differ from the size the headers give (a few lines of
// padding, an empty header), but not by more than this factor in pixels, nor
// beyond this floor for headers that give no usable size.
constexpr std::int64_t AVIFrameSizeSlack = 4;
constexpr std::int64_t AVIFrameSizeFloor = 640 * 480;
constexpr std::size_t MaxAVIStreams = 256;
// A stream format longer than this is kept only up to this length.
constexpr std::size_t MaxAVIFormatBytes = 65536;

// The Windows structure as stored in a DIB or a video stream's format chunk.
struct BITMAPINFOHEADER {
    DWORD biSize = 0;
    LONG biWidth = 0;
    LONG biHeight = 0;
    WORD biPlanes = 0;
    WORD biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
// Takes the 40 stored bytes at the cursor; the cursor's Failed() tells
// when fewer were left.
BITMAPINFOHEADER ReadBitmapInfoHeader(TByteCursor& bytes);
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

struct TRiffRect {
    std::int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// 'avih' (RIFF AVI, "AVI Main Header").
struct TAVIMainHeader {
    DWORD MicroSecPerFrame = 0;
    DWORD MaxBytesPerSec = 0;
    DWORD PaddingGranularity = 0;
    DWORD Flags = 0;
    DWORD TotalFrames = 0;
    DWORD InitialFrames = 0;
    DWORD Streams = 0;
    DWORD SuggestedBufferSize = 0;
    DWORD Width = 0;
    DWORD Height = 0;
};

// 'strh' with its 'strf' and 'strn' companions.
struct TAVIStreamHeader {
    FOURCC Type = 0;
    FOURCC Handler = 0;
    DWORD Flags = 0;
    WORD Priority = 0;
    WORD Language = 0;
    DWORD InitialFrames = 0;
    DWORD Scale = 0;
    DWORD Rate = 0;
    DWORD Start = 0;
    DWORD Length = 0;
    DWORD SuggestedBufferSize = 0;
    DWORD Quality = 0;
    DWORD SampleSize = 0;
    TRiffRect Frame;                   // all zero when the header is of the short, 48-byte kind
    std::vector<unsigned char> Format; // 'strf', at most MaxAVIFormatBytes
    bool HasBitmapInfo = false;        // a video format of at least 40 bytes
    BITMAPINFOHEADER BitmapInfo;
    std::string Name; // 'strn' up to its first NUL, at most 255 bytes
};

struct TAVIHeaders {
    TAVIMainHeader Main;
    std::vector<TAVIStreamHeader> Streams; // in file order
    std::uint64_t MoviOffset = 0;          // file offset of the 'movi' LIST header
    std::uint64_t FileSize = 0;
    std::string Error; // why the read failed, for diagnostics
};

// Random access to the bytes being parsed.
class TAVIByteSource {
public:
    virtual ~TAVIByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly count bytes at position, or false.
    virtual bool ReadAt(std::uint64_t position, void* dest, std::size_t count) = 0;
};

bool ParseAVIHeaders(TAVIByteSource& source, TAVIHeaders& headers);
bool ParseAVIHeaders(const unsigned char* bytes, std::size_t size, TAVIHeaders& headers);
// Reads a regular file only (see TFileReader).
bool ReadAVIHeaders(const QString& fileName, TAVIHeaders& headers);

} // namespace lumi::platform
