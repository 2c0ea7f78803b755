// The location box: the list of drives and path folders, the typed-path test
// and the drive-change handling; see FldLocEdit.h.
#include "controls/FldLocEdit.h"

#include "controls/FileUtils.h"
#include "controls/Resources.h"
#include "platform/FileSystem.h"
#include "platform/Handover.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/ui/Prompt.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace lumi::controls {

namespace {

constexpr int DriveRole = Qt::UserRole + 1;

// Draws the list items through the box, all of one height.
class TLocItemDelegate : public QAbstractItemDelegate {
public:
    explicit TLocItemDelegate(TFldLocEdit* box) : QAbstractItemDelegate(box), FBox(box) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        FBox->DrawItem(*painter, index.row(), option.rect, option.state & QStyle::State_Selected);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(FBox->width(), FBox->ItemHeight());
    }

private:
    TFldLocEdit* FBox;
};

// Only regular files count: a FIFO or device named by the user is never
// handed on to be opened.
bool RegularFileExists(const QString& path) {
    const auto st = platform::FileStatus(path);
    return st && st->IsFile();
}

// The "go" picture with the colour of its bottom-left pixel made see-through.
QImage TransparentGoBitmap() {
    QImage image = LoadBitmapResource(QStringLiteral("GOTOBMP")).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return image;
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] == key) row[x] = qRgba(0, 0, 0, 0);
    }
    return image;
}

// The full form of an absolute path: no "." parts, ".." resolved by name,
// and ".." at the top staying at "/" as the system resolves it.
QString FullPath(const QString& path) {
    QString full = platform::NormalizePath(path);
    while (full == QLatin1String("/..") || full.startsWith(QLatin1String("/../")))
        full.remove(0, 3);
    return full.isEmpty() ? QStringLiteral("/") : full;
}

} // namespace

// Changes of the list that the box makes itself: the combo box must not take
// them for the user's selection, and the text in the field stays as it was
// (the combo box would show the current item's text after every change).
class TKeepEditText {
public:
    explicit TKeepEditText(TFldLocEdit& box, bool keepText = true) : FBox(box), FKeep(keepText) {
        ++FBox.FInternal;
        if (QLineEdit* e = FBox.EditHandle()) {
            FText = e->text();
            FCursor = e->cursorPosition();
            FSelStart = e->selectionStart();
            FSelLength = e->selectionLength();
        }
    }
    ~TKeepEditText() {
        QLineEdit* e = FBox.EditHandle();
        if (FKeep && e && e->text() != FText) {
            e->setText(FText);
            if (FSelStart >= 0)
                e->setSelection(FSelStart, FSelLength);
            else
                e->setCursorPosition(FCursor);
        }
        --FBox.FInternal;
    }
    TKeepEditText(const TKeepEditText&) = delete;
    TKeepEditText& operator=(const TKeepEditText&) = delete;

private:
    TFldLocEdit& FBox;
    bool FKeep;
    QString FText;
    int FCursor = 0;
    int FSelStart = -1;
    int FSelLength = 0;
};

void ExpandShortNames(QString& path) {
    path = FullPath(path);
}

TFldLocEdit::TFldLocEdit(QWidget* parent)
    : QComboBox(parent), FTypedJob(std::make_unique<platform::TLatestJob>()) {
    setEditable(true);
    // The field is ours: no completion of typed names, no new items from Enter.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(12);
    // A long path scrolls inside the box; the box does not ask for its width.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setItemDelegate(new TLocItemDelegate(this));
    FGoBitmap = TransparentGoBitmap();

    const QFontInfo info(font());
    FItemHeight = std::max(16, info.pixelSize() + 4);

    FIconImage = new QLabel(this);
    FIconImage->setGeometry(3, 3, 16, 16);
    FIconImage->setAlignment(Qt::AlignCenter);
    FIconImage->setScaledContents(false);
    FIconImage->setAttribute(Qt::WA_TransparentForMouseEvents);

    QLineEdit* edit = lineEdit();
    edit->setTextMargins(0, 0, 0, 0);
    // The field reaches to the bottom of the box, so its text starts at the top.
    edit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textEdited, this, [this](const QString&) {
        if (FEdited) return;
        ShowGoBitmap();
        FEdited = true;
    });
    connect(this, &QComboBox::currentIndexChanged, this, &TFldLocEdit::SelectionChanged);
    connect(this, &QComboBox::highlighted, this, [this](int index) {
        if (FInternal || index == FSelIndex) return;
        FMovedInList = true;
        if (!FEdited) UpdateIcon(index);
    });
    connect(this, &QComboBox::activated, this, [this](int) {
        FChosen = true;
        if (FBusy) return;
        if (FTypedAtOpen && !FMovedInList) {
            // Typed text, the list opened and closed again without a move:
            // Enter means the typed path, as with the list closed.
            FEdited = false;
            EnterPath(FTypedText);
            return;
        }
        SelectFromList();
    });

    AddDriveItems();
    FComputer = MyComputer();
    if (FComputer) {
        FComputer->AddClient(this);
        // A model that goes away frees its drives: the items forget them.
        connect(FComputer, &QObject::destroyed, this, [this] {
            for (int i = 0; i < count(); ++i)
                setItemData(i, QVariant(), DriveRole);
        });
    }
    PlaceEdit();
}

