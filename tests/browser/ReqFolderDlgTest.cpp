// The folder chooser as a real dialog over a temporary folder that a fake
// mount table presents as a drive: the combo following the tree, the history
// of confirmed folders and its stepping by double click, and the result.
#include "../controls/FakeMounts.h"
#include "TestSupport.h"

#include "browser/ReqFolderDlg.h"
#include "controls/DirTree.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

// Each test builds a fresh folder tree and a fake mount table, so the DirTree shows the temporary
// folder as its only drive.
class ReqFolderDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = FreshDir("reqfolder");
        // "A/inner" puts a folder two levels below Root, which the tests use to check the tree's
        // expansion and the combo's text.
        for (const char* d : {"A", "B", "a", "A/inner"})
            QDir().mkpath(Root + "/" + d);
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        // The dialog is built after the fake mounts exist so that its tree reads them. The Texts
        // test expects the global ReqFolderDlg to point at this instance.
        Dialog = std::make_unique<TReqFolderDlg>();
    }
    void TearDown() override {
        // The dialog is destroyed before the fake mount table it was built over.
        Dialog.reset();
        Fake.reset();
    }
    // Queues one showing; body acts as the user, then the dialog ends with button.
    void Script(const std::function<void(TReqFolderDlg&)>& body, bool ok = true) {
        Prompt::ScriptDialog([body, ok](QDialog* d) {
            auto& dlg = *qobject_cast<TReqFolderDlg*>(d);
            d->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
            // Every showing starts with an empty, focused folder text.
            EXPECT_EQ(dlg.Folder->currentText(), "");
            EXPECT_TRUE(dlg.Folder->hasFocus());
            body(dlg);
            // If body has not already ended the dialog, this presses OK or Cancel as ok asks.
            // Bodies that press Escape or close the dialog skip this step.
            if (d->isVisible()) QTest::mouseClick(ok ? dlg.OKBtn : dlg.CancelBtn, Qt::LeftButton);
            EXPECT_FALSE(d->isVisible());
            return d->result();
        });
    }
    static void Type(TReqFolderDlg& d, const QString& text) {
        // With everything selected first, the keys replace the combo's text instead of adding to
        // it.
        d.Folder->lineEdit()->selectAll();
        QTest::keyClicks(d.Folder->lineEdit(), text);
    }
    static QStringList History(const TReqFolderDlg& d) {
        QStringList out;
        // The combo's items are read from index 0 upward, and the history test treats index 0 as
        // the newest entry.
        for (int i = 0; i < d.Folder->count(); ++i)
            out << d.Folder->itemText(i);
        return out;
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TReqFolderDlg> Dialog;
};

TEST_F(ReqFolderDlgTest, Texts) {
    EXPECT_EQ(ReqFolderDlg, Dialog.get());
    EXPECT_EQ(Dialog->windowTitle(), "Select Folder");
    EXPECT_EQ(Dialog->CancelBtn->text(), "Cancel");
    EXPECT_TRUE(Dialog->OKBtn->isDefault());
    EXPECT_TRUE(Dialog->Folder->isEditable());
}

TEST_F(ReqFolderDlgTest, TheFolderTextFollowsTheTree) {
    Script([this](TReqFolderDlg& d) {
        // Setting the tree's folder moves the combo's text to that path at once.
        d.DirTree->SetDirectory(Root + "/A/inner");
        EXPECT_EQ(d.DirTree->GetDirectory(), Root + "/A/inner");
        EXPECT_EQ(d.Folder->currentText(), Root + "/A/inner");
        // A typed path stays until the tree gets the focus again.
        Type(d, "/typed");
        // Typed text is kept while the tree stays unfocused.
        EXPECT_EQ(d.Folder->currentText(), "/typed");
        // When the tree gets the focus back, its current folder overwrites the typed path.
        d.DirTree->setFocus(Qt::MouseFocusReason);
        EXPECT_EQ(d.Folder->currentText(), Root + "/A/inner");
        // A click on another folder.
        d.DirTree->SetDirectory(Root);
        QTreeWidgetItem* b = nullptr;
        QTreeWidgetItem* root = d.DirTree->FindPathNode(Root);
        ASSERT_NE(root, nullptr);
        // The "B" node is found under Root's node by its displayed text, so the click below lands
        // on a real tree item.
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == "B") b = root->child(i);
        ASSERT_NE(b, nullptr);
        // The item is scrolled into view first so that its visual rect lies inside the viewport
        // the click is sent to.
        d.DirTree->scrollToItem(b);
        QTest::mouseClick(d.DirTree->viewport(), Qt::LeftButton, {}, d.DirTree->visualItemRect(b).center());
        EXPECT_EQ(d.Folder->currentText(), Root + "/B");
    });
    // Execute returns the combo's text at the moment OK ends the dialog, here the folder that was
    // clicked last.
    EXPECT_EQ(Dialog->Execute(), Root + "/B");
}

