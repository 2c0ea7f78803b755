// The path bytes mapping; see NativeNames.h.
#include "platform/NativeNames.h"

#include <algorithm>

namespace lumi::platform {

namespace {

// A byte b that starts no valid sequence is kept as EscapeBase + b. ASCII bytes always start a
// valid sequence, so such bytes are 0x80..0xFF, and the escapes fall in 0xDC80..0xDCFF, the range
// IsEscape checks.
constexpr char16_t EscapeBase = 0xDC00;
constexpr char16_t Replacement = 0xFFFD;

bool IsEscape(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at p (at most end - p bytes), with
// its code point; 0 when the byte there starts none. Strict: no overlong
// forms, no encoded surrogates, nothing above U+10FFFF.
int ValidSequence(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    const unsigned char b = p[0];
    const auto left = end - p;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only give overlong forms. For example, C3 A9
    // gives (0x03 << 6) | 0x29 = U+00E9.
    if (b >= 0xC2 && b <= 0xDF) {
        if (left < 2 || !IsContinuation(p[1])) return 0;
        cp = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
        // E0 followed by a byte below A0 would encode a code point below U+0800, which the
        // two-byte form covers.
        if (b == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        // ED followed by A0..BF would encode U+D800..U+DFFF, which would clash with the escapes.
        if (b == 0xED && p[1] >= 0xA0) return 0; // a surrogate
        cp = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
        if (b == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (b == 0xF4 && p[1] >= 0x90) return 0; // above U+10FFFF
        cp = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
             (p[3] & 0x3F);
        return 4;
    }
    // Continuation bytes, C0, C1 and F5..FF reach here and start no sequence.
    return 0;
}

void AppendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

QByteArray NativeName(const QString& path) {
    // Below 0x80, Latin-1 and UTF-8 give the same single byte.
    if (std::all_of(path.begin(), path.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return path.toLatin1();
    QByteArray out;
    out.reserve(path.size());
    const char16_t* p = reinterpret_cast<const char16_t*>(path.utf16());
    const char16_t* end = p + path.size();
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c < 0x80) {
            out.append(char(c));
        } else if (IsEscape(c)) {
            // An escape gives back its byte: 0xDCE9 - 0xDC00 = 0xE9.
            out.append(char(c - EscapeBase));
        } else if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            AppendUtf8(out, QChar::surrogateToUcs4(c, p[1]));
            ++p;
        } else if (QChar::isSurrogate(c)) {
            AppendUtf8(out, Replacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

QString PathFromNative(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    // Most names are ASCII, whose bytes are their characters.
    if (std::all_of(p, end, [](unsigned char c) { return c < 0x80; }))
        return QString::fromLatin1(bytes.data(), bytes.size());
    QString out;
    out.reserve(bytes.size());
    while (p < end) {
        char32_t cp = 0;
        const int n = ValidSequence(p, end, cp);
        // Only the one bad byte is escaped, so decoding starts again at the next byte. In
        // "caf\xe9.jpg", E9 followed by '.' becomes U+DCE9, and ".jpg" decodes as text.
        if (n == 0) {
            out.append(QChar(char16_t(EscapeBase + *p)));
            ++p;
            continue;
        }
        // A code point above the BMP needs a pair: F0 9F 98 80 gives U+1F600, stored as D83D DE00.
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        p += n;
    }
    return out;
}

namespace {

// Calls fn with the index of each character that stands for a byte; the low
// half of a surrogate pair may hold the same value but is text.
template <class Fn> void EachEscape(const QString& s, Fn fn) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        // A valid pair is skipped whole, because its low half may lie in the escape range: U+10080
        // is D800 DC80.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode()))
            ++i;
        else if (IsEscape(c) && !fn(i))
            return;
    }
}

} // namespace

bool HasRawBytes(const QString& path) {
    bool found = false;
    // The callback returns false, which stops the walk at the first escape found.
    EachEscape(path, [&](qsizetype) { return !(found = true); });
    return found;
}

QString ShownName(const QString& name) {
    QString shown = name;
    EachEscape(name, [&](qsizetype i) {
        // One UTF-16 unit is swapped for another, so indexes in shown match those in exact.
        shown[i] = QChar(Replacement);
        return true;
    });
    return shown;
}

QString UnshownName(const QString& exact, const QString& edited) {
    const QString shown = ShownName(exact);
    if (shown == exact) return edited;
    if (edited == shown) return exact;
    const qsizetype limit = std::min(shown.size(), edited.size());
    qsizetype head = 0;
    while (head < limit && shown[head] == edited[head])
        ++head;
    qsizetype tail = 0;
    // The tail is capped at limit - head so that it never overlaps the head.
    while (tail < limit - head && shown[shown.size() - 1 - tail] == edited[edited.size() - 1 - tail])
        ++tail;
    return exact.left(head) + edited.mid(head, edited.size() - head - tail) + exact.right(tail);
}

QList<QString> ProgramArguments(int argc, const char* const* argv) {
    QList<QString> args;
    // Index 0, the program's name, is skipped, and so is any null entry.
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.append(PathFromNative(QByteArrayView(argv[i])));
    return args;
}

} // namespace lumi::platform