TFldLocEdit::~TFldLocEdit() {
    if (FComputer) FComputer->RemoveClient(this);
}

QLineEdit* TFldLocEdit::EditHandle() const {
    return lineEdit();
}

// ---- the list

TDrive* TFldLocEdit::ItemDrive(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return static_cast<TDrive*>(itemData(index, DriveRole).value<void*>());
}

int TFldLocEdit::FolderLevel(int index) const {
    if (FPathFirst < 0 || index < FPathFirst || index >= FPathFirst + FPathCount) return 0;
    return index - FPathFirst + 1;
}

int TFldLocEdit::DriveRow(const TDrive* drive) const {
    if (!drive) return -1;
    for (int i = 0; i < count(); ++i)
        if (ItemDrive(i) == drive) return i;
    return -1;
}

void TFldLocEdit::InsertDriveItem(int index, TDrive* drive) {
    insertItem(index, drive->DisplayName());
    setItemData(index, QVariant::fromValue(static_cast<void*>(drive)), DriveRole);
}

void TFldLocEdit::SetSelection(int index) {
    TKeepEditText keep(*this, false);
    setCurrentIndex(index);
}

void TFldLocEdit::AddDriveItems() {
    TKeepEditText keep(*this, false);
    clear();
    FPathFirst = -1;
    FPathCount = 0;
    FSelIndex = -1;
    if (TMyComputer* computer = MyComputer())
        for (TDrive* d : computer->Drives())
            InsertDriveItem(count(), d);
    // The combo box selects the first item it gets; nothing stands for the folder yet.
    setCurrentIndex(-1);
}

void TFldLocEdit::RemoveFolderItems() {
    if (FPathFirst >= 0)
        for (int i = FPathFirst + FPathCount - 1; i >= FPathFirst; --i)
            removeItem(i);
    FPathFirst = -1;
    FPathCount = 0;
}

bool TFldLocEdit::IsRoot(const QString& path) const {
    const QString p = platform::NormalizePath(path);
    if (p.isEmpty()) return false;
    if (FComputer) return FComputer->FindDrive(p) != nullptr;
    return platform::IsDriveRoot(p);
}

void TFldLocEdit::BuildPathItems() {
    TKeepEditText keep(*this, false);
    RemoveFolderItems();
    const QString s = platform::NormalizePath(FDirectory);
    TDrive* drive = FComputer && !s.isEmpty() ? FComputer->DriveOfPath(s) : nullptr;
    const int driveRow = DriveRow(drive);
    // A path on no drive of the list has no drive to hang its folders on:
    // it gets no folder items and no item stands for it.
    setCurrentIndex(driveRow);
    FSelIndex = driveRow;
    if (driveRow < 0) return;
    const QString root = drive->RootPath();
    if (s == root) return;
    const QStringList names = s.mid(root.size()).split(platform::PathDelim, Qt::SkipEmptyParts);
    FPathFirst = driveRow + 1;
    FPathCount = 0;
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        insertItem(FPathFirst, *it);
        ++FPathCount;
    }
    if (FPathCount == 0) {
        FPathFirst = -1;
        return;
    }
    FSelIndex = FPathFirst + FPathCount - 1;
    setCurrentIndex(FSelIndex);
}

QString TFldLocEdit::ItemPath() {
    const int index = currentIndex();
    if (index < 0) return QString();
    TKeepEditText keep(*this, false);
    if (FolderLevel(index) > 0) {
        const TDrive* drive = ItemDrive(FPathFirst - 1);
        if (!drive) return QString();
        QString path = drive->RootPath();
        for (int i = FPathFirst; i <= index; ++i)
            path = ConcatPath(path, itemText(i));
        for (int i = FPathFirst + FPathCount - 1; i > index; --i)
            removeItem(i);
        FPathCount = index - FPathFirst + 1;
        FSelIndex = index;
        return path;
    }
    const TDrive* drive = ItemDrive(index);
    RemoveFolderItems();
    FSelIndex = currentIndex(); // the drive item moved up when folders stood before it
    return drive ? drive->RootPath() : QString();
}

