/*
 * Opens files only after checking on the open descriptor that they are regular, and reads them
 * through TFileReader. The reader owns one descriptor and reads with pread at absolute offsets, so
 * it keeps no file position of its own. It keeps a buffered window of FBufferLen bytes starting at
 * file offset FBufferStart, with FBufferPos as the cursor inside it. Seek only moves or empties
 * that window, and the next Fill reads from wherever the window ends. Open must come first; after
 * Close every read returns 0 or -1.
 */
#include "platform/FileStream.h"

#include "platform/FileSystem.h"
#include "platform/NativeNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumi::platform {

int OpenRegularFile(const QString& path) {
    if (path.isEmpty()) return -1;
    const QByteArray name = NativeName(path);
    // O_NONBLOCK so that opening a FIFO never waits for a writer; the type
    // check on the open descriptor then refuses it.
    int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    const auto st = DescriptorStatus(fd);
    if (!st || !st->IsFile()) {
        CloseDescriptor(fd);
        return -1;
    }
    // O_NONBLOCK has no effect on regular files, so it can stay set.
    return fd;
}

bool OpenRegularFile(const QString& path, QFile& file) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    // With AutoCloseHandle the QFile closes the descriptor when it closes, so it is closed here
    // only when the open fails.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    ::close(fd);
    return false;
}

bool IsRegularFile(const QString& path) {
    const auto st = FileStatus(path);
    return st && st->IsFile();
}

// A zero size would make every pread ask for 0 bytes, which reads as the end of the file, so 4096
// is used instead.
TFileReader::TFileReader(std::size_t bufferSize) : FBuffer(bufferSize ? bufferSize : 4096) {}

TFileReader::~TFileReader() {
    Close();
}

bool TFileReader::Open(const QString& path) {
    Close();
    FFd = OpenRegularFile(path);
    if (FFd < 0) return false;
    const auto st = DescriptorStatus(FFd);
    if (!st) {
        Close();
        return false;
    }
    // The size is taken once at open, so later growth of the file is not reported.
    FSize = static_cast<std::uint64_t>(st->Size);
    FBufferStart = 0;
    FBufferLen = FBufferPos = 0;
    FFailed = false;
    return true;
}

void TFileReader::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FSize = 0;
    FBufferStart = 0;
    FBufferLen = FBufferPos = 0;
    FFailed = false;
}

bool TFileReader::Fill() {
    if (FFd < 0) return false;
    // The window moves past the bytes it held: with start 4096 and length 4096, the next pread
    // starts at 8192. After a Seek the length is 0, so it reads at the sought offset.
    FBufferStart += FBufferLen;
    FBufferLen = FBufferPos = 0;
    for (;;) {
        ssize_t n = ::pread(FFd, FBuffer.data(), FBuffer.size(), static_cast<off_t>(FBufferStart));
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file; any error other than EINTR also ends the read.
        if (n <= 0) return false;
        FBufferLen = static_cast<std::size_t>(n);
        return true;
    }
}

std::size_t TFileReader::Read(void* dest, std::size_t count) {
    auto* out = static_cast<unsigned char*>(dest);
    std::size_t done = 0;
    while (done < count) {
        if (FBufferPos == FBufferLen) {
            // Large reads bypass the buffer.
            if (count - done >= FBuffer.size() && FFd >= 0) {
                const std::uint64_t at = FBufferStart + FBufferLen;
                ssize_t n = ::pread(FFd, out + done, count - done, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
                FBufferStart = at + static_cast<std::uint64_t>(n);
                FBufferLen = FBufferPos = 0;
                continue;
            }
            if (!Fill()) break;
        }
        std::size_t take = std::min(count - done, FBufferLen - FBufferPos);
        std::memcpy(out + done, FBuffer.data() + FBufferPos, take);
        FBufferPos += take;
        done += take;
    }
    return done;
}

bool TFileReader::ReadExact(void* dest, std::size_t count) {
    return Read(dest, count) == count;
}

int TFileReader::ReadByte() {
    if (FBufferPos == FBufferLen && !Fill()) return -1;
    return FBuffer[FBufferPos++];
}

const unsigned char* TFileReader::Take(std::size_t count) {
    // Larger requests could not be served from the 8-byte FScratch when they straddle two blocks.
    if (count > sizeof FScratch) return nullptr;
    if (FBufferLen - FBufferPos >= count) {
        const unsigned char* p = FBuffer.data() + FBufferPos;
        FBufferPos += count;
        return p;
    }
    const std::uint64_t at = Position();
    if (ReadExact(FScratch, count)) return FScratch;
    // A short read has moved the position, so it is put back to where the Take began.
    Seek(at);
    return nullptr;
}

std::uint64_t TFileReader::Position() const {
    return FBufferStart + FBufferPos;
}

bool TFileReader::Seek(std::uint64_t position) {
    if (FFd < 0) return false;
    // A target anywhere inside the window, its end included, only moves the cursor. Any other
    // target empties the window, and the offset is not checked against the size: past the end, the
    // next read simply returns 0.
    if (position >= FBufferStart && position <= FBufferStart + FBufferLen) {
        FBufferPos = static_cast<std::size_t>(position - FBufferStart);
        return true;
    }
    FBufferStart = position;
    FBufferLen = FBufferPos = 0;
    return true;
}

bool TFileReader::Skip(std::uint64_t count) {
    return Seek(Position() + count);
}

} // namespace lumi::platform
