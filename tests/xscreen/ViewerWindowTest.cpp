// The viewer among the other windows on a real screen: dialogs it opens
// come up active and above it, it stays inside the screen whatever the
// picture's size, and the preview pane forgets a file that was deleted.
#include "../browser/MainFormFixture.h"
#include "ScreenSupport.h"

#include "browser/FileInfo.h"
#include "browser/FileNameList.h"
#include "browser/ImgWin.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/FileListView.h"
#include "controls/ImageFile.h"
#include "controls/WebView.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace lumi::browser;
using namespace lumi::tests;

namespace {

// Text for failure messages, for example "frame at 96,72 of 208 x 182".
std::string Describe(const QRect& r) {
    return QStringLiteral("frame at %1,%2 of %3 x %4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

// Each test builds a main form on a folder of three BMPs and opens viewers and dialogs from it on
// the real screen.
class ViewerWindowTest : public TMainFormTest {
protected:
    ViewerWindowTest() : TMainFormTest("xviewer") {}
    void SetUp() override {
        TMainFormTest::SetUp();
        Folder = Root + "/pics";
        QDir().mkpath(Folder);
        for (int i = 0; i < 3; ++i) {
            // The pictures are 160, 180 and 200 pixels wide, each 120 high and of its own colour.
            QImage image(160 + 20 * i, 120, QImage::Format_RGB32);
            image.fill(qRgb(60 * i, 200 - 60 * i, 90));
            ASSERT_TRUE(image.save(Path(i), "BMP"));
        }
        Settings.ViewStayOnTop = true; // as a new user has it
    }
    // ShowPreview is set before the form is made so that the new form starts with or without the
    // preview pane; the test goes on only once all three files are listed.
    void Open(bool preview) {
        Settings.ShowPreview = preview;
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Folder});
        CreateViewForm(Form.get());
        new TFileInfo(Form.get()); // made at start, as the program does
        ASSERT_TRUE(ShowAndWait(Form.get()));
        ASSERT_TRUE(WaitUntil([&] { return Form->ItemCount() == 3; }));
    }
    // Paths of the three pictures, p0.bmp to p2.bmp.
    QString Path(int i) const { return Folder + QString::asprintf("/p%d.bmp", i); }
    // Selects only item i and gives it the focus, as a click would.
    void Focus(int i) {
        for (int j = 0; j < Form->ItemCount(); ++j)
            Form->Ui().FileList->SetSelected(j, j == i);
        Form->Ui().FileList->SetFocusedIndex(i);
    }

    // Runs command, which opens a modal dialog, and watches that dialog
    // from inside its own loop until it is active and above `above`; then
    // closes it with `answer`. True when it got there.
    bool DialogComesUpAbove(const std::function<void()>& command, QWidget* above, int answer) {
        // The command runs from a zero-time timer so it can block in the dialog's own modal loop;
        // the 20 ms watch timer fires inside that loop and inspects whatever modal widget is up.
        bool reached = false, done = false;
        QString seen;
        auto* watch = new QTimer;
        QElapsedTimer clock;
        QObject::connect(watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // Before the dialog exists, ticks just return.
            if (!modal) return;
            const bool active = ActiveWindow() == unsigned(modal->winId());
            const bool stacked = StackedAbove(modal, above);
            seen = QStringLiteral("%1: active %2, above %3")
                       .arg(modal->metaObject()->className())
                       .arg(active)
                       .arg(stacked);
            // After 4 seconds the dialog is closed anyway, so the command returns and the test
            // cannot hang; reached then records whether both conditions held.
            if ((active && stacked) || clock.elapsed() > 4000) {
                reached = active && stacked;
                watch->stop();
                // Only a QDialog is closed with the answer; done() ends its modal loop, letting
                // command() return.
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(answer);
            }
        });
        QTimer::singleShot(0, [&] {
            clock.start();
            watch->start(20);
            command();
            done = true;
        });
        // Up to 10 seconds for the command to return after the dialog is closed.
        WaitUntil([&] { return done; }, 10000);
        // The timer's lambda refers to locals of this function, so it is deleted before they go
        // out of scope.
        delete watch;
        // seen holds the last state observed, the dialog's class and both flags, for the failure
        // message.
        if (!reached) ADD_FAILURE() << seen.toStdString();
        return reached && done;
    }

    QString Folder;
};

} // namespace

