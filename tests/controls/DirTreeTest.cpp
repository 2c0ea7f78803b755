// The folder tree as a real widget over a temporary folder that a fake
// mount table presents as a drive: lazy reading, hidden folders, keyboard
// deferral, in-place rename, new and deleted folders, drive checks and drive
// changes.
#include "controls/DirTree.h"

#include "FakeMounts.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "platform/NameCompare.h"
#include "platform/NativeNames.h"
#include "platform/ShellFileOp.h"
#include "platform/ui/Prompt.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace lumi::controls;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

QStringList Texts(const QTreeWidgetItem* node) {
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

bool HasPlaceholderOnly(const QTreeWidgetItem* node) {
    return node->childCount() == 1 &&
           static_cast<const TDirTreeNode*>(node->child(0))->Kind() == nkPlaceholder;
}

QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text) {
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text) return node->child(i);
    return nullptr;
}

QLineEdit* OpenEditor(QWidget* tree) {
    for (QLineEdit* e : tree->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

void MakeDirs(const QString& root, const QStringList& dirs) {
    for (const QString& d : dirs)
        QDir().mkpath(root + "/" + d);
}

class DirTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = FreshDir("dirtree");
        MakeDirs(Root, {"a/a1/deep", "a/a2", "b", "B2", ".config/inner"});
        WriteFile(Root + "/file.jpg", "not a folder");
        ::symlink("a", QFile::encodeName(Root + "/link-to-a").constData());
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
    }
    void TearDown() override {
        Tree.reset();
        Fake.reset();
    }
    // A shown, focused tree counting its events.
    TDirTree& MakeTree(bool show = true) {
        Tree = std::make_unique<TPDirTree>();
        Tree->OnDirChange = [this](QObject* sender) {
            EXPECT_EQ(sender, Tree.get());
            ++DirChanges;
        };
        Tree->OnNameChange = [this](QObject*) { ++NameChanges; };
        if (show) {
            Tree->resize(300, 500);
            Tree->show();
            Tree->activateWindow();
            Tree->setFocus();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(Tree.get()));
        }
        DirChanges = 0;
        return *Tree;
    }
    QTreeWidgetItem* DriveItem() { return Tree->topLevelItem(0); }
    void Edit(QTreeWidgetItem* node, const QString& text) {
        Tree->EditNode(static_cast<TDirTreeNode*>(node));
        QLineEdit* editor = OpenEditor(Tree.get());
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits a confirmed edit through a queued call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TDirTree> Tree;
    int DirChanges = 0;
    int NameChanges = 0;
};

} // namespace

TEST_F(DirTreeTest, ReadsLazilyWithOneLevelOfLookAhead) {
    TDirTree& tree = MakeTree(false);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(DriveItem()->text(0), "(" + Root + ")");
    EXPECT_TRUE(HasPlaceholderOnly(DriveItem())); // nothing read yet

    tree.SetDirectory(Root + "/a");
    EXPECT_EQ(tree.GetDirectory(), Root + "/a");
    EXPECT_EQ(DirChanges, 1);
    // Folders only, sorted by display name, hidden ones left out, links to folders kept.
    EXPECT_EQ(Texts(DriveItem()), (QStringList{"a", "b", "B2", "link-to-a"}));
    QTreeWidgetItem* a = Child(DriveItem(), "a");
    EXPECT_EQ(Texts(a), (QStringList{"a1", "a2"})); // the selected folder's subfolders are known
    EXPECT_EQ(Child(a, "a1")->childCount(), 0);     // but not looked into yet
    EXPECT_EQ(Child(DriveItem(), "b")->childCount(), 0);
    EXPECT_TRUE(HasPlaceholderOnly(Child(DriveItem(), "link-to-a")));

    // Expanding the folder looks one level further: expand buttons where there are subfolders.
    a->setExpanded(true);
    EXPECT_TRUE(HasPlaceholderOnly(Child(a, "a1")));
    EXPECT_EQ(Child(a, "a2")->childCount(), 0);
    Child(a, "a1")->setExpanded(true);
    EXPECT_EQ(Texts(Child(a, "a1")), QStringList{"deep"});

    // Expanding a read node again brings its children's buttons up to date.
    QDir().mkpath(Root + "/b/new");
    DriveItem()->setExpanded(false);
    DriveItem()->setExpanded(true);
    EXPECT_TRUE(HasPlaceholderOnly(Child(DriveItem(), "b")));
    EXPECT_EQ(Texts(a), (QStringList{"a1", "a2"})); // the branch of the selection is kept
    EXPECT_EQ(tree.GetDirectory(), Root + "/a");

    tree.RefreshNode(static_cast<TDirTreeNode*>(Child(DriveItem(), "b")));
    EXPECT_EQ(Texts(Child(DriveItem(), "b")), QStringList{"new"});
}

