// The browser's shell calls over real files in temporary folders: one target
// per source, one target folder, delete into the Trash, the one-file rename,
// the target lists built for a folder, and the message for a bad name.
#include "TestSupport.h"

#include "browser/FileOps.h"
#include "platform/ui/Prompt.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::platform::frDone;
using lumi::platform::Prompt;

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    // Each test starts with empty source and target folders, and the source holds three files
    // whose content names the file, so any copy can be traced back to its source.
    void SetUp() override {
        Src = FreshDir("fileops-src");
        Dst = FreshDir("fileops-dst");
        for (const char* name : {"a.jpg", "b.gif", "c.bmp"})
            ASSERT_TRUE(WriteFile(Src + "/" + name, QByteArray("content of ") + name));
    }
    // Joins each name onto the folder, keeping the order given, so index i of the result matches
    // index i of names.
    QStringList In(const QString& folder, std::initializer_list<const char*> names) const {
        QStringList out;
        for (const char* n : names)
            out << folder + "/" + n;
        return out;
    }
    QString Src, Dst;
};

TEST_F(FileOpsTest, MultiCopiesAndMovesEachSourceOntoItsOwnTargetName) {
    // Both operations run in one test; Dst is made fresh on each pass because the copy pass leaves
    // its three targets behind.
    for (const TFileOperation op : {foCopy, foMove}) {
        SCOPED_TRACE(op == foCopy ? "copy" : "move");
        Dst = FreshDir("fileops-dst");
        // The move pass writes the sources again so it starts from the same content as the copy
        // pass.
        if (op == foMove) {
            for (const char* name : {"a.jpg", "b.gif", "c.bmp"})
                ASSERT_TRUE(WriteFile(Src + "/" + name, QByteArray("content of ") + name));
        }
        const QStringList sources = In(Src, {"a.jpg", "b.gif", "c.bmp"});
        // Crossed names: each source must land on the target of its own index.
        const QStringList targets = In(Dst, {"x.gif", "y.bmp", "z.jpg"});
        EXPECT_EQ(ShellFileOpMulti(sources, targets, op, fofNoConfirmation), frDone);
        EXPECT_EQ(ReadFile(Dst + "/x.gif"), "content of a.jpg");
        EXPECT_EQ(ReadFile(Dst + "/y.bmp"), "content of b.gif");
        EXPECT_EQ(ReadFile(Dst + "/z.jpg"), "content of c.bmp");
        // Exactly three files means nothing also landed under a source's own name.
        EXPECT_EQ(QDir(Dst).entryList(QDir::Files).size(), 3);
        // Copy must keep every source, move must remove every source.
        for (const QString& s : sources)
            EXPECT_EQ(QFile::exists(s), op == foCopy) << s.toStdString();
    }
}

// Two empty lists still count as success, and no file appears in the target.
TEST_F(FileOpsTest, MultiWithNoPairsDoesNothing) {
    EXPECT_EQ(ShellFileOpMulti({}, {}, foCopy, fofNoConfirmation), frDone);
    EXPECT_TRUE(QDir(Dst).entryList(QDir::Files).isEmpty());
}

TEST_F(FileOpsTest, CopyIntoOneFolderKeepsTheNames) {
    // With a folder as target, each file keeps its own name there; flags are 0 here, unlike the
    // multi call.
    EXPECT_EQ(ShellFileOp(In(Src, {"a.jpg", "c.bmp"}), foCopy, Dst, 0), frDone);
    EXPECT_EQ(QDir(Dst).entryList(QDir::Files, QDir::Name), QStringList({"a.jpg", "c.bmp"}));
    EXPECT_EQ(ReadFile(Dst + "/c.bmp"), "content of c.bmp");
}

TEST_F(FileOpsTest, DeleteAsksAndMovesTheFilesToTheTrash) {
    // The delete asks first since no flag suppresses confirmation; the scripted Yes accepts it.
    Prompt::ScriptAnswer(QMessageBox::Yes);
    EXPECT_EQ(ShellFileOp(In(Src, {"b.gif"}), foDelete, QString(), 0), frDone);
    EXPECT_FALSE(QFile::exists(Src + "/b.gif"));
    const QString trashed = lumi::platform::HomeTrashPath() + "/files";
    bool found = false;
    // The Trash may store the file under another name, so it is matched by its first letter and
    // its content.
    for (const QString& name : QDir(trashed).entryList(QDir::Files))
        found = found || (name.startsWith("b") && ReadFile(trashed + "/" + name) == "content of b.gif");
    EXPECT_TRUE(found);
}

TEST_F(FileOpsTest, TargetListsForAFolder) {
    const QStringList sources = In(Src, {"a.jpg", "b.gif"});
    EXPECT_EQ(TargetsInFolder(sources, Dst), In(Dst, {"a.jpg", "b.gif"}));
    // A root folder gives "/a.jpg", not a doubled slash.
    EXPECT_EQ(TargetsInFolder(sources, "/"), QStringList({"/a.jpg", "/b.gif"}));
    QStringList targets{"/elsewhere/x.jpg", "y.gif"};
    // Only the file name of each entry is kept and placed in Dst: "/elsewhere/x.jpg" becomes Dst +
    // "/x.jpg", and a bare "y.gif" works the same way.
    RetargetToFolder(targets, Dst);
    EXPECT_EQ(targets, In(Dst, {"x.jpg", "y.gif"}));
}

TEST_F(FileOpsTest, RenameWithinTheFolder) {
    struct Case {
        const char* name;
        const char* newName;
        bool result;
    } const cases[] = {
        {"free name", "renamed.jpg", true},
        {"existing name is never replaced", "c.bmp", false},
        {"a folder in the name", "../a.jpg", false},
        {"empty name", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores a.jpg and clears renamed.jpg, since a successful rename in an earlier
        // case moved a.jpg away.
        ASSERT_TRUE(WriteFile(Src + "/a.jpg", "content of a.jpg"));
        QFile::remove(Src + "/renamed.jpg");
        if (!c.result && QString(c.newName) == "c.bmp") {
            // The shell reports the clash; the user gives up.
            Prompt::ScriptAnswer(QMessageBox::Cancel);
        }
        EXPECT_EQ(ShellRenameFile(Src + "/a.jpg", c.newName), c.result);
        // a.jpg is gone only when the rename succeeded.
        EXPECT_EQ(QFile::exists(Src + "/a.jpg"), !c.result);
        // c.bmp keeps its content in every case, including the clash.
        EXPECT_EQ(ReadFile(Src + "/c.bmp"), "content of c.bmp");
        if (c.result) {
            EXPECT_EQ(ReadFile(Src + "/renamed.jpg"), "content of a.jpg");
        }
    }
    // The "../a.jpg" case must not have created a file at this path.
    EXPECT_FALSE(QFile::exists(TestHome() + "/work/a.jpg"));
}

TEST_F(FileOpsTest, InvalidNameMessage) {
    Prompt::ScriptAnswer(QMessageBox::Ok);
    ShowInvalidNameMessage();
    // History records each prompt shown, so exactly one entry means one message box.
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Prompt::History()[0].Caption, "Rename");
    EXPECT_EQ(Prompt::History()[0].Text,
              "A filename must not contain one of the following characters\n\\/:?\"<>|*");
    EXPECT_EQ(Prompt::History()[0].Buttons, QMessageBox::Ok);
}

} // namespace
