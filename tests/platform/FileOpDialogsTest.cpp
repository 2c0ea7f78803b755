// The file operations' questions as the prompt service shows them: each
// question's caption, icon, buttons and default, and each button's answer
// carried back to the operation.
#include "platform/ui/FileOpDialogs.h"

#include "TestSupport.h"
#include "platform/ShellFileOp.h"
#include "platform/ui/Prompt.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace lumi::platform;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

// Each case runs in its own fresh folder with one scripted answer, and expects the operation to
// ask exactly one question; the caption, icon, buttons and default of that question are compared,
// and then the probe file shows whether the answer really took effect on disk.
TEST(FileOpDialogs, EachQuestionIsItsMessageBoxAndEachButtonItsAnswer) {
    struct Case {
        const char* name;
        // Makes the files under dir and returns the operation to run.
        std::function<TShellFileOp(const QString& dir)> make;
        // The button the scripted prompt hands back for that one question.
        TPromptButton answer;
        const char* caption;
        QMessageBox::Icon icon;
        TPromptButtons buttons;
        TPromptButton defaultButton;
        // What Execute must return once the answer has been applied. A skipped error still ends as
        // frFailed, and a refused replace or delete ends as frAborted.
        TFileOpResult result;
        // The file that tells what the answer did, and its content after.
        const char* probe;
        // The bytes the probe file must hold afterwards; these are ignored when probe is null.
        QByteArray probed;
    };
    // Builds an operation from its kind, sources, targets and flags, so that each case can say its
    // operation in one line.
    auto op = [](TFileOperation kind, QStringList sources, QStringList targets, TFileOpFlags flags) {
        TShellFileOp o;
        o.Operation = kind;
        o.Sources = std::move(sources);
        o.Targets = std::move(targets);
        o.Flags = flags;
        return o;
    };
    // Writes count sources under src, each with a namesake under dst holding "old", so that
    // copying into dst clashes on every name. With count 1 the question offers Yes and No; with
    // count 2 it also offers YesToAll and Cancel.
    auto replacing = [&](int count, TFileOpFlags flags) {
        // Captures by copy, so the returned maker still holds count and flags after replacing has
        // returned.
        return [=](const QString& dir) {
            QStringList sources;
            for (int i = 0; i < count; ++i) {
                const QString name = QStringLiteral("/%1.jpg").arg(i);
                WriteFile(dir + "/src" + name, "new");
                WriteFile(dir + "/dst" + name, "old");
                sources << dir + "/src" + name;
            }
            return op(foCopy, sources, {dir + "/dst"}, flags);
        };
    };
    const Case cases[] = {
        {"error about one item: Retry, Cancel",
         [&](const QString& dir) { return op(foCopy, {dir + "/gone.jpg"}, {dir}, fofNoConfirmation); },
         QMessageBox::Cancel,
         "Error Copying File or Folder",
         QMessageBox::Critical,
         QMessageBox::Retry | QMessageBox::Cancel,
         QMessageBox::Retry,
         frFailed,
         nullptr,
         {}},
        {"error about one of several: Skip goes on",
         [&](const QString& dir) {
             // gone.jpg is never written, so the copy fails on the first of two sources. Skip then
             // lets b.jpg reach dst, but the result is still frFailed.
             WriteFile(dir + "/b.jpg", "b");
             return op(foCopy, {dir + "/gone.jpg", dir + "/b.jpg"}, {dir + "/dst"}, fofNoConfirmation);
         },
         QMessageBox::Ignore, "Error Copying File or Folder", QMessageBox::Critical,
         QMessageBox::Retry | QMessageBox::Cancel | QMessageBox::Ignore, QMessageBox::Retry, frFailed,
         "dst/b.jpg", "b"},
        {"replace one: No keeps it", replacing(1, 0), QMessageBox::No, "Confirm File Replace",
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, frAborted, "dst/0.jpg",
         "old"},
        {"replace one of several: Yes to all", replacing(2, 0), QMessageBox::YesToAll, "Confirm File Replace",
         QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::Cancel, QMessageBox::Yes,
         frDone, "dst/1.jpg", "new"},
        {"replace one of several: Cancel stops", replacing(2, 0), QMessageBox::Cancel, "Confirm File Replace",
         QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::Cancel, QMessageBox::Yes,
         frAborted, "dst/1.jpg", "old"},
        {"create the target folder: Yes",
         [&](const QString& dir) {
             WriteFile(dir + "/a.jpg", "a");
             // No folder named new exists and the flags are 0, so the copy has to ask before it
             // makes its target.
             return op(foCopy, {dir + "/a.jpg"}, {dir + "/new"}, 0);
         },
         QMessageBox::Yes, "Confirm Folder Create", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, frDone, "new/a.jpg", "a"},
        {"replace a read-only file: No",
         [&](const QString& dir) {
             // fofNoConfirmation silences the ordinary replace question, so the only question left
             // is the one about the read-only target.
             auto o = replacing(1, fofNoConfirmation)(dir);
             ::chmod(QFile::encodeName(dir + "/dst/0.jpg").constData(), 0444);
             return o;
         },
         QMessageBox::No, "Confirm File Replace", QMessageBox::Warning,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, frAborted, "dst/0.jpg",
         "old"},
        {"delete: No",
         [&](const QString& dir) {
             WriteFile(dir + "/a.jpg", "a");
             // A delete without flags asks first, and No leaves a.jpg with its "a".
             return op(foDelete, {dir + "/a.jpg"}, {}, 0);
         },
         QMessageBox::No, "Confirm File Delete", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, frAborted, "a.jpg", "a"},
    };
    // n gives each case a folder of its own, so no case meets another case's files.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = FreshDir(QStringLiteral("fod-%1").arg(n++));
        // src and dst are made for every case; only the replacing cases and the case with several
        // sources write into them.
        QDir().mkpath(dir + "/src");
        QDir().mkpath(dir + "/dst");
        TShellFileOp o = c.make(dir);
        // History is cleared before the answer is scripted, so it holds only this case's question.
        // The ASSERT on size 1 stops the case before History()[0] is read when no question, or
        // more than one, was asked.
        Prompt::ClearHistory();
        Prompt::ScriptAnswer(c.answer);
        EXPECT_EQ(o.Execute(), c.result);
        ASSERT_EQ(Prompt::History().size(), 1u);
        const TPromptRequest& asked = Prompt::History()[0];
        EXPECT_EQ(asked.Caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(asked.Icon, c.icon);
        EXPECT_EQ(asked.Buttons, c.buttons);
        EXPECT_EQ(asked.DefaultButton, c.defaultButton);
        if (c.probe) {
            EXPECT_EQ(ReadFile(dir + "/" + QString::fromLatin1(c.probe)), c.probed);
        }
    }
}
