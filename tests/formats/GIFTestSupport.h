// Helpers of the GIF tests: loading and saving through memory with the
// warnings collected, small byte builders for handcrafted streams, and giflib
// as the reference decoder and encoder.
#pragma once

#include "formats/GIFExtensions.h"
#include "formats/GIFImage.h"

#include <QByteArray>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace lumi::tests {

struct TGIFLoad {
    std::unique_ptr<formats::TGIFImage> Image;
    QStringList Warnings;
    QString Error; // empty when the load succeeded
};

// Loads a GIF from bytes; warnings and the error text are collected.
TGIFLoad LoadGIF(const QByteArray& bytes);
QByteArray SaveGIF(formats::TGIFImage& image);

QByteArray Bytes(std::initializer_list<int> values);
// "GIF89a", the screen descriptor and a global table of `colors` grey levels
// (none when colors is 0).
QByteArray GIFHead(int width, int height, int colors, const char* version = "89a");
// An image descriptor, local table when localColors > 0, and the image data.
QByteArray GIFFrame(int left, int top, int width, int height, const QByteArray& imageData,
                    int localColors = 0, bool interlaced = false);
// Image data for a 1 x 1 frame of index 0 (code size 2: clear, 0, end).
QByteArray TinyImageData();
// Image data that encodes the given pixels with our encoder.
QByteArray EncodeImageData(int width, int height, const std::vector<std::uint8_t>& pixels, int colors,
                           bool interlaced = false);

// One frame as giflib sees it.
struct TRefFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    std::vector<std::uint8_t> Raster;
    std::vector<formats::TGIFColor> LocalColors;
    // Extension blocks before the frame: function code and the joined data.
    std::vector<std::pair<int, QByteArray>> Extensions;
};
struct TRefImage {
    bool Ok = false;
    int Width = 0, Height = 0, Background = 0;
    std::vector<formats::TGIFColor> GlobalColors;
    std::vector<TRefFrame> Frames;
};
TRefImage GiflibDecode(const QByteArray& bytes);

// A frame for giflib to write.
struct TRefFrameIn {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    std::vector<std::uint8_t> Raster;            // row order
    std::vector<formats::TGIFColor> LocalColors; // none: global
    int Disposal = -1;                           // graphic control block when >= 0 or Transparent >= 0
    int Transparent = -1;
    int Delay = 0;
};
QByteArray GiflibEncode(int width, int height, const std::vector<formats::TGIFColor>& globalColors,
                        const std::vector<TRefFrameIn>& frames);

// A frame of a handmade GIF: place, pixels, local colours (none: the global
// table) and a graphic control block with that transparent index when >= 0.
struct TFrameBytes {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;
    std::vector<QRgb> LocalColors;
    int Transparent = -1;
};
// "GIF89a", a screen with the given global colours (none when empty), the frames, the trailer.
QByteArray MakeGIF(int width, int height, const std::vector<QRgb>& globalColors,
                   const std::vector<TFrameBytes>& frames);
// The colour giflib gives a pixel of frame `frame` of a decoded image.
QRgb GiflibColor(const TRefImage& image, int frame, int index);

// GIFs for giflib to write: still pictures, interlaced rows of every height
// up to 9, transparency, a local table without a global one, an animation.
struct TGiflibCase {
    std::string Name;
    int Width = 0, Height = 0;
    std::vector<formats::TGIFColor> Global;
    std::vector<TRefFrameIn> Frames;
};
std::vector<TGiflibCase> GiflibCases();

// Reproducible pixels.
std::vector<std::uint8_t> NoisePixels(std::size_t count, int colors, std::uint32_t seed);
std::vector<formats::TGIFColor> GreyColors(int count);

} // namespace lumi::tests
