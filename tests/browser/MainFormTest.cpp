// The main window as a real headless window over a temporary folder that a
// fake mount table presents as a drive: creation from no settings and from
// saved ones, the folder change and its texts, F5, the folder monitor's
// refresh and swallowed notifications, close, and the start folder.
#include "../controls/FakeMounts.h"
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/Favorites.h"
#include "browser/FolderPane.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/StatusBar.h"
#include "controls/Buttons.h"
#include "controls/DirMonitor.h"
#include "controls/DirTree.h"
#include "controls/Drives.h"
#include "controls/FileListView.h"
#include "controls/FldLocEdit.h"
#include "platform/FileNames.h"
#include "platform/NameCompare.h"
#include "platform/Registry.h"
#include "platform/ui/CoolBar.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::controls::TDirTreeNode;
using lumi::controls::TJPEGFileListView;
using lumi::platform::FolderDisplayName;
using lumi::platform::RegistryFilePath;

namespace {

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = FreshDir("mainform");
        for (const char* d : {"photos", "photos/sub", "empty", "other"})
            QDir().mkpath(Root + "/" + d);
        for (const char* f :
             {"photos/a.jpg", "photos/b.gif", "photos/c.bmp", "photos/notes.txt", "other/x.jpg"})
            WriteFile(Root + "/" + f, "not really an image");
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        QFile::remove(RegistryFilePath());
        ResetSettings();
        FavoriteDirs.clear();
        TMainForm::SetCoolBarAvailable(true);
    }
    void TearDown() override {
        Form.reset();
        Fake.reset();
        TMainForm::SetCoolBarAvailable(true);
        ResetSettings();
    }
    TMainForm& Open(const QStringList& params = {}) {
        Form = std::make_unique<TMainForm>();
        Form->SetParams(params);
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
        return *Form;
    }
    QString Status() const { return Form->Ui().StatusBar->PanelText(0); }
    // Counts folder reads through the texts the change writes.
    // Selects folder in the tree and waits until the window has read it.
    void Choose(const QString& folder) {
        Form->Ui().DirTree->SetDirectory(folder);
        WaitFolderShown(*Form);
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST(FolderDisplayName, LastNameOrTheWholeRoot) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/", "/"}, {"/home/u/Pictures", "Pictures"}, {"/a", "a"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(FolderDisplayName(c.path), c.name) << c.path;
}

TEST_F(MainFormTest, StartsWithDefaultsWithoutSettings) {
    LoadSettings();
    TMainForm& form = Open();
    // Defaults: thumbnail view at size 2, tool and status bars, no description bars.
    EXPECT_EQ(form.ViewMode, 2);
    EXPECT_EQ(form.Ui().Pages->currentIndex(), 0);
    EXPECT_TRUE(form.Ui().ThumbBtn->Down());
    EXPECT_TRUE(form.Ui().Vorschaubilder->isChecked());
    EXPECT_TRUE(form.Ui().SSB[1]->Down());
    EXPECT_TRUE(form.Ui().SizeItems[1]->isChecked());
    EXPECT_TRUE(form.Ui().SizePanel->isVisible());
    ASSERT_NE(form.CoolBar, nullptr);
    EXPECT_EQ(form.ToolbarHost, form.CoolBar);
    EXPECT_TRUE(form.CoolBar->isVisible());
    EXPECT_FALSE(form.Ui().ToolPanel->isVisible());
    EXPECT_TRUE(form.Ui().StatusBar->isVisible());
    EXPECT_FALSE(form.Ui().TreeDescript->isVisible());
    EXPECT_FALSE(form.Ui().ListDescript->isVisible());
    EXPECT_TRUE(form.PreviewOn);
    EXPECT_TRUE(form.Ui().ShowWebViewItem->isChecked());
    EXPECT_EQ(form.Ui().FileList->ImageFormats(), lumi::formats::TImageFormats::All());
    // Default band layout: location, tool bar, logo in one row.
    EXPECT_EQ(form.CoolBar->Band(0).Control, form.Ui().LocationPanel);
    EXPECT_EQ(form.CoolBar->Band(1).Control, form.Ui().Toolbar);
    EXPECT_EQ(form.CoolBar->Band(2).Control, form.Ui().LogoPanel);
    EXPECT_EQ(form.CoolBar->RowCount(), 1);
    // The size buttons and the favourites bar sit in the status bar.
    EXPECT_EQ(form.Ui().SizePanel->parentWidget(), form.Ui().StatusBar);
    EXPECT_EQ(form.Ui().DirPanel->parentWidget(), form.Ui().StatusBar);
    EXPECT_EQ(form.Ui().StatusBar->PanelWidth(1), form.Ui().SizePanel->width() + 4);
    EXPECT_EQ(form.Ui().DirPanel->x(),
              form.Ui().StatusBar->PanelWidth(0) + form.Ui().StatusBar->PanelWidth(1) + 4);
    EXPECT_EQ(form.Ui().DirPanel->width(), form.Ui().StatusBar->width() - form.Ui().StatusBar->PanelWidth(0) -
                                               form.Ui().StatusBar->PanelWidth(1) - 20);
    // Without parameter or start folder: the root of the current folder's drive.
    EXPECT_FALSE(form.Ui().GotoStartItem->isVisible());
}

TEST_F(MainFormTest, TheWindowIsOnTheScreenBeforeItsFolderIsListed) {
    Form = std::make_unique<TMainForm>();
    Form->SetParams({Root + "/photos"});
    bool exposedWhenListed = false;
    int listings = 0;
    QObject::connect(Form->Ui().FileList->Model(), &QAbstractItemModel::modelReset, [&] {
        if (Form->Ui().FileList->Directory() != Root + "/photos") return;
        ++listings;
        exposedWhenListed = Form->windowHandle() && Form->windowHandle()->isExposed();
    });
    Form->show();
    EXPECT_EQ(listings, 0) << "showing does not wait for the folder";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    WaitFolderShown(*Form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listings > 0; }, 5000));
    EXPECT_TRUE(exposedWhenListed);
    EXPECT_EQ(Form->Ui().FileList->Count(), 3);
    EXPECT_EQ(Form->Ui().DirTree->GetDirectory(), Root + "/photos");
}