void TFldLocEdit::SelectFromList() {
    if (currentIndex() < 0) SetSelection(FSelIndex);
    const QString path = ItemPath();
    if (!path.isEmpty() && path != FDirectory) {
        FDirectory = path;
        QPointer<TFldLocEdit> self(this);
        if (OnDirChange) OnDirChange(this);
        if (!self) return;
    }
    UpdateDisplay();
}

// ---- typed paths

TPathKind TFldLocEdit::PathKind(const QString& text) {
    return text.startsWith(platform::PathDelim) ? pkAbsolute : pkRelative;
}

void TFldLocEdit::EnterPath(const QString& text) {
    if (text.isEmpty()) {
        UpdateDisplay();
        return;
    }
    if (text == FDirectory) {
        // Nothing to test, but the "go" picture must give way to the folder's icon.
        UpdateDisplay();
        return;
    }
    // Relative names resolve against the shown folder, never the process's.
    QString typed = text;
    if (PathKind(text) != pkAbsolute) {
        QString base = FDirectory;
        if (!base.endsWith(platform::PathDelim)) base += platform::PathDelim;
        typed = base + text;
    }
    // What the path names is looked at on a worker, so a share that does
    // not answer leaves the window answering; a path typed meanwhile wins.
    struct TTyped {
        QString Full;
        bool Folder = false;
        bool File = false;
        bool Anything = false;
    };
    auto found = std::make_shared<TTyped>();
    QPointer<TFldLocEdit> self(this);
    const QString shown = FDirectory;
    const bool nul = typed.contains(QChar(0));
    const auto end = FTypedJob->Run([typed, nul, found](const std::atomic<bool>&) {
        found->Full = FullPath(typed);
        // The system would read the name only up to the NUL: it names nothing.
        if (nul) return;
        found->Folder = DirectoryExists(found->Full);
        found->File = !found->Folder && RegularFileExists(found->Full);
        found->Anything = found->Folder || found->File || platform::AnythingNamed(found->Full);
    });
    // Another folder shown meanwhile (chosen in the tree) wins.
    if (end != platform::TLatestJob::jeDone || !self || FDirectory != shown) return;
    const QString full = found->Full;
    if (full == FDirectory) {
        UpdateDisplay();
        return;
    }
    if (nul) {
        ReportInvalidPath(full, false);
        if (self && OnInvalidDir) OnInvalidDir(this);
    } else if (FComputer ? FComputer->FindDrive(full) != nullptr : platform::IsDriveRoot(full)) {
        // A drive is accepted without asking whether it is ready; the folder
        // tree asks when it selects the drive.
        FDirectory = full;
        if (OnDirChange) OnDirChange(this);
    } else if (found->Folder) {
        FDirectory = full;
        if (OnDirChange) OnDirChange(this);
    } else if (found->File) {
        if (OnFilename) OnFilename(this, full);
    } else {
        ReportInvalidPath(full, found->Anything);
        if (self && OnInvalidDir) OnInvalidDir(this);
    }
    if (!self) return;
    BuildPathItems();
    UpdateDisplay();
}

void TFldLocEdit::ReportInvalidPath(const QString& path, bool exists) {
    // Without a word the box would only show the old folder again, as if the
    // typed one had been opened.
    QString shown = platform::ShownName(path);
    shown.replace(QChar(0), QChar(0xFFFD));
    const QString text =
        exists ? QStringLiteral("\"%1\" is neither a folder nor a file that can be opened.").arg(shown)
               : QStringLiteral("The folder \"%1\" does not exist.").arg(shown);
    platform::Prompt::Show(window(), text, QStringLiteral("Lumiscope"), QMessageBox::Warning,
                           QMessageBox::Ok);
}

// ---- showing

void TFldLocEdit::ShowDirectory(const QString& path) {
    if (path.isEmpty()) {
        UpdateDisplay();
        return;
    }
    if (path == FDirectory) return;
    FDirectory = path;
    BuildPathItems();
    UpdateDisplay();
}

void TFldLocEdit::SetDisplayFullPath(bool on) {
    FDisplayFullPath = on;
    UpdateDisplay();
}

void TFldLocEdit::UpdateDisplay() {
    FShownExact = FDirectory;
    setEditText(platform::ShownName(FDirectory));
    UpdateIcon(FSelIndex);
    QCoreApplication::postEvent(this, new TUpdateLocationEvent(FSelectOnUpdate));
}

