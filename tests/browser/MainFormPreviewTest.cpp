// The main window's preview pane glue, headless over a temporary folder that
// a fake mount table presents as a drive: the pane made and freed with the
// preview switch beside the file list, following folder changes and the
// list's focused item, and its show and properties requests.
#include "../controls/FakeMounts.h"
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/FileInfo.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/WebView.h"
#include "platform/JPEGImage.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QBoxLayout>
#include <QFile>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::controls::TWebView;
using lumi::platform::Prompt;

namespace {

// Fixture: a fresh folder with a photos subfolder that holds two JPEG files, shown by the fake
// mount table as one drive with a display name. The settings are reset and the viewer hook is
// cleared at both ends, so no test sees another test's hook.
class MainFormPreview : public ::testing::Test {
protected:
    void SetUp() override {
        Root = FreshDir("mainform-preview");
        QDir().mkpath(Root + "/photos");
        // One picture is saved under two names, so both list items report 40 x 30 in the pane.
        lumi::platform::TJPEGImage jpeg;
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(qRgb(30, 160, 90));
        jpeg.Assign(picture);
        jpeg.SaveToFile(Root + "/photos/a.jpg");
        jpeg.SaveToFile(Root + "/photos/b.jpg");
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root, "ext4", true, "Family Photos")});
        // With the stored settings file removed, the window starts from the reset settings and not
        // from what an earlier test saved.
        QFile::remove(lumi::platform::RegistryFilePath());
        ResetSettings();
        TMainForm::ShowImage = nullptr;
    }
    void TearDown() override {
        // The window goes before the fake mount table it was made over.
        Form.reset();
        Fake.reset();
        ResetSettings();
        TMainForm::ShowImage = nullptr;
    }
    // The window in the list view, with the preview setting given.
    TMainForm& Open(bool preview) {
        // Both settings are set before the window is made. With ShowPreview false at creation, no
        // pane is built.
        Settings.ShowPreview = preview;
        Settings.ViewMode = vmList;
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Root + "/photos"});
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        // The folder and list reads run on workers, so the tests only look once both are done and
        // the two items are listed.
        WaitFolderShown(*Form);
        return *Form;
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST_F(MainFormPreview, ThePaneStandsLeftOfTheFileListWhileThePreviewIsOn) {
    TMainForm& form = Open(true);
    ASSERT_NE(form.WebView, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.PreviewOn);
    EXPECT_TRUE(form.Ui().ShowWebViewItem->isChecked());
    EXPECT_EQ(form.WebView->parentWidget(), form.Ui().FileList->parentWidget()) << "on the list's page";
    EXPECT_TRUE(form.WebView->isVisible());
    // The pane has a fixed width, and the list starts where the pane ends, so the list's x equals
    // the pane's x plus its width.
    EXPECT_EQ(form.WebView->width(), 162);
    EXPECT_LT(form.WebView->x(), form.Ui().FileList->x());
    EXPECT_EQ(form.Ui().FileList->x(), form.WebView->x() + form.WebView->width());
    // The start folder reached the pane through the folder change.
    EXPECT_EQ(form.WebView->FolderNameLabel->text(), QStringLiteral("photos"));

    // Each click toggles the preview. Here it frees the pane (WebView becomes null), and after the
    // relayout the list starts at x 0.
    form.ShowWebViewItemClick();
    QCoreApplication::processEvents(); // the page lays itself out again
    EXPECT_FALSE(form.PreviewOn);
    EXPECT_EQ(form.WebView, nullptr);
    EXPECT_FALSE(form.Ui().ShowWebViewItem->isChecked());
    EXPECT_EQ(form.Ui().FileList->x(), 0);

    // Switched on again, it shows the tree's folder at once.
    form.ShowWebViewItemClick();
    ASSERT_NE(form.WebView, nullptr);
    EXPECT_TRUE(form.Ui().ShowWebViewItem->isChecked());
    EXPECT_EQ(form.WebView->FolderNameLabel->text(), QStringLiteral("photos"));
    // Asking for the preview while a pane already exists must not add a second one to the list's
    // page.
    form.ShowPreview(true, true);
    EXPECT_EQ(form.Ui().Pages->widget(1)->findChildren<TWebView*>().size(), qsizetype(1)) << "no second pane";
}

