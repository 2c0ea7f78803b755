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

#include <cstdio>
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
