// Viewer windows and the slide show.
//
// "Maximized" here is the viewer's full-screen state: the window goes
// borderless over the whole screen, and a maximize from the window system
// (caption button, caption double click) leads there too. The window sizes
// are client sizes; the frame belongs to the window system. Sizing by the
// user is seen after the fact, so the aspect ratio is restored by answering
// each resize the viewer did not make itself with the corrected rectangle.
#include "browser/ImgWin.h"

#include "browser/CtrlForm.h"
#include "browser/FileInfo.h"
#include "browser/FileNameList.h"
#include "browser/Options.h"
#include "browser/SlideshowTimer.h"
#include "controls/DropTrg.h"
#include "controls/ImageFile.h"
#include "controls/SizeGrip.h"
#include "platform/NativeNames.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumi::browser {

TViewForm* ViewForm = nullptr;
QList<TViewForm*> ViewWindows;
int ViewWindowIndex = -1;

namespace {

QPointer<QWidget> ViewOwner; // the main window the viewers belong to
std::function<void(QStringList&)> OwnerDeletesFiles;

// Takes the viewers away when the main window closes.
class TOwnerWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == parent() &&
            !static_cast<QWidget*>(watched)->isVisible()) {
            for (qsizetype i = ViewWindows.size() - 1; i >= 0; --i)
                ViewWindows[i]->close();
            if (ViewForm) ViewForm->close();
        }
        return false;
    }
};

// The dragged edge is the one that moved most; the window system may nudge
// the other a little while it places the frame.
TSizingEdge EdgeOfChange(const QRect& before, const QRect& after) {
    const int dl = std::abs(after.left() - before.left()), dr = std::abs(after.right() - before.right());
    const int dt = std::abs(after.top() - before.top()), db = std::abs(after.bottom() - before.bottom());
    const bool left = dl > dr, right = dr > 0 && dr >= dl;
    const bool top = dt > db, bottom = db > 0 && db >= dt;
    if (left) return top ? seTopLeft : bottom ? seBottomLeft : seLeft;
    if (right) return top ? seTopRight : bottom ? seBottomRight : seRight;
    return top ? seTop : seBottom;
}

} // namespace

TWindowRect KeepAspect(TWindowRect r, TSizingEdge edge, QSize frame, QSize image) {
    if (image.width() <= 0 || image.height() <= 0) return r;
    const int dx = frame.width(), dy = frame.height();
    const int cw = r.Right - r.Left - dx;
    const int ch = r.Bottom - r.Top - dy;
    const float aspect = float(image.width()) / float(image.height());
    // A rectangle smaller than the frame has no client area to keep.
    const float area = cw > 0 && ch > 0 ? float(std::int64_t(cw) * ch) : 0.0f;
    // lrint rounds halves to even in the default rounding mode.
    const int newH = int(std::lrint(std::sqrt(area / aspect)));
    const int newW = int(std::lrint(float(newH) * aspect));
    switch (edge) {
    case seTop:
    case seTopLeft:
    case seTopRight:
        r.Top = r.Bottom - newH - dy;
        break;
    default:
        r.Bottom = r.Top + newH + dy;
        break;
    }
    switch (edge) {
    case seLeft:
    case seTopLeft:
    case seBottomLeft:
    case seTop:
        r.Left = r.Right - newW - dx;
        break;
    default:
        r.Right = r.Left + newW + dx;
        break;
    }
    return r;
}

QPoint CascadePosition(const QPoint& lastFrame, const QSize& frameSize, const QRect& available, int step) {
    const QPoint next = lastFrame + QPoint(step, step);
    if (next.x() + frameSize.width() > available.x() + available.width() ||
        next.y() + frameSize.height() > available.y() + available.height())
        return available.topLeft();
    return next;
}

