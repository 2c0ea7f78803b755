// Building and reading the byte lists of files exchanged by drag and drop and
// the clipboard. Readers never trust a length or offset from the block: each
// one is compared with the block's real size before a byte is read.
#include "platform/DropFiles.h"

#include <QFile>

#include <cstdint>

namespace lumi::platform {

namespace {

void PutUInt32(QByteArray& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t GetUInt32(const QByteArray& in, qsizetype at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
    return value;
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
        read.append(QFile::decodeName(block.mid(pos, end - pos)));
        pos = end + 1;
    }
    names.append(read);
    return true;
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

QByteArray FileUri(const QString& path) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray uri("file://");
    for (const char ch : QFile::encodeName(path)) {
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

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of one URI, or a null string when it names no local file.
QString LocalPathOfUri(QByteArray uri) {
    uri = uri.trimmed();
    constexpr qsizetype schemeLength = 5; // "file:"
    if (uri.size() <= schemeLength || qstrnicmp(uri.constData(), "file:", schemeLength) != 0) return {};
    QByteArray rest = uri.mid(schemeLength);
    // A query or fragment is no part of a file's path (RFC 8089); a real '#'
    // or '?' in a name arrives percent-encoded.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') {
            rest.truncate(i);
            break;
        }
    }
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0) return {};
        if (slash < 0) return {};
        rest = rest.mid(slash);
    }
    if (!rest.startsWith('/')) return {};
    QByteArray path;
    path.reserve(rest.size());
    for (qsizetype i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%') {
            const int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
            const int lo = hi >= 0 ? HexValue(rest[i + 2]) : -1;
            if (lo < 0) return {}; // a broken escape: the name cannot be known
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return {};
        path.append(c);
    }
    return QFile::decodeName(path);
}

QStringList ParseUriLines(const QList<QByteArray>& lines) {
    QStringList paths;
    for (const QByteArray& line : lines) {
        const QByteArray uri = line.trimmed();
        if (uri.isEmpty() || uri.startsWith('#')) continue;
        const QString path = LocalPathOfUri(uri);
        if (!path.isNull()) paths.append(path);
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
        const QByteArray bytes = QFile::encodeName(name);
        if (bytes.isEmpty() || bytes.contains('\0')) continue;
        block.append(bytes);
        block.append('\0');
    }
    block.append('\0');
    return block;
}

bool ParseDropFiles(const QByteArray& block, QStringList& names) {
    if (block.size() < DropFilesHeaderSize) return false;
    const std::uint32_t offset = GetUInt32(block, 0);
    const std::uint32_t wide = GetUInt32(block, 16);
    if (wide != 0) return false;
    if (offset < static_cast<std::uint32_t>(DropFilesHeaderSize) ||
        offset >= static_cast<std::uint64_t>(block.size()))
        return false;
    return ReadNameList(block, static_cast<qsizetype>(offset), names);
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

QStringList ParseUriList(const QByteArray& list) {
    return ParseUriLines(list.split('\n'));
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

QStringList ParseGnomeCopiedFiles(const QByteArray& list) {
    QList<QByteArray> lines = list.split('\n');
    const QByteArray action = lines.isEmpty() ? QByteArray() : lines.takeFirst().trimmed();
    if (action != "copy" && action != "cut") return {};
    return ParseUriLines(lines);
}

} // namespace lumi::platform
