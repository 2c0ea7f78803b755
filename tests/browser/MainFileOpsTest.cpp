// The main window's file operations as a real headless window over temporary
// folders: copy and move of the selection into a chosen folder with a
// collision, files that come with target names, delete into the Trash of the
// test HOME, rename from the dialog and from the list's in-place editor, the
// keys Del and F2, and every menu item and button that leads to an item
// command. Dialogs and questions are answered by a scripted user.
#include "../controls/FakeMounts.h"
#include "MainFormFixture.h"
#include "TestSupport.h"

#include "browser/Favorites.h"
#include "browser/FileInfo.h"
#include "browser/FileNameEdit.h"
#include "browser/FileNameList.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/RenFileDlg.h"
#include "browser/ReqFolderDlg.h"
#include "browser/ReqOverwrite.h"
#include "browser/StatusBar.h"
#include "controls/Buttons.h"
#include "controls/DirMonitor.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "platform/FileNames.h"
#include "platform/Launch.h"
#include "platform/Registry.h"
#include "platform/ShellFileOp.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::controls::TFileListItem;
using lumi::platform::foCopy;
using lumi::platform::foDelete;
using lumi::platform::mrCancel;
using lumi::platform::mrOk;
using lumi::platform::Prompt;

namespace {

// Fixture for every test here. SetUp gives each test a fresh root whose src holds a.jpg, b.jpg and
// c.jpg and whose dst is empty. Only that root is mounted on a fake computer. Settings are reset
// to list view without preview. Static hooks record viewed images and slide shows instead of
// opening windows. TearDown drops the window, clears the hooks and restores the working folder.
class MainFileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Some tests call QDir::setCurrent(Root), so the starting folder is kept here and restored
        // in TearDown; later tests then resolve relative paths as before.
        StartDir = QDir::currentPath();
        Root = FreshDir("mainfileops");
        Src = Root + "/src";
        Dst = Root + "/dst";
        // dst starts empty, so exact comparisons of Files(Dst) with fixed lists only see what an
        // operation put there.
        QDir().mkpath(Dst);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            ASSERT_TRUE(WriteFile(Src + "/" + name, QByteArray("source ") + name));
        // The fake computer has a single mount, at Root, covering both src and dst.
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        // The stored registry file is removed before ResetSettings, so values written by an
        // earlier test are not read back by the next window.
        QFile::remove(lumi::platform::RegistryFilePath());
        ResetSettings();
        FavoriteDirs.clear();
        // These defaults hold unless a test changes Settings.ViewMode before calling Open, which
        // is where the window is made.
        Settings.ShowPreview = false;
        Settings.ViewMode = vmList;
        // Both hooks are static members of TMainForm, so they capture this fixture and must be set
        // back to nullptr in TearDown before the fixture goes away.
        TMainForm::ShowImage = [this](const QString& f) { Shown << f; };
        TMainForm::ShowSlideShow = [this](std::unique_ptr<TFileNameList> list) { Show = std::move(list); };
    }
    void TearDown() override {
        // The window is destroyed first, while the fake computer it was opened over still exists.
        Form.reset();
        Fake.reset();
        TMainForm::ShowImage = nullptr;
        TMainForm::ShowSlideShow = nullptr;
        // The launch hook set in the menu test captures a local vector; clearing it keeps later
        // tests from calling into a dead frame.
        lumi::platform::SetLaunchHook({});
        ResetSettings();
        QDir::setCurrent(StartDir);
    }
    // Makes a new window on Src, shows it, and waits until it is exposed and the folder is listed.
    // Only after that is the folder monitor switched. It is off by default, so only the window's
    // own updates change the list. Tests of swallowed change reports pass true.
    TMainForm& Open(bool monitor = false) {
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Src});
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
        Form->Ui().DirMonitor->SetActive(monitor);
        return *Form;
    }
    // With the list sorted by name, rows 0, 1 and 2 start as a.jpg, b.jpg and c.jpg.
    TFileListItem* Item(int i) const { return Form->Ui().FileList->Item(i); }
    // Copies and moves run on workers and end later.
    void Settle() const {
        // Polls for up to 60 seconds. EXPECT rather than ASSERT, so a hang is recorded and the
        // test's own checks still run.
        EXPECT_TRUE(lumi::platform::PumpUntil([this] { return !Form->FileOperationsRunning(); }, 60000));
    }
    // Adds rows to the current selection without clearing it; callers clear the selection first
    // when an earlier one must not remain.
    void Select(std::initializer_list<int> rows) {
        for (int r : rows)
            Form->Ui().FileList->SetSelected(r, true);
    }
    // QDir::Files leaves out subfolders such as copies and moved, and QDir::Name sorts the names,
    // so comparisons with fixed lists depend on order.
    static QStringList Files(const QString& folder) {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    // The folder chooser, answered with folder (OK) or cancelled when folder is empty.
    static void ChooseFolder(const QString& folder) {
        // The scripted handler gets the next dialog and its return value becomes that dialog's
        // result. An empty folder, or a dialog of the wrong class, yields mrCancel.
        Prompt::ScriptDialog([folder](QDialog* d) {
            auto* dlg = qobject_cast<TReqFolderDlg*>(d);
            EXPECT_NE(dlg, nullptr);
            if (!dlg || folder.isEmpty()) return mrCancel;
            dlg->Folder->setEditText(folder);
            return mrOk;
        });
    }
    // The items in the home Trash whose contents are bytes.
    static int InTrash(const QByteArray& bytes) {
        // Counts by contents rather than by name, so the delete test can compare counts taken
        // before and after; only regular files in the files subfolder are read.
        const QString files = lumi::platform::HomeTrashPath() + "/files";
        int n = 0;
        for (const QString& name : Files(files))
            n += ReadFile(files + "/" + name) == bytes ? 1 : 0;
        return n;
    }
    QString LastCaption() const {
        // An empty QString when nothing was asked, which is why case tables use "" for no
        // question.
        return Prompt::History().empty() ? QString() : Prompt::History().back().Caption;
    }

    // Src and Dst are Root plus "/src" and "/dst"; Shown and Show are filled only by the hooks set
    // in SetUp.
    QString StartDir, Root, Src, Dst;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
    QStringList Shown;
    std::unique_ptr<TFileNameList> Show;
};

} // namespace

