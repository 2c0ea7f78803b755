// The collision dialog as a real dialog whose answers a scripted user clicks:
// the whole-operation check over tables of source and target lists, the free
// name it proposes, the "Copy" and "Create" pages with sizes and times, the
// check of a typed name, the name edit's keys, and the copy that follows.
#include "TestSupport.h"

#include "browser/FileNameEdit.h"
#include "browser/FileOps.h"
#include "browser/NameUtils.h"
#include "browser/ReqOverwrite.h"
#include "platform/FileSystem.h"
#include "platform/ShellFileOp.h"
#include "platform/Thread.h"
#include "platform/ui/FileOpDialogs.h"
#include "platform/ui/Prompt.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

using TButton = QPushButton* TReqOverwrite::*;

// What the scripted user sees of one showing of the dialog.
struct TSeen {
    // The label and edit texts are copied while the dialog is shown. One dialog serves every
    // showing, so these copies are the only record of what an earlier showing displayed.
    QString FileName, ZSize, ZTime, QSize, QTime, NewName, Page, Selected;
    // Compared against two layouts: Cancel's right edge plus 8 for the whole dialog, or
    // RightColumnLeft when it is narrowed for a single pair.
    int Width = 0;
    // True only when Cancel, Replace none, Replace all and Rename all are all enabled, which the
    // tests expect whenever an operation has more than one pair.
    bool AllButtonsEnabled = false;
    bool ReplaceEnabled = false; // Replace and Replace all
};

class ReqOverwriteTest : public ::testing::Test {
protected:
    // Each source holds "source " followed by its name. For example, "source a.jpg" is 7 + 5 = 12
    // bytes, which is the "12 Bytes" the tests expect for the incoming file.
    void SetUp() override {
        Src = FreshDir("overwrite-src");
        Dst = FreshDir("overwrite-dst");
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            Make(Src + "/" + name, QByteArray("source ") + name);
    }

    // A failing ASSERT here ends only this helper; the calling test runs on.
    static void Make(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(WriteFile(path, bytes)); }

    QStringList Sources(std::initializer_list<const char*> names) const {
        QStringList out;
        for (const char* n : names)
            out << Src + "/" + n;
        return out;
    }
    QStringList Targets(std::initializer_list<const char*> names) const {
        QStringList out;
        for (const char* n : names)
            out << Dst + "/" + n;
        return out;
    }

    // Queues one showing of the dialog answered with button (or with act when given).
    void Answer(TButton button, std::function<void(TReqOverwrite&)> act = {}) {
        // The lambda captures this so that every showing adds to the fixture's Seen. button is a
        // pointer to a member and is applied to the dialog that is actually shown.
        Prompt::ScriptDialog([this, button, act](QDialog* d) {
            auto& dlg = *qobject_cast<TReqOverwrite*>(d);
            d->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
            // The pending events are processed first so that the texts, page and focus set when
            // the dialog appears are in place before they are read.
            QCoreApplication::processEvents();
            TSeen s;
            s.FileName = dlg.FilenameLbl->text();
            s.ZSize = dlg.ZSize->text();
            s.ZTime = dlg.ZTime->text();
            s.QSize = dlg.QSize->text();
            s.QTime = dlg.QTime->text();
            s.NewName = dlg.NewName->text();
            s.Page = dlg.Pages->currentWidget()->objectName();
            s.Width = dlg.width();
            s.ReplaceEnabled = dlg.Button1->isEnabled() && dlg.ReplaceAllBtn->isEnabled();
            s.AllButtonsEnabled = dlg.CancelBtn->isEnabled() && dlg.ReplaceNoneBtn->isEnabled() &&
                                  dlg.ReplaceAllBtn->isEnabled() && dlg.RenameAllBtn->isEnabled();
            // The Rename button holds the focus at every showing.
            EXPECT_EQ(QApplication::focusWidget(), dlg.RenBtn);
            Seen.push_back(s);
            // act takes over the whole answer, and button is then ignored, so callers pass nullptr
            // for it.
            if (act)
                act(dlg);
            else
                QTest::mouseClick(dlg.*button, Qt::LeftButton);
            EXPECT_FALSE(d->isVisible());
            return d->result();
        });
    }

    QString Src, Dst;
    // The fixture owns the dialog. The first test expects the global ReqOverwrite to point at it,
    // and CheckTargets shows it for each collision.
    TReqOverwrite Dialog;
    std::vector<TSeen> Seen;
};

TEST_F(ReqOverwriteTest, FormTextsButtonsAndPicture) {
    EXPECT_EQ(ReqOverwrite, &Dialog);
    EXPECT_EQ(Dialog.windowTitle(), "Replace existing file");
    EXPECT_EQ(Dialog.Label1->text(), "already exists:");
    EXPECT_EQ(Dialog.Label2->text(), "Replace it with:");
    EXPECT_EQ(Dialog.Label8->text(), "Or enter a different name for the new file:");
    EXPECT_EQ(Dialog.Label3->text(),
              "You can replace it by the new file or enter enter a different name for the new file:");
    const std::pair<QPushButton*, const char*> captions[] = {
        {Dialog.Button1, "&Replace"},        {Dialog.RenBtn, "Re&name"},
        {Dialog.Button5, "&Don't replace"},  {Dialog.ReplaceAllBtn, "Replace all"},
        {Dialog.RenameAllBtn, "Rename all"}, {Dialog.ReplaceNoneBtn, "Replace none"},
        {Dialog.CancelBtn, "Cancel"}};
    for (const auto& [button, caption] : captions)
        EXPECT_EQ(button->text(), caption);
    EXPECT_TRUE(Dialog.RenBtn->isDefault());
    // The four right-column buttons share the left edge RightColumnLeft. The single-pair width
    // equals that value, which puts the column just outside the dialog.
    for (QPushButton* b :
         {Dialog.ReplaceAllBtn, Dialog.RenameAllBtn, Dialog.ReplaceNoneBtn, Dialog.CancelBtn})
        EXPECT_EQ(b->x(), TReqOverwrite::RightColumnLeft);
    EXPECT_EQ(Dialog.Pages->widget(0)->objectName(), "Copy");
    EXPECT_EQ(Dialog.Pages->widget(1)->objectName(), "Create");

    // The picture: 32 x 32 in 16 colours, drawn with its bottom-left colour see-through.
    const QImage bitmap(":/OVRWRT");
    // ":/OVRWRT" is a Qt resource path. The image has to load and be 32 by 32 with more than 2 and
    // at most 16 colours.
    ASSERT_FALSE(bitmap.isNull());
    EXPECT_EQ(bitmap.size(), QSize(32, 32));
    EXPECT_LE(bitmap.colorCount(), 16);
    EXPECT_GT(bitmap.colorCount(), 2);
    EXPECT_EQ(Dialog.Image3->size(), QSize(32, 32));
    const QImage shown = Dialog.Image3->pixmap().toImage();
    // The bottom-left pixel is fully transparent when shown, while a pixel inside the picture
    // stays opaque.
    EXPECT_EQ(qAlpha(shown.pixel(0, 31)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(16, 24)), 255);
}

