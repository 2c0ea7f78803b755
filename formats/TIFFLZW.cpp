// TIFF LZW (TIFF 6.0, section 13): codes of 9 to 12 bits packed most
// significant bit first; 256 clears the table, 257 ends the strip; codes from
// 258 name strings learnt on the way, each the previous string plus the first
// byte of the next one. TIFF widens the codes one code early (after 510, 1022
// and 2046 entries), unlike GIF.
#include "formats/TIFFLZW.h"

#include <cstring>

namespace lumi::formats {

TLZW::TLZW() : FTable(MaxCode + 1) {}

TLZWResult TLZW::Decode(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                        std::size_t outputSize, std::size_t& written) {
    std::size_t inPos = 0;
    std::size_t pos = 0;
    std::uint32_t bits = 0; // pending input bits, the newest in the low end
    int bitCount = 0;
    int width = 9;
    int nextCode = FirstCode;

    // Where the previous code's string was written, and its length. Before
    // any code the previous string counts as the single byte 0 (FSeed).
    const std::uint8_t* prev = FSeed;
    std::uint32_t prevLen = 1;
    bool prevInOutput = false;
    FSeed[0] = 0;

    auto readCode = [&](int& code) -> bool {
        while (bitCount < width) {
            if (inPos >= inputSize) return false;
            bits = (bits << 8) | input[inPos++];
            bitCount += 8;
        }
        bitCount -= width;
        code = static_cast<int>((bits >> bitCount) & ((1u << width) - 1));
        return true;
    };
    auto finish = [&](TLZWResult r) {
        written = pos;
        return r;
    };
    // Learns "previous string + first byte of the string now at pos".
    auto addString = [&]() -> bool {
        if (nextCode > MaxCode) return false;
        if (prevInOutput) {
            FTable[nextCode] = {prev, prevLen + 1};
        } else {
            FSeed[1] = output[pos];
            FTable[nextCode] = {FSeed, 2};
        }
        ++nextCode;
        if (nextCode + 1 == (1 << width) && width < 12) ++width;
        return true;
    };

    int code = 0;
    for (;;) {
        if (!readCode(code)) return finish(lzwShort);
        if (code == EndCode) return finish(lzwEnd);
        if (code == ClearCode) {
            width = 9;
            nextCode = FirstCode;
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
            prevInOutput = true;
            ++pos;
            continue;
        }
        if (pos >= outputSize) return finish(lzwFull);
        const std::size_t room = outputSize - pos;
        std::uint8_t* dest = output + pos;
        if (code < nextCode) {
            std::uint32_t len;
            if (code < ClearCode) {
                *dest = static_cast<std::uint8_t>(code);
                len = 1;
            } else {
                const TEntry& e = FTable[code];
                len = e.Length;
                if (len <= 16 && room >= 16 && e.Bytes != FSeed) {
                    // Most strings are short: copy 16 bytes through registers.
                    // Bytes past the string land where the next strings go,
                    // inside the buffer, and are overwritten there.
                    std::uint64_t a, b;
                    std::memcpy(&a, e.Bytes, 8);
                    std::memcpy(&b, e.Bytes + 8, 8);
                    std::memcpy(dest, &a, 8);
                    std::memcpy(dest + 8, &b, 8);
                } else {
                    // Entries lie wholly in the output written so far, so the
                    // copy never overlaps its destination.
                    std::memcpy(dest, e.Bytes, len <= room ? len : room);
                }
            }
            if (len > room) {
                pos = outputSize;
                return finish(lzwFull);
            }
            if (!addString()) return finish(lzwCorrupt);
            prev = dest;
            prevLen = len;
            prevInOutput = true;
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
            prevInOutput = true;
            pos += len;
        } else {
            return finish(lzwCorrupt);
        }
    }
}

} // namespace lumi::formats
