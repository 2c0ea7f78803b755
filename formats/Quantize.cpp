// Variance-based colour quantisation (after Wan, Wong and Prusinkiewicz, "An
// algorithm for multidimensional data clustering", 1988). Every pixel falls
// into a cell of 5 bits per channel. Starting from one box around all cells,
// the box with the largest variance is split again and again, each time on
// the axis and at the bin whose two halves have the smallest summed variance,
// until 256 boxes exist or no box can be split. Each box's mean colour becomes
// a palette entry, and every pixel takes the entry of the box that holds its
// cell: no dithering, so flat areas stay flat.
//
// Box statistics are 32-bit floats computed through extended precision, so
// that splits, and hence palettes, come out the same on every run.
#include "formats/Quantize.h"

#include "formats/BMPWriter.h"
#include "platform/AVIHeaders.h"
#include "platform/ZeroPages.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace lumi::formats {

thread_local std::uint16_t DmgError = dmgOK;

namespace {

constexpr int Bins = 32;
constexpr int Cells = Bins * Bins * Bins;
constexpr int MaxColors = 256;
constexpr double NoCut = 17523.6; // the score of an axis that cannot be cut

using Ext = long double; // 64-bit mantissa on x86

struct TColorBox {
    float Variance = 0;
    float Mean[3] = {};
    std::int32_t Count = 0;
    std::int32_t Hist[3][Bins] = {};
    std::int32_t Lo[3] = {};
    std::int32_t Hi[3] = {};
};

int Cell(int r, int g, int b) {
    return (r << 10) | (g << 5) | b;
}

int RoundEven(Ext v) {
    // The default rounding mode takes halves to the even neighbour.
    return static_cast<int>(std::nearbyintl(v));
}

struct TQuantizer {
    std::int64_t PixelCount = 0;
    std::vector<std::uint32_t> Histogram; // pixels per cell
    std::vector<TColorBox> Boxes;
    std::vector<std::uint8_t> InverseMap; // palette index per cell

    void BoxVariance(TColorBox& box) const {
        box.Variance = 0;
        if (box.Count == 0) return;
        for (int a = 0; a < 3; ++a) {
            float s1 = 0, s2 = 0;
            for (int i = box.Lo[a]; i < box.Hi[a]; ++i) {
                float t = static_cast<float>(box.Hist[a][i]);
                t = static_cast<float>(i * Ext(t));
                s1 = static_cast<float>(Ext(s1) + t);
                t = static_cast<float>(i * Ext(t));
                s2 = static_cast<float>(Ext(s2) + t);
            }
            box.Mean[a] = static_cast<float>(Ext(s1) / box.Count);
            box.Variance = static_cast<float>(Ext(box.Variance) +
                                              (Ext(s2) - Ext(box.Mean[a]) * box.Mean[a] * box.Count));
        }
        box.Variance = static_cast<float>(Ext(box.Variance) / PixelCount);
    }

    static void Shrink(TColorBox& box) {
        for (int a = 0; a < 3; ++a) {
            int lo = Bins, hi = 0;
            for (int i = 0; i < Bins; ++i)
                if (box.Hist[a][i] != 0) {
                    if (lo == Bins) lo = i;
                    hi = i;
                }
            box.Lo[a] = lo;
            box.Hi[a] = hi + 1;
        }
    }

