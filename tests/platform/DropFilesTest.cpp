// Byte formats of exchanged file lists: the drop-file block, the target-name
// list, text/uri-list and GNOME's copied-files list, with Qt's own URL code
// as the peer for the URI encoding.
#include "platform/DropFiles.h"

#include "TestSupport.h"
#include "platform/NativeNames.h"

#include <QDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace lumi::platform;

namespace {

// Building from a pointer and a size keeps embedded NULs, which a plain const char* constructor
// would stop at.
QByteArray Bytes(const char* data, std::size_t size) {
    return QByteArray(data, static_cast<qsizetype>(size));
}
// The array size N includes the literal's terminator, so N - 1 takes exactly the bytes that were
// written.
template <std::size_t N> QByteArray Bytes(const char (&data)[N]) {
    return Bytes(data, N - 1); // without the literal's own NUL
}

} // namespace

TEST(DropFilesBlock, LayoutOfTwoNames) {
    const QStringList names{"/a/bcd.jpgx", "/a/b/cde.jpg"}; // 11 and 12 characters
    const QByteArray block = BuildDropFiles(names);
    // The header is five 32-bit little-endian fields, 20 bytes in all. Its first field, 0x14 = 20,
    // points just past the header, where the names begin.
    const QByteArray expected = Bytes("\x14\0\0\0"       // pFiles: names start at 20
                                      "\0\0\0\0\0\0\0\0" // pt.x, pt.y
                                      "\0\0\0\0"         // fNC
                                      "\0\0\0\0"         // fWide: 8-bit names
                                      "/a/bcd.jpgx\0"    // first name and its NUL
                                      "/a/b/cde.jpg\0"   // second name and its NUL
                                      "\0");             // closing NUL
    EXPECT_EQ(block, expected);
    // 20 header bytes, plus 11 + 1 and 12 + 1 for the names with their NULs, plus 1 closing NUL,
    // make 46.
    EXPECT_EQ(block.size(), 20 + 12 + 13 + 1);

    // Ten and twelve characters give the 45 bytes of a two-name block.
    EXPECT_EQ(BuildDropFiles({"/tmp/a.jpg", "/tmp/bb.jpeg"}).size(), 45);
    // No names: the header and the closing NUL.
    EXPECT_EQ(BuildDropFiles({}), Bytes("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"));
}

TEST(DropFilesBlock, RoundTripKeepsOrderAndEightBitNames) {
    const QStringList names{"/home/u/Bilder/zebra.jpg", "/home/u/a b/Ä ö ü.gif", "/tmp/日本.tif",
                            "/x/%41 #?.bmp", "/home/u/Bilder/apple.jpg"};
    const QByteArray block = BuildDropFiles(names);
    // Names travel in their 8-bit (UTF-8) file-system form.
    EXPECT_TRUE(block.contains("/home/u/a b/\xC3\x84 \xC3\xB6 \xC3\xBC.gif\0"));
    // The list starts with "kept" to show that parsing appends to it and does not replace it.
    QStringList read{"kept"};
    ASSERT_TRUE(ParseDropFiles(block, read));
    EXPECT_EQ(read, QStringList{"kept"} + names); // appended, in the given order
}

TEST(DropFilesBlock, NamesThatCannotTravelAreLeftOut) {
    // An empty name would end the list early and lose the names after it.
    const QStringList names{"/a.jpg", "", QStringLiteral("/b") + QChar(u'\0') + "c.jpg", "/d.jpg"};
    QStringList read;
    ASSERT_TRUE(ParseDropFiles(BuildDropFiles(names), read));
    EXPECT_EQ(read, (QStringList{"/a.jpg", "/d.jpg"}));
}