// The look-ahead's expand buttons, whether the file system's link counts
// answer (ext4, xfs, tmpfs) or the folders are read.
TEST_F(DirTreeTest, LookAheadGivesButtonsToFoldersWithVisibleSubfolders) {
    struct Case {
        const char* name;
        QStringList inside; // folders (ending in "/") and files made in it
        bool button;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"files only", {"x.jpg", "y.gif", ".hidden.jpg"}, false},
        {"one subfolder", {"sub/", "x.jpg"}, true},
        {"subfolders below a subfolder", {"sub/deeper/", "sub/deeper/deepest/"}, true},
        {"a hidden subfolder only", {".cache/", "x.jpg"}, false},
    };
    const QString base = Root + "/probe";
    for (const Case& c : cases) {
        QDir().mkpath(base + "/" + c.name);
        for (const QString& entry : c.inside) {
            const QString path = base + "/" + c.name + "/" + entry;
            if (entry.endsWith('/'))
                QDir().mkpath(path);
            else
                WriteFile(path, "x");
        }
    }
    // A subfolder made and removed again leaves the count where it was.
    QDir().mkpath(base + "/emptied/gone");
    QDir(base + "/emptied/gone").removeRecursively();

    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(base);
    QTreeWidgetItem* probe = tree.FindPathNode(base);
    ASSERT_NE(probe, nullptr);
    probe->setExpanded(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTreeWidgetItem* node = Child(probe, c.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(HasPlaceholderOnly(node), c.button);
        if (!c.button) {
            EXPECT_EQ(node->childCount(), 0);
        }
    }
    EXPECT_EQ(Child(probe, "emptied")->childCount(), 0);
}

TEST_F(DirTreeTest, HiddenFoldersOnlyWhenAskedFor) {
    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(Root);
    EXPECT_FALSE(Texts(DriveItem()).contains(".config"));

    tree.SetDirectory(Root + "/.config");
    EXPECT_EQ(tree.GetDirectory(), Root + "/.config");
    // At its place in the display order, as every node.
    QStringList sorted{".config", "a", "b", "B2", "link-to-a"};
    std::sort(sorted.begin(), sorted.end(), lumi::platform::DisplayNameLess);
    EXPECT_EQ(Texts(DriveItem()), sorted);

    // Also a folder inside a hidden one that has no node yet.
    MakeDirs(Root, {".cache/.deep/x"});
    tree.SetDirectory(Root + "/.cache/.deep/x");
    EXPECT_EQ(tree.GetDirectory(), Root + "/.cache/.deep/x");
    EXPECT_EQ(DirChanges, 3);
}

TEST_F(DirTreeTest, SettingTheCurrentPathDoesNothing) {
    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(Root + "/a");
    ASSERT_EQ(DirChanges, 1);
    struct Case {
        const char* name;
        QString path;
    } cases[] = {
        {"same path", Root + "/a"},
        {"trailing slash", Root + "/a/"},
        {"other letter case names no folder here", Root + "/A"},
        {"missing folder", Root + "/nothing"},
        {"a file", Root + "/file.jpg"},
        {"outside every drive", "/definitely/not/here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.SetDirectory(c.path);
        EXPECT_EQ(tree.GetDirectory(), Root + "/a");
        EXPECT_EQ(DirChanges, 1);
    }
    tree.SetDirectory(Root);
    EXPECT_EQ(tree.GetDirectory(), Root); // a drive root selects the drive node
    EXPECT_EQ(tree.currentItem(), DriveItem());
}

TEST_F(DirTreeTest, KeyboardMovesApplyAfterTheyHaveSettled) {
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/a");
    ASSERT_EQ(DirChanges, 1);
    Child(DriveItem(), "a")->setExpanded(true);
    // a, a1, a2, b, B2, link-to-a
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&tree, Qt::Key_Down);
    EXPECT_EQ(tree.GetDirectory(), Root + "/link-to-a"); // the selection moved at once
    EXPECT_EQ(tree.PendingCount(), 5);
    EXPECT_EQ(DirChanges, 1); // but nothing was reported yet
    EXPECT_TRUE(QTest::qWaitFor([&] { return DirChanges == 2; }, 5000));
    EXPECT_EQ(tree.PendingCount(), 0);
    EXPECT_EQ(tree.GetDirectory(), Root + "/link-to-a");
    QTest::qWait(2 * TDirTree::DeferralMs);
    EXPECT_EQ(DirChanges, 2);

    // A click while moves are pending applies the clicked node at once.
    QTest::keyClick(&tree, Qt::Key_Up);
    QTest::keyClick(&tree, Qt::Key_Up);
    EXPECT_EQ(tree.PendingCount(), 2);
    QTreeWidgetItem* a2 = Child(Child(DriveItem(), "a"), "a2");
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(a2).center());
    EXPECT_EQ(tree.GetDirectory(), Root + "/a/a2");
    EXPECT_EQ(DirChanges, 3);
    EXPECT_EQ(tree.PendingCount(), 0);
    QTest::qWait(2 * TDirTree::DeferralMs);
    EXPECT_EQ(DirChanges, 3);
}

