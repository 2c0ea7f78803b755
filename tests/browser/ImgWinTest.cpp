// Viewer windows and the slide show as real headless windows over folders of
// BMP files made at test time, each a solid colour of its own size.
#include "TestSupport.h"

#include "browser/CtrlForm.h"
#include "browser/FileNameList.h"
#include "browser/ImgWin.h"
#include "browser/Options.h"
#include "browser/SlideshowTimer.h"
#include "controls/Buttons.h"
#include "controls/ImageFile.h"
#include "controls/SizeGrip.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;

namespace {

struct TPicture {
    QString Name;
    QSize Size;
    QRgb Colour;
};

// All at least the smallest viewer (MinViewerWidth x MinViewerHeight), so
// that the window takes each picture's own size.
const TPicture Pictures[] = {
    {"a.bmp", {240, 160}, qRgb(200, 30, 30)},
    {"b.bmp", {210, 210}, qRgb(30, 200, 30)},
    {"c.bmp", {210, 350}, qRgb(30, 30, 200)},
    {"d.bmp", {400, 200}, qRgb(200, 200, 30)},
};

QRgb Probe(QWidget* w, QPoint p) {
    return w->grab().toImage().pixel(p);
}

class ImgWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = FreshDir("imgwin");
        for (const TPicture& p : Pictures) {
            QImage image(p.Size, QImage::Format_RGB32);
            image.fill(p.Colour);
            ASSERT_TRUE(image.save(Dir + "/" + p.Name, "BMP"));
        }
        ResetSettings();
        Settings.ViewStayOnTop = false;
        Settings.ViewMaxForms = 1; // one window unless a test asks for more
        Owner = std::make_unique<QWidget>();
        Owner->show();
        CreateViewForm(Owner.get());
    }
    void TearDown() override {
        FreeViewForms();
        Owner.reset();
        ResetSettings();
    }
    QString Path(int i) const { return Dir + "/" + Pictures[i].Name; }
    std::unique_ptr<TSimpleFileNameList> List(std::initializer_list<int> entries, int current) const {
        auto list = std::make_unique<TSimpleFileNameList>(Dir);
        for (int i : entries)
            list->Add(Pictures[i].Name);
        list->SetCurrentIndex(current);
        return list;
    }
    // Waits until the primary viewer shows file (generous: a slide lasts a second).
    static bool WaitShown(const QString& file) {
        return QTest::qWaitFor([&] { return ViewForm && ViewForm->FileName() == file; }, 8000);
    }

    QString Dir;
    std::unique_ptr<QWidget> Owner;
};

TEST_F(ImgWinTest, ShowImageOpensTheFileFittedWithItsNameAsCaption) {
    ShowImage(Path(0));
    ASSERT_TRUE(ViewForm->isVisible());
    EXPECT_EQ(ViewForm->windowTitle(), Path(0));
    EXPECT_EQ(ViewForm->FileName(), Path(0));
    EXPECT_EQ(ViewForm->size(), QSize(240, 160));
    EXPECT_EQ(Probe(ViewForm, {60, 40}), Pictures[0].Colour);
    EXPECT_EQ(Probe(ViewForm, {2, 2}), Pictures[0].Colour);
    const QStringList menu = [] {
        QStringList texts;
        for (QAction* a : ViewForm->PopupMenu1->actions())
            if (!a->isSeparator()) texts << a->text();
        return texts;
    }();
    EXPECT_EQ(menu, QStringList({"Full Screen", "Restore", "Original size", "Allow sizing",
                                 "Image in original size", "Image in window size", "&Delete", "Properties",
                                 "Stay on top", "&Close"}));
}