TViewForm::TViewForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("ViewForm"));
    setAttribute(Qt::WA_QuitOnClose, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    SetClientSize(435, 294);

    ImageFile = new controls::TImageFile(this);
    ImageFile->setObjectName(QStringLiteral("ImageFile"));
    ImageFile->SetColor(Qt::black);
    ImageFile->SetCenter(true);
    ImageFile->SetAutoSize(true);
    ImageFile->SetStretch(true);
    ImageFile->setMouseTracking(true);
    ImageFile->OnGetImageSize = [this](controls::TCustomImageFile*) { ImageFileGetImageSize(); };
    FitImageControl();

    CreateMenu();

    SizeGrip = new controls::TSizeGrip(this);
    SizeGrip->SetSize(19);
    SizeGrip->resize(19, 19);
    SizeGrip->SetTransparent(false);
    SizeGrip->SetDistance(0);
    SizeGrip->setCursor(Qt::SizeFDiagCursor);
    SizeGrip->hide();

    DropTarget = new controls::TDropTarget(this);
    DropTarget->SetDropEffects(controls::TDropEffects{controls::deCopy});
    DropTarget->SetTarget(ImageFile);
    DropTarget->OnDragEnter = [](QObject*, const QMimeData*, int, int, controls::TDropEffect&, bool& accept) {
        accept = true;
    };
    DropTarget->OnDragOver = [](QObject*, int, int, controls::TDropEffect&, bool& accept) { accept = true; };
    DropTarget->OnDragDrop = [this](QObject*, int, int, controls::TDropEffect, bool&) {
        if (!DropTarget->Files.isEmpty()) LoadImage(DropTarget->Files.first());
    };

    // Creation: the settings decide the window's place in the stacking order.
    TranslateViewForm();
    FStayOnTop = Settings.ViewStayOnTop;
    FDelayTime = Settings.ViewDelayTime;
    setWindowFlag(Qt::WindowStaysOnTopHint, FStayOnTop);
    ForegroundItem->setChecked(Settings.ViewStayOnTop);
    SetBorder(FSizeMode == 1 ? bdSingle : bdSizeable);
    SlideCtrl = new TSlideCtrl(this, this);
}

TViewForm::~TViewForm() {
    ViewWindows.removeOne(this);
    if (ViewForm == this) ViewForm = nullptr;
}

void TViewForm::CreateMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto item = [this](QAction*& action, const char* name, void (TViewForm::*handler)()) {
        action = PopupMenu1->addAction(QString());
        action->setObjectName(QLatin1String(name));
        // Commands run after the menu has closed, as the window system
        // delivers them, so a running show is released first.
        connect(
            action, &QAction::triggered, this, [this, handler] { (this->*handler)(); }, Qt::QueuedConnection);
    };
    item(Vollbild1, "Vollbild1", &TViewForm::FullScreen);
    item(Wiederherstellen1, "Wiederherstellen1", &TViewForm::Wiederherstellen1Click);
    item(Originalgre1, "Originalgre1", &TViewForm::Originalgre1Click);
    PopupMenu1->addSeparator();
    auto* group = new QActionGroup(this);
    auto mode = [&](QAction*& action, const char* name, std::uint8_t m) {
        action = PopupMenu1->addAction(QString());
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        group->addAction(action);
        connect(
            action, &QAction::triggered, this, [this, m] { SetSizeMode(m); }, Qt::QueuedConnection);
    };
    mode(AllowSizingItem, "AllowSizingItem", 0);
    mode(ImmerOriginalgre1, "ImmerOriginalgre1", 1);
    mode(ImmerFenstergre1, "ImmerFenstergre1", 2);
    AllowSizingItem->setChecked(true);
    PopupMenu1->addSeparator();
    item(DelItem, "DelItem", &TViewForm::DelFile);
    item(Eigenschaften1, "Eigenschaften1", &TViewForm::Eigenschaften1Click);
    PopupMenu1->addSeparator();
    item(ForegroundItem, "ForegroundItem", &TViewForm::ForegroundItemClick);
    ForegroundItem->setCheckable(true);
    ForegroundItem->setChecked(true);
    item(Schlieen1, "Schlieen1", &TViewForm::Schlieen1Click);
}

