/*
 * Reports what the X server shows of a window and what the window manager publishes about
 * stacking, activation and frames, for tests that run on a real screen. Property reads go over one
 * XCB connection of its own, opened on first use and shared by every helper through Connection(),
 * so their answers come from the server rather than from Qt's cached state. Pixels come from Qt's
 * screen grab of the top-level window, and DifferentPixels compares two grabs channel by channel.
 * The window-manager flag is only a stored value: SetWindowManager writes it and WindowManager
 * reads it back.
 */
#include "ScreenSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace lumi::tests {

namespace {

// False until SetWindowManager is called; nothing else in this file changes it.
bool Manager = false;

// One connection of our own, so the answers come straight from the server.
xcb_connection_t* Connection() {
    // The static local connects once, on the first call, to the display named by the DISPLAY
    // environment variable, since the name passed is null.
    static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    return c;
}

xcb_window_t Root() {
    // Only the first screen of the setup is used; its root window is where the EWMH properties
    // below are read.
    return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
}

xcb_atom_t Atom(const char* name) {
    // A blocking round trip; with only_if_exists 0 the server creates the atom if it does not
    // exist yet. A failed request gives 0.
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        Connection(), xcb_intern_atom(Connection(), 0, std::uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : 0;
    std::free(r);
    return atom;
}

// Reads from offset 0 up to 4096 32-bit units without deleting the property. Only format 32 is
// accepted, so a missing property, a failed reply or 8- and 16-bit data all give an empty vector.
// The value length is in bytes, hence the division by 4.
std::vector<std::uint32_t> Cardinals(xcb_window_t window, const char* property, xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        Connection(), xcb_get_property(Connection(), 0, window, Atom(property), type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        values.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return values;
}

} // namespace

void SetWindowManager(bool running) {
    Manager = running;
}
bool WindowManager() {
    return Manager;
}

// Grabs from the top-level window at the widget's offset in it, so the result is what the screen
// really shows there, including anything lying over it. RGB32 output lets DifferentPixels compare
// grabs of one format.
QImage GrabWidget(QWidget* widget) {
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    // A window not yet placed on a screen falls back to the primary one.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}

bool ShowAndWait(QWidget* window) {
    window->show();
    // Gives up after 5 seconds without the window exposed.
    if (!QTest::qWaitForWindowExposed(window, 5000)) return false;
    // The manager maps the frame first; one round trip settles it.
    QTest::qWait(50);
    return true;
}

std::vector<unsigned> StackingOrder() {
    // EWMH lists client windows bottom to top; the ids are copied unchanged into unsigned values.
    const auto v = Cardinals(Root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    return {v.begin(), v.end()};
}

unsigned ActiveWindow() {
    const auto v = Cardinals(Root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    // 0 when the property is missing or empty.
    return v.empty() ? 0 : v.front();
}

QRect FrameOnScreen(QWidget* window) {
    const xcb_window_t id = xcb_window_t(window->winId());
    // The client's origin in root coordinates; geometry below supplies its size.
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
        Connection(), xcb_translate_coordinates(Connection(), id, Root(), 0, 0), nullptr);
    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(Connection(), xcb_get_geometry(Connection(), id), nullptr);
    QRect r;
    // If either reply failed, the result stays a null, invalid QRect.
    if (t && g) {
        r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        // left, right, top, bottom
        const auto e = Cardinals(id, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
        // Grows the client rectangle by the frame's edges. Example: a 200 x 150 client at 100,100
        // with extents 4,4,28,4 becomes 208 x 182 at 96,72. Without the property, as with no
        // manager running, the client rectangle is returned as it is.
        if (e.size() == 4) r.adjust(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
    }
    std::free(t);
    std::free(g);
    return r;
}

bool StackedAbove(QWidget* window, QWidget* below) {
    const std::vector<unsigned> order = StackingOrder();
    int a = -1, b = -1;
    for (int i = 0; i < int(order.size()); ++i) {
        if (order[std::size_t(i)] == unsigned(window->winId())) a = i;
        if (order[std::size_t(i)] == unsigned(below->winId())) b = i;
    }
    // False when either window is missing from the list, or when both are the same window; a
    // higher index means higher in the stack.
    return a >= 0 && b >= 0 && a > b;
}

int DifferentPixels(const QImage& a, const QImage& b, int tolerance) {
    // Different sizes return more than the pixel count of a, so the result can never be 0 and no
    // size mismatch passes as equal.
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        // Alpha is not compared; a pixel counts once even if several channels differ by more than
        // the tolerance.
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(qRed(p[col]) - qRed(q[col])) > tolerance ||
                std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance)
                ++n;
    }
    return n;
}

} // namespace lumi::tests
