// The options dialog driven as a user would: it is opened through the main
// window's command with given settings, its controls are changed with mouse
// and keyboard, and the settings, the main window and the prompts are
// checked afterwards.
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/OptionsDlg.h"
#include "controls/FileListView.h"
#include "platform/Screen.h"
#include "platform/ui/Prompt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace lumi::browser;
using lumi::formats::TImageFormats;
using lumi::platform::Prompt;
namespace fmt = lumi::formats;

namespace {

// One call caught by the start-program hook.
struct TStartCall {
    QString Program;
    QStringList Args;
};

// Every setting the dialog may touch, to compare before and after.
struct TShownSettings {
    std::uint8_t MaxForms;
    bool StayOnTop;
    std::int32_t DelayTime;
    bool Repeat;
    std::array<std::uint8_t, 4> Dir;
    QString Start;
    bool Favorites;
    std::uint8_t Kinds;
    std::uint8_t Options;
    bool Gray;
    std::int32_t Count;
    bool operator==(const TShownSettings&) const = default;

    static TShownSettings Take() {
        return {Settings.ViewMaxForms,  Settings.ViewStayOnTop,
                Settings.ViewDelayTime, Settings.RepeatShow,
                Settings.SaveDir,       Settings.StartDir,
                Settings.SaveFavorites, Settings.ImageFormats.Bits(),
                Settings.ThumbOptions,  Settings.GrayscaleThumbs,
                Settings.ThumbCount};
    }
};

class OptionsDlg : public ::testing::Test {
protected:
    // The screen depth is forced to 24 bits and rechecked, so the grayscale choice starts from a
    // colour screen; GrayscaleThumbs is then cleared so each test starts from colour thumbnails.
    // The hook records each program start and returns StartSucceeds, so no real program runs.
    void SetUp() override {
        ResetSettings();
        lumi::platform::SetScreenDepthOverride(24);
        CheckColorDepth();
        Settings.GrayscaleThumbs = false;
        Starts.clear();
        StartSucceeds = true;
        SetStartProgramHook([this](const QString& program, const QStringList& args) {
            Starts.push_back({program, args});
            return StartSucceeds;
        });
    }
    // Undoes the hook, the depth override and any settings the test changed.
    void TearDown() override {
        SetStartProgramHook({});
        lumi::platform::SetScreenDepthOverride(0);
        CheckColorDepth();
        ResetSettings();
    }

    // Opens the dialog through the options command, lets act work on the
    // shown dialog, and returns the command's result. The message boxes the
    // dialog raises meanwhile get the answers given.
    static bool Run(const std::function<void(TOptionen&)>& act,
                    const std::vector<QMessageBox::StandardButton>& answers = {},
                    const TOptionsTarget& target = {}) {
        // The scripted dialog must be a TOptionen and must be the global Optionen while shown. act
        // closes it with OK or Cancel, or leaves it open; dialog->result() then becomes the modal
        // result ShowOptions sees.
        Prompt::ScriptDialog([act](QDialog* d) {
            auto* dialog = qobject_cast<TOptionen*>(d);
            EXPECT_NE(dialog, nullptr);
            if (!dialog) return int(QDialog::Rejected);
            EXPECT_EQ(Optionen, dialog);
            dialog->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            act(*dialog);
            return dialog->result();
        });
        // Queued in order for the message boxes the dialog raises while open.
        for (auto answer : answers)
            Prompt::ScriptAnswer(answer);
        const bool ok = ShowOptions(target);
        // ShowOptions must clear the global before returning.
        EXPECT_EQ(Optionen, nullptr);
        return ok;
    }

    std::vector<TStartCall> Starts;
    bool StartSucceeds = true;
};

// Switches pages by clicking the tab, as a user would; the ASSERT only leaves this helper, so the
// caller goes on.
void ShowPage(TOptionen& d, QWidget* page) {
    auto* bar = d.Pages->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(d.Pages->indexOf(page)).center());
    ASSERT_EQ(d.Pages->currentWidget(), page);
}

