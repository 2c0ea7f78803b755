// Tests of the icon reader's bounds on what reaches Qt's decoder: the text
// chunks of a PNG picture, and pictures that share their bytes. Pictures are
// compared with Qt's own PNG reader on the same picture without the text.
#include "TestSupport.h"

#include "formats/Icons.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace lumi::formats;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

namespace {

quint32 Crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray BigEndian32(quint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray Chunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type, 4) + data;
    return BigEndian32(quint32(data.size())) + body + BigEndian32(Crc32(body));
}

// A zlib stream of count zero bytes.
QByteArray Deflated(qsizetype count) {
    return qCompress(QByteArray(count, '\0'), 9).mid(4);
}

QByteArray PNGOf(const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    return png;
}

// The PNG with chunks put in behind its IHDR (signature 8, IHDR 25 bytes).
QByteArray WithChunks(const QByteArray& png, const QByteArray& chunks) {
    return png.left(33) + chunks + png.mid(33);
}

struct TEntry {
    int Side;       // 0 for 256 and more
    qsizetype Data; // index into the data pieces
};

// An icon file: its entries, each pointing at one of the pieces of data.
QByteArray IconFile(const std::vector<TEntry>& entries, const std::vector<QByteArray>& pieces) {
    QByteArray dir("\0\0\1\0", 4);
    dir += char(entries.size() & 255);
    dir += char(entries.size() >> 8);
    std::vector<quint32> at;
    quint32 offset = quint32(6 + 16 * entries.size());
    for (const QByteArray& p : pieces) {
        at.push_back(offset);
        offset += quint32(p.size());
    }
    for (const TEntry& e : entries) {
        QByteArray entry(16, '\0');
        entry[0] = entry[1] = char(e.Side);
        qToLittleEndian<quint16>(1, entry.data() + 4);
        qToLittleEndian<quint16>(32, entry.data() + 6);
        qToLittleEndian<quint32>(quint32(pieces[std::size_t(e.Data)].size()), entry.data() + 8);
        qToLittleEndian<quint32>(at[std::size_t(e.Data)], entry.data() + 12);
        dir += entry;
    }
    for (const QByteArray& p : pieces)
        dir += p;
    return dir;
}

QImage Picture(int side) {
    QImage p(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            p.setPixel(x, y, qRgba(x * 255 / side, y * 255 / side, 90, x < side / 2 ? 255 : 128));
    return p;
}

// Runs read in a child whose address space may grow by at most extraMB; the
// child's exit code says whether read answered true.
bool WithinMemory(long extraMB, const std::function<bool()>& read) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t limit = rlim_t(pages * sysconf(_SC_PAGESIZE) + extraMB * 1024 * 1024);
        const rlimit as{limit, limit};
        setrlimit(RLIMIT_AS, &as);
        // A backstop against a hang only.
        const rlimit cpu{60, 60};
        setrlimit(RLIMIT_CPU, &cpu);
        _exit(read() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The PNG's image data, joined from all its IDAT chunks.
QByteArray ImageData(const QByteArray& png) {
    QByteArray data;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qsizetype(qFromBigEndian<quint32>(png.constData() + at));
        if (png.mid(at + 4, 4) == "IDAT") data += png.mid(at + 8, length);
        at += 12 + length;
    }
    return data;
}

// An icon's picture stored as a bitmap: an info header of headerSize bytes
// (OS/2 2.x's 16, Windows' 40, 108 or 124), the colours, the colour rows
// and the mask rows (the left quarter clear). A version 5 header may carry
// a colour profile behind the rows; imageLength goes into the header's
// image size field.
QByteArray BitmapPicture(int headerSize, int bits, int side, bool profile, quint32 imageLength = 0) {
    QByteArray b(headerSize, '\0');
    auto* p = reinterpret_cast<uchar*>(b.data());
    qToLittleEndian<quint32>(quint32(headerSize), p);
    qToLittleEndian<qint32>(side, p + 4);
    qToLittleEndian<qint32>(2 * side, p + 8);
    qToLittleEndian<quint16>(1, p + 12);
    qToLittleEndian<quint16>(quint16(bits), p + 14);
    if (headerSize >= 24) qToLittleEndian<quint32>(imageLength, p + 20);
    if (bits <= 8)
        for (int i = 0; i < (1 << bits); ++i) {
            const char entry[4] = {char(i * 37), char(i * 91), char(255 - i), 0};
            b.append(entry, 4);
        }
    const int stride = (side * bits + 31) / 32 * 4;
    for (int y = 0; y < side; ++y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < side; ++x) {
            if (bits == 32) {
                const char px[4] = {char(x * 7), char(y * 5), char(x + y), char(40 + x * 200 / side)};
                std::memcpy(row.data() + 4 * x, px, 4);
            } else if (bits == 8) {
                row[x] = char((x * 7 + y * 3) & 255);
            } else if (bits == 4) {
                row[x / 2] = char(row[x / 2] | (((x + y) & 15) << (x % 2 ? 0 : 4)));
            }
        }
        b += row;
    }
    const int maskStride = (side + 31) / 32 * 4;
    for (int y = 0; y < side; ++y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < side / 4; ++x)
            row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        b += row;
    }
    if (headerSize == 124 && profile) {
        const QByteArray icc(600, '\x11');
        qToLittleEndian<quint32>(0x4D424544, p + 56); // PROFILE_EMBEDDED
        qToLittleEndian<quint32>(quint32(b.size()), reinterpret_cast<uchar*>(b.data()) + 112);
        qToLittleEndian<quint32>(quint32(icc.size()), reinterpret_cast<uchar*>(b.data()) + 116);
        b += icc;
    }
    return b;
}

