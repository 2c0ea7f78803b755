// The busy logo at the right end of the main window's tool bar: a 32 x 23
// window that slides over the wider logo strip, one column every 100 ms,
// while thumbnails are being made, and stands still where it is otherwise.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class QTimer;

namespace lumi::controls {

class TLogo : public QWidget {
    Q_OBJECT
public:
    static constexpr int LogoWidth = 32;
    static constexpr int LogoHeight = 23;
    static constexpr int Positions = 48;
    static constexpr int StartOffset = 20;
    static constexpr int StepInterval = 100; // ms

    // Raises EResNotFound when the "LOGO" resource is missing.
    explicit TLogo(QWidget* parent = nullptr);
    ~TLogo() override;

    // Starts stepping; a running animation is left alone.
    void StartAnimation();
    // Stops stepping and paints at once where it stands.
    void StopAnimation();

    bool Animating() const { return FAnimTimer != nullptr; }
    // The timer of a running animation, or null.
    QTimer* AnimTimer() const { return FAnimTimer.get(); }
    int LogoOffset() const { return FLogoOffset; }
    const QImage& LogoBitmap() const { return FLogoBitmap; }

    QSize sizeHint() const override { return QSize(LogoWidth, LogoHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Step();

    QImage FLogoBitmap;
    std::unique_ptr<QTimer> FAnimTimer;
    int FLogoOffset = StartOffset;
};

} // namespace lumi::controls
