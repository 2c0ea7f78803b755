// Conversion of image files to JPEG, GIF or BMP: one image object that reads
// any supported kind into a bitmap and writes it in a target kind, and the
// command that converts one file (format dialog, save dialog) or several
// (format dialog, name mask and folder, collision check, job window).
#pragma once

#include "browser/ConvDlg.h"
#include "formats/Images.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>

namespace lumi::browser {

// Results of TCImage's loading and saving.
constexpr int ConvertOK = 0;
constexpr int ConvertFailed = 20;

class TCImage {
public:
    TCImage() = default;
    TCImage(const TCImage&) = delete;
    TCImage& operator=(const TCImage&) = delete;

    QImage& Bitmap() { return FBitmap; }
    const QImage& Bitmap() const { return FBitmap; }

    // The image (a GIF's or AVI's first frame, an icon as 32 x 32) of a file
    // of any supported kind, chosen by its extension: ConvertOK, or
    // ConvertFailed on any failure.
    int LoadFromFile(const QString& fileName);
    // Writes the bitmap as JPEG, GIF or BMP; other kinds write nothing and
    // succeed. The file is replaced only when the whole image was written,
    // so a failure never leaves a damaged file behind.
    int SaveToFile(const QString& fileName, formats::TImageFormat format, TConvertOptions options);
    // At most 256 colours, without dithering, for a bitmap above 8 bits.
    void ReduceColors();

private:
    // A bitmap still as loaded from a grey JPEG becomes its grey levels.
    void TakeGreyLevels();

    QImage FBitmap;
    // The bitmap as loaded from a one-component JPEG (its cache key; 0 for
    // none): 32-bit grey pixels that become grey levels only for a target
    // that keeps them as such.
    qint64 FGreyKey = 0;
};

// Converts the listed files (full names, all in one folder); the list is the
// conversion's from here on. Nothing happens for no list or an empty one.
void ConvertFiles(std::unique_ptr<QStringList> list);
void ConvertFile(const QString& fileName);
// Two or more files.
void ConvertFileList(std::unique_ptr<QStringList> list);

} // namespace lumi::browser