// The largest difference of two pictures' channels, their colours taken
// premultiplied by alpha (as Qt's reader keeps them), so that a pixel that
// does not show has no colour.
int IconDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1000;
    const QImage u = a.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 v = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int y = 0; y < u.height(); ++y)
        for (int x = 0; x < u.width(); ++x) {
            const QRgb p = u.pixel(x, y), q = v.pixel(x, y);
            worst = std::max(worst, std::abs(qAlpha(p) - qAlpha(q)));
            if (qAlpha(p) == 0 && qAlpha(q) == 0) continue;
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

} // namespace

TEST(Icons, CompressedTextOfAPNGPictureIsNotInflated) {
    const QString dir = FreshDir("icons-png-text");
    const QImage picture = Picture(48);
    const QByteArray png = PNGOf(picture);
    const QImage reference = QImage::fromData(png, "PNG");
    ASSERT_EQ(reference.size(), QSize(48, 48));
    // Sixty compressed text chunks of 7 MB each once inflated, of both
    // kinds, then plain text and an unknown chunk.
    QByteArray chunks;
    const QByteArray text = Deflated(7 << 20);
    for (int i = 0; i < 30; ++i) {
        // Each under its own keyword, so that none replaces another.
        const QByteArray key = "Comment" + QByteArray::number(i);
        chunks += Chunk("zTXt", key + QByteArray("z\0\0", 3) + text);
        chunks += Chunk("iTXt", key + QByteArray("i\0\1\0\0\0", 6) + text);
    }
    chunks += Chunk("tEXt", QByteArray("Title\0an icon", 13));
    chunks += Chunk("zzZz", QByteArray(100, 'z'));
    const QString path = dir + "/text.ico";
    ASSERT_TRUE(WriteFile(path, IconFile({{48, 0}}, {WithChunks(png, chunks)})));

    TIconWork work;
    const QImage icon = ReadIcon(path, &work);
    ASSERT_EQ(icon.size(), QSize(48, 48));
    EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32), reference.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(work.Decodes, 1);
    EXPECT_EQ(work.ChunksDropped, 62);
    EXPECT_EQ(work.BytesDropped, std::uint64_t(chunks.size()));
    // Inflated, the text alone would take 420 MB.
    EXPECT_TRUE(WithinMemory(64, [&] { return ReadIcon(path).size() == QSize(48, 48); }));

    // Chunks behind the end are not kept either, and a picture cut in a
    // chunk is handed on as it is.
    const QString tail = dir + "/tail.ico";
    ASSERT_TRUE(WriteFile(tail, IconFile({{48, 0}}, {png + Chunk("zTXt", QByteArray("C\0\0", 3) + text)})));
    EXPECT_EQ(ReadIcon(tail, &work).size(), QSize(48, 48));
    EXPECT_EQ(work.ChunksDropped, 1);
    EXPECT_EQ(work.BytesDropped, std::uint64_t(text.size() + 3 + 12));
    const QString cut = dir + "/cut.ico";
    ASSERT_TRUE(WriteFile(cut, IconFile({{48, 0}}, {png.left(png.size() - 20)})));
    ReadIcon(cut, &work);
    EXPECT_EQ(work.Decodes, 1);
    EXPECT_EQ(work.ChunksDropped, 0);
    // A text chunk cut by the end, claiming a gigabyte the decoder would
    // make room for, goes with the rest (found by fuzzing).
    const QByteArray claim = png.left(33) + BigEndian32(1u << 30) + "zTXtComment";
    ASSERT_TRUE(WriteFile(cut, IconFile({{48, 0}}, {claim})));
    EXPECT_TRUE(ReadIcon(cut, &work).isNull());
    EXPECT_EQ(work.ChunksDropped, 1);
    EXPECT_EQ(work.BytesDropped, std::uint64_t(claim.size() - 33));
}