TEST_F(ViewerWindowTest, DialogsFromAViewerComeUpActiveAboveIt) {
    Open(true);
    ViewForm->LoadImage(Path(0));
    // Waits until both the window manager and Qt see the viewer as the active window before any
    // dialog is opened.
    ASSERT_TRUE(WaitUntil([] {
        return ViewForm->isVisible() && ActiveWindow() == unsigned(ViewForm->winId()) &&
               QApplication::activeWindow() == ViewForm;
    }));
    // The viewer stays on top, set up by the fixture, so each dialog must still come up above it.
    ASSERT_TRUE(ViewForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    {
        SCOPED_TRACE("properties from the viewer's menu");
        EXPECT_TRUE(DialogComesUpAbove([] { ViewForm->Eigenschaften1Click(); }, ViewForm, QDialog::Rejected));
    }
    {
        SCOPED_TRACE("the delete prompt from the viewer's menu");
        // The viewer is activated again, since the dialog just closed held the activation.
        ViewForm->activateWindow();
        ASSERT_TRUE(WaitUntil([] {
            return ActiveWindow() == unsigned(ViewForm->winId()) && QApplication::activeWindow() == ViewForm;
        }));
        EXPECT_TRUE(DialogComesUpAbove([] { ViewForm->DelFile(); }, ViewForm, QMessageBox::No));
        // Answering No must leave the file on disk.
        EXPECT_TRUE(QFile::exists(Path(0))) << "the prompt was answered No";
    }
    {
        SCOPED_TRACE("properties from the preview pane while the viewer is open");
        // The dialog now comes from the main form while the on-top viewer is open, and must still
        // rise above that viewer.
        Form->activateWindow();
        ASSERT_TRUE(WaitUntil([&] {
            return ActiveWindow() == unsigned(Form->winId()) && QApplication::activeWindow() == Form.get();
        }));
        EXPECT_TRUE(DialogComesUpAbove(
            [&] { Form->WebViewShowImage(Form->WebView, Path(1), lumi::controls::faProperties); }, ViewForm,
            QDialog::Rejected));
    }
}

TEST_F(ViewerWindowTest, TheViewerStaysInsideTheScreen) {
    Open(false);
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(qRgb(20, 120, 200));
    const QString photo = Folder + "/big.jpg";
    ASSERT_TRUE(big.save(photo, "JPG"));
    const QRect screen(0, 0, ScreenWidth, ScreenHeight);
    // True only when the viewer is visible, the manager has framed it, and the whole frame lies
    // within the virtual screen.
    auto inside = [&] {
        const QRect frame = FrameOnScreen(ViewForm);
        return ViewForm->isVisible() && frame.isValid() && screen.contains(frame);
    };
    {
        SCOPED_TRACE("allow sizing, a 3000 x 2000 photo");
        ViewForm->LoadImage(photo);
        EXPECT_TRUE(WaitUntil(inside)) << Describe(FrameOnScreen(ViewForm));
        // The picture is scaled down, its shape kept.
        ViewForm->ImageFile->CalcDrawRect();
        const QRect drawn = ViewForm->ImageFile->DrawRect();
        // 3000 by 2000 is 1.5, and the drawn rectangle must keep it within 0.02.
        EXPECT_NEAR(double(drawn.width()) / drawn.height(), 1.5, 0.02);
    }
    {
        SCOPED_TRACE("a later, small picture sizes the window from the picture");
        ViewForm->LoadImage(Path(1));
        // 180 x 120, in the smallest window whose frame stays usable.
        EXPECT_TRUE(WaitUntil([] { return ViewForm->size() == QSize(MinViewerWidth, MinViewerHeight); }));
    }
    {
        SCOPED_TRACE("image in window size after the large photo");
        ViewForm->LoadImage(photo);
        ASSERT_TRUE(WaitUntil(inside)) << Describe(FrameOnScreen(ViewForm)) << " client " << ViewForm->width()
                                       << "x" << ViewForm->height();
        // Size mode 2 is used only for this step and reset to 0 afterwards, so the slide show
        // below runs in the default mode.
        ViewForm->SetSizeMode(2);
        ViewForm->LoadImage(Path(0));
        EXPECT_TRUE(WaitUntil(inside)) << Describe(FrameOnScreen(ViewForm));
        ViewForm->SetSizeMode(0);
    }
    {
        SCOPED_TRACE("the slide show");
        auto list = std::make_unique<TSimpleFileNameList>(Folder);
        list->Add("big.jpg");
        list->Add("p2.bmp");
        // The viewer is hidden so the slide show opens it again and places it anew.
        ViewForm->hide();
        // The slide show takes the list over; it holds the large photo and then p2.bmp.
        ShowSlideShow(std::move(list));
        EXPECT_TRUE(WaitUntil(inside)) << Describe(FrameOnScreen(ViewForm));
        ViewForm->StopSlideShow();
        ViewForm->hide();
    }
}

// The primary viewer opens in the middle of the screen, away from the main
// window's menus; further viewers cascade from the one opened before them.
TEST_F(ViewerWindowTest, ThePrimaryViewerOpensCentredAndFurtherOnesCascade) {
    // Room for the primary viewer and two more.
    Settings.ViewMaxForms = 3;
    Open(false);
    const QRect screen(0, 0, ScreenWidth, ScreenHeight);
    ShowImage(Path(0));
    ASSERT_TRUE(WaitUntil([] { return ViewForm->isVisible() && FrameOnScreen(ViewForm).isValid(); }));
    // The window manager frames it a moment later: wait for the place to settle.
    QRect primary;
    // The frame's centre may sit up to 2 pixels from the screen's centre in each direction.
    EXPECT_TRUE(WaitUntil([&] {
        primary = FrameOnScreen(ViewForm);
        return std::abs(primary.center().x() - screen.center().x()) <= 2 &&
               std::abs(primary.center().y() - screen.center().y()) <= 2;
    })) << Describe(primary);
    // The menu bar's rectangle in screen coordinates; with no menu bar it is an invalid rectangle
    // and the overlap check is skipped.
    const QRect menus =
        Form->menuBar() ? Form->menuBar()->geometry().translated(Form->mapToGlobal(QPoint())) : QRect();
    if (menus.isValid()) {
        EXPECT_FALSE(primary.intersects(menus)) << Describe(primary);
    }

    ShowImage(Path(1));
    // The second image opens the first extra window, which goes into ViewWindows.
    ASSERT_EQ(ViewWindows.size(), 1);
    TViewForm* second = ViewWindows.first();
    QRect cascaded;
    EXPECT_TRUE(WaitUntil([&] {
        cascaded = FrameOnScreen(second);
        return second->isVisible() &&
               cascaded.topLeft() == primary.topLeft() + QPoint(CascadeStep, CascadeStep);
    })) << Describe(cascaded)
        << " after " << Describe(primary);

    ShowImage(Path(2));
    ASSERT_EQ(ViewWindows.size(), 2);
    QRect third;
    EXPECT_TRUE(WaitUntil([&] {
        // The third viewer steps from the second one's frame, not from the primary's.
        third = FrameOnScreen(ViewWindows[1]);
        return ViewWindows[1]->isVisible() &&
               third.topLeft() == cascaded.topLeft() + QPoint(CascadeStep, CascadeStep);
    })) << Describe(third)
        << " after " << Describe(cascaded);
}

// The pane's grab with no file chosen serves as the picture it must return to once every file is
// deleted.
TEST_F(ViewerWindowTest, ThePreviewPaneForgetsADeletedFile) {
    Open(true);
    lumi::controls::TWebView* pane = Form->WebView;
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return pane->FolderNameLabel->isVisible(); }));
    // Gives the pane time to paint before its empty state is grabbed.
    QTest::qWait(100);
    const QImage empty = GrabWidget(pane);
    Focus(1);
    ASSERT_TRUE(WaitUntil([&] { return pane->ShowLink->isVisible() && !pane->PreviewImage->isHidden(); }));
    // The preview must change the pane's pixels, or returning to the empty grab would prove
    // nothing.
    ASSERT_TRUE(WaitUntil([&] { return DifferentPixels(GrabWidget(pane), empty) > 0; }));

    // Select all and delete, confirmed: nothing is left to show.
    for (int j = 0; j < Form->ItemCount(); ++j)
        Form->Ui().FileList->SetSelected(j, true);
    bool asked = false;
    // The delete command blocks in its confirmation box, so it runs from a zero-time timer while a
    // second timer answers the box with Yes from inside its modal loop and then deletes itself
    // later.
    QTimer::singleShot(0, [&] {
        auto* answer = new QTimer;
        QObject::connect(answer, &QTimer::timeout, [&asked, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                answer->deleteLater();
                box->done(QMessageBox::Yes);
            }
        });
        answer->start(20);
        Form->DeleteFilesItemClick();
    });
    // All three files must be gone from the disk before the pane is checked.
    ASSERT_TRUE(WaitUntil(
        [&] { return !QFile::exists(Path(0)) && !QFile::exists(Path(1)) && !QFile::exists(Path(2)); }));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(WaitUntil([&] {
        return !pane->ShowLink->isVisible() && !pane->PropertiesLink->isVisible() &&
               pane->PreviewImage->isHidden();
    }));
    // Pixel for pixel the same as the grab taken before any file was chosen.
    EXPECT_TRUE(WaitUntil([&] { return DifferentPixels(GrabWidget(pane), empty) == 0; }))
        << "the pane shows what it showed before a file was chosen";
}
