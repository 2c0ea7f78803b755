// The location box of the browser's main window: an editable combo box whose
// field shows the current folder and whose list shows every present drive,
// with the folders of the current path indented under the current folder's
// drive. The user picks a drive or a folder of the path from the list, or
// types a path (absolute, or relative to the shown folder) and presses Enter;
// the box reports a new folder, an existing file or an unusable entry through
// its events (what a typed path names is looked at on a worker). A 16 x 16
// picture left of the text shows the current item's icon, or the "go" arrow
// while the user types. Drive and media changes come from the drive model as
// WM_DRIVECHANGE.
#pragma once

#include "controls/Drives.h"
#include "controls/PostedEvents.h"

#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPainter;

namespace lumi::platform {
class TLatestJob;
}

namespace lumi::controls {

// Posted by the box to itself as WM_UPDATELOCATION: sets the visible text
// once the combo box has finished the notification or key that changed it.
class TUpdateLocationEvent : public QEvent {
public:
    explicit TUpdateLocationEvent(bool selectAll) : QEvent(WM_UPDATELOCATION), FSelectAll(selectAll) {}
    // Select the whole text afterwards (the field has the focus).
    bool SelectAll() const { return FSelectAll; }

private:
    bool FSelectAll;
};

using TNotifyEvent = std::function<void(QObject* sender)>;
using TFileNameEvent = std::function<void(QObject* sender, const QString& fileName)>;

enum TPathKind : std::uint8_t { pkAbsolute, pkRelative };

// Makes path its full form. Linux file names have no short aliases, so the
// long form of every name is the name itself.
void ExpandShortNames(QString& path);

class TFldLocEdit : public QComboBox {
    Q_OBJECT
public:
    explicit TFldLocEdit(QWidget* parent = nullptr);
    ~TFldLocEdit() override;

    // The current folder; a drive is shown by its root (mount path).
    QString Directory() const { return FDirectory; }
    void SetDirectory(const QString& path) { ShowDirectory(path); }
    // Shows a folder without raising any event; an empty path only refreshes.
    void ShowDirectory(const QString& path);
    bool DisplayFullPath() const { return FDisplayFullPath; }
    void SetDisplayFullPath(bool on);

    TNotifyEvent OnDirChange;  // the user changed the folder
    TFileNameEvent OnFilename; // the typed text named an existing file (full path)
    // The typed text named nothing usable; the box has told the user so
    // (a missing folder "does not exist") before it raises this.
    TNotifyEvent OnInvalidDir;

    QLineEdit* EditHandle() const;
    QLabel* IconImage() const { return FIconImage; }
    const QImage& GoBitmap() const { return FGoBitmap; }
    int PathFirst() const { return FPathFirst; }
    int PathCount() const { return FPathCount; }
    int SelIndex() const { return FSelIndex; }
    bool Edited() const { return FEdited; }
    bool Busy() const { return FBusy; }
    bool SelectOnUpdate() const { return FSelectOnUpdate; }
    // |font height| + 4, at least 16 pixels.
    int ItemHeight() const { return FItemHeight; }
    // The drive attached to a list item; nullptr for a folder item.
    TDrive* ItemDrive(int index) const;
    // 1 for the first folder below the drive, 2 for the next ...; 0 for a drive item.
    int FolderLevel(int index) const;
    // Where the edit field belongs: right of the icon, left of the drop-down button.
    QRect EditRect() const;

    static TPathKind PathKind(const QString& text);
    // Tests typed text: a new folder, an existing file or nothing usable.
    void EnterPath(const QString& text);
    // Goes to the chosen list item's drive or folder.
    void SelectFromList();
    // The path of the chosen item; the folder items below it are removed.
    QString ItemPath();
    void BuildPathItems();
    void AddDriveItems();
    void UpdateDisplay();
    void UpdateIcon(int index);
    void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const;

    void showPopup() override;
    void hidePopup() override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    friend class TKeepEditText;
    void WMDriveChange(const TDriveChangeEvent& e);
    void UpdateLocation(const TUpdateLocationEvent& e);
    void InsertDriveItem(int index, TDrive* drive);
    int DriveRow(const TDrive* drive) const;
    void RemoveFolderItems();
    bool IsRoot(const QString& path) const;
    void SetDropWidth();
    void PlaceEdit();
    void ShowGoBitmap();
    void SelectionChanged(int index);
    void ListClosed();
    void SetSelection(int index);
    // Tells the user that a typed path names no folder: one that does not
    // exist, or something that is neither a folder nor a file.
    void ReportInvalidPath(const QString& path, bool exists);

    QString FDirectory;
    // The exact text the edit field shows, with U+FFFD for bytes that do
    // not decode: an edit of it keeps those bytes (UnshownName).
    QString FShownExact;
    bool FDisplayFullPath = false;
    QLabel* FIconImage = nullptr;
    QImage FGoBitmap;
    int FPathFirst = -1;
    int FPathCount = 0;
    int FSelIndex = -1;
    bool FEdited = false;
    bool FBusy = false;
    bool FSelectOnUpdate = false;
    int FItemHeight = 16;
    int FInternal = 0;         // list changes of our own, not the user's selection
    bool FChosen = false;      // the open list ended with a choice
    bool FMovedInList = false; // another item was highlighted in the open list
    bool FTypedAtOpen = false; // the user had typed when the list opened
    QString FTypedText;
    int FIconIndex = -1;             // the item whose icon is shown
    QPointer<TMyComputer> FComputer; // the model this window is registered with
    // Looks at what a typed path names, on a worker; the newest wins.
    std::unique_ptr<platform::TLatestJob> FTypedJob;
};

} // namespace lumi::controls
