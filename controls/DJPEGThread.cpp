// The thumbnail worker and the makers it runs for each image kind.
#include "controls/DJPEGThread.h"
#include "controls/ImageFile.h"
#include "controls/ImgGrid.h"

#include "formats/Avis.h"
#include "formats/BMPReader.h"
#include "formats/Icons.h"
#include "formats/Images.h"
#include "formats/JPEGInfo.h"
#include "formats/QuickGIF.h"
#include "formats/TIFiles.h"
#include "formats/Thumbs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <exception>
#include <mutex>
#include <utility>

namespace lumi::controls {

using platform::TJPEGScale;

std::atomic<bool> ThumbThreadRunning{false};

namespace {

std::mutex ProviderLock;
TThumbSettingsProvider Provider;

// Bumped by every StopAndWait; a worker of an older generation is stopped.
// This avoids touching a worker object that may be freeing itself.
std::atomic<unsigned> StopGeneration{0};

} // namespace

void SetThumbSettingsProvider(TThumbSettingsProvider provider) {
    std::lock_guard lock(ProviderLock);
    Provider = std::move(provider);
}

TThumbSettings CurrentThumbSettings() {
    std::lock_guard lock(ProviderLock);
    return Provider ? Provider() : TThumbSettings{};
}

std::optional<float> FitThumbSize(int& width, int& height, QPoint box, std::uint8_t options) {
    // A zero or negative side has no shape to fit; the file counts as failed
    // rather than yielding an empty or undefined thumbnail.
    if (width <= 0 || height <= 0 || box.x() <= 0 || box.y() <= 0) return std::nullopt;
    if ((options & ThumbOptionNoEnlarge) && width <= box.x() && height <= box.y()) return 1.0f;
    const float rx = float(width) / float(box.x());
    const float ry = float(height) / float(box.y());
    if (rx > ry) {
        width = box.x();
        height = int(float(height) / rx);
        // A sliver still shows as one pixel instead of vanishing.
        height = std::max(height, 1);
        return rx;
    }
    height = box.y();
    width = std::max(int(float(width) / ry), 1);
    return ry;
}

std::optional<TJPEGScale> GetJPEGScale(QPoint imageSize, int box, std::uint8_t options, QPoint& fitted) {
    int w = imageSize.x();
    int h = imageSize.y();
    const std::optional<float> f = FitThumbSize(w, h, QPoint(box, box), options);
    if (!f) return std::nullopt;
    fitted = QPoint(w, h);
    if (options & ThumbOptionQuickJPEG) {
        if (*f <= 1) return platform::jsFullSize;
        if (*f <= 2) return platform::jsHalf;
        if (*f <= 4) return platform::jsQuarter;
        return platform::jsEighth;
    }
    if (*f < 2) return platform::jsFullSize;
    if (*f < 4) return platform::jsHalf;
    if (*f < 8) return platform::jsQuarter;
    return platform::jsEighth;
}

// ------------------------------------------------------------------ maker

TThumbMaker::TThumbMaker(int thumbSize, const TThumbSettings& settings, QColor buttonFace)
    : FThumbSize(thumbSize), FSettings(settings), FButtonFace(buttonFace),
      FBitmap(thumbSize, thumbSize, QImage::Format_RGB32) {
    FBitmap.fill(Qt::white);
}

bool TThumbMaker::Make(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    const QString suffix = QFileInfo(fileName).suffix();
    switch (suffix.isEmpty() ? formats::ifUnknown : formats::GetImageFormat("." + suffix)) {
    case formats::ifJPEG:
        return MakeJPEG(fileName, imageSize, fitted);
    case formats::ifBMP:
        return MakeBMP(fileName, imageSize, fitted);
    case formats::ifICO:
        return MakeICO(fileName, imageSize, fitted);
    case formats::ifAVI:
        return MakeAVI(fileName, imageSize, fitted);
    case formats::ifTIFF:
        return MakeTIFF(fileName, imageSize, fitted);
    case formats::ifGIF:
        return MakeGIF(fileName, imageSize, fitted);
    case formats::ifUnknown:
        return false;
    }
    return false;
}

bool TThumbMaker::Fit(QPoint& imageSize, QPoint& fitted, float* factor) const {
    int w = imageSize.x();
    int h = imageSize.y();
    const std::optional<float> f = FitThumbSize(w, h, QPoint(FThumbSize, FThumbSize), FSettings.Options);
    if (!f) return false;
    fitted = QPoint(w, h);
    if (factor) *factor = *f;
    return true;
}

// Draws source stretched into (0, 0, fitted).
void TThumbMaker::StretchDraw(const QImage& source, QPoint fitted) {
    QPainter p(&FBitmap);
    formats::DrawStretched(p, QRect(0, 0, fitted.x(), fitted.y()), source);
}

bool TThumbMaker::MakeJPEG(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    platform::TJPEGImage jpeg;
    jpeg.SetPerformance(platform::jpBestSpeed);
    jpeg.SetGrayscale(FSettings.Grayscale);
    if (imageSize.x() + imageSize.y() == 0) {
        formats::TInfoRec info;
        if (!formats::ReadJPEGInfo(fileName, 2, info)) return false;
        imageSize = QPoint(info.Width, info.Height);
    }
    const std::optional<TJPEGScale> scale = GetJPEGScale(imageSize, FThumbSize, FSettings.Options, fitted);
    if (!scale) return false;
    jpeg.SetScale(*scale);
    jpeg.LoadFromFile(fileName);
    jpeg.DIBNeeded();
    const QImage& decoded = jpeg.Bitmap();
    if (decoded.isNull()) return false;
    StretchDraw(decoded, fitted);
    return true;
}

bool TThumbMaker::MakeGIF(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    // Only the header and the first frame are read; errors of the reader
    // reach the caller, which fails the file.
    formats::TQuickGIF gif(fileName, true);
    if (!formats::ImageSizeAcceptable(QSize(gif.Width(), gif.Height()))) return false;
    imageSize = QPoint(gif.Width(), gif.Height());
    if (!Fit(imageSize, fitted)) return false;
    // Transparent pixels show the cell's face, as the cell around does.
    const QImage frame = formats::GIFFrameOver(gif, QColor(ThumbCellFace));
    if (frame.isNull()) return false;
    StretchDraw(frame, fitted);
    return true;
}

bool TThumbMaker::MakeBMP(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    const QImage image = formats::ReadBMPFile(fileName);
    if (image.isNull()) return false;
    imageSize = QPoint(image.width(), image.height());
    float factor = 0;
    if (!Fit(imageSize, fitted, &factor)) return false;
    if (factor == 1.0f) {
        QPainter(&FBitmap).drawImage(0, 0, image);
        return true;
    }
    StretchDraw(image, fitted);
    return true;
}

bool TThumbMaker::MakeICO(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    const QImage icon = formats::ReadIcon(fileName);
    if (icon.isNull() || !formats::ImageSizeAcceptable(icon.size())) return false;
    imageSize = QPoint(icon.width(), icon.height());
    if (!Fit(imageSize, fitted)) return false;
    FBitmap.fill(FButtonFace);
    if (formats::IsStandardIcon(icon))
        QPainter(&FBitmap).drawImage(0, 0, icon);
    else
        StretchDraw(icon, fitted);
    return true;
}

bool TThumbMaker::MakeAVI(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    QImage frame;
    if (!formats::LoadAVIFrame(fileName, frame) || frame.isNull()) return false;
    imageSize = QPoint(frame.width(), frame.height());
    if (!Fit(imageSize, fitted)) return false;
    StretchDraw(frame, fitted);
    return true;
}

bool TThumbMaker::MakeTIFF(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    QImage image;
    {
        const std::unique_ptr<QBuffer> stream = formats::LoadTIFFThumb(fileName);
        if (!stream) return false;
        image = QImage::fromData(stream->data(), "BMP");
    }
    if (image.isNull()) return false;
    // The embedded thumbnail is smaller than the picture; the size the file
    // declares is the image's real size.
    if (imageSize.x() <= 0 || imageSize.y() <= 0) {
        formats::TTifInfo info;
        imageSize = formats::ReadTIFFInfo(fileName, info) && info.Width > 0 && info.Height > 0
                        ? QPoint(info.Width, info.Height)
                        : QPoint(image.width(), image.height());
    }
    if (!Fit(imageSize, fitted)) return false;
    StretchDraw(image, fitted);
    return true;
}

// ----------------------------------------------------------------- worker

TDJPEGThread* TDJPEGThread::Create(int thumbSize, TThumbFileEvent onNeedFile, TThumbFileEvent onThumbReady,
                                   TThumbDoneEvent onDone, TThumbDoneEvent onEnded) {
    if (ThumbThreadRunning.load()) return nullptr;
    auto* worker = new TDJPEGThread(thumbSize, std::move(onNeedFile), std::move(onThumbReady),
                                    std::move(onDone), std::move(onEnded));
    worker->SetFreeOnTerminate(true);
    worker->SetPriority(platform::tpNormal);
    ThumbThreadRunning = true;
    worker->Start();
    return worker;
}

TDJPEGThread::TDJPEGThread(int thumbSize, TThumbFileEvent onNeedFile, TThumbFileEvent onThumbReady,
                           TThumbDoneEvent onDone, TThumbDoneEvent onEnded)
    : platform::TThread(platform::tcSuspended), FOnNeedFile(std::move(onNeedFile)),
      FOnThumbReady(std::move(onThumbReady)), FOnDone(std::move(onDone)), FOnEnded(std::move(onEnded)),
      FThumbSize(thumbSize), FSettings(CurrentThumbSettings()), FGeneration(StopGeneration.load()) {
    // The palette belongs to the interface thread; the worker keeps a copy.
    FButtonFace = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                      ? QGuiApplication::palette().color(QPalette::Button)
                      : QColor(240, 240, 240);
}

TDJPEGThread::~TDJPEGThread() {
    TThumbDoneEvent onEnded = std::move(FOnEnded);
    ThumbThreadRunning = false;
    if (onEnded && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(onEnded), Qt::QueuedConnection);
}

void TDJPEGThread::StopAndWait() {
    ++StopGeneration;
    platform::PumpUntil([] { return !ThumbThreadRunning.load(); });
}

const QImage& TDJPEGThread::Bitmap() const {
    static const QImage none;
    return FMaker ? FMaker->Bitmap() : none;
}

bool TDJPEGThread::Stopped() const {
    return Terminated() || StopGeneration.load() != FGeneration;
}

void TDJPEGThread::Execute() {
    Synchronize([this] { NeedFile(); });
    if (!FFileName.isEmpty()) {
        TThumbMaker maker(FThumbSize, FSettings, FButtonFace);
        FMaker = &maker;
        struct TRelease {
            TThumbMaker*& Maker;
            ~TRelease() { Maker = nullptr; }
        } release{FMaker};
        while (!Stopped() && !FFileName.isEmpty()) {
            FFailed = false;
            try {
                FFailed = !maker.Make(FFileName, FImageSize, FFittedSize);
            } catch (const std::exception&) {
                // A decoder's error fails this file only; the walk goes on.
                FFailed = true;
            }
            Synchronize([this] { Deliver(); });
        }
    }
    if (!Stopped()) Synchronize([this] { Done(); });
}

void TDJPEGThread::NeedFile() {
    FImageSize = QPoint(0, 0);
    FFileName.clear();
    // A worker stopped before its first request takes no index of a walk
    // that its owner is about to replace.
    if (FOnNeedFile && !Stopped()) FOnNeedFile(FFileName, FImageSize);
}

void TDJPEGThread::Deliver() {
    if (Stopped()) return;
    FFileName.clear();
    if (FOnThumbReady) FOnThumbReady(FFileName, FImageSize);
}

void TDJPEGThread::Done() {
    if (FOnDone) FOnDone();
}

} // namespace lumi::controls
