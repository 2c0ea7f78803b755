// Typed reads of stored integers (8, 16 and 32 bits, little- and big-endian)
// for the header readers, and a cursor that makes them over a memory buffer.
// The format readers take their header fields through these reads instead
// of shifting bytes themselves, so the bounds check and the byte order live
// once; only the pixel and LZW bit loops load their words directly.
//
// A read that finds fewer bytes than it needs answers 0, leaves the position
// where it was and sets Failed(), which stays set until cleared; a parser can
// therefore take a whole header field by field and check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumi::platform {

enum TByteOrder : std::uint8_t { boLittleEndian, boBigEndian };

namespace detail {

constexpr std::uint16_t LoadU16(const unsigned char* p, TByteOrder order) {
    return order == boLittleEndian ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                                   : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

constexpr std::uint32_t LoadU32(const unsigned char* p, TByteOrder order) {
    return order == boLittleEndian ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                                   : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                         std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace detail

// The typed reads, shared by every byte reader. TReader provides
//   const unsigned char* Take(std::size_t count)
// which hands out count contiguous bytes and steps over them, or answers
// nullptr and leaves the position unchanged (count is at most 8).
template <class TReader> class TTypedReads {
public:
    std::uint8_t ReadU8() {
        const unsigned char* p = Get(1);
        return p ? p[0] : 0;
    }
    std::uint16_t ReadU16(TByteOrder order) {
        const unsigned char* p = Get(2);
        return p ? detail::LoadU16(p, order) : 0;
    }
    std::uint32_t ReadU32(TByteOrder order) {
        const unsigned char* p = Get(4);
        return p ? detail::LoadU32(p, order) : 0;
    }
    std::int16_t ReadI16(TByteOrder order) { return static_cast<std::int16_t>(ReadU16(order)); }
    std::int32_t ReadI32(TByteOrder order) { return static_cast<std::int32_t>(ReadU32(order)); }

    std::uint16_t ReadU16LE() { return ReadU16(boLittleEndian); }
    std::uint16_t ReadU16BE() { return ReadU16(boBigEndian); }
    std::uint32_t ReadU32LE() { return ReadU32(boLittleEndian); }
    std::uint32_t ReadU32BE() { return ReadU32(boBigEndian); }
    std::int16_t ReadI16LE() { return ReadI16(boLittleEndian); }
    std::int16_t ReadI16BE() { return ReadI16(boBigEndian); }
    std::int32_t ReadI32LE() { return ReadI32(boLittleEndian); }
    std::int32_t ReadI32BE() { return ReadI32(boBigEndian); }

    // True once a typed read ran short.
    bool Failed() const { return FFailed; }
    void ClearFailed() { FFailed = false; }

protected:
    bool FFailed = false;

private:
    const unsigned char* Get(std::size_t count) {
        const unsigned char* p = static_cast<TReader*>(this)->Take(count);
        if (!p) FFailed = true;
        return p;
    }
};

// A read position over bytes the caller keeps alive.
class TByteCursor : public TTypedReads<TByteCursor> {
public:
    TByteCursor() = default;
    TByteCursor(const void* data, std::size_t size)
        : FData(static_cast<const unsigned char*>(data)), FSize(data ? size : 0) {}

    std::size_t Size() const { return FSize; }
    std::size_t Position() const { return FPosition; }
    std::size_t Remaining() const { return FSize - FPosition; }
    const unsigned char* Data() const { return FData; }

    // False (position unchanged) beyond the end.
    bool Seek(std::size_t position) {
        if (position > FSize) return false;
        FPosition = position;
        return true;
    }
    bool Skip(std::size_t count) { return count <= Remaining() && Seek(FPosition + count); }

    // One byte, or -1 at the end.
    int ReadByte() { return FPosition < FSize ? FData[FPosition++] : -1; }
    // Up to count bytes; answers how many were copied.
    std::size_t Read(void* dest, std::size_t count) {
        const std::size_t n = count < Remaining() ? count : Remaining();
        if (n) std::memcpy(dest, FData + FPosition, n);
        FPosition += n;
        return n;
    }
    // Exactly count bytes, or false with nothing taken.
    bool ReadExact(void* dest, std::size_t count) {
        if (count > Remaining()) return false;
        Read(dest, count);
        return true;
    }

    // count contiguous bytes stepped over, or nullptr (position unchanged).
    const unsigned char* Take(std::size_t count) {
        if (count > Remaining()) return nullptr;
        const unsigned char* p = FData + FPosition;
        FPosition += count;
        return p;
    }

private:
    const unsigned char* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FPosition = 0;
};

} // namespace lumi::platform
