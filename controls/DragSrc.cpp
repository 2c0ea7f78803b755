// The drag source, its data object and drop source, and the file clipboard.
// The bytes of every offered and received list are built and checked by
// platform/DropFiles; this unit decides which list to offer and to read, and
// runs the mouse detection and the drag loop.
#include "controls/DragSrc.h"

#include "platform/DropFiles.h"
#include "platform/FileSystem.h"
#include "platform/NameCompare.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace lumi::controls {

namespace {

// By the name's own bytes: Qt's file information would lose those that are
// not UTF-8.
bool IsFileNamed(const QString& name) {
    const auto st = platform::FileStatus(name);
    return st && st->IsFile();
}

} // namespace

namespace dnd = lumi::platform;

TDropEffect EffectOfBits(std::uint8_t bits, TDropEffects within) {
    for (const std::uint8_t wanted : {static_cast<std::uint8_t>(bits & within.Bits()), bits})
        for (TDropEffect e : {deCopy, deMove, deLink})
            if (wanted & EffectBit(e)) return e;
    return deCopy;
}

// --- data object ---------------------------------------------------------

TMyDataObject::TMyDataObject(const QStringList& files, TDataUse use) : FFiles(files), FUse(use) {}

QStringList TMyDataObject::formats() const {
    QStringList list{QLatin1String(dnd::DropFilesMime), QLatin1String(dnd::UriListMime)};
    if (FUse == duClipboard) list.append(QLatin1String(dnd::GnomeCopiedFilesMime));
    return list;
}

bool TMyDataObject::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant TMyDataObject::retrieveData(const QString& mimeType, QMetaType) const {
    if (mimeType == QLatin1String(dnd::DropFilesMime)) return dnd::BuildDropFiles(FFiles);
    if (mimeType == QLatin1String(dnd::UriListMime)) return dnd::BuildUriList(FFiles);
    if (FUse == duClipboard && mimeType == QLatin1String(dnd::GnomeCopiedFilesMime))
        return dnd::BuildGnomeCopiedFiles(FFiles);
    return {};
}

// --- drop source ---------------------------------------------------------

TDragContinue TMyDropSource::QueryContinueDrag(bool escapePressed, Qt::MouseButtons buttons) {
    if (escapePressed) return dcCancel;
    if (buttons & Qt::LeftButton) return dcContinue;
    if (FLastEffect != Qt::IgnoreAction && FOwner->OnDropping) FOwner->OnDropping(FOwner);
    return FOwner->Files().isEmpty() ? dcCancel : dcDrop;
}

namespace {

// Sees the button release and Escape of a running QDrag before the drag
// manager does, so that the drop source is asked (and OnDropping fired)
// before the target receives the drop, and may still cancel it.
class TDragWatcher : public QObject {
public:
    explicit TDragWatcher(TMyDropSource& source) : FSource(source) {}
    std::exception_ptr Failure;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (FAnswered) return false;
        bool escape = false;
        Qt::MouseButtons buttons;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            escape = true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            buttons = static_cast<QMouseEvent*>(event)->buttons();
        } else {
            return false;
        }
        TDragContinue answer = dcCancel;
        try {
            answer = FSource.QueryContinueDrag(escape, buttons);
        } catch (...) {
            // Exceptions must not travel through the drag manager's loop;
            // RunDragDrop sees this one once the loop has ended.
            Failure = std::current_exception();
        }
        if (answer == dcContinue) return false;
        FAnswered = true;
        if (answer == dcCancel) {
            QDrag::cancel();
            return true;
        }
        return false;
    }

private:
    TMyDropSource& FSource;
    bool FAnswered = false;
};

} // namespace

