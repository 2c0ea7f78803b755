// The settings store's text form: what a store's lines read as, what a
// damaged line costs, which bytes survive, and the layout a save writes.
// The tree is tried on its own, and through the registry object where a
// case is about what a program sees after a save.
#include "TestSupport.h"

#include "platform/Registry.h"
#include "platform/RegistryText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace lumi::platform;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

class RegistryTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(RegistryFilePath());
        QDir().mkpath(QFileInfo(RegistryFilePath()).absolutePath());
    }
    void TearDown() override { QFile::remove(RegistryFilePath()); }
};

// What a tree holds, key by key from the root, in one line per value.
QByteArray Dump(const TRegTree& tree) {
    QByteArray seen;
    std::vector<QString> todo{QString()};
    while (!todo.empty()) {
        const QString path = todo.back();
        todo.pop_back();
        const std::uint32_t key = path.isEmpty() ? TRegTree::Root : tree.Find(path);
        if (key == NoRecord) return "lost " + path.toUtf8();
        if (!path.isEmpty()) seen += "[" + path.toUtf8() + "]\n";
        for (const QString& name : tree.ValueNames(key)) {
            const std::uint32_t v = tree.FindValue(key, name);
            seen += name.toUtf8() + "=" + QByteArray::number(int(tree.TypeOf(v))) + ":" +
                    QByteArray::number(tree.NumberOf(v)) + ":" + tree.DataOf(v).toHex() + "\n";
        }
        const QStringList children = tree.KeyNames(key);
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            todo.push_back(path.isEmpty() ? *it : path + QLatin1Char('\\') + *it);
    }
    return seen;
}

} // namespace

