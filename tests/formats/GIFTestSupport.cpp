// Helpers of the GIF tests.
#include "GIFTestSupport.h"

#include "formats/GIFLZW.h"

#include <cstring>
#include <gif_lib.h>

namespace lumi::tests {

using namespace lumi::formats;

// Builds an image whose warning handler appends each warning's text to the result's list, then
// loads from a memory stream over the bytes. A GIFException is caught and its message stored in
// Error, so Image is set even when the load failed; other exceptions pass through.
TGIFLoad LoadGIF(const QByteArray& bytes) {
    TGIFLoad result;
    result.Image = std::make_unique<TGIFImage>();
    QStringList* warnings = &result.Warnings;
    result.Image->OnWarn = [warnings](const void*, std::uint8_t, const QString& text) {
        warnings->append(text);
    };
    TGIFMemoryStream stream(bytes);
    try {
        result.Image->LoadFromStream(stream);
    } catch (const GIFException& e) {
        result.Error = e.Message();
    }
    return result;
}

// Writes into a fresh memory stream and hands back everything the image saved.
QByteArray SaveGIF(TGIFImage& image) {
    TGIFMemoryStream stream;
    image.SaveToStream(stream);
    return stream.Bytes();
}

// Each value keeps only its low eight bits as a char, so 0x1FF appends 0xFF; the width and height
// writers rely on this for their high byte.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

QByteArray GIFHead(int width, int height, int colors, const char* version) {
    QByteArray b = QByteArray("GIF") + version;
    int sizeField = 0;
    // Smallest field whose table of 2 << field entries holds all colours: colors 5 stops at field
    // 2 (table of 8), and colors 0, 1 or 2 leave field 0.
    while ((2 << sizeField) < colors)
        ++sizeField;
    b += Bytes({width & 0xFF, width >> 8, height & 0xFF, height >> 8,
                colors ? 0x80 | (sizeField << 4) | sizeField : 0, 0, 0});
    if (colors) {
        const int n = 2 << sizeField;
        for (int i = 0; i < n; ++i)
            b += Bytes({i * 255 / (n - 1), i * 255 / (n - 1), i * 255 / (n - 1)});
    }
    return b;
}

QByteArray GIFFrame(int left, int top, int width, int height, const QByteArray& imageData, int localColors,
                    bool interlaced) {
    int sizeField = 0;
    while ((2 << sizeField) < localColors)
        ++sizeField;
    // 0x40 marks interlacing, 0x80 a local table whose size field fills the low three bits; no
    // graphic control block is written.
    int packed = (interlaced ? 0x40 : 0) | (localColors ? 0x80 | sizeField : 0);
    QByteArray b = Bytes({',', left & 0xFF, left >> 8, top & 0xFF, top >> 8, width & 0xFF, width >> 8,
                          height & 0xFF, height >> 8, packed});
    if (localColors) {
        const int n = 2 << sizeField;
        for (int i = 0; i < n; ++i)
            b += Bytes({i, 255 - i, i / 2});
    }
    // The image data is appended untouched, so it must bring its own code size byte, sub-blocks
    // and terminator.
    return b + imageData;
}

// Laid out as: minimum code size 2, one sub-block of length 2 holding the codes, then the
// zero-length terminator.
QByteArray TinyImageData() {
    // Code size 2; codes of 3 bits: clear (4), 0, end (5) -> 0x44 0x01.
    return Bytes({0x02, 0x02, 0x44, 0x01, 0x00});
}

QByteArray EncodeImageData(int width, int height, const std::vector<std::uint8_t>& pixels, int colors,
                           bool interlaced) {
    // The map gets `colors` entries of red levels 0 to colors-1 with green and blue zero.
    TGIFSubImage frame(nullptr);
    frame.SetWidth(static_cast<std::uint16_t>(width));
    frame.SetHeight(static_cast<std::uint16_t>(height));
    frame.SetInterlaced(interlaced);
    for (int i = 0; i < colors; ++i)
        frame.ColorMap().Add(RGBToColor(std::uint8_t(i), 0, 0));
    // The copy below writes through Data() up to DataSize(), so it must follow NewImage and the
    // size setters.
    frame.NewImage();
    // Pixels beyond the frame's raster are left out.
    if (!pixels.empty())
        std::memcpy(frame.Data(), pixels.data(), std::min<std::size_t>(pixels.size(), frame.DataSize()));
    TGIFMemoryStream stream;
    LZWEncodeFrame(frame, stream);
    return stream.Bytes();
}

namespace {

// A colour table: the size field of a packed byte, and the entries padded
// to its power of two.
int SizeField(std::size_t count) {
    // Same search as in GIFHead: count 3 gives 1, count 256 gives 7, and 0 to 2 give 0.
    int field = 0;
    while ((2u << field) < count)
        ++field;
    return field;
}

QByteArray TableBytes(const std::vector<QRgb>& colors) {
    QByteArray b;
    // The table is padded to its power of two with black entries; 3 colours write 4 entries, the
    // last 0,0,0. Alpha is dropped.
    const int n = 2 << SizeField(colors.size());
    for (int i = 0; i < n; ++i) {
        const QRgb c = i < int(colors.size()) ? colors[std::size_t(i)] : 0;
        b += Bytes({qRed(c), qGreen(c), qBlue(c)});
    }
    return b;
}

} // namespace

QByteArray MakeGIF(int width, int height, const std::vector<QRgb>& globalColors,
                   const std::vector<TFrameBytes>& frames) {
    QByteArray b = QByteArray("GIF89a") +
                   Bytes({width & 0xFF, width >> 8, height & 0xFF, height >> 8,
                          globalColors.empty() ? 0 : 0x80 | SizeField(globalColors.size()), 0, 0});
    if (!globalColors.empty()) b += TableBytes(globalColors);
    for (const TFrameBytes& f : frames) {
        // Graphic control extension with only the transparency flag set: disposal and delay are 0,
        // and the index is written as a single byte.
        if (f.Transparent >= 0) b += Bytes({'!', 0xF9, 4, 0x01, 0, 0, f.Transparent, 0});
        const bool local = !f.LocalColors.empty();
        b += Bytes({',', f.Left & 0xFF, f.Left >> 8, f.Top & 0xFF, f.Top >> 8, f.Width & 0xFF, f.Width >> 8,
                    f.Height & 0xFF, f.Height >> 8, local ? 0x80 | SizeField(f.LocalColors.size()) : 0});
        if (local) b += TableBytes(f.LocalColors);
        // The encoder gets the real entry count of the table in effect, not the padded one, with a
        // floor of 2: 3 global colours give 3, no table at all gives 2.
        const std::size_t colors =
            std::max(local ? f.LocalColors.size() : globalColors.size(), std::size_t(2));
        b += EncodeImageData(f.Width, f.Height, f.Pixels, int(colors));
    }
    // The trailer byte closes the stream after the last frame.
    return b + ";";
}

QRgb GiflibColor(const TRefImage& image, int frame, int index) {
    const TRefFrame& f = image.Frames[std::size_t(frame)];
    // A frame's own table wins; without one the global table is used, which may itself be empty.
    const std::vector<TGIFColor>& table = f.LocalColors.empty() ? image.GlobalColors : f.LocalColors;
    // Any index at or beyond the table's end reads as black, as does every index when no table
    // exists.
    if (index >= int(table.size())) return qRgb(0, 0, 0);
    const TGIFColor& c = table[std::size_t(index)];
    return qRgb(c.Red, c.Green, c.Blue);
}

namespace {

// Read cursor for giflib's input callback; Bytes must outlive the decoder that reads through it.
struct TMemoryRead {
    const QByteArray* Bytes;
    qsizetype Pos = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* dest, int count) {
    auto* m = static_cast<TMemoryRead*>(gif->UserData);
    // Only the bytes left are copied, so a request past the end returns a short count, and 0 at
    // the very end.
    const int n = static_cast<int>(std::min<qsizetype>(count, m->Bytes->size() - m->Pos));
    std::memcpy(dest, m->Bytes->constData() + m->Pos, static_cast<std::size_t>(n));
    m->Pos += n;
    return n;
}

int WriteMemory(GifFileType* gif, const GifByteType* src, int count) {
    // Appends to the QByteArray given to EGifOpen and always reports the whole count written.
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(src), count);
    return count;
}

std::vector<TGIFColor> FromMap(const ColorMapObject* map) {
    std::vector<TGIFColor> colors;
    // A null map, as for a frame without a local table, becomes an empty vector.
    if (!map) return colors;
    for (int i = 0; i < map->ColorCount; ++i)
        colors.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return colors;
}

ColorMapObject* ToMap(const std::vector<TGIFColor>& colors) {
    // Rounds the entry count up to a power of two of at least 2: 5 colours make a map of 8, the
    // extra entries default-constructed.
    int n = 2;
    while (n < static_cast<int>(colors.size()))
        n *= 2;
    ColorMapObject* map = GifMakeMapObject(n, nullptr);
    for (int i = 0; i < n; ++i) {
        const TGIFColor c = i < static_cast<int>(colors.size()) ? colors[std::size_t(i)] : TGIFColor{};
        map->Colors[i] = {c.Red, c.Green, c.Blue};
    }
    return map;
}

} // namespace