TEST_F(MainFormTest, SavedSettingsShapeTheWindow) {
    Settings.ViewMode = vmDetails;
    Settings.ViewBars = vbDescription; // no tool bar, no status bar
    Settings.DirViewWidth = 210;
    Settings.TopLeft = {30, 40};
    Settings.BottomRight = {30 + 500, 40 + 380};
    Settings.ThumbSize = lumi::controls::tsLarge;
    Settings.ShowPreview = false;
    Settings.ImageFormats = lumi::formats::TImageFormats{lumi::formats::ifJPEG};
    Settings.Bars = {PackBand({200, false, 2}), PackBand({180, false, 1}), PackBand({38, true, 3})};
    SaveSettings();
    ResetSettings();
    LoadSettings();
    TMainForm& form = Open({Root + "/photos"});
    EXPECT_EQ(form.ViewMode, 1);
    EXPECT_EQ(form.Ui().Pages->currentIndex(), 1);
    EXPECT_EQ(form.Ui().FileList->ViewStyle(), lumi::controls::vsReport);
    EXPECT_TRUE(form.Ui().FileList->AutoScan());
    EXPECT_TRUE(form.Ui().DetailsBtn->Down());
    EXPECT_FALSE(form.Ui().SizePanel->isVisible());
    EXPECT_TRUE(form.Ui().SSB[3]->Down());
    EXPECT_FALSE(form.PreviewOn);
    EXPECT_FALSE(form.CoolBar->isVisible());
    EXPECT_FALSE(form.Ui().ToolbarItem->isChecked());
    EXPECT_FALSE(form.Ui().StatusBar->isVisible());
    EXPECT_TRUE(form.Ui().TreeDescript->isVisible());
    EXPECT_TRUE(form.Ui().DescriptItem->isChecked());
    EXPECT_EQ(form.TreePanelWidth(), 210);
    EXPECT_EQ(form.pos(), QPoint(30, 40));
    EXPECT_EQ(form.size(), QSize(500, 380));
    // Only JPEG is listed.
    EXPECT_EQ(form.Ui().FileList->Count(), 1);
    // The saved band order, breaks and widths.
    ASSERT_EQ(form.CoolBar->BandCount(), 3);
    EXPECT_EQ(form.CoolBar->Band(0).Control, form.Ui().Toolbar);
    EXPECT_EQ(form.CoolBar->Band(1).Control, form.Ui().LocationPanel);
    EXPECT_EQ(form.CoolBar->Band(2).Control, form.Ui().LogoPanel);
    EXPECT_EQ(form.CoolBar->Band(0).Width, 200);
    EXPECT_TRUE(form.CoolBar->Band(2).Break);
    EXPECT_EQ(form.CoolBar->RowCount(), 2);
    form.close();
    // The layout goes back out as it came in.
    EXPECT_EQ(UnpackBand(Settings.Bars[0]).Control, 2);
    EXPECT_EQ(UnpackBand(Settings.Bars[0]).Width, 200);
    EXPECT_EQ(UnpackBand(Settings.Bars[2]).Control, 3);
    EXPECT_TRUE(UnpackBand(Settings.Bars[2]).Break);
    EXPECT_EQ(Settings.ViewBars, vbDescription);
    EXPECT_EQ(Settings.ViewMode, 1);
    EXPECT_EQ(Settings.ThumbSize, 4);
}

// Another program holding the settings store at the start (flock -x
// registry.reg.lock): the window opens with the settings as they were
// read, says in the status bar, once and legibly, that they will not be
// saved, and its close writes nothing. Without such a holder it says
// nothing and saves as ever.
TEST_F(MainFormTest, SettingsHeldByAnotherProgramAreSaidNotToBeSaved) {
    const struct Case {
        const char* name;
        bool held;
    } cases[] = {{"held by another program", true}, {"free", false}};
    const QString said = "Settings in use: not saved";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            lumi::platform::TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(Settings.SettingsKey, true));
            reg.WriteInteger("Thumb.Size", 4);
            reg.WriteInteger("ViewMode", 0);
        }
        const QByteArray stored = ReadFile(RegistryFilePath());
        const int other = ::open(QFile::encodeName(RegistryFilePath() + ".lock").constData(),
                                 O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        if (c.held) {
            ASSERT_EQ(::flock(other, LOCK_EX), 0);
        }
        LoadSettings();
        EXPECT_EQ(Settings.ThumbSize, 4);
        TMainForm& form = Open({Root + "/photos"});
        EXPECT_EQ(Status() == said, c.held) << Status().toStdString();
        EXPECT_EQ(form.Ui().StatusBar->toolTip().contains("will not be saved this time"), c.held);
        if (c.held) {
            EXPECT_LE(form.Ui().StatusBar->fontMetrics().horizontalAdvance(said),
                      form.Ui().StatusBar->PanelWidth(0) - 5)
                << "cut short in its panel";
        }
        Choose(Root + "/other");
        EXPECT_NE(Status(), said) << "said more than once";
        ::close(other); // the other program is gone by the time the window closes
        form.close();
        EXPECT_EQ(ReadFile(RegistryFilePath()) == stored, c.held);
        Form.reset();
        ResetSettings();
    }
}

TEST_F(MainFormTest, MaximizedWindowReopensMaximizedWithoutTheBounds) {
    Settings.Maximized = true;
    Settings.TopLeft = {10, 10};
    Settings.BottomRight = {110, 110};
    TMainForm& form = Open({Root});
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_NE(form.size(), QSize(100, 100));
    form.close();
    EXPECT_TRUE(Settings.Maximized);
}

TEST_F(MainFormTest, BoundsBeyondTheScreenAreMendedOnCreation) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    {
        // Larger than the screen: the screen's bounds.
        Settings.TopLeft = {50, 50};
        Settings.BottomRight = {50 + screen.width() + 1000, 50 + 300};
        TMainForm form;
        EXPECT_EQ(form.pos(), QPoint(0, 0));
        EXPECT_EQ(form.size(), screen.size());
    }
    {
        // Saved on a screen that is not there any more: pulled into view.
        Settings.TopLeft = {screen.right() + 2000, screen.bottom() + 500};
        Settings.BottomRight = {Settings.TopLeft.x() + 300, Settings.TopLeft.y() + 200};
        TMainForm form;
        EXPECT_EQ(form.size(), QSize(300, 200));
        EXPECT_TRUE(avail.contains(QRect(form.pos(), form.size())))
            << form.pos().x() << "," << form.pos().y();
    }
    for (const QPoint& topLeft : {QPoint(-1, 0), DefaultTopLeft}) {
        // -1, or the defaults a first start reads: no bounds were saved, and
        // the window takes three quarters of the free area, centred.
        Settings.TopLeft = topLeft;
        Settings.BottomRight = DefaultBottomRight;
        TMainForm form;
        EXPECT_EQ(form.size(), QSize(avail.width() * 3 / 4, avail.height() * 3 / 4));
        EXPECT_LE((QRect(form.pos(), form.size()).center() - avail.center()).manhattanLength(), 2);
    }
}

