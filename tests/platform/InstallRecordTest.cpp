// The install record's text: what it writes reads back as it was, names of
// any bytes included, and every line that is not of its form makes the
// whole text no record.
#include "platform/InstallRecord.h"

#include "platform/NativeNames.h"

#include <gtest/gtest.h>

using namespace lumi::platform;

namespace {

// Sixty-four lower-case hex digits, the only checksum shape the parser accepts: the cases below
// refuse 63 or 65 digits and upper case.
const QByteArray SumA(64, 'a');
// Sixteen characters repeated four times also give 64 digits, but a different sum from SumA.
const QByteArray SumB = QByteArray("0123456789abcdef").repeated(4);
// The header ends in its own line end, so a record of n files holds n + 1 line ends.
const QByteArray Header = "# Lumiscope install record 1\n";

} // namespace

TEST(InstallRecord, WhatIsWrittenReadsBackAsItWas) {
    const TRecordedFiles cases[] = {
        {},
        {{"Pixorama", SumA}, {"HELP/help.htm", SumB}},
        // Spaces, percent signs, line ends and bytes that are not UTF-8.
        {{"/home/u/Desktop/Lumi scope 100%.desktop", SumA},
         {PathFromNative("caf\xe9\n/x\r\ty"), SumB},
         {QStringLiteral("f\u00fcr/\u00e9t\u00e9"), SumA}},
    };
    for (const TRecordedFiles& files : cases) {
        SCOPED_TRACE(files.size());
        const QByteArray text = InstallRecordText(files);
        EXPECT_TRUE(text.startsWith(Header));
        // Escaping keeps line ends inside names out of the text, so the third set, with a newline
        // and a carriage return in a name, still gives exactly four.
        EXPECT_EQ(text.count('\n'), qsizetype(files.size()) + 1);
        TRecordedFiles back;
        ASSERT_TRUE(ParseInstallRecord(text, back));
        EXPECT_EQ(back, files);
    }
    // Order is kept as given; each line is the checksum, one space, then the name with its space
    // written as %20.
    EXPECT_EQ(InstallRecordText({{"HELP/help.htm", SumA}, {"a b", SumB}}),
              Header + SumA + " HELP/help.htm\n" + SumB + " a%20b\n");
}

TEST(InstallRecord, AnyLineNotOfItsFormIsNoRecord) {
    struct Case {
        const char* Name;
        QByteArray Text;
    } cases[] = {
        {"empty", ""},
        {"another header", "# Lumiscope install record 2\n" + SumA + " Pixorama\n"},
        {"no end of the last line", Header + SumA + " Pixorama"},
        {"no header's end", "# Lumiscope install record 1"},
        {"checksum too short", Header + SumA.left(63) + " Pixorama\n"},
        {"checksum too long", Header + SumA + "a Pixorama\n"},
        {"upper-case digits", Header + SumA.toUpper() + " Pixorama\n"},
        {"no name", Header + SumA + " \n"},
        {"no space", Header + SumA + "\n"},
        {"an empty line", Header + "\n"},
        {"a NUL in the name", Header + SumA + " Pixo%00rama\n"},
        {"a good line, then a bad one", Header + SumA + " Pixorama\n" + "junk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Filled beforehand, so a refusal is seen to empty the output and not leave old entries
        // behind.
        TRecordedFiles files{{"left over", SumA}};
        EXPECT_FALSE(ParseInstallRecord(c.Text, files));
        EXPECT_TRUE(files.empty());
    }
}