TEST_F(DirTreeTest, RenameRefusesBadNamesAndReopensTheEditor) {
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root);
    QTreeWidgetItem* b = Child(DriveItem(), "b");
    // The asterisk is refused as every other name is, under the same text.
    for (const char* name : {"x:y", "a*b"}) {
        SCOPED_TRACE(name);
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(QMessageBox::Ok);
        Edit(b, name);
        ASSERT_EQ(Prompt::History().size(), 1u);
        EXPECT_EQ(Prompt::History()[0].Text,
                  "Ein Dateiname darf keines der folgenden Zeichen enthalten:\n\\/:?\"<>|");
        EXPECT_EQ(Prompt::History()[0].Icon, QMessageBox::Critical);
        EXPECT_EQ(b->text(0), "b");
        QCoreApplication::sendPostedEvents(&tree);
        QLineEdit* again = OpenEditor(&tree);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->text(), "b");
        QTest::keyClick(again, Qt::Key_Escape);
    }

    for (const char* name : {"", ".", ".."}) {
        SCOPED_TRACE(name);
        Edit(b, name);
        EXPECT_EQ(b->text(0), "b");
        QCoreApplication::sendPostedEvents(&tree);
        ASSERT_NE(OpenEditor(&tree), nullptr);
        QTest::keyClick(OpenEditor(&tree), Qt::Key_Escape);
    }
    // A name that is taken: the shell layer says so, the old name stays.
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    Edit(b, "B2");
    EXPECT_EQ(b->text(0), "b");
    EXPECT_TRUE(Prompt::History().back().Text.contains("already exists"));
    QCoreApplication::sendPostedEvents(&tree);
    ASSERT_NE(OpenEditor(&tree), nullptr);
    QTest::keyClick(OpenEditor(&tree), Qt::Key_Escape);

    EXPECT_EQ(Prompt::History().size(), 2u);
    EXPECT_TRUE(QFileInfo(Root + "/b").isDir());
    EXPECT_EQ(NameChanges, 0);
}

TEST_F(DirTreeTest, RenameOfTheSelectionIsReported) {
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/a/a1");
    Edit(Child(DriveItem(), "a"), "zz");
    QCoreApplication::sendPostedEvents(&tree);
    QCoreApplication::sendPostedEvents(&tree);
    EXPECT_EQ(NameChanges, 1); // a folder above the selection was renamed
    EXPECT_EQ(Texts(DriveItem()), (QStringList{"b", "B2", "link-to-a", "zz"}));
    EXPECT_EQ(tree.GetDirectory(), Root + "/zz/a1");
    EXPECT_TRUE(QFileInfo(Root + "/zz/a1").isDir());

    Edit(Child(DriveItem(), "b"), "c");
    QCoreApplication::sendPostedEvents(&tree);
    QCoreApplication::sendPostedEvents(&tree);
    EXPECT_EQ(NameChanges, 1); // not above the selection: nothing reported
    EXPECT_EQ(Texts(DriveItem()), (QStringList{"B2", "c", "link-to-a", "zz"}));
    EXPECT_EQ(DirChanges, 1);
    EXPECT_TRUE(Prompt::History().empty());
}

TEST_F(DirTreeTest, DriveNodesEditTheirLabel) {
    Fake.reset();
    Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root, "vfat", true, "PICS")});
    TDirTree& tree = MakeTree();
    EXPECT_EQ(DriveItem()->text(0), "PICS (" + Root + ")");
    tree.EditNode(static_cast<TDirTreeNode*>(DriveItem()));
    QLineEdit* editor = OpenEditor(&tree);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "PICS"); // the label, not the display name
    editor->setText("TEST");
    QTest::keyClick(editor, Qt::Key_Return);
    // Labels cannot be set here: the old name comes back.
    EXPECT_EQ(DriveItem()->text(0), "PICS (" + Root + ")");
}

TEST_F(DirTreeTest, NewFolderNames) {
    MakeDirs(Root, {"n/Neuer Ordner", "n/Neuer Ordner (1)", "m"});
    WriteFile(Root + "/m/Neuer Ordner", "a file, not a folder");
    EXPECT_EQ(TDirTree::NewFolderName(Root + "/n"), "Neuer Ordner (2)");
    EXPECT_EQ(TDirTree::NewFolderName(Root + "/n/"), "Neuer Ordner (2)");
    EXPECT_EQ(TDirTree::NewFolderName(Root + "/m"), "Neuer Ordner");
    EXPECT_EQ(TDirTree::NewFolderName(Root + "/b"), "Neuer Ordner");

    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/m");
    Prompt::ScriptAnswer(QMessageBox::Ok);
    tree.NewFolder(tree.Selected());
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Prompt::History()[0].Text, "Es konnte kein Verzeichnis erstellt werden");
    EXPECT_EQ(tree.Selected()->childCount(), 0);

    tree.SetDirectory(Root + "/n");
    tree.NewFolder(tree.Selected());
    EXPECT_TRUE(QFileInfo(Root + "/n/Neuer Ordner (2)").isDir());
    EXPECT_EQ(Texts(tree.Selected()), (QStringList{"Neuer Ordner", "Neuer Ordner (1)", "Neuer Ordner (2)"}));
    QLineEdit* editor = OpenEditor(&tree);
    ASSERT_NE(editor, nullptr); // the user names it at once
    editor->setText("Urlaub");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(&tree);
    EXPECT_TRUE(QFileInfo(Root + "/n/Urlaub").isDir());
    EXPECT_EQ(Texts(tree.Selected()), (QStringList{"Neuer Ordner", "Neuer Ordner (1)", "Urlaub"}));
}

