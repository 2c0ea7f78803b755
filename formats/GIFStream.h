// The byte streams the GIF reader and writer work on: a bounded, seekable
// source over a file or a memory buffer, and a sink into memory or a new
// file. Reads never go past the end; a short read simply answers fewer bytes,
// and the GIF code decides whether that is an error.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace lumi::platform {
class TFileReader;
}

class QFile;

namespace lumi::formats {

// A stream operation the medium refused (a file that cannot be created or
// written, a write into a read-only stream).
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TGIFStream {
public:
    virtual ~TGIFStream();

    // Up to count bytes; answers how many were read (0 at the end).
    virtual std::size_t Read(void* dest, std::size_t count) = 0;
    // Writes all bytes or raises EStreamError.
    virtual void Write(const void* src, std::size_t count) = 0;
    virtual std::uint64_t Position() const = 0;
    virtual std::uint64_t Size() const = 0;
    // Positions beyond the end are clamped to the end.
    virtual void Seek(std::uint64_t position) = 0;

    // One byte, or -1 at the end.
    virtual int ReadByte();
    void WriteByte(std::uint8_t value) { Write(&value, 1); }
    // Steps back over the byte just read.
    void StepBack() { Seek(Position() - 1); }
    void Skip(std::uint64_t count);
    std::uint64_t Remaining() const { return Size() - Position(); }
};

// Reads from, and writes into, a byte array held by the stream. A stream made
// over an outside buffer with FromRawData copies nothing until written.
class TGIFMemoryStream final : public TGIFStream {
public:
    TGIFMemoryStream() = default;
    explicit TGIFMemoryStream(QByteArray bytes) : FBytes(std::move(bytes)) {}
    static TGIFMemoryStream FromRawData(const void* data, std::size_t size);

    std::size_t Read(void* dest, std::size_t count) override;
    void Write(const void* src, std::size_t count) override;
    std::uint64_t Position() const override { return FPosition; }
    std::uint64_t Size() const override { return static_cast<std::uint64_t>(FBytes.size()); }
    void Seek(std::uint64_t position) override;
    int ReadByte() override {
        if (FPosition >= static_cast<std::uint64_t>(FBytes.size())) return -1;
        return static_cast<unsigned char>(FBytes.constData()[FPosition++]);
    }

    const QByteArray& Bytes() const { return FBytes; }

private:
    QByteArray FBytes;
    std::uint64_t FPosition = 0;
};

// A file opened either for reading (regular files only, read-only) or
// created for writing (an existing file is replaced).
class TGIFFileStream final : public TGIFStream {
public:
    enum TMode : std::uint8_t { fmOpenRead, fmCreate };
    // Raises EStreamError when the file cannot be opened or created.
    TGIFFileStream(const QString& fileName, TMode mode);
    ~TGIFFileStream() override;

    std::size_t Read(void* dest, std::size_t count) override;
    void Write(const void* src, std::size_t count) override;
    std::uint64_t Position() const override;
    std::uint64_t Size() const override;
    void Seek(std::uint64_t position) override;
    int ReadByte() override;
    // Writes what is buffered; raises EStreamError on failure.
    void Flush();

private:
    std::unique_ptr<platform::TFileReader> FReader;
    std::unique_ptr<QFile> FWriter;
};

} // namespace lumi::formats