TEST_F(ReqOverwriteTest, CheckTargetsOverSeveralPairs) {
    struct Case {
        const char* name;
        std::vector<const char*> existing; // in the target folder before the check
        std::vector<TButton> answers;      // one per dialog shown
        bool result;
        std::vector<const char*> sources; // left after the check
        std::vector<const char*> targets;
    };
    // Traced cases: with b.jpg and b#2.jpg present, Rename gives b#3.jpg. Don't replace drops the
    // pair from both lists. Rename all turns c.jpg into c#3.jpg because c#2.jpg exists. A rename
    // made before Cancel stays in the lists even though the check returns false.
    const Case cases[] = {
        {"no collision", {}, {}, true, {"a.jpg", "b.jpg", "c.jpg"}, {"a.jpg", "b.jpg", "c.jpg"}},
        {"one replaced",
         {"b.jpg"},
         {&TReqOverwrite::Button1},
         true,
         {"a.jpg", "b.jpg", "c.jpg"},
         {"a.jpg", "b.jpg", "c.jpg"}},
        {"one renamed",
         {"b.jpg"},
         {&TReqOverwrite::RenBtn},
         true,
         {"a.jpg", "b.jpg", "c.jpg"},
         {"a.jpg", "b#2.jpg", "c.jpg"}},
        {"one renamed past a taken #2",
         {"b.jpg", "b#2.jpg"},
         {&TReqOverwrite::RenBtn},
         true,
         {"a.jpg", "b.jpg", "c.jpg"},
         {"a.jpg", "b#3.jpg", "c.jpg"}},
        {"one not replaced",
         {"b.jpg"},
         {&TReqOverwrite::Button5},
         true,
         {"a.jpg", "c.jpg"},
         {"a.jpg", "c.jpg"}},
        {"not replaced, then replaced",
         {"a.jpg", "c.jpg"},
         {&TReqOverwrite::Button5, &TReqOverwrite::Button1},
         true,
         {"b.jpg", "c.jpg"},
         {"b.jpg", "c.jpg"}},
        {"replace all",
         {"a.jpg", "b.jpg", "c.jpg"},
         {&TReqOverwrite::ReplaceAllBtn},
         true,
         {"a.jpg", "b.jpg", "c.jpg"},
         {"a.jpg", "b.jpg", "c.jpg"}},
        {"rename all",
         {"a.jpg", "b.jpg", "c.jpg", "c#2.jpg"},
         {&TReqOverwrite::RenameAllBtn},
         true,
         {"a.jpg", "b.jpg", "c.jpg"},
         {"a#2.jpg", "b#2.jpg", "c#3.jpg"}},
        {"replace none", {"a.jpg", "c.jpg"}, {&TReqOverwrite::ReplaceNoneBtn}, true, {"b.jpg"}, {"b.jpg"}},
        {"renamed, then cancelled",
         {"a.jpg", "b.jpg"},
         {&TReqOverwrite::RenBtn, &TReqOverwrite::CancelBtn},
         false,
         {"a.jpg", "b.jpg", "c.jpg"},
         {"a#2.jpg", "b.jpg", "c.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty target folder, so files made by earlier cases cannot add
        // collisions.
        Dst = FreshDir("overwrite-dst");
        for (const char* e : c.existing)
            Make(Dst + "/" + e, "existing");
        Seen.clear();
        // The answers are used in order, one per dialog shown, and a case without answers expects
        // no dialog at all.
        for (TButton b : c.answers)
            Answer(b);
        QStringList sources = Sources({"a.jpg", "b.jpg", "c.jpg"});
        QStringList targets = Targets({"a.jpg", "b.jpg", "c.jpg"});
        EXPECT_EQ(Dialog.CheckTargets(sources, targets, false), c.result);
        // No queued answer is left over, so exactly as many dialogs appeared as answers were
        // given.
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
        QStringList wantSources, wantTargets;
        for (const char* s : c.sources)
            wantSources << Src + "/" + s;
        for (const char* t : c.targets)
            wantTargets << Dst + "/" + t;
        EXPECT_EQ(sources, wantSources);
        EXPECT_EQ(targets, wantTargets);
        ASSERT_EQ(Seen.size(), c.answers.size());
        for (const TSeen& s : Seen) {
            EXPECT_EQ(s.Page, "Copy");
            // With several pairs, the dialog is exactly wide enough for the right column: Cancel's
            // right edge plus 8.
            EXPECT_EQ(s.Width, Dialog.CancelBtn->x() + Dialog.CancelBtn->width() + 8);
            EXPECT_TRUE(s.AllButtonsEnabled);
        }
    }
}

TEST_F(ReqOverwriteTest, CheckTargetsOverOnePair) {
    struct Case {
        const char* name;
        bool exists;
        std::function<void(TReqOverwrite&)> act; // empty: no dialog expected
        bool result;
        const char* target; // after the check
    };
    // click turns a button member into an action that clicks that button on the shown dialog.
    auto click = [](TButton b) { return [b](TReqOverwrite& d) { QTest::mouseClick(d.*b, Qt::LeftButton); }; };
    // With one pair, Replace and Rename return true, and Rename proposes a#2.jpg. Don't replace,
    // Escape and the close box return false and leave the target unchanged. Return on the focused
    // Rename button renames.
    const Case cases[] = {
        {"no collision", false, {}, true, "a.jpg"},
        {"replace", true, click(&TReqOverwrite::Button1), true, "a.jpg"},
        {"rename", true, click(&TReqOverwrite::RenBtn), true, "a#2.jpg"},
        {"Return means rename", true, [](TReqOverwrite& d) { QTest::keyClick(d.RenBtn, Qt::Key_Return); },
         true, "a#2.jpg"},
        {"don't replace", true, click(&TReqOverwrite::Button5), false, "a.jpg"},
        {"Escape reaches don't replace", true, [](TReqOverwrite& d) { QTest::keyClick(&d, Qt::Key_Escape); },
         false, "a.jpg"},
        {"close box", true, [](TReqOverwrite& d) { d.close(); }, false, "a.jpg"},
    };
    // Each case runs for copying and again with create set, for files still to be made.
    for (const bool create : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (create ? " (create)" : " (copy)"));
            Dst = FreshDir("overwrite-dst");
            // Without an existing a.jpg there is no collision, so no dialog is queued and none may
            // appear.
            if (c.exists) Make(Dst + "/a.jpg", "existing");
            Seen.clear();
            int result = -1;
            // The scripted act is wrapped so that the dialog's result is also read after the
            // answer is given.
            if (c.act)
                Answer(nullptr, [&](TReqOverwrite& d) {
                    c.act(d);
                    result = d.result();
                });
            QStringList sources = Sources({"a.jpg"});
            QStringList targets = Targets({"a.jpg"});
            EXPECT_EQ(Dialog.CheckTargets(sources, targets, create), c.result);
            EXPECT_EQ(Prompt::PendingAnswers(), 0);
            EXPECT_EQ(sources, Sources({"a.jpg"}));
            EXPECT_EQ(targets, Targets({c.target}));
            // A case without a dialog has no layout to check.
            if (!c.act) continue;
            ASSERT_EQ(Seen.size(), 1u);
            // Narrowed to the pages, the right column out of reach; the
            // source is shown even for files to be made.
            EXPECT_EQ(Seen[0].Width, TReqOverwrite::RightColumnLeft);
            // These are read after the check has returned, so Cancel and Rename all stay disabled
            // after a single-pair showing.
            EXPECT_FALSE(Dialog.CancelBtn->isEnabled());
            EXPECT_FALSE(Dialog.RenameAllBtn->isEnabled());
            EXPECT_EQ(Seen[0].Page, "Copy");
            // Even with create set, the single-pair showing stays on the Copy page and shows the
            // 12-byte source.
            EXPECT_EQ(Seen[0].QSize, "12 Bytes");
        }
    }
    // The next operation of several pairs gets the whole dialog back.
    Make(Dst + "/b.jpg", "existing");
    // Dst still holds a.jpg from the last case above, so the first pair collides, and Cancel on
    // that showing makes the check return false.
    Answer(&TReqOverwrite::CancelBtn);
    QStringList sources = Sources({"a.jpg", "b.jpg"});
    QStringList targets = Targets({"a.jpg", "b.jpg"});
    EXPECT_FALSE(Dialog.CheckTargets(sources, targets, false));
    ASSERT_FALSE(Seen.empty());
    EXPECT_TRUE(Seen.back().AllButtonsEnabled);
    EXPECT_EQ(Seen.back().Width, Dialog.CancelBtn->x() + Dialog.CancelBtn->width() + 8);
}

