// File-name helpers on POSIX paths and the slide-show file-name list.
#include "TestSupport.h"

#include "browser/FileNameEdit.h"
#include "browser/FileNameList.h"
#include "browser/NameUtils.h"
#include "controls/FileUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <gtest/gtest.h>
#include <memory>

using namespace lumi::browser;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

TEST(NameUtils, ApplyAndMask) {
    struct Apply {
        const char *mask, *s, *result;
    } applies[] = {
        {"a*b*c", "X", "aXb*c"}, {"abc", "X", "abc"},   {"*", "", ""},
        {"*", "name", "name"},   {"pre*", "x", "prex"},
    };
    for (const auto& c : applies) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(ApplyMask(c.mask, c.s), c.result);
    }
    // Only 255 characters of the mask behind the asterisk are kept.
    EXPECT_EQ(ApplyMask("*" + QString(300, 'z'), "a"), "a" + QString(255, 'z'));

    struct Mask {
        const char *mask, *file, *result;
    } masks[] = {
        {"*.JPG", "photo.bmp", "photo.JPG"},
        {"new_*.gif", "x.jpg", "new_x.gif"},
        {"out", "x.jpg", "out"},
        {"*", "x.jpg", "x"},
        {"*.GIF", "noext", "noext.GIF"},
        {"*.*", "x.jpg", "x.jpg"},
        {"*.*", "noext", "noext"},
        {"*_old.*", "a.b.jpg", "a.b_old.jpg"},
        {"same.bmp", "x.jpg", "same.bmp"},
        {"*.JPG", "/pics/photo.bmp", "/pics/photo.JPG"},
        {"*.jpg", "dir.d/noext", "dir.d/noext.jpg"}, // a dot in a folder name is no extension
    };
    for (const auto& c : masks) {
        SCOPED_TRACE(std::string(c.mask) + " " + c.file);
        EXPECT_EQ(MaskFileName(c.mask, c.file), c.result);
    }
}

// Every place a name is typed or checked keeps the one rule of FileUtils:
// the shared check, the rename and collision dialogs' check, and the name
// edit that drops a refused character as it is typed.
TEST(NameUtils, EveryEntryPointRefusesTheSameCharacters) {
    struct Case {
        QChar c;
        bool valid;
    } cases[] = {
        {u'\\', false}, {u'/', false}, {u':', false},     {u'?', false}, {u'"', false},
        {u'<', false},  {u'>', false}, {u'|', false},     {u'*', false}, {u'a', true},
        {u' ', true},   {u'#', true},  {u'\u00e9', true}, {u'~', true},  {u'%', true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(c.c).toStdString());
        const QString name = QStringLiteral("a") + c.c + QStringLiteral("b");
        EXPECT_EQ(lumi::controls::ValidFileNameChar(c.c), c.valid);
        EXPECT_EQ(lumi::controls::HasIllegalChars(name), !c.valid);
        EXPECT_EQ(lumi::controls::IsAcceptableName(name), c.valid);
        EXPECT_EQ(HasInvalidFileNameChars(name), !c.valid);
        // Typed as key events carrying the text, since QTest types ASCII only.
        TFileNameEdit edit(ikSilent);
        for (const QChar typed : name) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(typed));
            QApplication::sendEvent(&edit, &key);
        }
        EXPECT_EQ(edit.text(), c.valid ? name : QStringLiteral("ab"));
    }
}

