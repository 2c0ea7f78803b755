// The main window's clipboard and drag and drop as a real headless window
// over temporary folders: copy and paste of files through the clipboard in
// the formats other programs use, the picture copy and the picture paste
// dialog, the Edit menu's paste item, drops onto the list, the grid and the
// folder tree with the modifier keys, and a drag out of the list. Every
// question and dialog is answered by a scripted user.
#include "../controls/FakeMounts.h"
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/BmpPaste.h"
#include "browser/Favorites.h"
#include "browser/FileNameList.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/ReqOverwrite.h"
#include "controls/DirMonitor.h"
#include "controls/DirTree.h"
#include "controls/DragSrc.h"
#include "controls/DropTrg.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "platform/DropFiles.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::controls::TDragOutcome;
using lumi::controls::TMyDropSource;
using lumi::platform::mrCancel;
using lumi::platform::mrNone;
using lumi::platform::Prompt;
namespace dnd = lumi::platform;

namespace {

// Short form for the application clipboard, used by every test and by the fixture's setup and
// teardown.
QClipboard& Clip() {
    return *QGuiApplication::clipboard();
}

// Copies and moves run on workers and end later: waits until those of every
// main window are over.
void SettleFileOps() {
    // Taken before waiting: a progress window may be freed while messages run.
    QList<QPointer<TMainForm>> forms;
    // The windows are collected first; the QPointers then let a window freed while messages are
    // pumped count as finished instead of leaving a dangling pointer.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TMainForm*>(w)) forms << form;
    // Each window gets up to 60000 ms; a timeout records a failure but the loop still goes on to
    // the next window.
    for (const QPointer<TMainForm>& form : forms)
        EXPECT_TRUE(
            lumi::platform::PumpUntil([form] { return !form || !form->FileOperationsRunning(); }, 60000));
}

// Delivers a drag enter, over and drop to w as Qt's drag handling would; true
// when the drop was accepted, once what it started is over.
bool DropOn(QWidget* w, QPoint pos, const QMimeData* data, Qt::DropActions offered,
            Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // Each event starts ignored, so isAccepted reports only what the widget's own handler decided;
    // the drop carries no button because the drop ends a mouse release.
    QDragEnterEvent enter(pos, offered, data, Qt::LeftButton, keys);
    enter.ignore();
    QApplication::sendEvent(w, &enter);
    QDragMoveEvent move(pos, offered, data, Qt::LeftButton, keys);
    move.ignore();
    QApplication::sendEvent(w, &move);
    QDropEvent drop(QPointF(pos), offered, data, Qt::NoButton, keys);
    drop.ignore();
    QApplication::sendEvent(w, &drop);
    SettleFileOps();
    return drop.isAccepted();
}

// Files as another program's file manager offers them.
std::unique_ptr<QMimeData> UriData(const QStringList& paths) {
    // Returned as a unique_ptr; callers that give it to the clipboard release it there, since
    // QClipboard takes ownership of the mime data.
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The global position is mapped from w, so a handler that reads either coordinate sees the
    // same point.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class MainClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = FreshDir("mainclipboard");
        Src = Root + "/src";
        Dst = Root + "/dst";
        Other = Root + "/other";
        QDir().mkpath(Dst);
        QDir().mkpath(Other);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            ASSERT_TRUE(WriteFile(Src + "/" + name, QByteArray("source ") + name));
        for (const char* name : {"a.jpg", "x.jpg"})
            ASSERT_TRUE(WriteFile(Other + "/" + name, QByteArray("other ") + name));
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        QFile::remove(lumi::platform::RegistryFilePath());
        ResetSettings();
        // Favourites, preview, view mode and clipboard are reset so that no test inherits what an
        // earlier test left behind.
        FavoriteDirs.clear();
        Settings.ShowPreview = false;
        Settings.ViewMode = vmList;
        Clip().clear();
    }
    void TearDown() override {
        // The form is freed before the fake computer it was built over; delete on a null
        // BmpPasteDlg does nothing.
        Form.reset();
        delete BmpPasteDlg;
        Fake.reset();
        Clip().clear();
        ResetSettings();
    }
    TMainForm& Open() {
        // Assigning a new form frees any form an earlier Open built, which is how the loops below
        // start each case with a fresh window.
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Src});
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
        // The directory monitor is switched off only after the folder has been listed.
        Form->Ui().DirMonitor->SetActive(false);
        return *Form;
    }
    static QStringList Files(const QString& folder) {
        // Only files, sorted by name; the expected lists below follow this order, e.g. "a#2.jpg"
        // before "a.jpg".
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    QWidget* ListView() const { return Form->Ui().FileList->ListWidget(); }
    // Waits for the copy or move the key started.
    void PressKey(int key) {
        // Ctrl plus the key goes to the list widget itself, where the window's shortcuts receive
        // it.
        QTest::keyClick(ListView(), Qt::Key(key), Qt::ControlModifier);
        SettleFileOps();
    }
    // The tree node of folder and a point inside it, in the tree's viewport.
    QPoint TreePoint(const QString& folder) const {
        // A missing node records a failure and gives an empty point; otherwise the tree is
        // scrolled so the node's rectangle is on screen before its centre is taken.
        auto* node = Form->Ui().DirTree->FindPathNode(folder);
        EXPECT_NE(node, nullptr);
        if (!node) return {};
        Form->Ui().DirTree->scrollToItem(node);
        return Form->Ui().DirTree->visualItemRect(node).center();
    }
    // A collision dialog answered with answer; the collided name is recorded.
    void AnswerCollision(int answer) {
        // Each call queues one handler, so several calls answer several collisions in order; a
        // dialog of another type is cancelled and not recorded.
        Prompt::ScriptDialog([this, answer](QDialog* d) {
            auto* dlg = qobject_cast<TReqOverwrite*>(d);
            EXPECT_NE(dlg, nullptr);
            if (!dlg) return int(mrCancel);
            Collided << dlg->FilenameLbl->text();
            return answer;
        });
    }

    QString Root, Src, Dst, Other;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
    QStringList Collided;
};

} // namespace