TRefImage GiflibDecode(const QByteArray& bytes) {
    TRefImage result;
    TMemoryRead reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    // A stream giflib cannot open returns a result with Ok false and no fields set.
    if (!gif) return result;
    if (DGifSlurp(gif) == GIF_OK) {
        result.Ok = true;
        result.Width = gif->SWidth;
        result.Height = gif->SHeight;
        result.Background = gif->SBackGroundColor;
        result.GlobalColors = FromMap(gif->SColorMap);
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& s = gif->SavedImages[i];
            TRefFrame f;
            f.Left = s.ImageDesc.Left;
            f.Top = s.ImageDesc.Top;
            f.Width = s.ImageDesc.Width;
            f.Height = s.ImageDesc.Height;
            f.Interlaced = s.ImageDesc.Interlace;
            // The raster takes exactly Width*Height indices from giflib's saved image.
            f.Raster.assign(s.RasterBits, s.RasterBits + std::size_t(f.Width) * std::size_t(f.Height));
            f.LocalColors = FromMap(s.ImageDesc.ColorMap);
            // giflib keeps an application block's identifier and data as
            // separate blocks of the same function; they are joined here.
            for (int e = 0; e < s.ExtensionBlockCount; ++e) {
                const ExtensionBlock& x = s.ExtensionBlocks[e];
                const QByteArray data(reinterpret_cast<const char*>(x.Bytes), x.ByteCount);
                // A continuation block with no earlier block to join is kept as its own entry
                // under the continuation code.
                if (x.Function == CONTINUE_EXT_FUNC_CODE && !f.Extensions.empty())
                    f.Extensions.back().second += data;
                else
                    f.Extensions.emplace_back(x.Function, data);
            }
            result.Frames.push_back(std::move(f));
        }
    }
    // Runs whether or not DGifSlurp succeeded, so the handle is released on both paths.
    DGifCloseFile(gif, &error);
    return result;
}