TEST(DropFilesBlock, AcceptsWhatOtherWritersMayVary) {
    struct Case {
        const char* name;
        QByteArray block;
        QStringList names;
    };
    const Case cases[] = {
        {"names after a gap",
         Bytes("\x18\0\0\0"
               "\x05\0\0\0\x07\0\0\0"
               "\x01\0\0\0"
               "\0\0\0\0"
               "GAP!"
               "/x\0\0"),
         {"/x"}},
        {"no names",
         Bytes("\x14\0\0\0"
               "\0\0\0\0\0\0\0\0"
               "\0\0\0\0"
               "\0\0\0\0"
               "\0"),
         {}},
        {"bytes after the list",
         Bytes("\x14\0\0\0"
               "\0\0\0\0\0\0\0\0"
               "\0\0\0\0"
               "\0\0\0\0"
               "/y\0\0junk"),
         {"/y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList read;
        EXPECT_TRUE(ParseDropFiles(c.block, read));
        EXPECT_EQ(read, c.names);
    }
}

// Each block must return false and leave the list as it was. A block that is too short, an offset
// pointing into the header, at zero, at the block's end (0x16 = 22 = the size) or beyond it, and
// offsets at the top of the signed and unsigned 32-bit ranges are all refused.
TEST(DropFilesBlock, HostileBlocksReadAsNothing) {
    struct Case {
        const char* name;
        QByteArray block;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header cut short", Bytes("\x14\0\0\0"
                                   "\0\0\0\0\0\0\0\0"
                                   "\0\0\0")},
        {"header only", Bytes("\x14\0\0\0"
                              "\0\0\0\0\0\0\0\0"
                              "\0\0\0\0"
                              "\0\0\0\0")},
        {"offset into the header", Bytes("\x04\0\0\0"
                                         "/a\0\0"
                                         "\0\0\0\0"
                                         "\0\0\0\0"
                                         "\0\0\0\0"
                                         "\0")},
        {"offset zero", Bytes("\0\0\0\0"
                              "\0\0\0\0\0\0\0\0"
                              "\0\0\0\0"
                              "\0\0\0\0"
                              "\0")},
        {"offset just past the end", Bytes("\x16\0\0\0"
                                           "\0\0\0\0\0\0\0\0"
                                           "\0\0\0\0"
                                           "\0\0\0\0"
                                           "\0\0")},
        {"offset far beyond the end", Bytes("\x00\x01\0\0"
                                            "\0\0\0\0\0\0\0\0"
                                            "\0\0\0\0"
                                            "\0\0\0\0"
                                            "/a\0\0")},
        {"offset 2^31 - 1", Bytes("\xFF\xFF\xFF\x7F"
                                  "\0\0\0\0\0\0\0\0"
                                  "\0\0\0\0"
                                  "\0\0\0\0"
                                  "/a\0\0")},
        {"offset 2^32 - 1", Bytes("\xFF\xFF\xFF\xFF"
                                  "\0\0\0\0\0\0\0\0"
                                  "\0\0\0\0"
                                  "\0\0\0\0"
                                  "/a\0\0")},
        {"wide names", Bytes("\x14\0\0\0"
                             "\0\0\0\0\0\0\0\0"
                             "\0\0\0\0"
                             "\x01\0\0\0"
                             "/\0a\0\0\0\0\0")},
        {"wide flag in a high byte", Bytes("\x14\0\0\0"
                                           "\0\0\0\0\0\0\0\0"
                                           "\0\0\0\0"
                                           "\0\0\0\x80"
                                           "/a\0\0")},
        {"name without its NUL", Bytes("\x14\0\0\0"
                                       "\0\0\0\0\0\0\0\0"
                                       "\0\0\0\0"
                                       "\0\0\0\0"
                                       "/a/b")},
        {"list without its closing NUL", Bytes("\x14\0\0\0"
                                               "\0\0\0\0\0\0\0\0"
                                               "\0\0\0\0"
                                               "\0\0\0\0"
                                               "/a\0/b\0")},
        // Taken from wherever the browser was started, it would be another file.
        {"a name that is no full path", Bytes("\x14\0\0\0"
                                              "\0\0\0\0\0\0\0\0"
                                              "\0\0\0\0"
                                              "\0\0\0\0"
                                              "/a\0b.jpg\0\0")},
        {"a name that climbs from nowhere", Bytes("\x14\0\0\0"
                                                  "\0\0\0\0\0\0\0\0"
                                                  "\0\0\0\0"
                                                  "\0\0\0\0"
                                                  "../b.jpg\0\0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is seeded so that a refusal can be seen to add nothing, not even the valid "/a"
        // that comes before a relative name.
        QStringList read{"untouched"};
        EXPECT_FALSE(ParseDropFiles(c.block, read));
        EXPECT_EQ(read, QStringList{"untouched"});
    }
}

TEST(DropFilesBlock, LongListsReadWhole) {
    QStringList names;
    for (int i = 0; i < 20000; ++i)
        names.append(QStringLiteral("/pictures/folder %1/image %2.jpg").arg(i % 37).arg(i));
    QStringList read;
    ASSERT_TRUE(ParseDropFiles(BuildDropFiles(names), read));
    EXPECT_EQ(read, names);
    // The same block cut anywhere inside its names is refused, never over-read.
    const QByteArray block = BuildDropFiles(names.mid(0, 50));
    // Every proper prefix of a 50-name block, from 0 bytes up to one byte short, must be refused.
    for (qsizetype cut = 0; cut < block.size(); ++cut) {
        QStringList partial;
        EXPECT_FALSE(ParseDropFiles(block.left(cut), partial)) << "cut at " << cut;
    }
}

TEST(FileNameMap, ReadsPlainNamesOnly) {
    struct Case {
        const char* name;
        QByteArray block;
        bool ok;
        QStringList names;
    };
    // A name map is plain names, each ending in a NUL, with an extra NUL closing the list. Any
    // name with a slash, ".", ".." or a leading '/' rejects the whole block. A block missing its
    // closing NUL, or a name missing its own NUL, is rejected too.
    const Case cases[] = {
        {"two names", Bytes("Copy of a.jpg\0b (2).gif\0\0"), true, {"Copy of a.jpg", "b (2).gif"}},
        {"empty list", Bytes("\0"), true, {}},
        {"UTF-8 name", Bytes("\xC3\xA9t\xC3\xA9.jpg\0\0"), true, {QString::fromUtf8("été.jpg")}},
        {"dot names are fine inside", Bytes("..a.jpg\0a..\0\0"), true, {"..a.jpg", "a.."}},
        {"empty block", QByteArray(), false, {}},
        {"no closing NUL", Bytes("a.jpg\0b.jpg\0"), false, {}},
        {"name without NUL", Bytes("a.jpg"), false, {}},
        {"a path", Bytes("a.jpg\0../../.bashrc\0\0"), false, {}},
        {"an absolute path", Bytes("/etc/passwd\0\0"), false, {}},
        {"dot", Bytes(".\0\0"), false, {}},
        {"dot dot", Bytes("a.jpg\0..\0\0"), false, {}},
        {"trailing slash", Bytes("dir/\0\0"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On success the names follow "first". On failure the list is still just "first".
        QStringList read{"first"};
        EXPECT_EQ(ParseFileNameMap(c.block, read), c.ok);
        EXPECT_EQ(read, c.ok ? QStringList{"first"} + c.names : QStringList{"first"});
    }
}

TEST(FileNameMap, PlainFileNames) {
    struct Case {
        QString name;
        bool plain;
    };
    // A backslash is an ordinary character in a name here. The empty name, "." and "..", any '/'
    // and an embedded NUL make a name not plain.
    const Case cases[] = {
        {"a.jpg", true},
        {".hidden", true},
        {"...", true},
        {"a\\b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {"a/", false},
        {QStringLiteral("a") + QChar(u'\0') + "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(IsPlainFileName(c.name), c.plain);
    }
}

TEST(UriList, BuildsWhatQtDecodesAndReadsWhatQtEncodes) {
    const QStringList paths{"/tmp/plain.jpg",  "/home/u/a b/c#d?e%f.gif",
                            "/x/Ä ö/日本.tif", "/odd/!$&'()*+,;=:@[]{}.bmp",
                            "/tab\there",      "/"};
    // Paths include spaces, URI delimiters, non-ASCII characters, a tab and the root itself.
    const QByteArray list = BuildUriList(paths);
    EXPECT_TRUE(list.endsWith("\r\n"));
    // Splitting on '\n' leaves each line's '\r', which the per-line trimmed below removes before
    // Qt decodes it.
    const QList<QByteArray> lines = list.trimmed().split('\n');
    ASSERT_EQ(lines.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        // StrictMode makes Qt reject any character our encoding should have escaped.
        const QUrl url = QUrl::fromEncoded(lines[i].trimmed(), QUrl::StrictMode);
        EXPECT_TRUE(url.isValid());
        EXPECT_EQ(url.toLocalFile(), paths[i]);
        // Also parses the URI Qt itself builds for each path, so both directions agree with Qt.
        EXPECT_EQ(ParseUriList(QUrl::fromLocalFile(paths[i]).toEncoded()), QStringList{paths[i]});
    }
    EXPECT_EQ(ParseUriList(list), paths);
    // Relative names have no file URI and are left out.
    EXPECT_EQ(BuildUriList({"relative.jpg", "/abs.jpg"}), QByteArray("file:///abs.jpg\r\n"));
}

TEST(UriList, KeepsLocalFilesOnly) {
    const QByteArray list = "# a comment line\r\n"
                            "file:///home/u/one.jpg\r\n"
                            "\r\n"
                            "   file:///home/u/two%20words.jpg   \r\n"
                            "file://localhost/home/u/three.jpg\n"
                            "FILE:///home/u/four.jpg\n"
                            "file:/home/u/five.jpg\n"
                            "file:///home/u/%C3%A9t%C3%A9.jpg\n"
                            "file:///home/u/six.jpg?query#fragment\n"
                            "file:///home/u/a#b.jpg\n"
                            "file:///home/u/seven.jpg?\n"
                            "file:///home/u/eight.jpg#\n"
                            "file:///home/u/..%2F..%2Fetc%2Fpasswd\n"
                            "file:///home/u/slash%2fin name.jpg\n"
                            "file://otherhost/home/u/remote.jpg\n"
                            "file://LOCALHOST\n"
                            "http://example.org/web.jpg\n"
                            "sftp://host/x.jpg\n"
                            "file:relative.jpg\n"
                            "file:///bad%00nul.jpg\n"
                            "file:///broken%2escape%G1.jpg\n"
                            "file:///cut%2\n"
                            "file:\n"
                            "/plain/path/not/a/uri.jpg\n"
                            "file:///home/u/last.jpg";
    // A comment line and blank lines are skipped, and surrounding spaces are trimmed. Accepted
    // forms are a localhost host, an upper-case scheme, the single-slash "file:/" form,
    // percent-encoded UTF-8, and a last line with no newline. A query or fragment, even an empty
    // one, a raw '#', an encoded slash in either case, another host, other schemes, a relative
    // URI, an encoded NUL, and a broken or cut escape are all dropped.
    EXPECT_EQ(ParseUriList(list), (QStringList{"/home/u/one.jpg", "/home/u/two words.jpg",
                                               "/home/u/three.jpg", "/home/u/four.jpg", "/home/u/five.jpg",
                                               QString::fromUtf8("/home/u/été.jpg"), "/home/u/last.jpg"}));
    // Empty input, or input with only blank and comment lines, gives an empty list.
    EXPECT_TRUE(ParseUriList(QByteArray()).isEmpty());
    EXPECT_TRUE(ParseUriList("\r\n\r\n#only comments\n").isEmpty());
}

TEST(GnomeCopiedFiles, CopyAndCutLists) {
    const QStringList paths{"/tmp/a.jpg", "/tmp/b c.gif"};
    // The built list is "copy" and then one URI per line, with no newline after the last one. The
    // space in "b c" is encoded as %20.
    EXPECT_EQ(BuildGnomeCopiedFiles(paths), QByteArray("copy\nfile:///tmp/a.jpg\nfile:///tmp/b%20c.gif"));
    EXPECT_EQ(ParseGnomeCopiedFiles(BuildGnomeCopiedFiles(paths)), paths);

    struct Case {
        const char* name;
        QByteArray list;
        QStringList paths;
    };
    // The first line must be exactly "copy" or "cut". Any other first line, or none at all, yields
    // no paths. CRLF line ends are read, and entries that are not local files are dropped one by
    // one without losing the rest.
    const Case cases[] = {
        {"cut", "cut\nfile:///tmp/a.jpg\n", {"/tmp/a.jpg"}},
        {"CRLF lines", "copy\r\nfile:///tmp/a.jpg\r\nfile:///tmp/b.jpg\r\n", {"/tmp/a.jpg", "/tmp/b.jpg"}},
        {"remote entries dropped", "copy\nsmb://server/x.jpg\nfile:///tmp/a.jpg", {"/tmp/a.jpg"}},
        {"fragment, query and escaped slash refused, the rest kept",
         "cut\nfile:///tmp/a#b.jpg\nfile:///tmp/a?b.jpg\nfile:///tmp/x%2Fy.jpg\nfile:///tmp/a%23b.jpg",
         {"/tmp/a#b.jpg"}},
        {"action only", "copy", {}},
        {"other first line", "move\nfile:///tmp/a.jpg", {}},
        {"no action line", "file:///tmp/a.jpg\nfile:///tmp/b.jpg", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseGnomeCopiedFiles(c.list), c.paths);
    }
}

TEST(DropFilesFixtures, GeneratedSamplesReadAsTheirNamesSay) {
    // tests/data/make-dropfiles-fixtures writes these; they also seed the fuzzer.
    const QDir dir(lumi::tests::DataFile("dropfiles"));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = lumi::tests::ReadFile(dir.filePath(name));
        QStringList read;
        // The prefix of each fixture name says which parser reads it and whether it must succeed
        // or fail.
        if (name.startsWith("block-")) {
            EXPECT_TRUE(ParseDropFiles(bytes, read));
            EXPECT_FALSE(read.isEmpty());
        } else if (name.startsWith("hostile-block-")) {
            EXPECT_FALSE(ParseDropFiles(bytes, read));
        } else if (name.startsWith("map-")) {
            EXPECT_TRUE(ParseFileNameMap(bytes, read));
        } else if (name.startsWith("hostile-map-")) {
            EXPECT_FALSE(ParseFileNameMap(bytes, read));
        } else if (name.startsWith("urilist-")) {
            EXPECT_FALSE(ParseUriList(bytes).isEmpty());
        } else if (name.startsWith("gnome-")) {
            EXPECT_FALSE(ParseGnomeCopiedFiles(bytes).isEmpty());
        } else {
            // A fixture whose name matches no known prefix fails the test, so every sample file is
            // checked against some parser.
            ADD_FAILURE() << "fixture of unknown kind";
        }
    }
}

// Every exchanged list carries a path's own bytes: the drop-file block
// raw, the URI lists percent-encoded byte by byte, and Qt reads the same
// bytes out of our URIs.
TEST(DropFilesOddNames, EveryListCarriesThePathsOwnBytes) {
    struct Case {
        const char* Name;
        QByteArray Bytes;
        QByteArray Uri;
    };
    // Each case gives a path's raw bytes and the URI expected for them. Every byte outside the
    // plain set becomes an upper-case %XX escape, so bytes that are not valid UTF-8 still travel.
    const std::vector<Case> cases = {
        {"Latin-1", "/tmp/x/caf\xe9.jpg", "file:///tmp/x/caf%E9.jpg"},
        {"mark pair: with",
         "/tmp/x/\xef\xbb\xbf"
         "dup.jpg",
         "file:///tmp/x/%EF%BB%BFdup.jpg"},
        {"mark pair: without", "/tmp/x/dup.jpg", "file:///tmp/x/dup.jpg"},
        {"valid but for the last byte", "/tmp/x/abc.jp\xc3", "file:///tmp/x/abc.jp%C3"},
        {"Latin-1 folder", "/tmp/Sommer_\xe9t\xe9", "file:///tmp/Sommer_%E9t%E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // PathFromNative turns the raw bytes into the string form that every builder below starts
        // from.
        const QString path = PathFromNative(c.Bytes);
        EXPECT_EQ(FileUri(path), c.Uri);
        EXPECT_EQ(BuildUriList({path}), c.Uri + "\r\n");
        EXPECT_EQ(BuildGnomeCopiedFiles({path}), "copy\n" + c.Uri);
        EXPECT_EQ(ParseUriList(c.Uri + "\r\n"), QStringList{path});
        EXPECT_EQ(ParseGnomeCopiedFiles("cut\n" + c.Uri), QStringList{path});
        const QByteArray block = BuildDropFiles({path});
        // After the header, the drop block holds the raw bytes, the name's NUL and the closing
        // NUL.
        EXPECT_EQ(block.mid(DropFilesHeaderSize), c.Bytes + QByteArray(2, '\0'));
        QStringList read;
        ASSERT_TRUE(ParseDropFiles(block, read));
        EXPECT_EQ(read, QStringList{path});
        // Qt's URL keeps the bytes, and gives them back to us.
        const QUrl url = FileUrl(path);
        EXPECT_EQ(url.toEncoded(), c.Uri);
        // Percent-decoding the fully encoded path of Qt's URL gives back the original bytes
        // exactly.
        EXPECT_EQ(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()), c.Bytes);
        EXPECT_EQ(LocalPathOfUrl(url), path);
        // LocalPathOfUrl reads the same path from our URL and from the one Qt parses out of the
        // encoded URI.
        EXPECT_EQ(LocalPathOfUrl(QUrl::fromEncoded(c.Uri)), path);
    }
    // Lower-case escapes and another host read as before.
    EXPECT_EQ(ParseUriList("file://localhost/tmp/caf%e9.jpg\n"),
              QStringList{PathFromNative("/tmp/caf\xe9.jpg")});
    // A URL naming another host has no local path and gives a null string.
    EXPECT_TRUE(LocalPathOfUrl(QUrl("file://elsewhere/tmp/a.jpg")).isNull());
}
