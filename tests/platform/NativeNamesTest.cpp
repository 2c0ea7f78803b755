// The one mapping between a path's bytes and the program's strings: a table
// of names that are not UTF-8 or decode alike, the round trip over random
// byte strings, Python's "surrogateescape" codec as the peer for the same
// mapping, what is shown of a name and what an edit of it stands for.
#include "platform/NativeNames.h"

#include "TestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <set>

using namespace lumi::platform;

namespace {

// Builds a string from raw UTF-16 code units one at a time. This lets expected values hold lone
// surrogates such as 0xDCE9, which no UTF-8 literal can carry.
QString Units(std::initializer_list<char16_t> units) {
    QString s;
    for (const char16_t u : units)
        s.append(QChar(u));
    return s;
}

// Returns a string of 0 to maxLength bytes. About one byte in three is drawn from 1 to 255, since
// the upper bound of bounded is exclusive, and the rest come from the pool. So no string ever
// holds a zero byte.
QByteArray RandomBytes(QRandomGenerator& random, int maxLength) {
    // Mostly bytes of multi-byte sequences, so that valid and broken ones mix.
    static const unsigned char pool[] = {'a',  '.',  0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xC3, 0xDF,
                                         0xE0, 0xE2, 0xED, 0xEF, 0xBB, 0xF0, 0xF4, 0x90, 0x8F, 0xFF};
    QByteArray b;
    // The bound is maxLength + 1 so that a string of exactly maxLength bytes can be drawn, and a
    // draw of 0 gives the empty string.
    const int n = int(random.bounded(maxLength + 1));
    for (int i = 0; i < n; ++i) {
        const unsigned char c = random.bounded(3) == 0 ? static_cast<unsigned char>(random.bounded(1, 256))
                                                       : pool[random.bounded(int(sizeof pool))];
        b.append(char(c));
    }
    return b;
}

} // namespace

// Each case gives raw bytes, the string PathFromNative must make of them and the form ShownName
// must show. A byte that is not part of valid UTF-8 becomes the code unit 0xDC00 plus the byte:
// "caf\xe9.jpg" decodes to "caf" U+DCE9 ".jpg" and shows as "caf" U+FFFD ".jpg".
TEST(NativeNames, NamesDecodeToTheirOwnStringsAndBack) {
    struct Case {
        const char* Name;
        QByteArray Bytes;
        QString Decoded;
        QString Shown;
    };
    // ShownName puts one of these in place of each escaped byte.
    const QString fffd(QChar(0xFFFD));
    const std::vector<Case> cases = {
        {"ASCII", "a.jpg", "a.jpg", "a.jpg"},
        {"UTF-8 e-acute", "caf\xc3\xa9.jpg", QStringLiteral("caf\u00e9.jpg"),
         QStringLiteral("caf\u00e9.jpg")},
        {"Latin-1 e-acute", "caf\xe9.jpg", "caf" + Units({0xDCE9}) + ".jpg", "caf" + fffd + ".jpg"},
        {"Latin-1 folder", "Sommer_\xe9t\xe9", "Sommer_" + Units({0xDCE9}) + "t" + Units({0xDCE9}),
         "Sommer_" + fffd + "t" + fffd},
        {"byte-order mark kept",
         "\xef\xbb\xbf"
         "dup.jpg",
         QStringLiteral("\ufeffdup.jpg"), QStringLiteral("\ufeffdup.jpg")},
        {"valid but for the last byte", "abc\xc3", "abc" + Units({0xDCC3}), "abc" + fffd},
        {"cut three-byte sequence",
         "\xe2\x82"
         "A",
         Units({0xDCE2, 0xDC82}) + "A", fffd + fffd + "A"},
        {"lone continuation bytes", "\x80\xbf", Units({0xDC80, 0xDCBF}), fffd + fffd},
        {"overlong slash", "\xc0\xaf", Units({0xDCC0, 0xDCAF}), fffd + fffd},
        {"encoded surrogate", "\xed\xa0\x80", Units({0xDCED, 0xDCA0, 0xDC80}), fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80}),
         fffd + fffd + fffd + fffd},
        {"four-byte character", "\xf0\x9f\x93\xb7.jpg", QString::fromUtf8("\xf0\x9f\x93\xb7.jpg"),
         QString::fromUtf8("\xf0\x9f\x93\xb7.jpg")},
        {"escape's own UTF-16 as bytes", "\xed\xb3\xa9", Units({0xDCED, 0xDCB3, 0xDCA9}), fffd + fffd + fffd},
        {"0xFF", "\xff", Units({0xDCFF}), fffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString decoded = PathFromNative(c.Bytes);
        EXPECT_EQ(decoded, c.Decoded);
        // The decoded string must give back exactly the bytes it came from.
        EXPECT_EQ(NativeName(decoded), c.Bytes);
        EXPECT_EQ(ShownName(decoded), c.Shown);
        // A name counts as holding raw bytes exactly when its shown form differs from its decoded
        // form, which is when it holds at least one escape.
        EXPECT_EQ(HasRawBytes(decoded), c.Decoded != c.Shown);
        // There is one replacement per escaped byte, not one per broken sequence: "\xe2\x82A"
        // shows as two U+FFFD and an "A". So an index into the shown name is the same index into
        // the decoded one.
        EXPECT_EQ(ShownName(decoded).size(), decoded.size());
    }
    // The pair that Qt's own decoding makes one name stays two.
    EXPECT_EQ(QFile::decodeName("\xef\xbb\xbf"
                                "dup.jpg"),
              QFile::decodeName("dup.jpg"));
    // QFile::decodeName gives one string for the name with and without the leading byte-order
    // mark, as asserted just above. PathFromNative keeps the two apart, so two such files in one
    // folder keep two names.
    EXPECT_NE(PathFromNative("\xef\xbb\xbf"
                             "dup.jpg"),
              PathFromNative("dup.jpg"));
}