// Copy runs first, then move, over the same three sources. In each pass b.jpg already sits in dst
// and the overwrite question is answered with rename.
TEST_F(MainFileOpsTest, CopyAndMoveTheSelectionIntoTheChosenFolderRenamingACollision) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        // Written inside the loop because the end of each pass empties dst, and every pass needs
        // the collision again.
        ASSERT_TRUE(WriteFile(Dst + "/b.jpg", "already there"));
        TMainForm& f = Open();
        f.Ui().SelAllItem->trigger();
        ChooseFolder(Dst);
        QString collided, proposed;
        Prompt::ScriptDialog([&](QDialog* d) {
            auto* dlg = qobject_cast<TReqOverwrite*>(d);
            EXPECT_NE(dlg, nullptr);
            if (!dlg) return int(mrCancel);
            collided = dlg->FilenameLbl->text();
            proposed = dlg->NewName->text();
            // mrRename keeps the existing b.jpg and stores the incoming one under the proposed
            // name.
            return int(mrRename);
        });
        (move ? f.Ui().MoveFilesItem : f.Ui().CopyFilesItem)->trigger();
        Settle();
        EXPECT_EQ(collided, "b.jpg");
        // The suffix goes before the extension: b.jpg collides, so the proposal is b#2.jpg and not
        // b.jpg#2.
        EXPECT_EQ(proposed, "b#2.jpg");
        EXPECT_EQ(Files(Dst), QStringList({"a.jpg", "b#2.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(ReadFile(Dst + "/b.jpg"), "already there");
        EXPECT_EQ(ReadFile(Dst + "/b#2.jpg"), "source b.jpg");
        EXPECT_EQ(ReadFile(Dst + "/c.jpg"), "source c.jpg");
        // Since copy comes first in {false, true}, the move pass still finds all three sources,
        // and it leaves src empty.
        EXPECT_EQ(Files(Src).size(), move ? 0 : 3);
        // The next pass opens a new window and starts from an empty dst.
        Form.reset();
        QDir(Dst).removeRecursively();
        QDir().mkpath(Dst);
    }
}

// A copy or move makes a target folder that is missing; the folder tree
// shows it at once, below a folder read before without subfolders and below
// the shown folder, with the folder monitor off.
TEST_F(MainFileOpsTest, TargetFoldersMadeByCopyAndMoveComeIntoTheTree) {
    // Names of the tree children under folder's node; an empty list when FindPathNode finds no
    // node, because the loop then never runs.
    TMainForm& f = Open();
    const auto children = [&](const QString& folder) {
        QStringList names;
        const QTreeWidgetItem* node = f.Ui().DirTree->FindPathNode(folder);
        for (int i = 0; node && i < node->childCount(); ++i)
            names << node->child(i)->text(0);
        return names;
    };
    // Dst is shown first so its node has already been read and found to have no subfolders. Then
    // src is shown and the monitor is switched off, so only the window's own update can add nodes.
    f.Ui().DirTree->SetDirectory(Dst);
    WaitFolderShown(f);
    f.Ui().DirTree->SetDirectory(Src);
    WaitFolderShown(f);
    f.Ui().DirMonitor->SetActive(false);
    // Baseline for the check after the copy: dst's node has no children yet.
    ASSERT_EQ(children(Dst), QStringList{});

    Select({0});
    // dst/copies does not exist; the copy has to make it.
    ChooseFolder(Dst + "/copies");
    f.Ui().CopyFilesItem->trigger();
    Settle();
    ASSERT_EQ(Files(Dst + "/copies"), QStringList{"a.jpg"});
    EXPECT_EQ(children(Dst), QStringList{"copies"});

    // Row 0 is deselected first because Select only adds to the selection.
    f.Ui().FileList->SetSelected(0, false);
    Select({1});
    // The moved folder is made inside the folder being shown, which must stay shown and gain the
    // new child.
    ChooseFolder(Src + "/moved");
    f.Ui().MoveFilesItem->trigger();
    Settle();
    ASSERT_EQ(Files(Src + "/moved"), QStringList{"b.jpg"});
    EXPECT_EQ(f.Ui().DirTree->GetDirectory(), Src);
    EXPECT_EQ(children(Src), QStringList{"moved"});
}

// In every case nothing reaches dst and src keeps its three files. PendingAnswers of 0 shows that
// each scripted chooser answer was used, so the chooser is asked even with nothing selected.
TEST_F(MainFileOpsTest, CancelledFolderChoiceOrEmptySelectionCopiesNothing) {
    struct Case {
        const char* name;
        bool select;
        QString folder;
        bool move;
    } const cases[] = {
        {"copy, chooser cancelled", true, QString(), false},
        {"move, chooser cancelled", true, QString(), true},
        {"copy, nothing selected: the chooser is still asked", false, Dst, false},
        {"move, nothing selected", false, Dst, true},
        // It would land wherever the program was started.
        {"copy into a relative folder", true, "dst", false},
        {"move into a relative folder", true, "dst", true},
    };
    // With the working folder at Root, the relative "dst" would resolve to the real Dst, so an
    // empty Dst shows it was refused.
    QDir::setCurrent(Root);
    TMainForm& f = Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave rows selected; each case starts from its own selection.
        f.Ui().FileList->SelectionModel()->clearSelection();
        if (c.select) Select({0, 1});
        ChooseFolder(c.folder);
        (c.move ? f.Ui().MoveFilesItem : f.Ui().CopyFilesItem)->trigger();
        Settle();
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
        EXPECT_TRUE(Files(Dst).isEmpty());
        EXPECT_EQ(Files(Src).size(), 3);
    }
}