TEST(Icons, PicturesSharingTheirBytesAreTriedOnceAndTriesHaveABudget) {
    const QString dir = FreshDir("icons-shared");
    // A 16-bit PNG picture cut in its data: Qt gives nothing for it.
    QImage deep(256, 256, QImage::Format_RGBA64);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            deep.setPixel(x, y, qRgba((x * 7919 + y * 104729) & 255, (x * y) & 255, x ^ y, 255));
    const QByteArray png = PNGOf(deep);
    const QByteArray cutPNG = png.left(png.size() / 2);
    // A bitmap picture whose header says 64 x 64 and whose rows are missing.
    QByteArray cutBMP(40, '\0');
    qToLittleEndian<quint32>(40, cutBMP.data());
    qToLittleEndian<qint32>(64, cutBMP.data() + 4);
    qToLittleEndian<qint32>(128, cutBMP.data() + 8);
    qToLittleEndian<quint16>(1, cutBMP.data() + 12);
    qToLittleEndian<quint16>(32, cutBMP.data() + 14);
    const QByteArray good = PNGOf(Picture(16));

    struct Case {
        const char* name;
        std::vector<TEntry> entries;
        std::vector<QByteArray> pieces;
        int decodes;
        bool shown;
    };
    std::vector<Case> cases = {
        {"64 entries at one cut PNG", std::vector<TEntry>(64, TEntry{0, 0}), {cutPNG}, 1, false},
        {"64 entries at one cut bitmap", std::vector<TEntry>(64, TEntry{64, 0}), {cutBMP}, 1, false},
        {"the shared ones, then a good one",
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {16, 1}},
         {cutPNG, good},
         2,
         true},
        {"distinct cut pictures: four are tried",
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}},
         {cutPNG, cutPNG + "a", cutPNG + "b", cutPNG + "c", cutPNG + "d", cutPNG + "e"},
         4,
         false},
    };
    // Bitmap pictures of 2048 x 2048 without their mask, which Qt refuses:
    // after one of them the bytes tried are spent, but for small pictures.
    QByteArray large(40 + 4 * 2048 * 2048, '\0');
    qToLittleEndian<quint32>(40, large.data());
    qToLittleEndian<qint32>(2048, large.data() + 4);
    qToLittleEndian<qint32>(4096, large.data() + 8);
    qToLittleEndian<quint16>(1, large.data() + 12);
    qToLittleEndian<quint16>(32, large.data() + 14);
    QByteArray small = large.left(40) + QByteArray(4 * 16 * 16 + 4 * 16, '\0');
    qToLittleEndian<qint32>(16, small.data() + 4);
    qToLittleEndian<qint32>(32, small.data() + 8);
    cases.push_back({"two large pictures that fail", {{0, 0}, {0, 1}}, {large, large + "x"}, 1, false});
    cases.push_back({"a large one that fails, then a small one", {{0, 0}, {16, 1}}, {large, small}, 2, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/icon.ico";
        ASSERT_TRUE(WriteFile(path, IconFile(c.entries, c.pieces)));
        TIconWork work;
        EXPECT_EQ(!ReadIcon(path, &work).isNull(), c.shown);
        EXPECT_EQ(work.Decodes, c.decodes);
    }
}

