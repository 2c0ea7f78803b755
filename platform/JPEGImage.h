// The JPEG image class over libjpeg: holds a file's compressed bytes, tells
// the output size before decoding, decodes at 1/1, 1/2, 1/4 or 1/8 into a
// QImage, and compresses a QImage with a chosen quality. Fatal library errors
// become EJPEG "JPEG error #N"; library warnings are dropped. Every decode
// keeps to a budget of work and memory, so a small file that claims a huge
// progressive picture or thousands of scans fails quickly instead of taking
// minutes or gigabytes.
#pragma once

#include "platform/ImageLimits.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <stdexcept>

class QIODevice;

namespace lumi::platform {

enum TJPEGScale : std::uint8_t { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPerformance : std::uint8_t { jpBestQuality, jpBestSpeed };
// What one decode may spend. jbPicture: what the largest picture shown in
// full needs (the viewer, conversion). jbThumbnail: what a thumbnail or a
// preview may cost whatever the file claims (a few hundred MB, about a
// second of work).
enum TJPEGBudget : std::uint8_t { jbPicture, jbThumbnail };

class EJPEG : public std::runtime_error {
public:
    // A fatal libjpeg error: "JPEG error #<code>".
    explicit EJPEG(int code);
    // A failure around the library (file access); Code() is 0.
    explicit EJPEG(const QString& message);
    int Code() const { return FCode; }

private:
    int FCode = 0;
};

// What loading a file read: the bytes taken from it, and the markers walked
// outside entropy-coded data.
struct TJPEGReadCounts {
    long long BytesRead = 0;
    long long Segments = 0;
};

// JPEG data that another decoder takes (a Motion-JPEG frame of an AVI),
// checked beforehand against the bounds a file decoded here keeps: its
// markers are walked as a file's are, and the data is refused when its
// scans, their work (the blocks decoded over all of them), the frame's
// side, the coefficients a multi-scan frame keeps, or its blocks for its
// bytes pass what the budget allows. Keep says how much of it a decoder
// may take: the walk ends, as a file's does, at a zero run or a marker
// run no encoder writes; the data after it is not handed on.
struct TJPEGDataCheck {
    bool Acceptable = false;
    qsizetype Keep = 0;
    long long Scans = 0;
    long long Work = 0;
};
TJPEGDataCheck CheckJPEGData(const char* data, qsizetype size, TJPEGBudget budget);

// What the checks of the whole process found: data checked, refused, and
// the scans and work of what passed.
struct TJPEGFrameCounts {
    long long Frames = 0;
    long long Refused = 0;
    long long Scans = 0;
    long long Work = 0;
};
TJPEGFrameCounts TotalJPEGFrameCounts();

class TJPEGImage {
public:
    TJPEGImage();

    // Pictures with a side above MaxImageSide are refused (EJPEG) before
    // any pixel is decoded, at every scale.

    // Compressed data. Loading drops a bitmap decoded or assigned before.
    // A file that cannot be read raises EJPEG; the data itself is checked
    // only when the size or the bitmap is asked for. A file is read in
    // blocks up to its end-of-image marker, so a tail behind the picture is
    // never read; reading also ends where the file stops looking like a
    // picture (segments beyond 64 MB or 65536 of them, no marker for a long
    // run of bytes, coded data beyond what the frame can hold or with more
    // zero bytes than any encoder writes for it, or beyond what the budget
    // may read), and the picture then decodes as one that ends early. The
    // budget is set before loading.
    void LoadFromFile(const QString& fileName);
    // What the last LoadFromFile read, and the sum over the whole process.
    const TJPEGReadCounts& ReadCounts() const { return FReadCounts; }
    static TJPEGReadCounts TotalReadCounts();
    void LoadFromStream(QIODevice& stream);
    void LoadFromBytes(const QByteArray& data);
    const QByteArray& Data() const { return FData; }
    // Neither compressed data nor a bitmap.
    bool Empty() const { return FData.isEmpty() && FBitmap.isNull(); }

    // Decoding settings, set before the size or the bitmap is asked for;
    // changing one drops a bitmap decoded with the old settings.
    TJPEGScale Scale() const { return FScale; }
    void SetScale(TJPEGScale scale);
    // Best speed: fast integer DCT, and one-pass ordered dither when quantising.
    TJPEGPerformance Performance() const { return FPerformance; }
    void SetPerformance(TJPEGPerformance performance);
    // Decoding: grayscale output (236 grey levels). Compressing: a grayscale file.
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool grayscale);
    // Block smoothing of coarse progressive scans; on by default.
    bool Smoothing() const { return FSmoothing; }
    void SetSmoothing(bool smoothing);
    // The decode's budget; jbPicture by default. A decode beyond it raises
    // EJPEG before it allocates what it would need, or as soon as its work
    // (scans times blocks) runs over.
    TJPEGBudget Budget() const { return FBudget; }
    void SetBudget(TJPEGBudget budget);
    // Quantise colour output to 236 colours, as for a display of 8 or fewer
    // bits per pixel. New images take the process default, which the program
    // sets once at start from the screen depth.
    bool PaletteDisplay() const { return FPaletteDisplay; }
    void SetPaletteDisplay(bool palette);
    static void SetDefaultPaletteDisplay(bool palette);
    static bool DefaultPaletteDisplay();

    // Output size at the current scale, from the header alone (no decoding);
    // the bitmap's size after Assign. 0 when empty. Raises EJPEG on a bad header.
    int Width() const;
    int Height() const;

    // Decodes when no bitmap is held yet: Format_RGB32, or Format_Indexed8
    // when quantised. Input that ends early decodes to a partial picture.
    void DIBNeeded();
    const QImage& Bitmap();

    // Compression.
    int CompressionQuality() const { return FQuality; }
    void SetCompressionQuality(int quality); // clamped to 1..100
    bool ProgressiveEncoding() const { return FProgressive; }
    void SetProgressiveEncoding(bool progressive) { FProgressive = progressive; }
    // Takes a copy of image as the bitmap to compress; drops compressed data.
    void Assign(const QImage& image);
    // Compresses the bitmap into Data() (baseline-compatible tables).
    void Compress();
    // Compresses first when only a bitmap is held.
    void SaveToFile(const QString& fileName);
    void SaveToStream(QIODevice& stream);

private:
    void DropDecoded();
    void ReadHeader() const;

    QByteArray FData;
    QImage FBitmap;
    bool FBitmapDecoded = false; // FBitmap came from FData (not from Assign)
    TJPEGScale FScale = jsFullSize;
    TJPEGPerformance FPerformance = jpBestQuality;
    bool FGrayscale = false;
    bool FSmoothing = true;
    TJPEGBudget FBudget = jbPicture;
    bool FPaletteDisplay = false;
    int FQuality = 90;
    bool FProgressive = false;
    TJPEGReadCounts FReadCounts;
    mutable bool FHeaderKnown = false;
    mutable int FWidth = 0;
    mutable int FHeight = 0;
};

} // namespace lumi::platform