// FileOperationTo keeps only the file-name part of each target and joins it to the folder.
// "/elsewhere/x.jpg" becomes Dst/x.jpg and "../y.jpg" becomes Dst/y.jpg. The x.jpg collision is
// answered with rename, giving x#2.jpg.
TEST_F(MainFileOpsTest, FilesWithTargetNamesGoIntoTheFolderUnderThoseNames) {
    ASSERT_TRUE(WriteFile(Dst + "/x.jpg", "already there"));
    TMainForm& f = Open();
    // Names that came with dropped or pasted files; their folders do not count.
    QStringList sources{Src + "/a.jpg", Src + "/b.jpg"};
    QStringList targets{"/elsewhere/x.jpg", "../y.jpg"};
    Prompt::ScriptDialog([](QDialog* d) {
        EXPECT_NE(qobject_cast<TReqOverwrite*>(d), nullptr);
        // Only the x.jpg collision asks; y.jpg is new in dst.
        return int(mrRename);
    });
    // The pairs as they went come with the end of the operation.
    QStringList went;
    bool done = false;
    // The callback gets the success flag and the final target paths; went shows the renamed
    // x#2.jpg, which the rewritten targets list cannot.
    EXPECT_TRUE(f.FileOperationTo(sources, targets, foCopy, Dst,
                                  [&](bool ok, const QStringList&, const QStringList& t) {
                                      done = ok;
                                      went = t;
                                  }));
    // Checked before Settle: the target names are rewritten while the call runs, not when the
    // worker ends.
    EXPECT_EQ(targets, QStringList({Dst + "/x.jpg", Dst + "/y.jpg"}));
    Settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(went, QStringList({Dst + "/x#2.jpg", Dst + "/y.jpg"}));
    EXPECT_EQ(Files(Dst), QStringList({"x#2.jpg", "x.jpg", "y.jpg"}));
    EXPECT_EQ(ReadFile(Dst + "/x#2.jpg"), "source a.jpg");
    EXPECT_EQ(ReadFile(Dst + "/y.jpg"), "source b.jpg");
    // The "../" of the second name was dropped rather than followed out of dst.
    EXPECT_FALSE(QFile::exists(Root + "/y.jpg"));

    // A relative folder names no place.
    QDir::setCurrent(Root);
    QStringList relative{Src + "/c.jpg"}, cNames{"c.jpg"};
    // A relative folder is refused: the call returns false and dst keeps its three files.
    EXPECT_FALSE(f.FileOperationTo(relative, cNames, foCopy, "dst"));
    Settle();
    EXPECT_EQ(Files(Dst).size(), 3);

    // Only copy and move take target names.
    QStringList again{Src + "/c.jpg"}, names{"z.jpg"};
    // foDelete with target names also returns false, leaving both the names list and c.jpg as they
    // were.
    EXPECT_FALSE(f.FileOperationTo(again, names, foDelete, Dst));
    Settle();
    EXPECT_EQ(names, QStringList{"z.jpg"});
    EXPECT_TRUE(QFile::exists(Src + "/c.jpg"));
    EXPECT_EQ(Files(Dst).size(), 3);
}