TEST_F(DirTreeTest, DeletingAFolderAboveTheSelectionSelectsItsParent) {
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/a/a1/deep");
    ASSERT_EQ(DirChanges, 1);
    auto* a = static_cast<TDirTreeNode*>(Child(DriveItem(), "a"));

    // Cancelled: the node stays, and the parent is selected all the same.
    Prompt::ScriptAnswer(QMessageBox::No);
    tree.DeleteFolder(a);
    EXPECT_EQ(tree.GetDirectory(), Root);
    EXPECT_EQ(DirChanges, 2);
    QCoreApplication::sendPostedEvents(&tree);
    EXPECT_EQ(Child(DriveItem(), "a"), a);
    EXPECT_TRUE(QFileInfo(Root + "/a").isDir());

    tree.SetDirectory(Root + "/a/a2");
    Prompt::ScriptAnswer(QMessageBox::Yes);
    tree.DeleteFolder(a);
    EXPECT_EQ(tree.GetDirectory(), Root);
    QCoreApplication::sendPostedEvents(&tree);
    EXPECT_EQ(Child(DriveItem(), "a"), nullptr);
    EXPECT_FALSE(QFileInfo::exists(Root + "/a"));
    EXPECT_TRUE(QFileInfo(lumi::platform::HomeTrashPath() + "/files/a/a1/deep").isDir());
    EXPECT_TRUE(Prompt::History().back().Text.contains("Trash"));

    tree.DeleteFolder(static_cast<TDirTreeNode*>(DriveItem())); // drives are never deleted
    EXPECT_EQ(tree.topLevelItemCount(), 1);
}

TEST_F(DirTreeTest, ADriveThatIsNotReadyAsksToRetry) {
    const QString cd = FreshDir("dirtree-cd");
    MakeDirs(cd, {"photos"});
    Fake.reset();
    Fake = std::make_unique<TFakeComputer>(
        std::vector{Mount(Root), Mount(cd, "iso9660", false, "", "/dev/sr0")});
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/a");
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    QTreeWidgetItem* cdItem = tree.topLevelItem(1);
    EXPECT_EQ(cdItem->text(0), "(" + cd + ")");
    cdItem->setExpanded(true); // expanding asks nothing and reads nothing
    EXPECT_EQ(cdItem->childCount(), 0);
    EXPECT_TRUE(Prompt::History().empty());

    Prompt::ScriptAnswer(QMessageBox::Retry);
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(cdItem).center());
    ASSERT_EQ(Prompt::History().size(), 2u);
    const QString text = "Auf Laufwerk " + cd + " kann nicht zugriffen werden.\nDas Gerät ist nicht bereit.";
    EXPECT_EQ(Prompt::History()[0].Text, text);
    EXPECT_EQ(Prompt::History()[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Prompt::History()[0].Buttons, QMessageBox::Retry | QMessageBox::Cancel);
    EXPECT_EQ(tree.GetDirectory(), Root + "/a");
    EXPECT_EQ(DirChanges, 1);

    Prompt::ScriptAnswer(QMessageBox::Cancel);
    tree.SetDirectory(cd);
    EXPECT_EQ(tree.GetDirectory(), Root + "/a");

    // By keyboard the check comes when the move is applied; Cancel moves back.
    tree.SetDirectory(Root);
    DriveItem()->setExpanded(false);
    QTest::keyClick(&tree, Qt::Key_Down);
    EXPECT_EQ(tree.currentItem(), cdItem);
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.PendingCount() == 0; }, 3000));
    EXPECT_EQ(tree.GetDirectory(), Root);
    EXPECT_EQ(Prompt::History().size(), 4u);
    EXPECT_EQ(DirChanges, 2);

    // The medium arrives: the node shows it, and entering the drive works.
    Fake->Change({Mount(Root), Mount(cd, "iso9660", true, "FOTOS", "/dev/sr0")});
    EXPECT_EQ(cdItem->text(0), "Fotos (" + cd + ")");
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(cdItem).center());
    EXPECT_EQ(tree.GetDirectory(), cd);
    EXPECT_EQ(Texts(cdItem), QStringList{"photos"});
    EXPECT_EQ(Prompt::History().size(), 4u);

    // Removed again: the name changes, the folders read from it stay.
    Fake->Change({Mount(Root), Mount(cd, "iso9660", false, "", "/dev/sr0")});
    EXPECT_EQ(cdItem->text(0), "(" + cd + ")");
    EXPECT_EQ(Texts(cdItem), QStringList{"photos"});
}

