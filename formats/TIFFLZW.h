// The LZW decoder of the TIFF reader: turns one LZW-compressed strip held in
// memory into its uncompressed bytes, with hard bounds on both buffers so that
// a damaged strip can only end early, never read or write outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumi::formats {

// How a strip's decoding ended.
enum TLZWResult : std::uint8_t {
    lzwEnd,     // End of information reached
    lzwFull,    // the output buffer is full; the rest of the strip is not needed
    lzwShort,   // the input ran out before End of information (output is partial)
    lzwCorrupt, // a code outside the table, or a table that would grow past 4095
    lzwPaused,  // stopped at a Clear code, as TLZWResume asked; Decode goes on from there
};

// Decoding a strip in pieces: at a Clear code the table forgets every string,
// so nothing decoded before it is needed again, and the caller may take the
// output and decode the rest into the same buffer. Between two Clear codes
// a valid strip decodes to at most MaxSpan bytes (each code adds an entry,
// each entry is one byte longer than an earlier one at most).
struct TLZWResume {
    static constexpr std::size_t MaxSpan = 3840 * 3841 / 2 + 3840;
    // Pause at the first Clear code once this many bytes were written.
    std::size_t PauseAfter = 0;
    // Where the next call starts, in bits of the input; 0 before the first.
    std::uint64_t BitPosition = 0;
};

class TLZW {
public:
    TLZW();
    // Decodes from input to output until End of information, the end of the
    // input or a full output; written receives the number of bytes decoded.
    // Each call starts with 9-bit codes and an empty table. With resume, the
    // call starts where the last one paused and may pause itself.
    TLZWResult Decode(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                      std::size_t outputSize, std::size_t& written, TLZWResume* resume = nullptr);

    static constexpr int ClearCode = 256;
    static constexpr int EndCode = 257;
    static constexpr int FirstCode = 258;
    static constexpr int MaxCode = 4095;

private:
    // A code's string is never copied into a store of its own: every string
    // that the table learns is the previous string followed by one byte, and
    // that is exactly what already stands in the output. An entry therefore
    // points at its bytes in the output buffer of the current strip.
    struct TEntry {
        const std::uint8_t* Bytes;
        std::uint32_t Length;
    };
    std::vector<TEntry> FTable;
};

} // namespace lumi::formats