TEST_F(ReqOverwriteTest, EscapeAndCloseBoxCancelAnOperationOfSeveralPairs) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        // The first pair has no target on disk, so only b.jpg collides. Escape and the close box
        // each end the whole several-pair check with mrCancelOperation.
        Make(Dst + "/b.jpg", "existing");
        Answer(nullptr, [escape](TReqOverwrite& d) {
            if (escape)
                QTest::keyClick(d.NewName, Qt::Key_Escape);
            else
                d.close();
        });
        QStringList sources = Sources({"a.jpg", "b.jpg"});
        QStringList targets = Targets({"a.jpg", "b.jpg"});
        EXPECT_FALSE(Dialog.CheckTargets(sources, targets, false));
        EXPECT_EQ(Dialog.result(), mrCancelOperation);
    }
}

TEST_F(ReqOverwriteTest, ShowsBothFilesSizesAndTimes) {
    // The existing target is 1234 bytes of 'x', shown as "1234 Bytes".
    Make(Dst + "/b.jpg", QByteArray(1234, 'x'));
    const QDateTime sourceTime(QDate(2021, 3, 4), QTime(5, 6, 7));
    const QDateTime targetTime(QDate(2019, 11, 12), QTime(13, 14, 15));
    for (const auto& [path, time] :
         {std::pair{Src + "/b.jpg", sourceTime}, std::pair{Dst + "/b.jpg", targetTime}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Each file's modification time is set through an open file handle, so the times the
        // dialog shows are known in advance.
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    // a.jpg has no target on disk, so the only showing is for b.jpg, once per mode.
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "copy");
        Seen.clear();
        Answer(&TReqOverwrite::Button1);
        QStringList sources = Sources({"a.jpg", "b.jpg"});
        QStringList targets = Targets({"a.jpg", "b.jpg"});
        EXPECT_TRUE(Dialog.CheckTargets(sources, targets, create));
        ASSERT_EQ(Seen.size(), 1u);
        const TSeen& s = Seen[0];
        EXPECT_EQ(s.FileName, "b.jpg");
        EXPECT_EQ(s.ZSize, "1234 Bytes");
        // The target's 13:14:15 on 12 November 2019 is expected as "11/12/19 1:14:15 PM".
        EXPECT_EQ(s.ZTime, "11/12/19 1:14:15 PM");
        // With create set, the Create page is shown instead of Copy, and its source size and time
        // are not checked.
        EXPECT_EQ(s.Page, create ? "Create" : "Copy");
        if (!create) {
            EXPECT_EQ(s.QSize, "12 Bytes");
            EXPECT_EQ(s.QTime, "3/4/21 5:06:07 AM");
        }
        // The proposal fills the edit with just the name. TargetExt and ProposedTarget give the
        // extension and the full path behind it.
        EXPECT_EQ(s.NewName, "b#2.jpg");
        EXPECT_EQ(Dialog.TargetExt(), ".jpg");
        EXPECT_EQ(Dialog.ProposedTarget(), Dst + "/b#2.jpg");
    }
}

TEST_F(ReqOverwriteTest, FilesToBeMadeShowTheTargetsNameOnTheCreatePage) {
    // A conversion: the sources keep their names, the targets get another kind.
    Make(Dst + "/b.gif", "existing");
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "copy");
        Seen.clear();
        Answer(&TReqOverwrite::RenBtn);
        QStringList sources = Sources({"a.jpg", "b.jpg"});
        QStringList targets = Targets({"a.gif", "b.gif"});
        EXPECT_TRUE(Dialog.CheckTargets(sources, targets, create));
        EXPECT_EQ(targets, Targets({"a.gif", "b#2.gif"}));
        ASSERT_EQ(Seen.size(), 1u);
        // On the Create page, the name label shows the target's "b.gif"; on Copy, it shows the
        // source's "b.jpg". "existing" is 8 bytes.
        EXPECT_EQ(Seen[0].FileName, create ? "b.gif" : "b.jpg");
        EXPECT_EQ(Seen[0].Page, create ? "Create" : "Copy");
        EXPECT_EQ(Seen[0].ZSize, "8 Bytes");
        // The extension comes from the target, ".gif", not from the source's ".jpg".
        EXPECT_EQ(Dialog.TargetExt(), ".gif");
    }
}

