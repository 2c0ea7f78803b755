/*
 * Checks that Prompt can be scripted. Queued answers come back from Show in the order they were
 * queued, with each prompt's text recorded. A scripted function runs in place of Exec, and its
 * return value is Exec's result.
 */
#include "platform/ui/Prompt.h"

#include <QDialog>
#include <gtest/gtest.h>

using lumi::platform::Prompt;

TEST(Prompt, ScriptedAnswersAreGivenInOrderAndRecorded) {
    Prompt::ScriptAnswer(QMessageBox::Yes);
    Prompt::ScriptAnswer(QMessageBox::Cancel);
    EXPECT_EQ(Prompt::Show(nullptr, "first?", "Lumiscope", QMessageBox::Question,
                           QMessageBox::Yes | QMessageBox::No),
              QMessageBox::Yes);
    EXPECT_EQ(Prompt::Show(nullptr, "second?", "Lumiscope"), QMessageBox::Cancel);
    // Exactly two entries are expected, so the history must be empty when this test starts.
    ASSERT_EQ(Prompt::History().size(), 2u);
    EXPECT_EQ(Prompt::History()[0].Text, "first?");
    EXPECT_EQ(Prompt::History()[1].Text, "second?");
}

TEST(Prompt, ScriptedDialogRunsTheScript) {
    QDialog dialog;
    dialog.setWindowTitle("Rename");
    // The script is given the dialog that was passed to Exec, so it can inspect it before choosing
    // a result.
    Prompt::ScriptDialog([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Rename");
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(Prompt::Exec(&dialog), QDialog::Accepted);
}
