// The image view control: loaders per image kind, layout, painting on the
// control's surface, and the hand-over of animated files to their players.
#include "controls/ImageFile.h"

#include "controls/ImgGrid.h"
#include "formats/ImageKinds.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace lumi::controls {

namespace {

std::mutex FactoryLock;
TGIFPlayerFactory GIFPlayerFactory;
TAVIImageFactory AVIImageFactory;

TGIFPlayerFactory CurrentGIFPlayerFactory() {
    std::lock_guard lock(FactoryLock);
    return GIFPlayerFactory;
}

TAVIImageFactory CurrentAVIImageFactory() {
    std::lock_guard lock(FactoryLock);
    return AVIImageFactory;
}

// Truncation toward zero of a quotient that is finite for every box the
// callers pass; anything else counts as nothing.
int TruncToInt(double value) {
    if (!std::isfinite(value) || value < 0 || value > double(std::numeric_limits<int>::max())) return 0;
    return static_cast<int>(value);
}

} // namespace

void SetGIFPlayerFactory(TGIFPlayerFactory factory) {
    std::lock_guard lock(FactoryLock);
    GIFPlayerFactory = std::move(factory);
}

void SetAVIImageFactory(TAVIImageFactory factory) {
    std::lock_guard lock(FactoryLock);
    AVIImageFactory = std::move(factory);
}

void FitImageSize(int& w, int& h, int x, int y) {
    if (w <= 0 || h <= 0 || x <= 0 || y <= 0) {
        w = h = 0;
        return;
    }
    const double rx = double(w) / x;
    const double ry = double(h) / y;
    if (rx > ry) {
        w = x;
        h = TruncToInt(h / rx);
    } else {
        h = y;
        w = TruncToInt(w / ry);
    }
}

// ------------------------------------------------------------------ control

TCustomImageFile::TCustomImageFile(QWidget* parent) : QWidget(parent) {
    // Everything is drawn on the surface; nothing is to be erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setGeometry(0, 0, 64, 64);
}

TCustomImageFile::~TCustomImageFile() {
    FreeAnimation();
    FBitmap.reset();
}

QColor TCustomImageFile::Color() const {
    return palette().color(QPalette::Window);
}

void TCustomImageFile::SetColor(const QColor& value) {
    QPalette p = palette();
    p.setColor(QPalette::Window, value);
    setPalette(p);
}

void TCustomImageFile::SetFileName(const QString& value) {
    // Linux file names differ by letter case, so only the very same name is
    // the file already shown.
    if (value == FFileName) return;
    if (!FFileName.isEmpty()) FreeAnimation();
    FFileName = value;
    LoadImageFile();
    FEmpty = FFileName.isEmpty() || !FBitmap || FBitmap->isNull();
    FNotAvailable = FEmpty && !FFileName.isEmpty();
    if (FAutoSize && FBitmap && !FBitmap->isNull()) resize(FBitmap->width(), FBitmap->height());
    if (isVisible()) Paint();
}

void TCustomImageFile::SetAutoSize(bool value) {
    if (value == FAutoSize) return;
    FAutoSize = value;
    if (FAutoSize && FBitmap && !FBitmap->isNull()) resize(FBitmap->width(), FBitmap->height());
}

void TCustomImageFile::SetCenter(bool value) {
    if (value == FCenter) return;
    FCenter = value;
    if (isVisible()) Paint();
}

void TCustomImageFile::SetStretch(bool value) {
    if (value == FStretch) return;
    FStretch = value;
    UpdatePainterRect();
    if (isVisible()) Paint();
}

void TCustomImageFile::SetEnlarge(bool value) {
    if (value == FEnlarge) return;
    FEnlarge = value;
    UpdatePainterRect();
    if (isVisible()) Paint();
}

TImageFilePlayer* TCustomImageFile::Player() const {
    if (FFormat == formats::ifGIF) return FGIFPlayer.get();
    if (FFormat == formats::ifAVI) return FAVIImage.get();
    return nullptr;
}

