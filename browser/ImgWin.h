// Viewer windows and the slide show. A primary viewer exists from program
// start; when the settings allow more than one window, extra viewers are made
// on demand and used in turn. A viewer shows one file, fits itself to the
// image or keeps the image's aspect ratio while the user sizes it, goes full
// screen, and runs slide shows over a file-name list.
#pragma once

#include "browser/CtrlForm.h"
#include "platform/ScreenSaver.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace lumi::controls {
class TDropTarget;
class TImageFile;
class TSizeGrip;
} // namespace lumi::controls

namespace lumi::browser {

class TFileNameList;
class TSlideshowTimer;

// The edge of the window frame being dragged, as the window system names it.
enum TSizingEdge : std::uint8_t {
    seLeft = 1,
    seRight,
    seTop,
    seTopLeft,
    seTopRight,
    seBottom,
    seBottomLeft,
    seBottomRight
};

// A window rectangle with exclusive right and bottom, as the sizing
// arithmetic reads it.
struct TWindowRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TWindowRect&) const = default;
};

// The proposed window rectangle r, dragged at edge, changed so that the
// client area keeps the proposed area at the image's aspect ratio; frame is
// the window size minus the client size. The edges opposite the dragged one
// stay where they are.
TWindowRect KeepAspect(TWindowRect r, TSizingEdge edge, QSize frame, QSize image);

// The smallest client area of a viewer that is not full screen: room for
// the window frame's title and buttons whatever the picture's size.
constexpr int MinViewerWidth = 200;
constexpr int MinViewerHeight = 150;
// The client area of a viewer that shows a file it cannot show.
constexpr int NotAvailableWidth = 320;
constexpr int NotAvailableHeight = 240;
// How far each new viewer lies from the one opened before it.
constexpr int CascadeStep = 30;

// Where a new window's frame goes: `step` right of and below the frame of
// the window opened before it, or back at the top left of the available
// area when the frame (of frameSize) would leave it there.
QPoint CascadePosition(const QPoint& lastFrame, const QSize& frameSize, const QRect& available, int step);

class TViewForm : public QWidget, public TSlideShow {
    Q_OBJECT
public:
    // A top-level window of owner (the main window), hidden.
    explicit TViewForm(QWidget* owner = nullptr);
    ~TViewForm() override;

    // Every way of showing a file ends here.
    void LoadImage(const QString& fileName);
    // Before the first showing: the window is placed cascaded from last's.
    void CascadeFrom(const QWidget* last);
    // The shown file ('' when none).
    QString FileName() const;

    // 0 allow sizing, 1 always the image's own size, 2 always window size.
    std::uint8_t SizeMode() const { return FSizeMode; }
    void SetSizeMode(std::uint8_t mode);

    bool StayOnTop() const { return FStayOnTop; }
    void SetStayOnTop(bool value);
    std::int32_t DelayTime() const { return FDelayTime; }
    void SetDelayTime(std::int32_t seconds) { FDelayTime = seconds; }

    // Full screen; and back, as Esc does when in full screen.
    void FullScreen();
    void Restore();
    // Full screen, or maximized by the window system on its way there.
    bool IsMaximized() const;
    // Fits the client area to the image, unless maximized or in size mode 2.
    void ImageFileGetImageSize();
    // The answer to the window system's sizing of the frame.
    void Sizing(TSizingEdge edge, TWindowRect& r) const;

    // Commands of the popup menu.
    void Wiederherstellen1Click();
    void Originalgre1Click();
    void ForegroundItemClick();
    void Schlieen1Click();
    void Eigenschaften1Click();
    void DelFile();
    // Opens the popup menu at a screen point and holds a running show while
    // it is open.
    void PopupAt(const QPoint& globalPos);

    // Slide show; the control bar drives it through TSlideShow.
    void StartSlideShow(std::unique_ptr<TFileNameList> list);
    void StopSlideShow() override;
    void ResumeSlideShow() override;
    void NextImage() override;
    void PrevImage() override;
    void TogglePause() override;
    bool Running() const { return FRunning; }
    bool Paused() const override { return FPaused; }
    TFileNameList* FileList() const { return FFileList.get(); }
    TSlideshowTimer* SlideTimer() const { return FSlideTimer; }
    bool ResizeOnRestore() const { return FResizeOnRestore; }