TEST_F(ReqOverwriteTest, ProposalIsTheFirstFreeNumberedName) {
    struct Case {
        const char* name;
        const char* target;
        std::vector<const char*> existing;
        const char* proposal;
    } const cases[] = {
        {"first number is 2", "a.jpg", {"a.jpg"}, "a#2.jpg"},
        {"taken numbers are skipped", "a.jpg", {"a.jpg", "a#2.jpg", "a#3.jpg"}, "a#4.jpg"},
        {"a folder of the name is taken too", "a.jpg", {"a.jpg", "a#2.jpg/"}, "a#3.jpg"},
        {"no extension", "readme", {"readme"}, "readme#2"},
        {"only the last dot starts the extension", "a.b.jpg", {"a.b.jpg"}, "a.b#2.jpg"},
    };
    // Proposals traced: with a#2.jpg and a#3.jpg taken, a.jpg becomes a#4.jpg. A folder named
    // a#2.jpg blocks that number as well. "readme" becomes "readme#2", and in "a.b.jpg" the number
    // goes before the last dot only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dst = FreshDir("overwrite-dst");
        for (const QString e : c.existing) {
            // A trailing slash in the list marks an entry to be created as a folder, not a file.
            if (e.endsWith('/'))
                QDir().mkpath(Dst + "/" + e);
            else
                Make(Dst + "/" + e, "existing");
        }
        QString newTarget;
        Answer(&TReqOverwrite::RenBtn);
        // AskOverwrite shows a single question and returns its answer. The proposal it leaves in
        // newTarget must match UniqueFileName for the same target.
        EXPECT_EQ(Dialog.AskOverwrite(Src + "/a.jpg", Dst + "/" + c.target, newTarget), mrRename);
        EXPECT_EQ(newTarget, Dst + "/" + c.proposal);
        EXPECT_EQ(newTarget, UniqueFileName(Dst + "/" + c.target));
        EXPECT_EQ(Dialog.TargetExt(), ExtractFileExt(c.target));
    }
}

TEST_F(ReqOverwriteTest, ATypedNameThatExistsIsRefusedAndTheDialogStaysOpen) {
    Make(Dst + "/a.jpg", "existing");
    Make(Dst + "/taken.jpg", "existing");
    for (const TButton button : {&TReqOverwrite::RenBtn, &TReqOverwrite::RenameAllBtn}) {
        Answer(nullptr, [button](TReqOverwrite& d) {
            d.NewName->setText("taken.jpg");
            // The refusal shows a message that takes this queued Ok. Prompt::History records its
            // caption, the refused name, and its text.
            Prompt::ScriptAnswer(QMessageBox::Ok);
            QTest::mouseClick(d.*button, Qt::LeftButton);
            EXPECT_TRUE(d.isVisible());
            ASSERT_FALSE(Prompt::History().empty());
            EXPECT_EQ(Prompt::History().back().Caption, "taken.jpg");
            EXPECT_EQ(Prompt::History().back().Text, "This name already exists.\nPlease enter a new name!");
            // After the message is dismissed, the focus goes back to the name edit so the user can
            // correct the name.
            EXPECT_EQ(QApplication::focusWidget(), d.NewName);
            // A free name goes through without a message.
            d.NewName->setText("free.jpg");
            // Both Rename and Rename all accept the typed name for this pair. b.jpg does not exist
            // in Dst, so its target stays as it was.
            QTest::mouseClick(d.*button, Qt::LeftButton);
        });
        QStringList sources = Sources({"a.jpg", "b.jpg"});
        QStringList targets = Targets({"a.jpg", "b.jpg"});
        EXPECT_TRUE(Dialog.CheckTargets(sources, targets, false));
        EXPECT_EQ(targets, Targets({"free.jpg", "b.jpg"}));
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
    }
}

TEST_F(ReqOverwriteTest, NamesThatWouldLeaveTheFolderOrNameNothingAreRefused) {
    Make(Dst + "/a.jpg", "existing");
    QDir().mkpath(Dst + "/sub");
    Answer(nullptr, [](TReqOverwrite& d) {
        // An empty name, ".", "..", and a name with a folder part, going down or up, are each
        // refused, and the dialog stays open.
        for (const char* bad : {"", ".", "..", "sub/x.jpg", "../x.jpg"}) {
            SCOPED_TRACE(bad);
            d.NewName->setText(bad);
            QTest::mouseClick(d.RenBtn, Qt::LeftButton);
            EXPECT_TRUE(d.isVisible());
        }
        QTest::mouseClick(d.Button5, Qt::LeftButton);
    });
    QStringList sources = Sources({"a.jpg"});
    QStringList targets = Targets({"a.jpg"});
    // Don't replace on the only pair makes the check return false.
    EXPECT_FALSE(Dialog.CheckTargets(sources, targets, false));
}