TEST(FitImageRect, FillsTheBoxAlongTheSideThatOverflowsMost) {
    // Each case gives the image size, the box, the expected fitted size and the expected factor.
    struct Case {
        const char* name;
        int w, h;
        QPoint box;
        int fw, fh;
        float factor;
    } const cases[] = {
        {"wide", 400, 100, {145, 145}, 145, 36, 400.0f / 145},
        {"tall", 100, 400, {145, 145}, 36, 145, 400.0f / 145},
        {"tie goes to the height", 290, 290, {145, 145}, 145, 145, 2.0f},
        {"small ones are enlarged, truncated", 10, 20, {145, 145}, 72, 145, 20.0f / 145},
        {"empty image", 0, 50, {145, 145}, 0, 0, 0.0f},
        {"empty box", 40, 50, {0, 145}, 0, 0, 0.0f},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case name on any failure inside the loop.
        SCOPED_TRACE(c.name);
        int w = c.w, h = c.h;
        // w and h are passed in and come back fitted; the factor is the return value.
        const float factor = FitImageRect(w, h, c.box);
        EXPECT_EQ(w, c.fw);
        EXPECT_EQ(h, c.fh);
        EXPECT_FLOAT_EQ(factor, c.factor);
    }
}

TEST_F(MainClipboardTest, CtrlCPutsTheSelectionOnTheClipboardForEveryProgram) {
    TMainForm& f = Open();
    Clip().setText("kept");
    // With nothing selected the earlier text must stay, and no file block may be added.
    PressKey(Qt::Key_C); // nothing selected
    EXPECT_EQ(Clip().text(), "kept");
    EXPECT_FALSE(Clip().mimeData()->hasFormat(dnd::DropFilesMime));

    // Rows 0 and 2 are a.jpg and c.jpg in the sorted list.
    f.Ui().FileList->SetSelected(0, true);
    f.Ui().FileList->SetSelected(2, true);
    PressKey(Qt::Key_C);
    const QMimeData* data = Clip().mimeData();
    ASSERT_NE(data, nullptr);
    const QStringList want{Src + "/a.jpg", Src + "/c.jpg"};
    QStringList block;
    // The same two paths must come back from the program's own block, the uri list and the GNOME
    // list, which begins with a "copy" line.
    EXPECT_TRUE(dnd::ParseDropFiles(data->data(dnd::DropFilesMime), block));
    EXPECT_EQ(block, want);
    EXPECT_EQ(dnd::ParseUriList(data->data(dnd::UriListMime)), want);
    const QByteArray gnome = data->data(dnd::GnomeCopiedFilesMime);
    EXPECT_TRUE(gnome.startsWith("copy\n"));
    EXPECT_EQ(dnd::ParseGnomeCopiedFiles(gnome), want);
}

