#include "formats/Icons.h"

#include "formats/Images.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace lumi::formats {

namespace {

constexpr QSize StandardIconSize(32, 32);
// An icon file may announce any number of pictures; a real one has a handful.
constexpr int MaxIconPictures = 64;

} // namespace

QImage ReadIcon(const QString& fileName) {
    // Qt would open the name itself, and a FIFO called photo.ico would block
    // it for ever: the reader gets a regular file already open.
    const int fd = platform::OpenRegularFile(fileName);
    if (fd < 0) return {};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::CloseDescriptor(fd);
        return {};
    }
    QImageReader reader(&file, "ico");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    QImage icon;
    for (int i = 0, n = std::max(reader.imageCount(), 1); i < n && i < MaxIconPictures; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        if (reader.size().isValid() && !ImageSizeAcceptable(reader.size())) continue;
        QImage image = reader.read();
        if (image.isNull()) continue;
        if (IsStandardIcon(image)) return image;
        // Without a standard picture the largest shows the most.
        if (qint64(image.width()) * image.height() > qint64(icon.width()) * icon.height())
            icon = std::move(image);
    }
    return icon;
}

bool IsStandardIcon(const QImage& icon) {
    return icon.size() == StandardIconSize;
}

QImage IconOnWhite(const QImage& icon, QSize size) {
    QImage bitmap(size, QImage::Format_RGB32);
    if (bitmap.isNull()) return bitmap;
    bitmap.fill(Qt::white);
    QPainter(&bitmap).drawImage(0, 0, icon);
    return bitmap;
}

} // namespace lumi::formats
