// The JPEG header reader: walks the marker segments from the start-of-image
// marker to the start of the scan data, picks out the frame header and the
// first comment, and rewrites a file's comment without decoding the image.
#pragma once

#include "formats/Images.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace lumi::formats {

// What a scan reads (TInfoRec::Options).
constexpr std::uint8_t JPEGReadComment = 1;
constexpr std::uint8_t JPEGReadFrame = 2;
constexpr std::uint8_t JPEGReadAll = JPEGReadComment | JPEGReadFrame;

// Longest comment text one comment segment can hold (its length word counts itself).
constexpr int MaxJPEGCommentLength = 65533;

// One scan's request and result.
struct TInfoRec {
    // Bytes of the first comment segment, one character per byte (Latin-1), as stored.
    QString Comment;
    QString Process; // coding-process name of the frame marker
    std::uint16_t Height = 0;
    std::uint16_t Width = 0;
    std::int32_t Precision = 0;
    std::int32_t Components = 0;
    QString ErrorMsg;           // at most 45 characters; empty when none
    std::uint8_t SOFMarker = 0; // 0xC0..0xCF, 0 when no frame header was read
    bool OK = false;
    std::uint8_t Options = 0;
    // File offset of the comment segment's length word, -1 when none was read.
    std::int64_t CommentPos = -1;
};

// Scans a file; false when it cannot be opened (no error text) or the scan fails.
bool ReadJPEGInfo(const QString& fileName, std::uint8_t options, TInfoRec& info);
// The same scan over bytes held in memory.
bool ParseJPEGInfo(const unsigned char* bytes, std::size_t size, std::uint8_t options, TInfoRec& info);
// The header summary of a JPEG file (scan with both options).
bool GetJPEGUniInfo(const QString& fileName, TUniInfoRec& info);

// Sets the file's comment: replaces the text of the first comment segment or
// inserts a new segment. The new file is written beside the old one and renamed
// over it, so any failure leaves the original untouched and returns false.
// The text is stored in UTF-8, as other Linux programs read it; the length
// limit counts its bytes. A comment is read back as UTF-8 when its bytes are
// valid UTF-8, else as Latin-1, one character per byte.
bool WriteJPEGComment(const QString& fileName, const QString& text);
bool WriteJPEGComment(const QString& fileName, const QByteArray& text);

// The comment rewrite builds its new file unnamed where the file system can;
// true makes it take the named hidden file that other file systems get.
void UseNamedCommentTemporary(bool named);

} // namespace lumi::formats