    controls::TImageFile* ImageFile = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Vollbild1 = nullptr;
    QAction* Wiederherstellen1 = nullptr;
    QAction* Originalgre1 = nullptr;
    QAction* AllowSizingItem = nullptr;
    QAction* ImmerOriginalgre1 = nullptr;
    QAction* ImmerFenstergre1 = nullptr;
    QAction* DelItem = nullptr;
    QAction* Eigenschaften1 = nullptr;
    QAction* ForegroundItem = nullptr;
    QAction* Schlieen1 = nullptr;
    controls::TSizeGrip* SizeGrip = nullptr;
    controls::TDropTarget* DropTarget = nullptr;
    TSlideCtrl* SlideCtrl = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateMenu();
    void TranslateViewForm();
    void SlideTimerTick();
    void SetClientSize(int w, int h);
    // The largest client area whose frame fits in the screen's available area.
    QSize MaxClientSize() const;
    // Shrinks the window (the picture fitted as the fitting modes do) and
    // moves it until its frame lies inside the screen's available area.
    void KeepInsideScreen();
    void FitFrameInScreen();
    // Puts the window's frame in the middle of its screen's available area.
    void CentreOnScreen();
    void FrameCheck();
    // The form's border: none (full screen), single (fixed size) or sizeable.
    enum TBorder : std::uint8_t { bdNone, bdSingle, bdSizeable };
    void SetBorder(TBorder border);
    void RestoreBorder();
    void FitImageControl();
    void FormHide();

    std::unique_ptr<TFileNameList> FFileList;
    bool FStayOnTop = false;
    TSlideshowTimer* FSlideTimer = nullptr; // a child of the window
    std::int32_t FDelayTime = 5;
    bool FRunning = false;
    platform::TScreenSaverInhibit FNoScreenSaver;
    bool FPaused = false;
    bool FResizeOnRestore = false;
    std::uint8_t FSizeMode = 0;

    TBorder FBorder = bdSizeable;
    int FOwnResize = 0;           // our own size changes, which are not the user's sizing
    QRect FLastGeometry;          // the client rectangle before the window system's change
    bool FChangingFlags = false;  // a stacking change re-creates the window
    bool FCurrentRemoved = false; // the shown entry was deleted from the list
    int FFrameChecks = 0;         // looks left at the frame after a fit
    bool FFrameCheckPending = false;
    // The frame position of the viewer this one cascades from, until it shows.
    std::optional<QPoint> FCascadeFrom;
    // The primary viewer was centred on being shown, with the frame as last
    // seen; it is centred again once the window manager's frame is known.
    bool FCentred = false;
};

// The primary viewer, the extra viewers in creation order, and the
// round-robin position among them (-1: the primary).
extern TViewForm* ViewForm;
extern QList<TViewForm*> ViewWindows;
extern int ViewWindowIndex;

// What the viewers need of the window they belong to. The viewer knows no
// more of it than this, so the main window's unit can use the viewer's.
struct TViewOwner {
    // Owner of every viewer and parent of the properties dialog; the
    // viewers go when it closes.
    QWidget* Window = nullptr;
    // The window's delete (it asks, and may move the files to the trash);
    // none: the viewer's delete only leaves a running show's entry out.
    std::function<void(QStringList& files)> DeleteFiles;
};

// Makes the primary viewer as a window of owner.Window and takes every
// viewer away with it. The main window's own overload (MainForm.h) also
// points its show and slide-show requests here.
void CreateViewForm(const TViewOwner& owner);
void CreateViewForm(QWidget* mainWindow);
// Frees every viewer (the end of the program, and tests).
void FreeViewForms();

// Shows a file in a viewer window, using the windows in turn.
void ShowImage(const QString& fileName);
// Runs a slide show over list in the primary viewer, which owns it from then on.
void ShowSlideShow(std::unique_ptr<TFileNameList> list);

} // namespace lumi::browser
