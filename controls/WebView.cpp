// The preview pane: folder part, delayed file part, preview by image kind.
#include "controls/WebView.h"

#include "controls/Drives.h"
#include "controls/FileListView.h"
#include "formats/Images.h"
#include "formats/Thumbs.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"

#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTimerEvent>
#include <algorithm>
#include <exception>

namespace lumi::controls {

namespace {

// Fixed width of the pane in pixels; the constructor pins the scroll area to it, so the labels'
// positions below are laid out for this width.
constexpr int PaneWidth = 162;

// The clock that tests install through SetTickCount; while it is empty, TickCount falls back to
// the real clock.
TWebView::TTickCount GTickCount;

int Bottom(const QWidget* w) {
    return w->y() + w->height();
}

// Plain text keeps file and folder names from being read as rich-text markup; adjustSize gives the
// label its size at once, so Bottom() of a freshly made label is already usable for placing the
// next one.
QLabel* NewLabel(QWidget* parent, int left, int top) {
    auto* label = new QLabel(parent);
    label->move(left, top);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->adjustSize();
    return label;
}

// Every caption passes through platform::ShownName, and the label is resized afterwards, so that
// labels placed below it by Bottom() follow the new text's height.
void SetCaption(QLabel* label, const QString& text) {
    label->setText(platform::ShownName(text));
    label->adjustSize();
}

void SetTop(QWidget* w, int top) {
    w->move(w->x(), top);
}

} // namespace

void TWebView::SetTickCount(TTickCount tickCount) {
    GTickCount = std::move(tickCount);
}

// Without an installed clock, the milliseconds since the first call; only differences are used (a
// stamp against SettleTime), so the starting point does not matter.
std::int64_t TWebView::TickCount() {
    if (GTickCount) return GTickCount();
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

TWebView::TWebView(QWidget* parent) : QScrollArea(parent) {
    // The window colour, not the parent's; no border.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
    setFrameShape(QFrame::NoFrame);
    setFixedWidth(PaneWidth);
    setWidgetResizable(false);
    FContent = new QWidget;
    FContent->setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);

    // A font given in pixels reports a point size of -1, so in that case the pixel size is doubled
    // instead.
    FolderNameLabel = NewLabel(FContent, 16, 50);
    QFont big = font();
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 2);
    else
        big.setPixelSize(big.pixelSize() * 2);
    big.setBold(true);
    FolderNameLabel->setFont(big);
    FolderNameLabel->adjustSize();

    Divider = new QFrame(FContent);
    Divider->setGeometry(0, 64, 121, 1);
    Divider->setAutoFillBackground(true);
    QPalette line = Divider->palette();
    line.setColor(QPalette::Window, line.color(QPalette::Mid));
    Divider->setPalette(line);

    // The prompt is placed from the folder name's bottom, so the name's big font must be set and
    // the label resized before this line.
    PromptLabel = NewLabel(FContent, 16, Bottom(FolderNameLabel) + 20);
    SetCaption(PromptLabel, QStringLiteral("Please select a\nfile to show\nthe preview."));

    // The file name takes the prompt's place; the two are never shown together, since ShowFilePart
    // hides one and ClearFilePart the other.
    FileNameLabel = NewLabel(FContent, 16, PromptLabel->y());
    QFont nameFont(QStringLiteral("Arial"));
    // Falls back to 9 points when the pane's font is given in pixels and has no point size.
    nameFont.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : 9);
    nameFont.setBold(true);
    FileNameLabel->setFont(nameFont);
    FileNameLabel->hide();

    FolderIcon = new QLabel(FContent);
    FolderIcon->setGeometry(16, 16, 32, 32);
    FolderIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    PreviewImage = new QLabel(FContent);
    PreviewImage->setGeometry(16, 128, 96, 96);
    PreviewImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PreviewImage->setCursor(Qt::PointingHandCursor);
    PreviewImage->hide();

    auto link = [this](int left, const QString& caption) {
        QLabel* l = NewLabel(FContent, left, 128);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(0, 0, 128)); // navy
        l->setPalette(p);
        QFont f = l->font();
        f.setUnderline(true);
        l->setFont(f);
        SetCaption(l, caption);
        l->setCursor(Qt::PointingHandCursor);
        l->hide();
        return l;
    };
    ShowLink = link(16, QStringLiteral("Show"));
    PropertiesLink = link(96, QStringLiteral("Properties"));

    SizeLabel = NewLabel(FContent, 16, Bottom(FileNameLabel) + 2);
    SizeLabel->hide();
    DimensionsLabel = NewLabel(FContent, 16, Bottom(SizeLabel) + 2);
    DimensionsLabel->hide();

    // Clicks on the preview and the two links arrive through eventFilter, which turns a left
    // release inside the widget into LinkClick.
    for (QWidget* w : {static_cast<QWidget*>(PreviewImage), static_cast<QWidget*>(ShowLink),
                       static_cast<QWidget*>(PropertiesLink)})
        w->installEventFilter(this);

    // setWidget comes after all children exist, so that UpdateContentSize measures every one of
    // them.
    setWidget(FContent);
    UpdateContentSize();
}