TEST(NativeNames, RandomByteStringsRoundTripAndStayDistinct) {
    // A fixed seed draws the same 20000 strings on every run, so a failure repeats, and its bytes
    // are printed in hex.
    QRandomGenerator random(20261216);
    std::set<QByteArray> bytesSeen;
    std::set<QString> stringsSeen;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray b = RandomBytes(random, 12);
        const QString s = PathFromNative(b);
        ASSERT_EQ(NativeName(s), b) << b.toHex().constData();
        // The round trip must hold both ways: bytes to string to bytes, and string to bytes to
        // string.
        ASSERT_EQ(PathFromNative(NativeName(s)), s) << b.toHex().constData();
        // Valid UTF-8 decodes as Qt decodes it (where Qt keeps a leading mark).
        if (!HasRawBytes(s) && !b.startsWith("\xef\xbb\xbf")) {
            // Names that start with the mark's three bytes are left out of this comparison, since
            // Qt's decoding treats a leading mark in its own way.
            ASSERT_EQ(s, QString::fromUtf8(b));
        }
        // Only a byte string seen for the first time must give a new string. A repeated draw
        // decodes to its own earlier string, so it is not checked, while distinct bytes must never
        // share a string.
        if (bytesSeen.insert(b).second) {
            ASSERT_TRUE(stringsSeen.insert(s).second) << b.toHex().constData();
        }
    }
}

// Random code points, with any surrogate swapped for U+FFFD, make well-formed text. Such text must
// encode as plain UTF-8 and decode back unchanged.
TEST(NativeNames, ProperTextEncodesAsUtf8) {
    QRandomGenerator random(7);
    for (int i = 0; i < 5000; ++i) {
        QString s;
        for (int n = int(random.bounded(10)); n > 0; --n) {
            // bounded(0x110000u) draws from 0 to 0x10FFFF, the whole Unicode range.
            char32_t cp = random.bounded(0x110000u);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            // fromUcs4 turns a code point above 0xFFFF into a surrogate pair, which is proper text
            // and not an escape.
            s.append(QString::fromUcs4(&cp, 1));
        }
        ASSERT_EQ(NativeName(s), s.toUtf8());
        ASSERT_EQ(PathFromNative(NativeName(s)), s);
    }
}

