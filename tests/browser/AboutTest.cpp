// The about box as the info command shows it: its texts, the application's
// icon drawn at 32 x 32, and OK as the answer to both Return and Escape.
#include "browser/About.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace lumi::browser;
using lumi::platform::Prompt;

// Swaps in a plain red 32 x 32 window icon so the box's icon label can be checked pixel by pixel;
// the icon held before is put back at the end, so later tests see the application unchanged.
TEST(AboutBox, ShowsTheProgramIconNameAndVersion) {
    const QIcon before = QApplication::windowIcon();
    QPixmap red(32, 32);
    red.fill(Qt::red);
    QApplication::setWindowIcon(QIcon(red));
    {
        // The box puts itself in the AboutBox global while it lives; the inner scope closes before
        // the check below that the global is cleared again on destruction.
        TAboutBox box;
        EXPECT_EQ(AboutBox, &box);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        EXPECT_EQ(box.windowTitle(), "Info");
        EXPECT_EQ(box.ProductName->text(), "Lumiscope");
        EXPECT_TRUE(box.ProductName->font().bold());
        EXPECT_EQ(box.ProductName->font().pixelSize(), 16);
        EXPECT_EQ(box.Version->text(), "1.5");
        EXPECT_EQ(box.OKButton->text(), "OK");
        EXPECT_TRUE(box.OKButton->isDefault());
        // Equal minimum and maximum sizes mean the box cannot be resized.
        EXPECT_EQ(box.minimumSize(), box.maximumSize());
        const QPoint middle = box.screen()->availableGeometry().center();
        // Up to 2 pixels of rounding are allowed between the frame's centre and the centre of the
        // screen's available area.
        EXPECT_LE((box.frameGeometry().center() - middle).manhattanLength(), 2);

        EXPECT_EQ(box.ProgramIcon->size(), QSize(32, 32));
        const QImage icon = box.ProgramIcon->grab().toImage();
        for (const QPoint p : {QPoint(0, 0), QPoint(16, 16), QPoint(31, 31)})
            EXPECT_EQ(icon.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
        // The name sits beside the icon, not over it.
        EXPECT_GE(box.ProductName->x(), box.ProgramIcon->geometry().right());
    }
    EXPECT_EQ(AboutBox, nullptr);
    QApplication::setWindowIcon(before);
}

TEST(AboutBox, EndsWithOKFromTheButtonReturnAndEscape) {
    TAboutBox box;
    struct Case {
        const char* name;
        std::function<void(TAboutBox&)> act;
    } cases[] = {
        {"button", [](TAboutBox& b) { QTest::mouseClick(b.OKButton, Qt::LeftButton); }},
        {"Return", [](TAboutBox& b) { QTest::keyClick(&b, Qt::Key_Return); }},
        {"Escape", [](TAboutBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted handler runs in place of the modal loop of Prompt::Exec. It seeds the
        // result with -1, so a dialog the action leaves alone is not mistaken for Accepted. It
        // then shows the box, runs the case's action and returns whatever result the action left.
        Prompt::ScriptDialog([&](QDialog* d) {
            d->setResult(-1);
            d->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
            c.act(box);
            EXPECT_FALSE(d->isVisible());
            return d->result();
        });
        // All three actions must give Accepted, so here Escape counts as OK, not as Cancel.
        EXPECT_EQ(Prompt::Exec(&box), QDialog::Accepted);
    }
}