TEST_F(ReqOverwriteTest, NoIncomingFileIsProposedOntoAnotherPairsTarget) {
    // a.jpg collides; a#2.jpg is not on disk but is the next pair's target.
    Make(Src + "/a#2.jpg", "source a#2");
    Make(Dst + "/a.jpg", "existing");
    Answer(nullptr, [](TReqOverwrite& d) {
        // a#2.jpg is not on disk, but it is the second pair's target, so the proposal skips to
        // a#3.jpg.
        EXPECT_EQ(d.NewName->text(), "a#3.jpg");
        d.NewName->setText("a#2.jpg");
        // Typing that reserved name is refused with a message. Two refused clicks happen in this
        // showing, and two Ok answers are queued in all, this one and the one before the check.
        Prompt::ScriptAnswer(QMessageBox::Ok);
        QTest::mouseClick(d.RenBtn, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        QTest::mouseClick(d.RenBtn, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible()) << "the proposal was changed";
        d.NewName->setText("a#3.jpg");
        QTest::mouseClick(d.RenBtn, Qt::LeftButton);
    });
    Prompt::ScriptAnswer(QMessageBox::Ok);
    QStringList sources = Sources({"a.jpg", "a#2.jpg"});
    QStringList targets = Targets({"a.jpg", "a#2.jpg"});
    EXPECT_TRUE(Dialog.CheckTargets(sources, targets, false));
    // The first pair is renamed to the free a#3.jpg, and the second keeps its own a#2.jpg.
    EXPECT_EQ(targets, Targets({"a#3.jpg", "a#2.jpg"}));
}

// The target folder starts empty: the second a.jpg collides only with the first pair's target,
// which does not exist yet. That is why the existing size and time are blank, and the incoming
// "the other a" shows 11 bytes.
TEST_F(ReqOverwriteTest, TwoSourcesOfOneNameCollideWithEachOther) {
    const QString other = FreshDir("overwrite-other");
    Make(other + "/a.jpg", "the other a");
    Answer(&TReqOverwrite::RenBtn);
    QStringList sources{Src + "/a.jpg", other + "/a.jpg"};
    // The file it collides with is not there yet: its size and time are blank.
    const auto blankExisting = [this] {
        ASSERT_EQ(Seen.size(), 1u);
        EXPECT_EQ(Seen[0].ZSize, "");
        EXPECT_EQ(Seen[0].ZTime, "");
        EXPECT_EQ(Seen[0].QSize, "11 Bytes");
    };
    QStringList targets = Targets({"a.jpg", "a.jpg"});
    EXPECT_TRUE(Dialog.CheckTargets(sources, targets, false));
    EXPECT_EQ(targets, Targets({"a.jpg", "a#2.jpg"}));
    blankExisting();
    // The copy that follows writes both files, each under its own name.
    ASSERT_EQ(ShellFileOpMulti(sources, targets, foCopy, fofNoConfirmation), lumi::platform::frDone);
    EXPECT_EQ(ReadFile(Dst + "/a.jpg"), "source a.jpg");
    EXPECT_EQ(ReadFile(Dst + "/a#2.jpg"), "the other a");
}

TEST_F(ReqOverwriteTest, AnIncomingFileIsNeverReplacedByAnotherOne) {
    // Two a.jpg from two folders into one: only a file that was there before
    // may be replaced; the second incoming one always gets a name of its own.
    struct Case {
        const char* name;
        bool existing;                 // an a.jpg in the target folder before
        std::vector<int> answers;      // one per dialog shown
        std::vector<bool> replaceable; // whether Replace was offered at each
    } const cases[] = {
        {"replace all, nothing there before", false, {mrReplaceAll}, {false}},
        {"replace, nothing there before", false, {mrReplace}, {false}},
        {"replace all over the existing, then the second is asked",
         true,
         {mrReplaceAll, mrRename},
         {true, false}},
        {"replace the existing, then replace all", true, {mrReplace, mrReplaceAll}, {true, false}},
    };
    const QString other = FreshDir("overwrite-other");
    Make(other + "/a.jpg", "the other a");
    // With nothing there before, the one showing offers no Replace, whatever the answer. With a
    // file there before, the first showing offers Replace and the second does not. Every case ends
    // with a.jpg and a#2.jpg.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dst = FreshDir("overwrite-dst");
        if (c.existing) Make(Dst + "/a.jpg", "existing");
        Seen.clear();
        // done(answer) ends the dialog with that code directly, without going through a button.
        for (int answer : c.answers)
            Answer(nullptr, [answer](TReqOverwrite& d) { d.done(answer); });
        QStringList sources{Src + "/a.jpg", other + "/a.jpg"};
        QStringList targets = Targets({"a.jpg", "a.jpg"});
        ASSERT_TRUE(Dialog.CheckTargets(sources, targets, false));
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
        EXPECT_EQ(targets, Targets({"a.jpg", "a#2.jpg"}));
        ASSERT_EQ(Seen.size(), c.replaceable.size());
        for (std::size_t i = 0; i < Seen.size(); ++i)
            EXPECT_EQ(Seen[i].ReplaceEnabled, c.replaceable[i]) << i;
        // Replace is enabled again once the check has returned.
        EXPECT_TRUE(Dialog.Button1->isEnabled());
        ASSERT_EQ(ShellFileOpMulti(sources, targets, foMove, fofNoConfirmation), lumi::platform::frDone);
        EXPECT_EQ(ReadFile(Dst + "/a.jpg"), "source a.jpg");
        EXPECT_EQ(ReadFile(Dst + "/a#2.jpg"), "the other a");
        // The move took both source files away, so they are recreated for the next case.
        Make(Src + "/a.jpg", "source a.jpg");
        Make(other + "/a.jpg", "the other a");
    }
}

TEST_F(ReqOverwriteTest, RenameAllKeepsTheRenamedTargetsApart) {
    Make(Src + "/a#2.jpg", "source a#2");
    Make(Dst + "/a.jpg", "existing a");
    Make(Dst + "/a#2.jpg", "existing a#2");
    // Both a.jpg and a#2.jpg exist, and a#2.jpg is also a source name. Rename all must still give
    // two different targets, neither of them on disk.
    Answer(&TReqOverwrite::RenameAllBtn);
    QStringList sources = Sources({"a.jpg", "a#2.jpg"});
    QStringList targets = Targets({"a.jpg", "a#2.jpg"});
    EXPECT_TRUE(Dialog.CheckTargets(sources, targets, false));
    EXPECT_EQ(targets.size(), 2);
    EXPECT_NE(targets[0], targets[1]);
    for (const QString& t : targets)
        EXPECT_FALSE(QFile::exists(t)) << t.toStdString();
}

TEST_F(ReqOverwriteTest, CopyAfterTheCheckRunsInOneOperationWithoutFurtherQuestions) {
    struct Case {
        const char* name;
        std::vector<TButton> answers;
        std::vector<std::pair<const char*, const char*>> after; // file in the target folder, its content
    } const cases[] = {
        {"rename the second",
         {&TReqOverwrite::RenBtn},
         {{"a.jpg", "source a.jpg"},
          {"b.jpg", "existing b"},
          {"b#2.jpg", "source b.jpg"},
          {"c.jpg", "source c.jpg"}}},
        {"replace the second",
         {&TReqOverwrite::Button1},
         {{"a.jpg", "source a.jpg"}, {"b.jpg", "source b.jpg"}, {"c.jpg", "source c.jpg"}}},
        {"leave the second out",
         {&TReqOverwrite::Button5},
         {{"a.jpg", "source a.jpg"}, {"b.jpg", "existing b"}, {"c.jpg", "source c.jpg"}}},
    };
    // Only b.jpg exists. Rename copies the source to b#2.jpg and keeps "existing b", Replace
    // overwrites it, and Don't replace leaves it alone and copies the rest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dst = FreshDir("overwrite-dst");
        Make(Dst + "/b.jpg", "existing b");
        for (TButton b : c.answers)
            Answer(b);
        QStringList sources = Sources({"a.jpg", "b.jpg", "c.jpg"});
        // TargetsInFolder maps each source to the same name in Dst.
        QStringList targets = TargetsInFolder(sources, Dst);
        ASSERT_TRUE(Dialog.CheckTargets(sources, targets, false));
        const auto before = Prompt::History().size();
        EXPECT_EQ(ShellFileOpMulti(sources, targets, foCopy, fofNoConfirmation), lumi::platform::frDone);
        // An unchanged Prompt history means the copy showed no message of its own.
        EXPECT_EQ(Prompt::History().size(), before) << "the shell asked again";
        const QStringList files = QDir(Dst).entryList(QDir::Files, QDir::Name);
        QStringList want;
        for (const auto& [name, content] : c.after) {
            want << name;
            EXPECT_EQ(ReadFile(Dst + "/" + name), content) << name;
        }
        want.sort();
        // entryList is sorted by name, and want is sorted so the two lists compare in the same
        // order.
        EXPECT_EQ(files, want);
    }
}