TEST_F(ImgWinTest, SizingModes) {
    ShowImage(Path(0)); // 240 x 160, red
    const QRgb red = Pictures[0].Colour;
    const QRgb black = qRgb(0, 0, 0);

    // Allow sizing: a size the user gives keeps its area at the image's ratio, and the image fills it.
    ViewForm->resize(300, 300);
    QApplication::processEvents();
    EXPECT_EQ(ViewForm->size(), QSize(368, 245)); // sqrt(90000 / 1.5) = 244.9; 245 * 1.5 = 367.5 -> 368
    EXPECT_EQ(ViewForm->ImageFile->geometry(), ViewForm->rect());
    EXPECT_EQ(Probe(ViewForm, {5, 5}), red);
    EXPECT_EQ(Probe(ViewForm, {360, 240}), red);

    // Always window size: any size stays; the image is fitted and centred.
    ViewForm->SetSizeMode(2);
    EXPECT_TRUE(ViewForm->ImmerFenstergre1->isChecked());
    ViewForm->resize(300, 300);
    QApplication::processEvents();
    EXPECT_EQ(ViewForm->size(), QSize(300, 300));
    EXPECT_EQ(Probe(ViewForm, {150, 10}), black); // band above the 300 x 200 image
    EXPECT_EQ(Probe(ViewForm, {150, 150}), red);
    EXPECT_EQ(Probe(ViewForm, {150, 290}), black);
    ShowImage(Path(1)); // a new file does not size the window
    EXPECT_EQ(ViewForm->size(), QSize(300, 300));

    // Always the image's own size: fitted to the image, fixed, not stretched.
    ViewForm->SetSizeMode(1);
    EXPECT_TRUE(ViewForm->ImmerOriginalgre1->isChecked());
    EXPECT_EQ(ViewForm->size(), QSize(210, 210));
    EXPECT_EQ(ViewForm->minimumSize(), ViewForm->maximumSize());
    ShowImage(Path(2));
    EXPECT_EQ(ViewForm->size(), QSize(210, 350));
    EXPECT_EQ(Probe(ViewForm, {30, 50}), Pictures[2].Colour);

    // Back to allow sizing through the menu item: sizeable again.
    ViewForm->AllowSizingItem->trigger();
    QApplication::processEvents();
    EXPECT_EQ(ViewForm->SizeMode(), 0);
    EXPECT_NE(ViewForm->minimumSize(), ViewForm->maximumSize());
}