TEST_F(MainFormTest, FirstStartGivesTheTreeRoomForItsNames) {
    LoadSettings();
    TMainForm& form = Open({Root});
    // About 25 characters of the tree's font, a few levels down.
    const int chars = 25 * QFontMetrics(form.Ui().DirTree->font()).averageCharWidth();
    EXPECT_GE(form.TreePanelWidth(), std::min(chars, form.width() / 3));
    EXPECT_GE(form.Ui().DirTree->viewport()->width(), std::min(chars, form.width() / 3) - 40);
    // A width the user gave the pane comes back as it was.
    Settings.DirViewWidth = 230;
    Form.reset();
    TMainForm& again = Open({Root});
    EXPECT_EQ(again.TreePanelWidth(), 230);
}

TEST_F(MainFormTest, GoingToAKnownFolderThatIsMissingSaysSo) {
    TMainForm& form = Open({Root + "/photos"});
    const struct {
        QAction* item;
        QString folder;
        const char* what;
    } cases[] = {{form.Ui().ShowDesktopItem, lumi::controls::DesktopDir(), "desktop folder"},
                 {form.Ui().ShowPersonalItem, lumi::controls::PersonalDir(), "personal folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.folder.isEmpty());
        QDir(c.folder).removeRecursively();
        lumi::platform::Prompt::ClearHistory();
        lumi::platform::Prompt::ScriptAnswer(QMessageBox::Ok);
        c.item->trigger();
        ASSERT_EQ(lumi::platform::Prompt::History().size(), 1u);
        EXPECT_EQ(lumi::platform::Prompt::History()[0].Text,
                  QStringLiteral("Your %1 \"%2\" does not exist.").arg(c.what, c.folder));
        EXPECT_EQ(form.CurDir, Root + "/photos");
    }
}

TEST_F(MainFormTest, SizeButtonsAreAsWideAsTheirCaptions) {
    TMainForm& form = Open({Root});
    for (const auto* b : form.Ui().SSB) {
        SCOPED_TRACE(b->Caption().toStdString());
        // Some room on both sides, so neighbouring captions do not read as one.
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->Caption()) + 6);
        // The five read alike: one width.
        EXPECT_EQ(b->width(), form.Ui().SSB[0]->width());
        EXPECT_EQ(b->height(), form.Ui().SSB[0]->height());
    }
    for (std::size_t i = 1; i < form.Ui().SSB.size(); ++i)
        EXPECT_GE(form.Ui().SSB[i]->x(), form.Ui().SSB[i - 1]->geometry().right() + 1);
    // The panel holds them all and the favourites bar starts behind it.
    EXPECT_EQ(form.Ui().SizePanel->width(), 5 * form.Ui().SSB[0]->width());
    EXPECT_GE(form.Ui().DirPanel->x(), form.Ui().SizePanel->geometry().right());
}

TEST_F(MainFormTest, HistoryButtonsShowTheirArrow) {
    TMainForm& form = Open({Root});
    for (lumi::controls::TBtn* b : {static_cast<lumi::controls::TBtn*>(form.Ui().BackHistBtn),
                                    static_cast<lumi::controls::TBtn*>(form.Ui().ForwHistBtn)}) {
        const QImage glyph = b->Glyph();
        ASSERT_FALSE(glyph.isNull());
        EXPECT_EQ(b->NumGlyphs(), 1);
        // A triangle pointing down: rows of 7, 5, 3 and 1 black pixels.
        for (int y = 0; y < glyph.height(); ++y) {
            int black = 0;
            for (int x = 0; x < glyph.width(); ++x)
                black += glyph.pixel(x, y) == qRgb(0, 0, 0);
            EXPECT_EQ(black, 7 - 2 * y) << "row " << y;
        }
        EXPECT_LE(glyph.width(), b->width());
        // Painting built the image of the state the button is in (disabled at first).
        QApplication::processEvents();
        b->repaint();
        EXPECT_FALSE(b->GlyphObject().StateImage(b->State()).isNull());
    }
}

TEST_F(MainFormTest, PlainToolPanelWithoutBandBarKeepsTheLocationWidth) {
    TMainForm::SetCoolBarAvailable(false);
    Settings.Bars = {PackBand({190, true, 2}), 77, 88};
    {
        TMainForm& form = Open({Root});
        EXPECT_EQ(form.CoolBar, nullptr);
        EXPECT_EQ(form.ToolbarHost, form.Ui().ToolPanel);
        EXPECT_TRUE(form.Ui().ToolPanel->isVisible());
        EXPECT_EQ(form.Ui().LocationPanel->width(), 190);
        form.close();
    }
    // Only the low 16 bits of Bar0 change.
    EXPECT_EQ(UnpackBand(Settings.Bars[0]).Width, 190);
    EXPECT_EQ(UnpackBand(Settings.Bars[0]).Control, 2);
    EXPECT_TRUE(UnpackBand(Settings.Bars[0]).Break);
    EXPECT_EQ(Settings.Bars[1], 77);
    EXPECT_EQ(Settings.Bars[2], 88);
}

TEST_F(MainFormTest, TheStatusShowsHowFarAFolderIsRead) {
    Settings.ViewBars = vbToolBar | vbDescription | vbStatusBar;
    // Enough entries that the reading takes a while on any machine.
    const QString big = Root + "/big";
    QDir().mkpath(big);
    const QByteArray source = QFile::encodeName(Root + "/photos/a.jpg");
    for (int i = 0; i < 30000; ++i)
        ASSERT_EQ(::link(source.constData(), QFile::encodeName(big + QString("/p%1.jpg").arg(i)).constData()),
                  0);
    TMainForm& form = Open({Root});
    QStringList shown;
    const auto progress = form.Ui().FileList->OnReadProgress;
    form.Ui().FileList->OnReadProgress = [&](TJPEGFileListView* list, std::size_t read) {
        progress(list, read);
        shown << Status();
    };
    Choose(big);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.back(), "Reading directory... 30002 entries") << "every entry, with . and ..";
    EXPECT_EQ(Status(), "30000 file(s)");
    EXPECT_EQ(form.Ui().FileList->Count(), 30000);
    EXPECT_FALSE(form.Busy);
}

