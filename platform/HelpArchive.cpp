/*
 * Packs the fixed help file table into one archive and reads it back. WriteHelpArchive reads each
 * source file whole and writes the count, then each entry's name field, size and bytes, through
 * ReplaceFileContents. THelpArchiveReader is driven as ReadCount once, then NextEntry and ReadData
 * in turn; FPending holds the current entry's unread bytes, so an entry that was not read is
 * skipped by the next NextEntry. UnpackHelpArchive runs that loop and writes each entry through
 * ReplaceFileContents. Writer callbacks keep their own errno in a captured local, because the
 * result only says that the writer failed.
 */
#include "platform/HelpArchive.h"

#include "platform/FileSystem.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace lumi::platform {

namespace {

// The run time's code for a read that ended before the bytes it wanted.
constexpr int ReadBeyondEndCode = 100;

// Appends the least significant byte first: 0x01020304 appends 04 03 02 01.
void PutLE32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Closes its descriptor when it leaves scope, so every early return in the packing callback closes
// the open input; -1 means no descriptor.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

} // namespace

// The length byte, then the name, then zero fill up to 17 bytes: "icon.gif" gives the byte 8, its
// 8 characters and 8 zero bytes.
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
    // The archive is written as a new file and renamed in when complete: a
    // failure leaves the archive that was there whole, and an archive name
    // that is another name of an input (a link, a hard link) replaces that
    // name, never the input's bytes.
    int error = 0;
    // A code of 0 becomes EIO, so a failure is never reported as 0; returning false stops the
    // packing.
    const auto fail = [&error](int code) {
        error = code ? code : EIO;
        return false;
    };
    const auto pack = [&](TNewFile& out) {
        QByteArray head;
        PutLE32(head, std::uint32_t(HelpFileTable.size()));
        if (!out.Write(head.constData(), std::size_t(head.size()))) return fail(errno);
        for (QLatin1StringView name : HelpFileTable) {
            const QString path = sourceFolder + QLatin1Char('/') + name;
            // Set first so that a failed open that leaves errno alone still reports ENOENT.
            errno = ENOENT;
            TFd in(OpenRegularFile(path));
            if (in.Get() < 0) return fail(errno ? errno : ENOENT);
            const auto st = DescriptorStatus(in.Get());
            if (!st) return fail(errno);
            // Keeps each size within what NextEntry accepts, which refuses any size above
            // INT32_MAX.
            if (st->Size > INT32_MAX) return fail(EFBIG);

            QByteArray entry = HelpNameField(name);
            PutLE32(entry, std::uint32_t(st->Size));
            if (!out.Write(entry.constData(), std::size_t(entry.size()))) return fail(errno);

            // The whole file is held in memory before it is written. EINTR retries the read, and a
            // zero read before the size is reached (the file shrank) fails with ReadBeyondEndCode.
            std::vector<char> buffer(std::size_t(st->Size));
            std::size_t got = 0;
            while (got < buffer.size()) {
                const ssize_t n = ::read(in.Get(), buffer.data() + got, buffer.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return fail(errno);
                if (n == 0) return fail(ReadBeyondEndCode);
                got += std::size_t(n);
            }
            if (!out.Write(buffer.data(), buffer.size())) return fail(errno);
        }
        return true;
    };
    TReplaceOptions options;
    options.KeepOld = false;
    options.Mode = 0644;
    options.TempPrefix = QStringLiteral(".lumi-help-");
    const TReplaceResult r = ReplaceFileContents(archivePath, pack, options);
    if (r.Ok()) return;
    // A failed writer reports the code kept by fail; any other failure (creating or renaming the
    // new file) reports the error ReplaceFileContents gives.
    throw EInOutError(r.WriterFailed ? error : r.Error);
}

// ---- reader

