// One listed file of the file list: its directory data, what the header scan
// learnt, and its thumbnail; the sort orders and view styles of the list.
#pragma once

#include "formats/Images.h"

#include <QString>
#include <array>
#include <cstdint>
#include <memory>

class QImage;
class QPoint;

namespace lumi::controls {

class TJPEGFileListView;

enum TFileSortType : std::uint8_t { stName, stSize, stTime };
enum TViewStyle : std::uint8_t { vsIcon, vsSmallIcon, vsList, vsReport };

// Attribute-mask bits of the directory search.
constexpr std::uint32_t faReadOnly = 0x01, faHidden = 0x02, faSysFile = 0x04, faDirectory = 0x10,
                        faArchive = 0x20;

// One listed file: its directory data, what the header scan learnt, and its
// thumbnail, the only store of thumbnails in the program.
class TFileListItem {
public:
    TFileListItem(TJPEGFileListView* owner, const QString& caption);
    ~TFileListItem();
    TFileListItem(const TFileListItem&) = delete;
    TFileListItem& operator=(const TFileListItem&) = delete;

    const QString& Caption() const { return FCaption; }
    TJPEGFileListView* Owner() const { return FOwner; }

    std::int64_t Size = 0;
    std::uint32_t Time = 0;     // local last-write time as DOS date (high word) and time
    std::array<char, 4> Attr{}; // letters A, H, R, S of the set attributes, NUL-padded
    QString TimeString;         // the Time column's text, made once
    bool ThumbFailed = false;
    formats::TImageFormat Format = formats::ifUnknown;
    std::int32_t ImageWidth = 0;  // 0 until learnt
    std::int32_t ImageHeight = 0; // 0 until learnt
    std::int8_t Subtype = 0;
    formats::TColorMode ColourMode = formats::cmNone;
    bool InfoRead = false;
    // Size, Time, Attr and WriteTimeNs hold the file's status. A large
    // folder, or one on a share, is listed by name alone; the list has a
    // worker read an item's status when something needs it
    // (TJPEGFileListView::RequestStatus).
    bool StatusRead = false;
    std::unique_ptr<QImage> Thumb;
    std::int64_t WriteTimeNs = 0; // the exact last-write time, by which a refresh sees a change

    // The list's folder and the caption joined with one slash.
    QString FullName() const;
    // Takes ImageSize when the image size is still unknown; then either
    // marks the item failed (freeing its thumbnail) or copies the top-left
    // ThumbSize part of source into the thumbnail.
    void SetThumb(const QImage& source, bool failed, QPoint thumbSize, QPoint imageSize);
    void FreeThumb();

    // Colour-mode name, a blank, subtype name (a single blank before the
    // header is known).
    QString TypeText() const;
    // "W x H", or empty while the size is unknown: no picture has a side of
    // 0, which the item holds until its size is learnt.
    QString SizeText() const;
    // SizeText once the header scan visited the item, else empty.
    QString ImageSizeText() const;
    // Made from Time on first use; "ungültig" when Time is no valid DOS time.
    const QString& TimeText();
    QString AttrText() const;

private:
    friend class TJPEGFileListView;
    TJPEGFileListView* FOwner;
    QString FCaption;
};

// The text of a DOS date and time in the locale's short date and long time,
// the time left out at midnight; "ungültig" when it names no valid moment.
QString DosTimeText(std::uint32_t dosTime);
// Packs a time_t (local time) into a DOS date and time; 0 outside 1980..2107.
std::uint32_t DosTimeOf(std::int64_t unixTime);

} // namespace lumi::controls