TEST(NameUtils, InvalidNames) {
    for (const char* ok : {"a.jpg", "Holiday 2024.jpeg", "...x", "a b c", ".hidden", "caf\u00e9"}) {
        SCOPED_TRACE(ok);
        EXPECT_FALSE(HasInvalidFileNameChars(QString::fromUtf8(ok)));
    }
    for (const char* bad : {"a\\b", "a/b", "a:b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a*b", "", ".", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(HasInvalidFileNameChars(QString::fromUtf8(bad)));
    }
    EXPECT_TRUE(HasInvalidFileNameChars(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")));
}

TEST(NameUtils, FolderExistsAndUniqueFileName) {
    const QString dir = FreshDir(QStringLiteral("names"));
    ASSERT_TRUE(WriteFile(dir + "/file.jpg", "x"));
    EXPECT_TRUE(FolderExists(dir));
    EXPECT_TRUE(FolderExists("/"));
    EXPECT_FALSE(FolderExists(dir + "/file.jpg"));
    EXPECT_FALSE(FolderExists(dir + "/missing"));
    EXPECT_FALSE(FolderExists(""));
    ASSERT_TRUE(QFile::link(dir, dir + "/link-to-dir"));
    EXPECT_TRUE(FolderExists(dir + "/link-to-dir"));

    EXPECT_EQ(UniqueFileName(dir + "/a.jpg"), dir + "/a#2.jpg");
    ASSERT_TRUE(WriteFile(dir + "/a#2.jpg", "x"));
    EXPECT_EQ(UniqueFileName(dir + "/a.jpg"), dir + "/a#3.jpg");
    // A folder, or a link to nothing, with the candidate's name is taken as well.
    ASSERT_TRUE(QDir().mkpath(dir + "/a#3.jpg"));
    ASSERT_TRUE(QFile::link(dir + "/nowhere", dir + "/a#4.jpg"));
    EXPECT_EQ(UniqueFileName(dir + "/a.jpg"), dir + "/a#5.jpg");
    EXPECT_EQ(UniqueFileName(dir + "/readme"), dir + "/readme#2");
    EXPECT_EQ(UniqueFileName(dir + "/a.b.jpg"), dir + "/a.b#2.jpg");
    // The name itself is never proposed, even when free.
    EXPECT_EQ(UniqueFileName(dir + "/free.jpg"), dir + "/free#2.jpg");
}

TEST(NameUtils, ExtensionsAndNamesClaimedElsewhere) {
    struct Case {
        const char* name;
        const char* ext;
    } const cases[] = {{"a.jpg", ".jpg"},   {"a.b.JPEG", ".JPEG"},  {"readme", ""},
                       {"/x.d/readme", ""}, {".hidden", ".hidden"}, {"/p/a.", "."}};
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;

    // Names another pair of an operation is to make count as taken, though not on disk.
    const QString dir = FreshDir("unique-claimed");
    ASSERT_TRUE(WriteFile(dir + "/a#3.jpg", "on disk"));
    const QStringList claimed{dir + "/a#2.jpg", dir + "/a#4.jpg"};
    EXPECT_EQ(UniqueFileName(dir + "/a.jpg", [&](const QString& p) { return claimed.contains(p); }),
              dir + "/a#5.jpg");
    EXPECT_EQ(UniqueFileName(dir + "/a.jpg", [](const QString&) { return false; }), dir + "/a#2.jpg");
}

TEST(FileNameList, SimpleListKeepsFolderAndEntries) {
    EXPECT_EQ(TSimpleFileNameList("/pics").Folder(), "/pics/");
    EXPECT_EQ(TSimpleFileNameList("/").Folder(), "/");
    EXPECT_EQ(TSimpleFileNameList("/pics/").Folder(), "/pics/");

    TSimpleFileNameList bare("");
    EXPECT_EQ(bare.Folder(), "");
    bare.Add("a.jpg");
    EXPECT_EQ(bare.GetName(0), "a.jpg");

    std::unique_ptr<TFileNameList> list = std::make_unique<TSimpleFileNameList>("/pics");
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->CurrentIndex(), 0);
    EXPECT_EQ(list->Add("a.jpg"), 0);
    EXPECT_EQ(list->Add("b.jpg"), 1);
    EXPECT_EQ(list->Add("b.jpg"), 2); // duplicates allowed, order kept
    EXPECT_EQ(list->Count(), 3);
    EXPECT_EQ(list->GetName(1), "/pics/b.jpg");
    list->SetCurrentIndex(2);
    list->Delete(0);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetName(0), "/pics/b.jpg");
    EXPECT_EQ(list->CurrentIndex(), 2); // the holder adjusts it, not the list
    list->SetName(1, "c.jpg");
    EXPECT_EQ(list->GetName(1), "/pics/c.jpg");

    for (int bad : {-1, 2, 100}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(list->GetName(bad), EListError);
        EXPECT_THROW(list->SetName(bad, "x"), EListError);
        EXPECT_THROW(list->Delete(bad), EListError);
    }
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(static_cast<TSimpleFileNameList&>(*list).Names(), QStringList({"b.jpg", "c.jpg"}));
}