TEST_F(MainFormTest, FolderChangeUpdatesCaptionTextsCountAndHistory) {
    Settings.ViewBars = vbToolBar | vbDescription | vbStatusBar;
    TMainForm& form = Open({Root});
    EXPECT_EQ(form.windowTitle(), "Lumiscope - " + Root);
    EXPECT_EQ(form.Ui().ListDescript->text(), " Image files in " + Root);
    Choose(Root + "/photos");
    EXPECT_EQ(form.CurDir, Root + "/photos");
    EXPECT_EQ(form.windowTitle(), "Lumiscope - " + Root + "/photos");
    EXPECT_EQ(form.Ui().ListDescript->text(), " Image files in photos");
    EXPECT_EQ(Status(), "3 file(s)");
    EXPECT_EQ(form.Ui().FileList->Directory(), Root + "/photos");
    EXPECT_FALSE(form.Busy);
    EXPECT_EQ(form.Ui().DirMonitor->Directory(), Root + "/photos");
    EXPECT_TRUE(form.Ui().DirMonitor->Active());
    EXPECT_TRUE(form.Ui().BackBtn->isEnabled());
    EXPECT_TRUE(form.Ui().GoBackItem->isEnabled());
    EXPECT_FALSE(form.Ui().ForwBtn->isEnabled());

    Choose(Root + "/empty");
    EXPECT_EQ(Status(), "0 file(s)");
    // Back, forward and parent go through the tree.
    form.BackBtnClick();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root + "/photos");
    EXPECT_TRUE(form.Ui().ForwBtn->isEnabled());
    form.ForwBtnClick();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root + "/empty");
    form.UpDirBtnClick();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root);
    // The drive's root has no parent.
    form.UpDirBtnClick();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root);
}

// Back and Forward always lead to the folders the window showed, also after
// a step that had nothing to show.
TEST_F(MainFormTest, HistoryRecordsEveryFolderShownAfterAStep) {
    TMainForm& form = Open({Root + "/photos"});
    // F5 records the folder again; Back onto that entry shows nothing new.
    QTest::keyClick(&form, Qt::Key_F5);
    WaitFolderShown(*Form);
    form.BackBtnClick();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root + "/photos");
    EXPECT_FALSE(form.Ui().BackBtn->isEnabled());
    EXPECT_TRUE(form.Ui().ForwBtn->isEnabled());
    Choose(Root + "/other");
    EXPECT_TRUE(form.Ui().BackBtn->isEnabled());
    EXPECT_FALSE(form.Ui().ForwBtn->isEnabled());

    // Back to a folder deleted meanwhile (here from the tree) cannot show it.
    Choose(Root + "/empty");
    Choose(Root + "/photos/sub");
    lumi::platform::Prompt::ScriptAnswer(QMessageBox::Yes);
    form.Ui().DirTree->DeleteFolder(form.Ui().DirTree->FindPathNode(Root + "/empty"));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(form.Ui().DirTree);
    ASSERT_FALSE(QDir(Root + "/empty").exists());
    ASSERT_EQ(form.CurDir, Root + "/photos/sub");
    form.BackBtnClick();
    WaitFolderShown(*Form);
    ASSERT_EQ(form.CurDir, Root + "/photos/sub") << form.CurDir.toStdString();
    EXPECT_TRUE(form.Ui().BackBtn->isEnabled());
    EXPECT_FALSE(form.Ui().ForwBtn->isEnabled()) << "nothing lies ahead of the folder shown";
    Choose(Root + "/other");
    form.BackBtnClick();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root + "/photos/sub");
    form.ForwBtnClick();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root + "/other");
    EXPECT_FALSE(form.Ui().ForwBtn->isEnabled());
}

TEST_F(MainFormTest, LocationBoxFollowsAndLeadsTheTree) {
    TMainForm& form = Open({Root});
    Choose(Root + "/photos");
    EXPECT_EQ(form.Ui().DirEdit->Directory(), Root + "/photos");
    EXPECT_EQ(form.Ui().DirEdit->currentText(), Root + "/photos");
    // A path typed into the box selects it in the tree, which reads it.
    form.Ui().DirEdit->EnterPath(Root + "/empty");
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root + "/empty");
    EXPECT_EQ(form.Ui().DirTree->GetDirectory(), Root + "/empty");
    EXPECT_EQ(Status(), "0 file(s)");
    // A folder that is not there is said to be missing; the window stays.
    lumi::platform::Prompt::ClearHistory();
    lumi::platform::Prompt::ScriptAnswer(QMessageBox::Ok);
    form.Ui().DirEdit->EnterPath(Root + "/gone");
    WaitFolderShown(*Form);
    ASSERT_EQ(lumi::platform::Prompt::History().size(), 1u);
    EXPECT_EQ(lumi::platform::Prompt::History()[0].Text, "The folder \"" + Root + "/gone\" does not exist.");
    EXPECT_EQ(form.CurDir, Root + "/empty");
    EXPECT_EQ(form.Ui().DirEdit->Directory(), Root + "/empty");
}

TEST_F(MainFormTest, F5ReloadsTheSameFolderAndChoosingItAgainDoesNot) {
    TMainForm& form = Open({Root + "/photos"});
    ASSERT_EQ(form.Ui().FileList->Count(), 3);
    form.Ui().DirMonitor->SetActive(false); // only the commands may re-read here
    WriteFile(Root + "/photos/d.jpg", "new");
    form.DirTreeDirChange();
    WaitFolderShown(*Form);
    EXPECT_EQ(form.Ui().FileList->Count(), 3);
    EXPECT_EQ(Status(), "3 file(s)");
    QTest::keyClick(&form, Qt::Key_F5);
    WaitFolderShown(*Form);
    EXPECT_EQ(form.Ui().FileList->Count(), 4);
    EXPECT_EQ(Status(), "4 file(s)");
}

