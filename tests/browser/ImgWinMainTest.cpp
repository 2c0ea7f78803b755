// The viewer together with the real main window: its show and slide-show
// commands reach the viewers, the viewer deletes through the main window's
// shell operation, and the viewers go when the main window closes.
#include "MainFormFixture.h"

#include "browser/FileNameList.h"
#include "browser/ImgWin.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/SlideshowTimer.h"
#include "controls/FileListView.h"
#include "platform/ui/Prompt.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

class ImgWinMainTest : public TMainFormTest {
protected:
    ImgWinMainTest() : TMainFormTest("imgwinmain") {}
    void SetUp() override {
        TMainFormTest::SetUp();
        Folder = Root + "/pics";
        QDir().mkpath(Folder);
        for (int i = 0; i < 3; ++i) {
            QImage image(40 + 10 * i, 30, QImage::Format_RGB32);
            image.fill(qRgb(60 * i, 200 - 60 * i, 90));
            ASSERT_TRUE(image.save(Folder + QString::asprintf("/p%d.bmp", i), "BMP"));
        }
        Settings.ViewStayOnTop = false;
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Folder});
        CreateViewForm(Form.get());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form->ItemCount() == 3; }, 5000));
    }
    void TearDown() override {
        Form.reset(); // takes the viewers with it
        EXPECT_EQ(ViewForm, nullptr);
        TMainFormTest::TearDown();
    }
    QString Path(int i) const { return Folder + QString::asprintf("/p%d.bmp", i); }
    void Focus(int i) {
        for (int j = 0; j < 3; ++j)
            Form->Ui().FileList->SetSelected(j, j == i);
        Form->Ui().FileList->SetFocusedIndex(i);
    }

    QString Folder;
};

TEST_F(ImgWinMainTest, ShowOpensTheFocusedFileAndTheShowStartsThere) {
    Focus(1);
    Form->Anzeigen1Click();
    ASSERT_NE(ViewForm, nullptr);
    EXPECT_TRUE(ViewForm->isVisible());
    EXPECT_EQ(ViewForm->windowTitle(), Path(1));
    // A 50 x 30 picture in the smallest window whose frame stays usable.
    EXPECT_EQ(ViewForm->size(), QSize(MinViewerWidth, MinViewerHeight));

    Form->SlideShowBtnClick();
    EXPECT_TRUE(ViewForm->Running());
    EXPECT_EQ(ViewForm->FileName(), Path(1));
    ASSERT_NE(ViewForm->FileList(), nullptr);
    EXPECT_EQ(ViewForm->FileList()->Count(), 3);
    ViewForm->NextImage();
    EXPECT_EQ(ViewForm->FileName(), Path(2));
}

TEST_F(ImgWinMainTest, DeleteAsksAndTheShowDropsTheEntryEitherWay) {
    Settings.RepeatShow = true;
    Focus(0);
    Form->SlideShowBtnClick();
    ASSERT_TRUE(ViewForm->Running());
    ViewForm->SlideTimer()->stop();

    // Cancelled: the file stays, the entry goes.
    Prompt::ScriptAnswer(QMessageBox::No);
    ViewForm->DelFile();
    EXPECT_TRUE(QFile::exists(Path(0)));
    EXPECT_EQ(ViewForm->FileList()->Count(), 2);
    EXPECT_EQ(ViewForm->FileName(), Path(0)); // the image stays on screen

    // Confirmed: the file goes to the trash.
    ViewForm->NextImage();
    EXPECT_EQ(ViewForm->FileName(), Path(1));
    Prompt::ScriptAnswer(QMessageBox::Yes);
    ViewForm->DelItem->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(QFile::exists(Path(1)));
    EXPECT_EQ(ViewForm->FileList()->Count(), 1);
    ViewForm->NextImage();
    EXPECT_EQ(ViewForm->FileName(), Path(2));
}

TEST_F(ImgWinMainTest, ClosingTheMainWindowTakesTheViewersAway) {
    Settings.ViewMaxForms = 2;
    Focus(0);
    Form->Anzeigen1Click();
    Focus(1);
    Form->Anzeigen1Click();
    ASSERT_EQ(ViewWindows.size(), 1);
    QPointer<TViewForm> extra = ViewWindows[0];
    ViewForm->SetStayOnTop(true);
    Form->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(extra.isNull());
    ASSERT_NE(ViewForm, nullptr);
    EXPECT_FALSE(ViewForm->isVisible());
    EXPECT_TRUE(Settings.ViewStayOnTop); // the primary viewer's state is saved
}

} // namespace