TEST_F(DirTreeTest, FollowsDrivesComingAndGoing) {
    const QString other = FreshDir("dirtree-other");
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/b");
    Fake->Change({Mount("/"), Mount(Root), Mount(other)});
    // slots: Root A (kept), "/" B, other C: the node order follows the slots.
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), "(" + Root + ")");
    EXPECT_EQ(tree.topLevelItem(1)->text(0), "(/)");
    EXPECT_EQ(tree.topLevelItem(2)->text(0), "(" + other + ")");

    // The drive holding the selection goes: its node goes with it.
    Fake->Change({Mount("/"), Mount(other)});
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), "(/)");
    EXPECT_EQ(tree.topLevelItem(1)->text(0), "(" + other + ")");
    EXPECT_NE(tree.GetDirectory(), Root + "/b");
}

TEST_F(DirTreeTest, NestedMountsAreReachedThroughTheirOwnDrive) {
    Fake.reset();
    Fake =
        std::make_unique<TFakeComputer>(std::vector{Mount(Root), Mount(Root + "/a", "ext4", true, "INNER")});
    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(Root + "/a/a1");
    QTreeWidgetItem* top = tree.currentItem();
    while (top->parent())
        top = top->parent();
    EXPECT_EQ(static_cast<TDirTreeNode*>(top)->Root, Root + "/a");
    EXPECT_EQ(tree.GetDirectory(), Root + "/a/a1");
}

TEST_F(DirTreeTest, LookAheadStopsAtPseudoAndNetworkMounts) {
    MakeDirs(Root, {"proc", "net"});
    Fake.reset();
    Fake = std::make_unique<TFakeComputer>(
        std::vector{Mount(Root), Mount(Root + "/proc", "proc", true, "", "proc"),
                    Mount(Root + "/net", "cifs", true, "", "//srv/share")});
    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(Root);
    DriveItem()->setExpanded(true);
    // Both are empty here, but the tree does not look: they just get a button.
    EXPECT_TRUE(HasPlaceholderOnly(Child(DriveItem(), "proc")));
    EXPECT_TRUE(HasPlaceholderOnly(Child(DriveItem(), "net")));
    EXPECT_EQ(Child(DriveItem(), "b")->childCount(), 0);
}

TEST_F(DirTreeTest, StaleCommandsAreDropped) {
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root);
    QTreeWidgetItem* b = Child(DriveItem(), "b");
    Prompt::ScriptAnswer(QMessageBox::Ok);
    Edit(b, "bad|name");                                       // posts "edit again" for b
    tree.RefreshNode(static_cast<TDirTreeNode*>(DriveItem())); // frees b before it runs
    QCoreApplication::sendPostedEvents(&tree);
    EXPECT_EQ(OpenEditor(&tree), nullptr);
    EXPECT_NE(Child(DriveItem(), "b"), nullptr);
}

TEST_F(DirTreeTest, RightClickChoosesTheContextNode) {
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/a");
    QTreeWidgetItem* b = Child(DriveItem(), "b");
    tree.setContextMenuPolicy(Qt::CustomContextMenu);
    bool highlighted = false;
    QObject::connect(&tree, &QWidget::customContextMenuRequested, [&] {
        const QRect r = tree.visualItemRect(b);
        const QImage shot = tree.viewport()->grab().toImage();
        highlighted =
            shot.pixelColor(r.right() - 2, r.center().y()) == tree.palette().color(QPalette::Highlight);
    });
    const QPoint at = tree.visualItemRect(b).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, tree.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree.viewport(), &click);
    EXPECT_TRUE(highlighted); // shown as drop target while the menu is up
    EXPECT_EQ(b->data(0, Qt::BackgroundRole), QVariant());
    const QImage after = tree.viewport()->grab().toImage();
    EXPECT_NE(after.pixelColor(tree.visualItemRect(b).right() - 2, tree.visualItemRect(b).center().y()),
              tree.palette().color(QPalette::Highlight));
    EXPECT_EQ(tree.RightClickNode(), b);
    EXPECT_EQ(tree.GetContextNode(), b);

    QTest::keyClick(&tree, Qt::Key_Menu);
    EXPECT_EQ(tree.RightClickNode(), nullptr);
    EXPECT_EQ(tree.GetContextNode(), tree.Selected());
}

