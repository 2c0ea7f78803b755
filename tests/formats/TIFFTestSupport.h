// Test helpers around libtiff: writes TIFF files of any layout the reader
// knows (and some it refuses), and decodes files with libtiff for comparison.
#pragma once

#include "formats/TIFFTags.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

namespace lumi::tests {

struct TTiffSpec {
    int Width = 1;
    int Height = 1;
    int SamplesPerPixel = 1;
    int BitsPerSample = 8;
    int Photometric = formats::piBlackIsZero;
    int Compression = formats::ctNone; // or ctLZW, ctPackBits
    int Predictor = formats::prNone;
    int RowsPerStrip = 0; // 0: one strip
    bool BigEndian = false;
    int ExtraSamples = 0;
    bool Planar = false;
    std::vector<std::uint16_t> ColorMap; // 3 x 2^bits values for palette images
    std::vector<std::uint8_t> Rows;      // packed rows, (width x spp x bps + 7) / 8 bytes each
    QByteArray DocumentName;
    QByteArray Photoshop; // the Photoshop tag's block
};

// Every kind and coding the reader knows, for tables that go through all.
struct TTiffKind {
    const char* Name;
    int SamplesPerPixel, BitsPerSample, Photometric;
};
struct TTiffCoding {
    const char* Name;
    int Compression, Predictor;
};
extern const std::vector<TTiffKind> TiffKinds;
extern const std::vector<TTiffCoding> TiffCodings;
// False for a pair libtiff cannot write (a predictor on 1-bit samples).
bool TiffPairWritable(const TTiffKind& kind, const TTiffCoding& coding);

// Bytes per packed row of a spec.
int TiffRowBytes(const TTiffSpec& spec);
// Deterministic pseudo-random bytes; smooth > 0 makes neighbouring bytes similar.
std::vector<std::uint8_t> TestBytes(std::size_t count, std::uint32_t seed, int smooth = 0);
// A width x height spec of kind and coding with pseudo-random rows (seed,
// smooth as for TestBytes) and, for a palette, a colour map.
TTiffSpec KindSpec(const TTiffKind& kind, const TTiffCoding& coding, int width, int height, bool bigEndian,
                   int rowsPerStrip, std::uint32_t seed, int smooth);
// Writes spec with libtiff; false on failure.
bool WriteTiff(const QString& path, const TTiffSpec& spec);
// libtiff's RGBA rendering, top row first, as Format_RGB32 (alpha dropped).
QImage LibtiffRGBA(const QString& path);
// libtiff's decoded scanlines (predictor undone), concatenated.
std::vector<std::uint8_t> LibtiffScanlines(const QString& path);
// Raw and decoded bytes of every strip of the first image (files without predictor).
struct TStripPair {
    std::vector<std::uint8_t> Raw, Decoded;
};
std::vector<TStripPair> LibtiffStrips(const QString& path);

} // namespace lumi::tests
