// Tests of the conversion's dialogs as real widgets, shown headless through
// the prompt service and driven by mouse and keyboard.
#include "TestSupport.h"

#include "browser/ConvDlg.h"
#include "browser/JobStatus.h"
#include "browser/ReqFolderDlg.h"
#include "browser/SaveFilesDlg.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace lumi::browser;
using namespace lumi::formats;
using lumi::platform::Prompt;
using lumi::tests::FreshDir;

namespace {

// Clicks the centre of the style's own indicator rectangle rather than the widget's centre, so the
// click lands on the box or circle however wide the text is. Any button that is not a QCheckBox is
// measured as a radio button.
void ClickIndicator(QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    const bool check = qobject_cast<QCheckBox*>(button) != nullptr;
    const QRect r = button->style()->subElementRect(
        check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, {}, r.center());
}

// Runs ExecFormatDlg with the dialog handed to act, which ends it.
bool RunFormat(TValidImageFormat& format, TImageFormats allowed, TConvertOptions& options,
               std::function<void(TFormatDlg&)> act) {
    // The handler stands in for the modal loop. A dialog of another type fails the test and counts
    // as Rejected. act must end the dialog itself, which the visibility check after it confirms.
    // The value returned is the dialog's own result.
    Prompt::ScriptDialog([act](QDialog* d) {
        auto* dialog = qobject_cast<TFormatDlg*>(d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return int(QDialog::Rejected);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        act(*dialog);
        EXPECT_FALSE(dialog->isVisible());
        return dialog->result();
    });
    // format and options are in-out parameters: the tests read them once the call returns.
    return ExecFormatDlg(format, allowed, options);
}

// Option pages are told apart by object name, so the expected names "JPEG", "GIF" and "BMP" have
// to match the pages' objectName values.
QString ShownPage(TFormatDlg& d) {
    return d.OptionsPages->currentWidget()->objectName();
}

TEST(FormatDlg, FormAndOfferedKinds) {
    struct Case {
        const char* name;
        TImageFormat proposal;
        TImageFormats allowed;
        QStringList items;
        int selected;
        const char* page;
    };
    const QStringList targets{"JPEG/JFIF Image File", "Compuserve GIF File", "Windows Bitmap File"};
    // TIFF is not among ConvertTargets, so BMP is selected at index 2 as the last kind listed
    // before it. With only GIF and TIFF allowed, no listed kind comes before the proposed JPEG, so
    // the index is -1 and no page is checked. With every kind allowed and AVI proposed, index 4 is
    // the video entry; that case also has no page name, so the shown page is not checked.
    const Case cases[] = {
        {"JPEG proposed", ifJPEG, ConvertTargets, targets, 0, "JPEG"},
        {"GIF proposed", ifGIF, ConvertTargets, targets, 1, "GIF"},
        {"BMP proposed", ifBMP, ConvertTargets, targets, 2, "BMP"},
        {"a kind not offered selects the last one before it", ifTIFF, ConvertTargets, targets, 2, "BMP"},
        {"nothing offered before it",
         ifJPEG,
         TImageFormats{ifGIF, ifTIFF},
         {"Compuserve GIF File", "Tagged Image File"},
         -1,
         nullptr},
        {"every kind", ifAVI, TImageFormats::All(),
         targets + QStringList{"Windows Icon File", "Video for Windows File", "Tagged Image File"}, 4,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TValidImageFormat format = c.proposal;
        TConvertOptions options;
        RunFormat(format, c.allowed, options, [&](TFormatDlg& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Convert to"));
            // The design size is the least; the texts may widen it.
            EXPECT_GE(d.width(), 270);
            EXPECT_GE(d.height(), 313);
            // The dialog opens on the format tab. The size tab exists, but its tab is hidden.
            EXPECT_EQ(d.Pages->currentWidget(), d.FormatSheet);
            EXPECT_FALSE(d.Pages->isTabVisible(d.Pages->indexOf(d.SizeSheet)));
            QStringList items;
            for (int i = 0; i < d.ItemCount(); ++i)
                items << d.ItemText(i);
            EXPECT_EQ(items, c.items);
            EXPECT_EQ(d.ItemIndex(), c.selected);
            if (c.page) {
                EXPECT_EQ(ShownPage(d), QLatin1String(c.page));
            }
            if (c.selected >= 0) {
                // The preselected radio button holds the focus, so arrow keys start from the
                // proposed kind.
                EXPECT_EQ(QApplication::focusWidget(), d.FormatButtons->button(c.selected));
            }
            // The quality spin box runs from 10 to 100 in steps of 5 and starts at 80.
            EXPECT_EQ(d.QualityUD->value(), 80);
            EXPECT_EQ(d.QualityUD->minimum(), 10);
            EXPECT_EQ(d.QualityUD->maximum(), 100);
            EXPECT_EQ(d.QualityUD->singleStep(), 5);
            EXPECT_TRUE(d.OKBtn->isDefault());
            // Every case ends with Cancel, so the check below shows the proposal survives when no
            // kind was selected.
            QTest::mouseClick(d.CancelBtn, Qt::LeftButton);
        });
        // Nothing chosen keeps the proposal.
        if (c.selected < 0) {
            EXPECT_EQ(format, c.proposal);
        }
    }
}

TEST(FormatDlg, OptionsPageFollowsTheSelection) {
    TValidImageFormat format = ifJPEG;
    TConvertOptions options;
    RunFormat(format, ConvertTargets, options, [](TFormatDlg& d) {
        ClickIndicator(d.FormatButtons->button(1));
        EXPECT_EQ(ShownPage(d), QStringLiteral("GIF"));
        ClickIndicator(d.FormatButtons->button(2));
        EXPECT_EQ(ShownPage(d), QStringLiteral("BMP"));
        // Arrow keys move the selection too.
        d.FormatButtons->button(2)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(d.ItemIndex(), 1);
        EXPECT_EQ(ShownPage(d), QStringLiteral("GIF"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(ShownPage(d), QStringLiteral("JPEG"));
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    EXPECT_EQ(format, ifJPEG);
}

TEST(FormatDlg, ReadsTheOptionsOfTheChosenKind) {
    struct Case {
        const char* name;
        TImageFormat choose;
        std::function<void(TFormatDlg&)> set;
        bool ok;
        TConvertOptions expected;
    };
    // 'Up one step' takes 80 to 85 through the step of 5. A typed 5 is below the minimum of 10, so
    // the value stays 80. For GIF, Quality keeps the -1 the test seeds, because only the JPEG
    // page's controls are read. A checked grayscale box is ignored for BMP. After Cancel the
    // expected format is still the clicked kind, and Quality is 80, not the seeded -1.
    const Case cases[] = {
        {"JPEG as designed", ifJPEG, [](TFormatDlg&) {}, true, {80, false, false}},
        {"JPEG, up one step, both boxes",
         ifJPEG,
         [](TFormatDlg& d) {
             ClickIndicator(d.CBProgressive);
             ClickIndicator(d.CBGrayscale);
             d.QualityUD->setFocus();
             QTest::keyClick(d.QualityUD, Qt::Key_Up);
         },
         true,
         {85, true, true}},
        {"JPEG, typed quality beyond the range",
         ifJPEG,
         [](TFormatDlg& d) {
             // The spin box's line edit is looked up by the object name Edit3. An ASSERT inside
             // this lambda only returns from the lambda.
             auto* edit = d.QualityUD->findChild<QLineEdit*>(QStringLiteral("Edit3"));
             ASSERT_NE(edit, nullptr);
             edit->selectAll();
             QTest::keyClicks(edit, "5");
             // interpretText commits the typed text the way the spin box would when it loses
             // focus.
             d.QualityUD->interpretText();
         },
         true,
         {80, false, false}},
        {"GIF interlaced",
         ifGIF,
         [](TFormatDlg& d) { ClickIndicator(d.CBInterlaced); },
         true,
         {-1, true, false}},
        {"BMP reads nothing",
         ifBMP,
         [](TFormatDlg& d) { d.CBGrayscale->setChecked(true); },
         true,
         {-1, false, false}},
        {"Cancel", ifJPEG, [](TFormatDlg&) {}, false, {80, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // format starts at GIF and Quality at -1, so any change afterwards was written by the
        // dialog.
        TValidImageFormat format = ifGIF;
        TConvertOptions options;
        options.Quality = -1;
        const bool ok = RunFormat(format, ConvertTargets, options, [&](TFormatDlg& d) {
            // The button index is the kind's offset from ifJPEG, which matches the list order
            // JPEG, GIF, BMP (0, 1, 2).
            ClickIndicator(d.FormatButtons->button(c.choose - ifJPEG));
            c.set(d);
            QTest::mouseClick(c.ok ? d.OKBtn : d.CancelBtn, Qt::LeftButton);
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(format, c.choose);
        EXPECT_EQ(options.Quality, c.expected.Quality);
        EXPECT_EQ(options.Grayscale, c.expected.Grayscale);
        // Interlaced() is compared with the expected Grayscale value as well, so in every case the
        // test requires both to read alike.
        EXPECT_EQ(options.Interlaced(), c.expected.Grayscale);
        EXPECT_EQ(options.Progressive, c.expected.Progressive);
    }
}

TEST(SaveFilesDlg, FormEditsAndBrowse) {
    const QString chosen = FreshDir("save-files-chosen");
    TReqFolderDlg chooser;
    // Browse uses the folder chooser held in the ReqFolderDlg global; it is set to a local one
    // here and cleared at the end of the test.
    ReqFolderDlg = &chooser;
    QString mask = QStringLiteral("*.JPG"), folder = QStringLiteral("/start");
    // While the save dialog is open, its handler queues two more scripted answers for the chooser
    // that Browse opens: first Rejected, then mrOk with a folder typed in.
    Prompt::ScriptDialog([&](QDialog* d) {
        auto& dialog = *qobject_cast<TSaveMultipleFilesDlg*>(d);
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save files as"));
        EXPECT_EQ(dialog.size(), QSize(359, 134));
        EXPECT_EQ(dialog.Label1->text(), QStringLiteral("File &name mask:"));
        EXPECT_EQ(dialog.Label2->text(), QStringLiteral("Save &in:"));
        EXPECT_EQ(dialog.FindFolder->text(), QStringLiteral("&Browse..."));
        EXPECT_EQ(QApplication::focusWidget(), dialog.Filename);
        EXPECT_EQ(dialog.Filename->text(), mask);
        EXPECT_EQ(dialog.Folder->text(), folder);
        QTest::keyClick(dialog.Filename, Qt::Key_End);
        // Appends x after the proposed mask, so the mask that comes back is "*.JPGx".
        QTest::keyClicks(dialog.Filename, "x");
        // Browse: the folder chooser's OK puts its folder into the edit, Cancel leaves it.
        Prompt::ScriptDialog([](QDialog*) { return int(QDialog::Rejected); });
        QTest::mouseClick(dialog.FindFolder, Qt::LeftButton);
        EXPECT_EQ(dialog.Folder->text(), QStringLiteral("/start"));
        Prompt::ScriptDialog([&](QDialog* f) {
            auto* c = qobject_cast<TReqFolderDlg*>(f);
            EXPECT_EQ(c, &chooser);
            // On OK, the chooser's edit text becomes the content of the folder edit.
            c->Folder->setEditText(chosen);
            return int(lumi::platform::mrOk);
        });
        QTest::mouseClick(dialog.FindFolder, Qt::LeftButton);
        EXPECT_EQ(dialog.Folder->text(), chosen);
        EXPECT_TRUE(dialog.isVisible());
        // Return in the mask edit accepts the dialog, which copies both edits back into mask and
        // folder.
        QTest::keyClick(dialog.Filename, Qt::Key_Return);
        return dialog.result();
    });
    EXPECT_TRUE(ExecSaveFilesDlg(mask, folder));
    EXPECT_EQ(mask, QStringLiteral("*.JPGx"));
    EXPECT_EQ(folder, chosen);

    // Escape rejects, so the "changed" text never reaches mask, and the call returns false.
    Prompt::ScriptDialog([](QDialog* d) {
        auto& dialog = *qobject_cast<TSaveMultipleFilesDlg*>(d);
        dialog.show();
        dialog.Filename->setText(QStringLiteral("changed"));
        QTest::keyClick(dialog.Filename, Qt::Key_Escape);
        return dialog.result();
    });
    EXPECT_FALSE(ExecSaveFilesDlg(mask, folder));
    EXPECT_EQ(mask, QStringLiteral("*.JPGx"));
    ReqFolderDlg = nullptr;
}

TEST(JobStatus, FormAndItsStates) {
    // A QPointer watches the window, so its deletion after Close shows up as null at the end.
    QPointer<TStatusForm> s = ShowJobStatus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
    EXPECT_EQ(s->size(), QSize(318, 239));
    EXPECT_EQ(s->CancelBtn->geometry(), QRect(232, 72, 75, 25));
    EXPECT_EQ(s->ErrorMemo->geometry(), QRect(8, 120, 305, 113));
    EXPECT_EQ(s->ActionLabel->y(), 16);
    EXPECT_EQ(s->Mainlabel->y(), 32);
    EXPECT_EQ(s->Filename->y(), 48);
    EXPECT_EQ(s->ErrorLabel->text(), QStringLiteral("Error Report"));
    EXPECT_FALSE(s->CancelBtn->isEnabled());
    EXPECT_TRUE(s->CancelBtn->isDefault());
    EXPECT_FALSE(s->windowFlags() & Qt::WindowCloseButtonHint);

    // Working: neither closing nor Escape (the button is still disabled) ends it.
    EXPECT_FALSE(s->close());
    // Escape does nothing while Cancel is disabled, and closing is refused while the job runs.
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_TRUE(s->isVisible());
    EXPECT_FALSE(s->Cancelled());

    // Once the first error arrives, the window grows to show the memo: 120 (memo top) + 113 (memo
    // height) + 8 = 241.
    s->SetClientHeight(105);
    s->AddError(QStringLiteral("first"));
    EXPECT_EQ(s->height(), 241);
    EXPECT_TRUE(s->ErrorsShown());
    s->AddError(QStringLiteral("second"));
    EXPECT_EQ(s->ErrorMemo->toPlainText(), QStringLiteral("first\nsecond"));

    // Escape is the Cancel button once it is enabled.
    s->CancelBtn->setEnabled(true);
    // With Cancel enabled, Escape cancels the job and relabels the window, but the window stays
    // open.
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_TRUE(s->Cancelled());
    EXPECT_EQ(s->Mainlabel->text(), QStringLiteral("Job cancelled"));
    EXPECT_TRUE(s->isVisible());

    // A cancelled job's end says nothing more; Close then frees the window.
    s->ActionLabel->setText(QStringLiteral("Saving..."));
    // JobDone keeps the 'Job cancelled' text, clears the action line and turns Cancel into Close.
    s->JobDone();
    EXPECT_EQ(s->Mainlabel->text(), QStringLiteral("Job cancelled"));
    EXPECT_EQ(s->ActionLabel->text(), QString());
    EXPECT_EQ(s->CancelBtn->text(), QStringLiteral("Close"));
    QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
    // The test has no running event loop, so the deferred delete posted by Close has to be sent by
    // hand before the QPointer goes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(s.isNull());
}

} // namespace
