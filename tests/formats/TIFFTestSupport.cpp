// libtiff-backed helpers for the TIFF tests.
#include "TIFFTestSupport.h"

#include <QFile>
#include <algorithm>
#include <tiffio.h>

namespace lumi::tests {

namespace {

// Constructing this object switches off libtiff's warning and error reporting by installing null
// handlers, so damaged or refused files do not print to the test output.
struct TQuiet {
    TQuiet() {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    }
};
// As a namespace-scope object it is built during static initialisation of this file, so the
// handlers are already cleared before any helper opens a file.
const TQuiet quiet;

} // namespace

// A planar row holds one sample per pixel, a contiguous row holds all of them, and bits are
// rounded up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes, and 37 RGB pixels at
// 8 bits give 111.
int TiffRowBytes(const TTiffSpec& s) {
    const int samples = s.Planar ? 1 : s.SamplesPerPixel;
    return (s.Width * samples * s.BitsPerSample + 7) / 8;
}

const std::vector<TTiffKind> TiffKinds = {
    {"grey", 1, 8, formats::piBlackIsZero},     {"grey-white", 1, 8, formats::piWhiteIsZero},
    {"bilevel", 1, 1, formats::piBlackIsZero},  {"bilevel-white", 1, 1, formats::piWhiteIsZero},
    {"palette", 1, 8, formats::piPaletteColor}, {"rgb", 3, 8, formats::piRGB},
    {"cmyk", 4, 8, formats::piSeparated}};
const std::vector<TTiffCoding> TiffCodings = {{"none", formats::ctNone, formats::prNone},
                                              {"lzw", formats::ctLZW, formats::prNone},
                                              {"lzw-pred2", formats::ctLZW, formats::prHorizontal}};

// Only a horizontal predictor on 1-bit samples is excluded; every other kind and coding pair in
// the tables is written.
bool TiffPairWritable(const TTiffKind& kind, const TTiffCoding& coding) {
    return !(kind.BitsPerSample == 1 && coding.Predictor == formats::prHorizontal);
}

TTiffSpec KindSpec(const TTiffKind& kind, const TTiffCoding& coding, int width, int height, bool bigEndian,
                   int rowsPerStrip, std::uint32_t seed, int smooth) {
    TTiffSpec s;
    s.Width = width;
    s.Height = height;
    s.SamplesPerPixel = kind.SamplesPerPixel;
    s.BitsPerSample = kind.BitsPerSample;
    s.Photometric = kind.Photometric;
    s.Compression = coding.Compression;
    s.Predictor = coding.Predictor;
    s.BigEndian = bigEndian;
    s.RowsPerStrip = rowsPerStrip;
    // KindSpec leaves Planar false, so the buffer is one packed row per image line, exactly the
    // bytes WriteTiff will slice.
    s.Rows = TestBytes(std::size_t(TiffRowBytes(s)) * std::size_t(height), seed, smooth);
    // An 8-bit palette needs 3 x 256 = 768 entries; each is the top 16 bits of i times a fixed odd
    // multiplier, wrapped to 32 bits, giving a spread of colours that stays the same from run to
    // run.
    if (kind.Photometric == formats::piPaletteColor)
        for (int i = 0; i < 768; ++i)
            s.ColorMap.push_back(static_cast<std::uint16_t>((i * 2654435761u) >> 16));
    return s;
}

std::vector<std::uint8_t> TestBytes(std::size_t count, std::uint32_t seed, int smooth) {
    std::vector<std::uint8_t> v(count);
    // The xorshift state must not be zero, or it would stay zero forever; adding 1 keeps seed 0
    // usable, since it starts the state at 1.
    std::uint32_t x = seed * 2654435761u + 1;
    int level = 128;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // In smooth mode the value walks from 128 by a step in [-smooth, smooth]: with smooth 3, x
        // % 7 - 3 gives -3..3, and the result is clamped to 0..255.
        if (smooth > 0) {
            level += static_cast<int>(x % (2 * smooth + 1)) - smooth;
            level = std::clamp(level, 0, 255);
            v[i] = static_cast<std::uint8_t>(level);
        } else {
            // Without smoothing each byte is the top byte of the state, the best-mixed bits.
            v[i] = static_cast<std::uint8_t>(x >> 24);
        }
    }
    return v;
}

