// The rename dialog as a real dialog: its texts, the base name selected for
// typing, the keys a file name cannot take, the extension brought back by a
// dot, and OK, Cancel, Escape and the close box as the scripted user ends it.
#include "browser/RenFileDlg.h"
#include "browser/FileNameEdit.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace lumi::browser;
using lumi::platform::Prompt;

namespace {

// Queues one showing of the rename dialog; body acts as the user.
void Script(const std::function<void(TRenFileDlg&)>& body) {
    // The dialog Prompt shows is cast to TRenFileDlg so that body can reach its widgets; the value
    // returned here becomes that showing's result, so it is read only after body has ended the
    // dialog.
    Prompt::ScriptDialog([body](QDialog* d) {
        auto& dlg = *qobject_cast<TRenFileDlg*>(d);
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        body(dlg);
        // Every body must end the dialog itself; one that leaves it open fails this check.
        EXPECT_FALSE(d->isVisible());
        return d->result();
    });
}

// The selected part is the name before its last dot: "a.b.gif" selects "a.b", "readme" has no dot
// and is selected whole, and ".hidden" has its only dot at position 0, so nothing is selected.
TEST(RenFileDlg, TextsAndTheSelectedBaseName) {
    struct Case {
        const char* name;
        const char* selected;
    } const cases[] = {{"photo.jpg", "photo"}, {"a.b.gif", "a.b"}, {"readme", "readme"}, {".hidden", ""}};
    // The same scripted steps run once per name, each with its own queued showing, and every case
    // ends with Cancel.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script([&](TRenFileDlg& d) {
            EXPECT_EQ(d.windowTitle(), "Rename");
            EXPECT_EQ(d.Label1->text(), "&From:");
            EXPECT_EQ(d.Label2->text(), "&To:");
            EXPECT_EQ(d.CancelBtn->text(), "Cancel");
            EXPECT_TRUE(d.OKBtn->isDefault());
            EXPECT_EQ(d.OldName->text(), c.name);
            EXPECT_FALSE(d.OldName->isEnabled());
            EXPECT_EQ(d.NewName->text(), c.name);
            EXPECT_EQ(QApplication::focusWidget(), d.NewName);
            EXPECT_EQ(d.NewName->selectedText(), c.selected);
            QTest::mouseClick(d.CancelBtn, Qt::LeftButton);
        });
        QString name = c.name;
        EXPECT_FALSE(ExecRenameDlg(name));
        // RenFileDlg is the global instance that ExecRenameDlg shows. Cancel, Escape and the close
        // box each leave it with result code 2.
        EXPECT_EQ(RenFileDlg->result(), 2);
    }
}

TEST(RenFileDlg, TypingReplacesTheBaseNameAndDropsBadCharacters) {
    Script([](TRenFileDlg& d) {
        // Each of backslash, slash, colon, question mark, quote, both angle brackets, bar and star
        // is dropped as it is typed, so only "newname" arrives. It replaces the selected "photo"
        // and keeps ".jpg".
        QTest::keyClicks(d.NewName, "new\\/:?\"<>|*name");
        EXPECT_EQ(d.NewName->text(), "newname.jpg");
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    QString name = "photo.jpg";
    EXPECT_TRUE(ExecRenameDlg(name));
    EXPECT_EQ(name, "newname.jpg");
}

TEST(RenFileDlg, ADotAtTheEndBringsTheOldExtensionBack) {
    Script([](TRenFileDlg& d) {
        d.NewName->end(false);
        // end(false) moves the cursor to the end without selecting, which drops the initial
        // base-name selection. The four backspaces then remove ".tif" and leave "photo".
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(d.NewName, Qt::Key_Backspace);
        // A dot typed at the end of a name that has lost its extension puts the old extension back
        // and selects its letters, so the following "jpg" overwrites "tif".
        QTest::keyClick(d.NewName, '.');
        EXPECT_EQ(d.NewName->text(), "photo.tif");
        EXPECT_EQ(d.NewName->selectedText(), "tif");
        QTest::keyClicks(d.NewName, "jpg");
        // Not at the end: a dot is a dot.
        d.NewName->setCursorPosition(2);
        QTest::keyClick(d.NewName, '.');
        EXPECT_EQ(d.NewName->text(), "ph.oto.jpg");
        // With text selected at the end, the dot replaces it as typed.
        d.NewName->setSelection(6, 4);
        // setSelection(6, 4) selects ".jpg" in "ph.oto.jpg". The dot replaces that selection like
        // any typed character, so no extension is restored.
        QTest::keyClick(d.NewName, '.');
        EXPECT_EQ(d.NewName->text(), "ph.oto.");
        QTest::keyClick(d.NewName, Qt::Key_Return);
    });
    QString name = "photo.tif";
    EXPECT_TRUE(ExecRenameDlg(name));
    EXPECT_EQ(name, "ph.oto.");
}

TEST(RenFileDlg, WithoutAnExtensionADotAtTheEndIsTyped) {
    Script([](TRenFileDlg& d) {
        d.NewName->end(false);
        // "readme" had no extension to bring back, so the dot and "txt" are typed as they are.
        QTest::keyClicks(d.NewName, ".txt");
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    QString name = "readme";
    EXPECT_TRUE(ExecRenameDlg(name));
    EXPECT_EQ(name, "readme.txt");
}

TEST(RenFileDlg, EndsWithoutOK) {
    struct Case {
        const char* name;
        std::function<void(TRenFileDlg&)> act;
    } const cases[] = {
        {"Cancel", [](TRenFileDlg& d) { QTest::mouseClick(d.CancelBtn, Qt::LeftButton); }},
        {"Escape", [](TRenFileDlg& d) { QTest::keyClick(d.NewName, Qt::Key_Escape); }},
        {"close box", [](TRenFileDlg& d) { d.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script([&](TRenFileDlg& d) {
            // Text typed before any of the three endings is discarded: ExecRenameDlg returns false
            // and the result is 2.
            QTest::keyClicks(d.NewName, "other");
            c.act(d);
        });
        QString name = "photo.jpg";
        EXPECT_FALSE(ExecRenameDlg(name));
        EXPECT_EQ(RenFileDlg->result(), 2);
    }
}

TEST(RenFileDlg, AnEmptyNameShowsNothing) {
    Script([](TRenFileDlg& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); });
    QString first = "kept.jpg";
    ASSERT_TRUE(ExecRenameDlg(first));
    TRenFileDlg* const kept = RenFileDlg;
    QString name;
    // No showing is queued for the empty name, so the call has to return false without showing the
    // dialog and leave the name empty.
    EXPECT_FALSE(ExecRenameDlg(name));
    EXPECT_TRUE(name.isEmpty());
    // Execute on the kept instance refuses an empty name as well.
    EXPECT_FALSE(kept->Execute(QString()));
    // ExecRenameDlg creates the instance on its first call and reuses it afterwards, so the
    // pointer taken after the first call still matches.
    EXPECT_EQ(RenFileDlg, kept) << "one dialog, created on first use and kept";
}

} // namespace
