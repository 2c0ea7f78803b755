// The main window's tool-bar glyphs on a real headless window: every tool
// button carries one at both display depths, a grabbed button shows it, and
// the flat buttons swap their grey cold glyph for the coloured one under the
// mouse.
#include "../controls/FakeMounts.h"
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/Buttons.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::controls::TBtn;

namespace {

// Each test runs twice, once per display depth: the bool parameter is the value
// Settings.HighColorDisplay takes, and the instantiation at the end names the runs HighColour and
// LowColour.
class MainToolbarTest : public ::testing::TestWithParam<bool> {
protected:
    // Depth and settings are set before the form is built, so the tool bar is made at the
    // parameter's depth. Waiting for exposure and the shown folder lets every test grab laid-out
    // buttons.
    void SetUp() override {
        Root = FreshDir("maintoolbar");
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        QFile::remove(lumi::platform::RegistryFilePath());
        SavedHighColor = Settings.HighColorDisplay;
        Settings.HighColorDisplay = GetParam();
        ResetSettings();
        TMainForm::SetCoolBarAvailable(true);
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Root});
        Form->show();
        // A fatal failure here makes gtest skip the test body, so no test runs on a window that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
    }
    // The form goes before the fake mounts it was opened over, and the saved depth is restored so
    // later suites see the value they started with.
    void TearDown() override {
        Form.reset();
        Fake.reset();
        Settings.HighColorDisplay = SavedHighColor;
        ResetSettings();
    }

    // Name feeds SCOPED_TRACE and the pair messages; Cold is what HasColdGlyph must return.
    struct TNamed {
        const char* Name;
        TBtn* Button;
        bool Cold; // a flat button with a cold glyph
    };
    // Ten buttons. The first seven are flat and expect a cold glyph; the three view buttons (list,
    // details, thumbnails) expect none.
    std::vector<TNamed> Buttons() const {
        TMainForm& f = *Form;
        return {{"BackBtn", f.Ui().BackBtn, true},           {"ForwBtn", f.Ui().ForwBtn, true},
                {"UpDirBtn", f.Ui().UpDirBtn, true},         {"ViewBtn", f.Ui().ViewBtn, true},
                {"SlideShowBtn", f.Ui().SlideShowBtn, true}, {"DelBtn", f.Ui().DelBtn, true},
                {"PropBtn", f.Ui().PropBtn, true},           {"ListeBtn", f.Ui().ListeBtn, false},
                {"DetailsBtn", f.Ui().DetailsBtn, false},    {"ThumbBtn", f.Ui().ThumbBtn, false}};
    }

    // The 16 by 16 square a centred glyph takes on the button.
    static QImage GlyphArea(TBtn* b) {
        const QImage shot = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The (size - 16 + 1) / 2 offset puts an odd leftover on the left: a 23-pixel-wide button
        // gives x = 4, leaving 4 pixels left and 3 right.
        return shot.copy((b->width() - 16 + 1) / 2, (b->height() - 16 + 1) / 2, 16, 16);
    }
    // The tests pass the area's bottom-left pixel as background, the corner that the glyph itself
    // keeps see-through.
    static int CountOther(const QImage& img, QRgb background) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != background) ++n;
        return n;
    }
    // Any pixel whose channels differ counts. Greys such as (128,128,128) do not, while
    // (255,0,255) does.
    static bool Coloured(QRgb c) { return qRed(c) != qGreen(c) || qGreen(c) != qBlue(c); }
    static int CountColoured(const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (Coloured(img.pixel(x, y))) ++n;
        return n;
    }
    // The cursor moves first, then an explicit Leave and Enter follow; a null widget skips its
    // event. The Enter event carries the point mapped into the entered widget.
    void Hover(QPoint global, QWidget* left, QWidget* entered) {
        QCursor::setPos(global);
        if (left) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(left, &leave);
        }
        if (entered) {
            const QPointF local = entered->mapFromGlobal(global);
            QEnterEvent enter(local, local, QPointF(global));
            QApplication::sendEvent(entered, &enter);
        }
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
    // Overwritten in SetUp before any test reads it.
    bool SavedHighColor = true;
};

} // namespace

TEST_P(MainToolbarTest, EveryToolButtonCarriesItsGlyphs) {
    for (const TNamed& n : Buttons()) {
        SCOPED_TRACE(n.Name);
        EXPECT_EQ(n.Button->Glyph().size(), QSize(16, 16));
        EXPECT_EQ(n.Button->NumGlyphs(), 1);
        EXPECT_EQ(n.Button->HasColdGlyph(), n.Cold);
        if (n.Cold) {
            EXPECT_EQ(n.Button->ColdGlyph().size(), QSize(16, 16));
        }
        // The see-through corner is the same for both, so both mask alike.
        const QImage g = n.Button->Glyph();
        EXPECT_EQ(g.pixel(0, 15), qRgb(255, 0, 255));
        // Each glyph is drawn on the button, not a blank square.
        const QImage area = GlyphArea(n.Button);
        // At least 20 pixels must differ from the corner colour, so an empty or plain square
        // fails.
        EXPECT_GE(CountOther(area, area.pixel(0, 15)), 20);
    }
    // Two buttons never share a picture.
    const auto all = Buttons();
    // Each unordered pair is checked once: 45 pairs for ten buttons.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(all[i].Button->Glyph(), all[j].Button->Glyph()) << all[i].Name << " " << all[j].Name;
}

TEST_P(MainToolbarTest, ColdGlyphAwayFromTheMouseHotGlyphUnderIt) {
    TBtn* view = Form->Ui().ViewBtn;
    TBtn* back = Form->Ui().BackBtn;
    // With no widgets named, this only parks the cursor 5 pixels above the form's bottom edge,
    // away from the tool bar.
    Hover(Form->mapToGlobal(QPoint(Form->width() / 2, Form->height() - 5)), nullptr, nullptr);
    ASSERT_FALSE(view->MouseInControl());
    const QImage away = GlyphArea(view);
    EXPECT_EQ(CountColoured(away), 0) << "the cold glyph is grey";
    EXPECT_GE(CountOther(away, away.pixel(0, 15)), 20);

    // Only the view button gets an Enter event, so the back button stays untouched for the check
    // below.
    Hover(view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2)), nullptr, view);
    ASSERT_TRUE(view->MouseInControl());
    const QImage under = GlyphArea(view);
    EXPECT_GE(CountColoured(under), 10) << "the hot glyph has colour";
    EXPECT_NE(under, away);
    // Only the button under the mouse is lit.
    EXPECT_EQ(CountColoured(GlyphArea(back)), 0);

    // The Leave goes to the view button, and its glyph area must then equal the earlier cold shot
    // pixel for pixel.
    Hover(Form->mapToGlobal(QPoint(Form->width() / 2, Form->height() - 5)), view, nullptr);
    EXPECT_FALSE(view->MouseInControl());
    EXPECT_EQ(GlyphArea(view), away);
}

INSTANTIATE_TEST_SUITE_P(Depths, MainToolbarTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "HighColour" : "LowColour"; });
