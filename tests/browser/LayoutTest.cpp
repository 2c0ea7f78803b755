// Every window and dialog of the browser at the default font and at 150%
// text scale: no caption cut, no control below its least size.
#include "../controls/FakeMounts.h"
#include "LayoutCheck.h"
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/About.h"
#include "browser/BmpPaste.h"
#include "browser/ConvDlg.h"
#include "browser/CtrlForm.h"
#include "browser/FileInfo.h"
#include "browser/ImgWin.h"
#include "browser/JobStatus.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/OptionsDlg.h"
#include "browser/RenFileDlg.h"
#include "browser/ReqFolderDlg.h"
#include "browser/ReqOverwrite.h"
#include "browser/SaveFilesDlg.h"
#include "platform/Registry.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/TextFit.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

#include <functional>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

// The text scales every test runs at; the name function below calls 1.0 "Default" and any other
// value "Scaled150", so each new value here also needs its own name there.
const double Scales[] = {1.0, 1.5};

class LayoutTest : public ::testing::TestWithParam<double> {
protected:
    // The picture files are written before the fake computer mounts Root, and the text scale is
    // set last, so it is in force for every window the test body builds.
    void SetUp() override {
        lumi::platform::InstallTextFit();
        Root = FreshDir("layout");
        QDir().mkpath(Root + "/photos");
        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        // ASSERT ends the test here if a picture cannot be written, because the dialogs below open
        // these files.
        ASSERT_TRUE(picture.save(Root + "/photos/picture.jpg", "JPG"));
        ASSERT_TRUE(picture.save(Root + "/photos/other.jpg", "JPG"));
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        QFile::remove(lumi::platform::RegistryFilePath());
        ResetSettings();
        Scale = std::make_unique<TTextScale>(GetParam());
    }
    // Releases in reverse order of SetUp: the text scale goes before the fake computer it was set
    // up after.
    void TearDown() override {
        Scale.reset();
        Fake.reset();
        ResetSettings();
    }
    // Checks the dialog that the command runs through the prompt service.
    void CheckModal(const char* what, const std::function<void()>& command) {
        // Set only by the scripted handler, so a command that never runs a dialog fails the test
        // instead of passing with nothing checked.
        bool seen = false;
        // The handler checks the layout, hides the dialog and answers Rejected as a cancelling
        // user would, so the command returns without acting on the dialog.
        Prompt::ScriptDialog([&](QDialog* d) {
            seen = true;
            Expect(what, ShownLayoutFaults(d));
            d->hide();
            return int(QDialog::Rejected);
        });
        command();
        EXPECT_TRUE(seen) << what << ": no dialog was run";
        // Cleared so a later dialog in the same test is not answered by this handler.
        Prompt::ClearScript();
    }
    // The message names the scale, e.g. "about box at 1.5x:" followed by each fault on its own
    // indented line.
    void Expect(const char* what, const QStringList& faults) {
        EXPECT_TRUE(faults.isEmpty())
            << what << " at " << GetParam() << "x:\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TTextScale> Scale;
};

} // namespace

TEST_P(LayoutTest, MainWindowAndItsViewer) {
    TMainForm form;
    form.SetParams({Root + "/photos"});
    Expect("main window", ShownLayoutFaults(&form));
    // CreateViewForm sets the global ViewForm, which the test then checks and deletes itself.
    CreateViewForm(&form);
    ASSERT_NE(ViewForm, nullptr);
    Expect("viewer", ShownLayoutFaults(ViewForm));
    // The slide-show bar is checked only when the viewer has one.
    if (ViewForm->SlideCtrl) Expect("slide-show bar", ShownLayoutFaults(ViewForm->SlideCtrl));
    delete ViewForm;
}

TEST_P(LayoutTest, DialogsOfTheBrowser) {
    TMainForm form;
    form.SetParams({Root + "/photos"});
    // The form is shown and its folder listed first, so dialogs opened against it, such as the
    // properties box, get a laid-out parent.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    WaitFolderShown(form);
    const QString picture = Root + "/photos/picture.jpg";

    // Each dialog lives on the lambda's stack, so it is destroyed only after the scripted handler
    // has checked it and command() has returned.
    CheckModal("about box", [] {
        TAboutBox box;
        Prompt::Exec(&box);
    });
    CheckModal("properties", [&] {
        TFileInfo info(&form);
        info.SetFileName(picture);
        info.ShowModal();
    });
    CheckModal("convert dialog", [] {
        lumi::formats::TValidImageFormat format = lumi::formats::ifJPEG;
        TConvertOptions options;
        ExecFormatDlg(format, lumi::formats::TImageFormats::All(), options);
    });
    CheckModal("options", [] { ShowOptions(); });
    CheckModal("rename", [] {
        TRenFileDlg dialog;
        // A long name, so a cut caption or a field that is too small for it would show as a fault.
        dialog.Execute(QStringLiteral("a rather long file name.jpg"));
    });
    CheckModal("save files", [] {
        QString mask = QStringLiteral("*.JPG"), folder = QStringLiteral("/start");
        ExecSaveFilesDlg(mask, folder);
    });
    CheckModal("folder chooser", [] {
        TReqFolderDlg dialog;
        dialog.Execute();
    });
    CheckModal("overwrite", [&] {
        TReqOverwrite dialog;
        QString target;
        // other.jpg exists in the folder, which gives the overwrite question a real file to name.
        dialog.AskOverwrite(Root + "/photos/other.jpg", picture, target);
    });
    {
        // Not run through Prompt, so the dialog is checked directly; the scope destroys it before
        // the job status window is checked.
        TBmpPasteDlg paste;
        Expect("paste picture", ShownLayoutFaults(&paste));
    }
    // QPointer becomes null if the window is freed elsewhere; ASSERT stops the test if
    // ShowJobStatus returned none.
    QPointer<TStatusForm> status = ShowJobStatus();
    ASSERT_TRUE(status);
    // One error is added before the check, so the window is laid out with an error in it.
    status->AddError(QStringLiteral("first"));
    Expect("job status", ShownLayoutFaults(status));
    delete status;
}

INSTANTIATE_TEST_SUITE_P(TextScales, LayoutTest, ::testing::ValuesIn(Scales),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("Default") : std::string("Scaled150");
                         });