TEST_F(MainFormTest, OwnRenameSwallowsExactlyOneNotification) {
    TMainForm& form = Open({Root + "/photos"});
    ASSERT_EQ(form.Ui().FileList->Count(), 3);
    // The browser's own rename counts one notification to skip.
    form.Folders().ExpectOwnRename("a.jpg", "z.jpg");
    ASSERT_EQ(form.IgnoreChanges, 1);
    ASSERT_TRUE(QFile::rename(Root + "/photos/a.jpg", Root + "/photos/z.jpg"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.IgnoreChanges == 0; }, 5000));
    EXPECT_EQ(form.Ui().FileList->Item(0)->Caption(), "a.jpg");
    // The next change on disk refreshes.
    WriteFile(Root + "/photos/e.gif", "new");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Ui().FileList->Count() == 4; }, 5000));
    EXPECT_EQ(Status(), "4 file(s)");
    QStringList names;
    for (int i = 0; i < form.Ui().FileList->Count(); ++i)
        names << form.Ui().FileList->Item(i)->Caption();
    EXPECT_TRUE(names.contains("z.jpg"));
    EXPECT_FALSE(names.contains("a.jpg"));
}

TEST_F(MainFormTest, FolderChangeResetsSkippedNotifications) {
    TMainForm& form = Open({Root + "/photos"});
    form.IgnoreChanges = 2; // a rename whose notification never came
    Choose(Root + "/other");
    EXPECT_EQ(form.IgnoreChanges, 0);
    WriteFile(Root + "/other/y.jpg", "new");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Ui().FileList->Count() == 2; }, 5000));
}

TEST_F(MainFormTest, NotificationDuringAFolderChangeIsSkipped) {
    TMainForm& form = Open({Root + "/photos"});
    form.Ui().DirMonitor->SetActive(false);
    WriteFile(Root + "/photos/d.jpg", "new");
    form.Busy = true;
    form.DirMonitorFilesChange();
    EXPECT_EQ(form.Ui().FileList->Count(), 3);
    form.Busy = false;
    form.DirMonitorFilesChange();
    EXPECT_EQ(form.Ui().FileList->Count(), 4);
    EXPECT_EQ(Status(), "4 file(s)");
}

TEST_F(MainFormTest, ChangedKindsReReadOnceAndUnchangedDoNot) {
    TMainForm& form = Open({Root + "/photos"});
    ASSERT_EQ(form.Ui().FileList->Count(), 3);
    form.SetImageFormats(lumi::formats::TImageFormats{lumi::formats::ifGIF});
    EXPECT_EQ(form.Ui().FileList->Count(), 1);
    EXPECT_EQ(Status(), "1 file(s)");
    WriteFile(Root + "/photos/f.gif", "new");
    form.Ui().DirMonitor->SetActive(false);
    form.SetImageFormats(lumi::formats::TImageFormats{lumi::formats::ifGIF});
    EXPECT_EQ(form.Ui().FileList->Count(), 1);
}

TEST_F(MainFormTest, CloseStopsTheHeaderReaderFirstAndWritesTheSettings) {
    Settings.ViewMode = vmDetails;
    TMainForm& form = Open({Root + "/photos"});
    std::atomic<bool> release{false};
    std::atomic<int> reads{0};
    form.Ui().FileList->SetInfoReader(
        [&](lumi::formats::TImageFormat, const QString&, lumi::formats::TUniInfoRec&) {
            ++reads;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        });
    form.RefreshItemClick(); // a new listing with the slow reader
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.load() >= 1; }, 5000));
    ASSERT_TRUE(form.Ui().FileList->ThreadRunning());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    form.close();
    releaser.join();
    EXPECT_FALSE(form.Ui().FileList->ThreadRunning());
    EXPECT_FALSE(form.Ui().FileList->AutoScan());
    EXPECT_FALSE(form.Ui().DirMonitor->Active());
    EXPECT_LE(reads.load(), 2);
    // Byte 1 of "SaveDir" is set by default: the last folder is the start folder.
    EXPECT_EQ(Settings.StartDir, Root + "/photos");
    ASSERT_TRUE(QFile::exists(RegistryFilePath()));
    ResetSettings();
    LoadSettings();
    EXPECT_EQ(Settings.ViewMode, 1);
}

TEST_F(MainFormTest, ClosingWritesTheBoundsThatTheNextStartReads) {
    {
        TMainForm& form = Open({Root});
        form.resize(700, 500);
        form.move(40, 60);
        QTest::qWait(20);
        form.close();
    }
    ResetSettings();
    LoadSettings();
    EXPECT_EQ(Settings.BottomRight.x() - Settings.TopLeft.x(), 700);
    EXPECT_EQ(Settings.BottomRight.y() - Settings.TopLeft.y(), 500);
    TMainForm again;
    EXPECT_EQ(again.size(), QSize(700, 500));
    EXPECT_EQ(again.pos(), QPoint(40, 60));
}

TEST_F(MainFormTest, StartFolderFromParameterOrSettings) {
    Settings.SaveDir = {1, 0, 0, 0};
    Settings.StartDir = Root + "/other";
    const struct {
        QString param;
        QString shown;
    } cases[] = {
        {Root + "/photos", Root + "/photos"},            // a folder
        {Root + "/photos/b.gif", Root + "/photos"},      // a file: its folder
        {Root + "/photos/missing.jpg", Root + "/other"}, // nothing: the start folder
        {QString(), Root + "/other"},                    // no parameter
    };
    for (const auto& c : cases) {
        FavoriteDirs.clear();
        TMainForm& form = Open(c.param.isEmpty() ? QStringList{} : QStringList{c.param});
        EXPECT_EQ(form.CurDir, c.shown) << c.param.toStdString();
        EXPECT_EQ(form.Ui().FileList->Directory(), c.shown);
        EXPECT_TRUE(form.Ui().GotoStartItem->isVisible());
        // A fixed start folder becomes a favourite once, and only when it is used.
        EXPECT_EQ(FavoriteDirs.count(Root + "/other"), c.shown == Root + "/other" ? 1 : 0);
        Form.reset();
    }
    // The last folder instead of a fixed one adds no favourite.
    Settings.SaveDir = {1, 1, 0, 0};
    FavoriteDirs.clear();
    Open();
    EXPECT_EQ(Form->CurDir, Root + "/other");
    EXPECT_TRUE(FavoriteDirs.isEmpty());
}

TEST_F(MainFormTest, DeclinedDeleteOfTheShownFolderKeepsItWatched) {
    TMainForm& form = Open({Root + "/photos"});
    ASSERT_TRUE(form.Ui().DirMonitor->Active());
    // The shell asks before the folder goes; the answer is No.
    lumi::platform::Prompt::ScriptAnswer(QMessageBox::No);
    form.DelDirItemClick();
    EXPECT_TRUE(QDir(Root + "/photos").exists());
    EXPECT_TRUE(form.Ui().DirMonitor->Active());
    EXPECT_EQ(form.CurDir, Root + "/photos");
}