// These strings hold surrogates that a user could type and that were not made by decoding.
TEST(NativeNames, TypedLoneSurrogates) {
    struct Case {
        const char* Name;
        QString Typed;
        QByteArray Bytes;
    };
    const std::vector<Case> cases = {
        // What the mapping itself makes stands for its byte.
        {"escape", "x" + Units({0xDCE9}), "x\xe9"},
        // Escapes that spell valid UTF-8 give those bytes, which read back as text.
        {"escapes of a valid sequence", Units({0xDCC3, 0xDCA9}), "\xc3\xa9"},
        // Below U+DC80 a low surrogate stands for no byte: a replacement character.
        {"low surrogate below the escapes", Units({0xDC41}), "\xef\xbf\xbd"},
        {"lone high surrogate", Units({0xD800}) + "a",
         "\xef\xbf\xbd"
         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // An escape from U+DC80 up gives its byte: U+DCE9 gives 0xE9. A lower low surrogate, or
        // any high surrogate alone, gives the three UTF-8 bytes of U+FFFD.
        EXPECT_EQ(NativeName(c.Typed), c.Bytes);
    }
    // The bytes written for the typed pair U+DCC3 U+DCA9 read back as é, not as the two escapes,
    // so typed escapes of valid UTF-8 do not round-trip.
    EXPECT_EQ(PathFromNative("\xc3\xa9"), QStringLiteral("\u00e9"));
}

// Python decodes each sample with the surrogateescape handler and prints its UTF-16LE hex. The
// surrogatepass handler lets lone surrogates through that printing, and the hex is compared with
// PathFromNative's code units.
TEST(NativeNames, PythonSurrogateEscapeIsThePeer) {
    QRandomGenerator random(99);
    QList<QByteArray> samples = {"caf\xe9.jpg",
                                 "\xef\xbb\xbf"
                                 "dup.jpg",
                                 "abc\xc3",
                                 "\xe2\x82"
                                 "A"};
    for (int i = 0; i < 2000; ++i)
        samples << RandomBytes(random, 10);
    // Each argument is "x" followed by the hex, and the script drops the first character with
    // h[1:]. So an empty sample still arrives as its own argument.
    QStringList args{"-c", "import sys\n"
                           "for h in sys.argv[1:]:\n"
                           "    s = bytes.fromhex(h[1:]).decode('utf-8', 'surrogateescape')\n"
                           "    print(s.encode('utf-16-le', 'surrogatepass').hex())\n"};
    for (const QByteArray& b : samples)
        args << "x" + QString::fromLatin1(b.toHex());
    const auto result = lumi::tests::RunTool("python3", args);
    // RunTool's exit code -1 is taken as python3 missing, which skips the test rather than failing
    // it.
    if (result.ExitCode == -1) GTEST_SKIP() << "python3 is not there";
    ASSERT_EQ(result.ExitCode, 0) << result.Errors.constData();
    const QList<QByteArray> lines = result.Output.split('\n');
    // The result is at least as many lines as samples, not exactly as many, because splitting
    // after the last newline leaves an empty final element.
    ASSERT_GE(lines.size(), samples.size());
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const QString ours = PathFromNative(samples[i]);
        // Takes the string's code units as raw bytes, two per unit, to compare them with Python's
        // UTF-16LE hex.
        const QByteArray utf16(reinterpret_cast<const char*>(ours.utf16()), ours.size() * 2);
        ASSERT_EQ(utf16.toHex(), lines[i]) << samples[i].toHex().constData();
    }
}

// UnshownName maps an edit of the shown name back to a name with escapes. In the cases below, each
// U+FFFD that the edit kept from the shown name gets its escape back, even after the text around
// it changed. A U+FFFD the user typed stays as it is, and a name with none keeps nothing.
TEST(NativeNames, AnEditOfTheShownNameKeepsTheBytesItLeftAlone) {
    const QString e9 = Units({0xDCE9});
    const QString fffd(QChar(0xFFFD));
    struct Case {
        const char* Name;
        QString Exact;
        QString Edited;
        QString Expected;
    };
    const std::vector<Case> cases = {
        {"unchanged", "caf" + e9 + ".jpg", "caf" + fffd + ".jpg", "caf" + e9 + ".jpg"},
        {"suffix added", "caf" + e9 + ".jpg", "caf" + fffd + "-2.jpg", "caf" + e9 + "-2.jpg"},
        {"prefix changed", "caf" + e9 + ".jpg", "bistro" + fffd + ".jpg", "bistro" + e9 + ".jpg"},
        {"replaced whole", "caf" + e9 + ".jpg", "new.jpg", "new.jpg"},
        {"typed replacement stays", "caf" + e9 + ".jpg", "caf" + fffd + "-" + fffd + ".jpg",
         "caf" + e9 + "-" + fffd + ".jpg"},
        {"text name", "a.jpg", "b" + fffd + ".jpg", "b" + fffd + ".jpg"},
        {"two escapes, middle edited", "S_" + e9 + "t" + e9, "S_" + fffd + "T" + fffd, "S_" + e9 + "T" + e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(UnshownName(c.Exact, c.Edited), c.Expected);
    }
}

TEST(NativeNames, ProgramArgumentsKeepTheirBytes) {
    const char* argv[] = {"Pixorama", "/tmp/x/caf\xe9.jpg", "plain", nullptr};
    // Given argc 3, two strings come back: argv[0] is dropped. The non-UTF-8 byte in the path
    // survives through NativeName.
    const QList<QString> args = ProgramArguments(3, argv);
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(NativeName(args[0]), QByteArray("/tmp/x/caf\xe9.jpg"));
    EXPECT_EQ(args[1], "plain");
}