TEST(Icons, AFloodOfPNGChunksCostsTheDecoderNothing) {
    // Each chunk costs the decoder its own work, however small: the
    // picture's data in one-byte chunks among 1.4 million empty ones (of
    // image data, of a kind it keeps and of one it does not) reaches it as
    // one chunk of data and the few others it needs.
    const QString dir = FreshDir("icons-png-chunks");
    const QImage picture = Picture(48);
    const QByteArray png = PNGOf(picture);
    const QImage reference = QImage::fromData(png, "PNG");
    const QByteArray data = ImageData(png);
    ASSERT_FALSE(data.isEmpty());
    struct Case {
        const char* name;
        const char* empty; // the type of the empty chunks
        int emptyCount;
    } cases[] = {
        {"empty image data chunks", "IDAT", 1400000},
        {"empty time stamps", "tIME", 1400000},
        {"empty transparency chunks", "tRNS", 1400000},
        {"the data split alone", "IDAT", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray flood = png.left(33);
        const QByteArray empty = Chunk(c.empty, QByteArray());
        const int every = c.emptyCount / int(data.size()) + 1;
        int emptied = 0;
        for (qsizetype i = 0; i < data.size(); ++i) {
            flood += Chunk("IDAT", data.mid(i, 1));
            for (int k = 0; k < every && emptied < c.emptyCount; ++k, ++emptied)
                flood += empty;
        }
        flood += Chunk("IEND", QByteArray());
        const QString path = dir + "/flood.ico";
        ASSERT_TRUE(WriteFile(path, IconFile({{48, 0}}, {flood})));
        TIconWork work;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const QImage icon = ReadIcon(path, &work);
        getrusage(RUSAGE_SELF, &after);
        ASSERT_EQ(icon.size(), QSize(48, 48));
        EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32),
                  reference.convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(work.Decodes, 1);
        EXPECT_EQ(work.ChunksJoined, int(data.size()));
        EXPECT_EQ(work.ChunksDropped, emptied);
        // A backstop only: the counts above are the measure.
        const double cpu = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                           double(after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
        EXPECT_LT(cpu, 2.0);
    }
}

TEST(Icons, BitmapPicturesOfEveryHeaderVersion) {
    // The same picture behind other header versions, or with a header's
    // image size that says something else, shows as Qt's reader shows it
    // behind the 40-byte header.
    const QString dir = FreshDir("icons-bitmap-headers");
    struct Case {
        const char* name;
        int headerSize, bits;
        bool profile;
        quint32 imageLength;
    } cases[] = {
        {"version 5 with a colour profile, 8 bit", 124, 8, true, 0},
        {"version 5 with a colour profile, 32 bit", 124, 32, true, 0},
        {"version 5, 4 bit", 124, 4, false, 0},
        {"version 4, 8 bit", 108, 8, false, 0},
        {"OS/2 2.x, 16 bytes, 8 bit", 16, 8, false, 0},
        {"version 5 with an odd image length", 124, 8, false, 12345},
        {"40 bytes with an odd image length", 40, 8, false, 777},
        {"40 bytes, 32 bit", 40, 32, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int side = 48;
        const QByteArray reference = IconFile({{side, 0}}, {BitmapPicture(40, c.bits, side, false)});
        const QImage peer = QImage::fromData(reference, "ICO");
        ASSERT_EQ(peer.size(), QSize(side, side));
        const QString path = dir + QStringLiteral("/b%1.ico").arg(n++);
        ASSERT_TRUE(WriteFile(path, IconFile({{side, 0}}, {BitmapPicture(c.headerSize, c.bits, side,
                                                                         c.profile, c.imageLength)})));
        const QImage icon = ReadIcon(path);
        ASSERT_EQ(icon.size(), QSize(side, side));
        EXPECT_EQ(IconDifference(icon, peer), 0);
    }
}
