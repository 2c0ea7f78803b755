// The typed reads over memory and over a file: every width, signedness and
// byte order at every start position of a short buffer, so that each read
// that would cross the end is seen to fail without moving, and the file
// reader's reads that straddle its buffer blocks answer the same values.
#include "TestSupport.h"

#include "platform/ByteCursor.h"
#include "platform/FileStream.h"

#include <QtEndian>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace lumi::platform;
using namespace lumi::tests;

namespace {

// High bits set in every byte, so a sign or a lost mask shows.
const unsigned char Bytes[] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7};
constexpr std::size_t ByteCount = sizeof Bytes;

// One typed read, with the value Qt's own conversion gives for the same bytes.
template <class TReader> struct TKind {
    const char* Name;
    std::size_t Width;
    std::function<std::int64_t(TReader&)> Read;
    std::function<std::int64_t(const unsigned char*)> Expected;
};

template <class TReader> std::vector<TKind<TReader>> Kinds() {
    return {
        {"U8", 1, [](TReader& r) { return r.ReadU8(); }, [](const unsigned char* p) { return p[0]; }},
        {"U16LE", 2, [](TReader& r) { return r.ReadU16LE(); },
         [](const unsigned char* p) { return qFromLittleEndian<quint16>(p); }},
        {"U16BE", 2, [](TReader& r) { return r.ReadU16BE(); },
         [](const unsigned char* p) { return qFromBigEndian<quint16>(p); }},
        {"U32LE", 4, [](TReader& r) { return r.ReadU32LE(); },
         [](const unsigned char* p) { return qFromLittleEndian<quint32>(p); }},
        {"U32BE", 4, [](TReader& r) { return r.ReadU32BE(); },
         [](const unsigned char* p) { return qFromBigEndian<quint32>(p); }},
        {"I16LE", 2, [](TReader& r) { return r.ReadI16LE(); },
         [](const unsigned char* p) { return qFromLittleEndian<qint16>(p); }},
        {"I16BE", 2, [](TReader& r) { return r.ReadI16BE(); },
         [](const unsigned char* p) { return qFromBigEndian<qint16>(p); }},
        {"I32LE", 4, [](TReader& r) { return r.ReadI32LE(); },
         [](const unsigned char* p) { return qFromLittleEndian<qint32>(p); }},
        {"I32BE", 4, [](TReader& r) { return r.ReadI32BE(); },
         [](const unsigned char* p) { return qFromBigEndian<qint32>(p); }},
        {"U16 by order LE", 2, [](TReader& r) { return r.ReadU16(boLittleEndian); },
         [](const unsigned char* p) { return qFromLittleEndian<quint16>(p); }},
        {"U32 by order BE", 4, [](TReader& r) { return r.ReadU32(boBigEndian); },
         [](const unsigned char* p) { return qFromBigEndian<quint32>(p); }},
    };
}

QString WriteBytesFile(const QString& name) {
    const QString path = FreshDir(QStringLiteral("bytecursor")) + QLatin1Char('/') + name;
    EXPECT_TRUE(WriteFile(path, QByteArray(reinterpret_cast<const char*>(Bytes), ByteCount)));
    return path;
}

} // namespace

TEST(ByteCursor, EveryReadAtEveryStartPosition) {
    for (const auto& kind : Kinds<TByteCursor>()) {
        for (std::size_t start = 0; start <= ByteCount; ++start) {
            SCOPED_TRACE(std::string(kind.Name) + " at " + std::to_string(start));
            TByteCursor c(Bytes, ByteCount);
            ASSERT_TRUE(c.Seek(start));
            const std::int64_t v = kind.Read(c);
            if (start + kind.Width <= ByteCount) {
                EXPECT_EQ(v, kind.Expected(Bytes + start));
                EXPECT_EQ(c.Position(), start + kind.Width);
                EXPECT_FALSE(c.Failed());
            } else {
                EXPECT_EQ(v, 0);
                EXPECT_EQ(c.Position(), start);
                EXPECT_TRUE(c.Failed());
            }
        }
    }
}