// Ctrl+V copies the clipboard's files into the shown folder after the
// collision check; files a file manager cut are moved, and once they have
// all moved the clipboard is cleared, as file managers do.
TEST_F(MainClipboardTest, CtrlVCopiesOrMovesFilesIntoTheShownFolderAfterTheCollisionCheck) {
    const QByteArray uris = dnd::BuildUriList({Other + "/a.jpg", Other + "/x.jpg"});
    // Joined by one newline and no trailing one; the cases put "copy\n" or "cut\n" in front of it.
    const QByteArray gnomeUris = QUrl::fromLocalFile(Other + "/a.jpg").toEncoded() + "\n" +
                                 QUrl::fromLocalFile(Other + "/x.jpg").toEncoded();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> formats;
        // Each case says which clipboard formats are set, how the a.jpg collision is answered and
        // whether the files should leave Other.
        int answer; // to the collision over a.jpg
        bool moved;
    } const cases[] = {
        {"file manager's uri list", {{dnd::UriListMime, uris}}, int(mrRename), false},
        {"GNOME's copy list", {{dnd::GnomeCopiedFilesMime, "copy\n" + gnomeUris}}, int(mrRename), false},
        {"GNOME's cut list", {{dnd::GnomeCopiedFilesMime, "cut\n" + gnomeUris}}, int(mrRename), true},
        {"KDE's cut", {{dnd::UriListMime, uris}, {dnd::KdeCutSelectionMime, "1"}}, int(mrRename), true},
        {"KDE's copy", {{dnd::UriListMime, uris}, {dnd::KdeCutSelectionMime, "0"}}, int(mrRename), false},
        {"a cut whose move is cancelled",
         {{dnd::GnomeCopiedFilesMime, "cut\n" + gnomeUris}},
         int(mrCancelOperation),
         false},
        {"our own block",
         {{dnd::DropFilesMime, dnd::BuildDropFiles({Other + "/a.jpg", Other + "/x.jpg"})}},
         int(mrRename),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collided.clear();
        // A moved case leaves x.jpg and a#2.jpg in Src and empties Other, so both folders are put
        // back before every case.
        QFile::remove(Src + "/x.jpg");
        QFile::remove(Src + "/a#2.jpg");
        for (const char* name : {"a.jpg", "x.jpg"})
            ASSERT_TRUE(WriteFile(Other + "/" + name, QByteArray("other ") + name));
        // A fresh window for each case, so what one paste did to the last window cannot affect the
        // next.
        TMainForm& f = Open();
        // The clipboard takes ownership of data, so it is not freed here.
        auto* data = new QMimeData;
        for (const auto& [mime, bytes] : c.formats)
            data->setData(mime, bytes);
        Clip().setMimeData(data);
        EXPECT_TRUE(f.Ui().PasteClp->isEnabled());
        AnswerCollision(c.answer);
        PressKey(Qt::Key_V);
        EXPECT_EQ(Collided, QStringList{"a.jpg"});
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
        // Cancelling the collision stops the whole operation, so even x.jpg, which collides with
        // nothing, is not copied.
        const bool cancelled = c.answer == int(mrCancelOperation);
        if (cancelled) {
            EXPECT_EQ(Files(Src), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
        } else {
            // Rename keeps a.jpg as it was and puts Other's a.jpg under "a#2.jpg".
            EXPECT_EQ(Files(Src), QStringList({"a#2.jpg", "a.jpg", "b.jpg", "c.jpg", "x.jpg"}));
            EXPECT_EQ(ReadFile(Src + "/a.jpg"), "source a.jpg");
            EXPECT_EQ(ReadFile(Src + "/a#2.jpg"), "other a.jpg");
        }
        EXPECT_EQ(Files(Other), c.moved ? QStringList() : QStringList({"a.jpg", "x.jpg"}));
        EXPECT_EQ(lumi::controls::HasDropFiles(Clip().mimeData()), !c.moved)
            << "the clipboard is cleared after a move, and only then";
        Form.reset();
    }
}

// A sloppy program's list may name a file with a fragment, a query or an
// escaped slash; read loosely, each of those would name another file that
// exists. Those entries are left out, and the rest of the list still goes.
TEST_F(MainClipboardTest, ACutListActsOnlyOnTheFilesItNamesExactly) {
    // Each loose reading has a real target: "a#b.jpg" read as a fragment names "a", "y.jpg?x=1"
    // read as a query names y.jpg, and "sub%2Fy.jpg" decoded names sub/y.jpg.
    ASSERT_TRUE(WriteFile(Other + "/a", "other a"));
    ASSERT_TRUE(WriteFile(Other + "/y.jpg", "other y.jpg"));
    ASSERT_TRUE(WriteFile(Other + "/sub/y.jpg", "other sub/y.jpg"));
    const QByteArray base = dnd::FileUri(Other);
    const QByteArray list =
        "cut\n" + base + "/a#b.jpg\n" + base + "/y.jpg?x=1\n" + base + "/sub%2Fy.jpg\n" + base + "/x.jpg";
    TMainForm& f = Open();
    auto* data = new QMimeData;
    data->setData(dnd::GnomeCopiedFilesMime, list);
    Clip().setMimeData(data);
    f.Ui().PasteClp->trigger();
    SettleFileOps();
    // Only x.jpg has moved: Other keeps a, a.jpg and y.jpg, and sub is left out of the list
    // because Files shows no folders.
    EXPECT_EQ(Files(Src), QStringList({"a.jpg", "b.jpg", "c.jpg", "x.jpg"}));
    EXPECT_EQ(ReadFile(Src + "/x.jpg"), "other x.jpg");
    EXPECT_EQ(Files(Other), QStringList({"a", "a.jpg", "y.jpg"}));
    EXPECT_EQ(ReadFile(Other + "/sub/y.jpg"), "other sub/y.jpg");
}

TEST_F(MainClipboardTest, PastedTargetNamesNameTheCopies) {
    TMainForm& f = Open();
    auto* data = new QMimeData;
    data->setData(dnd::DropFilesMime, dnd::BuildDropFiles({Other + "/x.jpg"}));
    // The size is given because a QByteArray built from a C string stops at the first NUL; here 11
    // characters of name plus two NULs make 13 bytes.
    data->setData(dnd::FileNameMapMime, QByteArray("renamed.jpg\0\0", 13));
    Clip().setMimeData(data);
    f.Ui().PasteClp->trigger();
    SettleFileOps();
    EXPECT_EQ(ReadFile(Src + "/renamed.jpg"), "other x.jpg");

    // A map that does not pair up with the files pastes nothing.
    data = new QMimeData;
    data->setData(dnd::DropFilesMime, dnd::BuildDropFiles({Other + "/a.jpg", Other + "/x.jpg"}));
    // One name for two files: the counts don't match, so neither file is pasted.
    data->setData(dnd::FileNameMapMime, QByteArray("one.jpg\0\0", 9));
    Clip().setMimeData(data);
    f.Ui().PasteClp->trigger();
    SettleFileOps();
    EXPECT_EQ(Files(Src), QStringList({"a.jpg", "b.jpg", "c.jpg", "renamed.jpg"}));
}

TEST_F(MainClipboardTest, TheEditMenuOffersWhatTheClipboardHolds) {
    TMainForm& f = Open();
    struct Case {
        const char* name;
        std::function<void()> fill;
        bool enabled;
        QString caption;
    } const cases[] = {
        {"files", [&] { Clip().setMimeData(UriData({Other + "/x.jpg"}).release()); }, true, "&Paste (File)"},
        {"a picture", [] { Clip().setImage(QImage(8, 8, QImage::Format_RGB32)); }, true, "&Paste (Image)..."},
        {"only text", [] { Clip().setText("text"); }, false, QString()},
        {"a remote uri only", [] { Clip().setMimeData(new QMimeData); }, false, QString()},
        {"nothing", [] { Clip().clear(); }, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.fill();
        // Emitted as the menu does before it opens, which is when the paste item is updated.
        emit f.Ui().EditItem->aboutToShow();
        EXPECT_EQ(f.Ui().PasteClp->isEnabled(), c.enabled);
        if (c.enabled) {
            EXPECT_EQ(f.Ui().PasteClp->text(), c.caption);
        }
    }
    // The last case left the item disabled, and triggering a disabled QAction does nothing.
    f.Ui().PasteClp->trigger();
    SettleFileOps(); // disabled: nothing happens
    EXPECT_EQ(Files(Src).size(), 3);
}

TEST_F(MainClipboardTest, CopyImageContentPutsTheFocusedPictureOnTheClipboard) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    // One pixel differs from the fill, so the check below compares real pixel content and not only
    // the size.
    picture.setPixel(3, 4, qRgb(250, 0, 0));
    ASSERT_TRUE(picture.save(Src + "/pic.bmp", "BMP"));
    ASSERT_TRUE(WriteFile(Src + "/broken.bmp", "BM not a picture"));
    TMainForm& f = Open();
    // Rows are found by caption, because the shown code does not fix where the two bitmaps sort
    // among the jpgs.
    const QStringList names = [&] {
        QStringList n;
        for (int i = 0; i < f.ItemCount(); ++i)
            n << f.Ui().FileList->Item(i)->Caption();
        return n;
    }();
    f.Ui().CopyBmpClp->trigger(); // nothing focused or selected
    // SetUp cleared the clipboard, so a null image means this trigger put nothing there.
    EXPECT_TRUE(Clip().image().isNull());

    f.Ui().FileList->SetSelected(int(names.indexOf("pic.bmp")), true);
    ASSERT_EQ(f.GetFocusedFile(), Src + "/pic.bmp");
    f.Ui().CopyBmpClp->trigger();
    const QImage got = Clip().image();
    ASSERT_EQ(got.size(), QSize(40, 30));
    EXPECT_EQ(QColor(got.pixel(3, 4)), QColor(250, 0, 0));
    EXPECT_EQ(QColor(got.pixel(20, 20)), QColor(10, 200, 30));

    // A file that does not decode must leave the clipboard as it was, so the text set here stays.
    Clip().setText("kept");
    f.Ui().FileList->SelectionModel()->clearSelection();
    f.Ui().FileList->SetSelected(int(names.indexOf("broken.bmp")), true);
    f.Ui().CopyBmpClp->trigger();
    EXPECT_EQ(Clip().text(), "kept");
}

TEST_F(MainClipboardTest, PastingAPictureSavesItAsABitmapThroughTheDialog) {
    struct Case {
        const char* name;
        QSize size;
        QSize preview;
    } const cases[] = {{"wide", {400, 100}, {145, 36}}, {"tall", {100, 400}, {36, 145}}};
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed on every case, so no question about replacing the file comes up.
        QFile::remove(Src + "/Clipboard.bmp");
        QImage picture(c.size, QImage::Format_RGB32);
        picture.fill(QColor(0, 0, 255));
        Clip().setImage(picture);
        QString proposed, caption;
        QSize preview;
        // The handler shows the dialog, reads its title, proposed name and preview, then presses
        // OK and hands back the dialog's own result as the modal result.
        Prompt::ScriptDialog([&](QDialog* d) {
            auto* dlg = qobject_cast<TBmpPasteDlg*>(d);
            EXPECT_NE(dlg, nullptr);
            if (!dlg) return int(mrCancel);
            dlg->show();
            caption = dlg->windowTitle();
            proposed = dlg->Filename->text();
            preview = dlg->Image->pixmap().size();
            EXPECT_EQ(dlg->PreviewSize(), c.preview);
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
            return dlg->result();
        });
        PressKey(Qt::Key_V);
        EXPECT_EQ(caption, "Save Clipboard");
        EXPECT_EQ(proposed, "Clipboard.bmp");
        EXPECT_EQ(preview, c.preview);
        QImage saved;
        ASSERT_TRUE(saved.load(Src + "/Clipboard.bmp", "BMP"));
        EXPECT_EQ(saved.size(), c.size);
        EXPECT_EQ(QColor(saved.pixel(5, 5)), QColor(0, 0, 255));
    }
}

