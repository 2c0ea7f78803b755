// Everything here runs on the interface thread; the job window stays
// responsive because pending messages are let through between the steps of
// every file.
#include "browser/Converter.h"

#include "browser/JobStatus.h"
#include "browser/NameUtils.h"
#include "browser/ReqOverwrite.h"
#include "browser/SaveFilesDlg.h"
#include "controls/FileUtils.h"
#include "formats/ImageKinds.h"
#include "formats/JPEGInfo.h"
#include "formats/Quantize.h"
#include "platform/FileNames.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/ZeroPages.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/SaveDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <exception>

namespace lumi::browser {

using namespace formats;
using platform::FileNamePart;
using platform::Prompt;
using platform::WithoutExtension;

namespace {

// Written beside the target by the name's own bytes, then renamed over it.
bool WriteWhole(const QString& fileName, const QByteArray& bytes) {
    if (bytes.isEmpty()) return false;
    return platform::ReplaceFileContents(fileName,
                                         [&](platform::TNewFile& file) { return file.Write(bytes); })
        .Ok();
}

// The same, its bytes made as they are written: a file as large as the
// picture is never held beside it.
bool WriteInParts(const QString& fileName, const TImageKind& kind, const QImage& picture,
                  const TEncodeOptions& options) {
    return platform::ReplaceFileContents(fileName,
                                         [&](platform::TNewFile& file) {
                                             return kind.EncodeTo(picture, options,
                                                                  [&](const char* data, std::size_t size) {
                                                                      return file.Write(data, size);
                                                                  });
                                         })
        .Ok();
}

QString FolderOf(const QString& path) {
    const QString folder = platform::FileFolder(path);
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// The picture in another format, made band by band: a narrower form of a
// picture held only here is written over its own rows, and the rows of a
// picture widened go back to the system as soon as they are converted, so
// a picture and its conversion (a gigabyte of 32-bit pixels beside their
// grey or palette form) are not held side by side.
QImage ConvertReleasing(QImage picture, QImage::Format format) {
    if (picture.format() == format || !picture.isDetached()) return picture.convertToFormat(format);
    // Alpha that is dropped (not premultiplied) is the only difference
    // between these two: it is set where it lies.
    if (picture.format() == QImage::Format_ARGB32 && format == QImage::Format_RGB32) {
        const int width = picture.width();
        for (int y = 0; y < picture.height(); ++y) {
            auto* p = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                p[x] |= 0xFF000000u;
        }
        if (picture.reinterpretAsFormat(format)) return picture;
    }
    constexpr int Band = 64;
    // Rows no wider than the picture's own are written over them, behind
    // the rows still to be read, and kept there: no second picture.
    const qsizetype stride =
        (qsizetype(picture.width()) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32 * 4;
    if (stride <= picture.bytesPerLine()) {
        uchar* const base = picture.bits();
        for (int y = 0; y < picture.height(); y += Band) {
            const int rows = std::min(Band, picture.height() - y);
            QImage band(picture.constScanLine(y), picture.width(), rows, picture.bytesPerLine(),
                        picture.format());
            if (!picture.colorTable().isEmpty()) band.setColorTable(picture.colorTable());
            band = band.convertToFormat(format);
            if (band.isNull()) return {};
            const std::size_t length =
                std::min<std::size_t>(std::size_t(band.bytesPerLine()), std::size_t(stride));
            for (int r = 0; r < rows; ++r)
                std::memmove(base + qsizetype(y + r) * stride, band.constScanLine(r), length);
        }
        const int dpmX = picture.dotsPerMeterX(), dpmY = picture.dotsPerMeterY();
        QImage rows = RowsInPlace(std::move(picture), format, stride);
        if (rows.isNull()) return {};
        rows.setDotsPerMeterX(dpmX);
        rows.setDotsPerMeterY(dpmY);
        return rows;
    }
    QImage converted(picture.size(), format);
    if (converted.isNull()) return picture.convertToFormat(format);
    platform::AdviseHugePages(converted.bits(), std::size_t(converted.sizeInBytes()));
    // A palette picture to 32 bits: each index as Qt converts it, looked up
    // row by row.
    if (picture.format() == QImage::Format_Indexed8 && converted.depth() == 32) {
        QImage indices(256, 1, QImage::Format_Indexed8);
        indices.setColorTable(picture.colorTable());
        for (int i = 0; i < 256; ++i)
            indices.scanLine(0)[i] = static_cast<uchar>(i);
        const QImage lookup = indices.convertToFormat(format);
        if (lookup.isNull()) return picture.convertToFormat(format);
        const auto* table = reinterpret_cast<const QRgb*>(lookup.constScanLine(0));
        const int width = picture.width(), height = picture.height();
        for (int y = 0; y < height; ++y) {
            const uchar* from = picture.constScanLine(y);
            auto* to = reinterpret_cast<QRgb*>(converted.scanLine(y));
            for (int x = 0; x < width; ++x)
                to[x] = table[from[x]];
            if (y % 64 == 63 || y + 1 == height) {
                const int first = y - y % 64;
                platform::ReleasePages(const_cast<uchar*>(picture.constScanLine(first)),
                                       std::size_t(picture.bytesPerLine()) * std::size_t(y + 1 - first));
            }
        }
        converted.setDotsPerMeterX(picture.dotsPerMeterX());
        converted.setDotsPerMeterY(picture.dotsPerMeterY());
        return converted;
    }
    for (int y = 0; y < picture.height(); y += Band) {
        const int rows = std::min(Band, picture.height() - y);
        // The band is read where it lies, not copied first.
        const QImage source(picture.constScanLine(y), picture.width(), rows, picture.bytesPerLine(),
                            picture.format());
        QImage band = source;
        if (!picture.colorTable().isEmpty()) band.setColorTable(picture.colorTable());
        band = band.convertToFormat(format);
        if (band.isNull()) return {};
        const std::size_t length =
            std::min<std::size_t>(std::size_t(band.bytesPerLine()), std::size_t(converted.bytesPerLine()));
        for (int r = 0; r < rows; ++r)
            std::memcpy(converted.scanLine(y + r), band.constScanLine(r), length);
        platform::ReleasePages(const_cast<uchar*>(picture.constScanLine(y)),
                               std::size_t(picture.bytesPerLine()) * std::size_t(rows));
    }
    converted.setDotsPerMeterX(picture.dotsPerMeterX());
    converted.setDotsPerMeterY(picture.dotsPerMeterY());
    return converted;
}

void ErrorBox(const QString& text) {
    Prompt::Show(nullptr, text, QStringLiteral("Error"), QMessageBox::NoIcon, QMessageBox::Ok);
}

} // namespace

int TCImage::LoadFromFile(const QString& fileName) {
    try {
        // Devices and pipes are never opened: a pipe named x.jpg would block.
        if (!platform::IsRegularFile(fileName)) return ConvertFailed;
        const TImageKind& kind = ImageKindOfFile(fileName);
        // Transparent pixels have no place to show through: white.
        TPictureRequest request;
        request.Background = Qt::white;
        if (kind.Picture) FBitmap = kind.Picture(fileName, request);
        // A grey JPEG is an 8-bit picture: written as one, a GIF made of it
        // keeps every level instead of going through the quantiser. A JPEG
        // made of it takes its 32-bit rows as they are, which the grey
        // levels would only give back.
        FGreyKey = 0;
        if (kind.Format == ifJPEG && !FBitmap.isNull()) {
            TInfoRec info;
            if (ReadJPEGInfo(fileName, JPEGReadFrame, info) && info.Components == 1) {
                if (FBitmap.format() == QImage::Format_RGB32)
                    FGreyKey = FBitmap.cacheKey();
                else
                    FBitmap = ConvertReleasing(std::move(FBitmap), QImage::Format_Grayscale8);
            }
        }
    } catch (const std::exception&) {
        return ConvertFailed;
    }
    return FBitmap.isNull() || FBitmap.width() == 0 || FBitmap.height() == 0 ? ConvertFailed : ConvertOK;
}

void TCImage::TakeGreyLevels() {
    if (FGreyKey != 0 && FBitmap.cacheKey() == FGreyKey)
        FBitmap = ConvertReleasing(std::move(FBitmap), QImage::Format_Grayscale8);
    FGreyKey = 0;
}

void TCImage::ReduceColors() {
    TakeGreyLevels();
    ReduceBitmapColors(FBitmap);
}

int TCImage::SaveToFile(const QString& fileName, TImageFormat format, TConvertOptions options) {
    try {
        const TImageKind& kind = ImageKindOf(format);
        if (!kind.Encode) return ConvertOK;
        if (format != ifJPEG) TakeGreyLevels();
        const bool palette = FBitmap.format() == QImage::Format_Indexed8 ||
                             FBitmap.format() == QImage::Format_Mono ||
                             FBitmap.format() == QImage::Format_MonoLSB;
        if (kind.PaletteOnly && !palette) ReduceColors();
        // The JPEG writer takes 32-bit rows; the bitmap becomes them.
        if (format == ifJPEG && FBitmap.isDetached())
            FBitmap = ConvertReleasing(std::move(FBitmap), QImage::Format_RGB32);
        if (FBitmap.isNull()) return ConvertFailed;
        TEncodeOptions encode;
        encode.Quality = options.Quality;
        encode.Grayscale = options.Grayscale;
        encode.Progressive = options.Progressive;
        encode.Interlaced = options.Interlaced();
        if (kind.EncodeTo) return WriteInParts(fileName, kind, FBitmap, encode) ? ConvertOK : ConvertFailed;
        const QByteArray bytes = kind.Encode(FBitmap, encode);
        return WriteWhole(fileName, bytes) ? ConvertOK : ConvertFailed;
    } catch (const std::exception&) {
        return ConvertFailed;
    }
}

void ConvertFiles(std::unique_ptr<QStringList> list) {
    if (!list || list->isEmpty()) return;
    if (list->size() == 1)
        ConvertFile(list->front());
    else
        ConvertFileList(std::move(list));
}

void ConvertFile(const QString& fileName) {
    TImageFormat target = GetImageFormatOfFile(fileName) == ifJPEG ? ifGIF : ifJPEG;
    TConvertOptions options;
    if (!ExecFormatDlg(target, ConvertTargets, options)) return;

    TCImage image;
    if (image.LoadFromFile(fileName) != ConvertOK) {
        ErrorBox(QStringLiteral("Error loading the file."));
        return;
    }
    platform::TSaveDialog dialog;
    dialog.Filter = GetImageFilter(target);
    dialog.InitialDir = FolderOf(fileName);
    dialog.Options |= platform::ofOverwritePrompt;
    dialog.FileName = WithoutExtension(fileName) + ImageFormatExts[target];
    dialog.DefaultExt = ImageFormatExts[target];
    if (dialog.Execute() && image.SaveToFile(dialog.FileName, target, options) != ConvertOK)
        ErrorBox(QStringLiteral("Error saving the file."));
}

void ConvertFileList(std::unique_ptr<QStringList> list) {
    if (!list || list->isEmpty()) return;
    QStringList& sources = *list;
    QStringList targets;

    // The window may be freed under the job once it was cancelled (its
    // close is then allowed), so every step asks whether it is still there.
    QPointer<TStatusForm> status = ShowJobStatus();
    status->setWindowTitle(QStringLiteral("Converting files"));
    status->Mainlabel->setText(QStringLiteral("Requesting target format information..."));
    status->SetClientHeight(status->CancelBtn->geometry().top() + status->CancelBtn->height() + 8);
    status->repaint();

    const auto stopped = [&] { return !status || status->Cancelled(); };
    const auto letMessagesThrough = [&] {
        if (status) status->repaint();
        QCoreApplication::processEvents();
    };

    [&] {
        TImageFormat target = ifJPEG;
        TConvertOptions options;
        if (!ExecFormatDlg(target, ConvertTargets, options) || !status) return;

        QString folder = FolderOf(sources.front());
        QString mask = QStringLiteral("*") + ImageFormatExts[target];
        status->Mainlabel->setText(QStringLiteral("Requesting target file name..."));
        status->repaint();
        if (!ExecSaveFilesDlg(mask, folder) || !status) return;

        for (const QString& source : sources)
            targets << controls::ConcatPath(folder, MaskFileName(mask, FileNamePart(source)));

        std::unique_ptr<TReqOverwrite> ownDialog;
        TReqOverwrite* collisions = ReqOverwrite;
        if (!collisions) {
            ownDialog = std::make_unique<TReqOverwrite>();
            collisions = ownDialog.get();
        }
        if (!collisions->CheckTargets(sources, targets, true) || !status) return;

        status->Mainlabel->clear();
        status->CancelBtn->setEnabled(true);

        for (qsizetype i = 0; i < sources.size() && i < targets.size(); ++i) {
            status->ActionLabel->setText(QStringLiteral("Loading..."));
            status->Filename->setText(platform::ShownName(FileNamePart(sources[i])));
            letMessagesThrough();
            if (stopped()) return;

            TCImage image;
            if (image.LoadFromFile(sources[i]) != ConvertOK) {
                status->AddError(QStringLiteral("Error loading ") + FileNamePart(sources[i]));
                return;
            }

            status->ActionLabel->setText(QStringLiteral("Saving..."));
            status->Filename->setText(platform::ShownName(FileNamePart(targets[i])));
            letMessagesThrough();
            if (stopped()) return;

            if (image.SaveToFile(targets[i], target, options) != ConvertOK)
                status->AddError(QStringLiteral("Error saving ") + FileNamePart(targets[i]));
        }
    }();

    if (!status) return;
    if (!status->Cancelled() && status->ErrorsShown()) {
        status->JobDone();
    } else {
        status->SetCancelled(true);
        status->close();
    }
}

} // namespace lumi::browser