bool THelpArchiveReader::OpenFile(const QString& path) {
    // Leaves memory mode and drops any pending entry bytes; FMemory is no longer read after this.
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

// Clamps to 0 when the position lies past the size, so the unsigned subtraction cannot wrap.
std::uint64_t THelpArchiveReader::Remaining() const {
    if (FInMemory) return FMemory.Remaining();
    return FFile.Size() > FFile.Position() ? FFile.Size() - FFile.Position() : 0;
}

bool THelpArchiveReader::ReadCount(std::int32_t& count) {
    // The failed flag is cleared first, so an earlier failure does not spoil this read. A stored
    // value above INT32_MAX becomes negative here, and the unpacking loop then runs zero times.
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
    // The 21 header bytes: the 17-byte name field, then the 32-bit size.
    if (Read(raw, sizeof raw) != sizeof raw) return false;
    TByteCursor head(raw, sizeof raw);
    const int length = head.ReadU8();
    if (length > HelpNameMaxLength) return false;
    // Take always moves over all 16 name bytes, so the size is read from offset 17 whatever the
    // length.
    name = QString::fromLatin1(reinterpret_cast<const char*>(head.Take(HelpNameMaxLength)), length);
    // Only the table's plain names: nothing in the archive can point a
    // file anywhere but into the help folder.
    if (!IsHelpFileName(name)) return false;
    size = head.ReadU32LE();
    // The size is checked against the bytes really left before FPending is set, so an oversized
    // claim fails before the caller creates any file.
    if (size > std::uint32_t(INT32_MAX) || size > Remaining()) return false;
    FPending = size;
    return true;
}

bool THelpArchiveReader::ReadData(const TSink& sink) {
    char block[65536];
    // On success FPending ends at 0. A null sink just uses up the bytes, and a failure leaves the
    // rest pending.
    while (FPending > 0) {
        const std::size_t n = Read(block, std::min<std::size_t>(sizeof block, FPending));
        if (n == 0) return false;
        FPending -= std::uint32_t(n);
        if (sink && !sink(block, n)) return false;
    }
    return true;
}

// ---- unpacking and the fixed time

int UnpackHelpArchive(const QString& archivePath, const QString& helpFolder, THelpUnpackReport* report) {
    // Every return goes through finish, so report is filled even on an early failure.
    THelpUnpackReport done;
    const auto finish = [&](int unpacked) {
        if (report) *report = done;
        return unpacked;
    };
    THelpArchiveReader reader;
    if (helpFolder.isEmpty() || !reader.OpenFile(archivePath)) return finish(0);
    std::int32_t count = 0;
    if (!reader.ReadCount(count)) return finish(0);

    // Each file is written new and renamed over its name: a file that stood
    // there stays whole until its successor is complete, and another name of
    // it (a hard link, a link into the folder) never sees the help page. A
    // help folder that is itself a link is refused.
    TReplaceOptions options;
    options.KeepOld = false;
    options.Mode = 0644;
    options.Sync = srWhenReplacing;
    options.TempPrefix = QStringLiteral(".lumi-help-");
    // HelpFileTime is in seconds and is scaled to nanoseconds here.
    options.Times = std::pair<std::int64_t, std::int64_t>{KeepTime, HelpFileTime() * 1000000000};
    options.FolderRule = lrNoFollow;
    int unpacked = 0;
    // A negative count skips the loop; a count that is too large ends with a NextEntry failure at
    // the end of the archive.
    for (std::int32_t i = 0; i < count; ++i) {
        QString name;
        std::uint32_t size = 0;
        if (!reader.NextEntry(name, size)) break;
        int writeError = 0;
        // The writer streams the entry's bytes straight from the reader into the new file. A short
        // read leaves writeError at 0, so Error stays 0 for a cut-off archive and is set by a
        // write failure.
        const TReplaceResult r = ReplaceFileContents(
            helpFolder + QLatin1Char('/') + name,
            [&](TNewFile& file) {
                return reader.ReadData([&](const char* data, std::size_t n) {
                    // Cleared so that a Write that fails without setting errno maps to EIO, not to
                    // an older value.
                    errno = 0;
                    if (file.Write(data, n)) return true;
                    writeError = errno ? errno : EIO;
                    return false;
                });
            },
            options);
        if (!r.Ok()) {
            done.Error = r.WriterFailed ? writeError : r.Error;
            break;
        }
        ++unpacked;
        // A name written twice is counted twice in unpacked but listed once in Names.
        if (!done.Names.contains(name)) done.Names << name;
    }
    return finish(unpacked);
}

// True only when every table name was unpacked, whatever the count or order in the archive.
bool THelpUnpackReport::Complete() const {
    return std::all_of(HelpFileTable.begin(), HelpFileTable.end(),
                       [&](QLatin1StringView n) { return Names.contains(n); });
}

// Date bits: year since 1980 in the top 7, month in the next 4, day in the low 5. Time bits:
// hours, minutes, then seconds halved. For example, date 0x0021 gives 1980-01-01.
std::int64_t DosDateTimeToUnix(std::uint16_t date, std::uint16_t time) {
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime t(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return QDateTime(d, t, Qt::UTC).toSecsSinceEpoch();
}

std::int64_t HelpFileTime() {
    return DosDateTimeToUnix(0x26AA, 0x0BC0);
}

// SetWriteTime returning 0 means the write time was set.
bool StampFileTime(const QString& path) {
    return SetWriteTime(path, HelpFileTime() * 1000000000, lrNoFollow) == 0;
}

} // namespace lumi::platform