TEST_F(MainClipboardTest, TheDialogAsksBeforeReplacingAndRefusesNamesOutsideTheFolder) {
    ASSERT_TRUE(WriteFile(Src + "/Clipboard.bmp", "old"));
    TMainForm& f = Open();
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    Clip().setImage(picture);
    // The first OK meets the existing Clipboard.bmp, and the scripted No keeps the dialog open
    // with no result; the escaping name is refused without a question, as only one answer is
    // queued; then fresh.bmp is saved.
    Prompt::ScriptDialog([&](QDialog* d) {
        auto* dlg = qobject_cast<TBmpPasteDlg*>(d);
        EXPECT_NE(dlg, nullptr);
        if (!dlg) return int(mrCancel);
        dlg->show();
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); // "No": stays open
        EXPECT_EQ(dlg->result(), mrNone);
        EXPECT_TRUE(dlg->isVisible());
        dlg->Filename->setText("../escaped.bmp"); // refused without a question
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());
        dlg->Filename->setText("fresh.bmp");
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        return dlg->result();
    });
    Prompt::ScriptAnswer(QMessageBox::No);
    f.Ui().PasteClp->trigger();
    SettleFileOps();
    EXPECT_EQ(Prompt::History().back().Text, "Replace existing file?");
    EXPECT_EQ(ReadFile(Src + "/Clipboard.bmp"), "old");
    EXPECT_FALSE(QFile::exists(Root + "/escaped.bmp"));
    EXPECT_TRUE(QImage(Src + "/fresh.bmp").size() == QSize(20, 10));

    // Yes replaces; Cancel saves nothing.
    Prompt::ScriptDialog([](QDialog* d) {
        // static_cast, unlike the first handler's checked cast, takes the dialog to be a
        // TBmpPasteDlg.
        auto* dlg = static_cast<TBmpPasteDlg*>(d);
        dlg->show();
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        return dlg->result();
    });
    Prompt::ScriptAnswer(QMessageBox::Yes);
    f.Ui().PasteClp->trigger();
    SettleFileOps();
    EXPECT_EQ(QImage(Src + "/Clipboard.bmp").size(), QSize(20, 10));
    QFile::remove(Src + "/fresh.bmp");
    // fresh.bmp was removed above, so its absence afterwards shows that Cancel saved nothing;
    // PendingAnswers then confirms every queued answer was used.
    Prompt::ScriptDialog([](QDialog* d) {
        auto* dlg = static_cast<TBmpPasteDlg*>(d);
        dlg->show();
        dlg->Filename->setText("fresh.bmp");
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
        return dlg->result();
    });
    f.Ui().PasteClp->trigger();
    SettleFileOps();
    EXPECT_FALSE(QFile::exists(Src + "/fresh.bmp"));
    EXPECT_EQ(Prompt::PendingAnswers(), 0);
}