TEST_F(MainFormTest, TreePopupCommandsActOnTheContextNode) {
    TMainForm& form = Open({Root + "/photos"});
    QString opened;
    auto old = TMainForm::OpenFolderWindow;
    TMainForm::OpenFolderWindow = [&](const QString& f) { opened = f; };
    form.OpenDirItemClick();
    TMainForm::OpenFolderWindow = old;
    EXPECT_EQ(opened, Root + "/photos");
    EXPECT_EQ(form.Ui().TreePopupMenu->defaultAction(), form.Ui().ShowDirItem);
    EXPECT_EQ(form.Ui().ShowDirItem->text(), "&View");
    EXPECT_EQ(form.Ui().RefreshItem->shortcut(), QKeySequence(Qt::Key_F5));
}

TEST_F(MainFormTest, ViewSwitchesAndBarToggles) {
    TMainForm& form = Open({Root + "/photos"});
    form.ListeClick();
    EXPECT_EQ(form.ViewMode, 0);
    EXPECT_EQ(form.Ui().Pages->currentIndex(), 1);
    EXPECT_EQ(form.Ui().FileList->ViewStyle(), lumi::controls::vsList);
    EXPECT_FALSE(form.Ui().FileList->AutoScan());
    EXPECT_TRUE(form.Ui().ListeBtn->Down());
    EXPECT_FALSE(form.Ui().ThumbBtn->Down());
    EXPECT_FALSE(form.Ui().SizePanel->isVisible());
    form.StatusBarItemClick();
    EXPECT_FALSE(form.Ui().StatusBar->isVisible());
    EXPECT_FALSE(form.Ui().SizePanel->isVisible());
    EXPECT_FALSE(form.Ui().DirPanel->isVisible());
    form.ToolbarItemClick();
    EXPECT_FALSE(form.ToolbarHost->isVisible());
    form.DescriptItemClick();
    EXPECT_TRUE(form.Ui().ListDescript->isVisible());
    form.StoreWindowState();
    EXPECT_EQ(Settings.ViewBars, vbDescription);
    EXPECT_EQ(Settings.ViewMode, 0);
}

TEST(MainFormScale, FontFollowsThePixelsPerInch) {
    TMainForm form;
    form.ScaleControls(120);
    EXPECT_EQ(form.FontHeight(), 16);
    form.ScaleControls(96);
    EXPECT_EQ(form.FontHeight(), 13);
}

TEST(MainFormGlyph, TwoStateGlyphSplitsTheBitmapInHalves) {
    QImage source(32, 16, QImage::Format_RGB32);
    source.fill(Qt::red);
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x)
            source.setPixel(x, y, qRgb(0, 0, 255));
    lumi::controls::TBtn button;
    TMainForm::MakeTwoStateGlyph(&button, source);
    ASSERT_EQ(button.Glyph().size(), QSize(16, 16));
    ASSERT_EQ(button.ColdGlyph().size(), QSize(16, 16));
    EXPECT_EQ(button.Glyph().pixel(15, 0), qRgb(255, 0, 0));
    EXPECT_EQ(button.ColdGlyph().pixel(0, 0), qRgb(0, 0, 255));
}

TEST_F(MainFormTest, RenameOfTheShownFolderFollowsWithoutReading) {
    Settings.ViewBars = vbToolBar | vbDescription | vbStatusBar;
    TMainForm& form = Open({Root + "/photos"});
    ASSERT_EQ(Status(), "3 file(s)");
    form.Ui().DirMonitor->SetActive(false);
    WriteFile(Root + "/photos/d.jpg", "not read by a rename");
    QString name = "renamed";
    form.Ui().DirTree->Edited(form.Ui().DirTree->Selected(), name);
    // The tree reports the rename through posted commands.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(form.Ui().DirTree);
    EXPECT_EQ(form.windowTitle(), "Lumiscope - " + Root + "/renamed");
    EXPECT_EQ(form.Ui().ListDescript->text(), " Image files in renamed");
    EXPECT_EQ(form.Ui().FileList->Directory(), Root + "/renamed");
    EXPECT_EQ(form.Ui().FileList->Count(), 3);
    EXPECT_EQ(Status(), "3 file(s)");
}

TEST_F(MainFormTest, DeletedShownFolderIsNoLongerWatched) {
    TMainForm& form = Open({Root + "/photos"});
    lumi::platform::Prompt::ScriptAnswer(QMessageBox::Yes);
    form.DelDirItemClick();
    EXPECT_FALSE(QDir(Root + "/photos").exists());
    EXPECT_FALSE(form.Ui().DirMonitor->Active() && form.Ui().DirMonitor->Directory() == Root + "/photos");
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(form.Ui().DirTree);
    WaitFolderShown(form);
    // The tree shows another folder now, and the monitor watches that one.
    EXPECT_NE(form.CurDir, Root + "/photos");
    EXPECT_TRUE(QDir(form.CurDir).exists());
    EXPECT_EQ(form.Ui().DirMonitor->Directory(), form.CurDir);
    EXPECT_TRUE(form.Ui().DirMonitor->Active());
}

// The shown folder deleted and made again at the same path from outside:
// the window watches the new folder, whether it is back before the report
// of its going or only later, while the window shows its parent and looks
// for it.
TEST_F(MainFormTest, AShownFolderMadeAgainIsWatchedAgain) {
    TMainForm& form = Open({Root + "/photos"});
    const QString shown = Root + "/photos";
    ASSERT_TRUE(form.Ui().DirMonitor->Watching());

    // Back at once: the report finds it and watches it again.
    ASSERT_TRUE(QDir(shown).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(shown));
    WriteFile(shown + "/n1.jpg", "new");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Ui().FileList->Count() == 1; }, 5000));
    EXPECT_TRUE(form.Ui().DirMonitor->Watching());
    WriteFile(shown + "/n2.jpg", "new");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Ui().FileList->Count() == 2; }, 5000));

    // Back only after the report: the window shows the parent meanwhile
    // and finds the folder by itself.
    ASSERT_TRUE(QDir(shown).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.CurDir == Root; }, 5000));
    WaitFolderShown(form);
    EXPECT_EQ(form.Ui().FileList->Directory(), Root);
    EXPECT_EQ(Status(), "The folder " + shown + " no longer exists. 0 file(s)");
    EXPECT_EQ(form.Ui().DirMonitor->Directory(), Root);
    ASSERT_TRUE(QDir().mkpath(shown));
    WriteFile(shown + "/n3.jpg", "new");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form.CurDir == shown && form.Ui().FileList->Count() == 1; }, 3000));
    EXPECT_EQ(Status(), "1 file(s)");
    EXPECT_TRUE(form.Ui().DirMonitor->Watching());
    WriteFile(shown + "/n4.jpg", "new");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Ui().FileList->Count() == 2; }, 5000));
}