// Rows 0 and 2 go to the trash after a confirmed question; b.jpg remains.
TEST_F(MainFileOpsTest, DeleteSendsTheSelectionToTheTrash) {
    TMainForm& f = Open();
    // With an empty selection, the command returns without asking anything.
    f.Ui().DeleteFilesItem->trigger(); // nothing selected: no question
    EXPECT_TRUE(Prompt::History().empty());
    Select({0, 2});
    // Other tests of the run may have trashed files of the same content.
    const int a = InTrash("source a.jpg"), c = InTrash("source c.jpg");
    Prompt::ScriptAnswer(QMessageBox::Yes);
    // Files(Src) is checked right after trigger with no Settle, so the delete ends before trigger
    // returns.
    f.Ui().DeleteFilesItem->trigger();
    EXPECT_EQ(LastCaption(), "Confirm File Delete");
    EXPECT_EQ(Files(Src), QStringList{"b.jpg"});
    EXPECT_EQ(InTrash("source a.jpg"), a + 1);
    EXPECT_EQ(InTrash("source c.jpg"), c + 1);
}

// In the thumbnail view, rename goes through the dialog. IgnoreChanges counts change reports the
// window still expects from its own renames. With the monitor off nothing uses that count up, so
// it stays at 1 after the rename.
TEST_F(MainFileOpsTest, RenameInTheThumbnailViewGoesThroughTheDialog) {
    Settings.ViewMode = vmThumbnails;
    TMainForm& f = Open();
    f.Ui().ImgGrid->SetItemIndex(1);
    // Cancelled: nothing changes.
    Prompt::ScriptDialog([](QDialog*) { return mrCancel; });
    f.Ui().RenameFileItem->trigger();
    EXPECT_EQ(Files(Src), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    // A cancelled dialog leaves no report to wait for.
    EXPECT_EQ(f.IgnoreChanges, 0);

    QString shownName;
    Prompt::ScriptDialog([&](QDialog* d) {
        auto* dlg = qobject_cast<TRenFileDlg*>(d);
        EXPECT_NE(dlg, nullptr);
        if (!dlg) return mrCancel;
        shownName = dlg->OldName->text();
        dlg->NewName->setText("renamed.jpg");
        return mrOk;
    });
    f.Ui().RenameFileItem->trigger();
    EXPECT_EQ(shownName, "b.jpg");
    EXPECT_EQ(Files(Src), QStringList({"a.jpg", "c.jpg", "renamed.jpg"}));
    // The row keeps index 1 and only its caption changes, although renamed.jpg sorts after c.jpg
    // on disk.
    EXPECT_EQ(Item(1)->Caption(), "renamed.jpg");
    EXPECT_EQ(f.GetFocusedFile(), Src + "/renamed.jpg");
    EXPECT_EQ(f.IgnoreChanges, 1);

    // A name with a character a file name cannot hold: the message, no rename.
    Prompt::ScriptDialog([](QDialog* d) {
        // The '?' cannot be part of a file name. The rename is refused with a message captioned
        // "Rename", answered with Ok, and the count stays at 1.
        qobject_cast<TRenFileDlg*>(d)->NewName->setText("what?.jpg");
        return mrOk;
    });
    Prompt::ScriptAnswer(QMessageBox::Ok);
    f.Ui().RenameFileItem->trigger();
    EXPECT_EQ(LastCaption(), "Rename");
    EXPECT_EQ(Item(1)->Caption(), "renamed.jpg");
    EXPECT_EQ(f.IgnoreChanges, 1);
}

TEST_F(MainFileOpsTest, InPlaceRenameInTheListView) {
    // The monitor is on here, so a successful rename's report really arrives and is swallowed.
    TMainForm& f = Open(true);
    // Edits the caption of row 1 to text and ends the edit with Enter.
    const auto edit = [&](const QString& text) {
        f.Ui().FileList->SelectionModel()->clearSelection();
        Select({1});
        f.Ui().RenameFileItem->trigger();
        QPointer<QLineEdit> editor = f.Ui().FileList->EditHandle();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 2000));
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits the edit from a posted call.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor || !editor->isVisible(); }, 2000));
        // Runs any work still posted by the commit before the caller's checks.
        QCoreApplication::processEvents();
    };
    struct Case {
        const char* name;
        QString text;
        std::function<void()> script;
        const char* caption; // of the question asked, "" for none
    } const cases[] = {
        {"invalid character", "b?.jpg", [] { Prompt::ScriptAnswer(QMessageBox::Ok); }, "Rename"},
        {"name taken: the shell reports it", "c.jpg", [] { Prompt::ScriptAnswer(QMessageBox::Cancel); },
         "Error Renaming File or Folder"},
        {"empty name", "", [] {}, ""},
        // Nothing changes on disk, so no report may be waited for.
        {"the same name", "b.jpg", [] {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // History is cleared so that LastCaption only shows what this case asked.
        Prompt::ClearHistory();
        c.script();
        edit(c.text);
        EXPECT_EQ(LastCaption(), c.caption);
        EXPECT_EQ(Item(1)->Caption(), "b.jpg");
        EXPECT_EQ(Files(Src), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(f.IgnoreChanges, 0);
    }

    // Success: the monitor's one report of it is swallowed, the folder not re-read.
    f.Ui().StatusBar->SetPanelText(0, "not refreshed");
    edit("new.jpg");
    EXPECT_EQ(Files(Src), QStringList({"a.jpg", "c.jpg", "new.jpg"}));
    EXPECT_EQ(Item(1)->Caption(), "new.jpg");
    EXPECT_EQ(f.IgnoreChanges, 1);
    // Drops to 0 once the monitor's report of the rename arrives and is swallowed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.IgnoreChanges == 0; }, 5000));
    EXPECT_EQ(f.Ui().StatusBar->PanelText(0), "not refreshed");
    // The next change is read again.
    ASSERT_TRUE(WriteFile(Src + "/d.jpg", "new file"));
    // A later outside change is still listed, so swallowing one report did not switch the monitor
    // off.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Ui().FileList->Count() == 4; }, 5000));
}

// Runs once with the list view and once with the grid, sending the keys to the widget that has
// focus in each.
TEST_F(MainFileOpsTest, DelAndF2OnTheListAndTheGrid) {
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        Settings.ViewMode = grid ? vmThumbnails : vmList;
        TMainForm& f = Open();
        // In list mode the keys go to the list's inner widget, not to the FileNameList wrapper.
        QWidget* view = grid ? static_cast<QWidget*>(f.Ui().ImgGrid) : f.Ui().FileList->ListWidget();
        if (grid)
            f.Ui().ImgGrid->SetItemIndex(0);
        else
            Select({0});
        view->setFocus();

        // F2: the dialog in the grid, the in-place editor in the list.
        QString renaming;
        if (grid)
            Prompt::ScriptDialog([&](QDialog* d) {
                // Only in the grid: F2 opens the dialog, which is cancelled after its old name is
                // noted.
                renaming = qobject_cast<TRenFileDlg*>(d)->OldName->text();
                return mrCancel;
            });
        QTest::keyClick(view, Qt::Key_F2);
        if (grid) {
            EXPECT_EQ(renaming, "a.jpg");
        } else {
            QLineEdit* editor = f.Ui().FileList->EditHandle();
            ASSERT_NE(editor, nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 2000));
            EXPECT_EQ(editor->text(), "a.jpg");
            QTest::keyClick(editor, Qt::Key_Escape);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->isVisible(); }, 2000));
            // Focus goes back to the view after Escape, so Delete reaches the view and not the
            // closed editor.
            view->setFocus();
        }

        Prompt::ScriptAnswer(QMessageBox::Yes);
        QTest::keyClick(view, Qt::Key_Delete);
        EXPECT_EQ(LastCaption(), "Confirm File Delete");
        EXPECT_FALSE(QFile::exists(Src + "/a.jpg"));
        EXPECT_TRUE(QFile::exists(Src + "/b.jpg"));
        // Delete must not also open the image; the ShowImage hook would have filled Shown.
        EXPECT_TRUE(Shown.isEmpty());
        Form.reset();
        // a.jpg is put back so the grid pass starts with the same three files.
        ASSERT_TRUE(WriteFile(Src + "/a.jpg", "source a.jpg"));
    }
}

