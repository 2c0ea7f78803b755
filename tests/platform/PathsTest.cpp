// Path module: normalising, exact comparison, containment and drive lookup.
#include "TestSupport.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace lumi::platform;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

// Paths are normalised by their text here, since none of these contains a link. ".." at the root
// stays at the root, and both the root and the empty path have an empty parent and last part.
TEST(Paths, NormalizeAndParts) {
    struct Case {
        const char* in;
        const char* norm;
        const char* parent;
        const char* last;
    } cases[] = {
        {"/", "/", "", ""},
        {"/a/b/", "/a/b", "/a", "b"},
        {"//a//b", "/a/b", "/a", "b"},
        {"/./tmp/../tmp", "/tmp", "/", "tmp"},
        {"/..", "/", "", ""},
        {"/../tmp", "/tmp", "/", "tmp"},
        {"/a", "/a", "/", "a"},
        {"rel/x", "rel/x", "rel", "x"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NormalizePath(c.in), c.norm);
        EXPECT_EQ(ParentPath(c.in), c.parent);
        EXPECT_EQ(LastPathPart(c.in), c.last);
    }
}

// SamePath ignores a trailing slash but not case. PathIsWithin counts a folder as within itself
// and matches whole parts only: "/ab" is not within "/a", and the empty path is within nothing.
TEST(Paths, ComparisonIsExactAndComponentWise) {
    EXPECT_TRUE(SamePath("/home/u/", "/home/u"));
    EXPECT_FALSE(SamePath("/home/U", "/home/u"));
    struct Case {
        const char* path;
        const char* folder;
        bool within;
    } cases[] = {
        {"/a/b", "/a", true},  {"/a", "/a", true},    {"/ab", "/a", false}, {"/a/b", "/", true},
        {"/A/b", "/a", false}, {"/a", "/a/b", false}, {"", "/", false},     {"/a/b/", "/a/b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(PathIsWithin(c.path, c.folder), c.within);
    }
}

// The longest root that holds the path as whole parts wins. "/home/u/usbstick" is not under
// "/home/u/usb", so it falls to "/home", and a relative path has no drive.
TEST(Paths, DriveOfPathTakesTheLongestRoot) {
    const QStringList roots{"/", "/home", "/home/u/usb", "/media/cd"};
    EXPECT_EQ(DriveOfPath("/home/u/usb/pics", roots), "/home/u/usb");
    EXPECT_EQ(DriveOfPath("/home/u/usbstick", roots), "/home");
    EXPECT_EQ(DriveOfPath("/etc", roots), "/");
    EXPECT_EQ(DriveOfPath("relative", roots), "");
    EXPECT_TRUE(IsDriveRoot("/media/cd/", roots));
    EXPECT_FALSE(IsDriveRoot("/media", roots));

    // The forms without a roots list use the roots set globally, so the list in force is saved and
    // put back for the tests that follow.
    const QStringList saved = DriveRoots();
    SetDriveRoots(roots);
    EXPECT_EQ(DriveOfPath("/media/cd/x"), "/media/cd");
    EXPECT_TRUE(IsDriveRoot("/home"));
    SetDriveRoots(saved);
}

// ".." after a link goes up from where the link leads, as the system goes;
// a folder that is missing or no folder leaves the rest to the system.
TEST(Paths, UpPartsGoWhereTheSystemGoes) {
    // The canonical path keeps links out of the folder's own text, so the expected paths below
    // hold no links of their own.
    const QString dir = QDir(FreshDir("paths-up")).canonicalPath();
    const QString n3 = dir + "/n3";
    ASSERT_TRUE(QDir().mkpath(n3 + "/deep/inner/x"));
    ASSERT_TRUE(WriteFile(n3 + "/f.jpg", "n3"));
    ASSERT_TRUE(WriteFile(n3 + "/deep/f.jpg", "deep"));
    // lnk is relative and leads to deep/inner, so lnk/.. is deep.
    ASSERT_EQ(::symlink("deep/inner", QFile::encodeName(n3 + "/lnk").constData()), 0);
    // abs leads by an absolute path to deep/inner/x, so abs/../.. is deep.
    ASSERT_EQ(::symlink(QFile::encodeName(n3 + "/deep/inner/x").constData(),
                        QFile::encodeName(n3 + "/abs").constData()),
              0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(n3 + "/dangling").constData()), 0);
    struct Case {
        const char* name;
        QString in, norm;
    } const cases[] = {
        {"up after a link", n3 + "/lnk/../f.jpg", n3 + "/deep/f.jpg"},
        {"up after a link, spelled with dots and doubled slashes", n3 + "/./lnk//./../f.jpg",
         n3 + "/deep/f.jpg"},
        {"up twice after a link", n3 + "/lnk/../../f.jpg", n3 + "/f.jpg"},
        {"up after an absolute link", n3 + "/abs/../../f.jpg", n3 + "/deep/f.jpg"},
        {"down the link and back up", n3 + "/lnk/x/../../f.jpg", n3 + "/deep/f.jpg"},
        {"up after a plain folder", n3 + "/deep/inner/../f.jpg", n3 + "/deep/f.jpg"},
        {"up after a missing folder", n3 + "/gone/../f.jpg", n3 + "/gone/../f.jpg"},
        {"up after a file", n3 + "/f.jpg/../deep", n3 + "/f.jpg/../deep"},
        {"up after a dangling link", n3 + "/dangling/../f.jpg", n3 + "/dangling/../f.jpg"},
        {"a name that only starts with dots", n3 + "/..f.jpg", n3 + "/..f.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ".." after a missing folder, a file or a dangling link is left as written, for the
        // system to resolve.
        EXPECT_EQ(NormalizePath(c.in), c.norm);
        // Whatever the text, it names what the system opens by it.
        QFile in(c.in), norm(c.norm);
        // Both texts must name the same thing: both exist or neither does, and when both open
        // their contents match.
        EXPECT_EQ(in.exists(), norm.exists());
        if (in.open(QIODevice::ReadOnly) && norm.open(QIODevice::ReadOnly))
            EXPECT_EQ(in.readAll(), norm.readAll());
    }
    // The parent is taken after resolving the link, so it is deep and not n3.
    EXPECT_EQ(ParentPath(n3 + "/lnk/../f.jpg"), n3 + "/deep");
    EXPECT_EQ(LastPathPart(n3 + "/lnk/../f.jpg"), "f.jpg");
    EXPECT_TRUE(SamePath(n3 + "/lnk/../f.jpg", n3 + "/deep/f.jpg"));
    EXPECT_FALSE(SamePath(n3 + "/lnk/../f.jpg", n3 + "/f.jpg"));
    // The text begins with n3/lnk, but the path resolves into deep, which lies outside n3/lnk.
    EXPECT_FALSE(PathIsWithin(n3 + "/lnk/../f.jpg", n3 + "/lnk"));

    // A relative path goes from the current folder.
    const QString cwd = QDir::currentPath();
    // This changes the whole process's working folder, which is restored at the end.
    ASSERT_TRUE(QDir::setCurrent(n3));
    // A link before ".." turns the relative path into an absolute one.
    EXPECT_EQ(NormalizePath("lnk/../f.jpg"), n3 + "/deep/f.jpg");
    // A plain folder before ".." leaves the path relative.
    EXPECT_EQ(NormalizePath("deep/inner/../f.jpg"), "deep/f.jpg");
    EXPECT_EQ(NormalizePath("../n3/f.jpg"), "../n3/f.jpg");
    // A path that cancels out becomes ".", not the empty string.
    EXPECT_EQ(NormalizePath("deep/.."), ".");
    QDir::setCurrent(cwd);
}