// A tool that makes its output folder anew, run from a shell while the
// window shows that folder: the copied file is listed within 3 s, however
// long the folder was missing.
TEST_F(MainFormTest, AFolderRecreatedByAShellListsItsNewFile) {
    const struct Case {
        const char* name;
        const char* pause; // between the delete and the new folder
    } cases[] = {
        {"at once", ""}, {"after half a second", "sleep 0.5 && "}, {"after two seconds", "sleep 2 && "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = Root + "/pics";
        ASSERT_TRUE(QDir().mkpath(shown));
        WriteFile(shown + "/old.jpg", "old");
        TMainForm& form = Open({shown});
        ASSERT_EQ(form.Ui().FileList->Count(), 1);
        const QString script = QStringLiteral("rm -r '%1' && %2mkdir '%1' && cp '%3' '%1/'")
                                   .arg(shown, QString::fromLatin1(c.pause), Root + "/other/x.jpg");
        std::atomic<bool> done{false};
        int exitCode = -1;
        std::thread shell([&] {
            exitCode = RunTool("sh", {"-c", script}, 10000).ExitCode;
            done = true;
        });
        const bool ran = QTest::qWaitFor([&] { return done.load(); }, 10000);
        shell.join();
        ASSERT_TRUE(ran);
        ASSERT_EQ(exitCode, 0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return form.Ui().FileList->Count() == 1 && form.Ui().FileList->Item(0)->Caption() == "x.jpg";
            },
            3000));
        EXPECT_EQ(form.CurDir, shown);
        EXPECT_EQ(Status(), "1 file(s)");
        Form.reset();
        QDir(shown).removeRecursively();
    }
}

// The names of a tree node's children, in the tree's order.
static QStringList ChildNames(const QTreeWidgetItem* node) {
    QStringList names;
    for (int i = 0; node && i < node->childCount(); ++i)
        names << node->child(i)->text(0);
    return names;
}

// The tree follows the shown folder on disk: subfolders made or deleted
// from outside come and go at their sorted place when the monitor reports
// them, F5 reads them again, and F5 on a shown folder that is gone shows
// its parent.
TEST_F(MainFormTest, TheTreeFollowsTheShownFolderOnDisk) {
    TMainForm& form = Open({Root + "/photos"});
    const auto children = [&] { return ChildNames(form.Ui().DirTree->Selected()); };
    ASSERT_EQ(children(), QStringList{"sub"});
    QDir().mkpath(Root + "/photos/album");
    EXPECT_TRUE(QTest::qWaitFor([&] { return children() == QStringList({"album", "sub"}); }, 5000));
    ASSERT_TRUE(QDir(Root + "/photos/sub").removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return children() == QStringList({"album"}); }, 5000));

    form.Ui().DirMonitor->SetActive(false);
    QDir().mkpath(Root + "/photos/zoo");
    QTest::keyClick(&form, Qt::Key_F5);
    WaitFolderShown(*Form);
    EXPECT_EQ(children(), QStringList({"album", "zoo"}));
    EXPECT_EQ(form.CurDir, Root + "/photos");

    form.Ui().DirTree->SetDirectory(Root + "/photos/zoo");
    ASSERT_EQ(form.CurDir, Root + "/photos/zoo");
    ASSERT_TRUE(QDir(Root + "/photos/zoo").removeRecursively());
    QTest::keyClick(&form, Qt::Key_F5);
    WaitFolderShown(*Form);
    EXPECT_EQ(form.CurDir, Root + "/photos");
    EXPECT_EQ(children(), QStringList{"album"});
    EXPECT_EQ(form.Ui().FileList->Count(), 3);
}

// A photo another program writes into the shown folder is listed once the
// monitor reports it, with the count in the status bar; a report about
// files alone leaves the tree's subfolders unread (listing them means a
// pass over the whole folder), one about a folder does not.
TEST_F(MainFormTest, ANewPhotoIsListedAfterTheMonitorsReport) {
    TMainForm& form = Open({Root + "/photos"});
    TJPEGFileListView* list = form.Ui().FileList;
    const int before = list->Count();
    ASSERT_TRUE(form.Ui().DirMonitor->Watching());
    const auto listed = [&](const QString& name) {
        for (int i = 0; i < list->Count(); ++i)
            if (list->Item(i)->Caption() == name) return true;
        return false;
    };
    form.Ui().DirTree->ResetStats();
    WriteFile(Root + "/photos/new photo.jpg", "x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed("new photo.jpg"); }, 5000));
    EXPECT_EQ(list->Count(), before + 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == QString("%1 file(s)").arg(before + 1); }, 5000))
        << Status().toStdString();
    EXPECT_EQ(form.Ui().DirTree->Stats().Reads, 0u);

    QDir().mkpath(Root + "/photos/album");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return ChildNames(form.Ui().DirTree->Selected()).contains("album"); }, 5000));
    EXPECT_GT(form.Ui().DirTree->Stats().Reads, 0u);
}

// Reports that come while a refresh plans (the list lets messages through
// meanwhile) are taken by one more refresh after it, never by one inside
// it; a refresh overtaken by a folder change tells nothing of its result.
TEST_F(MainFormTest, ReportsDuringARefreshAreTakenAfterItAndAFolderChangeDropsIt) {
    TMainForm& form = Open({Root + "/photos"});
    form.Ui().DirMonitor->SetActive(false);
    TFolderPane& pane = form.Folders();
    const auto reread = pane.RereadFolder;
    const auto reported = pane.OnFolderReread;
    int depth = 0, deepest = 0, rereads = 0, told = 0;
    std::function<void()> meanwhile;
    pane.RereadFolder = [&] {
        ++rereads;
        deepest = std::max(deepest, ++depth);
        if (meanwhile) {
            const std::function<void()> run = std::move(meanwhile);
            meanwhile = nullptr;
            run();
        }
        const int n = reread();
        --depth;
        return n;
    };
    pane.OnFolderReread = [&](int n) {
        ++told;
        reported(n);
    };
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        int rereads, told;
        QString shown;
    } const cases[] = {
        {"two reports meanwhile",
         [&] {
             form.DirMonitorFilesChange();
             form.DirMonitorFilesChange();
         },
         2, 2, Root + "/photos"},
        {"another folder meanwhile", [&] { form.Ui().DirTree->SetDirectory(Root + "/photos/sub"); }, 1, 0,
         Root + "/photos/sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.Ui().DirTree->SetDirectory(Root + "/photos");
        ASSERT_EQ(form.CurDir, Root + "/photos");
        rereads = told = deepest = 0;
        meanwhile = c.meanwhile;
        form.DirMonitorFilesChange();
        EXPECT_EQ(rereads, c.rereads);
        EXPECT_EQ(deepest, 1) << "no refresh inside another";
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(form.CurDir, c.shown);
        EXPECT_EQ(form.Ui().FileList->Directory(), c.shown);
    }
}

