#include "platform/RegistryText.h"

#include <QHashFunctions>

#include <algorithm>
#include <string_view>

namespace lumi::platform {

namespace {

const QByteArray StoreHeader = QByteArrayLiteral("Lumiscope Registry 1");

// Key paths and value names are matched without regard to case, as the
// registry does: a name's bytes are compared in lower case.
void Fold(QByteArrayView name, std::string& out) {
    out.assign(name.data(), std::size_t(name.size()));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = QString::fromUtf8(name).toLower().toUtf8().toStdString();
            return;
        }
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
}

// A name as the program's strings have it: bytes that are no UTF-8 become
// U+FFFD, as they do for every name read or written.
QByteArray NameBytes(QByteArrayView raw) {
    return raw.isValidUtf8() ? raw.toByteArray() : QString::fromUtf8(raw).toUtf8();
}

std::uint32_t HashOf(std::uint32_t owner, QByteArrayView folded) {
    static const std::size_t seed = QHashSeed::globalSeed();
    // Qt's hash of the name, then the owner mixed in (splitmix64's finish)
    // so that the low bits the index uses differ for every owner.
    std::uint64_t x = std::uint64_t(qHash(folded, seed)) + std::uint64_t(owner) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return std::uint32_t(x ^ (x >> 31));
}

// --- text form ---------------------------------------------------------
// The file is bytes: a string keeps whatever bytes it was given, and bytes
// that are no UTF-8 are written as \xHH so the file stays readable text.

// The length of the well-formed UTF-8 sequence at p, or 0.
int Utf8Length(const unsigned char* p, qsizetype left) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    int n;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

void Quote(QByteArray& out, QByteArrayView s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.constData());
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size;) {
        const unsigned char c = p[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default: {
            const int n = c < 0x20 ? 0 : Utf8Length(p + i, size - i);
            if (n == 0) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
                ++i;
            } else {
                out.append(reinterpret_cast<const char*>(p + i), n);
                i += n;
            }
            continue;
        }
        }
        ++i;
    }
    out += '"';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a quoted text at pos; pos moves past the closing quote.
bool Unquote(QByteArrayView line, qsizetype& pos, QByteArray& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size()) return false;
        switch (line[pos]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case 'x': {
            const int h = pos + 2 < line.size() ? HexDigit(line[pos + 1]) : -1;
            const int l = h >= 0 ? HexDigit(line[pos + 2]) : -1;
            if (l < 0) return false;
            out += char(h << 4 | l);
            pos += 2;
            break;
        }
        default:
            out += line[pos];
        }
    }
    return false;
}

bool ParseHexNumber(QByteArrayView text, std::uint32_t& number) {
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 8) return false;
    number = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        number = number << 4 | std::uint32_t(d);
    }
    return true;
}

// The keys as a tree of nodes, each holding one level's name, so that a key
// thousands of levels deep costs what its path costs in the file. A node a
// path only passes through has no section of its own in the file.
// Keys and values are each kept in one vector; a key's children and its
// values are lists through the records' Next, held as first and last so
// that an append costs nothing.
template <class Rec>
void LinkLast(std::vector<Rec>& recs, std::uint32_t& first, std::uint32_t& last, std::uint32_t id) {
    (last == NoRecord ? first : recs[last].Next) = id;
    last = id;
}

template <class Rec>
void Unlink(std::vector<Rec>& recs, std::uint32_t& first, std::uint32_t& last, std::uint32_t id) {
    std::uint32_t before = NoRecord;
    for (std::uint32_t r = first; r != id; r = recs[r].Next)
        before = r;
    (before == NoRecord ? first : recs[before].Next) = recs[id].Next;
    if (last == id) last = before;
}

} // namespace