TEST_F(MainFormPreview, WithThePreviewOffAtStartNoPaneExists) {
    TMainForm& form = Open(false);
    EXPECT_EQ(form.WebView, nullptr);
    EXPECT_FALSE(form.Ui().ShowWebViewItem->isChecked());
}

TEST_F(MainFormPreview, FolderChangesReachThePaneAndADriveShowsItsName) {
    TMainForm& form = Open(true);
    ASSERT_NE(form.WebView, nullptr);
    form.Ui().DirTree->SetDirectory(Root);
    WaitFolderShown(form);
    EXPECT_EQ(form.CurDir, Root);
    // The fake drive's display name, broken after its first blank.
    EXPECT_EQ(form.WebView->FolderNameLabel->text(), QStringLiteral("Family \nPhotos (%1)").arg(Root));
    form.Ui().DirTree->SetDirectory(Root + "/photos");
    WaitFolderShown(form);
    EXPECT_EQ(form.WebView->FolderNameLabel->text(), QStringLiteral("photos"));
}

TEST_F(MainFormPreview, TheFocusedListItemIsPreviewed) {
    TMainForm& form = Open(true);
    ASSERT_NE(form.WebView, nullptr);
    ASSERT_EQ(form.Ui().FileList->Count(), 2);
    // Moving the focus hands the file to the pane at once. The labels fill later, which is why the
    // test pumps until the name label is visible.
    form.Ui().FileList->SetFocusedIndex(1);
    form.Ui().FileList->SetSelected(1, true);
    const QString b = Root + "/photos/b.jpg";
    EXPECT_EQ(form.WebView->CurrentFile(), b);
    lumi::platform::PumpUntil([&] { return !form.WebView->FileNameLabel->isHidden(); });
    EXPECT_EQ(form.WebView->FileNameLabel->text(), QStringLiteral("b.jpg"));
    EXPECT_EQ(form.WebView->DimensionsLabel->text(), QStringLiteral("40 x 30"));
    // The size label is the file's byte count followed by " Bytes".
    EXPECT_EQ(form.WebView->SizeLabel->text(),
              QString::number(QFileInfo(b).size()) + QStringLiteral(" Bytes"));
}

TEST_F(MainFormPreview, ShowAndPropertiesRequests) {
    TMainForm& form = Open(true);
    const QString a = Root + "/photos/a.jpg";
    // No viewer yet: a show request does nothing.
    form.WebViewShowImage(form.WebView, a, lumi::controls::faShowImage);

    QStringList shown;
    TMainForm::ShowImage = [&](const QString& file) { shown << file; };
    // Only the show action reaches the hook. The call with another action value adds nothing, so
    // shown holds a once.
    form.WebViewShowImage(form.WebView, a, lumi::controls::faShowImage);
    form.WebViewShowImage(form.WebView, a, 1);
    EXPECT_EQ(shown, QStringList{a});

    // Made with the form, the dialog becomes the global FileInfo. The properties action opens it,
    // the scripted handler records the file and rejects, and the show hook stays untouched.
    TFileInfo info(&form);
    ASSERT_EQ(FileInfo, &info);
    QString asked;
    Prompt::ScriptDialog([&](QDialog* d) {
        asked = static_cast<TFileInfo*>(d)->FileName();
        return int(QDialog::Rejected);
    });
    form.WebViewShowImage(form.WebView, a, lumi::controls::faProperties);
    EXPECT_EQ(asked, a);
    EXPECT_EQ(shown, QStringList{a});

    // The pane's own links go the same way.
    form.Ui().FileList->SetFocusedIndex(0);
    form.Ui().FileList->SetSelected(0, true);
    // The link appears once the pane has taken the focused file. Clicking it goes through the same
    // show path and appends a second a.
    lumi::platform::PumpUntil([&] { return !form.WebView->ShowLink->isHidden(); });
    QTest::mouseClick(form.WebView->ShowLink, Qt::LeftButton);
    EXPECT_EQ(shown, (QStringList{a, a}));
}
