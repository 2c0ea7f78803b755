// Folders held open and walked down by name: each level lists what
// ListFolder lists by path, links lead where the path would, and a level
// that is missing or not a folder says why.
#include "platform/FileSystem.h"

#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using namespace lumi::platform;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

namespace {

// Sorts the names so that comparisons do not depend on the order in which List or ListFolder
// returns entries.
QStringList Names(const std::vector<TFolderEntry>& entries) {
    QStringList names;
    for (const TFolderEntry& e : entries)
        names << e.Name;
    names.sort();
    return names;
}

} // namespace

TEST(OpenFolder, WalksDownAsThePathWould) {
    const QString root = FreshDir("openfolder");
    QDir().mkpath(root + "/a/b/c");
    QDir().mkpath(root + "/a/.hidden");
    WriteFile(root + "/a/photo.jpg", "x");
    WriteFile(root + "/a/b/note.txt", "x");
    // The link text "b" is relative to a, so link-to-b leads to a/b.
    ASSERT_EQ(::symlink("b", QFile::encodeName(root + "/a/link-to-b").constData()), 0);

    TOpenFolder top(root);
    ASSERT_TRUE(top.IsOpen());
    EXPECT_EQ(top.Error(), 0);
    const TOpenFolder a = top.Child("a");
    ASSERT_TRUE(a.IsOpen());
    // For each flag set, listing the open folder must match listing it by path. With lfHidden,
    // .hidden is included.
    for (const std::uint8_t flags :
         {std::uint8_t(lfFolders), std::uint8_t(lfFiles | lfFolders), std::uint8_t(lfFolders | lfHidden)}) {
        SCOPED_TRACE(int(flags));
        EXPECT_EQ(Names(a.List({flags})), Names(ListFolder(root + "/a", {flags})));
    }
    // Without lfHidden, .hidden is left out, and the link to a folder is listed among the folders.
    EXPECT_EQ(Names(a.List({lfFolders})), (QStringList{"b", "link-to-b"}));
    EXPECT_EQ(Names(a.Child("link-to-b").List()), (QStringList{"c", "note.txt"}));
    EXPECT_EQ(Names(a.Child("b").Child("c").List()), QStringList{});

    // Child takes a single name. "b/c" and "" fail with ENOENT rather than walking down or staying
    // put, and a file fails with ENOTDIR.
    struct Case {
        const char* name;
        QString child;
        int error;
    } cases[] = {
        {"missing", "nothing", ENOENT},
        {"a file", "photo.jpg", ENOTDIR},
        {"not one name", "b/c", ENOENT},
        {"no name", "", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TOpenFolder child = a.Child(c.child);
        EXPECT_FALSE(child.IsOpen());
        EXPECT_EQ(child.Error(), c.error);
        EXPECT_TRUE(child.List().empty());
        // A child of a folder that failed to open also fails, so a walk down needs no check at
        // each step.
        EXPECT_FALSE(child.Child("x").IsOpen()) << "below a folder that is not open";
    }
    EXPECT_FALSE(TOpenFolder(root + "/none").IsOpen());
    EXPECT_EQ(TOpenFolder(root + "/none").Error(), ENOENT);

    // Moved, it keeps its folder; the one moved from is closed.
    TOpenFolder moved = top.Child("a");
    // After the move, only taken holds the folder.
    TOpenFolder taken(std::move(moved));
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_TRUE(taken.IsOpen());
    EXPECT_EQ(Names(taken.List({lfFolders})), (QStringList{"b", "link-to-b"}));
}