    bool FindBestCut(const TColorBox& box, int a, TColorBox& lower, TColorBox& upper) const {
        if (box.Lo[a] + 1 == box.Hi[a]) return false;
        const std::int32_t* h = box.Hist[a];
        const std::int64_t n = box.Count;
        const float m = box.Mean[a];
        const int first = RoundEven((box.Lo[a] + Ext(m)) * 0.5L);
        const int last = RoundEven((box.Hi[a] + Ext(m)) * 0.5L);
        std::int64_t low = 0;
        for (int k = box.Lo[a]; k < first; ++k)
            low += h[k];
        float s = 0, best = -1.0f;
        int bestCut = first;
        std::int64_t bestLow = n;
        // The running sum starts at the first candidate bin, not at Lo.
        for (int i = first; i <= last && i < Bins; ++i) {
            low += h[i];
            if (low == n) break;
            const float t = static_cast<float>(Ext(h[i]) * i / n);
            s = static_cast<float>(Ext(s) + t);
            float d = static_cast<float>(Ext(m) - s);
            d = static_cast<float>(Ext(d) * d);
            const float score = static_cast<float>(Ext(low) / (n - low) * d);
            if (score > best) {
                best = score;
                bestCut = i;
                bestLow = low;
            }
        }
        const int cut = bestCut + 1;
        lower = box;
        lower.Count = static_cast<std::int32_t>(bestLow);
        lower.Hi[a] = cut;
        upper = box;
        upper.Count = static_cast<std::int32_t>(n - bestLow);
        upper.Lo[a] = cut;
        if (lower.Count == 0 || upper.Count == 0) return false;
        std::memset(lower.Hist, 0, sizeof lower.Hist);
        for (int r = lower.Lo[0]; r < lower.Hi[0]; ++r)
            for (int g = lower.Lo[1]; g < lower.Hi[1]; ++g)
                for (int b = lower.Lo[2]; b < lower.Hi[2]; ++b) {
                    const auto c = static_cast<std::int32_t>(Histogram[Cell(r, g, b)]);
                    if (c == 0) continue;
                    lower.Hist[0][r] += c;
                    lower.Hist[1][g] += c;
                    lower.Hist[2][b] += c;
                    upper.Hist[0][r] -= c;
                    upper.Hist[1][g] -= c;
                    upper.Hist[2][b] -= c;
                }
        Shrink(lower);
        Shrink(upper);
        BoxVariance(lower);
        BoxVariance(upper);
        return true;
    }

    bool SplitBox(int index, int newIndex) {
        TColorBox& box = Boxes[index];
        if (box.Variance == 0 || box.Count == 0) {
            box.Variance = 0;
            return false;
        }
        TColorBox lower[3], upper[3];
        double score[3];
        for (int a = 0; a < 3; ++a)
            score[a] = FindBestCut(box, a, lower[a], upper[a])
                           ? static_cast<double>(Ext(lower[a].Variance) + upper[a].Variance)
                           : NoCut;
        int axis = -1;
        double bestScore = NoCut;
        for (int a = 0; a < 3; ++a)
            if (score[a] < bestScore) {
                bestScore = score[a];
                axis = a;
            }
        if (axis < 0) {
            box.Variance = 0;
            return false;
        }
        Boxes[index] = lower[axis];
        Boxes[newIndex] = upper[axis];
        return true;
    }

    int SplitBoxes() {
        TColorBox& first = Boxes[0];
        for (int a = 0; a < 3; ++a) {
            first.Lo[a] = 0;
            first.Hi[a] = Bins;
        }
        first.Count = static_cast<std::int32_t>(PixelCount);
        BoxVariance(first);
        int n = 1;
        while (n < MaxColors) {
            float most = 0;
            int which = -1;
            for (int i = 0; i < n; ++i)
                if (Boxes[i].Variance > most) {
                    most = Boxes[i].Variance;
                    which = i;
                }
            if (which < 0) break;
            if (SplitBox(which, n)) ++n;
        }
        return n;
    }