TEST_F(ReqOverwriteTest, NameEditKeys) {
    Make(Dst + "/a.jpg", "existing");
    Answer(nullptr, [](TReqOverwrite& d) {
        // Entering the edit selects the base name once the focus has moved.
        d.NewName->setFocus(Qt::TabFocusReason);
        // The base name is selected only after the focus-in event has been processed, which is why
        // events are processed before the selection is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(d.NewName->selectedText(), "a#2");
        // Characters a file name cannot hold are dropped silently.
        QTest::keyClicks(d.NewName, "x:*?");
        // "x" replaces the selected "a#2", and the colon, star and question mark are dropped.
        EXPECT_EQ(d.NewName->text(), "x.jpg");
        // A dot at the end, after the extension was deleted, brings it back
        // with its letters selected.
        d.NewName->end(false);
        // Four backspaces from the end remove ".jpg" from "x.jpg".
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(d.NewName, Qt::Key_Backspace);
        EXPECT_EQ(d.NewName->text(), "x");
        QTest::keyClick(d.NewName, '.');
        EXPECT_EQ(d.NewName->text(), "x.jpg");
        EXPECT_EQ(d.NewName->selectedText(), "jpg");
        QTest::keyClicks(d.NewName, "png");
        EXPECT_EQ(d.NewName->text(), "x.png");
        // Anywhere else a dot is typed as it is.
        d.NewName->setCursorPosition(1);
        // With the cursor after "x", the dot is inserted as it is, giving "x..png".
        QTest::keyClick(d.NewName, '.');
        EXPECT_EQ(d.NewName->text(), "x..png");
        QTest::mouseClick(d.Button5, Qt::LeftButton);
    });
    QString newTarget;
    // AskOverwriteSingle returns mrDontReplace for Don't replace, yet newTarget still holds the
    // edited name joined to Dst.
    EXPECT_EQ(Dialog.AskOverwriteSingle(Src + "/a.jpg", Dst + "/a.jpg", newTarget), mrDontReplace);
    EXPECT_EQ(newTarget, Dst + "/x..png");
}

// Every file of a folder tree, relative to folder, with its contents.
std::map<QString, QByteArray> TreeContents(const QString& folder) {
    std::map<QString, QByteArray> out;
    // Hidden and system files are included too, so any file the operation writes is counted.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative paths: the folder's length plus one for the slash is cut off the
        // front.
        out[path.mid(folder.size() + 1)] = ReadFile(path);
    }
    return out;
}

// A camera card's folder onto the library's folder of the same name: every
// file it would replace, at every depth, is asked about in the one dialog,
// and the operation does what was answered and nothing else.
TEST_F(ReqOverwriteTest, AFolderMergedIntoItsNamesakeAsksAboutEveryFileAtEveryDepth) {
    // The five collisions in the order they are asked.
    const QStringList colliding{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "sub/IMG_0004.JPG",
                                "sub/deeper/IMG_0005.JPG"};
    enum TFate { Replaced, Renamed, Kept };
    struct Case {
        const char* name;
        std::vector<TButton> answers;
        std::vector<TFate> fates; // of the five, when the operation ran
        bool runs = true;
    } const cases[] = {
        {"replace each",
         {&TReqOverwrite::Button1, &TReqOverwrite::Button1, &TReqOverwrite::Button1, &TReqOverwrite::Button1,
          &TReqOverwrite::Button1},
         {Replaced, Replaced, Replaced, Replaced, Replaced}},
        {"rename each",
         {&TReqOverwrite::RenBtn, &TReqOverwrite::RenBtn, &TReqOverwrite::RenBtn, &TReqOverwrite::RenBtn,
          &TReqOverwrite::RenBtn},
         {Renamed, Renamed, Renamed, Renamed, Renamed}},
        {"replace none of them one by one",
         {&TReqOverwrite::Button5, &TReqOverwrite::Button5, &TReqOverwrite::Button5, &TReqOverwrite::Button5,
          &TReqOverwrite::Button5},
         {Kept, Kept, Kept, Kept, Kept}},
        {"replace all at the first",
         {&TReqOverwrite::ReplaceAllBtn},
         {Replaced, Replaced, Replaced, Replaced, Replaced}},
        {"rename all at the second",
         {&TReqOverwrite::Button1, &TReqOverwrite::RenameAllBtn},
         {Replaced, Renamed, Renamed, Renamed, Renamed}},
        {"replace none at the third",
         {&TReqOverwrite::RenBtn, &TReqOverwrite::Button1, &TReqOverwrite::ReplaceNoneBtn},
         {Renamed, Replaced, Kept, Kept, Kept}},
        {"mixed down to the deepest",
         {&TReqOverwrite::Button5, &TReqOverwrite::Button1, &TReqOverwrite::RenBtn, &TReqOverwrite::Button5,
          &TReqOverwrite::Button1},
         {Kept, Replaced, Renamed, Kept, Replaced}},
        {"cancel in the subfolder",
         {&TReqOverwrite::Button1, &TReqOverwrite::RenBtn, &TReqOverwrite::Button1,
          &TReqOverwrite::CancelBtn},
         {Kept, Kept, Kept, Kept, Kept},
         false},
    };
    struct Op {
        const char* name;
        lumi::platform::TFileOperation op;
        bool crossDevice;
    } const ops[] = {
        {"copy", foCopy, false}, {"move", foMove, false}, {"move to another disk", foMove, true}};
    // Each case runs for a copy, a move, and a move treated as crossing devices. In the cancel
    // case, the first four answers are used and the operation is not run.
    for (const Op& o : ops) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(o.name) + ": " + c.name);
            // The card folder has the same name, 100CANON, as the library's subfolder, so
            // TargetsInFolder maps it onto lib/100CANON and every clash inside is a merge of
            // files.
            const QString card = FreshDir("overwrite-card") + "/100CANON";
            const QString lib = FreshDir("overwrite-lib");
            QDir().mkpath(card + "/sub/deeper");
            QDir().mkpath(lib + "/100CANON/sub/deeper");
            for (const QString& n : colliding) {
                Make(card + "/" + n, "card " + n.toUtf8());
                Make(lib + "/100CANON/" + n, "lib " + n.toUtf8());
            }
            Make(card + "/new.JPG", "card new");
            Make(card + "/sub/deeper/new.JPG", "card deeper new");
            // IMG_0009.JPG exists only in the library and must come through every case unchanged.
            Make(lib + "/100CANON/IMG_0009.JPG", "lib 9");
            // The deepest proposal passes a name that is there and one that is coming.
            Make(lib + "/100CANON/sub/deeper/IMG_0005#2.JPG", "lib 5#2");
            Make(card + "/sub/deeper/IMG_0005#3.JPG", "card 5#3");
            const auto cardBefore = TreeContents(card);
            const auto libBefore = TreeContents(lib);

            Seen.clear();
            for (TButton b : c.answers)
                Answer(b);
            QStringList sources{card};
            QStringList targets = TargetsInFolder(sources, lib);
            // Only the cancel case returns false.
            EXPECT_EQ(Dialog.CheckTargets(sources, targets, false), c.runs);
            EXPECT_EQ(Prompt::PendingAnswers(), 0);
            ASSERT_EQ(Seen.size(), c.answers.size());
            for (std::size_t i = 0; i < Seen.size(); ++i) {
                // The dialogs come in the order of colliding, and the label shows only the file
                // name, without its subfolders.
                EXPECT_EQ(Seen[i].FileName, QFileInfo(colliding[int(i)]).fileName()) << i;
                EXPECT_EQ(Seen[i].Page, "Copy");
                EXPECT_TRUE(Seen[i].AllButtonsEnabled) << "one folder still merges many files";
                EXPECT_TRUE(Seen[i].ReplaceEnabled);
            }
            // Nothing is written before every question is answered.
            EXPECT_EQ(TreeContents(lib), libBefore);
            EXPECT_EQ(TreeContents(card), cardBefore);
            if (!c.runs) continue;

            // The third operation is forced to take the cross-device path, and the setting is
            // reset at once so that later cases and tests are not affected.
            lumi::platform::TShellFileOp::SetForceCrossDeviceMove(o.crossDevice);
            const auto asked = Prompt::History().size();
            // Dialog.Plan() hands the collected answers to the operation, which then carries them
            // out without asking.
            EXPECT_EQ(ShellFileOpMulti(sources, targets, o.op, fofNoConfirmation, nullptr, Dialog.Plan()),
                      lumi::platform::frDone);
            lumi::platform::TShellFileOp::SetForceCrossDeviceMove(false);
            EXPECT_EQ(Prompt::History().size(), asked) << "the shell asked again";

            // want starts from the library's old contents. A replaced file takes the card's bytes,
            // a renamed one is added beside the old file, and a kept one is recorded in left as
            // the card file a move leaves behind.
            auto want = libBefore;
            auto left = std::map<QString, QByteArray>{};
            for (int i = 0; i < colliding.size(); ++i) {
                const QString n = "100CANON/" + colliding[i];
                const QByteArray mine = "card " + colliding[i].toUtf8();
                switch (c.fates[std::size_t(i)]) {
                case Replaced:
                    want[n] = mine;
                    break;
                case Renamed: {
                    QString renamed = n;
                    // The number goes before the last dot: "100CANON/IMG_0001.JPG" becomes
                    // "100CANON/IMG_0001#2.JPG", and only the deepest file, at index 4, gets "#4".
                    renamed.insert(renamed.lastIndexOf('.'), i == 4 ? "#4" : "#2");
                    want[renamed] = mine;
                    break;
                }
                case Kept:
                    left[colliding[i]] = mine;
                    break;
                }
            }
            want["100CANON/new.JPG"] = "card new";
            want["100CANON/sub/deeper/new.JPG"] = "card deeper new";
            want["100CANON/sub/deeper/IMG_0005#3.JPG"] = "card 5#3";
            // A copy leaves the card as it was. A move leaves only the files that were kept, while
            // new.JPG, the deeper new.JPG and IMG_0005#3.JPG all go.
            EXPECT_EQ(TreeContents(lib), want);
            // A move takes what went and leaves what was left out.
            EXPECT_EQ(TreeContents(card), o.op == foCopy ? cardBefore : left);
        }
    }
}