QByteArray GiflibEncode(int width, int height, const std::vector<TGIFColor>& globalColors,
                        const std::vector<TRefFrameIn>& frames) {
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &error);
    if (!gif) return {};
    // Makes giflib write the 89a version, which the graphic control extensions below need.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalColors.empty() ? nullptr : ToMap(globalColors);
    int bits = 1;
    // Smallest bit count with 1 << bits covering the global colours, at least 1: 256 colours give
    // 8; it is passed as the colour resolution.
    while ((1 << bits) < static_cast<int>(globalColors.size()))
        ++bits;
    EGifPutScreenDesc(gif, width, height, bits, 0, global);
    for (const TRefFrameIn& f : frames) {
        if (f.Disposal >= 0 || f.Transparent >= 0) {
            GraphicsControlBlock gcb{};
            // A frame that asks only for transparency gets disposal 0, since Disposal -1 is
            // clamped.
            gcb.DisposalMode = std::max(0, f.Disposal);
            gcb.DelayTime = f.Delay;
            gcb.TransparentColor = f.Transparent >= 0 ? f.Transparent : NO_TRANSPARENT_COLOR;
            GifByteType block[4];
            EGifGCBToExtension(&gcb, block);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
        }
        ColorMapObject* local = f.LocalColors.empty() ? nullptr : ToMap(f.LocalColors);
        EGifPutImageDesc(gif, f.Left, f.Top, f.Width, f.Height, f.Interlaced, local);
        // giflib takes the rows in file order: the interlace passes.
        auto row = [&](int y) {
            // EGifPutLine takes a non-const pointer; each call sends one row of Width indices
            // starting at y*Width.
            EGifPutLine(gif,
                        const_cast<GifPixelType*>(f.Raster.data() + std::size_t(y) * std::size_t(f.Width)),
                        f.Width);
        };
        if (f.Interlaced) {
            // Interlace passes: rows 0, 8, 16...; 4, 12...; 2, 6, 10...; then the odd rows. A
            // height of 5 is sent as 0, 4, 2, 1, 3.
            static constexpr int Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = Start[p]; y < f.Height; y += Step[p])
                    row(y);
        } else {
            for (int y = 0; y < f.Height; ++y)
                row(y);
        }
        // Each frame's local map is freed only after its rows are written; the global map lives
        // until the file is closed.
        if (local) GifFreeMapObject(local);
    }
    // Closing writes the trailer through WriteMemory, so `out` is complete only after this call.
    EGifCloseFile(gif, &error);
    if (global) GifFreeMapObject(global);
    return out;
}

