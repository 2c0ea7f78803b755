// The slide show's control bar: a small borderless always-on-top window that
// pops up under the mouse when the user clicks a running show, with pause,
// previous, next and close buttons. Leaving it resumes the show.
#pragma once

#include <QWidget>

namespace lumi::controls {
class TBtn;
}

namespace lumi::browser {

// What the bar drives: the show of the viewer it belongs to (TViewForm),
// so that the bar's unit needs nothing of the viewer's.
class TSlideShow {
public:
    virtual void NextImage() = 0;
    virtual void PrevImage() = 0;
    virtual void TogglePause() = 0;
    virtual bool Paused() const = 0;
    virtual void StopSlideShow() = 0;
    virtual void ResumeSlideShow() = 0;

protected:
    ~TSlideShow() = default;
};

class TSlideCtrl : public QWidget {
    Q_OBJECT
public:
    // The bar of viewer's show; a tool window of window (the viewer's
    // own), hidden until popped up. Close hides window.
    TSlideCtrl(QWidget* window, TSlideShow* viewer);

    // Shows the bar so that the button used last (Next the first time) lies
    // under the mouse, lit as if the mouse had entered it.
    void PopupAtCursor();

    void NextBtnClick();
    void PrevBtnClick();
    void StopBtnClick();
    void CloseBtnClick();

    controls::TBtn* StopBtn = nullptr;
    controls::TBtn* NextBtn = nullptr;
    controls::TBtn* PrevBtn = nullptr;
    controls::TBtn* CloseBtn = nullptr;
    controls::TBtn* LastBtn = nullptr;
    TSlideShow* Viewer = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    controls::TBtn* MakeButton(int x, const QImage& glyph, const QString& hint);
    void FormShow();
    // The mouse left the bar or one of its buttons.
    void MouseLeave();
};

} // namespace lumi::browser