// Whatever turns up in the way after the check is asked about, not replaced.
TEST_F(ReqOverwriteTest, AFileThatArrivesAfterTheCheckIsNotReplacedUnasked) {
    const QString card = FreshDir("overwrite-card") + "/100CANON";
    const QString lib = FreshDir("overwrite-lib");
    QDir().mkpath(card + "/sub");
    QDir().mkpath(lib + "/100CANON/sub");
    Make(card + "/sub/a.jpg", "card a");
    Make(card + "/b.jpg", "card b");
    QStringList sources{card, Src + "/c.jpg"};
    QStringList targets = TargetsInFolder(sources, lib);
    ASSERT_TRUE(Dialog.CheckTargets(sources, targets, false));
    // Nothing was in the way when the check ran, so no dialog appeared and the plan has no answers
    // for these files.
    EXPECT_TRUE(Seen.empty());
    Make(lib + "/100CANON/sub/a.jpg", "arrived a");
    Make(lib + "/100CANON/b.jpg", "arrived b");
    Make(lib + "/c.jpg", "arrived c");
    // Clearing the history makes the count below cover only the operation's own questions, one per
    // file that arrived. Each is answered No.
    Prompt::ClearHistory();
    for (int i = 0; i < 3; ++i)
        Prompt::ScriptAnswer(QMessageBox::No);
    ShellFileOpMulti(sources, targets, foCopy, fofNoConfirmation, nullptr, Dialog.Plan());
    EXPECT_EQ(Prompt::PendingAnswers(), 0);
    EXPECT_EQ(Prompt::History().size(), 3u);
    // The answers are No, so all three files that arrived keep their contents.
    EXPECT_EQ(ReadFile(lib + "/100CANON/sub/a.jpg"), "arrived a");
    EXPECT_EQ(ReadFile(lib + "/100CANON/b.jpg"), "arrived b");
    EXPECT_EQ(ReadFile(lib + "/c.jpg"), "arrived c");
}

// A folder onto itself or into itself is not walked: the operation refuses it.
TEST_F(ReqOverwriteTest, AFolderOntoItselfAsksNothing) {
    const QString lib = FreshDir("overwrite-lib");
    QDir().mkpath(lib + "/100CANON");
    Make(lib + "/100CANON/a.jpg", "a");
    QStringList sources{lib + "/100CANON"};
    // The target computed for the folder is the folder itself, so the check returns true without
    // walking it or asking anything.
    QStringList targets = TargetsInFolder(sources, lib);
    EXPECT_TRUE(Dialog.CheckTargets(sources, targets, false));
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(Prompt::PendingAnswers(), 0);
}

// A long list is checked with work that grows with its length: every name
// is looked up a few times, never compared with every other one.
TEST_F(ReqOverwriteTest, CheckingAHugeListIsLinear) {
    // With n = 10000, the targets p0, p10 and so on make 1000 collisions, and a single Replace
    // none answers them all.
    for (const int n : {10000, 100000}) {
        SCOPED_TRACE(n);
        QStringList sources, targets;
        sources.reserve(n);
        targets.reserve(n);
        for (int i = 0; i < n; ++i) {
            sources << Src + QStringLiteral("/p%1.jpg").arg(i);
            targets << Dst + QStringLiteral("/p%1.jpg").arg(i);
        }
        // Every tenth is there already, and the user leaves them all out.
        for (int i = 0; i < n; i += 10)
            Make(targets[i], "existing");
        Answer(&TReqOverwrite::ReplaceNoneBtn);
        const auto lookups = TReqOverwrite::NameLookups();
        const auto stats = lumi::platform::StatusCallCount();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(Dialog.CheckTargets(sources, targets, false));
        const qint64 ms = clock.elapsed();
        // Replace none drops every existing target: 9000 of 10000 pairs remain, and the first left
        // is p1 because p0 was dropped.
        EXPECT_EQ(targets.size(), n - n / 10);
        EXPECT_EQ(targets.first(), Dst + "/p1.jpg");
        EXPECT_EQ(sources.last(), Src + QStringLiteral("/p%1.jpg").arg(n - 1));
        // Name lookups and disk status reads are each limited to 4 per target. A check that
        // compared every name with every other would go far past these limits.
        EXPECT_LE(TReqOverwrite::NameLookups() - lookups, 4u * std::uint64_t(n));
        // A target is looked at on disk a few times at most.
        EXPECT_LE(lumi::platform::StatusCallCount() - stats, 4u * std::uint64_t(n));
        // Backstop only: the square of 100,000 took minutes.
        EXPECT_LT(ms, 20000);
        // A fresh target folder stops the files made for n = 10000 from adding collisions at n =
        // 100000.
        Dst = FreshDir("overwrite-dst");
    }
}