void TCustomImageFile::FreeAnimation() {
    FEmpty = true;
    FNotAvailable = false;
    // The players stop their painters and wait for them; a painter that
    // reports its end meanwhile finds the control empty and touches no image.
    FGIFPlayer.reset();
    FGIFImage.reset();
    FAVIImage.reset();
    // The painters went with their images: nothing is left to point at.
    FPainter = nullptr;
}

void TCustomImageFile::LoadImageFile() {
    FBitmap.reset();
    FEndFrame = QImage();
    ++FLoadCount;
    try {
        const formats::TImageKind& kind = formats::ImageKindOfFile(FFileName);
        FFormat = kind.Format;
        // Frames that play go to their kind's player; every other kind is
        // one picture.
        if (kind.Animated && FFormat == formats::ifGIF)
            LoadGIFFile();
        else if (kind.Animated)
            LoadAVIFile();
        else if (kind.Picture)
            LoadPicture(kind);
        if (!FBitmap || FBitmap->isNull()) FBitmap = std::make_unique<QImage>();
        if (OnGetImageSize) OnGetImageSize(this);
    } catch (const std::exception&) {
        // A file that cannot be shown leaves the control empty, saying
        // "not available"; no message comes up.
        FBitmap.reset();
    }
}

void TCustomImageFile::LoadPicture(const formats::TImageKind& kind) {
    formats::TPictureRequest request;
    request.Shown = true;
    QImage picture = kind.Picture(FFileName, request);
    if (picture.isNull()) return;
    FImageWidth = picture.width();
    FImageHeight = picture.height();
    FBitmap = std::make_unique<QImage>(std::move(picture));
}

void TCustomImageFile::LoadGIFFile() {
    FGIFImage = std::make_unique<formats::TGIFImage>();
    FGIFImage->OnPaintEnd = [this](const void*) { AnimationEnded(); };
    // Frames are decoded as the animation reaches them, and drawn from their
    // data where they land: a file of many large frames costs its first at
    // load and the shown pixels of each later one as it plays.
    FGIFImage->LoadFromFileOnDemand(FFileName);
    if (FGIFImage->Empty()) {
        FGIFImage.reset();
        return;
    }
    // Holes of a transparent first frame show the control's own colour.
    FBitmap = std::make_unique<QImage>(formats::GIFFrameOver(*FGIFImage, Color()));
    FAnimated = FGIFImage->Frames().Count() > 1;
    // A logical screen of no extent stands for the frames' extent, as the
    // first-frame bitmap has it.
    const QSize screen = FGIFImage->PaintScreenSize();
    FImageWidth = screen.width();
    FImageHeight = screen.height();
    FAnimState = 1;
    if (FAnimated) {
        if (const TGIFPlayerFactory factory = CurrentGIFPlayerFactory()) FGIFPlayer = factory(*FGIFImage);
    }
}

void TCustomImageFile::LoadAVIFile() {
    const TAVIImageFactory factory = CurrentAVIImageFactory();
    if (!factory) return;
    try {
        FAVIImage = factory(FFileName);
    } catch (const std::exception&) {
        // A file the AVI library cannot open ends this load without a bitmap,
        // but the load still ran to its end.
        FAVIImage.reset();
        return;
    }
    if (!FAVIImage) return;
    FAVIImage->OnPaintEnd = [this](const void*) { AnimationEnded(); };
    FBitmap = std::make_unique<QImage>(FAVIImage->GetFrame(0).copy());
    FImageWidth = FAVIImage->Width();
    FImageHeight = FAVIImage->Height();
    FAnimated = true;
    FAnimState = 1;
}

// ------------------------------------------------------------------ layout

