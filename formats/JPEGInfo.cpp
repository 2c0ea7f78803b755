// The marker walk (JPEG, ITU-T T.81 annex B): after the SOI marker every
// marker is 0xFF, optional 0xFF fill bytes and a code. RST0-7 and TEM stand
// alone, and 0xFF 0x00 is no marker but garbage, as libjpeg takes them; the
// others but SOS/EOI are read or skipped by their big-endian length word, so
// the walk finds the frame header libjpeg decodes. The walk stops at the
// first SOS, so only the header area of a file is ever read; large segments
// are passed by seeking, bytes come through the reader's buffer, and a long
// run of bytes without a marker (a sparse run of zeros) ends it.
#include "formats/JPEGInfo.h"

#include "platform/ByteCursor.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumi::formats {

namespace {

QString JPEGCommentText(const QByteArray& bytes) {
    // Linux programs write comments in UTF-8; older ones wrote Latin-1, whose
    // accented letters are almost never valid UTF-8 sequences.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes);
}

constexpr int MaxMessageLength = 45;
const char* const NotJPEG = "Not a JPEG file";
const char* const PrematureEOF = "Premature EOF in JPEG file";
const char* const BadMarkerLength = "Erroneous JPEG marker length";
const char* const BogusSOFLength = "Bogus SOF marker length";
const char* const TwoSOIMarkers = "Invalid JPEG file structure: two SOI markers";
const char* const NoMarker = "No JPEG marker in 1 MB of data";

// Garbage and fill bytes a walk passes before it gives up on finding a marker.
constexpr int MaxBytesWithoutMarker = 1 << 20;

bool IsFrameMarker(int code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

QString ProcessName(int code) {
    switch (code) {
    case 0xC0:
        return QStringLiteral("Baseline");
    case 0xC1:
        return QStringLiteral("Extended sequential");
    case 0xC2:
        return QStringLiteral("Progressive");
    case 0xC3:
        return QStringLiteral("Lossless");
    case 0xC5:
        return QStringLiteral("Differential sequential");
    case 0xC6:
        return QStringLiteral("Differential progressive");
    case 0xC7:
        return QStringLiteral("Differential lossless");
    case 0xC9:
        return QStringLiteral("Extended sequential, arithmetic coding");
    case 0xCA:
        return QStringLiteral("Progressive, arithmetic coding");
    case 0xCB:
        return QStringLiteral("Lossless, arithmetic coding");
    case 0xCD:
        return QStringLiteral("Differential sequential, arithmetic coding");
    case 0xCE:
        return QStringLiteral("Differential progressive, arithmetic coding");
    case 0xCF:
        return QStringLiteral("Differential lossless, arithmetic coding");
    default:
        return QStringLiteral("Unknown");
    }
}

// Thrown by Error() to leave the whole walk; caught inside this unit only.
struct TScanEnded {};

template <class Source> class TScanner {
public:
    TScanner(Source& source, TInfoRec& info) : FSource(source), FInfo(info) {}

    void Run() {
        try {
            ScanJPEGMarkers();
        } catch (const TScanEnded&) {
            // Error() has stored the message and cleared OK.
        }
    }

    // Where a new comment segment goes: behind the first segment after SOI,
    // or right behind SOI when SOS or EOI follows it directly.
    std::uint64_t InsertPos() const { return FInsertPos; }
    // Length word of the first comment segment.
    int CommentLength() const { return FCommentLength; }

private:
    [[noreturn]] void Error(const char* message) {
        FInfo.ErrorMsg = QString::fromLatin1(message).left(MaxMessageLength);
        FInfo.OK = false;
        throw TScanEnded{};
    }

    // Skipped garbage is tolerated; the walk goes on.
    void Warning(const char*) {}

    // A read that takes the last byte of the file already counts as a premature end.
    int ReadJPEGByte() {
        const int b = FSource.ReadByte();
        if (b < 0 || FSource.Position() >= FSource.Size()) Error(PrematureEOF);
        return b;
    }

    // A big-endian length or size word, with the same end rule.
    int ReadJPEGWord() {
        const std::uint16_t word = FSource.ReadU16BE();
        if (FSource.Failed() || FSource.Position() >= FSource.Size()) Error(PrematureEOF);
        return word;
    }

    // Moves over count bytes that a byte-wise read would have taken, with the same end test.
    void PassBytes(std::uint64_t count) {
        if (count == 0) return;
        if (FSource.Position() + count >= FSource.Size()) {
            FSource.Skip(count);
            Error(PrematureEOF);
        }
        FSource.Skip(count);
    }

    void CheckJPEGSOI() {
        const int b0 = FSource.ReadByte();
        const int b1 = FSource.ReadByte();
        if (b0 != 0xFF || b1 != 0xD8) Error(NotJPEG);
    }

    int NextJPEGMarker() {
        int skipped = 0; // bytes before the marker that are no fill bytes
        int passed = 0;  // every byte before the code
        int c = 0;
        for (;;) {
            c = ReadJPEGByte();
            while (c != 0xFF) {
                ++skipped;
                if (++passed > MaxBytesWithoutMarker) Error(NoMarker);
                c = ReadJPEGByte();
            }
            do {
                if (++passed > MaxBytesWithoutMarker) Error(NoMarker);
                c = ReadJPEGByte();
            } while (c == 0xFF);
            // 0xFF 0x00 is a stuffed data byte, not a marker.
            if (c != 0x00) break;
            skipped += 2;
        }
        if (skipped) Warning("Warning: garbage data found in JPEG file");
        return c;
    }

    static bool IsStandalone(int code) { return (code >= 0xD0 && code <= 0xD7) || code == 0x01; }

    void SkipJPEGSegment() {
        const int length = ReadJPEGWord();
        if (length < 2) Error(BadMarkerLength);
        const std::uint64_t rest = static_cast<std::uint64_t>(length - 2);
        if (FSource.Position() + rest > FSource.Size()) Error(PrematureEOF);
        FSource.Skip(rest);
    }

    void ReadJPEGSOF(int marker) {
        const int length = ReadJPEGWord();
        FInfo.Precision = ReadJPEGByte();
        FInfo.Height = static_cast<std::uint16_t>(ReadJPEGWord());
        FInfo.Width = static_cast<std::uint16_t>(ReadJPEGWord());
        FInfo.Components = ReadJPEGByte();
        FInfo.SOFMarker = static_cast<std::uint8_t>(marker);
        FInfo.Process = ProcessName(marker);
        if (static_cast<std::uint16_t>(8 + 3 * FInfo.Components) != length) Error(BogusSOFLength);
        PassBytes(3u * static_cast<std::uint64_t>(FInfo.Components));
    }

    // Only the first comment segment is kept, so the text a reader shows is
    // the one the writer replaces. A bad length word marks the scan failed but
    // lets the walk go on behind it.
    void ReadJPEGComment() {
        const bool first = !FHaveComment;
        FHaveComment = true;
        const std::uint64_t pos = FSource.Position();
        if (first) {
            FInfo.Comment.clear();
            FInfo.CommentPos = static_cast<std::int64_t>(pos);
        }
        const int length = ReadJPEGWord();
        if (first) FCommentLength = length;
        if (length < 2) {
            FInfo.OK = false;
            FInfo.ErrorMsg = QString::fromLatin1(BadMarkerLength);
            return;
        }
        const std::uint64_t count = static_cast<std::uint64_t>(length - 2);
        if (!first) {
            PassBytes(count);
            return;
        }
        QByteArray text(static_cast<qsizetype>(count), Qt::Uninitialized);
        const std::size_t got = FSource.Read(text.data(), static_cast<std::size_t>(count));
        text.truncate(static_cast<qsizetype>(got));
        FInfo.Comment = JPEGCommentText(text);
        if (got < count || FSource.Position() >= FSource.Size()) Error(PrematureEOF);
    }

    void ScanJPEGMarkers() {
        CheckJPEGSOI();
        FInsertPos = FSource.Position();
        const std::uint8_t options = FInfo.Options;
        for (bool firstSegment = true;; firstSegment = false) {
            const int marker = NextJPEGMarker();
            if (marker == 0xD9 || marker == 0xDA) return;
            if (marker == 0xD8) Error(TwoSOIMarkers);
            if (IsStandalone(marker)) {
                // No length word follows.
            } else if (IsFrameMarker(marker)) {
                if (options & JPEGReadFrame)
                    ReadJPEGSOF(marker);
                else
                    SkipJPEGSegment();
            } else if (marker == 0xFE && (options & JPEGReadComment)) {
                ReadJPEGComment();
                if (options == JPEGReadComment) return;
            } else {
                SkipJPEGSegment();
            }
            if (firstSegment) FInsertPos = FSource.Position();
        }
    }

    Source& FSource;
    TInfoRec& FInfo;
    std::uint64_t FInsertPos = 2;
    int FCommentLength = -1;
    bool FHaveComment = false;
};

void ClearInfo(TInfoRec& info, std::uint8_t options) {
    info.Comment.clear();
    info.Process.clear();
    info.Height = info.Width = 0;
    info.Precision = info.Components = 0;
    info.ErrorMsg.clear();
    info.SOFMarker = 0;
    info.Options = options;
    info.CommentPos = -1;
    info.OK = false;
}

bool CopyRange(platform::TFileReader& reader, std::uint64_t from, std::uint64_t count,
               platform::TNewFile& out, std::vector<char>& buffer) {
    if (!reader.Seek(from)) return false;
    while (count > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        if (reader.Read(buffer.data(), want) != want) return false;
        if (!out.Write(buffer.data(), want)) return false;
        count -= want;
    }
    return true;
}

std::atomic<bool> NamedTemporaryOnly{false};

// Writes head + insert + tail into a new file that takes the old file's
// mode, owner and extended attributes and replaces it once it is on disk.
bool RewriteFile(platform::TFileReader& reader, const QString& path, std::uint64_t cutFrom,
                 std::uint64_t cutTo, const QByteArray& insert) {
    platform::TReplaceOptions options;
    options.Unnamed = !NamedTemporaryOnly;
    options.TempPrefix = QStringLiteral(".lumi-comment-");
    std::vector<char> buffer(1 << 16);
    const std::uint64_t size = reader.Size();
    return platform::ReplaceFileContents(
               path,
               [&](platform::TNewFile& out) {
                   return CopyRange(reader, 0, cutFrom, out, buffer) && out.Write(insert) &&
                          CopyRange(reader, cutTo, size - cutTo, out, buffer);
               },
               options)
        .Ok();
}

QByteArray LengthWord(qsizetype textLength) {
    const int length = static_cast<int>(textLength) + 2;
    QByteArray word(2, Qt::Uninitialized);
    word[0] = static_cast<char>(length >> 8);
    word[1] = static_cast<char>(length & 0xFF);
    return word;
}

} // namespace

void UseNamedCommentTemporary(bool named) {
    NamedTemporaryOnly = named;
}

bool ParseJPEGInfo(const unsigned char* bytes, std::size_t size, std::uint8_t options, TInfoRec& info) {
    ClearInfo(info, options);
    platform::TByteCursor source(bytes, size);
    info.OK = true;
    TScanner<platform::TByteCursor>(source, info).Run();
    return info.OK;
}

bool ReadJPEGInfo(const QString& fileName, std::uint8_t options, TInfoRec& info) {
    ClearInfo(info, options);
    platform::TFileReader reader(4096);
    if (!reader.Open(fileName)) return false;
    info.OK = true;
    TScanner<platform::TFileReader>(reader, info).Run();
    return info.OK;
}

bool GetJPEGUniInfo(const QString& fileName, TUniInfoRec& info) {
    TInfoRec scan;
    if (!ReadJPEGInfo(fileName, JPEGReadAll, scan)) {
        info.Valid = false;
        info.SubType = -1;
        return false;
    }
    info.Valid = true;
    info.Width = scan.Width;
    info.Height = scan.Height;
    // No frame header met: the empty row at the start of the JPEG range.
    info.SubType = scan.SOFMarker ? static_cast<std::int8_t>(scan.SOFMarker - 0xC0 + 1) : 0;
    switch (scan.Components) {
    case 1:
        info.ColorMode = cmGray;
        break;
    case 3:
        info.ColorMode = cmRGB;
        break;
    case 4:
        info.ColorMode = cm32BitColors;
        break;
    default:
        info.ColorMode = cmUnknown;
        break;
    }
    info.Comment = scan.Comment;
    return true;
}

bool WriteJPEGComment(const QString& fileName, const QString& text) {
    // Lone surrogates have no UTF-8 form; they would be stored as '?'.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return WriteJPEGComment(fileName, text.toUtf8());
}

bool WriteJPEGComment(const QString& fileName, const QByteArray& text) {
    if (text.size() > MaxJPEGCommentLength) return false;
    // Rewrite the file a link points to, not the link.
    const QString path = platform::CanonicalPath(fileName);
    if (path.isEmpty()) return false;
    platform::TFileReader reader(4096);
    if (!reader.Open(path)) return false;
    // A file the user may not write stays as it is, as an in-place rewrite would.
    if (!platform::MayWrite(path)) return false;

    TInfoRec info;
    ClearInfo(info, JPEGReadComment);
    info.OK = true;
    TScanner<platform::TFileReader> scanner(reader, info);
    scanner.Run();
    if (!info.OK) return false;

    std::uint64_t cutFrom = 0, cutTo = 0;
    QByteArray insert;
    if (info.CommentPos >= 0) {
        cutFrom = static_cast<std::uint64_t>(info.CommentPos);
        cutTo = cutFrom + static_cast<std::uint64_t>(scanner.CommentLength());
        insert = LengthWord(text.size()) + text;
        QByteArray old(static_cast<qsizetype>(cutTo - cutFrom), Qt::Uninitialized);
        if (reader.Seek(cutFrom) &&
            reader.Read(old.data(), static_cast<std::size_t>(old.size())) ==
                static_cast<std::size_t>(old.size()) &&
            old == insert)
            return true; // already holds this text
    } else {
        if (text.isEmpty()) return true;
        cutFrom = cutTo = scanner.InsertPos();
        insert = QByteArray("\xFF\xFE", 2) + LengthWord(text.size()) + text;
    }
    return RewriteFile(reader, path, cutFrom, cutTo, insert);
}

} // namespace lumi::formats