void TViewForm::TranslateViewForm() {
    Vollbild1->setText(QStringLiteral("Full Screen"));
    Wiederherstellen1->setText(QStringLiteral("Restore"));
    Originalgre1->setText(QStringLiteral("Original size"));
    AllowSizingItem->setText(QStringLiteral("Allow sizing"));
    ImmerOriginalgre1->setText(QStringLiteral("Image in original size"));
    ImmerFenstergre1->setText(QStringLiteral("Image in window size"));
    DelItem->setText(QStringLiteral("&Delete"));
    Eigenschaften1->setText(QStringLiteral("Properties"));
    ForegroundItem->setText(QStringLiteral("Stay on top"));
    Schlieen1->setText(QStringLiteral("&Close"));
}

QString TViewForm::FileName() const {
    return ImageFile->FileName();
}

// ------------------------------------------------------------------ sizes

void TViewForm::SetClientSize(int w, int h) {
    ++FOwnResize;
    if (FBorder == bdSingle)
        setFixedSize(w, h);
    else
        resize(w, h);
    --FOwnResize;
    FLastGeometry = QRect(pos(), QSize(w, h));
}

void TViewForm::SetBorder(TBorder border) {
    FBorder = border;
    ++FOwnResize;
    if (border == bdSingle) {
        const QSize normal = IsMaximized() ? normalGeometry().size() : size();
        setFixedSize(normal.isValid() ? normal : size());
    } else {
        // Full screen has no frame to keep usable.
        if (border == bdNone)
            setMinimumSize(0, 0);
        else
            setMinimumSize(MinViewerWidth, MinViewerHeight);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    --FOwnResize;
}

void TViewForm::RestoreBorder() {
    SetBorder(FSizeMode == 1 ? bdSingle : bdSizeable);
}

void TViewForm::FitImageControl() {
    // The image fills the client area whatever size it gave itself.
    if (ImageFile->geometry() != rect()) ImageFile->setGeometry(rect());
}

bool TViewForm::IsMaximized() const {
    return isFullScreen() || isMaximized();
}

void TViewForm::ImageFileGetImageSize() {
    if (IsMaximized() || FSizeMode == 2) {
        // The window's size, not the picture's: the picture fills it.
        ImageFile->SetEnlarge(true);
        return;
    }
    const QImage* bitmap = ImageFile->Bitmap();
    const bool picture =
        bitmap && !bitmap->isNull() && ImageFile->ImageWidth() > 0 && ImageFile->ImageHeight() > 0;
    // A file that cannot be shown gets a modest window that says so.
    const int w = picture ? ImageFile->ImageWidth() : NotAvailableWidth;
    const int h = picture ? ImageFile->ImageHeight() : NotAvailableHeight;
    // A picture smaller than the smallest window keeps its own size, centred.
    ImageFile->SetEnlarge(!picture || (w >= MinViewerWidth && h >= MinViewerHeight));
    SetClientSize(std::max(w, MinViewerWidth), std::max(h, MinViewerHeight));
    // A window larger than the screen cannot be reached: the frame stays
    // inside, whatever the picture's size.
    KeepInsideScreen();
}

namespace {
// The window manager's frame, as last seen on a viewer; viewers share it.
QMargins KnownFrame;
} // namespace

QSize TViewForm::MaxClientSize() const {
    const QScreen* s = screen();
    if (!s) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    const QRect avail = s->availableGeometry();
    return {std::max(avail.width() - KnownFrame.left() - KnownFrame.right(), 1),
            std::max(avail.height() - KnownFrame.top() - KnownFrame.bottom(), 1)};
}

void TViewForm::KeepInsideScreen() {
    FitFrameInScreen();
    // The window manager frames the window a moment later, and its frame
    // may differ from the one assumed: look again for a short while.
    FFrameChecks = 10;
    if (FFrameCheckPending) return;
    FFrameCheckPending = true;
    QTimer::singleShot(50, this, [this] { FrameCheck(); });
}

void TViewForm::FrameCheck() {
    FFrameCheckPending = false;
    if (FFrameChecks <= 0) return;
    --FFrameChecks;
    FitFrameInScreen();
    FFrameCheckPending = true;
    QTimer::singleShot(50, this, [this] { FrameCheck(); });
}

void TViewForm::CentreOnScreen() {
    const QScreen* s = screen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    const QSize outer = size().grownBy(KnownFrame);
    ++FOwnResize;
    move(avail.left() + (avail.width() - outer.width()) / 2,
         avail.top() + (avail.height() - outer.height()) / 2);
    --FOwnResize;
}

void TViewForm::FitFrameInScreen() {
    if (IsMaximized() || isMinimized()) return;
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (isVisible() && frame != client) {
        const QMargins seen(client.left() - frame.left(), client.top() - frame.top(),
                            frame.right() - client.right(), frame.bottom() - client.bottom());
        // Centred with a frame assumed before the window manager framed it.
        const bool recentre = FCentred && seen != KnownFrame;
        KnownFrame = seen;
        FCentred = false;
        if (recentre) {
            // The next look fits it in from its new place.
            CentreOnScreen();
            return;
        }
    }
    const QSize most = MaxClientSize();
    int w = width(), h = height();
    if (w > most.width() || h > most.height()) {
        const QImage* bitmap = ImageFile->Bitmap();
        if (FSizeMode != 2 && bitmap && !bitmap->isNull() && ImageFile->ImageWidth() > 0 &&
            ImageFile->ImageHeight() > 0) {
            w = ImageFile->ImageWidth();
            h = ImageFile->ImageHeight();
        }
        if (w > most.width() || h > most.height()) controls::FitImageSize(w, h, most.width(), most.height());
        w = std::clamp(w, std::min(MinViewerWidth, most.width()), most.width());
        h = std::clamp(h, std::min(MinViewerHeight, most.height()), most.height());
    }
    const QScreen* s = screen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    const QSize outer = QSize(w, h).grownBy(KnownFrame);
    const int left = client.left() - KnownFrame.left();
    const int top = client.top() - KnownFrame.top();
    const int x =
        std::clamp(left, avail.left(), std::max(avail.left(), avail.left() + avail.width() - outer.width()));
    const int y =
        std::clamp(top, avail.top(), std::max(avail.top(), avail.top() + avail.height() - outer.height()));
    const QRect wanted(x + KnownFrame.left(), y + KnownFrame.top(), w, h);
    if (wanted == client) return;
    ++FOwnResize;
    if (FBorder == bdSingle) setFixedSize(w, h);
    setGeometry(wanted);
    --FOwnResize;
    FLastGeometry = wanted;
}

void TViewForm::SetSizeMode(std::uint8_t mode) {
    if (mode == FSizeMode || mode > 2) return;
    FSizeMode = mode;
    switch (mode) {
    case 0:
        AllowSizingItem->setChecked(true);
        ImageFile->SetStretch(true);
        if (!IsMaximized()) SetBorder(bdSizeable);
        break;
    case 1:
        ImageFile->SetStretch(false);
        ImmerOriginalgre1->setChecked(true);
        if (!IsMaximized()) {
            ImageFileGetImageSize();
            SetBorder(bdSingle);
        }
        break;
    default:
        ImmerFenstergre1->setChecked(true);
        ImageFile->SetStretch(true);
        if (!IsMaximized()) SetBorder(bdSizeable);
        break;
    }
}

void TViewForm::Sizing(TSizingEdge edge, TWindowRect& r) const {
    const QImage* bitmap = ImageFile->Bitmap();
    if (FSizeMode == 2 || !bitmap || bitmap->isNull()) return;
    const QSize frame(frameGeometry().width() - width(), frameGeometry().height() - height());
    r = KeepAspect(r, edge, frame, bitmap->size());
}

void TViewForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitImageControl();
    const QRect now = geometry();
    const bool userSizing = FOwnResize == 0 && isVisible() && !IsMaximized() && !isMinimized() &&
                            FLastGeometry.isValid() && now.size() != FLastGeometry.size();
    if (userSizing) {
        // The user's size: a small picture now fills it like any other.
        ImageFile->SetEnlarge(true);
        const QImage* bitmap = ImageFile->Bitmap();
        if (FSizeMode != 2 && bitmap && !bitmap->isNull()) {
            const TWindowRect proposed{now.left(), now.top(), now.left() + now.width(),
                                       now.top() + now.height()};
            const TWindowRect r =
                KeepAspect(proposed, EdgeOfChange(FLastGeometry, now), QSize(), bitmap->size());
            if (!(r == proposed)) {
                ++FOwnResize;
                setGeometry(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
                --FOwnResize;
            }
        }
    }
    if (!IsMaximized()) FLastGeometry = geometry();
}

void TViewForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A plain move; a move that comes with a new size is the sizing's.
    if (!IsMaximized() && size() == FLastGeometry.size()) FLastGeometry = geometry();
}