    bool Allocate() {
        try {
            Histogram.assign(Cells, 0);
            Boxes.assign(MaxColors, TColorBox());
            InverseMap.assign(Cells, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // One pixel of 8-bit channels into the histogram; the first box's
    // marginals are summed from its cells once all are counted.
    void Count(int red, int green, int blue) { ++Histogram[Cell(red >> 3, green >> 3, blue >> 3)]; }

    void CountMarginals() {
        TColorBox& all = Boxes[0];
        std::memset(all.Hist, 0, sizeof all.Hist);
        for (int cell = 0; cell < Cells; ++cell) {
            const auto c = static_cast<std::int32_t>(Histogram[std::size_t(cell)]);
            if (c == 0) continue;
            all.Hist[0][cell >> 10] += c;
            all.Hist[1][(cell >> 5) & (Bins - 1)] += c;
            all.Hist[2][cell & (Bins - 1)] += c;
        }
    }

    std::uint8_t Map(int red, int green, int blue) const {
        return InverseMap[Cell(red >> 3, green >> 3, blue >> 3)];
    }

    // Splits the boxes and maps their cells; the palette entries' channels,
    // the unused ones black.
    void Build(std::uint8_t (&palette)[MaxColors][3]) {
        std::memset(palette, 0, sizeof palette);
        CountMarginals();
        const int n = SplitBoxes();
        for (int i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a)
                palette[i][a] = static_cast<std::uint8_t>(RoundEven(Boxes[i].Mean[a]) << 3);
        BuildInverseMap(n);
    }

    void BuildInverseMap(int n) {
        for (int i = 0; i < n; ++i) {
            const TColorBox& b = Boxes[i];
            for (int r = b.Lo[0]; r < b.Hi[0]; ++r)
                for (int g = b.Lo[1]; g < b.Hi[1]; ++g)
                    for (int bl = b.Lo[2]; bl < b.Hi[2]; ++bl)
                        InverseMap[Cell(r, g, bl)] = static_cast<std::uint8_t>(i);
        }
    }
};

QByteArray Quantize(const unsigned char* dib, std::size_t size) {
    DmgError = dmgOK;
    if (!dib) return {};
    if (size < 40) {
        DmgError = dmgFailed;
        return {};
    }
    platform::TByteCursor header(dib, size);
    const platform::BITMAPINFOHEADER info = platform::ReadBitmapInfoHeader(header);
    const std::uint32_t biSize = info.biSize;
    const std::int32_t width = info.biWidth;
    const std::int32_t rawHeight = info.biHeight;
    const std::uint16_t bitCount = info.biBitCount;
    const std::uint32_t compression = info.biCompression;
    if (bitCount <= 8) {
        DmgError = dmgNothingToReduce;
        return {};
    }
    // Only what the pixel loop can read safely: a plain 24-bit DIB whose rows
    // all lie inside the block.
    const std::int64_t height = rawHeight < 0 ? -std::int64_t(rawHeight) : rawHeight;
    const bool topDown = rawHeight < 0;
    const std::int64_t srcRow = BMPRowSize(width, 24);
    const std::int64_t dstRow = BMPRowSize(width, 8);
    if (biSize != 40 || bitCount != 24 || compression != 0 || width <= 0 || height == 0 ||
        std::int64_t(width) * height > std::numeric_limits<std::int32_t>::max() ||
        std::uint64_t(srcRow) * std::uint64_t(height) > size - DIBSourcePixels) {
        DmgError = dmgFailed;
        return {};
    }
    const std::int64_t resultImage = dstRow * height;

    QByteArray result;
    TQuantizer q;
    try {
        result = QByteArray(static_cast<qsizetype>(DIBResultPixels + resultImage), '\0');
    } catch (const std::bad_alloc&) {
        DmgError = dmgOutOfMemory;
        return {};
    }
    if (!q.Allocate()) {
        DmgError = dmgOutOfMemory;
        return {};
    }
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    qToLittleEndian<std::uint32_t>(40, out);
    qToLittleEndian<std::int32_t>(width, out + 4);
    qToLittleEndian<std::int32_t>(static_cast<std::int32_t>(topDown ? -height : height), out + 8);
    qToLittleEndian<std::uint16_t>(1, out + 12);
    qToLittleEndian<std::uint16_t>(8, out + 14);
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(resultImage), out + 20);
    qToLittleEndian<std::uint32_t>(256, out + 32);

    q.PixelCount = std::int64_t(width) * height;
    const unsigned char* src = dib + DIBSourcePixels;
    for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* p = src + y * srcRow;
        for (std::int32_t x = 0; x < width; ++x, p += 3)
            q.Count(p[2], p[1], p[0]);
    }
    std::uint8_t colors[MaxColors][3];
    q.Build(colors);
    unsigned char* palette = out + 40;
    for (int i = 0; i < MaxColors; ++i, palette += 4) {
        palette[0] = colors[i][2];
        palette[1] = colors[i][1];
        palette[2] = colors[i][0];
    }
    unsigned char* dst = out + DIBResultPixels;
    for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* p = src + y * srcRow;
        unsigned char* d = dst + y * dstRow;
        for (std::int32_t x = 0; x < width; ++x, p += 3)
            d[x] = q.Map(p[2], p[1], p[0]);
    }
    return result;
}

// How the rows of a picture are read where they are: as 32-bit pixels
// (alpha dropped, or a premultiplied pixel's colour taken back out of it,
// as a conversion to 24 bits does), as 24-bit rows, or not at all.
enum class TDirectRows { None, Rgb32, Premultiplied, Rgb888 };

TDirectRows DirectRowsOf(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return TDirectRows::Rgb32;
    case QImage::Format_ARGB32_Premultiplied:
        return TDirectRows::Premultiplied;
    case QImage::Format_RGB888:
        return TDirectRows::Rgb888;
    default:
        return TDirectRows::None;
    }
}