bool WriteTiff(const QString& path, const TTiffSpec& s) {
    const QByteArray name = QFile::encodeName(path);
    // The mode letter after "w" selects the byte order: "b" for big-endian, "l" for little-endian.
    TIFF* t = TIFFOpen(name.constData(), s.BigEndian ? "wb" : "wl");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.Height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.SamplesPerPixel));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(s.BitsPerSample));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(s.Photometric));
    TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(s.Compression));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG,
                 static_cast<std::uint16_t>(s.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    if (s.Predictor != formats::prNone)
        TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(s.Predictor));
    if (s.Photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (s.ExtraSamples > 0) {
        std::vector<std::uint16_t> kinds(s.ExtraSamples, EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.ExtraSamples), kinds.data());
    }
    if (!s.ColorMap.empty()) {
        // ColorMap holds all red values, then all green, then all blue, so the three channel
        // pointers are n entries apart.
        const std::size_t n = s.ColorMap.size() / 3;
        std::vector<std::uint16_t> map = s.ColorMap;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (!s.DocumentName.isEmpty()) TIFFSetField(t, TIFFTAG_DOCUMENTNAME, s.DocumentName.constData());
    if (!s.Photoshop.isEmpty())
        TIFFSetField(t, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(s.Photoshop.size()),
                     s.Photoshop.constData());
    // A RowsPerStrip of 0 or less writes the whole image as a single strip.
    const int rps = s.RowsPerStrip > 0 ? s.RowsPerStrip : s.Height;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rps));
    const int rowBytes = TiffRowBytes(s);
    const int planes = s.Planar ? s.SamplesPerPixel : 1;
    bool ok = true;
    for (int p = 0; p < planes && ok; ++p)
        for (int y = 0; y < s.Height && ok; ++y) {
            // Rows stores plane after plane, so row y of plane p starts at (p * Height + y) *
            // rowBytes; with Height 4 and rowBytes 10, plane 1 row 2 starts at byte 60.
            std::vector<std::uint8_t> row(
                s.Rows.begin() + (static_cast<std::size_t>(p) * s.Height + y) * rowBytes,
                s.Rows.begin() + (static_cast<std::size_t>(p) * s.Height + y + 1) * rowBytes);
            // A return of 1 means the row was written; the first failure stops both loops, but the
            // file is still closed below.
            ok = TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y),
                                   static_cast<std::uint16_t>(p)) == 1;
        }
    TIFFClose(t);
    return ok;
}

QImage LibtiffRGBA(const QString& path) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) return {};
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    QImage img;
    // ORIENTATION_TOPLEFT puts the first image row at raster row 0; on failure img stays null and
    // the caller sees an empty image.
    if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        img = QImage(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
        for (std::uint32_t y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(y)));
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t p = raster[static_cast<std::size_t>(y) * w + x];
                line[x] = qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p));
            }
        }
    }
    TIFFClose(t);
    return img;
}

std::vector<std::uint8_t> LibtiffScanlines(const QString& path) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) return {};
    std::uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // Only sample plane 0 is read, so for planar files the result holds the first plane alone.
    const tmsize_t size = TIFFScanlineSize(t);
    std::vector<std::uint8_t> all(static_cast<std::size_t>(size) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(t, all.data() + static_cast<std::size_t>(size) * y, y, 0) != 1) {
            // A single failed row empties the whole result, so a caller never compares against
            // partial data.
            all.clear();
            break;
        }
    TIFFClose(t);
    return all;
}

std::vector<TStripPair> LibtiffStrips(const QString& path) {
    std::vector<TStripPair> strips;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) return strips;
    for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
        TStripPair p;
        p.Raw.resize(static_cast<std::size_t>(TIFFRawStripSize(t, i)));
        TIFFReadRawStrip(t, i, p.Raw.data(), static_cast<tmsize_t>(p.Raw.size()));
        // TIFFStripSize is the size of a full strip; a short last strip decodes fewer bytes, so
        // Decoded is cut to n, and a failed decode leaves it empty.
        p.Decoded.resize(static_cast<std::size_t>(TIFFStripSize(t)));
        const tmsize_t n =
            TIFFReadEncodedStrip(t, i, p.Decoded.data(), static_cast<tmsize_t>(p.Decoded.size()));
        p.Decoded.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        strips.push_back(std::move(p));
    }
    TIFFClose(t);
    return strips;
}

} // namespace lumi::tests