TEST_F(MainClipboardTest, AFailedSaveOfAPastedPictureIsReported) {
    // A folder holds the name, so the file cannot take its place.
    QDir().mkpath(Src + "/taken.bmp/inside");
    TMainForm& f = Open();
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::green);
    Clip().setImage(picture);
    Prompt::ScriptDialog([](QDialog* d) {
        auto* dlg = static_cast<TBmpPasteDlg*>(d);
        dlg->show();
        dlg->Filename->setText("taken.bmp");
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        return dlg->result();
    });
    // Answers are used in order: Yes to the replace question, then Ok to the error message.
    Prompt::ScriptAnswer(QMessageBox::Yes); // replace it
    Prompt::ScriptAnswer(QMessageBox::Ok);  // the failure
    f.Ui().PasteClp->trigger();
    SettleFileOps();
    EXPECT_EQ(Prompt::PendingAnswers(), 0);
    ASSERT_FALSE(Prompt::History().empty());
    const auto& said = Prompt::History().back();
    EXPECT_TRUE(said.Text.startsWith("The picture could not be saved as \"" + Src + "/taken.bmp\"."))
        << said.Text.toStdString();
    EXPECT_EQ(said.Icon, QMessageBox::Critical);
    EXPECT_TRUE(QFileInfo(Src + "/taken.bmp/inside").isDir());
    // Hidden files count too, so a leftover file with "taken" in its name would fail the check.
    QStringList left = QDir(Src).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.filter("taken").isEmpty()) << left.join(' ').toStdString();
    // The folder is removed here, since Root is recreated only by the next test's FreshDir.
    QDir(Src + "/taken.bmp").removeRecursively();
}