// Each case selects only b.jpg, runs one menu item or button, and checks that the matching command
// ran. Dialogs are cancelled and delete questions are answered No, so no case changes the files.
TEST_F(MainFileOpsTest, MenuItemsAndButtonsReachTheirCommands) {
    Settings.ViewMode = vmList;
    TMainForm& f = Open();
    std::vector<lumi::platform::TLaunchRequest> launched;
    // Launch requests are recorded and reported as done, so opening a file starts no outside
    // program.
    lumi::platform::SetLaunchHook([&](const lumi::platform::TLaunchRequest& r) {
        launched.push_back(r);
        return true;
    });
    TFileInfo info(&f);
    QString dialogKind;
    // The next dialog is cancelled, and its class noted.
    const auto anyDialog = [&] {
        dialogKind.clear();
        Prompt::ScriptDialog([&](QDialog* d) {
            dialogKind = d->metaObject()->className();
            return mrCancel;
        });
    };
    const QString focused = Src + "/b.jpg";

    struct Case {
        const char* name;
        std::function<void()> run;
        std::function<void()> arrange;
        std::function<void()> check;
    };
    // Factories that turn an action or a widget into the case's run step: trigger the action, or
    // left-click the button.
    const auto item = [](QAction* a) { return [a] { a->trigger(); }; };
    const auto button = [](QWidget* b) { return [b] { QTest::mouseClick(b, Qt::LeftButton); }; };
    const auto viewed = [&] { EXPECT_EQ(Shown, QStringList{focused}); };
    const auto opened = [&] {
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].Path, focused);
    };
    const auto slideShow = [&] {
        ASSERT_NE(Show, nullptr);
        // The slide show gets all three files, starting at index 1, the focused b.jpg.
        EXPECT_EQ(Show->Count(), 3);
        EXPECT_EQ(Show->CurrentIndex(), 1);
    };
    // kind is captured by value because the returned check runs after shownDialog has returned;
    // className gives the class name with its namespace.
    const auto shownDialog = [&](const char* kind) { return [&, kind] { EXPECT_EQ(dialogKind, kind); }; };
    const auto deleteAsked = [&] {
        EXPECT_EQ(LastCaption(), "Confirm File Delete");
        EXPECT_EQ(Files(Src).size(), 3);
    };
    // Answering No lets deleteAsked see the question while all three files stay in src.
    const auto askDelete = [] { Prompt::ScriptAnswer(QMessageBox::No); };
    const auto editing = [&] {
        QLineEdit* editor = f.Ui().FileList->EditHandle();
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 2000));
        QTest::keyClick(editor, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->isVisible(); }, 2000));
    };
    const auto none = [] {};

    const Case cases[] = {
        {"Anzeigen1", item(f.Ui().Anzeigen1), none, viewed},
        {"Anzeigen2", item(f.Ui().Anzeigen2), none, viewed},
        {"ViewBtn", button(f.Ui().ViewBtn), none, viewed},
        {"ffnen1", item(f.Ui().ffnen1), none, opened},
        {"ffnen2", item(f.Ui().ffnen2), none, opened},
        {"Slideshow1", item(f.Ui().Slideshow1), none, slideShow},
        {"SlideShowBtn", button(f.Ui().SlideShowBtn), none, slideShow},
        {"Eigenschaften1", item(f.Ui().Eigenschaften1), anyDialog, shownDialog("lumi::browser::TFileInfo")},
        {"Eigenschaften2", item(f.Ui().Eigenschaften2), anyDialog, shownDialog("lumi::browser::TFileInfo")},
        {"PropBtn", button(f.Ui().PropBtn), anyDialog, shownDialog("lumi::browser::TFileInfo")},
        {"CopyFilesItem", item(f.Ui().CopyFilesItem), anyDialog, shownDialog("lumi::browser::TReqFolderDlg")},
        {"Kopieren1", item(f.Ui().Kopieren1), anyDialog, shownDialog("lumi::browser::TReqFolderDlg")},
        {"MoveFilesItem", item(f.Ui().MoveFilesItem), anyDialog, shownDialog("lumi::browser::TReqFolderDlg")},
        {"Verschieben1", item(f.Ui().Verschieben1), anyDialog, shownDialog("lumi::browser::TReqFolderDlg")},
        {"DeleteFilesItem", item(f.Ui().DeleteFilesItem), askDelete, deleteAsked},
        {"Lschen1", item(f.Ui().Lschen1), askDelete, deleteAsked},
        {"DelBtn", button(f.Ui().DelBtn), askDelete, deleteAsked},
        {"RenameFileItem", item(f.Ui().RenameFileItem), none, editing},
        {"Umbenennen1", item(f.Ui().Umbenennen1), none, editing},
        {"SelAllItem", item(f.Ui().SelAllItem), none,
         [&] {
             for (int i = 0; i < 3; ++i)
                 EXPECT_TRUE(f.IsSelected(i)) << i;
         }},
        {"InvSelItem", item(f.Ui().InvSelItem), none,
         [&] {
             EXPECT_TRUE(f.IsSelected(0));
             EXPECT_FALSE(f.IsSelected(1));
             EXPECT_TRUE(f.IsSelected(2));
         }},
        {"SizeSortItem", item(f.Ui().SizeSortItem), none,
         [&] { EXPECT_EQ(f.Ui().FileList->SortType(), lumi::controls::stSize); }},
        {"TimeSortItem", item(f.Ui().TimeSortItem), none,
         [&] { EXPECT_EQ(f.Ui().FileList->SortType(), lumi::controls::stTime); }},
        {"NameSortItem", item(f.Ui().NameSortItem), none,
         [&] { EXPECT_EQ(f.Ui().FileList->SortType(), lumi::controls::stName); }},
        {"ShowNamesItem", item(f.Ui().ShowNamesItem), none,
         [&] {
             EXPECT_FALSE(f.Ui().ImgGrid->ShowFileNames());
             f.Ui().ShowNamesItem->trigger();
             EXPECT_TRUE(f.Ui().ImgGrid->ShowFileNames());
         }},
    };
    // Recorders, prompt history and selection are reset for each case, so a check only sees its
    // own command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown.clear();
        launched.clear();
        Show.reset();
        Prompt::ClearHistory();
        // The second of three selected files is the focused one.
        f.Ui().FileList->SelectionModel()->clearSelection();
        Select({1});
        c.arrange();
        c.run();
        c.check();
        // Any answer left queued would mean the command never asked the question it was scripted
        // for.
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
    }

    // In the thumbnail view: the names under the thumbnails, and the file popup menu.
    f.VorschaubilderClick();
    // Names are still on from the table's last case; one trigger turns them off and unchecks the
    // item.
    ASSERT_TRUE(f.Ui().ShowNamesItem->isEnabled());
    EXPECT_TRUE(f.Ui().ImgGrid->ShowFileNames());
    f.Ui().ShowNamesItem->trigger();
    EXPECT_FALSE(f.Ui().ImgGrid->ShowFileNames());
    EXPECT_FALSE(f.Ui().ShowNamesItem->isChecked());
    QWidget* cells = f.Ui().ImgGrid->viewport();
    const QPoint at = f.Ui().ImgGrid->CellBounds(0, 0).center();
    // The event's position is given in viewport coordinates, at the middle of cell (0, 0). It is
    // sent straight to the viewport, so the popup is already up when sendEvent returns.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, cells->mapToGlobal(at));
    QApplication::sendEvent(cells, &event);
    EXPECT_TRUE(f.Ui().PopupMenu->isVisible());
    f.Ui().PopupMenu->close();
}