// Rows of a true-colour picture as 8-bit red, green, blue, a band at a
// time: 32-bit and 24-bit rows are read where they are, other formats
// converted band by band, each pixel as a conversion of the whole picture
// would give it.
class TRowReader {
public:
    explicit TRowReader(const QImage& picture) : FPicture(picture) {}

    template <class TVisit> void ForBand(int first, int count, TVisit&& visit) {
        const TDirectRows direct = DirectRowsOf(FPicture.format());
        if (direct != TDirectRows::None) {
            for (int y = first; y < first + count; ++y)
                visit(y, FPicture.constScanLine(y), direct);
            return;
        }
        // The band is read where it lies, not copied first.
        QImage source(FPicture.constScanLine(first), FPicture.width(), count, FPicture.bytesPerLine(),
                      FPicture.format());
        if (!FPicture.colorTable().isEmpty()) source.setColorTable(FPicture.colorTable());
        const QImage band = source.convertToFormat(QImage::Format_RGB888);
        if (band.isNull()) throw std::bad_alloc();
        for (int y = first; y < first + count; ++y)
            visit(y, band.constScanLine(y - first), TDirectRows::Rgb888);
    }

private:
    const QImage& FPicture;
};

constexpr int BandRows = 64;

template <class TPixel> void ForPixels(const uchar* line, TDirectRows rows, int width, TPixel&& pixel) {
    if (rows == TDirectRows::Rgb32) {
        const auto* p = reinterpret_cast<const QRgb*>(line);
        for (int x = 0; x < width; ++x)
            pixel(x, qRed(p[x]), qGreen(p[x]), qBlue(p[x]));
    } else if (rows == TDirectRows::Premultiplied) {
        const auto* p = reinterpret_cast<const QRgb*>(line);
        for (int x = 0; x < width; ++x) {
            const QRgb c = qUnpremultiply(p[x]);
            pixel(x, qRed(c), qGreen(c), qBlue(c));
        }
    } else {
        for (int x = 0; x < width; ++x, line += 3)
            pixel(x, line[0], line[1], line[2]);
    }
}