// Clicks a check box or radio button on its indicator, a push button in its middle.
void Click(QAbstractButton* button) {
    QPoint at = button->rect().center();
    const bool check = qobject_cast<QCheckBox*>(button) != nullptr;
    if (check || qobject_cast<QRadioButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(button);
        at = button->style()
                 ->subElementRect(check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                                  &option, button)
                 .center();
    }
    // A hidden button fails here with its object name, instead of later as a wrong setting.
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

// Replaces the text of a spin box by typing.
void Type(QSpinBox* box, const QString& text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

// The text in the spin box's inner edit, or empty when it has none, which then fails any
// comparison.
QString EditText(QSpinBox* box) {
    auto* edit = box->findChild<QLineEdit*>();
    return edit ? edit->text() : QString();
}

} // namespace

// Each case fills every setting and checks every control, then rejects, so nothing is stored.
TEST_F(OptionsDlg, ShowingFillsEveryControlFromTheSettings) {
    struct Case {
        const char* name;
        std::uint8_t maxForms;
        bool stayOnTop;
        int delay;
        bool repeat;
        std::array<std::uint8_t, 4> saveDir;
        const char* startDir;
        bool favorites;
        TImageFormats kinds;
        std::uint8_t thumbOptions;
        int count;
        // Expected where the control does not simply echo the setting.
        bool formsChecked;
        int formCount;
    } cases[] = {
        {"fixed start folder, some kinds",
         4,
         true,
         17,
         false,
         {1, 0, 7, 9},
         "/pics/start",
         true,
         TImageFormats{fmt::ifGIF, fmt::ifTIFF},
         toQuickJPEG | toGrayscale,
         1000,
         true,
         5},
        {"last folder, one viewer window",
         1,
         false,
         600,
         true,
         {0, 1, 0, 0},
         "",
         false,
         TImageFormats::All(),
         toNoEnlarge,
         25,
         false,
         3},
        {"largest window count",
         255,
         true,
         1,
         true,
         {1, 1, 0, 0},
         "/x",
         false,
         TImageFormats{fmt::ifAVI},
         0,
         333,
         true,
         255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.ViewMaxForms = c.maxForms;
        Settings.ViewStayOnTop = c.stayOnTop;
        Settings.ViewDelayTime = c.delay;
        Settings.RepeatShow = c.repeat;
        Settings.SaveDir = c.saveDir;
        Settings.StartDir = QString::fromUtf8(c.startDir);
        Settings.SaveFavorites = c.favorites;
        Settings.ImageFormats = c.kinds;
        Settings.ThumbOptions = c.thumbOptions;
        Settings.ThumbCount = c.count;
        Prompt::ScriptDialog([&](QDialog* dialog) {
            auto& d = *qobject_cast<TOptionen*>(dialog);
            // Whatever page was up before, the dialog opens on "Files".
            d.Pages->setCurrentWidget(d.Uninstall);
            d.show();
            EXPECT_EQ(d.Pages->currentWidget(), d.Dateien);
            EXPECT_EQ(d.ViewForms->isChecked(), c.formsChecked);
            EXPECT_EQ(d.ViewFormCountUD->value(), c.formCount);
            EXPECT_EQ(d.Foregr->isChecked(), c.stayOnTop);
            EXPECT_EQ(d.DelayUpDn->value(), c.delay);
            EXPECT_EQ(d.RepeatShow->isChecked(), c.repeat);
            // SaveDir[0] turns saving the start folder on; SaveDir[1] picks the last folder over
            // the fixed one.
            EXPECT_EQ(d.SaveDir->isChecked(), c.saveDir[0] != 0);
            EXPECT_EQ(d.LastDir->isChecked(), c.saveDir[1] != 0);
            EXPECT_EQ(d.FixedDir->isChecked(), c.saveDir[1] == 0);
            EXPECT_EQ(d.StartDir->text(), QString::fromUtf8(c.startDir));
            EXPECT_EQ(d.DirPanel->isEnabled(), c.saveDir[0] != 0);
            EXPECT_EQ(d.SaveFavorites->isChecked(), c.favorites);
            const std::pair<QCheckBox*, fmt::TImageFormat> kinds[] = {
                {d.JPEG, fmt::ifJPEG}, {d.GIF, fmt::ifGIF}, {d.BMP, fmt::ifBMP},
                {d.ICO, fmt::ifICO},   {d.AVI, fmt::ifAVI}, {d.TIFF, fmt::ifTIFF}};
            for (const auto& [box, kind] : kinds)
                EXPECT_EQ(box->isChecked(), c.kinds.Contains(kind)) << box->objectName().toStdString();
            EXPECT_EQ(d.NoSizeSmall->isChecked(), (c.thumbOptions & toNoEnlarge) != 0);
            EXPECT_EQ(d.SpeedyThumbs->isChecked(), (c.thumbOptions & toQuickJPEG) != 0);
            EXPECT_EQ(d.GrayScale->isChecked(), (c.thumbOptions & toGrayscale) != 0);
            EXPECT_EQ(d.ThumbCount->value(), c.count);
            // No thousands separator in the count.
            EXPECT_EQ(EditText(d.ThumbCount), QString::number(c.count));
            return int(QDialog::Rejected);
        });
        EXPECT_FALSE(ShowOptions());
    }
}

// The form is passed as the target, so the chosen kinds must reach its file list too.
TEST_F(OptionsDlg, OKStoresTheControlsAndAppliesThem) {
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    lumi::tests::WaitFolderShown(form);
    Settings.StartDir = QStringLiteral("/old");

    const bool ok = Run(
        [](TOptionen& d) {
            // From the reset settings, clicking JPEG and TIFF leaves GIF, BMP, ICO and AVI, as
            // stored below.
            Click(d.JPEG);
            Click(d.TIFF);
            // Saving the start folder gets turned on and the fixed folder chosen, giving SaveDir
            // {1, 0, 0, 0}.
            Click(d.SaveDir);
            Click(d.FixedDir);
            QTest::mouseClick(d.StartDir, Qt::LeftButton);
            d.StartDir->selectAll();
            QTest::keyClicks(d.StartDir, QStringLiteral("/data/photos"));
            Click(d.SaveFavorites);

            ShowPage(d, d.View);
            Type(d.ThumbCount, QStringLiteral("200"));
            // Both toggled, leaving toQuickJPEG as the only stored thumbnail option.
            Click(d.NoSizeSmall);
            Click(d.SpeedyThumbs);
            d.ViewFormCountUD->setFocus();
            QTest::keyClick(d.ViewFormCountUD, Qt::Key_Up);
            Click(d.Foregr);
            d.DelayUpDn->setFocus();
            // Two steps of two take the reset delay of 5 to 9.
            QTest::keyClick(d.DelayUpDn, Qt::Key_Up);
            QTest::keyClick(d.DelayUpDn, Qt::Key_Up);
            Click(d.RepeatShow);
            Click(d.OKBtn);
        },
        {}, form.OptionsTarget());
    ASSERT_TRUE(ok);
    const TImageFormats kinds{fmt::ifGIF, fmt::ifBMP, fmt::ifICO, fmt::ifAVI};
    EXPECT_EQ(Settings.ImageFormats, kinds);
    EXPECT_EQ(form.Ui().FileList->ImageFormats(), kinds);
    EXPECT_EQ(Settings.SaveDir, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(Settings.StartDir, "/data/photos");
    EXPECT_TRUE(Settings.SaveFavorites);
    EXPECT_EQ(Settings.ThumbCount, 200);
    EXPECT_EQ(Settings.ThumbOptions, toQuickJPEG);
    EXPECT_FALSE(Settings.GrayscaleThumbs);
    // Three windows shown (two extra) went up to four.
    EXPECT_EQ(Settings.ViewMaxForms, 3);
    EXPECT_FALSE(Settings.ViewStayOnTop);
    EXPECT_EQ(Settings.ViewDelayTime, 9);
    EXPECT_FALSE(Settings.RepeatShow);
    EXPECT_TRUE(form.isVisible());
}

// Return on a radio button acts as OK because OK is the default button.
TEST_F(OptionsDlg, ReturnKeyIsOKAndTheLastFolderKeepsTheStoredStartFolder) {
    Settings.SaveDir = {1, 0, 5, 6};
    Settings.StartDir = QStringLiteral("/kept");
    ASSERT_TRUE(Run([](TOptionen& d) {
        d.StartDir->setFocus();
        QTest::keyClicks(d.StartDir, QStringLiteral("/typed"));
        // Typing in the edit selected the fixed folder; LastDir undoes that, so the typed text is
        // not stored and /kept stays.
        Click(d.LastDir);
        QTest::keyClick(d.LastDir, Qt::Key_Return);
    }));
    // Bytes 2 and 3 are carried along untouched.
    EXPECT_EQ(Settings.SaveDir, (std::array<std::uint8_t, 4>{1, 1, 5, 6}));
    EXPECT_EQ(Settings.StartDir, "/kept");
}

// At 24 or 15 bits grayscale follows the box; at 8 bits it is on either way. The option bit itself
// always follows the box.
TEST_F(OptionsDlg, GrayscaleThumbsFollowTheBoxAndTheScreen) {
    struct Case {
        int depth;
        bool grayBox;
        bool expected;
    } cases[] = {{24, false, false}, {24, true, true}, {15, false, false}, {8, false, true}, {8, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, box " << c.grayBox);
        lumi::platform::SetScreenDepthOverride(c.depth);
        CheckColorDepth();
        Settings.ThumbOptions = 0;
        // Preset to the opposite of the expected result, so a value never written still fails.
        Settings.GrayscaleThumbs = !c.expected;
        ASSERT_TRUE(Run([&](TOptionen& d) {
            ShowPage(d, d.View);
            if (c.grayBox) Click(d.GrayScale);
            Click(d.OKBtn);
        }));
        EXPECT_EQ(Settings.GrayscaleThumbs, c.expected);
        EXPECT_EQ((Settings.ThumbOptions & toGrayscale) != 0, c.grayBox);
    }
}

// Stored is the shown count minus one, and 1 when the box is unchecked. From a stored 1 the count
// shows 3; one Up makes 4 and stores 3. Typing 7 stores 6, 255 stores 254, and a shown 2 stores
// the single window 1. Changing the count checks the box by itself.
TEST_F(OptionsDlg, WindowCountStoresTheExtraWindows) {
    struct Case {
        const char* name;
        std::uint8_t before;
        std::function<void(TOptionen&)> act;
        std::uint8_t after;
    } cases[] = {
        {"unchanged", 2, [](TOptionen&) {}, 2},
        {"box unchecked", 5, [](TOptionen& d) { Click(d.ViewForms); }, 1},
        {"count of two is the single window", 2,
         [](TOptionen& d) {
             d.ViewFormCountUD->setFocus();
             QTest::keyClick(d.ViewFormCountUD, Qt::Key_Down);
         },
         1},
        {"single window stays single", 1, [](TOptionen&) {}, 1},
        {"typing a count checks the box", 1,
         [](TOptionen& d) { Type(d.ViewFormCountUD, QStringLiteral("7")); }, 6},
        {"arrow on the count checks the box", 1,
         [](TOptionen& d) {
             d.ViewFormCountUD->setFocus();
             QTest::keyClick(d.ViewFormCountUD, Qt::Key_Up);
         },
         3},
        {"largest count", 255, [](TOptionen&) {}, 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.ViewMaxForms = c.before;
        ASSERT_TRUE(Run([&](TOptionen& d) {
            ShowPage(d, d.View);
            c.act(d);
            Click(d.OKBtn);
        }));
        EXPECT_EQ(Settings.ViewMaxForms, c.after);
    }
    // A stored single window shows the box unchecked the next time.
    Settings.ViewMaxForms = 2;
    // Stores the single window, so the next opening must show the box unchecked.
    Run([](TOptionen& d) {
        ShowPage(d, d.View);
        d.ViewFormCountUD->setFocus();
        QTest::keyClick(d.ViewFormCountUD, Qt::Key_Down);
        Click(d.OKBtn);
    });
    Run([](TOptionen& d) { EXPECT_FALSE(d.ViewForms->isChecked()); });
}

TEST_F(OptionsDlg, UpDownsStepWithinTheirRanges) {
    struct Case {
        const char* name;
        std::int32_t* setting;
        // A member pointer, so each case picks its spin box from whichever dialog is open.
        QSpinBox* TOptionen::*box;
        int start;
        Qt::Key key;
        std::vector<int> seen;
    } cases[] = {
        {"delay steps by two", &Settings.ViewDelayTime, &TOptionen::DelayUpDn, 5, Qt::Key_Up, {7, 9}},
        {"delay stops at 600", &Settings.ViewDelayTime, &TOptionen::DelayUpDn, 599, Qt::Key_Up, {600, 600}},
        {"delay stops at 1", &Settings.ViewDelayTime, &TOptionen::DelayUpDn, 2, Qt::Key_Down, {1, 1}},
        {"count steps by five", &Settings.ThumbCount, &TOptionen::ThumbCount, 75, Qt::Key_Up, {80, 85}},
        {"count stops at 25", &Settings.ThumbCount, &TOptionen::ThumbCount, 30, Qt::Key_Down, {25, 25}},
        {"count stops at 1000", &Settings.ThumbCount, &TOptionen::ThumbCount, 995, Qt::Key_Up, {1000, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *c.setting = c.start;
        ASSERT_TRUE(Run([&](TOptionen& d) {
            ShowPage(d, d.View);
            QSpinBox* box = d.*c.box;
            box->setFocus();
            for (int expected : c.seen) {
                QTest::keyClick(box, c.key);
                EXPECT_EQ(box->value(), expected);
                EXPECT_EQ(EditText(box), QString::number(expected));
            }
            Click(d.OKBtn);
        }));
        // The value left after the key presses is what OK stores.
        EXPECT_EQ(*c.setting, c.seen.back());
    }
}

// From reset values: typing "3" as the count leaves the earlier 75. In "99999" the fourth digit
// would exceed 1000, so 999 stays and the fifth is refused too. "6000" keeps 600, "0" for the
// delay keeps 5, and a window count of "1" keeps the stored 2.
TEST_F(OptionsDlg, AnEntryOutsideTheRangeIsNeverStored) {
    // Digits that would leave the range are refused as they are typed; an
    // entry below the range is dropped for the value shown before.
    struct Case {
        const char* name;
        QSpinBox* TOptionen::*box;
        const char* typed;
        std::function<int()> stored;
        int expected;
    } cases[] = {
        {"count below 25", &TOptionen::ThumbCount, "3", [] { return Settings.ThumbCount; }, 75},
        {"count above 1000", &TOptionen::ThumbCount, "99999", [] { return Settings.ThumbCount; }, 999},
        {"delay of 0", &TOptionen::DelayUpDn, "0", [] { return Settings.ViewDelayTime; }, 5},
        {"delay above 600", &TOptionen::DelayUpDn, "6000", [] { return Settings.ViewDelayTime; }, 600},
        {"window count of 1", &TOptionen::ViewFormCountUD, "1", [] { return int(Settings.ViewMaxForms); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, so each expected value derives from the reset defaults.
        ResetSettings();
        ASSERT_TRUE(Run([&](TOptionen& d) {
            ShowPage(d, d.View);
            Type(d.*c.box, QString::fromUtf8(c.typed));
            Click(d.OKBtn);
        }));
        EXPECT_EQ(c.stored(), c.expected);
    }
}

TEST_F(OptionsDlg, StartFolderControlsFollowSaveDirAndTheEdit) {
    // Saving off with the last folder chosen: the folder controls start disabled.
    Settings.SaveDir = {0, 1, 0, 0};
    ASSERT_TRUE(Run([](TOptionen& d) {
        const QWidget* panel[] = {d.DirPanel, d.LastDir, d.FixedDir, d.StartDir};
        for (const QWidget* w : panel)
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        Click(d.SaveDir);
        for (const QWidget* w : panel)
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_TRUE(d.LastDir->isChecked());

        // Entering the edit, by mouse or by keyboard, selects the fixed folder.
        QTest::mouseClick(d.StartDir, Qt::LeftButton);
        EXPECT_TRUE(d.FixedDir->isChecked());
        Click(d.LastDir);
        EXPECT_TRUE(d.LastDir->isChecked());
        // Tab into the edit selects the fixed folder just as a mouse click does.
        QTest::keyClick(d.LastDir, Qt::Key_Tab);
        EXPECT_TRUE(d.StartDir->hasFocus());
        EXPECT_TRUE(d.FixedDir->isChecked());

        Click(d.SaveDir);
        for (const QWidget* w : panel)
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        Click(d.OKBtn);
    }));
    // Saving ends off; SaveDir[1] is 0 because the fixed folder was chosen last, although its
    // controls were disabled when OK was pressed.
    EXPECT_EQ(Settings.SaveDir, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(OptionsDlg, CancelKeepsEverySettingButTheWindowState) {
    struct Case {
        const char* name;
        std::function<void(TOptionen&)> close;
    } cases[] = {
        {"Abbrechen", [](TOptionen& d) { Click(d.CancelBtn); }},
        {"Escape", [](TOptionen& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](TOptionen& d) { d.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSettings();
        Settings.SaveDir = {1, 0, 0, 0};
        Settings.StartDir = QStringLiteral("/start");
        TMainForm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        lumi::tests::WaitFolderShown(form);
        // The geometry and reduced kinds are stored into Settings, then Settings are spoiled after
        // the snapshot. The corners set to (-1,-1) must come back after Cancel, so the form's
        // window state is stored again while the dialog runs.
        form.setGeometry(50, 70, 500, 300);
        // The window lists fewer kinds than the settings held at its creation.
        const TImageFormats shown{fmt::ifJPEG, fmt::ifGIF};
        form.SetImageFormats(shown);
        form.StoreWindowState();
        const QPoint topLeft = Settings.TopLeft, bottomRight = Settings.BottomRight;
        const TShownSettings before = TShownSettings::Take();
        Settings.ImageFormats = TImageFormats::All();
        Settings.TopLeft = Settings.BottomRight = QPoint(-1, -1);

        EXPECT_FALSE(Run(
            [&](TOptionen& d) {
                // The dialog shows the window's kinds, copied on opening.
                EXPECT_TRUE(d.JPEG->isChecked());
                EXPECT_FALSE(d.BMP->isChecked());
                Click(d.JPEG);
                Click(d.BMP);
                Click(d.SaveFavorites);
                Click(d.LastDir);
                ShowPage(d, d.View);
                Click(d.GrayScale);
                Type(d.ThumbCount, QStringLiteral("500"));
                Click(d.ViewForms);
                Click(d.Foregr);
                c.close(d);
                EXPECT_FALSE(d.isVisible());
            },
            {}, form.OptionsTarget()));
        EXPECT_EQ(TShownSettings::Take(), before);
        EXPECT_EQ(Settings.TopLeft, topLeft);
        EXPECT_EQ(Settings.BottomRight, bottomRight);
        // The window keeps listing its own kinds after the cancel.
        EXPECT_EQ(form.Ui().FileList->ImageFormats(), shown);
    }
}

TEST_F(OptionsDlg, UncheckingEveryKindListsNoFiles) {
    TMainForm form;
    ASSERT_TRUE(Run(
        [](TOptionen& d) {
            for (QCheckBox* box : {d.JPEG, d.GIF, d.BMP, d.ICO, d.AVI, d.TIFF})
                Click(box);
            Click(d.OKBtn);
        },
        {}, form.OptionsTarget()));
    // Unchecking all six stores no bits, and the window lists no kinds at all.
    EXPECT_EQ(Settings.ImageFormats.Bits(), 0);
    EXPECT_TRUE(form.Ui().FileList->ImageFormats().Empty());
}

TEST_F(OptionsDlg, UninstallerIsStartedOnlyAfterYes) {
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool starts;
        bool mainFormCloses;
    } cases[] = {
        {"No", QMessageBox::No, true, false},
        {"Yes, started", QMessageBox::Yes, true, true},
        {"Yes, missing", QMessageBox::Yes, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSettings();
        // History indices count from this run: 0 is the dialog, 1 the question, 2 the error box
        // when starting fails.
        Prompt::ClearHistory();
        Starts.clear();
        // A failing hook stands for an uninstaller that cannot be found.
        StartSucceeds = c.starts;
        TMainForm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        lumi::tests::WaitFolderShown(form);
        const TShownSettings before = TShownSettings::Take();

        std::vector<QMessageBox::StandardButton> answers{c.answer};
        // The failed start raises one more message box, answered with Ok.
        if (c.answer == QMessageBox::Yes && !c.starts) answers.push_back(QMessageBox::Ok);
        const bool ok = Run(
            [&](TOptionen& d) {
                // A change that must not be applied when the dialog closes for the uninstaller.
                Click(d.JPEG);
                ShowPage(d, d.Uninstall);
                Click(d.Button1);
                if (c.answer == QMessageBox::No) {
                    // The dialog stays open, and OK still applies its changes.
                    EXPECT_TRUE(d.isVisible());
                    Click(d.OKBtn);
                } else {
                    EXPECT_FALSE(d.isVisible());
                }
            },
            answers, form.OptionsTarget());
        const auto& history = Prompt::History();
        ASSERT_GE(history.size(), 2u); // the dialog and the question
        EXPECT_EQ(history[1].Text, "Execute the Uninstaller?");
        EXPECT_EQ(history[1].Caption, "Confirm");
        EXPECT_EQ(history[1].Buttons, QMessageBox::Yes | QMessageBox::No);

        if (c.answer == QMessageBox::No) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(Starts.empty());
            EXPECT_FALSE(Settings.ImageFormats.Contains(fmt::ifJPEG));
            EXPECT_EQ(history.size(), 2u);
        } else {
            // With Yes the dialog closes without applying, so ShowOptions returns false whether or
            // not the start succeeds.
            EXPECT_FALSE(ok);
            ASSERT_EQ(Starts.size(), 1u);
            EXPECT_EQ(Starts[0].Program, QCoreApplication::applicationDirPath() + "/Uninst");
            EXPECT_TRUE(Starts[0].Args.isEmpty());
            // Storing the main window's state (before the dialog shows, and on
            // its close) makes its shown folder the start folder; nothing the
            // dialog changed is applied.
            TShownSettings after = TShownSettings::Take();
            // Start is left out because storing the window state makes the form's shown folder the
            // start folder.
            after.Start = before.Start;
            EXPECT_EQ(after, before);
            EXPECT_EQ(form.Ui().FileList->ImageFormats(), TImageFormats::All());
        }
        // The main window closes only when the uninstaller actually started.
        EXPECT_EQ(form.isVisible(), !c.mainFormCloses);
        if (c.answer == QMessageBox::Yes && !c.starts) {
            ASSERT_EQ(history.size(), 3u);
            EXPECT_EQ(history[2].Text, "Uninstaller cannot be found.");
            EXPECT_EQ(history[2].Caption, "");
            EXPECT_EQ(history[2].Buttons, QMessageBox::Ok);
        }
    }
}

TEST(StartProgram, StartsTheProgramWithItsArgumentsAndNoShell) {
    // Without the hook, StartProgram launches real processes.
    SetStartProgramHook({});
    const QString dir = lumi::tests::FreshDir(QStringLiteral("start-program"));
    const QString script = dir + QStringLiteral("/tool");
    const QString marker = dir + QStringLiteral("/ran");
    // The script writes each argument on its own line, then moves the file to "ran", so the marker
    // appears only once complete.
    ASSERT_TRUE(lumi::tests::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                                               "mv \"$0.args\" \"$(dirname \"$0\")/ran\"\n"));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(
        StartProgram(script, {QStringLiteral("a b"), QStringLiteral("$HOME;x"), QStringLiteral("*")}));
    // The process runs on its own, so this polls up to 10 s for the marker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 10000));
    EXPECT_EQ(lumi::tests::ReadFile(marker), "a b\n$HOME;x\n*\n");

    const QString plain = dir + QStringLiteral("/not-executable");
    ASSERT_TRUE(lumi::tests::WriteFile(plain, "#!/bin/sh\n"));
    struct Case {
        const char* name;
        QString program;
    } refused[] = {{"missing", dir + QStringLiteral("/Uninst")}, {"not executable", plain}, {"folder", dir}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(StartProgram(c.program, {}));
    }
}

TEST_F(OptionsDlg, FormCarriesItsTextsAndFitsItsFixedSize) {
    Run([](TOptionen& d) {
        EXPECT_EQ(d.windowTitle(), "Options");
        // Fixed at 426×411: equal minimum and maximum keep it from resizing.
        EXPECT_EQ(d.size(), QSize(426, 411));
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        EXPECT_EQ(d.font().pixelSize(), 12);
        const QPoint middle = d.screen()->availableGeometry().center();
        // Centred on the screen's available area within 2 pixels of Manhattan distance.
        EXPECT_LE((d.frameGeometry().center() - middle).manhattanLength(), 2);
        EXPECT_EQ(d.Pages->tabText(d.Pages->indexOf(d.Dateien)), "Files");
        EXPECT_EQ(d.Pages->tabText(d.Pages->indexOf(d.View)), "View");
        EXPECT_EQ(d.Pages->tabText(d.Pages->indexOf(d.Uninstall)), "De-installation");
        // The default button, which makes Return act as OK.
        EXPECT_TRUE(d.OKBtn->isDefault());

        const std::pair<QWidget*, const char*> texts[] = {
            {d.OKBtn, "OK"},
            {d.CancelBtn, "Abbrechen"},
            {d.GroupBox2, "Show Formats"},
            {d.JPEG, "&JPEG Format Image Files"},
            {d.GIF, "Compuserve &GIF"},
            {d.BMP, "Windows &Bitmaps (BMP)"},
            {d.ICO, "Windows &Icons (ICO)"},
            {d.AVI, "&AVI"},
            {d.TIFF, "&Tagged Image Files (TIF)"},
            {d.GroupBox6, "Verzeichnisse"},
            {d.SaveDir, "Save Start Folder"},
            {d.LastDir, "Start with last opened folder"},
            {d.FixedDir, "Select Start folder:"},
            {d.SaveFavorites, "Save Favorites"},
            {d.Thumbnails, "Thumbnails"},
            {d.Label1, "Create"},
            {d.Label7, "thumbnails maximal"},
            {d.NoSizeSmall, "Don't size small images"},
            {d.SpeedyThumbs, "JPEG thumbnails: quicker extraction, lower quality"},
            {d.GrayScale, "JPEG thumbnails: create in grayscale (faster)"},
            {d.ViewWin, "Image View Window"},
            {d.ViewForms, "Open more than one window, max.:"},
            {d.Foregr, "Always stay on top"},
            {d.GroupBox1, "Slideshow"},
            {d.Label3, "Continue automatically after:"},
            {d.Label9, "sec."},
            {d.GroupBox3, "Uninstall the Lumiscope"},
            {d.Label4,
             "By clicking \"Uninstall\" the Lumiscope will be removed from your system. The automatic "
             "uninstaller will delete installed files, registry entries and shortcuts."},
            {d.Button1, "&Uninstall..."},
        };
        // Buttons report their text, group boxes their title, labels their text.
        for (const auto& [widget, text] : texts) {
            QString shown;
            if (auto* b = qobject_cast<QAbstractButton*>(widget))
                shown = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(widget))
                shown = g->title();
            else if (auto* l = qobject_cast<QLabel*>(widget))
                shown = l->text();
            EXPECT_EQ(shown, QString::fromUtf8(text)) << widget->objectName().toStdString();
        }
        // The text fields of the up-downs keep the names of their edits.
        EXPECT_EQ(d.ThumbCount->findChild<QLineEdit*>()->objectName(), "Edit1");
        EXPECT_EQ(d.ViewFormCountUD->findChild<QLineEdit*>()->objectName(), "ViewFormCount");
        EXPECT_EQ(d.DelayUpDn->findChild<QLineEdit*>()->objectName(), "DelayEdit");

        // On every page each control lies inside the page and is not cut short.
        for (QWidget* page : {d.Dateien, d.View, d.Uninstall}) {
            SCOPED_TRACE(page->objectName().toStdString());
            d.Pages->setCurrentWidget(page);
            QCoreApplication::processEvents();
            for (QWidget* w : page->findChildren<QWidget*>()) {
                // Hidden widgets and the parts inside spin boxes are skipped; spin boxes are
                // checked as a whole.
                if (!w->isVisible() || w->parentWidget()->inherits("QAbstractSpinBox")) continue;
                const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
                EXPECT_TRUE(page->rect().contains(r)) << w->objectName().toStdString();
                const auto* label = qobject_cast<QLabel*>(w);
                // A wrapping label needs the height its text takes at its width; any other widget
                // must reach its minimum size hint in both directions.
                if (label && label->wordWrap()) {
                    EXPECT_GE(w->height(), label->heightForWidth(w->width()))
                        << w->objectName().toStdString();
                } else {
                    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
                    EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->objectName().toStdString();
                }
            }
        }
    });
}