// ------------------------------------------------------------ full screen

void TViewForm::FullScreen() {
    SetBorder(bdNone);
    ImageFile->SetEnlarge(true);
    FResizeOnRestore = false;
    showFullScreen();
}

void TViewForm::Restore() {
    if (!IsMaximized()) return;
    const QRect normal = normalGeometry();
    ++FOwnResize;
    showNormal();
    --FOwnResize;
    if (normal.isValid()) FLastGeometry = normal;
    RestoreBorder();
    if (FResizeOnRestore && FSizeMode == 0) ImageFileGetImageSize();
}

void TViewForm::Wiederherstellen1Click() {
    Restore();
}

void TViewForm::Originalgre1Click() {
    Restore();
    ImageFileGetImageSize();
}

void TViewForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // The window system maximized the window: that is the way to full screen.
    if (isMaximized() && !isFullScreen())
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMaximized() && !isFullScreen()) FullScreen();
            },
            Qt::QueuedConnection);
}

// ---------------------------------------------------------------- loading

void TViewForm::LoadImage(const QString& fileName) {
    SizeGrip->hide();
    setWindowTitle(QStringLiteral("Lade ") + platform::ShownName(fileName));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ImageFile->SetFileName(fileName);
    // A load that failed on the way has not asked for the window's size.
    if (ImageFile->NotAvailable()) ImageFileGetImageSize();
    if (IsMaximized()) FResizeOnRestore = true;
    QApplication::restoreOverrideCursor();
    setWindowTitle(platform::ShownName(fileName));
    FitImageControl();
    if (FCascadeFrom && !isVisible()) {
        if (const QScreen* s = screen())
            move(CascadePosition(*FCascadeFrom, size().grownBy(KnownFrame), s->availableGeometry(),
                                 CascadeStep));
        FCascadeFrom.reset();
    } else if (this == ViewForm && !isVisible() && !IsMaximized()) {
        // The primary viewer comes up in the middle of the screen at the
        // size of its picture, not where its first size would have put it.
        CentreOnScreen();
        FCentred = true;
    }
    show();
    raise();
}

