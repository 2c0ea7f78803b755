// Tests of the save dialog: filters as the file dialog shows them, the
// proposal, the default extension and the replace question.
#include "TestSupport.h"

#include "platform/ui/Prompt.h"
#include "platform/ui/SaveDialog.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace lumi::platform;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

namespace {

// Each filter is a name followed by its masks, with '|' between name and masks and between
// filters, and ';' between masks. "A|*.a|B|*.b;*.c" becomes "A (*.a)" and "B (*.b *.c)"; an empty
// filter, or a name with no masks after it, gives no filters at all.
TEST(SaveDialog, FiltersBecomeNameFilters) {
    struct Case {
        const char* filter;
        QStringList expected;
    };
    const Case cases[] = {
        {"JPEG/JFIF Image File|*.jpg;*.jpe;*.jpeg", {"JPEG/JFIF Image File (*.jpg *.jpe *.jpeg)"}},
        {"A|*.a|B|*.b;*.c", {"A (*.a)", "B (*.b *.c)"}},
        {"", {}},
        {"Name without masks", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(TSaveDialog::NameFilters(QString::fromUtf8(c.filter)), c.expected);
    }
}

TEST(SaveDialog, ProposalDefaultExtensionAndReplaceQuestion) {
    const QString dir = FreshDir("save-dialog");
    // taken.GIF exists beforehand, so choosing it leads to the replace question whenever
    // ofOverwritePrompt is set.
    ASSERT_TRUE(WriteFile(dir + "/taken.GIF", "x"));
    struct Case {
        const char* name;
        const char* typed;
        bool prompt;
        std::vector<QMessageBox::StandardButton> answers;
        bool accepted;
        const char* chosen;
    };
    // When the replace question is answered No, Execute returns false and chosen is null, so
    // FileName is not compared.
    const Case cases[] = {
        {"proposal kept", nullptr, true, {}, true, "pic.GIF"},
        {"typed without extension gets the default", "other", true, {}, true, "other.GIF"},
        {"existing file, replace", "taken.GIF", true, {QMessageBox::Yes}, true, "taken.GIF"},
        {"existing file, keep", "taken.GIF", true, {QMessageBox::No}, false, nullptr},
        {"existing file, no question asked", "taken.GIF", false, {}, true, "taken.GIF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSaveDialog dialog;
        dialog.Filter = QStringLiteral("Compuserve GIF File|*.gif");
        dialog.InitialDir = dir;
        dialog.FileName = dir + "/pic.GIF";
        // The default extension carries its dot, so a typed "other" comes back as "other.GIF".
        dialog.DefaultExt = QStringLiteral(".GIF");
        if (c.prompt) dialog.Options |= ofOverwritePrompt;
        // The scripted dialog checks that the proposed file is preselected, types a name if the
        // case gives one and accepts. If accept() leaves the dialog unaccepted, it is rejected so
        // that the returned result is Rejected.
        Prompt::ScriptDialog([&](QDialog* d) {
            auto* f = qobject_cast<TSaveFileDialog*>(d);
            EXPECT_NE(f, nullptr);
            if (!f) return int(QDialog::Rejected);
            EXPECT_EQ(f->selectedFiles().value(0), dir + "/pic.GIF");
            if (c.typed) f->selectFile(QString::fromUtf8(c.typed));
            d->accept();
            if (d->result() != QDialog::Accepted) d->reject();
            return d->result();
        });
        // Answers are queued before Execute so that the replace question finds them in order.
        for (auto a : c.answers)
            Prompt::ScriptAnswer(a);
        EXPECT_EQ(dialog.Execute(), c.accepted);
        if (c.chosen) {
            EXPECT_EQ(dialog.FileName, dir + "/" + c.chosen);
        }
    }
}

} // namespace