// Two passes over the picture: the histogram, then every pixel mapped to
// its box's entry. The indices of a picture held only here are written over
// its own rows (a row's indices never reach past its pixels, and a band is
// read before its indices are written), and the pages they no longer need
// go back before the 8-bit picture is made: a picture at the side limit is
// held once, not beside three copies of itself.
void ReduceTrueColor(QImage& bitmap) {
    const int width = bitmap.width(), height = bitmap.height();
    if (std::int64_t(width) * height > std::numeric_limits<std::int32_t>::max()) return;
    TQuantizer q;
    if (!q.Allocate()) return;
    q.PixelCount = std::int64_t(width) * height;
    const qsizetype indexStride = (qsizetype(width) + 3) & ~qsizetype(3);
    const qsizetype rgbStride = (qsizetype(width) * 3 + 3) & ~qsizetype(3);
    const bool direct = DirectRowsOf(bitmap.format()) != TDirectRows::None;
    const bool inPlace = bitmap.isDetached() && bitmap.depth() >= 16 && indexStride <= bitmap.bytesPerLine();
    // A picture converted band by band keeps its 24-bit rows over its own
    // (they never reach past the band's pixels) for the mapping pass, which
    // then needs no second conversion.
    const bool keepRGB = inPlace && !direct && rgbStride <= bitmap.bytesPerLine();
    bool overwritten = false;
    try {
        uchar* const base = inPlace ? bitmap.bits() : nullptr;
        overwritten = keepRGB;
        TRowReader rows(bitmap);
        for (int y = 0; y < height; y += BandRows)
            rows.ForBand(
                y, std::min(BandRows, height - y), [&](int row, const uchar* line, TDirectRows kind) {
                    ForPixels(line, kind, width, [&](int, int r, int g, int b) { q.Count(r, g, b); });
                    if (keepRGB) std::memmove(base + row * rgbStride, line, std::size_t(width) * 3);
                });
        std::uint8_t colors[MaxColors][3];
        q.Build(colors);
        QList<QRgb> table(MaxColors);
        for (int i = 0; i < MaxColors; ++i)
            table[i] = qRgb(colors[i][0], colors[i][1], colors[i][2]);

        QImage reduced;
        if (inPlace) {
            overwritten = true;
        } else {
            reduced = QImage(width, height, QImage::Format_Indexed8);
            if (reduced.isNull()) return;
        }
        const auto target = [&](int y) { return inPlace ? base + y * indexStride : reduced.scanLine(y); };
        const auto map = [&](int row, const uchar* line, TDirectRows kind) {
            uchar* d = target(row);
            ForPixels(line, kind, width, [&](int x, int r, int g, int b) { d[x] = q.Map(r, g, b); });
        };
        for (int y = 0; y < height; y += BandRows) {
            const int count = std::min(BandRows, height - y);
            if (keepRGB) {
                for (int row = y; row < y + count; ++row)
                    map(row, base + row * rgbStride, TDirectRows::Rgb888);
            } else {
                rows.ForBand(y, count, map);
            }
        }
        const int dpmX = bitmap.dotsPerMeterX(), dpmY = bitmap.dotsPerMeterY();
        if (inPlace) {
            reduced = RowsInPlace(std::move(bitmap), QImage::Format_Indexed8, indexStride);
            if (reduced.isNull()) throw std::bad_alloc();
        }
        reduced.setColorTable(table);
        reduced.setDotsPerMeterX(dpmX);
        reduced.setDotsPerMeterY(dpmY);
        bitmap = std::move(reduced);
    } catch (const std::bad_alloc&) {
        // Memory that could not be had: a picture partly overwritten by its
        // indices has lost its pixels, so it goes too.
        if (overwritten) bitmap = QImage();
    }
}

} // namespace

QByteArray QuantizeDIB(const unsigned char* dib, std::size_t size) {
    return Quantize(dib, size);
}

QImage RowsInPlace(QImage holder, QImage::Format format, qsizetype bytesPerLine) {
    const int width = holder.width(), height = holder.height();
    if (holder.isNull() || !holder.isDetached() || bytesPerLine <= 0 ||
        std::uint64_t(bytesPerLine) * std::uint64_t(height) > std::uint64_t(holder.sizeInBytes()))
        return {};
    uchar* const base = holder.bits();
    const std::size_t used = std::size_t(bytesPerLine) * std::size_t(height);
    platform::ReleasePages(base + used, std::size_t(holder.sizeInBytes()) - used);
    // The holder lives on the heap as long as the picture over its rows.
    auto* kept = new QImage(std::move(holder));
    QImage rows(
        base, width, height, bytesPerLine, format, [](void* info) { delete static_cast<QImage*>(info); },
        kept);
    if (rows.isNull()) delete kept;
    return rows;
}

void ReduceBitmapColors(QImage& bitmap) {
    if (bitmap.isNull() || bitmap.width() == 0 || bitmap.height() == 0) return;
    switch (bitmap.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        return;
    case QImage::Format_Grayscale8: {
        // Already 8 bits: the grey levels become palette entries one for
        // one instead of being cut to the histogram's 32 bins.
        QList<QRgb> greys(256);
        for (int i = 0; i < 256; ++i)
            greys[i] = qRgb(i, i, i);
        // The levels are the indices: a picture held only here keeps its rows.
        if (bitmap.isDetached() && bitmap.reinterpretAsFormat(QImage::Format_Indexed8)) {
            bitmap.setColorTable(greys);
            return;
        }
        QImage indexed(bitmap.size(), QImage::Format_Indexed8);
        if (indexed.isNull()) return;
        indexed.setColorTable(greys);
        for (int y = 0; y < bitmap.height(); ++y)
            std::memcpy(indexed.scanLine(y), bitmap.constScanLine(y), std::size_t(bitmap.width()));
        indexed.setDotsPerMeterX(bitmap.dotsPerMeterX());
        indexed.setDotsPerMeterY(bitmap.dotsPerMeterY());
        bitmap = std::move(indexed);
        return;
    }
    default:
        break;
    }
    ReduceTrueColor(bitmap);
}

} // namespace lumi::formats