TEST_F(ImgWinTest, KeepAspectKeepsTheAreaAndTheEdgesOppositeTheDraggedOne) {
    const QSize image(400, 300);
    struct Case {
        const char* name;
        TSizingEdge edge;
        QSize frame;
        TWindowRect proposed, expected;
    };
    const Case cases[] = {
        // Client 500 x 500 proposed: 577 x 433 keeps the area at 4:3.
        {"bottom-right", seBottomRight, {0, 0}, {100, 100, 600, 600}, {100, 100, 677, 533}},
        {"top-left", seTopLeft, {0, 0}, {100, 100, 600, 600}, {23, 167, 600, 600}},
        {"top", seTop, {0, 0}, {100, 100, 600, 600}, {23, 167, 600, 600}},
        {"bottom", seBottom, {0, 0}, {100, 100, 600, 600}, {100, 100, 677, 533}},
        {"left", seLeft, {0, 0}, {100, 100, 600, 600}, {23, 100, 600, 533}},
        {"top-right", seTopRight, {0, 0}, {100, 100, 600, 600}, {100, 167, 677, 600}},
        {"bottom-left", seBottomLeft, {0, 0}, {100, 100, 600, 600}, {23, 100, 600, 533}},
        // The frame is left out of the area and added back.
        {"with frame", seBottomRight, {8, 30}, {0, 0, 508, 530}, {0, 0, 585, 463}},
        // Smaller than the frame: no client area is left.
        {"below the frame", seBottomRight, {8, 30}, {0, 0, 4, 10}, {0, 0, 8, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeepAspect(c.proposed, c.edge, c.frame, image), c.expected);
    }
    // No image: unchanged.
    EXPECT_EQ(KeepAspect({1, 2, 30, 40}, seBottomRight, {}, {}), (TWindowRect{1, 2, 30, 40}));
}

TEST_F(ImgWinTest, ViewersAreUsedInTurnUpToTheLimit) {
    struct Case {
        const char* name;
        int maxForms;
        // The window each of seven files lands in: 0 the primary, n the n-th extra.
        std::vector<int> windows;
    };
    const Case cases[] = {
        {"one window", 1, {0, 0, 0, 0, 0, 0, 0}},
        {"none", 0, {0, 0, 0, 0, 0, 0, 0}},
        {"two extras", 2, {0, 1, 2, 0, 1, 2, 0}},
        {"three extras", 3, {0, 1, 2, 3, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeViewForms();
        CreateViewForm(Owner.get());
        Settings.ViewMaxForms = std::uint8_t(c.maxForms);
        for (int i = 0; i < 7; ++i) {
            ShowImage(Path(i % 4));
            TViewForm* expected = c.windows[i] == 0 ? ViewForm : ViewWindows.value(c.windows[i] - 1);
            ASSERT_NE(expected, nullptr) << "file " << i;
            EXPECT_EQ(expected->FileName(), Path(i % 4)) << "file " << i;
            EXPECT_TRUE(expected->isVisible());
        }
        EXPECT_EQ(ViewWindows.size(), c.maxForms > 1 ? c.maxForms : 0) << "extras made";
    }
}

TEST_F(ImgWinTest, ClosingViewers) {
    Settings.ViewMaxForms = 2;
    ShowImage(Path(0));
    ShowImage(Path(1));
    ShowImage(Path(2));
    ASSERT_EQ(ViewWindows.size(), 2);
    QPointer<TViewForm> primary = ViewForm;
    QPointer<TViewForm> first = ViewWindows[0];
    QPointer<TViewForm> second = ViewWindows[1];

    // An extra viewer goes away when closed.
    second->close();
    QTest::qWait(1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(ViewWindows.size(), 1);

    // The primary closed while an extra exists is freed; the oldest extra takes its place.
    primary->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(primary.isNull());
    EXPECT_EQ(ViewForm, first.data());
    EXPECT_TRUE(ViewWindows.isEmpty());

    // The primary alone is only hidden, and Esc in a normal window closes it.
    QTest::keyClick(ViewForm, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(first.isNull());
    EXPECT_FALSE(ViewForm->isVisible());
    EXPECT_TRUE(ViewForm->FileName().isEmpty());
}

TEST_F(ImgWinTest, ClosingTheMainWindowClosesTheViewers) {
    Settings.ViewMaxForms = 2;
    ShowImage(Path(0));
    ShowImage(Path(1));
    QPointer<TViewForm> extra = ViewWindows.value(0);
    ASSERT_TRUE(extra && extra->isVisible());
    Owner->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(extra.isNull());
    ASSERT_NE(ViewForm, nullptr);
    EXPECT_FALSE(ViewForm->isVisible());
}

TEST_F(ImgWinTest, FullScreenOnAndOff) {
    ShowImage(Path(0));
    const QSize screen = ViewForm->screen()->geometry().size();
    ViewForm->Vollbild1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return ViewForm->isFullScreen(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ViewForm->size() == screen; }, 2000));
    EXPECT_EQ(ViewForm->size(), screen);
    EXPECT_EQ(Probe(ViewForm, {screen.width() / 2, screen.height() / 2}), Pictures[0].Colour);

    // A file loaded in full screen fits the window to it on the way back.
    ShowImage(Path(1));
    EXPECT_TRUE(ViewForm->isFullScreen());
    EXPECT_TRUE(ViewForm->ResizeOnRestore());
    QTest::keyClick(ViewForm, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return !ViewForm->isFullScreen(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([] { return ViewForm->size() == QSize(210, 210); }, 2000));
    EXPECT_EQ(ViewForm->size(), QSize(210, 210));
    EXPECT_TRUE(ViewForm->isVisible());

    // A maximize by the window system goes to full screen as well.
    ViewForm->showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([] { return ViewForm->isFullScreen(); }, 2000));
    ViewForm->Originalgre1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return !ViewForm->isFullScreen(); }, 2000));
    EXPECT_TRUE(ViewForm->isVisible());
}