// Folders made or deleted from outside while the tree runs: a node added by
// path goes to its sorted place; a read folder expanded again brings new
// folders in at their place and lets the vanished ones go (a hidden one
// chosen by path stays); the shown folder read again (F5) brings its
// subfolders up to date, and when it is gone itself the selection moves to
// its nearest existing parent.
TEST_F(DirTreeTest, TheTreeFollowsFoldersMadeAndDeletedFromOutside) {
    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(Root + "/a");
    ASSERT_EQ(Texts(DriveItem()), (QStringList{"a", "b", "B2", "link-to-a"}));

    QDir().mkpath(Root + "/aa");
    tree.SetDirectory(Root + "/aa");
    EXPECT_EQ(tree.GetDirectory(), Root + "/aa");
    EXPECT_EQ(Texts(DriveItem()), (QStringList{"a", "aa", "b", "B2", "link-to-a"}));
    tree.SetDirectory(Root + "/.config");
    EXPECT_EQ(tree.GetDirectory(), Root + "/.config");

    QDir().mkpath(Root + "/Ab/inner");
    ASSERT_TRUE(QDir(Root + "/b").removeRecursively());
    DriveItem()->setExpanded(false);
    DriveItem()->setExpanded(true);
    QStringList shown = Texts(DriveItem());
    EXPECT_TRUE(shown.removeOne(".config")) << "a hidden folder chosen by path stays";
    EXPECT_EQ(shown, (QStringList{"a", "aa", "Ab", "B2", "link-to-a"}));
    EXPECT_TRUE(HasPlaceholderOnly(Child(DriveItem(), "Ab"))) << "a new folder gets its expand button";
    EXPECT_EQ(tree.GetDirectory(), Root + "/.config");

    // F5 on the shown folder: its subfolders are read again, no folder change.
    tree.SetDirectory(Root + "/a");
    QDir().mkpath(Root + "/a/a0");
    ASSERT_TRUE(QDir(Root + "/a/a2").removeRecursively());
    DirChanges = 0;
    EXPECT_FALSE(tree.RefreshSelection());
    EXPECT_EQ(Texts(Child(DriveItem(), "a")), (QStringList{"a0", "a1"}));
    EXPECT_EQ(DirChanges, 0);

    // The shown folder and its parent gone: the nearest existing one is shown.
    tree.SetDirectory(Root + "/a/a1/deep");
    ASSERT_EQ(tree.GetDirectory(), Root + "/a/a1/deep");
    ASSERT_TRUE(QDir(Root + "/a/a1").removeRecursively());
    DirChanges = 0;
    EXPECT_TRUE(tree.RefreshSelection());
    EXPECT_EQ(tree.GetDirectory(), Root + "/a");
    EXPECT_EQ(DirChanges, 1);
    EXPECT_EQ(Texts(Child(DriveItem(), "a")), QStringList{"a0"});
}

// Folders whose names are not UTF-8, and a pair that decodes alike: each is
// a node of its own showing U+FFFD for what does not decode, selecting it
// gives its exact path, and an edit of its shown name renames it under the
// bytes it left alone.
TEST_F(DirTreeTest, FoldersNamedInBytesAreNodesOfTheirOwn) {
    using lumi::platform::NativeName;
    using lumi::platform::PathFromNative;
    const QByteArray r = NativeName(Root);
    const QByteArray latin = "Sommer_\xe9t\xe9", marked = "\xef\xbb\xbf"
                                                          "b";
    ASSERT_TRUE(MakeRawFolder(r + '/' + latin));
    ASSERT_TRUE(MakeRawFolder(r + '/' + latin + "/inner\xff"));
    ASSERT_TRUE(WriteRawFile(r + '/' + latin + "/photo.jpg", "jpeg"));
    ASSERT_TRUE(MakeRawFolder(r + '/' + marked));
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root + "/a");
    const QString fffd(QChar(0xFFFD));
    const QStringList texts = Texts(DriveItem());
    EXPECT_EQ(texts.count("Sommer_" + fffd + "t" + fffd), 1);
    EXPECT_EQ(texts.count("b"), 1);
    EXPECT_EQ(texts.count(QStringLiteral("\ufeffb")), 1);

    tree.SetDirectory(PathFromNative(r + '/' + latin));
    EXPECT_EQ(NativeName(tree.GetDirectory()), r + '/' + latin);
    auto* node = static_cast<TDirTreeNode*>(tree.currentItem());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(0), "Sommer_" + fffd + "t" + fffd);
    EXPECT_EQ(NativeName(node->Name()), latin);
    ASSERT_EQ(node->childCount(), 1);
    EXPECT_EQ(node->child(0)->text(0), "inner" + fffd);

    tree.SetDirectory(PathFromNative(r + '/' + marked));
    EXPECT_EQ(NativeName(tree.GetDirectory()), r + '/' + marked);

    Edit(Child(DriveItem(), "Sommer_" + fffd + "t" + fffd), "Sommer_" + fffd + "t" + fffd + " 2");
    EXPECT_TRUE(RawExists(r + '/' + latin + " 2/photo.jpg"));
    EXPECT_FALSE(RawExists(r + '/' + latin));
}

// A read folder without subfolders is read all the same: its first
// subfolder comes in when the shown folder is brought in line, on F5, and
// when it is chosen again; so does a folder next to it on F5, which reads
// the whole shown branch.
TEST_F(DirTreeTest, TheFirstSubfolderOfAFolderWithoutAnyComesIn) {
    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(Root + "/b");
    TDirTreeNode* b = tree.Selected();
    ASSERT_EQ(b->childCount(), 0);
    EXPECT_TRUE(b->Read);

    QDir().mkpath(Root + "/b/first");
    tree.SyncChildren(b);
    EXPECT_EQ(Texts(b), QStringList{"first"});

    QDir().mkpath(Root + "/b/second");
    QDir().mkpath(Root + "/b2");
    EXPECT_FALSE(tree.RefreshSelection());
    EXPECT_EQ(Texts(b), (QStringList{"first", "second"}));
    EXPECT_TRUE(Texts(DriveItem()).contains("b2")) << "F5 reads the branch above the shown folder too";

    tree.SetDirectory(Root + "/B2");
    QDir().mkpath(Root + "/B2/inner");
    tree.SetDirectory(Root + "/b");
    tree.SetDirectory(Root + "/B2");
    EXPECT_EQ(Texts(Child(DriveItem(), "B2")), QStringList{"inner"}) << "chosen again";
    EXPECT_EQ(DirChanges, 4);
}