namespace {
// Warning texts collected while RecordWarning is installed; the F2 test clears it before each use.
QStringList GWarnings;
void RecordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Only QtWarningMsg is kept; other message types are dropped.
    if (type == QtWarningMsg) GWarnings << text;
}
} // namespace

// F2 with a focused item starts the in-place rename at once in both list
// views, also right after a click on the selected item's name, when the
// view itself waits to see whether the click becomes a double click.
TEST_F(MainFileOpsTest, F2AlwaysStartsTheInPlaceRename) {
    // before brings the focus to row, starting each time from row 0 focused and selected.
    struct Case {
        const char* name;
        std::function<void(QAbstractItemView*, const std::function<QPoint(int)>&)> before;
        int row;
    };
    const Case cases[] = {
        {"clicked once",
         [](QAbstractItemView* v, auto at) { QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at(1)); },
         1},
        {"clicked again while selected",
         [](QAbstractItemView* v, auto at) {
             QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at(2));
             // The wait is longer than the double-click interval, so the second click is a
             // separate click on an already selected item and not a double click.
             QTest::qWait(QApplication::doubleClickInterval() + 50);
             QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at(2));
         },
         2},
        {"moved by a key", [](QAbstractItemView* v, auto) { QTest::keyClick(v, Qt::Key_Down); }, 1},
    };
    for (const TViewMode mode : {vmList, vmDetails}) {
        Settings.ViewMode = mode;
        TMainForm& f = Open();
        QAbstractItemView* view = f.Ui().FileList->CurrentView();
        // Middle of the row's rectangle in viewport coordinates, as the mouse clicks expect.
        auto at = [&](int row) { return view->visualRect(f.Ui().FileList->Model()->index(row, 0)).center(); };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode ? "detail view, " : "list view, ") + c.name);
            f.Ui().FileList->SetFocusedIndex(0);
            f.Ui().FileList->SelectionModel()->clearSelection();
            f.Ui().FileList->SetSelected(0, true);
            view->setFocus();
            c.before(view, at);
            // Makes sure the step really moved the selection before F2 is pressed.
            ASSERT_EQ(f.Ui().FileList->FirstSelectedIndex(), c.row);
            GWarnings.clear();
            // The handler is installed just around F2 and the wait after it, so only warnings from
            // the rename are caught.
            qInstallMessageHandler(RecordWarning);
            QTest::keyClick(view, Qt::Key_F2);
            QLineEdit* editor = f.Ui().FileList->EditHandle();
            // Read right after the key, before any wait, because the editor has to be open at
            // once.
            const bool opened = editor && editor->isVisible();
            // A late start of the view's own waiting edit must not complain.
            QTest::qWait(QApplication::doubleClickInterval() + 50);
            qInstallMessageHandler(nullptr);
            EXPECT_TRUE(opened) << "the editor is open at once";
            EXPECT_TRUE(GWarnings.filter("edit").isEmpty()) << GWarnings.join("; ").toStdString();
            // With no editor the failure is already recorded by the check on opened.
            if (!editor) continue;
            // The editor starts with the caption of the row the step moved to.
            EXPECT_EQ(editor->text(), f.Ui().FileList->Item(c.row)->Caption());
            QTest::keyClick(editor, Qt::Key_Escape);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->isVisible(); }, 2000));
        }
        Form.reset();
    }
}

