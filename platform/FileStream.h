// Read-only access to a regular file for the header readers and decoders.
// Opening refuses anything that is not a regular file (a FIFO called x.gif
// must not block a reader), every open is read-only and owns its descriptor,
// and reads go through a small buffer so byte-wise parsers cost one system
// call per block. The typed reads (ByteCursor.h) take stored integers in
// either byte order straight from that buffer.
#pragma once

#include "platform/ByteCursor.h"

#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumi::platform {

class TFileReader : public TTypedReads<TFileReader> {
public:
    explicit TFileReader(std::size_t bufferSize = 4096);
    ~TFileReader();
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    // False when the file is missing, unreadable or not a regular file.
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return FFd >= 0; }

    // Reads up to count bytes; returns how many were read (0 at the end or on error).
    std::size_t Read(void* dest, std::size_t count);
    // Reads exactly count bytes or returns false.
    bool ReadExact(void* dest, std::size_t count);
    // One byte, or -1 at the end.
    int ReadByte();
    bool Seek(std::uint64_t position);
    bool Skip(std::uint64_t count);
    std::uint64_t Position() const;
    std::uint64_t Size() const { return FSize; }

    // count (at most 8) contiguous bytes stepped over, or nullptr with the
    // position unchanged; the pointer holds until the next read or seek.
    const unsigned char* Take(std::size_t count);

private:
    bool Fill();

    int FFd = -1;
    std::uint64_t FSize = 0;
    std::uint64_t FBufferStart = 0; // file offset of FBuffer[0]
    std::size_t FBufferLen = 0;
    std::size_t FBufferPos = 0;
    std::vector<unsigned char> FBuffer;
    unsigned char FScratch[8] = {}; // a typed read that straddles two blocks
};

// Opens path read-only with O_NONBLOCK and keeps it only when it is a regular
// file; returns the descriptor or -1.
int OpenRegularFile(const QString& path);
// The same as a Qt device, for Qt's readers: they would open a name by
// Qt's own encoding of it, which loses bytes that are not UTF-8. False, with
// file closed, when path is no regular file.
bool OpenRegularFile(const QString& path, QFile& file);
// True when path names a regular file (following links).
bool IsRegularFile(const QString& path);

} // namespace lumi::platform