TDragOutcome RunQDrag(QObject* dragSource, std::unique_ptr<QMimeData> data, Qt::DropActions effects,
                      TMyDropSource& dropSource) {
    // The drag manager deletes the QDrag itself once the loop has ended.
    QPointer<QDrag> drag = new QDrag(dragSource);
    drag->setMimeData(data.release());
    const auto feedback = QObject::connect(drag, &QDrag::actionChanged,
                                           [&dropSource](Qt::DropAction a) { dropSource.GiveFeedback(a); });
    // The watcher must filter before the drag manager's own application
    // filter, which is installed when the loop starts; filters installed
    // later run first, so it is armed from inside the loop.
    TDragWatcher watcher(dropSource);
    QTimer arm;
    arm.setSingleShot(true);
    QObject::connect(&arm, &QTimer::timeout, &watcher, [&watcher] { qApp->installEventFilter(&watcher); });
    arm.start(0);
    const Qt::DropAction action = drag->exec(effects);
    arm.stop();
    qApp->removeEventFilter(&watcher);
    QObject::disconnect(feedback);
    if (watcher.Failure) std::rethrow_exception(watcher.Failure);
    return {action != Qt::IgnoreAction, action};
}

// --- drag source ---------------------------------------------------------

TDragSource::TDragSource(QObject* owner) : QObject(owner) {}

TDragSource::~TDragSource() {
    if (FState == dsDetecting) EndDetect();
}

void TDragSource::AddFile(const QString& name) {
    const auto at = std::lower_bound(FFiles.begin(), FFiles.end(), name, platform::DisplayNameLess);
    if (at != FFiles.end() && *at == name) return;
    FFiles.insert(at, name);
}

void TDragSource::AddFiles(const QStringList& names) {
    for (const QString& name : names)
        if (!name.isEmpty()) AddFile(name);
}

void TDragSource::StartDragDetect(QWidget* control, int tag, int thresholdX, int thresholdY, int x, int y) {
    if (FState != dsIdle || !control) return;
    FControl = control;
    FTag = tag;
    FStartX = x;
    FStartY = y;
    FWidth = control->width();
    FHeight = control->height();
    FThresholdX = thresholdX;
    FThresholdY = thresholdY;
    // Watched through the application: Qt hands mouse moves without a
    // button only to application filters unless the control tracks the mouse.
    qApp->installEventFilter(this);
    FControlGone = connect(control, &QObject::destroyed, this, [this] {
        if (FState == dsDetecting) EndDetect();
    });
    control->grabMouse();
    FState = dsDetecting;
}

void TDragSource::EndDetect() {
    disconnect(FControlGone);
    qApp->removeEventFilter(this);
    if (FControl) FControl->releaseMouse();
    FState = dsIdle;
}

bool TDragSource::eventFilter(QObject* watched, QEvent* event) {
    if (FState != dsDetecting || watched != FControl.data() || !watched) return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            EndDetect();
            return false;
        }
        const QPoint p = mouse->position().toPoint();
        const bool start = p.x() <= 0 || p.y() <= 0 || p.x() >= FWidth || p.y() >= FHeight ||
                           (FThresholdX != 0 && std::abs(FStartX - p.x()) > FThresholdX) ||
                           (FThresholdY != 0 && std::abs(FStartY - p.y()) > FThresholdY);
        if (!start) return false;
        StartDrag();
        return true; // the move that started the drag is not passed on
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The control then handles the event itself, as if detection had
        // never begun.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) EndDetect();
        return false;
    default:
        return false;
    }
}

void TDragSource::StartDrag() {
    EndDetect();
    // An exception from an event handler must not leave the source stuck in
    // the dragging state, where it would ignore every later press.
    const QScopedValueRollback dragging(FState, dsDragging);
    if (OnStartDrag) OnStartDrag(this);
    const TDragResult result = RunDragDrop();
    FState = dsIdle;
    if (OnEndDrag) OnEndDrag(this, result);
}