// F2 then F5: the renamed file keeps the selection and the focus, wherever
// its new name sorts, so the next command acts on it and not on another.
TEST_F(MainFileOpsTest, TheRenamedFileKeepsTheSelectionOverF5) {
    struct Case {
        const char* name;
        const char* newName;
        TViewMode view;
    } const cases[] = {
        {"sorts last, list view", "zz.jpg", vmList},
        {"sorts first, details view", "0.jpg", vmDetails},
        {"keeps its place, list view", "bb.jpg", vmList},
        {"sorts last, thumbnail view", "zz.jpg", vmThumbnails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Src is rebuilt for each case because the case before renamed b.jpg.
        QDir(Src).removeRecursively();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            ASSERT_TRUE(WriteFile(Src + "/" + name, QByteArray("source ") + name));
        Settings.ViewMode = c.view;
        TMainForm& f = Open(true);
        if (c.view == vmThumbnails) {
            f.Ui().ImgGrid->SetItemIndex(1);
            Prompt::ScriptDialog([&](QDialog* d) {
                qobject_cast<TRenFileDlg*>(d)->NewName->setText(c.newName);
                return mrOk;
            });
            f.Ui().RenameFileItem->trigger();
        } else {
            f.Ui().FileList->SetFocusedIndex(1);
            Select({1});
            f.Ui().RenameFileItem->trigger();
            QPointer<QLineEdit> editor = f.Ui().FileList->EditHandle();
            ASSERT_NE(editor, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 2000));
            editor->setText(c.newName);
            QTest::keyClick(editor, Qt::Key_Return);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !editor || !editor->isVisible(); }, 2000));
        }
        const QString renamed = Src + "/" + c.newName;
        ASSERT_TRUE(QFile::exists(renamed));
        // The rename's own report has to be used up first; otherwise F5's re-read could be
        // swallowed as that report.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.IgnoreChanges == 0; }, 5000));
        // F5 goes to the window itself, not to the view.
        QTest::keyClick(&f, Qt::Key_F5);
        WaitFolderShown(f);
        EXPECT_EQ(f.Ui().FileList->Count(), 3);
        EXPECT_EQ(f.GetFocusedFile(), renamed);
        // GetSelectedFiles returns a value that must be present before it is read; the only
        // selected file must be the renamed one.
        const auto selected = f.GetSelectedFiles();
        ASSERT_TRUE(selected);
        EXPECT_EQ(*selected, QStringList{renamed});
        Form.reset();
    }
}