void TCustomImageFile::CalcDrawRect() {
    if (FFileName.isEmpty() || !FBitmap) {
        FDrawRect = QRect(0, 0, 0, 0);
        return;
    }
    int w = FImageWidth;
    int h = FImageHeight;
    // Without enlarging, only a picture larger than the control is fitted.
    if (FStretch && (FEnlarge || w > width() || h > height())) FitImageSize(w, h, width(), height());
    // Division truncates toward zero, so a centred image larger than the
    // control gets negative offsets and is clipped on both sides.
    if (FCenter)
        FDrawRect = QRect((width() - w) / 2, (height() - h) / 2, w, h);
    else
        FDrawRect = QRect(0, 0, w, h);
}

// ----------------------------------------------------------------- painting

void TCustomImageFile::FitSurface() {
    const QSize wanted = size().expandedTo(QSize(0, 0));
    if (FSurface.size() == wanted) return;
    QImage surface(wanted, QImage::Format_RGB32);
    if (surface.isNull()) {
        FSurface = QImage();
        return;
    }
    surface.fill(Color());
    // What a painter drew stays where it was until its next frame.
    if (!FSurface.isNull()) QPainter(&surface).drawImage(0, 0, FSurface);
    FSurface = std::move(surface);
}

void TCustomImageFile::DrawBitmap(QPainter& canvas) {
    if (FStretch)
        canvas.drawImage(FDrawRect, *FBitmap);
    else
        canvas.drawImage(FDrawRect, *FBitmap, QRect(0, 0, FImageWidth, FImageHeight));
}

void TCustomImageFile::PaintCanvas() {
    FitSurface();
    if (FSurface.isNull()) return;
    QPainter canvas(&FSurface);
    const QColor brush = Color();
    const int width = FSurface.width();
    const int height = FSurface.height();
    if (FEmpty) {
        canvas.fillRect(0, 0, width, height, brush);
        if (FNotAvailable) {
            // A file that cannot be shown says so, in the thumbnail grid's words.
            canvas.setPen(brush.lightness() < 128 ? Qt::white : Qt::black);
            DrawNotAvailable(canvas, QRect(0, 0, width, height));
        }
        return;
    }
    CalcDrawRect();
    // Every part of the client area outside the image gets the background,
    // also right of and below an image at the top left, so nothing of an
    // earlier, larger picture stays visible.
    const int left = FDrawRect.x();
    const int top = FDrawRect.y();
    const int right = left + FDrawRect.width();
    const int bottom = top + FDrawRect.height();
    if (left > 0) canvas.fillRect(0, 0, left, height, brush);
    if (right < width) canvas.fillRect(right, 0, width - right, height, brush);
    if (top > 0) canvas.fillRect(0, 0, width, top, brush);
    if (bottom < height) canvas.fillRect(0, bottom, width, height - bottom, brush);

    if (FAnimated && formats::ImageKindOf(FFormat).Animated) {
        switch (FAnimState) {
        case 1:
            if (Player() && !FDrawRect.isEmpty()) {
                // The painter starts right after this paint, not inside it: a
                // painter that runs at once lets window messages through.
                // Until its first frame the first frame stands here.
                const unsigned load = FLoadCount;
                QMetaObject::invokeMethod(
                    this, [this, load] { StartAnimation(load); }, Qt::QueuedConnection);
            }
            break;
        case 2:
            return; // the running painter draws
        default:
            break;
        }
    }
    if (FAnimState == 3 && FFormat == formats::ifGIF && !FEndFrame.isNull()) {
        // The part that was shown, at its place in the draw rectangle as it
        // stands now.
        const auto map = [](int v, int from, int fromSize, int to, int toSize) {
            return to + int(std::int64_t(v - from) * toSize / std::max(fromSize, 1));
        };
        const QRect& was = FEndFrameDrawRect;
        const QRect& part = FEndFrameRect;
        const QPoint topLeft(map(part.left(), was.left(), was.width(), FDrawRect.left(), FDrawRect.width()),
                             map(part.top(), was.top(), was.height(), FDrawRect.top(), FDrawRect.height()));
        const QPoint bottomRight(
            map(part.left() + part.width(), was.left(), was.width(), FDrawRect.left(), FDrawRect.width()),
            map(part.top() + part.height(), was.top(), was.height(), FDrawRect.top(), FDrawRect.height()));
        canvas.drawImage(QRect(topLeft, bottomRight - QPoint(1, 1)), FEndFrame);
        return;
    }
    if (!FBitmap->isNull()) DrawBitmap(canvas);
}