std::vector<TGiflibCase> GiflibCases() {
    const auto global = GreyColors(256);
    auto frame = [](int l, int t, int w, int h, int colors, std::uint32_t seed) {
        TRefFrameIn f;
        f.Left = l, f.Top = t, f.Width = w, f.Height = h;
        f.Raster = NoisePixels(std::size_t(w) * std::size_t(h), colors, seed);
        return f;
    };
    std::vector<TGiflibCase> cases;
    cases.push_back({"static noise", 300, 200, global, {frame(0, 0, 300, 200, 256, 1)}});
    // Noise over one colour makes every pixel index 0.
    cases.push_back({"one colour", 640, 480, GreyColors(2), {frame(0, 0, 640, 480, 1, 2)}});
    // Heights 1 to 9 vary which interlace passes have rows at all; a height of 1 fills only the
    // first pass.
    for (int h = 1; h <= 9; ++h) {
        TRefFrameIn f = frame(0, 0, 7, h, 16, std::uint32_t(h));
        f.Interlaced = true;
        cases.push_back({"interlaced", 7, h, GreyColors(16), {f}});
    }
    TRefFrameIn transparent = frame(0, 0, 40, 30, 8, 3);
    transparent.Transparent = 5;
    transparent.Disposal = 0;
    cases.push_back({"transparent", 40, 30, GreyColors(8), {transparent}});
    TRefFrameIn local = frame(2, 3, 20, 10, 4, 4);
    local.LocalColors = GreyColors(4);
    // Reversed, index i of the local table differs from the global table's entry i.
    std::reverse(local.LocalColors.begin(), local.LocalColors.end());
    // The 20 x 10 frame at 2,3 ends at 22,13, inside the 30 x 20 screen.
    cases.push_back({"local table, no global table", 30, 20, {}, {local}});
    std::vector<TRefFrameIn> animation;
    for (int i = 0; i < 8; ++i) {
        // Frame i sits at i*3, i; the last ends at 38,18 inside the 48 x 20 screen. Odd frames
        // draw from 64 colours and carry a local table of 64.
        TRefFrameIn f = frame(i * 3, i, 17, 11, i % 2 ? 64 : 256, std::uint32_t(20 + i));
        // Disposal runs 0 to 3 twice over the eight frames, so each frame gets a graphic control
        // block.
        f.Disposal = i % 4;
        f.Delay = 2 + i;
        f.Interlaced = i == 5;
        if (i % 2) f.LocalColors = GreyColors(64);
        if (i == 6) f.Transparent = 0;
        animation.push_back(f);
    }
    cases.push_back({"animation with every disposal", 48, 20, global, animation});

    return cases;
}

std::vector<std::uint8_t> NoisePixels(std::size_t count, int colors, std::uint32_t seed) {
    std::vector<std::uint8_t> p(count);
    // The seed is spread by a multiply before a xorshift with shifts 13, 17 and 5; the same seed
    // and count always give the same pixels.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : p) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Values are reduced modulo colors, which must be at least 1.
        v = static_cast<std::uint8_t>(x % static_cast<std::uint32_t>(colors));
    }
    return p;
}

std::vector<TGIFColor> GreyColors(int count) {
    std::vector<TGIFColor> c;
    for (int i = 0; i < count; ++i) {
        // Entries are not grey: entry i is (v, 255-v, v/3) with v = i*255/(count-1); count 2 gives
        // (0,255,0) and (255,0,85), count 1 gives (0,255,0).
        const auto v = static_cast<std::uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
        c.push_back({v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 3)});
    }
    return c;
}

} // namespace lumi::tests
