// Helpers of the real-screen tests: what the X server shows of a window,
// and what the window manager says of stacking, focus and frames.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

namespace lumi::tests {

// The virtual screen the tests run on.
constexpr int ScreenWidth = 1600;
constexpr int ScreenHeight = 1000;

void SetWindowManager(bool running);
// A window manager runs on the test server.
bool WindowManager();

// What the screen shows of the widget's area now, as RGB32.
QImage GrabWidget(QWidget* widget);
// Lets events through until done() or the time is over; done()'s last answer.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000);
// Shows the top-level window and waits until the server shows it.
bool ShowAndWait(QWidget* window);

// The manager's view: client windows bottom to top, the active one, and a
// window's frame in root coordinates (the client area with the frame's edges).
std::vector<unsigned> StackingOrder();
unsigned ActiveWindow();
QRect FrameOnScreen(QWidget* window);
// The window lies above `below` in the stacking order.
bool StackedAbove(QWidget* window, QWidget* below);

// Pixels that differ by more than tolerance in a channel.
int DifferentPixels(const QImage& a, const QImage& b, int tolerance = 0);

// The whole screen with a viewer playing gif, caught mid-animation, saved
// as out; 0 when written.
int ScreenshotViewer(const QString& gif, const QString& out);

} // namespace lumi::tests
