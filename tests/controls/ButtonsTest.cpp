// Tool buttons as real widgets: glyph strips and their state images, painting
// probed on grabs, press/release and groups, hot tracking with a partner, the
// drop-down button's menu and the shared glyph lists.
#include "controls/Buttons.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace lumi::controls;

namespace {

// Each palette role gets its own distinct colour, so a single probed pixel shows which role
// painted it.
const QColor FaceC(200, 200, 200);
const QColor LightC(250, 250, 240);
const QColor DarkC(100, 100, 110);
const QColor ShadowC(20, 20, 20);
const QColor WindowC(10, 120, 10);
// Every strip is filled with this colour first, and the tests expect it to be treated as the
// transparent colour of RGB32 glyphs.
const QRgb Olive = qRgb(128, 128, 0);

// A parent with known button colours and its own background, shown.
class THost : public QWidget {
public:
    // The known palette is set on the host so that the child buttons inherit it; the green window
    // colour makes any unpainted area easy to tell from the button face.
    THost() {
        QPalette p;
        p.setColor(QPalette::Button, FaceC);
        p.setColor(QPalette::Light, LightC);
        p.setColor(QPalette::Dark, DarkC);
        p.setColor(QPalette::Shadow, ShadowC);
        p.setColor(QPalette::ButtonText, Qt::black);
        p.setColor(QPalette::Window, WindowC);
        setPalette(p);
        setAutoFillBackground(true);
        resize(300, 120);
    }
    // Call this after the buttons are created and configured; the pixel probes need the window to
    // have been exposed first.
    void ShowNow() {
        // The pointer starts away from the window, so that no button is lit
        // by where an earlier test left it.
        move(0, 0);
        // The cursor is placed outside the 300x120 window at (0, 0), so no enter event reaches a
        // button when the window is shown.
        QCursor::setPos(QPoint(700, 500));
        show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(this));
    }
    // One pixel of the button as it appears on screen, background included.
    QRgb At(QWidget* w, int x, int y) { return grab(w->geometry()).toImage().pixel(x, y); }
};

// A strip of count square images on an olive background; paint draws into
// image i at its own origin.
QImage Strip(int count, int size, const std::function<void(QPainter&, int)>& paint) {
    // For example, Strip(2, 16, f) gives a 32x16 image, and f paints image 1 with the origin moved
    // 16 pixels to the right.
    QImage img(count * size, size, QImage::Format_RGB32);
    img.fill(Olive);
    QPainter p(&img);
    for (int i = 0; i < count; ++i) {
        // save() and restore() undo each translate, so every call of paint starts from image i's
        // own origin rather than from a running offset.
        p.save();
        p.translate(i * size, 0);
        paint(p, i);
        p.restore();
    }
    return img;
}

QPoint Pt(int x, int y) {
    return QPoint(x, y);
}