TWebView::~TWebView() {
    FTimer.stop();
}

void TWebView::SetFolder(const QString& path, bool isDrive) {
    QFileIconProvider icons;
    // Qt looks a path up by its own encoding of the name, which misses one
    // that is not UTF-8; such a folder gets the plain folder icon.
    const QIcon icon =
        platform::HasRawBytes(path) ? icons.icon(QFileIconProvider::Folder) : icons.icon(QFileInfo(path));
    FolderIcon->setPixmap(icon.pixmap(32, 32));

    QString name;
    // A drive's display name is broken after its first blank, for example "Local Disk" becomes
    // "Local" and "Disk" on two lines; an unknown drive leaves the name empty, and indexOf then
    // gives -1, so nothing is inserted.
    if (isDrive) {
        if (const TDrive* drive = MyComputer()->FindDrive(path)) name = drive->DisplayName();
        const int blank = name.indexOf(QLatin1Char(' '));
        if (blank >= 0) name.insert(blank + 1, QLatin1Char('\n'));
    } else {
        name = platform::FileNamePart(path);
    }

    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    SetCaption(FolderNameLabel, name);
    // The divider follows the name, which may now take two lines; ClearFilePart, called next
    // through SetFile, places the prompt from the divider's new top, so this order is needed.
    SetTop(Divider, Bottom(FolderNameLabel) + 8);

    SetFile(QString(), nullptr);
    UpdateContentSize();
    update();
}

void TWebView::SetFile(const QString& fileName, const TFileListItem* item) {
    // Before the window exists, the call is ignored, so no timer is started and no file is
    // remembered.
    if (!testAttribute(Qt::WA_WState_Created)) return;
    FCurrentFile = fileName;
    FCurrentSize = item ? item->Size : 0;
    if (!fileName.isEmpty()) {
        // The timer is started only once and runs on; each new file only stamps the time. With a
        // 500 ms tick, a file chosen at tick time 1000 waits at most until the first tick at or
        // after 1200.
        if (!FTimerRunning) {
            FTimer.start(TimerInterval, this);
            FTimerRunning = true;
        }
        WMTimer(StampTimer, TickCount());
        return;
    }
    ClearFilePart();
}

void TWebView::ClearFilePart() {
    FUpdatePending = false;
    FileNameLabel->hide();
    SetTop(PromptLabel, Divider->y() + 8);
    PromptLabel->show();
    PreviewImage->clear();
    for (QWidget* w : {static_cast<QWidget*>(PreviewImage), static_cast<QWidget*>(ShowLink),
                       static_cast<QWidget*>(PropertiesLink), static_cast<QWidget*>(SizeLabel),
                       static_cast<QWidget*>(DimensionsLabel)})
        w->hide();
    UpdateContentSize();
}

// A stamp only records the time. A tick shows a pending file once 200 ms have passed since the
// stamp; with nothing pending, the tick checks instead that the shown file still exists.
void TWebView::WMTimer(int timerNumber, std::int64_t param) {
    if (timerNumber == StampTimer) {
        FUpdatePending = true;
        FChangeStamp = param;
        return;
    }
    if (FUpdatePending && TickCount() >= FChangeStamp + SettleTime)
        ShowFilePart();
    else if (!FUpdatePending)
        DropMissingFile();
}

bool TWebView::DropMissingFile() {
    // A shown file that was deleted leaves nothing behind: no picture of it,
    // no links that would open a viewer or a dialog for a missing file.
    if (FCurrentFile.isEmpty() || platform::FileStatus(FCurrentFile)) return false;
    FCurrentFile.clear();
    FCurrentSize = 0;
    // Clicks stay off until ShowFilePart runs for a new file.
    FClickable = false;
    ClearFilePart();
    return true;
}

void TWebView::timerEvent(QTimerEvent* event) {
    // Only the pane's own timer is handled here; any other timer goes to the scroll area.
    if (event->timerId() == FTimer.timerId()) {
        WMTimer(1, TickCount());
        return;
    }
    QScrollArea::timerEvent(event);
}

