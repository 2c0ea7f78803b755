#include "TestSupport.h"

#include "platform/Registry.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace lumi::platform;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(RegistryFilePath()); }
};

} // namespace

TEST_F(RegistryTest, PathFollowsXdgConfigHome) {
    EXPECT_EQ(RegistryFilePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Pixorama/registry.reg");
}

TEST_F(RegistryTest, EveryValueTypeRoundTrips) {
    const QString tricky = QStringLiteral("C:\\a \"quoted\"\nline\ttab \u00e4\u4e2d");
    const QByteArray blob("\x00\x01\xfe\xff", 4);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
        reg.WriteInteger("Thumb.Size", -7);
        reg.WriteBool("Flag", true);
        reg.WriteString("StartDir", tricky);
        reg.WriteExpandString("Expand", "%HOME%/x");
        reg.WriteBinaryData("Blob", blob);
        reg.WriteBinaryData("Empty", QByteArray());
        reg.WriteInteger("Big", static_cast<std::int32_t>(0xFFFFFFFFu));
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama", false));
    EXPECT_EQ(reg.ReadInteger("Thumb.Size"), -7);
    EXPECT_TRUE(reg.ReadBool("Flag"));
    EXPECT_EQ(reg.ReadString("StartDir"), tricky);
    EXPECT_EQ(reg.ReadString("Expand"), "%HOME%/x"); // not expanded
    EXPECT_EQ(reg.GetDataType("Expand"), rdExpandString);
    EXPECT_EQ(reg.ReadBinaryData("Blob"), blob);
    EXPECT_EQ(reg.ReadBinaryData("Empty"), QByteArray());
    EXPECT_EQ(reg.ReadInteger("Big"), -1);
    // names match without regard to case
    EXPECT_EQ(reg.ReadInteger("thumb.size"), -7);
}

TEST_F(RegistryTest, ReadFailuresFollowTheRegistryRules) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", true));
    reg.WriteString("Text", "7");
    reg.WriteInteger("Number", 7);
    EXPECT_THROW(reg.ReadInteger("Text"), ERegistryException);
    EXPECT_THROW(reg.ReadBool("Missing"), ERegistryException);
    EXPECT_EQ(reg.ReadString("Missing"), QString());
    EXPECT_THROW(reg.ReadString("Number"), ERegistryException);
    reg.CloseKey();
    EXPECT_THROW(reg.WriteInteger("X", 1), ERegistryException);
    EXPECT_FALSE(reg.OpenKey("Software\\Nothing", false));
}

TEST_F(RegistryTest, DeleteKeyIsRecursiveAndLeavesSiblings) {
    {
        TRegistry reg;
        reg.OpenKey("Software\\Pixorama\\Favorites\\Deep", true);
        reg.WriteString("v", "x");
        reg.OpenKey("\\Software\\Pixorama", false);
        reg.WriteInteger("Keep", 1);
        reg.OpenKey("\\Software\\Other", true);
        reg.WriteInteger("Keep", 2);
    }
    TRegistry reg;
    EXPECT_TRUE(reg.DeleteKey("Software\\Pixorama\\Favorites"));
    EXPECT_FALSE(reg.KeyExists("Software\\Pixorama\\Favorites\\Deep"));
    EXPECT_FALSE(reg.DeleteKey("Software\\Pixorama\\Favorites"));
    TRegistry again;
    ASSERT_TRUE(again.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(again.ReadInteger("Keep"), 1);
    EXPECT_TRUE(again.GetKeyNames().isEmpty());
    ASSERT_TRUE(again.OpenKey("\\Software\\Other", false));
    EXPECT_EQ(again.ReadInteger("Keep"), 2);
}

TEST_F(RegistryTest, UnknownKeysAndValuesSurviveASave) {
    ASSERT_TRUE(WriteFile(RegistryFilePath(), "Lumiscope Registry 1\n"
                                              "[Software\\Pixorama]\n"
                                              "\"Future\"=hex:0a,0b\n"
                                              "[Software\\Somebody\\Else]\n"
                                              "\"Name\"=\"kept\"\n"));
    {
        TRegistry reg;
        reg.OpenKey("Software\\Pixorama", true);
        reg.WriteInteger("Thumb.Size", 3);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Somebody\\Else", false));
    EXPECT_EQ(reg.ReadString("Name"), "kept");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama", false));
    EXPECT_EQ(reg.ReadBinaryData("Future"), QByteArray("\x0a\x0b"));
    EXPECT_EQ(reg.ReadInteger("Thumb.Size"), 3);
}

TEST_F(RegistryTest, ChangesOfTwoWritersAreMerged) {
    TRegistry a, b;
    a.OpenKey("Software\\Pixorama", true);
    b.OpenKey("Software\\Setup", true);
    a.WriteInteger("A", 1);
    b.WriteInteger("B", 2);
    a.CloseKey();
    b.CloseKey();
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(r.ReadInteger("A"), 1);
    ASSERT_TRUE(r.OpenKey("\\Software\\Setup", false));
    EXPECT_EQ(r.ReadInteger("B"), 2);
}

TEST_F(RegistryTest, DamagedStoreReadsAsMissingValues) {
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

TEST_F(RegistryTest, SurvivingLinesOfADamagedStoreAreRead) {
    ASSERT_TRUE(WriteFile(RegistryFilePath(), "[Software\\Pixorama]\n"
                                              "garbage line\n"
                                              "\"Thumb.Size\"=dword:00000004\n"
                                              "\"Bad\"=dword:xyz\n"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Pixorama", false));
    EXPECT_EQ(reg.ReadInteger("Thumb.Size"), 4);
    EXPECT_FALSE(reg.ValueExists("Bad"));
}

TEST_F(RegistryTest, UnreadableStoreIsNotOverwritten) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ASSERT_TRUE(WriteFile(RegistryFilePath(), "[Software\\Pixorama]\n\"Keep\"=dword:00000001\n"));
    QFile::setPermissions(RegistryFilePath(), QFileDevice::WriteOwner);
    {
        TRegistry reg;
        reg.OpenKey("Software\\Pixorama", true);
        EXPECT_FALSE(reg.ValueExists("Keep"));
        reg.WriteInteger("New", 1);
        EXPECT_FALSE(reg.Flush());
    }
    QFile::setPermissions(RegistryFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(ReadFile(RegistryFilePath()).contains("Keep"));
}

TEST_F(RegistryTest, DeleteValue) {
    TRegistry reg;
    reg.OpenKey("Software\\Pixorama", true);
    reg.WriteString("StartDir", "/x");
    EXPECT_TRUE(reg.DeleteValue("StartDir"));
    EXPECT_FALSE(reg.DeleteValue("StartDir"));
    reg.CloseKey();
    TRegistry again;
    again.OpenKey("Software\\Pixorama", false);
    EXPECT_FALSE(again.ValueExists("StartDir"));
}