TEST_F(ReqFolderDlgTest, HidingCollapsesTheTree) {
    Script([this](TReqFolderDlg& d) {
        d.DirTree->SetDirectory(Root + "/A/inner");
        // During the showing, selecting A/inner expands its parent "A".
        EXPECT_TRUE(d.DirTree->FindPathNode(Root + "/A")->isExpanded());
    });
    Dialog->Execute();
    int expanded = 0;
    // After the dialog ends, every item is counted, and none is expected to stay expanded,
    // including "A".
    for (QTreeWidgetItemIterator it(Dialog->DirTree); *it; ++it)
        expanded += (*it)->isExpanded();
    EXPECT_EQ(expanded, 0);
}

TEST_F(ReqFolderDlgTest, HistoryHoldsConfirmedFoldersNewestFirst) {
    struct Step {
        const char* typed;
        bool ok;
        std::vector<const char*> history; // after the step
    } const steps[] = {
        {"/x/A", true, {"/x/A"}},
        {"/x/B", true, {"/x/B", "/x/A"}},
        {"/x/A", true, {"/x/B", "/x/A"}},          // no duplicate, not moved up
        {"/x/a", true, {"/x/a", "/x/B", "/x/A"}},  // another folder on a case-sensitive file system
        {"/x/C", false, {"/x/a", "/x/B", "/x/A"}}, // cancelled: not remembered
        {"", true, {"/x/a", "/x/B", "/x/A"}},
    };
    // Traced through the steps: a path already in the history is neither added again nor moved to
    // the top. "/x/a" counts as a new entry beside "/x/A". A cancelled path and an empty confirmed
    // text are not stored.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.typed);
        Script([&](TReqFolderDlg& d) { Type(d, s.typed); }, s.ok);
        // Execute returns the typed path when OK ends the dialog and an empty string when Cancel
        // does.
        EXPECT_EQ(Dialog->Execute(), s.ok ? s.typed : "");
        QStringList want;
        for (const char* h : s.history)
            want << h;
        // The history persists across showings because one Dialog lives for the whole test.
        EXPECT_EQ(History(*Dialog), want);
    }
}

TEST_F(ReqFolderDlgTest, DoubleClickStepsThroughTheHistory) {
    // Each folder is typed and confirmed with the default OK, which builds a history of three
    // entries, newest first.
    for (const char* f : {"/x/1", "/x/2", "/x/3"}) {
        Script([&](TReqFolderDlg& d) { Type(d, f); });
        Dialog->Execute();
    }
    ASSERT_EQ(History(*Dialog), QStringList({"/x/3", "/x/2", "/x/1"}));
    Script(
        [](TReqFolderDlg& d) {
            QLineEdit* edit = d.Folder->lineEdit();
            auto doubleClick = [edit] { QTest::mouseDClick(edit, Qt::LeftButton); };
            // A text that matches no entry steps to the first entry, and each further double click
            // moves one entry down.
            doubleClick(); // not in the list: the first entry
            EXPECT_EQ(d.Folder->currentText(), "/x/3");
            doubleClick();
            EXPECT_EQ(d.Folder->currentText(), "/x/2");
            doubleClick();
            EXPECT_EQ(d.Folder->currentText(), "/x/1");
            // Stepping past the last entry wraps around to the first.
            doubleClick(); // the last one: back to the first
            EXPECT_EQ(d.Folder->currentText(), "/x/3");
            // A typed path that matches no entry again restarts at the first entry, not where
            // stepping stopped.
            Type(d, "/elsewhere");
            doubleClick();
            EXPECT_EQ(d.Folder->currentText(), "/x/3");
        },
        false);
    // Stepping through the history only changes the text. Cancel still makes Execute return an
    // empty string.
    EXPECT_EQ(Dialog->Execute(), "");
}

TEST_F(ReqFolderDlgTest, DoubleClickOnAnEmptyHistoryKeepsTheText) {
    Script(
        [](TReqFolderDlg& d) {
            Type(d, "/typed");
            // With nothing in the history there is nothing to step to, so the typed text stays.
            QTest::mouseDClick(d.Folder->lineEdit(), Qt::LeftButton);
            EXPECT_EQ(d.Folder->currentText(), "/typed");
        },
        false);
    EXPECT_EQ(Dialog->Execute(), "");
}

TEST_F(ReqFolderDlgTest, EscapeAndTheCloseBoxCancel) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        Script([escape](TReqFolderDlg& d) {
            Type(d, "/typed");
            if (escape)
                QTest::keyClick(d.Folder->lineEdit(), Qt::Key_Escape);
            else
                d.close();
        });
        EXPECT_EQ(Dialog->Execute(), "");
        // Escape and the close box both leave result code 2, the same code the rename dialog's
        // tests expect after Cancel.
        EXPECT_EQ(Dialog->result(), 2);
        // Neither ending stores the typed path, and since nothing was confirmed before, the
        // history stays empty.
        EXPECT_EQ(Dialog->Folder->count(), 0);
    }
}

} // namespace