TEST(ByteCursor, FileReaderAgreesAtEveryStartPositionAndBufferSize) {
    const QString path = WriteBytesFile(QStringLiteral("bytes.bin"));
    // Buffers of 1 to 5 bytes make reads straddle two or more blocks.
    for (std::size_t bufferSize : {1, 2, 3, 5, 4096}) {
        for (const auto& kind : Kinds<TFileReader>()) {
            for (std::size_t start = 0; start <= ByteCount; ++start) {
                SCOPED_TRACE(std::string(kind.Name) + " at " + std::to_string(start) + ", buffer " +
                             std::to_string(bufferSize));
                TFileReader r(bufferSize);
                ASSERT_TRUE(r.Open(path));
                // Reading up to start first leaves a partly used block behind.
                std::vector<unsigned char> head(start);
                ASSERT_EQ(r.Read(head.data(), start), start);
                const std::int64_t v = kind.Read(r);
                if (start + kind.Width <= ByteCount) {
                    EXPECT_EQ(v, kind.Expected(Bytes + start));
                    EXPECT_EQ(r.Position(), start + kind.Width);
                    EXPECT_FALSE(r.Failed());
                } else {
                    EXPECT_EQ(v, 0);
                    EXPECT_EQ(r.Position(), start);
                    EXPECT_TRUE(r.Failed());
                    // Nothing was lost: the bytes left are still there.
                    std::vector<unsigned char> rest(ByteCount);
                    EXPECT_EQ(r.Read(rest.data(), rest.size()), ByteCount - start);
                    EXPECT_EQ(std::memcmp(rest.data(), Bytes + start, ByteCount - start), 0);
                }
            }
        }
    }
}

TEST(ByteCursor, FailureStaysUntilClearedAndLaterReadsGoOn) {
    // Three bytes left: the 32-bit read fails, the 16-bit one after it works.
    TByteCursor c(Bytes, ByteCount);
    ASSERT_TRUE(c.Seek(ByteCount - 3));
    EXPECT_EQ(c.ReadU32LE(), 0u);
    EXPECT_TRUE(c.Failed());
    EXPECT_EQ(c.ReadU16BE(), 0xC5D6u);
    EXPECT_TRUE(c.Failed()) << "a later good read does not hide the short one";
    EXPECT_EQ(c.ReadU8(), 0xE7u);
    EXPECT_EQ(c.Remaining(), 0u);
    c.ClearFailed();
    EXPECT_FALSE(c.Failed());
    EXPECT_EQ(c.ReadU8(), 0u);
    EXPECT_TRUE(c.Failed());
}

TEST(ByteCursor, FileReaderOpenClearsFailureAndClosedReaderFails) {
    const QString path = WriteBytesFile(QStringLiteral("reopen.bin"));
    TFileReader r(4);
    EXPECT_EQ(r.ReadU16LE(), 0u) << "not open";
    EXPECT_TRUE(r.Failed());
    ASSERT_TRUE(r.Open(path));
    EXPECT_FALSE(r.Failed());
    ASSERT_TRUE(r.Seek(ByteCount - 1));
    EXPECT_EQ(r.ReadU16LE(), 0u);
    EXPECT_TRUE(r.Failed());
    ASSERT_TRUE(r.Open(path));
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.ReadU32BE(), 0x8192A3B4u);
    // A seek back within the block and a seek past it both read the right bytes.
    ASSERT_TRUE(r.Seek(1));
    EXPECT_EQ(r.ReadU16LE(), 0xA392u);
    ASSERT_TRUE(r.Seek(5));
    EXPECT_EQ(r.ReadU16LE(), 0xE7D6u);
    EXPECT_FALSE(r.Failed());
}

TEST(ByteCursor, BoundsOfSeekSkipAndRead) {
    TByteCursor c(Bytes, ByteCount);
    EXPECT_FALSE(c.Seek(ByteCount + 1));
    EXPECT_EQ(c.Position(), 0u);
    EXPECT_TRUE(c.Skip(ByteCount));
    EXPECT_FALSE(c.Skip(1));
    EXPECT_TRUE(c.Seek(2));
    // A skip so large that position + count wraps is refused.
    EXPECT_FALSE(c.Skip(SIZE_MAX));
    EXPECT_EQ(c.Position(), 2u);

    unsigned char out[8] = {};
    EXPECT_FALSE(c.ReadExact(out, ByteCount - 1));
    EXPECT_EQ(c.Position(), 2u) << "a refused exact read takes nothing";
    EXPECT_EQ(c.ReadByte(), 0xA3);
    ASSERT_TRUE(c.Seek(2));
    EXPECT_EQ(c.Position(), 2u) << "a refused exact read takes nothing";
    EXPECT_EQ(c.Read(out, sizeof out), ByteCount - 2);
    EXPECT_EQ(out[0], 0xA3);
    EXPECT_EQ(c.Remaining(), 0u);

    // No data means no bytes, whatever size is claimed.
    TByteCursor none(nullptr, 100);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(none.ReadU8(), 0u);
    EXPECT_TRUE(none.Failed());
}