TEST_F(ImgWinTest, StayOnTopFollowsTheSettingAndTheMenu) {
    EXPECT_FALSE(ViewForm->StayOnTop());
    EXPECT_FALSE(ViewForm->ForegroundItem->isChecked());
    ShowImage(Path(0));
    ViewForm->ForegroundItem->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(ViewForm->StayOnTop());
    EXPECT_TRUE(ViewForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(ViewForm->isVisible()); // the new window shows again
    EXPECT_EQ(ViewForm->FileName(), Path(0));
}

TEST_F(ImgWinTest, AFileThatCannotBeShownSaysNotAvailableUnderItsName) {
    const QString bad = Dir + "/broken.jpg";
    ASSERT_TRUE(WriteFile(bad, QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG", 24)));
    const QString empty = Dir + "/empty.jpg";
    ASSERT_TRUE(WriteFile(empty, QByteArray()));
    const QString png = Dir + "/png.gif";
    ASSERT_TRUE(QImage(20, 20, QImage::Format_RGB32).save(png, "PNG"));
    const QString unknown = Dir + "/notes.txt";
    ASSERT_TRUE(WriteFile(unknown, "text"));
    auto brightPixels = [] {
        const QImage shot = ViewForm->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                n += qRed(p) > 128 && qGreen(p) > 128 && qBlue(p) > 128;
            }
        return n;
    };
    for (bool fresh : {true, false})
        for (const QString& f : {bad, empty, png, unknown}) {
            SCOPED_TRACE(f.toStdString() + (fresh ? ", fresh" : ", after a picture"));
            if (!fresh) ShowImage(Path(0));
            ShowImage(f);
            EXPECT_TRUE(ViewForm->isVisible());
            EXPECT_EQ(ViewForm->windowTitle(), f);
            EXPECT_TRUE(ViewForm->ImageFile->NotAvailable());
            EXPECT_EQ(ViewForm->size(), QSize(NotAvailableWidth, NotAvailableHeight));
            EXPECT_GT(brightPixels(), 20) << "the words show";
            EXPECT_EQ(Probe(ViewForm, {2, 2}), qRgb(0, 0, 0));
            ViewForm->close();
        }
}

TEST_F(ImgWinTest, APictureSmallerThanTheSmallestWindowKeepsItsOwnSizeCentred) {
    const QString tiny = Dir + "/tiny.bmp";
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(250, 250, 20));
    ASSERT_TRUE(image.save(tiny, "BMP"));
    ShowImage(tiny);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ViewForm));
    EXPECT_EQ(ViewForm->size(), QSize(MinViewerWidth, MinViewerHeight));
    EXPECT_EQ(ViewForm->minimumSize(), QSize(MinViewerWidth, MinViewerHeight));
    ViewForm->ImageFile->CalcDrawRect();
    EXPECT_EQ(ViewForm->ImageFile->DrawRect(), QRect(92, 67, 16, 16));
    EXPECT_EQ(Probe(ViewForm, {100, 75}), qRgb(250, 250, 20));
    EXPECT_EQ(Probe(ViewForm, {80, 75}), qRgb(0, 0, 0));
    // Sized by the user, the picture fills the window as any other does.
    ViewForm->resize(300, 300);
    QApplication::processEvents();
    ViewForm->ImageFile->CalcDrawRect();
    EXPECT_EQ(ViewForm->ImageFile->DrawRect(), QRect(0, 0, 300, 300));
    // Back at the smallest window through "Original size"; then "Image in
    // window size" fits it to the window again.
    ViewForm->Originalgre1Click();
    ViewForm->ImageFile->CalcDrawRect();
    EXPECT_EQ(ViewForm->size(), QSize(MinViewerWidth, MinViewerHeight));
    EXPECT_EQ(ViewForm->ImageFile->DrawRect(), QRect(92, 67, 16, 16));
    ViewForm->SetSizeMode(2);
    const QString another = Dir + "/tiny2.bmp";
    ASSERT_TRUE(QFile::copy(tiny, another));
    ShowImage(another);
    ViewForm->ImageFile->CalcDrawRect();
    EXPECT_EQ(ViewForm->ImageFile->DrawRect(), QRect(25, 0, 150, 150));
}