// Twice the targets cost about twice the work, never four times, whether
// they are pairs of the list or files of a folder merged into its namesake;
// every status is read on the worker, none on the interface thread.
TEST_F(ReqOverwriteTest, TheCheckGrowsLinearlyAndReadsTheDiskOffTheInterfaceThread) {
    struct Case {
        const char* name;
        bool merge;
    } const cases[] = {{"pairs of the list", false}, {"files of a merged folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct TCost {
            // Here counts status reads made on the calling thread, kept apart from the total.
            std::uint64_t Lookups, Stats, Here;
        };
        std::vector<TCost> costs;
        for (const int n : {10000, 20000}) {
            SCOPED_TRACE(n);
            const QString from = FreshDir("overwrite-grow-src") + "/100CANON";
            const QString to = FreshDir("overwrite-grow-dst") + "/100CANON";
            QDir().mkpath(from);
            QDir().mkpath(to);
            QStringList sources, targets;
            for (int i = 0; i < n; ++i) {
                const QString name = QStringLiteral("/p%1.jpg").arg(i);
                // In the merge case, the files are made in the source folder and only the folder
                // pair goes into the lists. Otherwise each name is a pair of its own.
                if (c.merge) {
                    Make(from + name, "incoming");
                } else {
                    sources << from + name;
                    targets << to + name;
                }
                // Every tenth is there already, and the user leaves them all out.
                if (i % 10 == 0) Make(to + name, "existing");
            }
            if (c.merge) {
                sources << from;
                targets << to;
            }
            Answer(&TReqOverwrite::ReplaceNoneBtn);
            const auto lookups = TReqOverwrite::NameLookups();
            const auto stats = lumi::platform::StatusCallCount();
            const auto here = lumi::platform::StatusCallCountHere();
            ASSERT_TRUE(Dialog.CheckTargets(sources, targets, false));
            costs.push_back({TReqOverwrite::NameLookups() - lookups,
                             lumi::platform::StatusCallCount() - stats,
                             lumi::platform::StatusCallCountHere() - here});
            EXPECT_EQ(Prompt::PendingAnswers(), 0);
            // A single showing, answered with Replace none, settles all the collisions.
            EXPECT_EQ(Seen.size(), 1u);
            Seen.clear();
            // In a merge, the dropped files end up in the plan's skip list, 1000 for n = 10000. In
            // the list case, they leave the lists instead.
            if (c.merge)
                EXPECT_EQ(Dialog.Plan()->Skip.size(), qsizetype(n / 10));
            else
                EXPECT_EQ(targets.size(), n - n / 10);
            // No status at all is read on the calling thread.
            EXPECT_EQ(costs.back().Here, 0u);
        }
        // Doubling n may raise the cost by up to 2.2 times. Work that grew with the square of n
        // would come close to 4 times.
        EXPECT_LE(costs[1].Lookups, costs[0].Lookups * 22 / 10)
            << costs[0].Lookups << " then " << costs[1].Lookups;
        EXPECT_LE(costs[1].Stats, costs[0].Stats * 22 / 10) << costs[0].Stats << " then " << costs[1].Stats;
        // For n = 10000, at least 10000 status reads are counted, one or more per target.
        EXPECT_GE(costs[0].Stats, 10000u) << "every target is looked at";
    }
}

// A long list says at once that it is being checked, in the file
// operations' progress window; a modal one lets messages through as it moves
// on, and the check may end meanwhile and close it.
TEST_F(ReqOverwriteTest, ALongCheckShowsItsWindowWhichMayCloseUnderItself) {
    // The fake progress window only reports its moves: each SetPosition calls Moved, and it is
    // never cancelled.
    struct TWindow final : lumi::platform::TFileOpProgressWindow {
        std::function<void()> Moved;
        void SetText(const QString&) override {}
        void SetPosition(int) override { Moved(); }
        bool Cancelled() const override { return false; }
    };
    QStringList opened;
    bool ended = false, pumped = false;
    // The progress-window factory is replaced with one that records each window's text and hands
    // out the fake window.
    lumi::platform::SetFileOpDialogs(
        {{}, [&](QWidget*, const QString& text) {
             opened << text;
             auto window = std::make_unique<TWindow>();
             window->Moved = [&] {
                 // Only the first move pumps the event loop until the check has ended, so the
                 // check finishes while that window's SetPosition is still running.
                 if (pumped) return;
                 pumped = true;
                 EXPECT_TRUE(lumi::platform::PumpUntil([&] { return ended; }, 60000));
             };
             return std::unique_ptr<lumi::platform::TFileOpProgressWindow>(std::move(window));
         }});
    QStringList sources, targets;
    for (int i = 0; i < 3000; ++i) {
        sources << Src + QStringLiteral("/p%1.jpg").arg(i);
        targets << Dst + QStringLiteral("/p%1.jpg").arg(i);
    }
    // StartCheck runs the check in the background and reports ok, the lists and the plan to the
    // callback. Here, all 3000 pairs come through.
    Dialog.StartCheck(sources, targets, false, nullptr, nullptr,
                      [&](bool ok, const QStringList&, const QStringList& t,
                          std::shared_ptr<const lumi::platform::TFileOpPlan>) {
                          EXPECT_TRUE(ok);
                          EXPECT_EQ(t.size(), 3000);
                          ended = true;
                      });
    // The window opened at once, and its first move let the check end.
    EXPECT_TRUE(lumi::platform::PumpUntil([&] { return ended && !Dialog.Checking(); }, 60000));
    QCoreApplication::processEvents();
    // InstallFileOpDialogs puts the usual dialogs back so that later tests are not affected by the
    // fake.
    lumi::platform::InstallFileOpDialogs();
    // Exactly one window was opened, and its text was "Checking...".
    EXPECT_EQ(opened, QStringList{"Checking..."});
    EXPECT_TRUE(pumped);
}

TEST_F(ReqOverwriteTest, EmptyListsAndUnequalListsRunNothingAmiss) {
    QStringList none, one = Sources({"a.jpg"});
    // Two empty lists pass, but one source with an empty target list makes the check return false.
    EXPECT_TRUE(Dialog.CheckTargets(none, none, false));
    QStringList targets;
    EXPECT_FALSE(Dialog.CheckTargets(one, targets, false));
}

} // namespace
