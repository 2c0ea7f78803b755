// Path module: normalising, exact comparison, containment and drive lookup.
#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace lumi::platform;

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
        {"/a/./b/../c", "/a/c", "/a", "c"},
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

TEST(Paths, DriveOfPathTakesTheLongestRoot) {
    const QStringList roots{"/", "/home", "/home/u/usb", "/media/cd"};
    EXPECT_EQ(DriveOfPath("/home/u/usb/pics", roots), "/home/u/usb");
    EXPECT_EQ(DriveOfPath("/home/u/usbstick", roots), "/home");
    EXPECT_EQ(DriveOfPath("/etc", roots), "/");
    EXPECT_EQ(DriveOfPath("relative", roots), "");
    EXPECT_TRUE(IsDriveRoot("/media/cd/", roots));
    EXPECT_FALSE(IsDriveRoot("/media", roots));

    const QStringList saved = DriveRoots();
    SetDriveRoots(roots);
    EXPECT_EQ(DriveOfPath("/media/cd/x"), "/media/cd");
    EXPECT_TRUE(IsDriveRoot("/home"));
    SetDriveRoots(saved);
}