// The target folder a copy or move made: a read node on its way takes it in,
// an unread one that had no subfolders gets its expand button; nothing
// unread is read.
TEST_F(DirTreeTest, AFolderMadeAsATargetComesIn) {
    TDirTree& tree = MakeTree(false);
    tree.SetDirectory(Root + "/b");
    tree.SetDirectory(Root + "/a");
    ASSERT_EQ(Child(DriveItem(), "B2")->childCount(), 0); // looked into: no subfolders

    QDir().mkpath(Root + "/b/copies");
    tree.SyncPath(Root + "/b/copies");
    EXPECT_EQ(Texts(Child(DriveItem(), "b")), QStringList{"copies"});

    QDir().mkpath(Root + "/B2/moved/deeper");
    tree.SyncPath(Root + "/B2/moved/deeper");
    auto* b2 = static_cast<TDirTreeNode*>(Child(DriveItem(), "B2"));
    EXPECT_TRUE(HasPlaceholderOnly(b2));
    EXPECT_FALSE(b2->Read);
    b2->setExpanded(true);
    EXPECT_EQ(Texts(b2), QStringList{"moved"});

    QDir().mkpath(Root + "/new/top");
    tree.SyncPath(Root + "/new/top");
    EXPECT_EQ(Texts(DriveItem()), (QStringList{"a", "b", "B2", "link-to-a", "new"}));
    EXPECT_EQ(tree.GetDirectory(), Root + "/a");
    EXPECT_EQ(DirChanges, 2);
}

// New subfolders go to their sorted places among the old ones in one pass;
// the selection, an expanded folder and the nodes below it stay as they were.
TEST_F(DirTreeTest, NewSubfoldersAreMergedAtTheirSortedPlaces) {
    const QString shown = Root + "/merge";
    MakeDirs(shown, {"b", "d/kept", "f", "h"});
    TDirTree& tree = MakeTree();
    tree.SetDirectory(shown + "/d");
    TDirTreeNode* d = tree.Selected();
    auto* merge = static_cast<TDirTreeNode*>(d->parent());
    merge->setExpanded(true);
    d->setExpanded(true);
    ASSERT_EQ(Texts(d), QStringList{"kept"});
    QTreeWidgetItem* kept = d->child(0);

    MakeDirs(shown, {"a", "C", "c", "e", "g", "i", "Z", "é"});
    DirChanges = 0;
    tree.SyncChildren(merge);
    QStringList expected{"a", "b", "C", "c", "d", "e", "é", "f", "g", "h", "i", "Z"};
    std::sort(expected.begin(), expected.end(), lumi::platform::DisplayNameLess);
    EXPECT_EQ(Texts(merge), expected);
    EXPECT_EQ(tree.Selected(), d);
    EXPECT_TRUE(d->isExpanded());
    EXPECT_EQ(d->child(0), kept);
    EXPECT_EQ(DirChanges, 0);
    EXPECT_EQ(tree.GetDirectory(), shown + "/d");

    // Only later names: they are appended as they are.
    MakeDirs(shown, {"zz1", "zz2"});
    tree.SyncChildren(merge);
    EXPECT_EQ(Texts(merge).mid(expected.size()), (QStringList{"zz1", "zz2"}));
}

namespace {

// The tree's counts for bringing `count` new subfolders of a read folder
// into the tree, shown (and expanded) or not. The folders are made once;
// the tree is made to know only the old one first, as before they came.
TDirTreeStats MergeCost(const QString& base, int count, bool shown) {
    const QString folder = base + QStringLiteral("/n%1").arg(count);
    if (!QFileInfo::exists(folder + "/old")) {
        QDir().mkpath(folder + "/old");
        // In an order of their own.
        for (int i = 0; i < count; ++i)
            QDir().mkdir(folder + QStringLiteral("/New %1").arg((i * 7919) % count, 5, 10, QChar('0')));
    }
    TPDirTree tree;
    if (shown) {
        tree.resize(300, 400);
        tree.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&tree));
    }
    tree.SetDirectory(folder);
    TDirTreeNode* node = tree.Selected();
    if (shown) node->setExpanded(true);
    for (int i = node->childCount() - 1; i >= 0; --i)
        if (node->child(i)->text(0) != "old") delete node->takeChild(i);
    EXPECT_EQ(node->childCount(), 1);
    QCoreApplication::processEvents();
    tree.ResetStats();
    tree.SyncChildren(node);
    if (shown) {
        tree.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(node->childCount(), count + 1);
    QStringList texts = Texts(node), sorted = texts;
    std::sort(sorted.begin(), sorted.end(), lumi::platform::DisplayNameLess);
    EXPECT_EQ(texts, sorted);
    return tree.Stats();
}

} // namespace