void TFldLocEdit::UpdateLocation(const TUpdateLocationEvent& e) {
    QLineEdit* edit = lineEdit();
    if (!edit) return;
    const QString last = platform::LastPathPart(FDirectory);
    FShownExact = FDisplayFullPath || last.isEmpty() || IsRoot(FDirectory) ? FDirectory : last;
    edit->setText(platform::ShownName(FShownExact));
    if (e.SelectAll()) edit->selectAll();
}

void TFldLocEdit::UpdateIcon(int index) {
    const TDrive* drive = ItemDrive(index);
    const int slot = drive ? drive->ImageIndex() : TDirImages::ClosedFolder;
    FIconImage->clear();
    FIconImage->setPixmap(DirImages().Icon(slot).pixmap(16, 16));
    FIconIndex = index;
}

void TFldLocEdit::ShowGoBitmap() {
    FIconImage->clear();
    FIconImage->setPixmap(QPixmap::fromImage(FGoBitmap));
}

void TFldLocEdit::DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const {
    const QPalette& pal = palette();
    painter.fillRect(rect, pal.color(QPalette::Base));
    const int level = FolderLevel(index);
    const int x = rect.left() + 2 + 10 * level;
    int slot = TDirImages::OpenFolder;
    if (level == 0) {
        const TDrive* drive = ItemDrive(index);
        slot = drive ? drive->ImageIndex() : TDirImages::ClosedFolder;
    }
    painter.drawPixmap(x, rect.top(), DirImages().Icon(slot).pixmap(16, 16));

    const QString text = platform::ShownName(itemText(index));
    const QFontMetrics metrics(font());
    const QRect textRect(x + 20, rect.top(), metrics.horizontalAdvance(text) + 2, rect.height());
    painter.fillRect(textRect, pal.color(selected ? QPalette::Highlight : QPalette::Base));
    painter.setFont(font());
    painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.save();
    painter.setClipRect(textRect);
    painter.drawText(x + 21, rect.top() + 1 + metrics.ascent(), text);
    painter.restore();
    if (selected) {
        QPen pen(pal.color(QPalette::HighlightedText));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(textRect.adjusted(0, 0, -1, -1));
    }
}

// ---- the drop-down list

void TFldLocEdit::SetDropWidth() {
    const int w = std::max(FItemHeight * (FPathCount + 10) + 25, width());
    view()->setMinimumWidth(w);
}

void TFldLocEdit::showPopup() {
    FSelIndex = currentIndex();
    FChosen = false;
    FMovedInList = false;
    FTypedAtOpen = FEdited;
    FTypedText = FEdited ? platform::UnshownName(FShownExact, lineEdit()->text()) : QString();
    SetDropWidth();
    QComboBox::showPopup();
}

void TFldLocEdit::hidePopup() {
    const bool wasOpen = view()->isVisible();
    QComboBox::hidePopup();
    // A choice is reported right after the list closes; only then is it
    // known whether the list was cancelled.
    if (wasOpen && !FBusy) QTimer::singleShot(0, this, &TFldLocEdit::ListClosed);
}

void TFldLocEdit::ListClosed() {
    if (FChosen) return;
    if (currentIndex() < 0) {
        SetSelection(FSelIndex);
        FEdited = false;
        UpdateDisplay();
    } else if (currentIndex() != FSelIndex || FIconIndex != FSelIndex || FEdited) {
        // A highlighted item showed its icon; typed text is dropped with the list.
        SetSelection(FSelIndex);
        FEdited = false;
        UpdateDisplay();
    }
}

void TFldLocEdit::SelectionChanged(int index) {
    if (FInternal) return;
    FEdited = false;
    UpdateIcon(index);
}

// ---- drive changes

