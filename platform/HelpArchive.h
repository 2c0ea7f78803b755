// The help archive "Help.dat": the browser's help pages packed into one file
// that travels beside setup. Its layout is a little-endian 32-bit entry count,
// then per entry a 17-byte name field (length byte, up to 16 characters, zero
// fill), a 32-bit size and the file's bytes, with nothing between or after
// the entries; there is no signature, version or checksum. Only the names of
// the fixed help file table are ever unpacked, every size is checked against
// the bytes that are really left before anything is allocated or created, and
// unpacked files get one fixed modification time.
#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "platform/ByteCursor.h"
#include "platform/FileStream.h"

namespace lumi::platform {

constexpr int HelpNameFieldSize = 17;
constexpr int HelpNameMaxLength = 16;
constexpr int HelpEntryHeaderSize = HelpNameFieldSize + 4;

// The help files in archive order.
constexpr std::array<QLatin1StringView, 3> HelpFileTable{
    QLatin1StringView("help.htm"), QLatin1StringView("icon.gif"), QLatin1StringView("arrow.gif")};

// The 17-byte name field of a name; empty when the name is longer than 16 characters.
QByteArray HelpNameField(QLatin1StringView name);
// True when name is one of the table's names (exact case).
bool IsHelpFileName(const QString& name);

// The run time's input/output error, with its code and its German message.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int errorCode);
    int ErrorCode() const { return FErrorCode; }
    // "Datei nicht gefunden" for code 2, else "I/O-Fehler %d".
    static QString MessageOf(int errorCode);

private:
    int FErrorCode;
};

// Packs the table's files from sourceFolder into archivePath (created or
// replaced). The first failure raises EInOutError and leaves archivePath as
// it was; the new archive takes the name only when it is complete, and
// replaces a link at the name, never what the link leads to.
void WriteHelpArchive(const QString& sourceFolder, const QString& archivePath);

// Reads an archive entry by entry, from a file or from memory.
class THelpArchiveReader {
public:
    // False when the file is missing, unreadable or not a regular file.
    bool OpenFile(const QString& path);
    void OpenBuffer(const unsigned char* data, std::size_t size);

    // The entry count as stored (it may be negative or far too large; the
    // entries themselves decide how far reading gets). False when the
    // archive is shorter than the count.
    bool ReadCount(std::int32_t& count);
    // The next entry's header. False when the header is cut off, its name is
    // not one of the table's, or its size is more than what is left.
    bool NextEntry(QString& name, std::uint32_t& size);
    // Hands the current entry's bytes to sink in blocks; false when reading
    // fails or sink refuses a block.
    using TSink = std::function<bool(const char* data, std::size_t size)>;
    bool ReadData(const TSink& sink);

private:
    std::size_t Read(void* dest, std::size_t count);
    std::uint64_t Remaining() const;

    TFileReader FFile;
    TByteCursor FMemory;
    bool FInMemory = false;
    std::uint32_t FPending = 0; // bytes of the current entry not read yet
};

// What an unpacking got done.
struct THelpUnpackReport {
    // The table's names that got their file, each once, in archive order.
    QStringList Names;
    // The system's reason when a file could not be written; 0 otherwise.
    int Error = 0;
    // Every name of the table got its file: a complete help, whatever the
    // count of entries says.
    bool Complete() const;
};

// Unpacks archivePath into the existing folder helpFolder, entry by entry,
// until the first failure; returns how many files were unpacked (a name
// unpacked twice counts twice) and, with report, which names. Files go only
// into helpFolder itself, never into a folder a link at its name leads to;
// each is written as a new file renamed over its name, so a file standing
// there stays as it was when writing fails, and no hard link to it sees the
// new contents. A cut off entry creates no file, and each unpacked file gets
// HelpFileTime().
int UnpackHelpArchive(const QString& archivePath, const QString& helpFolder,
                      THelpUnpackReport* report = nullptr);

// Seconds since 1970 of a DOS date and time taken as UTC.
std::int64_t DosDateTimeToUnix(std::uint16_t date, std::uint16_t time);
// The unpacked files' last-write time, 1999-05-10 01:30:00 UTC, from the DOS
// date 0x26AA and time 0x0BC0 without a local-time step.
std::int64_t HelpFileTime();
// Sets HelpFileTime() as the file's last-write time, leaving the access
// time; false when the file cannot be opened for writing. Only a regular file
// is opened, never a link or a FIFO, and opening never waits.
bool StampFileTime(const QString& path);

} // namespace lumi::platform