// Another program's file written right after the window's own rename, in
// the same burst of changes: the rename's report is swallowed, the other
// file is listed.
TEST_F(MainFileOpsTest, AFileWrittenRightAfterAnOwnRenameIsListed) {
    struct Case {
        const char* name;
        // When true, the other file is written before the rename; when false, right after it, in
        // the same burst.
        bool before; // the other file is written before the rename
    } const cases[] = {{"written after the rename", false}, {"written before the rename", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Src).removeRecursively();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            ASSERT_TRUE(WriteFile(Src + "/" + name, QByteArray("source ") + name));
        TMainForm& f = Open(true);
        const QString other = Src + "/" + (c.before ? "early.jpg" : "late.jpg");
        if (c.before) {
            ASSERT_TRUE(WriteFile(other, "another program"));
        }
        // RenameFile renames on disk; RenameItem changes the list row's caption, so renamed.jpg is
        // already listed before the monitor reports anything.
        ASSERT_TRUE(f.RenameFile(Src + "/b.jpg", "renamed.jpg"));
        f.Ui().FileList->RenameItem("b.jpg", "renamed.jpg");
        if (!c.before) {
            ASSERT_TRUE(WriteFile(other, "another program"));
        }
        // A count of 4 means the other file was listed even though the rename's report was
        // swallowed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.Ui().FileList->Count() == 4; }, 5000));
        QStringList names;
        for (int i = 0; i < f.Ui().FileList->Count(); ++i)
            names << Item(i)->Caption();
        // Where the other file's row lands depends on when it was listed, so both lists are
        // compared sorted.
        names.sort();
        // FileNamePart gives the other file's name without its folder, early.jpg or late.jpg.
        QStringList expected{"a.jpg", "c.jpg", "renamed.jpg", lumi::platform::FileNamePart(other)};
        expected.sort();
        EXPECT_EQ(names, expected);
        // Whatever the bursts were, the count is used up by the rename's own report.
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.IgnoreChanges == 0; }, 5000));
        Form.reset();
    }
}
