// TIFF LZW (TIFF 6.0, section 13): codes of 9 to 12 bits packed most
// significant bit first; 256 clears the table, 257 ends the strip; codes from
// 258 name strings learnt on the way, each the previous string plus the first
// byte of the next one. TIFF widens the codes one code early (after 510, 1022
// and 2046 entries), unlike GIF.
#include "formats/TIFFLZW.h"

#include <cstring>

namespace lumi::formats {

namespace {

// The strings of the literal codes, with slack behind them for the 16-byte
// copies below.
struct TLiterals {
    std::uint8_t Bytes[256 + 16] = {};
    constexpr TLiterals() {
        for (int i = 0; i < 256; ++i)
            Bytes[i] = static_cast<std::uint8_t>(i);
    }
};
constexpr TLiterals Literals;

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

} // namespace

TLZW::TLZW() : FTable(MaxCode + 1) {
    // Literal codes go through the table like learnt strings, so the loop
    // has no branch on the kind of code.
    for (int i = 0; i < ClearCode; ++i)
        FTable[std::size_t(i)] = {Literals.Bytes + i, 1};
}

// The loop keeps all of its state in locals: output is written through a
// byte pointer, which may alias anything, so members read in the loop would
// be loaded again after every store.
TLZWResult TLZW::Decode(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                        std::size_t outputSize, std::size_t& written, TLZWResume* resume) {
    TEntry* const table = FTable.data();
    std::size_t inPos = 0;
    std::size_t pos = 0;
    // Pending input bits, left-aligned: the next code is in the top bits.
    // Bits below bitCount may already hold the start of the next input byte
    // (the same bits a refill puts there again).
    std::uint64_t bits = 0;
    int bitCount = 0;
    int width = 9;
    int nextCode = FirstCode;
    int widen = (1 << 9) - 1; // nextCode at which the codes get one bit wider

    // The string "previous code 0 followed by a byte" for a strip that does
    // not begin with Clear: its first byte lies outside the output. Before
    // any code the previous string counts as that single byte 0.
    std::uint8_t seed[16] = {};
    const std::uint8_t* prev = seed;
    std::uint32_t prevLen = 1;

    auto refill = [&] {
        if (inputSize - inPos >= 8) {
            bits |= LoadBigEndian64(input + inPos) >> bitCount;
            inPos += std::size_t(63 - bitCount) >> 3;
            bitCount |= 56;
        } else {
            while (bitCount <= 56 && inPos < inputSize) {
                bits |= std::uint64_t(input[inPos++]) << (56 - bitCount);
                bitCount += 8;
            }
        }
    };
    auto readCode = [&](int& code) -> bool {
        if (bitCount < width) {
            refill();
            if (bitCount < width) return false;
        }
        code = static_cast<int>(bits >> (64 - width));
        bits <<= width;
        bitCount -= width;
        return true;
    };
    auto finish = [&](TLZWResult r) {
        written = pos;
        return r;
    };
    // Learns "previous string + first byte of the string now at pos".
    auto addString = [&]() -> bool {
        if (nextCode > MaxCode) return false;
        if (prev == seed) [[unlikely]]
            seed[1] = output[pos];
        table[nextCode] = {prev, prevLen + 1};
        if (++nextCode == widen) {
            ++width;
            widen = width < 12 ? (1 << width) - 1 : MaxCode + 2;
        }
        return true;
    };

    int code = 0;
    // A resumed call goes on right behind the Clear code it paused at.
    bool afterClear = false;
    if (resume && resume->BitPosition > 0) {
        const std::uint64_t bit = resume->BitPosition;
        if (bit / 8 > inputSize) return finish(lzwShort);
        inPos = std::size_t(bit / 8);
        refill();
        const int drop = int(bit % 8);
        if (bitCount < drop) return finish(lzwShort);
        bits <<= drop;
        bitCount -= drop;
        afterClear = true;
    }
    for (;;) {
        if (afterClear) [[unlikely]] {
            afterClear = false;
            code = ClearCode;
        } else if (!readCode(code)) {
            return finish(lzwShort);
        }
        if (unsigned(code - ClearCode) < 2u) [[unlikely]] {
            if (code == EndCode) return finish(lzwEnd);
            if (resume && pos >= resume->PauseAfter && pos > 0) {
                resume->BitPosition = std::uint64_t(inPos) * 8 - std::uint64_t(bitCount);
                return finish(lzwPaused);
            }
            width = 9;
            nextCode = FirstCode;
            widen = (1 << 9) - 1;
            do {
                if (!readCode(code)) return finish(lzwShort);
            } while (code == ClearCode);
            if (code == EndCode) return finish(lzwEnd);
            // After a Clear only a literal is meaningful; anything else would
            // name a string of the table before the Clear.
            if (code > ClearCode) return finish(lzwCorrupt);
            if (pos >= outputSize) return finish(lzwFull);
            output[pos] = static_cast<std::uint8_t>(code);
            prev = output + pos;
            prevLen = 1;
            ++pos;
            continue;
        }
        const std::size_t room = outputSize - pos;
        if (room == 0) return finish(lzwFull);
        std::uint8_t* dest = output + pos;
        if (code < nextCode) [[likely]] {
            const TEntry e = table[code];
            const std::uint32_t len = e.Length;
            if (len <= 16 && room >= 16) [[likely]] {
                // Most strings are short: copy 16 bytes through registers.
                // Bytes past the string land where the next strings go,
                // inside the buffer, and are overwritten there.
                std::uint64_t a, b;
                std::memcpy(&a, e.Bytes, 8);
                std::memcpy(&b, e.Bytes + 8, 8);
                std::memcpy(dest, &a, 8);
                std::memcpy(dest + 8, &b, 8);
            } else {
                // Entries lie wholly in the output written so far (or in the
                // literals and the seed), so the copy never overlaps.
                std::memcpy(dest, e.Bytes, len <= room ? len : room);
                if (len > room) {
                    pos = outputSize;
                    return finish(lzwFull);
                }
            }
            if (!addString()) return finish(lzwCorrupt);
            prev = dest;
            prevLen = len;
            pos += len;
        } else if (code == nextCode) {
            // The string being defined: previous string plus its own first byte.
            const std::uint32_t len = prevLen + 1;
            if (len > room) {
                std::memmove(dest, prev, room);
                pos = outputSize;
                return finish(lzwFull);
            }
            std::memmove(dest, prev, prevLen);
            dest[prevLen] = prev[0];
            if (!addString()) return finish(lzwCorrupt);
            prev = dest;
            prevLen = len;
            pos += len;
        } else {
            return finish(lzwCorrupt);
        }
    }
}

} // namespace lumi::formats