void TViewForm::CascadeFrom(const QWidget* last) {
    if (last) FCascadeFrom = last->frameGeometry().topLeft();
}

// ------------------------------------------------------------- input

void TViewForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        if (IsMaximized())
            Restore();
        else if (!isMinimized())
            close();
        break;
    case Qt::Key_Menu:
        PopupAt(mapToGlobal(QPoint(0, 0)));
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TViewForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        PopupAt(event->globalPosition().toPoint());
    } else if (event->button() == Qt::LeftButton && FRunning) {
        if (FSlideTimer) FSlideTimer->Hold();
        SlideCtrl->PopupAtCursor();
    }
    event->accept();
}

void TViewForm::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (!IsMaximized() && FSizeMode == 0 && p.x() > width() - SizeGrip->Size() &&
        p.y() > height() - SizeGrip->Size())
        SizeGrip->ShowGrip();
    QWidget::mouseMoveEvent(event);
}

void TViewForm::PopupAt(const QPoint& globalPos) {
    ForegroundItem->setChecked(windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QPointer<TSlideshowTimer> timer = FRunning ? FSlideTimer : nullptr;
    if (timer) timer->Hold();
    QPointer<TViewForm> self(this);
    PopupMenu1->exec(globalPos);
    if (self && self->FRunning && timer) timer->Release();
}

// ---------------------------------------------------------- commands

void TViewForm::SetStayOnTop(bool value) {
    if (FStayOnTop == value) return;
    FStayOnTop = value;
    // A new stacking hint makes a new window; the viewer shows again as it was.
    const bool shown = isVisible();
    const Qt::WindowStates state = windowState();
    FChangingFlags = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, value);
    if (shown) {
        setWindowState(state);
        show();
    }
    FChangingFlags = false;
    ForegroundItem->setChecked(value);
}