TEST_F(MainClipboardTest, DropsOnTheListAndTheGridCopyOrMoveByTheKeys) {
    struct Case {
        const char* name;
        // 0, 1 and 2 are cast to TViewMode; the case names call them list, details and grid.
        std::uint8_t mode;
        Qt::KeyboardModifiers keys;
        bool copied, moved;
    } const cases[] = {
        {"list, no keys: copy", 0, Qt::NoModifier, true, false},
        {"list, Shift: move", 0, Qt::ShiftModifier, false, true},
        {"details, Ctrl: copy", 1, Qt::ControlModifier, true, false},
        {"list, Ctrl+Shift: link does nothing", 0, Qt::ControlModifier | Qt::ShiftModifier, false, false},
        {"grid, Shift: move", 2, Qt::ShiftModifier, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Src + "/x.jpg");
        ASSERT_TRUE(WriteFile(Other + "/x.jpg", "other x.jpg"));
        Settings.ViewMode = static_cast<TViewMode>(c.mode);
        TMainForm& f = Open();
        // The grid takes drops on its viewport; the list and details views take them on the
        // FileList widget.
        QWidget* target = c.mode == 2 ? f.Ui().ImgGrid->viewport() : static_cast<QWidget*>(f.Ui().FileList);
        const auto data = UriData({Other + "/x.jpg"});
        // Link is offered as well; with Ctrl+Shift the drop is still accepted, but no file is
        // copied or moved.
        EXPECT_TRUE(DropOn(target, QPoint(20, 20), data.get(),
                           Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, c.keys));
        EXPECT_EQ(QFile::exists(Src + "/x.jpg"), c.copied || c.moved);
        EXPECT_EQ(QFile::exists(Other + "/x.jpg"), !c.moved);
        // The drop target's file list must be emptied after every drop.
        EXPECT_TRUE(f.Ui().DropTarget->Files.isEmpty());
        Form.reset();
    }
    // Restored for the tests after this one.
    Settings.ViewMode = vmList;
}

TEST_F(MainClipboardTest, DropsOnTheTreeGoIntoTheFolderUnderThePointer) {
    TMainForm& f = Open();
    QWidget* tree = f.Ui().DirTree->viewport();
    const auto data = UriData({Other + "/x.jpg"});
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    // A point near the bottom edge is below every node, so the drop is refused and nothing is
    // copied.
    EXPECT_FALSE(DropOn(tree, QPoint(5, tree->height() - 2), data.get(), all)); // below every node
    EXPECT_TRUE(Files(Dst).isEmpty());

    const QPoint dst = TreePoint(Dst);
    // Enter and move without a drop: DirDropNode must follow the pointer to Dst's node, and
    // leaving must clear it.
    QDragEnterEvent enter(dst, all, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree, &enter);
    QDragMoveEvent over(dst, all, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree, &over);
    ASSERT_NE(f.DirDropNode(), nullptr);
    EXPECT_EQ(f.Ui().DirTree->GetNodePath(f.DirDropNode()), Dst);
    QDragLeaveEvent leave;
    QApplication::sendEvent(tree, &leave);
    EXPECT_EQ(f.DirDropNode(), nullptr);

    // With no key the file is copied into Dst and stays in Other; Shift below moves it.
    EXPECT_TRUE(DropOn(tree, TreePoint(Dst), data.get(), all)); // copy by default
    EXPECT_EQ(Files(Dst), QStringList{"x.jpg"});
    EXPECT_TRUE(QFile::exists(Other + "/x.jpg"));
    EXPECT_EQ(f.DirDropNode(), nullptr);

    QFile::remove(Dst + "/x.jpg");
    EXPECT_TRUE(DropOn(tree, TreePoint(Dst), data.get(), all, Qt::ShiftModifier));
    EXPECT_EQ(Files(Dst), QStringList{"x.jpg"});
    EXPECT_FALSE(QFile::exists(Other + "/x.jpg"));
}

