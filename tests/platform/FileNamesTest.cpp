// Name parts: one table for extension, base, name part and folder part, so the rules stay
// consistent with each other; the folder caption against drive roots.
#include "platform/FileNames.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

using namespace lumi::platform;

TEST(FileNames, ExtensionBaseNameAndFolderParts) {
    struct Case {
        const char* path;
        const char* ext;
        const char* without;
        const char* namePart;
        const char* folderPart;
        const char* folder;
    } const cases[] = {
        {"a.jpg", ".jpg", "a", "a.jpg", "", ""},
        {"a.b.JPEG", ".JPEG", "a.b", "a.b.JPEG", "", ""},
        {"readme", "", "readme", "readme", "", ""},
        {"/p/a.b#2.jpg", ".jpg", "/p/a.b#2", "a.b#2.jpg", "/p/", "/p"},
        // A dot in a folder's name is not the file's extension.
        {"/x.d/readme", "", "/x.d/readme", "readme", "/x.d/", "/x.d"},
        {"x.d/", "", "x.d/", "", "x.d/", "x.d"},
        // A hidden name is all extension, as a trailing dot is an empty one.
        {".hidden", ".hidden", "", ".hidden", "", ""},
        {"/p/.jpg", ".jpg", "/p/", ".jpg", "/p/", "/p"},
        {"/p/a.", ".", "/p/a", "a.", "/p/", "/p"},
        {"..", ".", ".", "..", "", ""},
        {"/", "", "/", "", "/", "/"},
        {"/a.jpg", ".jpg", "/a", "a.jpg", "/", "/"},
        {"", "", "", "", "", ""},
        // Names are taken as written: letters outside ASCII and blanks count as any other.
        {"/p/Bild ü.Tiff", ".Tiff", "/p/Bild ü", "Bild ü.Tiff", "/p/", "/p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(FileExtension(path), QString::fromUtf8(c.ext));
        EXPECT_EQ(WithoutExtension(path), QString::fromUtf8(c.without));
        EXPECT_EQ(FileNamePart(path), QString::fromUtf8(c.namePart));
        EXPECT_EQ(FolderPart(path), QString::fromUtf8(c.folderPart));
        EXPECT_EQ(FileFolder(path), QString::fromUtf8(c.folder));
        EXPECT_EQ(WithoutExtension(path) + FileExtension(path), path);
        EXPECT_EQ(FolderPart(path) + FileNamePart(path), path);
    }
}

TEST(FileNames, FolderDisplayNameKeepsDriveRootsWhole) {
    const QStringList saved = DriveRoots();
    SetDriveRoots({"/", "/media/usb"});
    struct Case {
        const char* path;
        const char* name;
    } const cases[] = {
        {"/", "/"},
        {"/home/u/Pictures", "Pictures"},
        {"/a", "a"},
        {"/home/u/Pictures/", "Pictures"},
        {"/media/usb", "/media/usb"},
        {"/media/usb/", "/media/usb/"},
        {"/media/usb/dcim", "dcim"},
        {"/media", "media"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderDisplayName(c.path), c.name);
    }
    SetDriveRoots(saved);
}