QString NormalizeKeyPath(const QString& path) {
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

std::uint32_t TRegTree::AddChild(std::uint32_t parent, TRef name, TRef path, const std::string& folded,
                                 std::uint32_t hash) {
    const auto id = std::uint32_t(FNodes.size());
    if (id == NoRecord - 1) throw std::bad_alloc();
    TNode node;
    node.Name = name;
    node.Path = path;
    node.Folded = Folded(name, folded);
    node.Hash = hash;
    node.Parent = parent;
    FNodes.push_back(node);
    TNode& p = FNodes[parent];
    LinkLast(FNodes, p.FirstChild, p.LastChild, id);
    FChildIndex.Insert(hash, id, NodeHash());
    return id;
}

std::uint32_t TRegTree::Find(const QString& path) const {
    std::uint32_t key = Root;
    for (const QString& part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        const QByteArray name = part.toUtf8();
        Fold(name, FScratch);
        const QByteArrayView folded(FScratch.data(), qsizetype(FScratch.size()));
        key = Child(key, folded, HashOf(key, folded));
        if (key == NoRecord) return NoRecord;
    }
    return key;
}

std::uint32_t TRegTree::Walk(TRef path, bool loading, bool sectionEach) {
    std::uint32_t key = Root;
    std::string folded;
    for (std::uint32_t i = 0; i < path.Len;) {
        // Looked up afresh each round: adding a name may move the added text.
        const QByteArrayView all = FText(path);
        qsizetype end = all.indexOf('\\', i);
        if (end < 0) end = all.size();
        const TRef name{path.Off + i, std::uint32_t(end) - i};
        const TRef prefix{path.Off, std::uint32_t(end)};
        i = std::uint32_t(end) + 1;
        Fold(FText(name), folded);
        const QByteArrayView f(folded.data(), qsizetype(folded.size()));
        const std::uint32_t hash = HashOf(key, f);
        std::uint32_t child = Child(key, f, hash);
        if (child == NoRecord) {
            child = AddChild(key, name, prefix, folded, hash);
            // A single line may hold millions of levels.
            if (loading && OverBudget()) return NoRecord;
        }
        key = child;
        if (sectionEach) FNodes[key].Sectioned = true;
    }
    return key;
}

std::uint32_t TRegTree::Create(const QString& path) {
    std::uint32_t key = Find(path);
    if (key != NoRecord) {
        for (std::uint32_t n = key; n != Root; n = FNodes[n].Parent)
            FNodes[n].Sectioned = true;
        return key;
    }
    const QByteArray bytes = NormalizeKeyPath(path).toUtf8();
    return Walk(FText.Add(bytes), false, true);
}

void TRegTree::Delete(std::uint32_t key) {
    if (key == Root || key >= FNodes.size() || FNodes[key].Gone) return;
    TNode& parent = FNodes[FNodes[key].Parent];
    Unlink(FNodes, parent.FirstChild, parent.LastChild, key);
    FNodes[key].Next = NoRecord;
    // Without recursion: a key may be thousands of levels deep.
    std::vector<std::uint32_t> todo{key};
    while (!todo.empty()) {
        const std::uint32_t n = todo.back();
        todo.pop_back();
        TNode& node = FNodes[n];
        node.Gone = true;
        FChildIndex.Remove(node.Hash, n);
        for (std::uint32_t v = node.FirstValue; v != NoRecord; v = FValues[v].Next)
            FValueIndex.Remove(FValues[v].Hash, v);
        for (std::uint32_t c = node.FirstChild; c != NoRecord; c = FNodes[c].Next)
            todo.push_back(c);
    }
}

QStringList TRegTree::KeyNames(std::uint32_t key) const {
    std::vector<std::uint32_t> children;
    for (std::uint32_t c = FNodes[key].FirstChild; c != NoRecord; c = FNodes[c].Next)
        children.push_back(c);
    std::sort(children.begin(), children.end(), [&](std::uint32_t a, std::uint32_t b) {
        return FText(FNodes[a].Folded) < FText(FNodes[b].Folded);
    });
    QStringList names;
    names.reserve(qsizetype(children.size()));
    for (const std::uint32_t c : children)
        names << QString::fromUtf8(FText(FNodes[c].Name));
    return names;
}

std::uint32_t TRegTree::FindValue(std::uint32_t key, const QString& name) const {
    Fold(name.toUtf8(), FScratch);
    const QByteArrayView folded(FScratch.data(), qsizetype(FScratch.size()));
    return FindValueFolded(key, folded, HashOf(key, folded));
}

void TRegTree::PutValue(std::uint32_t key, TRef name, TRegDataType type, std::uint32_t number, TRef data) {
    Fold(FText(name), FScratch);
    const QByteArrayView folded(FScratch.data(), qsizetype(FScratch.size()));
    const std::uint32_t hash = HashOf(key, folded);
    std::uint32_t id = FindValueFolded(key, folded, hash);
    if (id == NoRecord) {
        id = std::uint32_t(FValues.size());
        if (id == NoRecord - 1) throw std::bad_alloc();
        TValueRec v;
        v.Folded = Folded(name, FScratch);
        v.Hash = hash;
        v.Key = key;
        FValues.push_back(v);
        TNode& node = FNodes[key];
        LinkLast(FValues, node.FirstValue, node.LastValue, id);
        FValueIndex.Insert(hash, id, ValueHash());
    }
    // A value written again takes the new spelling of its name.
    TValueRec& v = FValues[id];
    v.Name = name;
    v.Type = type;
    v.Number = number;
    v.Data = data;
}

void TRegTree::SetValue(std::uint32_t key, const TRegValue& v) {
    const TRef name = FText.Add(v.Name.toUtf8());
    const TRef data = FText.Add(v.Data);
    PutValue(key, name, v.Type, v.Number, data);
}

bool TRegTree::Holds(std::uint32_t key, const TRegValue& v) const {
    const std::uint32_t id = FindValue(key, v.Name);
    if (id == NoRecord) return false;
    const TValueRec& r = FValues[id];
    return r.Type == v.Type && r.Number == v.Number && FText(r.Data) == QByteArrayView(v.Data) &&
           FText(r.Name) == QByteArrayView(v.Name.toUtf8());
}

void TRegTree::RemoveValue(std::uint32_t key, std::uint32_t value) {
    TNode& node = FNodes[key];
    Unlink(FValues, node.FirstValue, node.LastValue, value);
    FValueIndex.Remove(FValues[value].Hash, value);
}

QStringList TRegTree::ValueNames(std::uint32_t key) const {
    QStringList names;
    for (std::uint32_t v = FNodes[key].FirstValue; v != NoRecord; v = FValues[v].Next)
        names << QString::fromUtf8(FText(FValues[v].Name));
    return names;
}

bool TRegTree::HoldsValues(std::uint32_t key) const {
    // Without recursion: a key may be thousands of levels deep.
    std::vector<std::uint32_t> todo{key};
    while (!todo.empty()) {
        const TNode& node = FNodes[todo.back()];
        todo.pop_back();
        if (node.FirstValue != NoRecord) return true;
        for (std::uint32_t c = node.FirstChild; c != NoRecord; c = FNodes[c].Next)
            todo.push_back(c);
    }
    return false;
}

// Parses a quoted text at pos, which moves past the closing quote. A text
// without escapes stays where it is in the file; at is line's place there.
bool TRegTree::ParseQuoted(QByteArrayView line, qsizetype at, qsizetype& pos, TRef& out) {
    const qsizetype open = pos;
    if (!Unquote(line, pos, FUnquoted)) return false;
    out = FUnquoted.size() == pos - open - 2 ? FText.InFile(at + open + 1, FUnquoted.size())
                                             : FText.Add(FUnquoted);
    return true;
}

bool TRegTree::ParseSection(QByteArrayView line, qsizetype at, std::uint32_t& key) {
    const QByteArrayView header = line.sliced(1, line.size() - 2);
    // The path as written, where it is one already as the program's strings
    // have it; else those strings' form of it.
    TRef path;
    if (!header.isEmpty() && header.isValidUtf8() && !header.startsWith('\\') && !header.endsWith('\\') &&
        !header.contains("\\\\")) {
        path = FText.InFile(at + 1, header.size());
    } else {
        const QByteArray normal = NormalizeKeyPath(QString::fromUtf8(header)).toUtf8();
        if (normal.isEmpty()) return false;
        path = FText.Add(normal);
    }
    key = Walk(path, true, false);
    if (key == NoRecord) return false;
    FNodes[key].Sectioned = true;
    return true;
}

bool TRegTree::ParseValue(QByteArrayView line, qsizetype at, std::uint32_t key) {
    qsizetype pos = 0;
    TRef name;
    if (line.startsWith('@')) {
        pos = 1;
    } else {
        if (!ParseQuoted(line, at, pos, name)) return false;
        const QByteArrayView raw = FText(name);
        if (!raw.isValidUtf8()) name = FText.Add(NameBytes(raw.toByteArray()));
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    const QByteArrayView rest = line.sliced(pos);
    TRef data;
    std::uint32_t number = 0;
    TRegDataType type;
    if (rest.startsWith("dword:")) {
        type = rdInteger;
        if (!ParseHexNumber(rest.sliced(6), number)) return false;
    } else if (rest.startsWith("expand:")) {
        pos += 7;
        type = rdExpandString;
        if (!ParseQuoted(line, at, pos, data) || pos != line.size()) return false;
    } else if (rest.startsWith("hex:")) {
        type = rdBinary;
        const QByteArrayView body = rest.sliced(4).trimmed();
        FUnquoted.clear();
        for (qsizetype i = 0; i < body.size();) {
            qsizetype comma = body.indexOf(',', i);
            if (comma < 0) comma = body.size();
            std::uint32_t byte = 0;
            if (!ParseHexNumber(body.sliced(i, comma - i), byte) || byte > 255) return false;
            FUnquoted.append(static_cast<char>(byte));
            i = comma + 1;
            if (i == body.size()) return false; // a trailing comma
        }
        data = FText.Add(FUnquoted);
    } else if (rest.startsWith('"')) {
        type = rdString;
        if (!ParseQuoted(line, at, pos, data) || pos != line.size()) return false;
    } else {
        return false;
    }
    PutValue(key, name, type, number, data);
    return true;
}

bool TRegTree::Load(QByteArray bytes, bool& damaged) {
    damaged = false;
    FText.SetFile(std::move(bytes));
    const QByteArrayView all(FText.File());
    // Room for what the lines can make at most, so that growing never copies
    // a large store's keys; past the budget the store is refused anyway.
    std::size_t nodes = 1, values = 0;
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0) end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (line.startsWith('['))
            nodes += std::size_t(line.count('\\')) + 1;
        else if (!line.isEmpty())
            ++values;
    }
    FNodes.reserve(std::min(nodes, MaxTreeBytes / 2 / sizeof(TNode)));
    FValues.reserve(std::min(values, MaxTreeBytes / 2 / sizeof(TValueRec)));
    std::uint32_t current = NoRecord;
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0) end = all.size();
        QByteArrayView line = all.sliced(start, end - start);
        const qsizetype at = start;
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith(';') || line == QByteArrayView(StoreHeader)) continue;
        if (line.startsWith('[') && line.endsWith(']') && line.size() >= 2) {
            if (!ParseSection(line, at, current)) {
                current = NoRecord;
                damaged = true;
            }
        } else if (current == NoRecord || !ParseValue(line, at, current)) {
            damaged = true;
        }
        if (OverBudget()) return false;
    }
    return true;
}