void TViewForm::Schlieen1Click() {
    close();
}

void TViewForm::ForegroundItemClick() {
    SetStayOnTop(!FStayOnTop);
}

void TViewForm::Eigenschaften1Click() {
    if (!FileInfo) new TFileInfo(ViewOwner ? ViewOwner.data() : static_cast<QWidget*>(this));
    FileInfo->SetFileName(FileName());
    if (!FileInfo->FileName().isEmpty()) FileInfo->ShowModal();
}

void TViewForm::DelFile() {
    // The shell asks first and may move the file to the trash; whatever it
    // did, a running show leaves the entry out from now on.
    QStringList list{FileName()};
    if (OwnerDeletesFiles) OwnerDeletesFiles(list);
    if (FRunning && FFileList && FFileList->CurrentIndex() >= 0 &&
        FFileList->CurrentIndex() < FFileList->Count()) {
        FFileList->Delete(FFileList->CurrentIndex());
        FCurrentRemoved = true;
    }
}

// ---------------------------------------------------------- closing

void TViewForm::closeEvent(QCloseEvent* event) {
    ImageFile->SetFileName(QString());
    if (ViewForm != this) {
        ViewWindows.removeOne(this);
        setAttribute(Qt::WA_DeleteOnClose);
    } else if (!ViewWindows.isEmpty()) {
        ViewForm = ViewWindows.takeFirst();
        setAttribute(Qt::WA_DeleteOnClose);
    }
    event->accept();
}

void TViewForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimizing is no hiding, nor is the new window a stacking change makes.
    if (!event->spontaneous() && !FChangingFlags) FormHide();
}

void TViewForm::FormHide() {
    ImageFile->SetFileName(QString());
    FFileList.reset();
    FRunning = false;
    FNoScreenSaver.Release();
    SlideCtrl->hide();
    if (FSlideTimer) {
        // Hiding may come from inside the timer's own tick.
        FSlideTimer->stop();
        FSlideTimer->deleteLater();
        FSlideTimer = nullptr;
    }
}

// ---------------------------------------------------------- slide show

void TViewForm::StartSlideShow(std::unique_ptr<TFileNameList> list) {
    FFileList = std::move(list);
    if (FSlideTimer) {
        FSlideTimer->stop();
        FSlideTimer->deleteLater();
        FSlideTimer = nullptr;
    }
    FRunning = true;
    FNoScreenSaver.Hold(QStringLiteral("Slide show"));
    FCurrentRemoved = false;
    if (FFileList) {
        const int i = FFileList->CurrentIndex();
        if (i >= 0 && i < FFileList->Count()) LoadImage(FFileList->GetName(i));
    }
    FSlideTimer = new TSlideshowTimer(this);
    FSlideTimer->OnTimer = [this](TSlideshowTimer*) { SlideTimerTick(); };
    FDelayTime = Settings.ViewDelayTime;
    FSlideTimer->setInterval(FDelayTime * 1000);
    FSlideTimer->SetEnabled(!FPaused);
}

void TViewForm::SlideTimerTick() {
    SlideCtrl->hide();
    NextImage();
}

