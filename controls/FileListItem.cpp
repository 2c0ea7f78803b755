/*
 * Formats a listed file's data as column texts and keeps its thumbnail image. Times are held as
 * packed DOS date-and-time words: DosTimeOf packs a time_t as local time, and DosTimeText unpacks
 * a word into locale text, which TimeText makes once and keeps in TimeString. SetThumb is where
 * header-scan results arrive; it asks the owning list for the file's status and then fills or
 * drops the thumbnail.
 */
#include "controls/FileListItem.h"

#include "controls/FileListView.h"
#include "controls/FileUtils.h"
#include "formats/UniInfo.h"

#include <QDate>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPoint>

#include <algorithm>
#include <ctime>

namespace lumi::controls {

namespace {

const QString& InvalidTimeText() {
    static const QString text = QStringLiteral("ungültig");
    return text;
}

// The locale's long time format without its time-zone field, which the
// list's time text never shows.
QString LongTimeFormat(const QLocale& locale) {
    // Trace with the format "h:mm:ss AP t": at the unquoted t, the trailing blank is chopped from
    // "h:mm:ss AP " and the t is skipped, giving "h:mm:ss AP". Text between single quotes is
    // copied even when it holds a t.
    const QString f = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (int i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            while (i + 1 < f.size() && f[i + 1] == QLatin1Char('t'))
                ++i;
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

} // namespace

std::uint32_t DosTimeOf(std::int64_t unixTime) {
    const std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    // A time that cannot be converted gives 0, which DosTimeText reads as month 0 and day 0 and so
    // shows as invalid.
    if (!::localtime_r(&t, &tm)) return 0;
    const int year = tm.tm_year + 1900;
    // The year field has 7 bits, which hold 0 to 127 years after 1980.
    if (year < 1980 || year > 2107) return 0;
    // Seconds are stored halved, so 59 seconds pack as 29 and read back as 58.
    return (static_cast<std::uint32_t>(year - 1980) << 25) |
           (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
           (static_cast<std::uint32_t>(tm.tm_mday) << 16) | (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
           (static_cast<std::uint32_t>(tm.tm_min) << 5) | (static_cast<std::uint32_t>(tm.tm_sec) / 2);
}

QString DosTimeText(std::uint32_t dosTime) {
    const int year = static_cast<int>(dosTime >> 25) + 1980;
    const int month = static_cast<int>((dosTime >> 21) & 0xF);
    const int day = static_cast<int>((dosTime >> 16) & 0x1F);
    const int hour = static_cast<int>((dosTime >> 11) & 0x1F);
    const int minute = static_cast<int>((dosTime >> 5) & 0x3F);
    const int second = static_cast<int>(dosTime & 0x1F) * 2;
    const QDate date(year, month, day);
    if (!date.isValid() || !QTime::isValid(hour, minute, second)) return InvalidTimeText();
    const QLocale locale;
    QString text = locale.toString(date, QLocale::ShortFormat);
    const QTime time(hour, minute, second);
    // Only an exact 00:00:00 leaves the time out; 00:00:02 still shows it.
    if (time != QTime(0, 0)) text += QLatin1Char(' ') + locale.toString(time, LongTimeFormat(locale));
    return text;
}

TFileListItem::TFileListItem(TJPEGFileListView* owner, const QString& caption)
    : FOwner(owner), FCaption(caption) {}

TFileListItem::~TFileListItem() = default;

QString TFileListItem::FullName() const {
    return ConcatPath(FOwner ? FOwner->Directory() : QString(), FCaption);
}

void TFileListItem::SetThumb(const QImage& source, bool failed, QPoint thumbSize, QPoint imageSize) {
    // What is learnt of a file needs its status, by which a refresh tells
    // that the file changed; it is read on a worker.
    if (FOwner) FOwner->RequestStatus(*this);
    // The first size learnt is kept; later calls leave a known size alone.
    if (ImageWidth == 0 || ImageHeight == 0) {
        ImageWidth = imageSize.x();
        ImageHeight = imageSize.y();
    }
    if (failed) {
        ThumbFailed = true;
        Thumb.reset();
        return;
    }
    ThumbFailed = false;
    const QSize size(std::max(0, thumbSize.x()), std::max(0, thumbSize.y()));
    if (!Thumb) Thumb = std::make_unique<QImage>();
    // The image is reallocated only when the size changes, and the white fill shows wherever
    // source is smaller than the thumbnail. When the size is unchanged, the old pixels stay and
    // source is drawn over them.
    if (Thumb->size() != size) {
        // The object stays the same, so whoever holds it keeps a valid pointer.
        *Thumb = QImage(size, QImage::Format_RGB32);
        Thumb->fill(Qt::white);
    }
    if (size.isEmpty() || source.isNull()) return;
    QPainter painter(Thumb.get());
    painter.drawImage(0, 0, source);
}

void TFileListItem::FreeThumb() {
    Thumb.reset();
}

QString TFileListItem::TypeText() const {
    return formats::ColorModeName(ColourMode) + QLatin1Char(' ') + formats::SubtypeName(Format, Subtype);
}

QString TFileListItem::SizeText() const {
    // A size the header did not give stays empty, as no picture has it.
    if (ImageWidth <= 0 || ImageHeight <= 0) return QString();
    return QString::number(ImageWidth) + QStringLiteral(" x ") + QString::number(ImageHeight);
}

QString TFileListItem::ImageSizeText() const {
    return InfoRead ? SizeText() : QString();
}

const QString& TFileListItem::TimeText() {
    // A later change of Time does not reach the text while TimeString is non-empty.
    if (TimeString.isEmpty()) TimeString = DosTimeText(Time);
    return TimeString;
}

QString TFileListItem::AttrText() const {
    QString text;
    // Stops at the first NUL, so the text holds at most four letters.
    for (char c : Attr) {
        if (c == 0) break;
        text += QLatin1Char(c);
    }
    return text;
}

} // namespace lumi::controls
