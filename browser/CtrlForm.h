// The slide show's control bar: a small borderless always-on-top window that
// pops up under the mouse when the user clicks a running show, with pause,
// previous, next and close buttons. Leaving it resumes the show.
#pragma once

#include <QWidget>

namespace lumi::controls {
class TBtn;
}

namespace lumi::browser {

class TViewForm;

class TSlideCtrl : public QWidget {
    Q_OBJECT
public:
    // The bar of viewer; a tool window of it, hidden until popped up.
    explicit TSlideCtrl(TViewForm* viewer);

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
    TViewForm* Viewer = nullptr;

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
