#include "platform/HelpArchive.h"

#include "platform/FileSystem.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumi::platform {

namespace {

// The run time's code for a read that ended before the bytes it wanted.
constexpr int ReadBeyondEndCode = 100;

void PutLE32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Closes now and reports whether the close succeeded.
    bool Close() {
        const int fd = FFd;
        FFd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int FFd;
};

} // namespace

QByteArray HelpNameField(QLatin1StringView name) {
    if (name.size() > HelpNameMaxLength) return {};
    QByteArray field(HelpNameFieldSize, '\0');
    field[0] = char(name.size());
    std::memcpy(field.data() + 1, name.data(), std::size_t(name.size()));
    return field;
}

bool IsHelpFileName(const QString& name) {
    return std::any_of(HelpFileTable.begin(), HelpFileTable.end(),
                       [&](QLatin1StringView n) { return name == n; });
}

EInOutError::EInOutError(int errorCode)
    : std::runtime_error(MessageOf(errorCode).toStdString()), FErrorCode(errorCode) {}

QString EInOutError::MessageOf(int errorCode) {
    if (errorCode == 2) return QStringLiteral("Datei nicht gefunden");
    return QStringLiteral("I/O-Fehler %1").arg(errorCode);
}

void WriteHelpArchive(const QString& sourceFolder, const QString& archivePath) {
    // The archive is written straight to its place, so a failure leaves what
    // was packed so far, as the developer expects from the packer.
    TFd out(
        ::open(QFile::encodeName(archivePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.Get() < 0) throw EInOutError(errno);
    QByteArray head;
    PutLE32(head, std::uint32_t(HelpFileTable.size()));
    if (!WriteAll(out.Get(), head.constData(), std::size_t(head.size()))) throw EInOutError(errno);

    for (QLatin1StringView name : HelpFileTable) {
        const QString path = sourceFolder + QLatin1Char('/') + name;
        errno = ENOENT;
        TFd in(OpenRegularFile(path));
        if (in.Get() < 0) throw EInOutError(errno ? errno : ENOENT);
        struct stat st {};
        if (::fstat(in.Get(), &st) != 0) throw EInOutError(errno);
        if (st.st_size > INT32_MAX) throw EInOutError(EFBIG);

        QByteArray entry = HelpNameField(name);
        PutLE32(entry, std::uint32_t(st.st_size));
        if (!WriteAll(out.Get(), entry.constData(), std::size_t(entry.size()))) throw EInOutError(errno);

        std::vector<char> buffer(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(in.Get(), buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EInOutError(errno);
            if (n == 0) throw EInOutError(ReadBeyondEndCode);
            got += std::size_t(n);
        }
        if (!WriteAll(out.Get(), buffer.data(), buffer.size())) throw EInOutError(errno);
    }
    if (!out.Close()) throw EInOutError(errno);
}

// ---- reader

bool THelpArchiveReader::OpenFile(const QString& path) {
    FInMemory = false;
    FPending = 0;
    return FFile.Open(path);
}

void THelpArchiveReader::OpenBuffer(const unsigned char* data, std::size_t size) {
    FFile.Close();
    FInMemory = true;
    FMemory = TByteCursor(data, size);
    FPending = 0;
}

std::size_t THelpArchiveReader::Read(void* dest, std::size_t count) {
    return FInMemory ? FMemory.Read(dest, count) : FFile.Read(dest, count);
}

std::uint64_t THelpArchiveReader::Remaining() const {
    if (FInMemory) return FMemory.Remaining();
    return FFile.Size() > FFile.Position() ? FFile.Size() - FFile.Position() : 0;
}

bool THelpArchiveReader::ReadCount(std::int32_t& count) {
    const auto take = [&count](auto& reader) {
        reader.ClearFailed();
        const std::uint32_t stored = reader.ReadU32LE();
        if (reader.Failed()) return false;
        count = std::int32_t(stored);
        return true;
    };
    return FInMemory ? take(FMemory) : take(FFile);
}

bool THelpArchiveReader::NextEntry(QString& name, std::uint32_t& size) {
    // An entry whose bytes were not read is skipped first.
    while (FPending > 0) {
        char skip[4096];
        const std::size_t n = Read(skip, std::min<std::size_t>(sizeof skip, FPending));
        if (n == 0) return false;
        FPending -= std::uint32_t(n);
    }
    unsigned char raw[HelpEntryHeaderSize];
    if (Read(raw, sizeof raw) != sizeof raw) return false;
    TByteCursor head(raw, sizeof raw);
    const int length = head.ReadU8();
    if (length > HelpNameMaxLength) return false;
    name = QString::fromLatin1(reinterpret_cast<const char*>(head.Take(HelpNameMaxLength)), length);
    // Only the table's plain names: nothing in the archive can point a
    // file anywhere but into the help folder.
    if (!IsHelpFileName(name)) return false;
    size = head.ReadU32LE();
    if (size > std::uint32_t(INT32_MAX) || size > Remaining()) return false;
    FPending = size;
    return true;
}

bool THelpArchiveReader::ReadData(const TSink& sink) {
    char block[65536];
    while (FPending > 0) {
        const std::size_t n = Read(block, std::min<std::size_t>(sizeof block, FPending));
        if (n == 0) return false;
        FPending -= std::uint32_t(n);
        if (sink && !sink(block, n)) return false;
    }
    return true;
}

// ---- unpacking and the fixed time

int UnpackHelpArchive(const QString& archivePath, const QString& helpFolder) {
    THelpArchiveReader reader;
    if (!reader.OpenFile(archivePath)) return 0;
    std::int32_t count = 0;
    if (!reader.ReadCount(count)) return 0;
    TFd folder(
        ::open(QFile::encodeName(helpFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) return 0;

    const std::int64_t stamp = HelpFileTime();
    int unpacked = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        QString name;
        std::uint32_t size = 0;
        if (!reader.NextEntry(name, size)) break;
        const QByteArray fileName = QFile::encodeName(name);
        TFd target(::openat(folder.Get(), fileName.constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (target.Get() < 0) break;
        const bool ok =
            reader.ReadData([&](const char* data, std::size_t n) { return WriteAll(target.Get(), data, n); });
        if (ok) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(stamp), 0}};
            ::futimens(target.Get(), times);
        }
        if (!target.Close() || !ok) {
            // A file that did not get all its bytes is not a help file.
            ::unlinkat(folder.Get(), fileName.constData(), 0);
            break;
        }
        ++unpacked;
    }
    return unpacked;
}

std::int64_t DosDateTimeToUnix(std::uint16_t date, std::uint16_t time) {
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return QDateTime(d, t, Qt::UTC).toSecsSinceEpoch();
}

std::int64_t HelpFileTime() {
    return DosDateTimeToUnix(0x26AA, 0x0BC0);
}

bool StampFileTime(const QString& path) {
    TFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(HelpFileTime()), 0}};
    return ::futimens(fd.Get(), times) == 0;
}

} // namespace lumi::platform