void TViewForm::NextImage() {
    if (!FFileList) return;
    if (FSlideTimer && FSlideTimer->Enabled()) FSlideTimer->SetEnabled(true);
    // After the shown entry was deleted, the one that followed it already
    // stands at the current index.
    int i = FCurrentRemoved ? FFileList->CurrentIndex() : FFileList->CurrentIndex() + 1;
    FCurrentRemoved = false;
    if (i == FFileList->Count() && Settings.RepeatShow) i = 0;
    FFileList->SetCurrentIndex(i);
    if (i < FFileList->Count()) {
        LoadImage(FFileList->GetName(i));
    } else {
        StopSlideShow();
        close();
    }
}

void TViewForm::PrevImage() {
    if (!FFileList || FFileList->Count() == 0) return;
    if (FSlideTimer && FSlideTimer->Enabled()) FSlideTimer->SetEnabled(true);
    int i = FFileList->CurrentIndex() - 1;
    FCurrentRemoved = false;
    if (i < 0 || i >= FFileList->Count()) i = FFileList->Count() - 1;
    FFileList->SetCurrentIndex(i);
    LoadImage(FFileList->GetName(i));
}

void TViewForm::TogglePause() {
    FPaused = !FPaused;
    if (FSlideTimer) FSlideTimer->SetEnabled(!FPaused);
}

void TViewForm::StopSlideShow() {
    if (FSlideTimer) FSlideTimer->SetEnabled(false);
    FRunning = false;
    FNoScreenSaver.Release();
}

void TViewForm::ResumeSlideShow() {
    if (FSlideTimer) FSlideTimer->Release();
}

// ---------------------------------------------------------- the windows

void CreateViewForm(QWidget* mainWindow) {
    CreateViewForm(TViewOwner{mainWindow, {}});
}

void CreateViewForm(const TViewOwner& owner) {
    QWidget* mainWindow = owner.Window;
    ViewOwner = mainWindow;
    OwnerDeletesFiles = owner.DeleteFiles;
    ViewForm = new TViewForm(mainWindow);
    // The primary viewer opens in the middle of the screen; extra ones
    // cascade from the viewer opened before them (ShowImage).
    if (QScreen* s = ViewForm->screen())
        ViewForm->move(s->availableGeometry().center() - ViewForm->rect().center());
    ViewWindowIndex = -1;
    if (mainWindow) mainWindow->installEventFilter(new TOwnerWatch(mainWindow));
}

void FreeViewForms() {
    while (!ViewWindows.isEmpty())
        delete ViewWindows.takeLast();
    delete ViewForm;
    ViewForm = nullptr;
    ViewWindowIndex = -1;
}

void ShowImage(const QString& fileName) {
    if (!ViewForm) return;
    const int m = Settings.ViewMaxForms;
    if (m <= 1 || !ViewForm->isVisible()) {
        ViewForm->LoadImage(fileName);
        ViewWindowIndex = -1;
    } else if (ViewWindows.size() < m) {
        auto* viewer = new TViewForm(ViewOwner);
        // Not on top of the viewer opened before it: cascaded from it.
        viewer->CascadeFrom(ViewWindows.isEmpty() ? static_cast<QWidget*>(ViewForm) : ViewWindows.last());
        ViewWindows.append(viewer);
        viewer->LoadImage(fileName);
        ViewWindowIndex = -1;
    } else {
        if (ViewWindowIndex >= m) ViewWindowIndex = -1;
        TViewForm* viewer = ViewWindowIndex < 0 ? ViewForm : ViewWindows[ViewWindowIndex];
        viewer->LoadImage(fileName);
        ++ViewWindowIndex;
    }
}

void ShowSlideShow(std::unique_ptr<TFileNameList> list) {
    for (qsizetype i = ViewWindows.size() - 1; i >= 0; --i)
        ViewWindows[i]->close();
    if (!ViewForm) return;
    if (ViewForm->Running()) ViewForm->StopSlideShow();
    ViewForm->StartSlideShow(std::move(list));
    ViewForm->show();
}

} // namespace lumi::browser