TDragResult TDragSource::RunDragDrop() {
    TDragResult result = drNothing;
    if (FFiles.isEmpty() || FFiles.first().isEmpty()) return result;
    if (VerifyFiles)
        for (const QString& name : std::as_const(FFiles))
            if (!IsFileNamed(name)) return result;
    try {
        TMyDropSource dropSource(this);
        auto data = std::make_unique<TMyDataObject>(FFiles, duDrag);
        QObject* source = FControl ? static_cast<QObject*>(FControl.data()) : this;
        const TDragOutcome outcome =
            DragRunner ? DragRunner(source, std::move(data), Qt::DropActions::fromInt(DropEffects.Bits()),
                                    dropSource)
                       : TDragOutcome{};
        result = outcome.Dropped && (static_cast<int>(outcome.Effect) & DropEffects.Bits()) ? drDropped
                                                                                            : drNotDropped;
    } catch (const std::exception& e) {
        // A failing drag is reported only by its result.
        qWarning("drag of files failed: %s", e.what());
    }
    return result;
}

// --- clipboard and readers -----------------------------------------------

int CopyFilesToClipboard(const QStringList& files, bool verify) {
    if (files.isEmpty() || files.first().isEmpty()) return -1;
    if (verify)
        for (const QString& name : files)
            if (!IsFileNamed(name)) return -1;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return -1;
    clipboard->setMimeData(new TMyDataObject(files, duClipboard)); // the clipboard owns it
    return 0;
}

namespace {

const QMimeData* ClipboardData() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

} // namespace

bool PasteFileList(QStringList& files) {
    return ReadDropFiles(ClipboardData(), files);
}

bool PasteFileListWithMap(QStringList& files, QStringList& map) {
    const QMimeData* data = ClipboardData();
    QStringList readFiles;
    QStringList readMap;
    if (!ReadDropFiles(data, readFiles) || !ReadFileNameMap(data, readMap)) return false;
    // Names pair by index; a map of another length names nobody's target.
    if (readMap.size() != readFiles.size()) return false;
    files.append(readFiles);
    map.append(readMap);
    return true;
}

bool ReadDropFiles(const QMimeData* dataObj, QStringList& files) {
    if (!dataObj) return false;
    QStringList read;
    if (dataObj->hasFormat(QLatin1String(dnd::DropFilesMime)))
        dnd::ParseDropFiles(dataObj->data(QLatin1String(dnd::DropFilesMime)), read);
    if (read.isEmpty() && dataObj->hasFormat(QLatin1String(dnd::UriListMime)))
        read = dnd::ParseUriList(dataObj->data(QLatin1String(dnd::UriListMime)));
    if (read.isEmpty() && dataObj->hasFormat(QLatin1String(dnd::GnomeCopiedFilesMime)))
        read = dnd::ParseGnomeCopiedFiles(dataObj->data(QLatin1String(dnd::GnomeCopiedFilesMime)));
    if (read.isEmpty()) return false;
    files.append(read);
    return true;
}

bool ReadFileNameMap(const QMimeData* dataObj, QStringList& map) {
    if (!dataObj || !dataObj->hasFormat(QLatin1String(dnd::FileNameMapMime))) return false;
    return dnd::ParseFileNameMap(dataObj->data(QLatin1String(dnd::FileNameMapMime)), map);
}

bool HasDropFiles(const QMimeData* dataObj) {
    QStringList files;
    return ReadDropFiles(dataObj, files);
}

bool HasFileNameMap(const QMimeData* dataObj) {
    QStringList map;
    return ReadFileNameMap(dataObj, map) && !map.isEmpty();
}

bool IsCutSelection(const QMimeData* dataObj) {
    if (!dataObj) return false;
    const QLatin1String gnome(dnd::GnomeCopiedFilesMime);
    const QLatin1String kde(dnd::KdeCutSelectionMime);
    return (dataObj->hasFormat(gnome) && dnd::IsGnomeCut(dataObj->data(gnome))) ||
           (dataObj->hasFormat(kde) && dnd::IsKdeCut(dataObj->data(kde)));
}

} // namespace lumi::controls