TEST(ImgWin, NewViewersCascadeAndWrapBackInsideTheScreen) {
    struct Case {
        const char* name;
        QPoint last;
        QSize frame;
        QPoint placed;
    };
    const QRect available(0, 24, 1000, 700);
    const std::vector<Case> cases = {
        {"offset from the last", {100, 100}, {300, 200}, {130, 130}},
        {"just fits", {670, 494}, {300, 200}, {700, 524}},
        {"would leave at the right", {671, 100}, {300, 200}, {0, 24}},
        {"would leave at the bottom", {100, 495}, {300, 200}, {0, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CascadePosition(c.last, c.frame, available, 30), c.placed);
    }
}

// -------------------------------------------------------------- slide show

TEST_F(ImgWinTest, SlideShowStepsOnItsTimerFromTheStartEntryAndRepeats) {
    Settings.ViewDelayTime = 1;
    Settings.RepeatShow = true;
    Settings.ViewMaxForms = 2;
    ShowImage(Path(3));
    ShowImage(Path(3)); // an extra viewer, closed by the show
    ASSERT_EQ(ViewWindows.size(), 1);
    ShowSlideShow(List({0, 1, 2}, 1));
    EXPECT_TRUE(ViewWindows.isEmpty());
    EXPECT_TRUE(ViewForm->Running());
    EXPECT_EQ(ViewForm->FileName(), Path(1));
    ASSERT_NE(ViewForm->SlideTimer(), nullptr);
    EXPECT_EQ(ViewForm->SlideTimer()->interval(), 1000);
    EXPECT_TRUE(WaitShown(Path(2)));
    EXPECT_TRUE(WaitShown(Path(0))); // starts again at the first entry
    EXPECT_TRUE(WaitShown(Path(1)));
    EXPECT_TRUE(ViewForm->isVisible());
}

TEST_F(ImgWinTest, SlideShowWithoutRepeatEndsAfterTheLastEntry) {
    Settings.ViewDelayTime = 1;
    Settings.RepeatShow = false;
    ShowSlideShow(List({0, 1}, 0));
    EXPECT_EQ(ViewForm->FileName(), Path(0));
    EXPECT_TRUE(WaitShown(Path(1)));
    EXPECT_TRUE(QTest::qWaitFor([] { return !ViewForm->isVisible(); }, 8000));
    EXPECT_FALSE(ViewForm->Running());
    EXPECT_EQ(ViewForm->FileList(), nullptr);
    EXPECT_EQ(ViewForm->SlideTimer(), nullptr);
}

TEST_F(ImgWinTest, PreviousAndNextWalkTheList) {
    Settings.RepeatShow = false;
    ShowSlideShow(List({0, 1, 2, 3}, 0));
    ViewForm->SlideTimer()->stop(); // steps by hand only
    ViewForm->PrevImage();          // the first entry goes to the last whatever RepeatShow says
    EXPECT_EQ(ViewForm->FileName(), Path(3));
    ViewForm->PrevImage();
    EXPECT_EQ(ViewForm->FileName(), Path(2));
    ViewForm->NextImage();
    EXPECT_EQ(ViewForm->FileName(), Path(3));
    ViewForm->NextImage(); // past the last without repeat: the show ends
    EXPECT_FALSE(ViewForm->Running());
    EXPECT_FALSE(ViewForm->isVisible());
}

TEST_F(ImgWinTest, ControlBarPausesStepsAndResumes) {
    Settings.ViewDelayTime = 1;
    Settings.RepeatShow = true;
    ShowSlideShow(List({0, 1, 2}, 0));
    TSlideCtrl* bar = ViewForm->SlideCtrl;
    TSlideshowTimer* timer = ViewForm->SlideTimer();

    // A left click holds the show and pops up the bar with Next under the mouse.
    QCursor::setPos(ViewForm->mapToGlobal(QPoint(40, 40)));
    QTest::mouseClick(ViewForm, Qt::LeftButton, {}, {40, 40});
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(timer->Held());
    EXPECT_EQ(bar->LastBtn, bar->NextBtn);
    EXPECT_EQ(bar->size(), QSize(137, 41));
    EXPECT_TRUE(bar->NextBtn->geometry().contains(bar->mapFromGlobal(QCursor::pos())));
    EXPECT_TRUE(bar->NextBtn->MouseInControl());
    EXPECT_EQ(bar->StopBtn->toolTip(), "Halt");
    EXPECT_EQ(bar->PrevBtn->toolTip(), "Previous Image");
    EXPECT_EQ(bar->NextBtn->toolTip(), "Next Image");
    EXPECT_EQ(bar->CloseBtn->toolTip(), "Close");

    // Next steps at once.
    QTest::mouseClick(bar->NextBtn, Qt::LeftButton, {}, {12, 12});
    EXPECT_EQ(ViewForm->FileName(), Path(1));
    EXPECT_FALSE(bar->isVisible());

    // Pause: the timer stops; the bar shows Halt down next time.
    QTest::mouseClick(ViewForm, Qt::LeftButton, {}, {40, 40});
    ASSERT_TRUE(bar->isVisible());
    QTest::mouseClick(bar->StopBtn, Qt::LeftButton, {}, {12, 12});
    EXPECT_TRUE(ViewForm->Paused());
    EXPECT_FALSE(timer->isActive());
    QTest::qWait(1500);
    EXPECT_EQ(ViewForm->FileName(), Path(1)); // no step while paused
    QTest::mouseClick(ViewForm, Qt::LeftButton, {}, {40, 40});
    EXPECT_EQ(bar->LastBtn, bar->StopBtn);
    EXPECT_TRUE(bar->StopBtn->Down());
    QTest::mouseClick(bar->StopBtn, Qt::LeftButton, {}, {12, 12});
    EXPECT_FALSE(ViewForm->Paused());
    EXPECT_TRUE(timer->isActive());

    // Previous, then leaving the bar resumes a held show and delivers the kept tick.
    QTest::mouseClick(ViewForm, Qt::LeftButton, {}, {40, 40});
    QTest::mouseClick(bar->PrevBtn, Qt::LeftButton, {}, {12, 12});
    EXPECT_EQ(ViewForm->FileName(), Path(0));
    QTest::mouseClick(ViewForm, Qt::LeftButton, {}, {40, 40});
    ASSERT_TRUE(timer->Held());
    EXPECT_TRUE(QTest::qWaitFor([&] { return timer->Pending(); }, 5000));
    EXPECT_EQ(ViewForm->FileName(), Path(0)); // the tick is kept, not shown
    QCursor::setPos(ViewForm->mapToGlobal(QPoint(ViewForm->width() + 300, ViewForm->height() + 300)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(timer->Held());
    EXPECT_EQ(ViewForm->FileName(), Path(1));

    // Close ends the show and hides the viewer.
    QTest::mouseClick(ViewForm, Qt::LeftButton, {}, {40, 40});
    QTest::mouseClick(bar->CloseBtn, Qt::LeftButton, {}, {12, 12});
    EXPECT_FALSE(ViewForm->Running());
    EXPECT_FALSE(ViewForm->isVisible());
}

TEST_F(ImgWinTest, PauseSurvivesIntoTheNextShow) {
    ShowSlideShow(List({0, 1}, 0));
    ViewForm->TogglePause();
    ShowSlideShow(List({2, 3}, 1));
    EXPECT_TRUE(ViewForm->Paused());
    EXPECT_FALSE(ViewForm->SlideTimer()->isActive());
    EXPECT_EQ(ViewForm->FileName(), Path(3));
}

TEST_F(ImgWinTest, TheMenuHoldsTheShowAndDeliversAKeptTick) {
    ShowSlideShow(List({0, 1, 2}, 0));
    TSlideshowTimer* timer = ViewForm->SlideTimer();
    timer->setInterval(20);
    timer->start();
    bool heldWhileOpen = false, keptWhileOpen = false;
    QTimer::singleShot(300, [&] {
        heldWhileOpen = timer->Held();
        keptWhileOpen = timer->Pending();
        ViewForm->PopupMenu1->close();
    });
    QTest::mouseClick(ViewForm, Qt::RightButton, {}, {30, 30}); // returns when the menu has closed
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_TRUE(keptWhileOpen);
    EXPECT_FALSE(timer->Held());
    EXPECT_EQ(ViewForm->FileName(), Path(1)); // the kept tick, delivered at once
    EXPECT_TRUE(ViewForm->Running());
}

TEST_F(ImgWinTest, SlideshowTimerHoldKeepsOneTick) {
    TSlideshowTimer timer;
    int ticks = 0;
    timer.OnTimer = [&](TSlideshowTimer* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    };
    timer.setInterval(10);
    timer.SetEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
    timer.Hold();
    const int before = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return timer.Pending(); }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(ticks, before);
    EXPECT_FALSE(timer.Enabled());
    timer.Release();
    EXPECT_EQ(ticks, before + 1); // one, however many came
    EXPECT_FALSE(timer.Pending());
    EXPECT_TRUE(timer.Enabled());
    timer.Release(); // not held: nothing
    EXPECT_EQ(ticks, before + 1);
}

TEST_F(ImgWinTest, DeleteIsTheOwnersAndWithoutOneOnlyTheShowForgetsTheFile) {
    struct Case {
        const char* name;
        bool ownerDeletes;
    };
    const Case cases[] = {{"the owner deletes", true}, {"a bare owner", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        FreeViewForms();
        TViewOwner owner{Owner.get(), {}};
        if (c.ownerDeletes) owner.DeleteFiles = [&](QStringList& files) { asked += files; };
        CreateViewForm(owner);
        ShowImage(Path(0));
        ViewForm->DelFile();
        EXPECT_EQ(asked, c.ownerDeletes ? QStringList{Path(0)} : QStringList{});
        EXPECT_TRUE(QFile::exists(Path(0)));
    }
}

TEST_F(ImgWinTest, DeletingDuringAShowTakesTheEntryOutAndTheShowGoesOn) {
    Settings.RepeatShow = false;
    ShowSlideShow(List({0, 1, 2}, 1));
    ViewForm->SlideTimer()->stop();
    ViewForm->DelFile();
    EXPECT_EQ(ViewForm->FileList()->Count(), 2);
    EXPECT_EQ(ViewForm->FileName(), Path(1)); // the image stays on screen
    ViewForm->NextImage();                    // the entry that followed, not the one after it
    EXPECT_EQ(ViewForm->FileName(), Path(2));
}

} // namespace

namespace {

TEST_F(ImgWinTest, SizingFromTheTopLeftKeepsTheBottomRightCorner) {
    ShowImage(Path(0)); // 240 x 160
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ViewForm));
    const QRect before = ViewForm->geometry();
    // The user drags the top-left corner out to a client area of 200 x 200.
    ViewForm->setGeometry(before.right() + 1 - 200, before.bottom() + 1 - 200, 200, 200);
    QApplication::processEvents();
    // The platform may nudge the window by a pixel or two as it places it.
    const QRect after = ViewForm->geometry();
    EXPECT_NEAR(after.right(), before.right(), 3);
    EXPECT_NEAR(after.bottom(), before.bottom(), 3);
    EXPECT_NEAR(after.width(), 244, 1); // sqrt(40000 / 1.5) = 163.3; 163 * 1.5 = 244.5, a half, to even
    EXPECT_EQ(after.height(), 163);
}

// A plain mouse move over the image control, as the pointer passing by
// sends it (the offscreen platform moves no pointer for QTest::mouseMove).
void HoverImage(QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, ViewForm->ImageFile->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(ViewForm->ImageFile, &move);
}

TEST_F(ImgWinTest, TheSizeGripShowsInTheCornerOnlyWhileSizingIsAllowed) {
    ShowImage(Path(1)); // 210 x 210
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ViewForm));
    HoverImage({10, 10});
    EXPECT_FALSE(ViewForm->SizeGrip->isVisible());
    HoverImage({205, 205});
    EXPECT_TRUE(ViewForm->SizeGrip->isVisible());
    EXPECT_EQ(ViewForm->SizeGrip->geometry().bottomRight(), ViewForm->rect().bottomRight());
    ShowImage(Path(2)); // loading hides it
    EXPECT_FALSE(ViewForm->SizeGrip->isVisible());
    ViewForm->SetSizeMode(1);
    HoverImage({205, 345});
    EXPECT_FALSE(ViewForm->SizeGrip->isVisible());
}

} // namespace

namespace {

TEST_F(ImgWinTest, ADroppedFileOpensInThatWindow) {
    Settings.ViewMaxForms = 2;
    ShowImage(Path(0));
    ShowImage(Path(1)); // an extra viewer
    ASSERT_EQ(ViewWindows.size(), 1);
    TViewForm* extra = ViewWindows[0];
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path(2)), QUrl::fromLocalFile(Path(3))});
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(extra->ImageFile, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::NoButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(extra->ImageFile, &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(extra->FileName(), Path(2)); // the first dropped name, in the window it was dropped on
    EXPECT_EQ(extra->size(), Pictures[2].Size);
    EXPECT_EQ(ViewForm->FileName(), Path(0));
}

} // namespace
