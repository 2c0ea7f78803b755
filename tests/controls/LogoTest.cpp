// The busy logo: its strip resource, stepping and wrapping, and what the
// control shows at an offset, compared column by column with the strip.
#include "controls/Logo.h"
#include "controls/Resources.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumi::controls;

namespace {

// One timer tick, as the event loop would deliver it.
void Tick(TLogo& logo) {
    ASSERT_NE(logo.AnimTimer(), nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(logo.AnimTimer(), "timeout"));
}

// The shown 32 x 23 window equals the strip's columns offset..offset+31.
void ExpectShows(TLogo& logo, int offset) {
    const QImage shot = logo.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage strip = logo.LogoBitmap().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(32, 23));
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 32; ++x)
            if (shot.pixel(x, y) != strip.pixel(offset + x, y)) {
                ADD_FAILURE() << "differs at " << x << "," << y << " for offset " << offset;
                return;
            }
}

} // namespace

TEST(Logo, StripResourceIsASixteenColourStripThatRepeatsItsWrap) {
    const QImage strip = LoadBitmapResource("LOGO");
    ASSERT_EQ(strip.size(), QSize(96, 23));
    EXPECT_EQ(strip.format(), QImage::Format_Indexed8);
    EXPECT_LE(strip.colorCount(), 16);
    // Offset 47 steps to 0: columns 48.. must look like 0.. so the wrap is
    // seamless.
    const QImage rgb = strip.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(rgb.pixel(x, y), rgb.pixel(x + 48, y)) << x << "," << y;
    EXPECT_THROW(LoadBitmapResource("NOSUCHBITMAP"), EResNotFound);
    try {
        LoadBitmapResource("NOSUCHBITMAP");
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource NOSUCHBITMAP not found");
    }
}

TEST(Logo, StepsWrapAfterFortyEightPositions) {
    TLogo logo;
    logo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&logo));
    EXPECT_EQ(logo.size(), QSize(32, 23));
    EXPECT_EQ(logo.LogoOffset(), 20);
    EXPECT_FALSE(logo.Animating());
    ExpectShows(logo, 20);

    logo.StartAnimation();
    QTimer* timer = logo.AnimTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 100);
    logo.StartAnimation();
    EXPECT_EQ(logo.AnimTimer(), timer) << "a running animation keeps its timer";

    for (int i = 0; i < 27; ++i)
        Tick(logo);
    EXPECT_EQ(logo.LogoOffset(), 47);
    ExpectShows(logo, 47);
    Tick(logo);
    EXPECT_EQ(logo.LogoOffset(), 0);
    ExpectShows(logo, 0);

    logo.StopAnimation();
    EXPECT_FALSE(logo.Animating());
    EXPECT_EQ(logo.LogoOffset(), 0);
    logo.StopAnimation(); // stopping a still logo only repaints
    EXPECT_FALSE(logo.Animating());
    ExpectShows(logo, 0);
}

TEST(Logo, TimerStepsTheLogoOnItsOwn) {
    TLogo logo;
    logo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&logo));
    logo.StartAnimation();
    QTRY_VERIFY_WITH_TIMEOUT(logo.LogoOffset() != 20, 5000);
    logo.StopAnimation();
    const int at = logo.LogoOffset();
    QTest::qWait(250);
    EXPECT_EQ(logo.LogoOffset(), at) << "a stopped logo stands still";
}