// A camera's folder pasted or dropped onto the library's folder of the same
// name: the window asks about each photo it would replace, inside too.
TEST_F(MainClipboardTest, ACameraFolderOntoItsNamesakeAsksBeforeReplacingAPhoto) {
    // The three ways the camera folder reaches Src, its namesake's parent.
    enum TWay { Paste, ListDrop, TreeDrop };
    struct Case {
        const char* name;
        TWay way;
        Qt::KeyboardModifiers keys;
        std::vector<int> answers;
        // With the per-photo answers, IMG_0001 keeps "lib 1" and sub/IMG_0002 becomes "card 2"; an
        // "all" answer is asked once and covers both.
        QByteArray img1, img2; // what the library's photos hold after it
    } const cases[] = {
        {"pasted, one kept and one replaced",
         Paste,
         Qt::NoModifier,
         {int(mrDontReplace), int(mrReplace)},
         "lib 1",
         "card 2"},
        {"dropped on the list, replace all",
         ListDrop,
         Qt::NoModifier,
         {int(mrReplaceAll)},
         "card 1",
         "card 2"},
        {"dropped on the tree and moved, rename all",
         TreeDrop,
         Qt::ShiftModifier,
         {int(mrRenameAll)},
         "lib 1",
         "lib 2"},
        {"pasted and cancelled", Paste, Qt::NoModifier, {int(mrCancelOperation)}, "lib 1", "lib 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString card = Other + "/100CANON";
        const QString lib = Src + "/100CANON";
        // Both trees are rebuilt for each case, since a move or a replace changed them.
        QDir(card).removeRecursively();
        QDir(lib).removeRecursively();
        QDir().mkpath(card + "/sub");
        QDir().mkpath(lib + "/sub");
        ASSERT_TRUE(WriteFile(card + "/IMG_0001.JPG", "card 1"));
        ASSERT_TRUE(WriteFile(card + "/sub/IMG_0002.JPG", "card 2"));
        ASSERT_TRUE(WriteFile(lib + "/IMG_0001.JPG", "lib 1"));
        ASSERT_TRUE(WriteFile(lib + "/sub/IMG_0002.JPG", "lib 2"));
        ASSERT_TRUE(WriteFile(lib + "/IMG_0009.JPG", "lib 9"));
        TMainForm& f = Open();
        Collided.clear();
        for (int answer : c.answers)
            AnswerCollision(answer);
        // Used by the drops; the paste builds its own copy, because the clipboard takes ownership
        // of what it is given.
        const auto data = UriData({card});
        const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        switch (c.way) {
        case Paste:
            Clip().setMimeData(UriData({card}).release());
            PressKey(Qt::Key_V);
            break;
        case ListDrop:
            EXPECT_TRUE(DropOn(f.Ui().FileList, QPoint(20, 20), data.get(), all, c.keys));
            break;
        case TreeDrop:
            EXPECT_TRUE(DropOn(f.Ui().DirTree->viewport(), TreePoint(Src), data.get(), all, c.keys));
            break;
        }
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
        // One recorded question per queued answer, and the first is always IMG_0001.JPG, which
        // sits at the top of the folder.
        EXPECT_EQ(Collided.size(), qsizetype(c.answers.size()));
        EXPECT_EQ(Collided.value(0), "IMG_0001.JPG");
        EXPECT_EQ(ReadFile(lib + "/IMG_0001.JPG"), c.img1);
        EXPECT_EQ(ReadFile(lib + "/sub/IMG_0002.JPG"), c.img2);
        // IMG_0009 exists only in the library, so no answer touches it.
        EXPECT_EQ(ReadFile(lib + "/IMG_0009.JPG"), "lib 9");
        // Renaming on a move keeps both sets as "#2" copies and leaves the camera folder empty, so
        // it is removed.
        if (c.answers == std::vector<int>{int(mrRenameAll)}) {
            EXPECT_EQ(ReadFile(lib + "/IMG_0001#2.JPG"), "card 1");
            EXPECT_EQ(ReadFile(lib + "/sub/IMG_0002#2.JPG"), "card 2");
            EXPECT_FALSE(QFile::exists(card)) << "the moved folder is gone";
        }
        Form.reset();
        Clip().clear();
    }
}

// A cut folder moved into its namesake, with a photo the user leaves where it
// is: the folder stays with it, and so does the clipboard.
TEST_F(MainClipboardTest, ACutFolderThatKeepsAPhotoKeepsTheClipboard) {
    const QString card = Other + "/100CANON";
    const QString lib = Src + "/100CANON";
    QDir().mkpath(card);
    QDir().mkpath(lib);
    ASSERT_TRUE(WriteFile(card + "/IMG_0001.JPG", "card 1"));
    ASSERT_TRUE(WriteFile(card + "/IMG_0002.JPG", "card 2"));
    ASSERT_TRUE(WriteFile(lib + "/IMG_0001.JPG", "lib 1"));
    Open();
    // Keeping the library's IMG_0001 leaves the card's copy behind, so the card folder cannot go
    // and the cut is only partly done.
    AnswerCollision(int(mrDontReplace));
    auto* data = new QMimeData;
    data->setData(dnd::GnomeCopiedFilesMime, "cut\n" + QUrl::fromLocalFile(card).toEncoded());
    Clip().setMimeData(data);
    PressKey(Qt::Key_V);
    EXPECT_EQ(Collided, QStringList{"IMG_0001.JPG"});
    EXPECT_EQ(ReadFile(lib + "/IMG_0001.JPG"), "lib 1");
    EXPECT_EQ(ReadFile(lib + "/IMG_0002.JPG"), "card 2");
    EXPECT_EQ(ReadFile(card + "/IMG_0001.JPG"), "card 1");
    EXPECT_FALSE(QFile::exists(card + "/IMG_0002.JPG"));
    // The failure text describes the wrong outcome: the clipboard must still hold the files.
    EXPECT_TRUE(lumi::controls::HasDropFiles(Clip().mimeData())) << "the clipboard was cleared";
}

// Pasting a very long list starts copying at once and shows how far it has
// come, with the window answering while it runs.
TEST_F(MainClipboardTest, PastingAHugeListShowsItsProgressAtOnce) {
    const QString many = Root + "/many";
    QDir().mkpath(many);
    QStringList paths;
    // Enough files that the copy runs long enough for the 5 ms timer to see the progress window
    // appear.
    constexpr int Count = 3000;
    for (int i = 0; i < Count; ++i) {
        paths << many + QStringLiteral("/p%1.jpg").arg(i);
        ASSERT_TRUE(WriteFile(paths.last(), "x"));
    }
    Open();
    int copiedWhenShown = -1;
    bool timerRan = false;
    QTimer tick;
    tick.setInterval(5);
    // The timer fires only while the window handles events during the copy; the first time a
    // progress dialog is visible, the files already in Src minus its three originals are recorded.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (copiedWhenShown >= 0) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(w) && w->isVisible()) {
                copiedWhenShown = int(Files(Src).size()) - 3;
                timerRan = true;
            }
    });
    tick.start();
    Clip().setMimeData(UriData(paths).release());
    PressKey(Qt::Key_V);
    tick.stop();
    EXPECT_TRUE(timerRan) << "no progress dialog while the window's timer ran";
    EXPECT_GE(copiedWhenShown, 0);
    // A count below Count shows the dialog appeared before the copy ended.
    EXPECT_LT(copiedWhenShown, Count) << "the progress came only at the end";
    EXPECT_EQ(Files(Src).size(), Count + 3);
}