// Each kind of line reads as its value, is written back in one spelling,
// and reads again as the same value; a line that cannot be understood is
// dropped and marks the store damaged, and the lines beside it still count.
TEST_F(RegistryTextTest, EachLineReadsAsItsValueAndWritesBackTheSame) {
    const struct Case {
        const char* name;
        QByteArray line;
        bool damaged;
        QByteArray seen; // what Dump shows of [K]
    } cases[] = {
        {"a number", "\"N\"=dword:0000002a", false, "N=3:42:\n"},
        {"a short number", "\"N\"=dword:2a", false, "N=3:42:\n"},
        {"the largest number", "\"N\"=dword:ffffffff", false, "N=3:4294967295:\n"},
        {"a number too long", "\"N\"=dword:123456789", true, ""},
        {"no number", "\"N\"=dword:", true, ""},
        {"a string", "\"S\"=\"a b\"", false, "S=1:0:612062\n"},
        {"escapes", "\"S\"=\"\\\\\\\"\\n\\r\\t\\0\\x41\"", false, "S=1:0:5c220a0d090041\n"},
        {"an unterminated string", "\"S\"=\"abc", true, ""},
        {"text after a string", "\"S\"=\"abc\" x", true, ""},
        {"a bad escape", "\"S\"=\"\\xz1\"", true, ""},
        {"an expandable string", "\"E\"=expand:\"%HOME%\"", false, "E=2:0:25484f4d4525\n"},
        {"binary data", "\"B\"=hex:00,7f,ff", false, "B=4:0:007fff\n"},
        {"empty binary data", "\"B\"=hex:", false, "B=4:0:\n"},
        {"a trailing comma", "\"B\"=hex:00,", true, ""},
        {"a byte too large", "\"B\"=hex:100", true, ""},
        {"the default value", "@=\"d\"", false, "=1:0:64\n"},
        {"an unknown type", "\"U\"=qword:1", true, ""},
        {"no name", "=dword:1", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = "Lumiscope Registry 1\n[K]\n" + c.line + "\n\"After\"=dword:00000001\n";
        TRegTree tree;
        bool damaged = false;
        ASSERT_TRUE(tree.Load(file, damaged));
        EXPECT_EQ(damaged, c.damaged);
        const QByteArray seen = Dump(tree);
        EXPECT_EQ(seen.toStdString(), ("[K]\n" + c.seen + "After=3:1:\n").toStdString());
        // Written and read again, the tree holds the same, undamaged.
        TRegTree again;
        ASSERT_TRUE(again.Load(tree.Serialize(), damaged));
        EXPECT_FALSE(damaged);
        EXPECT_EQ(Dump(again).toStdString(), seen.toStdString());
    }
}

// Sections name keys by paths of any spelling; the keys match without
// regard to case, and a value line before any section belongs nowhere.
TEST_F(RegistryTextTest, SectionsNameKeysWhateverTheirSpelling) {
    const struct Case {
        const char* name;
        QByteArray file;
        bool damaged;
        QByteArray seen;
    } cases[] = {
        {"one key", "[A\\B]\n\"v\"=dword:1\n", false, "[A]\n[A\\B]\nv=3:1:\n"},
        {"doubled and outer backslashes", "[\\A\\\\B\\]\n\"v\"=dword:1\n", false, "[A]\n[A\\B]\nv=3:1:\n"},
        {"one key in two spellings", "[A\\b]\n\"v\"=dword:1\n[a\\B]\n\"V\"=dword:2\n", false,
         "[A]\n[A\\b]\nV=3:2:\n"},
        {"a value before any section", "\"v\"=dword:1\n[A]\n", true, "[A]\n"},
        {"an empty section", "[]\n\"v\"=dword:1\n[A]\n", true, "[A]\n"},
        {"CRLF line ends", "[A]\r\n\"v\"=dword:1\r\n", false, "[A]\nv=3:1:\n"},
        {"comments and blank lines", "; note\n\n[A]\n; more\n\"v\"=dword:1\n", false, "[A]\nv=3:1:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRegTree tree;
        bool damaged = false;
        ASSERT_TRUE(tree.Load(c.file, damaged));
        EXPECT_EQ(damaged, c.damaged);
        EXPECT_EQ(Dump(tree).toStdString(), c.seen.toStdString());
    }
}

TEST_F(RegistryTextTest, DamagedStoreReadsAsMissingValues) {
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"binary garbage", QByteArray("\x00\xff\xfe[\x01\x02\"\"=dword:zz\n", 18)},
        {"value before any key", "\"Thumb.Size\"=dword:00000004\n"},
        {"bad numbers", "[Software\\Pixorama]\n\"Thumb.Size\"=dword:123456789\n\"ViewMode\"=dword:\n"},
        {"unterminated string", "[Software\\Pixorama]\n\"StartDir\"=\"abc\n"},
        {"bad hex", "[Software\\Pixorama]\n\"Blob\"=hex:1,zz,300\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(RegistryFilePath(), c.bytes));
        TRegistry reg;
        reg.OpenKey("Software\\Pixorama", true);
        EXPECT_FALSE(reg.ValueExists("Thumb.Size"));
        EXPECT_FALSE(reg.ValueExists("ViewMode"));
        EXPECT_EQ(reg.ReadString("StartDir"), QString());
        EXPECT_THROW(reg.ReadBinaryData("Blob"), ERegistryException);
        // and the store can be written again
        reg.WriteInteger("Thumb.Size", 4);
        reg.CloseKey();
        TRegistry again;
        again.OpenKey("Software\\Pixorama", false);
        EXPECT_EQ(again.ReadInteger("Thumb.Size"), 4);
    }
}

TEST_F(RegistryTextTest, SurvivingLinesOfADamagedStoreAreRead) {
    ASSERT_TRUE(WriteFile(RegistryFilePath(), "[Software\\Pixorama]\n"
                                              "garbage line\n"
                                              "\"Thumb.Size\"=dword:00000004\n"
                                              "\"Bad\"=dword:xyz\n"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(reg.ReadInteger("Thumb.Size"), 4);
    EXPECT_FALSE(reg.ValueExists("Bad"));
}

TEST_F(RegistryTextTest, BytesThatAreNoUtf8SurviveLoadAndSave) {
    // Raw Latin-1 and stray bytes, valid UTF-8, and an escape as this store writes it.
    const QByteArray original = "Lumiscope Registry 1\n\n[Software\\Pixorama]\n"
                                "\"StartDir\"=\"/home/u/caf\xe9 \xff\xfe \xc3\xa4\"\n"
                                "\"Escaped\"=\"a\\xe9b\\x00\"\n"
                                "\"Expand\"=expand:\"%HOME%/\xe9\"\n";
    const QByteArray escaped = "\"StartDir\"=\"/home/u/caf\\xe9 \\xff\\xfe \xc3\xa4\"\n"
                               "\"Escaped\"=\"a\\xe9b\\0\"\n"
                               "\"Expand\"=expand:\"%HOME%/\\xe9\"\n";
    ASSERT_TRUE(WriteFile(RegistryFilePath(), original));
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
            reg.WriteInteger("Saved", save);
        }
        const QByteArray text = ReadFile(RegistryFilePath());
        EXPECT_TRUE(text.contains(escaped)) << text.toStdString();
        EXPECT_FALSE(text.contains("\xef\xbf\xbd")) << "a byte became U+FFFD";
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(reg.ReadString("StartDir").right(1), QStringLiteral("\u00e4"));
}

// A store as this program has always written it (every key with a section
// of its own, sections in the order of their paths without regard to case)
// is saved back byte for byte when nothing in it changes.
TEST_F(RegistryTextTest, AStoreOfTheUsualLayoutIsSavedByteForByte) {
    const QByteArray original = "Lumiscope Registry 1\n"
                                "\n[Software]\n"
                                "\n[Software\\Pixorama]\n"
                                "\"Thumb.Size\"=dword:00000002\n"
                                "\"StartDir\"=\"/home/u/caf\\xe9 \\\"q\\\"\\n\"\n"
                                "\"Expand\"=expand:\"%HOME%/x\"\n"
                                "\"Blob\"=hex:00,01,fe,ff\n"
                                "@=\"\"\n"
                                "\n[Software\\Pixorama 2]\n"
                                "\n[software\\Pixorama\\Favorites]\n"
                                "\"Count\"=dword:00000001\n"
                                "\"1\"=\"/tmp\"\n"
                                "\n[Software\\Pixorama\\Favorites\\Empty]\n"
                                "\n[Software\\Zeta]\n";
    ASSERT_TRUE(WriteFile(RegistryFilePath(), original));
    {
        // Changed and changed back, so that both saves write the file.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", false));
        reg.WriteInteger("Thumb.Size", 3);
        EXPECT_TRUE(reg.Flush());
        EXPECT_NE(ReadFile(RegistryFilePath()), original);
        reg.WriteInteger("Thumb.Size", 2);
        EXPECT_TRUE(reg.Flush());
    }
    EXPECT_EQ(ReadFile(RegistryFilePath()).toStdString(), original.toStdString());
    TRegTree tree;
    bool damaged = true;
    ASSERT_TRUE(tree.Load(original, damaged));
    EXPECT_FALSE(damaged);
    EXPECT_EQ(tree.Serialize().toStdString(), original.toStdString());
}

// A key emptied of its last subkey stays, though no section named it.
TEST_F(RegistryTextTest, AKeyOnlyAPathNamedStaysWhenItsSubkeyGoes) {
    ASSERT_TRUE(WriteFile(RegistryFilePath(), "[Software\\Pixorama\\Favorites\\Deep]\n\"v\"=\"x\"\n"));
    {
        TRegistry reg;
        EXPECT_TRUE(reg.DeleteKey("Software\\Pixorama\\Favorites\\Deep"));
    }
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("Software\\Pixorama\\Favorites\\Deep"));
    EXPECT_TRUE(reg.KeyExists("Software\\Pixorama\\Favorites"));
    ASSERT_TRUE(reg.OpenKey("Software", false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{"Pixorama"});
}