// The event carries both the local and the global position, and sendEvent delivers it
// synchronously, so the button's state can be checked right after the call returns.
void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void Press(QWidget* w, QPoint pos) {
    Send(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
// A move reports no button changing but the left button held, which is how a drag looks.
void Drag(QWidget* w, QPoint pos) {
    Send(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}
// The buttons mask is empty because the left button is no longer held after the release.
void Release(QWidget* w, QPoint pos) {
    Send(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}
void ClickAt(QWidget* w, QPoint pos = Pt(5, 5)) {
    Press(w, pos);
    Release(w, pos);
}

// Moves the cursor to a point of host and tells the widgets left and
// entered, in the order the window system does.
void Hover(QWidget* host, QPoint pos, QWidget* left, QWidget* entered) {
    // The cursor is moved before the events are sent, so any code that reads QCursor::pos while
    // handling them sees the new place; Leave goes before Enter, as the window system orders them.
    QCursor::setPos(host->mapToGlobal(pos));
    if (left) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(left, &leave);
    }
    if (entered) {
        // The enter event's local position is derived from the cursor's new global position, not
        // from pos, because pos is in host coordinates.
        const QPointF local = entered->mapFromGlobal(QCursor::pos());
        QEnterEvent enter(local, local, QCursor::pos());
        QApplication::sendEvent(entered, &enter);
    }
}

} // namespace

TEST(Buttons, GlyphStripShapeSetsTheImageCount) {
    struct Case {
        const char* name;
        int width, height, before, after;
    };
    // before is the count set up front and after is the count expected once SetGlyph has seen the
    // image's shape. A 64x16 strip divides into four 16-pixel squares. 80x16 would need five,
    // which is not accepted, so the count falls back to 1. 40x16 is not a whole number of squares,
    // so the earlier count stays.
    const Case cases[] = {
        {"four images", 64, 16, 1, 4},          {"five images fall back to one", 80, 16, 2, 1},
        {"not a multiple keeps", 40, 16, 2, 2}, {"two images", 32, 16, 1, 2},
        {"square is one", 16, 16, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBtn b;
        b.SetNumGlyphs(c.before);
        QImage img(c.width, c.height, QImage::Format_RGB32);
        img.fill(Olive);
        b.SetGlyph(img);
        EXPECT_EQ(b.NumGlyphs(), c.after);
    }
    TBtn b;
    // The count is clamped to 1..4: 7 gives 4 and 0 gives 1.
    b.SetNumGlyphs(7);
    EXPECT_EQ(b.NumGlyphs(), 4);
    b.SetNumGlyphs(0);
    EXPECT_EQ(b.NumGlyphs(), 1);
    b.SetNumGlyphs(2);
    b.SetGlyph(QImage()); // an empty bitmap keeps the count
    EXPECT_EQ(b.NumGlyphs(), 2);
}

TEST(Buttons, PressedShowsFirstImageShiftedAndDisabledRecoloursTheSecond) {
    THost host;
    // The button is created with the host as its Qt parent, so the host deletes it.
    auto* b = new TBtn(&host);
    b->setGeometry(10, 10, 40, 30);
    b->SetGlyph(Strip(2, 16, [](QPainter& p, int i) {
        if (i == 0) {
            p.fillRect(6, 6, 4, 4, Qt::red);
        } else {
            // The white and grey squares in image 1 test the recolouring of the disabled image;
            // the blue square checks that other colours are left alone.
            p.fillRect(2, 2, 3, 3, Qt::white);
            p.fillRect(10, 10, 3, 3, QColor(128, 128, 128));
            p.fillRect(6, 2, 2, 2, Qt::blue);
        }
    }));
    ASSERT_EQ(b->NumGlyphs(), 2);
    host.ShowNow();
    // Inside the 2-pixel frame the 36x26 area centres the glyph at (12, 7).
    const int gx = 12, gy = 7;
    EXPECT_EQ(host.At(b, gx + 6, gy + 6), qRgb(255, 0, 0));
    EXPECT_EQ(host.At(b, gx + 1, gy + 1), FaceC.rgb()) << "olive is the transparent colour";
    EXPECT_EQ(host.At(b, 0, 0), LightC.rgb()) << "raised frame";

    Press(b, Pt(5, 5));
    EXPECT_EQ(b->State(), bsDown);
    // Pressing moves the glyph one pixel right and down: red now starts at gx + 7, and the face
    // shows at gx + 6.
    EXPECT_EQ(host.At(b, gx + 7, gy + 7), qRgb(255, 0, 0));
    EXPECT_EQ(host.At(b, gx + 6, gy + 6), FaceC.rgb());
    EXPECT_EQ(host.At(b, 0, 0), ShadowC.rgb()) << "pushed frame";
    Release(b, Pt(5, 5));
    EXPECT_EQ(b->State(), bsUp);

    b->setEnabled(false);
    EXPECT_EQ(host.At(b, gx + 3, gy + 3), LightC.rgb()) << "white becomes the highlight";
    EXPECT_EQ(host.At(b, gx + 11, gy + 11), DarkC.rgb()) << "grey becomes the shadow";
    EXPECT_EQ(host.At(b, gx + 6, gy + 2), qRgb(0, 0, 255)) << "other colours stay";
    EXPECT_EQ(host.At(b, gx + 7, gy + 7), FaceC.rgb());
    EXPECT_EQ(b->State(), bsDisabled);
    // Enabling the button again brings back image 0 at its unshifted place.
    b->setEnabled(true);
    EXPECT_EQ(host.At(b, gx + 6, gy + 6), qRgb(255, 0, 0));
}

TEST(Buttons, SingleImageGlyphIsEmbossedWhenDisabled) {
    THost host;
    auto* b = new TBtn(&host);
    b->setGeometry(0, 0, 20, 20);
    b->SetGlyph(Strip(1, 16, [](QPainter& p, int) {
        p.fillRect(5, 5, 3, 3, Qt::black);
        // Only black pixels feed the emboss, so the red square disappears into the face colour.
        p.fillRect(10, 10, 2, 2, Qt::red); // not black: not part of the emboss
    }));
    b->setEnabled(false);
    host.ShowNow();
    const int g = 2; // (16 - 16 + 1) / 2 inside the frame
    // The 3x3 black square at 5..7 is drawn in the dark colour. Its copy at 6..8 in the light
    // colour shows only where the dark square does not cover it, which is at 8,8 but not at 8,5.
    EXPECT_EQ(host.At(b, g + 5, g + 5), DarkC.rgb());
    EXPECT_EQ(host.At(b, g + 7, g + 7), DarkC.rgb());
    EXPECT_EQ(host.At(b, g + 8, g + 8), LightC.rgb()) << "light copy one pixel right and down";
    EXPECT_EQ(host.At(b, g + 8, g + 5), FaceC.rgb());
    EXPECT_EQ(host.At(b, g + 10, g + 10), FaceC.rgb());

    // A monochrome glyph is embossed from its black pixels the same way.
    QImage mono(16, 16, QImage::Format_Mono);
    // Colour index 1 is black, so setPixel(x, y, 1) marks the pixels that the emboss uses.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    for (int y = 3; y < 6; ++y)
        for (int x = 3; x < 6; ++x)
            mono.setPixel(x, y, 1);
    b->SetGlyph(mono);
    EXPECT_EQ(host.At(b, g + 4, g + 4), DarkC.rgb());
    EXPECT_EQ(host.At(b, g + 6, g + 6), LightC.rgb());
    EXPECT_EQ(host.At(b, g + 10, g + 2), FaceC.rgb());
}

TEST(Buttons, GroupKeepsOneButtonDown) {
    THost host;
    std::vector<TBtn*> b;
    // The lambdas capture the array by reference and i by value, so each button counts its own
    // clicks.
    int clicks[5] = {};
    for (int i = 0; i < 5; ++i) {
        b.push_back(new TBtn(&host));
        b[i]->setGeometry(i * 30, 0, 25, 25);
        b[i]->SetGroupIndex(1);
        b[i]->OnClick = [&clicks, i](TBtn*) { ++clicks[i]; };
    }
    auto* loner = new TBtn(&host);
    loner->setGeometry(0, 50, 25, 25);
    host.ShowNow();

    // A group member set down by code reports the exclusive state.
    b[1]->SetDown(true);
    EXPECT_EQ(b[1]->State(), bsExclusive);
    // Clicking b[3] puts it down and releases b[1], which returns to up, and fires b[3]'s click.
    ClickAt(b[3]);
    EXPECT_TRUE(b[3]->Down());
    EXPECT_FALSE(b[1]->Down());
    EXPECT_EQ(b[1]->State(), bsUp);
    EXPECT_EQ(clicks[3], 1);

    ClickAt(b[3]);
    EXPECT_TRUE(b[3]->Down()) << "a group without AllowAllUp cannot be emptied";
    EXPECT_EQ(clicks[3], 2);
    // Without AllowAllUp, SetDown(false) is ignored for the only down button, just like a second
    // click on it.
    b[3]->SetDown(false);
    EXPECT_TRUE(b[3]->Down());

    // The flag is set on b[0] but is read back from b[3], because it spreads to the whole group.
    b[0]->SetAllowAllUp(true); // the whole group takes it
    EXPECT_TRUE(b[3]->AllowAllUp());
    ClickAt(b[3]);
    EXPECT_FALSE(b[3]->Down());
    for (TBtn* x : b)
        EXPECT_FALSE(x->Down());

    // b[2] takes its down state with it into group 2, so when b[4] is set down in group 2, b[2] is
    // released.
    b[2]->SetDown(true);
    b[2]->SetGroupIndex(2); // leaving for another group tells the new one
    b[4]->SetGroupIndex(2);
    b[4]->SetDown(true);
    EXPECT_FALSE(b[2]->Down());

    // A button with group index 0 cannot be held down, either by code or by a click.
    loner->SetDown(true);
    EXPECT_FALSE(loner->Down()) << "only group members are held down";
    ClickAt(loner);
    EXPECT_FALSE(loner->Down());
}

TEST(Buttons, DraggingOutAndReleasingOutsideFiresNoClick) {
    THost host;
    auto* plain = new TBtn(&host);
    plain->setGeometry(0, 0, 25, 25);
    auto* member = new TBtn(&host);
    member->setGeometry(40, 0, 25, 25);
    member->SetGroupIndex(3);
    member->SetDown(true);
    int clicks = 0;
    plain->OnClick = member->OnClick = [&](TBtn*) { ++clicks; };
    host.ShowNow();

    Press(plain, Pt(5, 5));
    EXPECT_TRUE(plain->Dragging());
    // x = 30 lies outside the 25-pixel width, so the button shows up while the drag goes on.
    Drag(plain, Pt(30, 5));
    EXPECT_EQ(plain->State(), bsUp);
    // For a 25-pixel height, y = 25 still counts as inside, and y = 26 is the first row outside.
    Drag(plain, Pt(5, 25)); // the bottom edge still counts as inside
    EXPECT_EQ(plain->State(), bsDown);
    Drag(plain, Pt(5, 26));
    EXPECT_EQ(plain->State(), bsUp);
    // Releasing outside ends the drag without a click.
    Release(plain, Pt(5, 40));
    EXPECT_FALSE(plain->Dragging());
    EXPECT_EQ(clicks, 0);

    Press(member, Pt(5, 5));
    EXPECT_EQ(member->State(), bsExclusive) << "a held-down button keeps its state on a press";
    // Dragging a down member out and releasing it outside leaves it down, with no click.
    Drag(member, Pt(5, 60));
    Release(member, Pt(5, 60));
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(member->Down());
    EXPECT_EQ(member->State(), bsExclusive);
    // Painted exclusive: the checkerboard of highlight and face inside.
    EXPECT_EQ(host.At(member, 4, 4), LightC.rgb());
    EXPECT_EQ(host.At(member, 5, 4), FaceC.rgb());
    EXPECT_EQ(host.At(member, 5, 5), LightC.rgb());

    Release(plain, Pt(5, 5)); // a release without a press is ignored
    EXPECT_EQ(clicks, 0);
}

TEST(Buttons, DoubleClickIsReportedOnlyWhileDown) {
    THost host;
    auto* b = new TBtn(&host);
    b->SetGroupIndex(1);
    int dbl = 0, clicks = 0;
    b->OnDblClick = [&](TBtn*) { ++dbl; };
    b->OnClick = [&](TBtn*) { ++clicks; };
    host.ShowNow();
    // Each run is a click, then a double-click event, then a release, so two releases reach the
    // button.
    auto doubleClick = [&] {
        ClickAt(b);
        Send(b, QEvent::MouseButtonDblClick, Pt(5, 5), Qt::LeftButton, Qt::LeftButton);
        Release(b, Pt(5, 5));
    };
    // In the first run, the click puts the group button down, so the double-click event reaches
    // OnDblClick. The second release also counts as a click, which gives 2.
    doubleClick(); // first click puts it down, the double click sees it down
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(clicks, 2);
    // AllowAllUp has to be set first, or SetDown(false) would be refused. After leaving the group,
    // the button is never down, so the second run adds two clicks and no double click.
    b->SetAllowAllUp(true);
    b->SetDown(false);
    b->SetGroupIndex(0);
    doubleClick();
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(clicks, 4);
}

TEST(Buttons, LinkedPartnersLightTogether) {
    THost host;
    auto* back = new TBtn(&host);
    back->setGeometry(10, 10, 25, 25);
    auto* hist = new TBtn(&host);
    // hist starts at x = 35, where back's 25-pixel width ends, so the two buttons touch.
    hist->setGeometry(35, 10, 11, 25);
    back->SetFlat(true);
    hist->SetFlat(true);
    back->SetLinkedBtn(hist);
    ASSERT_EQ(hist->LinkedBtn(), back);
    host.ShowNow();

    EXPECT_EQ(host.At(back, 0, 0), WindowC.rgb()) << "an unlit flat button shows its parent";
    // The point (20, 20) falls in back, at 10..34; lighting back also lights its partner.
    Hover(&host, Pt(20, 20), nullptr, back);
    EXPECT_TRUE(back->MouseInControl());
    EXPECT_TRUE(hist->MouseInControl());
    EXPECT_EQ(host.At(back, 0, 0), LightC.rgb());
    // A lit flat button draws a light top-left edge and a dark bottom-right edge.
    EXPECT_EQ(host.At(back, 24, 24), DarkC.rgb());
    EXPECT_EQ(host.At(hist, 0, 0), LightC.rgb());

    // When the pointer crosses from one partner to the other, the Leave for back does not unlight
    // the pair, because hist enters right after it.
    Hover(&host, Pt(40, 20), back, hist);
    EXPECT_TRUE(back->MouseInControl());
    EXPECT_TRUE(hist->MouseInControl());

    // Leaving hist for empty space unlights both, and the flat button shows the parent colour
    // again.
    Hover(&host, Pt(200, 100), hist, nullptr);
    EXPECT_FALSE(back->MouseInControl());
    EXPECT_FALSE(hist->MouseInControl());
    EXPECT_EQ(host.At(hist, 0, 0), WindowC.rgb());

    Hover(&host, Pt(40, 20), nullptr, hist);
    EXPECT_TRUE(back->MouseInControl());
    Hover(&host, Pt(20, 20), hist, back);
    Hover(&host, Pt(20, 80), back, nullptr);
    EXPECT_FALSE(back->MouseInControl());
    EXPECT_FALSE(hist->MouseInControl());

    // A click re-evaluates the lit state from where the cursor is.
    Hover(&host, Pt(20, 20), nullptr, back);
    ClickAt(back);
    EXPECT_TRUE(back->MouseInControl());
    // The cursor moves away without any Leave event, so only the next press and release can notice
    // it.
    QCursor::setPos(host.mapToGlobal(Pt(200, 100)));
    Press(back, Pt(5, 5));
    Release(back, Pt(5, 5));
    EXPECT_FALSE(back->MouseInControl());
    EXPECT_FALSE(hist->MouseInControl());
}

TEST(Buttons, LinkIsMutualAndClearedWhenThePartnerGoes) {
    TBtn a, b;
    // Linking a button to itself is refused, and the link stays empty.
    a.SetLinkedBtn(&a);
    EXPECT_EQ(a.LinkedBtn(), nullptr);
    a.SetLinkedBtn(&b);
    EXPECT_EQ(b.LinkedBtn(), &a);
    {
        TBtn c;
        // Relinking a to c sets c's link to a, but b is left pointing at a.
        a.SetLinkedBtn(&c);
        EXPECT_EQ(c.LinkedBtn(), &a);
        EXPECT_EQ(b.LinkedBtn(), &a) << "the old partner keeps its link";
    }
    // Destroying c at the end of the block clears a's link to it.
    EXPECT_EQ(a.LinkedBtn(), nullptr);
    b.SetLinkedBtn(nullptr);
    EXPECT_EQ(b.LinkedBtn(), nullptr);
}

TEST(Buttons, FlatButtonShowsColdGlyphUntilTheMouseEnters) {
    THost host;
    auto* b = new TBtn(&host);
    b->setGeometry(0, 0, 25, 25);
    b->SetFlat(true);
    // Glyphs with an alpha channel: the transparent corner colour masks.
    QImage hot(16, 16, QImage::Format_ARGB32);
    hot.fill(Qt::transparent);
    QPainter(&hot).fillRect(4, 4, 8, 8, Qt::green);
    QImage cold(16, 16, QImage::Format_ARGB32);
    cold.fill(Qt::transparent);
    QPainter(&cold).fillRect(4, 4, 8, 8, Qt::blue);
    b->SetGlyph(hot);
    b->SetColdGlyph(cold);
    EXPECT_TRUE(b->HasColdGlyph());
    host.ShowNow();
    // For the 25-pixel button this gives 4 + 1 = 5, and g + 6 lands inside the 8x8 square that
    // covers glyph pixels 4..11.
    const int g = (23 - 16 + 1) / 2 + 1;
    EXPECT_EQ(host.At(b, g + 6, g + 6), qRgb(0, 0, 255));
    // Glyph pixel 1 is transparent, so the host's window colour shows through the unlit flat
    // button.
    EXPECT_EQ(host.At(b, g + 1, g + 1), WindowC.rgb());
    Hover(&host, Pt(10, 10), nullptr, b);
    EXPECT_EQ(host.At(b, g + 6, g + 6), qRgb(0, 255, 0));
    Hover(&host, Pt(100, 100), b, nullptr);
    EXPECT_EQ(host.At(b, g + 6, g + 6), qRgb(0, 0, 255));
    // With the cold glyph cleared, even the unlit button shows the hot glyph.
    b->SetColdGlyph(QImage());
    EXPECT_FALSE(b->HasColdGlyph());
    EXPECT_EQ(host.At(b, g + 6, g + 6), qRgb(0, 255, 0));

    b->SetFlat(false); // a framed button shows the normal glyph
    b->SetColdGlyph(cold);
    EXPECT_EQ(host.At(b, g + 5, g + 5), qRgb(0, 255, 0));
}

TEST(Buttons, LayoutPlacesGlyphAndCaption) {
    TButtonGlyph glyph;
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Olive);
    glyph.SetGlyph(img);
    const QFont font;
    const QFontMetrics fm(font);
    const QString caption = "Slide";
    // The caption is measured the same way the layout is expected to measure it, on one line with
    // the & mnemonic handled, so the text box size can be compared exactly.
    const int tw =
        fm.boundingRect(QRect(0, 0, 100, 0), Qt::TextSingleLine | Qt::TextShowMnemonic, caption).width();
    const int th = fm.height();
    const QRect client(0, 0, 100, 30);
    QPoint gp;
    QRect tb;

    // Spacing -1 spreads the room right of the glyph evenly.
    glyph.CalcButtonLayout(fm, client, {}, caption, blGlyphLeft, 2, -1, gp, tb);
    // With margin 2, the glyph's x is 2, and it is centred vertically at (30 - 16 + 1) / 2 = 7.
    EXPECT_EQ(gp, Pt(2, 7));
    // 18 is the margin plus the glyph width, so the gap before the caption and the gap after it
    // must be within one pixel of each other.
    EXPECT_NEAR(tb.left() - 18, 100 - tb.right() - 1, 1);
    EXPECT_EQ(tb.size(), QSize(tw, th));

    // Margin -1 centres glyph, spacing and caption as one block.
    glyph.CalcButtonLayout(fm, client, {}, caption, blGlyphLeft, -1, 4, gp, tb);
    // The caption starts 20 pixels after the glyph: 16 for the glyph and 4 for the spacing.
    EXPECT_EQ(tb.left(), gp.x() + 20);
    EXPECT_NEAR(gp.x(), 100 - tb.right() - 1, 1);

    // Both -1: margin and spacing are the same third of the room.
    glyph.CalcButtonLayout(fm, client, {}, caption, blGlyphLeft, -1, -1, gp, tb);
    // The gap between glyph and caption equals the left margin.
    EXPECT_EQ(tb.left() - (gp.x() + 16), gp.x());

    glyph.CalcButtonLayout(fm, client, {}, caption, blGlyphRight, 3, 4, gp, tb);
    // Right layout: 100 - 3 - 16 = 81, and the caption ends 4 pixels before the glyph.
    EXPECT_EQ(gp.x(), 100 - 3 - 16);
    EXPECT_EQ(tb.right() + 1, gp.x() - 4);

    glyph.CalcButtonLayout(fm, QRect(0, 0, 40, 60), {}, caption, blGlyphTop, 5, 2, gp, tb);
    // Top layout on a 40x60 client: x = (40 - 16 + 1) / 2 = 12, y = 5, and the caption top is 5 +
    // 16 + 2 = 23.
    EXPECT_EQ(gp, Pt((40 - 16 + 1) / 2, 5));
    EXPECT_EQ(tb.top(), 5 + 16 + 2);
    glyph.CalcButtonLayout(fm, QRect(0, 0, 40, 60), {}, caption, blGlyphBottom, 5, 2, gp, tb);
    // Bottom layout: the glyph's y is 60 - 5 - 16 = 39, and the caption ends 2 pixels above it.
    EXPECT_EQ(gp.y(), 60 - 5 - 16);
    EXPECT_EQ(tb.bottom() + 1, gp.y() - 2);

    // The client origin and the pressed offset move both.
    glyph.CalcButtonLayout(fm, QRect(3, 4, 100, 30), Pt(1, 1), caption, blGlyphLeft, 2, 4, gp, tb);
    // The client origin (3, 4) and the pressed offset (1, 1) are added to the usual (2, 7), which
    // gives (6, 12).
    EXPECT_EQ(gp, Pt(2 + 3 + 1, 7 + 4 + 1));

    // Without a caption a centred glyph ignores the spacing.
    glyph.CalcButtonLayout(fm, client, {}, QString(), blGlyphLeft, -1, 10, gp, tb);
    // With no caption, the glyph is centred on its own at (100 - 16 + 1) / 2 = 42.
    EXPECT_EQ(gp.x(), (100 - 16 + 1) / 2);

    TBtn b;
    // A negative margin other than -1 is ignored and the earlier 2 stays; -1 is accepted.
    b.SetMargin(2);
    b.SetMargin(-2);
    EXPECT_EQ(b.Margin(), 2);
    b.SetMargin(-1);
    EXPECT_EQ(b.Margin(), -1);
}

TEST(Buttons, CaptionOnlyFlatButtonCentresItsCaption) {
    THost host;
    auto* b = new TBtn(&host);
    b->setGeometry(0, 0, 60, 40);
    b->SetFlat(true);
    b->SetLayout(blGlyphBottom);
    b->SetCaption("Mini");
    host.ShowNow();
    QPoint gp;
    QRect tb;
    // The client is the 60x40 button minus one pixel on every side, and the layout is worked out
    // again with the same inputs so that the text box can be probed on screen.
    const QRect client(1, 1, 58, 38);
    b->GlyphObject().CalcButtonLayout(QFontMetrics(b->font()), client, {}, "Mini", blGlyphBottom, -1, 4, gp,
                                      tb);
    EXPECT_NEAR(tb.center().x(), client.center().x(), 1);
    EXPECT_NEAR(tb.center().y(), client.center().y(), 1);
    // Some ink of the caption is drawn near the middle, none at the edges.
    const QImage shot = host.grab(b->geometry()).toImage();
    bool ink = false;
    for (int y = tb.top(); y <= tb.bottom(); ++y)
        for (int x = tb.left(); x <= tb.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 60) ink = true;
    EXPECT_TRUE(ink);
    // Row 2 sits outside the centred text box, so the unlit flat button shows the parent's window
    // colour right across it.
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(shot.pixel(x, 2), WindowC.rgb());
}

TEST(Buttons, DropDownButtonClicksOnPressWithoutAMenu) {
    THost host;
    auto* b = new TDropDnBtn(&host);
    int clicks = 0;
    b->OnClick = [&](TBtn*) { ++clicks; };
    host.ShowNow();
    // With no menu, the click fires on the press itself and no drag starts, so the release that
    // follows adds nothing.
    Press(b, Pt(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b->Dragging());
    Release(b, Pt(5, 5)); // the real release that follows changes nothing
    EXPECT_EQ(clicks, 1);
    // A right-button press fires no click.
    Send(b, QEvent::MouseButtonPress, Pt(5, 5), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(clicks, 1);
}

TEST(Buttons, DropDownButtonOpensItsMenuUnderItselfThenClicks) {
    THost host;
    auto* b = new TDropDnBtn(&host);
    b->setGeometry(20, 30, 11, 25);
    QMenu menu;
    menu.addAction("/home/u/a");
    b->SetDropDownMenu(&menu);
    QStringList log;
    QPoint shownAt;
    b->BeforeClick = [&](TBtn* s) { log << (s == b ? "before" : "before?"); };
    b->OnClick = [&](TBtn*) { log << "click"; };
    // The zero-delay timer runs once the menu is on screen. It records where the menu is and
    // closes it, which lets the press return so that the click is logged after "shown".
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        log << "shown";
        QTimer::singleShot(0, &menu, [&] {
            shownAt = menu.pos();
            menu.close();
        });
    });
    host.ShowNow();
    Press(b, Pt(3, 3));
    EXPECT_EQ(log, QStringList({"before", "shown", "click"}));
    // The menu's top-left is expected at the button's bottom-left corner: (20, 30 + 25) in host
    // coordinates.
    EXPECT_EQ(shownAt, host.mapToGlobal(Pt(20, 30 + 25)));
    EXPECT_EQ(b->State(), bsUp);
}

TEST(Buttons, AcceleratorClicksAnEnabledButton) {
    THost host;
    auto* b = new TBtn(&host);
    b->setGeometry(0, 0, 60, 25);
    b->SetCaption("&Go");
    int clicks = 0;
    b->OnClick = [&](TBtn*) { ++clicks; };
    host.ShowNow();
    // The Alt shortcut reaches the button only if the window is active, so the test waits for
    // activation.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QTest::keyClick(&host, Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
    b->setEnabled(false);
    QTest::keyClick(&host, Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
    b->setEnabled(true);
    // Without the &, the caption has no mnemonic, so Alt+G no longer clicks.
    b->SetCaption("Go");
    QTest::keyClick(&host, Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
}

TEST(Buttons, StateImagesShareListsBySizeAndAreFreedWithTheButtons) {
    // Counting from the value at the start keeps the test correct even when other buttons already
    // exist.
    const int before = TBtn::ButtonCount();
    {
        QPalette pal;
        TButtonGlyph a, b, c;
        a.SetGlyph(Strip(2, 16, [](QPainter&, int) {}));
        b.SetGlyph(Strip(1, 16, [](QPainter&, int) {}));
        c.SetGlyph(Strip(1, 20, [](QPainter&, int) {}));
        const int upA = a.CreateButtonGlyph(bsUp, pal);
        // A two-image glyph has no image of its own for the pressed state, so it reuses the up
        // slot; the exclusive state gets a slot of its own.
        EXPECT_EQ(a.CreateButtonGlyph(bsDown, pal), upA) << "two images have no pressed one";
        EXPECT_NE(a.CreateButtonGlyph(bsExclusive, pal), upA);
        EXPECT_NE(b.CreateButtonGlyph(bsUp, pal), upA) << "same list, another slot";
        // c's 20-pixel images need a separate list from the 16-pixel list that a and b share.
        c.CreateButtonGlyph(bsUp, pal);
        ASSERT_NE(GlyphCache(), nullptr);
        const int lists = GlyphCache()->ListCount();
        // Invalidating a frees its slots, but the 16-pixel list survives because b still uses it;
        // invalidating c removes the 20-pixel list.
        a.Invalidate();
        EXPECT_TRUE(a.StateImage(bsUp).isNull());
        EXPECT_EQ(GlyphCache()->ListCount(), lists) << "b still uses the 16-pixel list";
        c.Invalidate();
        EXPECT_EQ(GlyphCache()->ListCount(), lists - 1);
        TBtn btn;
        EXPECT_EQ(TBtn::ButtonCount(), before + 1);
        QImage empty;
        // An empty glyph produces a null state image.
        btn.SetGlyph(empty);
        EXPECT_EQ(btn.GlyphObject().StateImage(bsUp), QImage());
    }
    EXPECT_EQ(TBtn::ButtonCount(), before);
    // The shared cache is expected to go away only once no buttons are left at all.
    if (before == 0) {
        EXPECT_EQ(GlyphCache(), nullptr);
    }
}

TEST(Buttons, GlyphListReusesFreedSlotsAndMasks) {
    TGlyphList list(2, 1);
    QImage img(2, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, Olive);
    img.setPixel(1, 0, qRgb(1, 2, 3));
    // Each AddMasked takes the lowest free slot. Olive pixels become 0, which means fully
    // transparent, while the other pixel keeps its colour.
    EXPECT_EQ(list.AddMasked(img, Olive), 0);
    EXPECT_EQ(list.AddMasked(img, Olive), 1);
    EXPECT_EQ(list.Image(0).pixel(0, 0), 0u);
    EXPECT_EQ(list.Image(0).pixel(1, 0), qRgb(1, 2, 3));
    // Deleting a freed slot a second time, or an index that was never used, changes nothing; only
    // one live slot is left.
    list.Delete(0);
    list.Delete(0); // twice is harmless
    list.Delete(9);
    EXPECT_EQ(list.Count(), 1);
    // The freed slot 0 is used again before any new slot is added.
    EXPECT_EQ(list.AddMasked(img, Olive), 0);
    EXPECT_EQ(list.Count(), 2);
}

TEST(Buttons, MouseEventsComeBeforeTheButtonsOwnHandling) {
    THost host;
    auto* b = new TBtn(&host);
    QStringList log;
    // Each handler logs the state as it was before the button reacted to that event. The press
    // shows the state before pressing, and each move shows the state left by the previous event.
    b->OnMouseDown = [&](TBtn*, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
        log << QString("down %1 %2,%3 state %4").arg(int(button)).arg(x).arg(y).arg(int(b->State()));
    };
    b->OnMouseMove = [&](TBtn*, Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
        log << QString("move %1,%2 state %3").arg(x).arg(y).arg(int(b->State()));
    };
    b->OnMouseUp = [&](TBtn*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        // The release handler still sees Dragging() true, because the handler runs before the
        // button ends the drag and fires the click.
        log << QString("up dragging %1").arg(b->Dragging());
    };
    b->OnClick = [&](TBtn*) { log << "click"; };
    host.ShowNow();
    Press(b, Pt(3, 4));
    Drag(b, Pt(40, 4));
    Drag(b, Pt(6, 6));
    Release(b, Pt(6, 6));
    EXPECT_EQ(log, QStringList({"down 1 3,4 state 0", "move 40,4 state 2", "move 6,6 state 0",
                                "up dragging 1", "click"}));
}
