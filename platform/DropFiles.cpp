// Building and reading the byte lists of files exchanged by drag and drop and
// the clipboard. Readers never trust a length or offset from the block: each
// one is compared with the block's real size before a byte is read.
#include "platform/DropFiles.h"

#include "platform/ByteCursor.h"
#include "platform/NativeNames.h"

#include <cstdint>
#include <cstring>

namespace lumi::platform {

namespace {

void PutUInt32(QByteArray& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads NUL-ended names from start until an empty name. False when any name
// or the closing empty name runs past the end of the block.
bool ReadNameList(const QByteArray& block, qsizetype start, QStringList& names) {
    QStringList read;
    qsizetype pos = start;
    for (;;) {
        if (pos >= block.size()) return false;
        const qsizetype end = block.indexOf('\0', pos);
        if (end < 0) return false;
        if (end == pos) break;
        read.append(PathFromNative(QByteArrayView(block).sliced(pos, end - pos)));
        pos = end + 1;
    }
    names.append(read);
    return true;
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

QByteArray FileUri(const QString& path) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray uri("file://");
    for (const char ch : NativeName(path)) {
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c) || c == '/') {
            uri.append(ch);
        } else {
            uri.append('%');
            uri.append(hex[c >> 4]);
            uri.append(hex[c & 15]);
        }
    }
    return uri;
}

QUrl FileUrl(const QString& path) {
    return QUrl::fromEncoded(FileUri(path), QUrl::StrictMode);
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The local path of the URI in [begin, end), or a null string when it names
// no local file. path is scratch space kept between calls.
QString LocalPathOfUri(const char* begin, const char* end, QByteArray& path) {
    while (begin < end && IsSpace(*begin))
        ++begin;
    while (end > begin && IsSpace(end[-1]))
        --end;
    constexpr std::ptrdiff_t schemeLength = 5; // "file:"
    if (end - begin <= schemeLength || qstrnicmp(begin, "file:", schemeLength) != 0) return {};
    const char* p = begin + schemeLength;
    // A real '#' or '?' in a name arrives percent-encoded. A URI with a query
    // or fragment names no file of ours, and cutting it off would act on
    // another file (".../a#b.jpg" is not ".../a"), so it is refused whole.
    for (const char* q = p; q < end; ++q)
        if (*q == '?' || *q == '#') return {};
    if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
        const char* host = p + 2;
        const char* slash = host;
        while (slash < end && *slash != '/')
            ++slash;
        const std::ptrdiff_t hostLength = slash - host;
        if (hostLength != 0 && !(hostLength == 9 && qstrnicmp(host, "localhost", 9) == 0)) return {};
        p = slash;
    }
    if (p == end || *p != '/') return {};
    path.resize(end - p);
    char* out = path.data();
    for (; p < end; ++p) {
        char c = *p;
        if (c == '%') {
            const int hi = end - p > 2 ? HexValue(p[1]) : -1;
            const int lo = hi >= 0 ? HexValue(p[2]) : -1;
            if (lo < 0) return {}; // a broken escape: the name cannot be known
            c = static_cast<char>(hi * 16 + lo);
            p += 2;
            // An escaped slash inside a name would become a folder step.
            if (c == '/') return {};
        }
        if (c == '\0') return {};
        *out++ = c;
    }
    path.truncate(out - path.constData());
    return PathFromNative(path);
}

// Reads the URI lines of [begin, end), skipping blank and comment lines.
QStringList ParseUriLines(const char* begin, const char* end) {
    QStringList paths;
    QByteArray path;
    while (begin < end) {
        const char* lineEnd =
            static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
        if (!lineEnd) lineEnd = end;
        const char* first = begin;
        while (first < lineEnd && IsSpace(*first))
            ++first;
        if (first < lineEnd && *first != '#') {
            QString local = LocalPathOfUri(first, lineEnd, path);
            if (!local.isNull()) paths.append(std::move(local));
        }
        begin = lineEnd + 1;
    }
    return paths;
}

} // namespace

QByteArray BuildDropFiles(const QStringList& names) {
    QByteArray block;
    PutUInt32(block, DropFilesHeaderSize); // pFiles
    PutUInt32(block, 0);                   // pt.x
    PutUInt32(block, 0);                   // pt.y
    PutUInt32(block, 0);                   // fNC
    PutUInt32(block, 0);                   // fWide: 8-bit names
    for (const QString& name : names) {
        const QByteArray bytes = NativeName(name);
        if (bytes.isEmpty() || bytes.contains('\0')) continue;
        block.append(bytes);
        block.append('\0');
    }
    block.append('\0');
    return block;
}

bool ParseDropFiles(const QByteArray& block, QStringList& names) {
    if (block.size() < DropFilesHeaderSize) return false;
    // DROPFILES: pFiles, pt (two LONGs), fNC, fWide.
    TByteCursor header(block.constData(), static_cast<std::size_t>(block.size()));
    const std::uint32_t offset = header.ReadU32LE();
    header.Skip(12);
    const std::uint32_t wide = header.ReadU32LE();
    if (wide != 0) return false;
    if (offset < static_cast<std::uint32_t>(DropFilesHeaderSize) ||
        offset >= static_cast<std::uint64_t>(block.size()))
        return false;
    QStringList read;
    if (!ReadNameList(block, static_cast<qsizetype>(offset), read)) return false;
    // A name that is no full path would be taken from wherever the browser
    // was started: another file than the writer meant.
    for (const QString& name : read)
        if (!name.startsWith(QLatin1Char('/'))) return false;
    names.append(read);
    return true;
}

bool ParseFileNameMap(const QByteArray& block, QStringList& names) {
    QStringList read;
    if (!ReadNameList(block, 0, read)) return false;
    for (const QString& name : read)
        if (!IsPlainFileName(name)) return false;
    names.append(read);
    return true;
}

bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QByteArray BuildUriList(const QStringList& paths) {
    QByteArray list;
    for (const QString& path : paths) {
        if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0'))) continue;
        list.append(FileUri(path));
        list.append("\r\n");
    }
    return list;
}

QString LocalPathOfUrl(const QUrl& url) {
    // The encoded form keeps the bytes that are not UTF-8 as escapes.
    QByteArray scratch;
    const QByteArray uri = url.toEncoded();
    return LocalPathOfUri(uri.constData(), uri.constData() + uri.size(), scratch);
}

QStringList ParseUriList(const QByteArray& list) {
    return ParseUriLines(list.constData(), list.constData() + list.size());
}

QByteArray BuildGnomeCopiedFiles(const QStringList& paths) {
    QByteArray list("copy");
    for (const QString& path : paths) {
        if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0'))) continue;
        list.append('\n');
        list.append(FileUri(path));
    }
    return list;
}

namespace {

QByteArray GnomeAction(const QByteArray& list, qsizetype& firstEnd) {
    firstEnd = list.indexOf('\n');
    if (firstEnd < 0) firstEnd = list.size();
    return list.left(firstEnd).trimmed();
}

} // namespace

QStringList ParseGnomeCopiedFiles(const QByteArray& list) {
    qsizetype firstEnd = 0;
    const QByteArray action = GnomeAction(list, firstEnd);
    if (action != "copy" && action != "cut") return {};
    return ParseUriLines(list.constData() + firstEnd, list.constData() + list.size());
}

bool IsGnomeCut(const QByteArray& list) {
    qsizetype firstEnd = 0;
    return GnomeAction(list, firstEnd) == "cut";
}

bool IsKdeCut(const QByteArray& marker) {
    return marker.startsWith('1');
}

} // namespace lumi::platform