TEST_F(MainClipboardTest, DraggingFromTheListOffersTheSelectionAndRefusesItsOwnList) {
    TMainForm& f = Open();
    f.Ui().FileList->SetSelected(0, true);
    f.Ui().FileList->SetSelected(1, true);
    QStringList dragged;
    bool ownListRefused = false;
    Qt::DropActions offered;
    // The real drag loop is replaced: the runner gets the dragged data and offered actions, drops
    // them itself and reports a finished move.
    f.Ui().DragSource->DragRunner = [&](QObject*, std::unique_ptr<QMimeData> data, Qt::DropActions effects,
                                        TMyDropSource&) {
        offered = effects;
        lumi::controls::ReadDropFiles(data.get(), dragged);
        // While its own drag runs, the window's drop target is off, so dropping on its own list is
        // refused.
        EXPECT_FALSE(f.Ui().DropTarget->Enabled());
        ownListRefused = !DropOn(f.Ui().FileList, QPoint(20, 20), data.get(), effects);
        // The tree still takes them: Shift moves them into another folder.
        EXPECT_TRUE(
            DropOn(f.Ui().DirTree->viewport(), TreePoint(Dst), data.get(), effects, Qt::ShiftModifier));
        // Reported as done by moving, after the tree drop has already moved a and b into Dst.
        return TDragOutcome{true, Qt::MoveAction};
    };
    QWidget* viewport = static_cast<QListView*>(ListView())->viewport();
    const QPoint start = static_cast<QListView*>(ListView())
                             ->visualRect(static_cast<QListView*>(ListView())->model()->index(0, 0))
                             .center();
    // Pressing on row 0 and moving to the top edge, with the button still held, starts the drag;
    // the release ends the gesture.
    SendMouse(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, QPoint(start.x(), 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, QPoint(start.x(), 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(dragged, QStringList({Src + "/a.jpg", Src + "/b.jpg"}));
    EXPECT_EQ(offered, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_TRUE(ownListRefused);
    // The drop target is on again once the drag has ended.
    EXPECT_TRUE(f.Ui().DropTarget->Enabled());
    EXPECT_EQ(Files(Dst), QStringList({"a.jpg", "b.jpg"}));
    EXPECT_EQ(Files(Src), QStringList{"c.jpg"});
}

TEST_F(MainClipboardTest, DropsOnAFavouriteGoIntoItsFolderAsOnTheList) {
    // One favourite, so the panel has exactly one button, whose centre is the drop point.
    FavoriteDirs = QStringList{Dst};
    TMainForm& f = Open();
    ASSERT_EQ(f.Ui().DirPanel->ButtonCount(), 1);
    const QPoint on = f.Ui().DirPanel->Button(0)->geometry().center();
    const auto data = UriData({Other + "/x.jpg"});
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    EXPECT_TRUE(DropOn(f.Ui().DirPanel, on, data.get(), all, Qt::ShiftModifier));
    EXPECT_EQ(Files(Dst), QStringList{"x.jpg"});
    EXPECT_FALSE(QFile::exists(Other + "/x.jpg"));
    // Also cleared in SetUp; clearing here keeps the list from outliving this test.
    FavoriteDirs.clear();
}