// The key's path from the root in lower case.
void TRegTree::AppendFolded(std::string& out, std::uint32_t key) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t n = key; n != Root; n = FNodes[n].Parent)
        chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) out += '\\';
        const QByteArrayView name = FText(FNodes[*it].Folded);
        out.append(name.data(), std::size_t(name.size()));
    }
}

void TRegTree::FormatValue(QByteArray& out, const TValueRec& v) const {
    static const char hex[] = "0123456789abcdef";
    const QByteArrayView name = FText(v.Name);
    if (name.isEmpty())
        out += '@';
    else
        Quote(out, name);
    out += '=';
    const QByteArrayView data = FText(v.Data);
    switch (v.Type) {
    case rdInteger:
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4)
            out += hex[(v.Number >> shift) & 15];
        break;
    case rdString:
        Quote(out, data);
        break;
    case rdExpandString:
        out += "expand:";
        Quote(out, data);
        break;
    case rdBinary:
    case rdUnknown: {
        out += "hex:";
        for (qsizetype i = 0; i < data.size(); ++i) {
            if (i) out += ',';
            const auto b = static_cast<unsigned char>(data[i]);
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        break;
    }
    }
    out += '\n';
}

// A section for each key with values, each key made as such and each leaf;
// the keys a path only passes through are left to that path. Sections come
// in the order of their folded paths.
QByteArray TRegTree::Serialize() const {
    struct TSection {
        std::uint32_t Key;
        std::uint32_t Off, Len; // the folded path in paths
    };
    std::vector<TSection> sections;
    std::string paths;
    std::vector<std::uint32_t> todo;
    for (std::uint32_t c = FNodes[Root].FirstChild; c != NoRecord; c = FNodes[c].Next)
        todo.push_back(c);
    while (!todo.empty()) {
        const std::uint32_t n = todo.back();
        todo.pop_back();
        const TNode& node = FNodes[n];
        if (node.Sectioned || node.FirstValue != NoRecord || node.FirstChild == NoRecord) {
            const std::size_t off = paths.size();
            AppendFolded(paths, n);
            if (paths.size() >= NoRecord) throw std::bad_alloc();
            sections.push_back({n, std::uint32_t(off), std::uint32_t(paths.size() - off)});
        }
        for (std::uint32_t c = node.FirstChild; c != NoRecord; c = FNodes[c].Next)
            todo.push_back(c);
    }
    std::sort(sections.begin(), sections.end(), [&](const TSection& a, const TSection& b) {
        return std::string_view(paths).substr(a.Off, a.Len) < std::string_view(paths).substr(b.Off, b.Len);
    });
    QByteArray out;
    // About the size of what was read and added, so that growing never
    // copies a large store.
    out.reserve(qsizetype(FText.Bytes()) + 4096);
    out += StoreHeader;
    out += '\n';
    for (const TSection& s : sections) {
        out += "\n[";
        out += FText(FNodes[s.Key].Path);
        out += "]\n";
        for (std::uint32_t v = FNodes[s.Key].FirstValue; v != NoRecord; v = FValues[v].Next)
            FormatValue(out, FValues[v]);
    }
    return out;
}

} // namespace lumi::platform