void TCustomImageFile::StartAnimation(unsigned load) {
    if (load != FLoadCount || FAnimState != 1 || FEmpty) return;
    TImageFilePlayer* player = Player();
    if (!player) return;
    CalcDrawRect();
    // No room to play in: the animation starts with the first paint that has some.
    if (FDrawRect.isEmpty()) return;
    FAnimState = 2;
    // The painter composes over what lies under the animation, the cleared
    // canvas, not over the first frame that stood here until now: a first
    // frame that is restored or cleared after it must leave nothing behind.
    // The painter's first picture follows at once.
    FitSurface();
    if (!FSurface.isNull()) QPainter(&FSurface).fillRect(FDrawRect, Color());
    FPainter = player->StartPainter(static_cast<formats::TCanvas&>(*this), FDrawRect,
                                    FFormat == formats::ifGIF ? GIFViewOptions : AVIViewOptions);
    // No painter runs on: one that ran at once has reported its end already;
    // one that never ran must not leave the control without its picture.
    if (!FPainter && FAnimState == 2) {
        FAnimState = 3;
        if (isVisible()) Paint();
    }
}

void TCustomImageFile::Paint() {
    PaintCanvas();
    Present(rect());
}

void TCustomImageFile::Present(const QRect& area) {
    if (!isVisible()) return;
    FPresenting = true;
    repaint(area);
    FPresenting = false;
}

QImage TCustomImageFile::CopyRect(const QRect& area) {
    QImage copy(area.size(), QImage::Format_RGB32);
    if (copy.isNull()) return copy;
    // Beyond the client area there is only the background.
    copy.fill(Color());
    FitSurface();
    if (!FSurface.isNull()) {
        QPainter p(&copy);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(0, 0), FSurface, area);
    }
    return copy;
}

void TCustomImageFile::Paint(const QRect& changed, const std::function<void(QPainter&)>& paint) {
    FitSurface();
    if (FSurface.isNull()) return;
    {
        QPainter p(&FSurface);
        paint(p);
    }
    Present(changed.intersected(rect()));
}

void TCustomImageFile::paintEvent(QPaintEvent* event) {
    if (!FPresenting) PaintCanvas();
    QPainter screen(this);
    if (FSurface.isNull()) {
        screen.fillRect(event->rect(), Color());
        return;
    }
    screen.drawImage(event->rect(), FSurface, event->rect());
}

void TCustomImageFile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitSurface();
    if (isVisible() && FStretch) UpdatePainterRect();
}

void TCustomImageFile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FStretch) UpdatePainterRect();
}

// --------------------------------------------------------------- animation

void TCustomImageFile::AnimationEnded() {
    // A GIF stays on the frame it ended on; an AVI goes back to its first.
    // Only what the control shows is kept: a picture larger than the
    // control would cost its whole size.
    if (FFormat == formats::ifGIF && !FEmpty && !FDrawRect.intersected(rect()).isEmpty()) {
        FEndFrameRect = FDrawRect.intersected(rect());
        FEndFrameDrawRect = FDrawRect;
        FEndFrame = CopyRect(FEndFrameRect);
    }
    FAnimState = 3;
    FPainter = nullptr;
    Paint();
}

void TCustomImageFile::UpdatePainterRect() {
    if (FAnimState != 2) return;
    CalcDrawRect();
    TImageFilePlayer* player = Player();
    if (!FPainter || !player) return;
    player->SuspendPainters();
    FPainter->SetRect(FDrawRect);
    player->ResumePainters();
}

} // namespace lumi::controls