void TWebView::StopUpdates() {
    // Timer number 0 is not the stamp number, so this call shows the pending file only if its
    // settle time has already passed.
    if (FUpdatePending) WMTimer(0, 0);
    FTimer.stop();
    FTimerRunning = false;
}

void TWebView::ShowFilePart() {
    FUpdatePending = false;
    PromptLabel->hide();

    SetCaption(FileNameLabel, platform::FileNamePart(FCurrentFile));
    SetTop(FileNameLabel, Bottom(FolderNameLabel) + 20);
    FileNameLabel->show();

    // The preview box is 128 x 128 from here on, placed 64 pixels under the file name, and the
    // links below are placed from its bottom.
    PreviewImage->setGeometry(16, FileNameLabel->y() + 64, 128, 128);
    FClickable = true;

    SetCaption(SizeLabel, QString::number(FCurrentSize) + QStringLiteral(" Bytes"));
    SetTop(SizeLabel, Bottom(FileNameLabel) + 2);
    SizeLabel->show();

    LoadPreview();

    // The links appear only beside a picture; for a file without a preview they stay hidden.
    const bool shown = !PreviewImage->isHidden();
    SetTop(ShowLink, Bottom(PreviewImage) + 16);
    SetTop(PropertiesLink, ShowLink->y());
    ShowLink->setVisible(shown);
    PropertiesLink->setVisible(shown);
    UpdateContentSize();
}

void TWebView::LoadPreview() {
    // The loader gets the box size through width and height, and the dimensions label shows what
    // they hold after the call.
    int width = formats::PreviewBoxSize;
    int height = formats::PreviewBoxSize;
    std::unique_ptr<QImage> bitmap;
    FPreviewError.clear();
    try {
        // No loader is found for a format it cannot preview; the bitmap then stays empty and the
        // file is reported as unsupported or invalid.
        if (const formats::TPreviewLoader loader =
                formats::PreviewLoader(formats::GetImageFormatOfFile(FCurrentFile)))
            bitmap = loader(FCurrentFile, width, height);
    } catch (const std::exception& e) {
        // Left to the event loop, the error would leave the previous file's
        // picture, size and links beside this file's name; the file is
        // shown as one that cannot be previewed instead.
        FPreviewError = QString::fromUtf8(e.what());
        bitmap.reset();
    }
    if (!bitmap || bitmap->isNull()) {
        PreviewImage->clear();
        SetCaption(DimensionsLabel, QStringLiteral("unsupported or invalid"));
        PreviewImage->hide();
    } else {
        PreviewImage->setPixmap(QPixmap::fromImage(*bitmap));
        PreviewImage->show();
        SetCaption(DimensionsLabel, QString::number(width) + QStringLiteral(" x ") + QString::number(height));
    }
    SetTop(DimensionsLabel, Bottom(SizeLabel) + 2);
    DimensionsLabel->show();
}

bool TWebView::eventFilter(QObject* watched, QEvent* event) {
    // Only the preview and the links are watched; their presses and releases
    // are theirs, as a click on a control is.
    if (event->type() == QEvent::MouseButtonPress) return true;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* w = qobject_cast<QWidget*>(watched);
        // The release must be with the left button and inside the widget, so a press that is
        // dragged off the widget and released elsewhere opens nothing.
        if (mouse->button() == Qt::LeftButton && w && w->rect().contains(mouse->position().toPoint()))
            LinkClick(watched);
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void TWebView::LinkClick(QObject* sender) {
    // Checks again that the file still exists, so a click on a file deleted since it was shown
    // clears the pane instead of asking the main window to open it.
    if (!OnShowImage || !FClickable || DropMissingFile()) return;
    if (sender == PreviewImage || sender == ShowLink)
        OnShowImage(this, FCurrentFile, faShowImage);
    else if (sender == PropertiesLink)
        OnShowImage(this, FCurrentFile, faProperties);
}

void TWebView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    UpdateContentSize();
}

// The scroll range covers every shown child, as a scroll box's does.
void TWebView::UpdateContentSize() {
    int right = 0, bottom = 0;
    // Only direct, visible children count, so hiding the file part shrinks the scroll range; the
    // viewport's size is a minimum, so the content's background always fills the pane.
    for (QWidget* w : FContent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isHidden()) continue;
        right = std::max(right, w->x() + w->width());
        bottom = std::max(bottom, Bottom(w));
    }
    FContent->resize(std::max(viewport()->width(), right), std::max(viewport()->height(), bottom));
}

} // namespace lumi::controls