// Eight times the new folders cost about eight times the comparisons, not
// sixty-four; no folder is looked into for its expand button unless its
// row is shown, and then only the rows the view shows.
TEST_F(DirTreeTest, NewSubfoldersCostLinearWork) {
    const QString base = Root + "/scale";
    const int n = 300;
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown and expanded" : "not shown");
        const TDirTreeStats small = MergeCost(base, n, shown);
        const TDirTreeStats large = MergeCost(base, 8 * n, shown);
        ASSERT_GT(small.Comparisons, 0u);
        // n log n for sorting the new names among themselves, plus one merge pass.
        EXPECT_LT(large.Comparisons, 13 * small.Comparisons)
            << small.Comparisons << " comparisons for " << n << ", " << large.Comparisons << " for " << 8 * n;
        EXPECT_LT(large.Comparisons, 8u * n * 16);
        EXPECT_EQ(large.Reads, 1u);
        if (!shown) {
            EXPECT_EQ(large.Probes, 0u);
        } else {
            // A 400-pixel view shows a few dozen rows.
            EXPECT_GT(large.Probes, 0u);
            EXPECT_LT(large.Probes, 100u);
            EXPECT_LE(large.Probes, small.Probes + 3);
        }
    }
}

// Choosing a folder far down costs about its depth: eight times as deep
// makes about eight times the reads, path steps and comparisons.
TEST_F(DirTreeTest, ADeepFolderCostsItsDepth) {
    const auto cost = [&](int depth) {
        QString deepest = Root + QStringLiteral("/deep%1").arg(depth);
        for (int i = 0; i < depth; ++i)
            deepest += "/d";
        EXPECT_TRUE(QDir().mkpath(deepest));
        TPDirTree tree;
        tree.resize(300, 400);
        tree.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&tree));
        tree.ResetStats();
        tree.SetDirectory(deepest);
        tree.viewport()->repaint();
        EXPECT_EQ(tree.GetDirectory(), deepest);
        return tree.Stats();
    };
    const TDirTreeStats small = cost(60), large = cost(480);
    SCOPED_TRACE(QString("reads %1/%2, steps %3/%4, comparisons %5/%6, probes %7/%8")
                     .arg(small.Reads)
                     .arg(large.Reads)
                     .arg(small.PathSteps)
                     .arg(large.PathSteps)
                     .arg(small.Comparisons)
                     .arg(large.Comparisons)
                     .arg(small.Probes)
                     .arg(large.Probes)
                     .toStdString());
    EXPECT_LE(large.Reads, 480u + 10u);
    EXPECT_LT(large.PathSteps, 10 * small.PathSteps + 50);
    EXPECT_LT(large.PathSteps, 480u * 6);
    EXPECT_LT(large.Comparisons, 10 * small.Comparisons + 50);
    EXPECT_LT(large.Probes, 100u);
}

// Expanding a folder of many subfolders looks only into the rows shown;
// rows scrolled into view get their expand buttons as they come.
TEST_F(DirTreeTest, ExpandingAWideFolderLooksOnlyIntoTheShownRows) {
    const QString wide = Root + "/wide";
    const int count = TDirTree::ProbeAtOnce * 4;
    for (int i = 0; i < count; ++i)
        QDir().mkpath(wide + QStringLiteral("/F%1").arg(i, 4, 10, QChar('0')) + (i % 3 == 0 ? "/sub" : ""));
    TDirTree& tree = MakeTree();
    tree.SetDirectory(Root);
    DriveItem()->setExpanded(true);
    auto* node = static_cast<TDirTreeNode*>(Child(DriveItem(), "wide"));
    ASSERT_NE(node, nullptr);
    tree.ResetStats();
    node->setExpanded(true);
    EXPECT_EQ(node->childCount(), count);
    EXPECT_EQ(tree.Stats().Probes, 0u) << "nothing looked into before it is shown";
    tree.viewport()->repaint();
    const std::uint64_t first = tree.Stats().Probes;
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 60u);
    // Looked into on a worker: the buttons come when it is done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return HasPlaceholderOnly(node->child(0)); }, 5000)); // F0000 has one
    EXPECT_EQ(node->child(1)->childCount(), 0);                                             // F0001 has none

    tree.scrollToItem(node->child(count - 1));
    tree.viewport()->repaint();
    EXPECT_LT(tree.Stats().Probes, 2 * first + 10);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return HasPlaceholderOnly(node->child(count - 1 - (count - 1) % 3)); }, 5000));
    EXPECT_EQ(node->child(count - 2)->childCount(), (count - 2) % 3 == 0 ? 1 : 0);
    EXPECT_EQ(node->child(count / 2)->childCount(), 0) << "a row never shown is not looked into";
}