// The folders a tree node should show: its folder's subfolders on disk,
// in the tree's order.
static QStringList RealChildren(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), lumi::platform::DisplayNameLess);
    return names;
}

// The shown folder renamed or removed from outside while the monitor runs:
// the window goes to the nearest folder that exists, says that the shown one
// is gone, the tree shows that folder's real children and follows it from
// then on, and F5 neither doubles nor hides a folder.
TEST_F(MainFormTest, TheTreeStaysTrueWhenTheShownFolderGoesFromOutside) {
    struct Case {
        const char* name;
        const char* shown;  // below Root
        const char* remain; // the nearest folder left, below Root ("" for Root)
        std::function<bool(const QString& root)> change;
    } const cases[] = {
        {"renamed", "photos", "",
         [](const QString& r) { return QFile::rename(r + "/photos", r + "/photos renamed"); }},
        {"removed", "photos", "", [](const QString& r) { return QDir(r + "/photos").removeRecursively(); }},
        {"renamed by a shell", "photos", "",
         [](const QString& r) {
             return RunTool("mv", {r + "/photos", r + "/moved"}, 5000).ExitCode == 0;
         }},
        {"removed with its parent", "photos/sub", "",
         [](const QString& r) { return QDir(r + "/photos").removeRecursively(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Root).removeRecursively();
        for (const char* d : {"photos/sub/deep", "alpha", "beta", "zeta"})
            QDir().mkpath(Root + "/" + d);
        WriteFile(Root + "/top.jpg", "x");
        const QString shown = Root + "/" + c.shown;
        const QString remain = *c.remain ? Root + "/" + c.remain : Root;
        TMainForm& form = Open({shown});
        ASSERT_EQ(form.CurDir, shown);
        ASSERT_TRUE(form.Ui().DirMonitor->Watching());
        ASSERT_TRUE(c.change(Root));
        const auto moved = [&] { return form.CurDir == remain && form.Ui().FileList->Directory() == remain; };
        ASSERT_TRUE(QTest::qWaitFor(moved, 5000)) << form.CurDir.toStdString();
        WaitFolderShown(form);
        TDirTreeNode* node = form.Ui().DirTree->Selected();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(form.Ui().DirTree->GetNodePath(node), remain);
        EXPECT_TRUE(Status().contains("no longer exists")) << Status().toStdString();
        EXPECT_TRUE(Status().contains(shown)) << Status().toStdString();
        EXPECT_EQ(ChildNames(node), RealChildren(remain));
        // The tree follows the folder it shows now.
        QDir().mkpath(remain + "/made later");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return ChildNames(form.Ui().DirTree->Selected()) == RealChildren(remain); }, 5000))
            << ChildNames(form.Ui().DirTree->Selected()).join(",").toStdString();
        // F5 over changes the monitor did not see.
        form.Ui().DirMonitor->SetActive(false);
        QFile::rename(remain + "/alpha", remain + "/omega");
        QDir().mkpath(remain + "/gamma");
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(&form, Qt::Key_F5);
            WaitFolderShown(*Form);
            EXPECT_EQ(form.CurDir, remain);
            EXPECT_EQ(ChildNames(form.Ui().DirTree->Selected()), RealChildren(remain));
        }
        Form.reset();
    }
}

// A shown folder without subfolders gets its first one from outside within
// a second or so of the monitor's report, many more as they keep coming,
// and F5 brings in one the monitor missed.
TEST_F(MainFormTest, TheFirstSubfoldersOfAFolderWithoutAnyShowInTheTree) {
    TMainForm& form = Open({Root + "/empty"});
    const auto children = [&] { return ChildNames(form.Ui().DirTree->Selected()); };
    ASSERT_EQ(children(), QStringList{});
    QDir().mkpath(Root + "/empty/first");
    EXPECT_TRUE(QTest::qWaitFor([&] { return children() == QStringList{"first"}; }, 5000));
    QStringList made{"first"};
    for (int i = 0; i < 200; ++i) {
        made << QStringLiteral("new %1").arg(i, 3, 10, QChar('0'));
        QDir().mkpath(Root + "/empty/" + made.last());
    }
    std::sort(made.begin(), made.end(), lumi::platform::DisplayNameLess);
    EXPECT_TRUE(QTest::qWaitFor([&] { return children() == made; }, 5000));

    form.Ui().DirMonitor->SetActive(false);
    QDir().mkpath(Root + "/empty/zz missed");
    QTest::keyClick(&form, Qt::Key_F5);
    WaitFolderShown(*Form);
    EXPECT_TRUE(children().contains("zz missed"));
}

// A folder the user may not read says so, and why, where the count would
// be. Root reads every folder, so the folder is chosen as nobody.
TEST_F(MainFormTest, AFolderThatCannotBeReadSaysWhy) {
    const QString locked = Root + "/locked";
    ASSERT_TRUE(QDir().mkpath(locked));
    WriteFile(locked + "/unseen.jpg", "x");
    TMainForm& form = Open({Root + "/photos"});
    {
        TIdsOfNobody nobody({Root});
        ASSERT_TRUE(nobody.Active());
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0300), 0);
        Choose(locked);
        EXPECT_EQ(form.CurDir, locked);
        EXPECT_EQ(form.Ui().FileList->Count(), 0);
        EXPECT_EQ(Status(), "Cannot read folder: " + QString::fromLocal8Bit(std::strerror(EACCES)));
        ::chmod(QFile::encodeName(locked).constData(), 0755);
    }
    Choose(Root + "/photos");
    EXPECT_EQ(Status(), "3 file(s)");
}
