// Memory and file streams for the GIF reader and writer.
#include "formats/GIFStream.h"

#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace lumi::formats {

TGIFStream::~TGIFStream() = default;

int TGIFStream::ReadByte() {
    std::uint8_t b = 0;
    return Read(&b, 1) == 1 ? b : -1;
}

// Compares count with the bytes left instead of adding it to pos, so a huge count cannot overflow:
// with size 10, pos 4 and count 8, 6 bytes are left, and the stream seeks to 10.
void TGIFStream::Skip(std::uint64_t count) {
    const std::uint64_t pos = Position();
    Seek(count >= Size() - std::min(pos, Size()) ? Size() : pos + count);
}

TGIFMemoryStream TGIFMemoryStream::FromRawData(const void* data, std::size_t size) {
    // QByteArray sizes are signed; a view larger than that is cut, which can
    // only shorten what the reader sees.
    const auto n = static_cast<qsizetype>(
        std::min<std::size_t>(size, static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())));
    return TGIFMemoryStream(QByteArray::fromRawData(static_cast<const char*>(data), n));
}

// Copies only what is left: with size 10, position 7 and count 5, 3 bytes are copied and the
// position becomes 10.
std::size_t TGIFMemoryStream::Read(void* dest, std::size_t count) {
    const std::uint64_t size = Size();
    if (FPosition >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - FPosition));
    std::memcpy(dest, FBytes.constData() + FPosition, n);
    FPosition += n;
    return n;
}

// Overwrites from the current position and grows the array when the write runs past the end. Seek
// never goes beyond the end, so no gap is left.
void TGIFMemoryStream::Write(const void* src, std::size_t count) {
    if (count == 0) return;
    const auto pos = static_cast<qsizetype>(FPosition);
    const auto n = static_cast<qsizetype>(count);
    if (pos + n > FBytes.size()) FBytes.resize(pos + n);
    std::memcpy(FBytes.data() + pos, src, count);
    FPosition += count;
}

void TGIFMemoryStream::Seek(std::uint64_t position) {
    FPosition = std::min(position, Size());
}

// Any mode other than fmOpenRead creates the file. Reading goes through a reader with a 64 KiB
// buffer.
TGIFFileStream::TGIFFileStream(const QString& fileName, TMode mode) {
    if (mode == fmOpenRead) {
        FReader = std::make_unique<platform::TFileReader>(64 * 1024);
        if (!FReader->Open(fileName))
            throw EStreamError("Cannot open file \"" + platform::ShownName(fileName).toStdString() + "\"");
    } else {
        // Opened by the name's own bytes (NativeNames.h).
        FWriter = std::make_unique<QFile>();
        const int fd = ::open(platform::NativeName(fileName).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        // On success, AutoCloseHandle hands the descriptor to the QFile. If the QFile cannot take
        // it, the descriptor is still ours and is closed before raising.
        if (fd < 0 || !FWriter->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            platform::CloseDescriptor(fd);
            throw EStreamError("Cannot create file \"" + platform::ShownName(fileName).toStdString() + "\"");
        }
    }
}

TGIFFileStream::~TGIFFileStream() {
    // A failed final flush cannot be reported from a destructor; SaveToFile
    // flushes explicitly so that its caller sees the failure.
    if (FWriter) FWriter->close();
}

// A stream created for writing reads nothing and reports the end.
std::size_t TGIFFileStream::Read(void* dest, std::size_t count) {
    if (!FReader) return 0;
    return FReader->Read(dest, count);
}

int TGIFFileStream::ReadByte() {
    return FReader ? FReader->ReadByte() : -1;
}

// A stream opened for reading has no writer, so every write raises, even one of zero bytes.
void TGIFFileStream::Write(const void* src, std::size_t count) {
    if (!FWriter) throw EStreamError("Stream write error");
    if (count == 0) return;
    if (FWriter->write(static_cast<const char*>(src), static_cast<qint64>(count)) !=
        static_cast<qint64>(count))
        throw EStreamError("Stream write error");
}

void TGIFFileStream::Flush() {
    if (FWriter && !FWriter->flush()) throw EStreamError("Stream write error");
}

// After construction exactly one of FReader and FWriter is set, so without a reader the writer is
// used.
std::uint64_t TGIFFileStream::Position() const {
    if (FReader) return FReader->Position();
    return static_cast<std::uint64_t>(FWriter->pos());
}

std::uint64_t TGIFFileStream::Size() const {
    if (FReader) return FReader->Size();
    return static_cast<std::uint64_t>(FWriter->size());
}

// Clamps with Size(), which comes from whichever side is open.
void TGIFFileStream::Seek(std::uint64_t position) {
    position = std::min(position, Size());
    if (FReader)
        FReader->Seek(position);
    else
        FWriter->seek(static_cast<qint64>(position));
}

} // namespace lumi::formats