void TFldLocEdit::WMDriveChange(const TDriveChangeEvent& e) {
    TDrive* drive = e.Drive();
    if (!drive) return;
    TKeepEditText keep(*this);
    const std::uint32_t flags = e.Flags();
    if (flags & dcDriveAdded) {
        int at = std::clamp(drive->Index(), 0, count());
        if (FPathFirst >= 0 && FPathCount > 0) {
            if (FPathFirst > at)
                ++FPathFirst;
            else
                at = std::min(at + FPathCount, count());
        }
        InsertDriveItem(at, drive);
        if (FSelIndex >= at) ++FSelIndex;
        return;
    }
    const int row = DriveRow(drive);
    if (row < 0) return;
    if (flags & dcDriveRemoved) {
        if (FPathFirst >= 0 && row == FPathFirst - 1) {
            // The folder items belong to the vanished drive: they go with it,
            // and nothing in the list stands for the folder any more.
            const int first = FPathFirst;
            const int last = FPathFirst + FPathCount - 1;
            RemoveFolderItems();
            if (FSelIndex >= row && FSelIndex <= last)
                FSelIndex = -1;
            else if (FSelIndex > last)
                FSelIndex -= last - first + 1;
            removeItem(row);
            if (FSelIndex > row) --FSelIndex;
            setCurrentIndex(FSelIndex);
            if (FSelIndex < 0 && !FEdited) UpdateIcon(-1);
            return;
        }
        removeItem(row);
        if (FPathFirst > row) --FPathFirst;
        if (FSelIndex == row) {
            FSelIndex = -1;
            if (!FEdited) UpdateIcon(-1);
        } else if (FSelIndex > row) {
            --FSelIndex;
        }
        setCurrentIndex(FSelIndex);
        return;
    }
    // The re-read copies the current icon again, but never over the "go"
    // picture of a user who is typing.
    if ((flags & dcReRead) && !FEdited) UpdateIcon(FSelIndex);
    if (flags & dcNameChanged) setItemText(row, drive->DisplayName());
}

// ---- events

bool TFldLocEdit::event(QEvent* e) {
    if (e->type() == WM_UPDATELOCATION) {
        UpdateLocation(static_cast<const TUpdateLocationEvent&>(*e));
        return true;
    }
    if (e->type() == WM_DRIVECHANGE) {
        WMDriveChange(static_cast<const TDriveChangeEvent&>(*e));
        return true;
    }
    return QComboBox::event(e);
}

QRect TFldLocEdit::EditRect() const {
    const QRect client = contentsRect();
    return QRect((width() - client.width()) / 2 + 22, 4, client.width() - 25 - FItemHeight, client.height());
}

void TFldLocEdit::PlaceEdit() {
    QLineEdit* edit = lineEdit();
    if (!edit) return;
    const QRect want = EditRect();
    if (edit->geometry() != want) edit->setGeometry(want);
}

bool TFldLocEdit::eventFilter(QObject* watched, QEvent* e) {
    if (watched == lineEdit()) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // The combo box lays its field out over the whole text area; it
            // belongs beside the icon.
            PlaceEdit();
            break;
        case QEvent::FontChange:
            lineEdit()->setTextMargins(0, 0, 0, 0);
            break;
        case QEvent::FocusIn:
            FSelectOnUpdate = true;
            break;
        case QEvent::FocusOut:
            if (static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason) FSelectOnUpdate = false;
            break;
        default:
            break;
        }
    }
    return QComboBox::eventFilter(watched, e);
}

void TFldLocEdit::keyPressEvent(QKeyEvent* e) {
    const bool open = view()->isVisible();
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        FBusy = true;
        e->accept();
        if (open) hidePopup();
        if (FEdited) {
            FEdited = false;
            EnterPath(platform::UnshownName(FShownExact, lineEdit()->text()));
        } else if (open) {
            SelectFromList();
        }
        FBusy = false;
        return;
    case Qt::Key_Escape:
        FBusy = true;
        e->accept();
        if (open) hidePopup();
        if (FEdited) {
            UpdateDisplay();
            FEdited = false;
        } else if (open) {
            SetSelection(FSelIndex);
            UpdateDisplay();
        }
        FBusy = false;
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!open) {
            e->accept();
            showPopup();
            return;
        }
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // The closed list never moves its selection under the user's hands.
        e->ignore();
        return;
    default:
        break;
    }
    QComboBox::keyPressEvent(e);
}

void TFldLocEdit::focusInEvent(QFocusEvent* e) {
    QComboBox::focusInEvent(e);
    FSelectOnUpdate = true;
}

void TFldLocEdit::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    if (e->reason() != Qt::PopupFocusReason) FSelectOnUpdate = false;
}

void TFldLocEdit::resizeEvent(QResizeEvent* e) {
    QComboBox::resizeEvent(e);
    PlaceEdit();
}

void TFldLocEdit::showEvent(QShowEvent* e) {
    QComboBox::showEvent(e);
    PlaceEdit();
}

void TFldLocEdit::changeEvent(QEvent* e) {
    QComboBox::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        FItemHeight = std::max(16, QFontInfo(font()).pixelSize() + 4);
        PlaceEdit();
    }
}

void TFldLocEdit::wheelEvent(QWheelEvent* e) {
    // Turning the wheel over the closed box would walk the folders and drives.
    e->ignore();
}

} // namespace lumi::controls
