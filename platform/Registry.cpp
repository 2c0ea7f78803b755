#include "platform/Registry.h"

#include "platform/FileSystem.h"
#include "platform/NativeNames.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QHashFunctions>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace lumi::platform {

namespace {

constexpr qint64 MaxStoreBytes = 64 * 1024 * 1024;
// What a loaded store may hold in memory, its file's bytes included. A store
// under the size limit made of little else but key names (a key thousands of
// levels deep, millions of tiny keys) could take several times that; it is
// refused as unreadable instead.
constexpr std::size_t MaxTreeBytes = std::size_t(320) << 20;
const QByteArray StoreHeader = QByteArrayLiteral("Lumiscope Registry 1");
constexpr std::uint32_t None = 0xFFFFFFFFu;

// A value as a caller gives it.
struct TRegValue {
    QString Name;
    TRegDataType Type = rdUnknown;
    std::uint32_t Number = 0;
    // A string's bytes as stored (UTF-8 where they are valid), or binary data.
    QByteArray Data;
};

QString NormalizePath(const QString& path) {
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

// Bytes in the store's text: the file as read, or what was added since.
struct TRef {
    std::uint32_t Off = 0;
    std::uint32_t Len = 0;
};

// All names and data of a store live in two buffers, so a key or value
// costs a few words beside its bytes: the file itself, which most of them
// point into, and what had to be unescaped, folded or added since.
class TText {
public:
    void SetFile(QByteArray bytes) { FFile = std::move(bytes); }
    const QByteArray& File() const { return FFile; }
    QByteArrayView operator()(TRef r) const {
        const char* base = (r.Off & Added) ? FAdded.data() + (r.Off & ~Added) : FFile.constData() + r.Off;
        return QByteArrayView(base, r.Len);
    }
    TRef InFile(qsizetype off, qsizetype len) const { return TRef{std::uint32_t(off), std::uint32_t(len)}; }
    // bytes must not lie in this text's added part.
    TRef Add(QByteArrayView bytes) {
        if (FAdded.size() + std::size_t(bytes.size()) >= Added) throw std::bad_alloc();
        const TRef r{std::uint32_t(FAdded.size()) | Added, std::uint32_t(bytes.size())};
        FAdded.append(bytes.data(), std::size_t(bytes.size()));
        return r;
    }
    std::size_t Bytes() const { return std::size_t(FFile.size()) + FAdded.capacity(); }

private:
    static constexpr std::uint32_t Added = 0x80000000u;
    QByteArray FFile;
    std::string FAdded;
};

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

// Open addressing over record numbers, whose records keep their hashes.
class TIndex {
public:
    template <class Eq> std::uint32_t Find(std::uint32_t hash, Eq eq) const {
        if (FSlots.empty()) return None;
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t id = FSlots[i];
            if (id == None) return None;
            if (id != Dead && eq(id)) return id;
        }
    }
    // id must not be there yet.
    template <class HashOfId> void Insert(std::uint32_t hash, std::uint32_t id, HashOfId hashOf) {
        if ((FUsed + 1) * 2 > FSlots.size()) Rebuild(hashOf);
        const std::size_t mask = FSlots.size() - 1;
        std::size_t i = hash & mask;
        while (FSlots[i] != None && FSlots[i] != Dead)
            i = (i + 1) & mask;
        if (FSlots[i] == None) ++FUsed;
        FSlots[i] = id;
        ++FLive;
    }
    void Remove(std::uint32_t hash, std::uint32_t id) {
        if (FSlots.empty()) return;
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = hash & mask; FSlots[i] != None; i = (i + 1) & mask)
            if (FSlots[i] == id) {
                FSlots[i] = Dead;
                --FLive;
                return;
            }
    }
    std::size_t Bytes() const { return FSlots.capacity() * sizeof(std::uint32_t); }

private:
    static constexpr std::uint32_t Dead = None - 1;
    template <class HashOfId> void Rebuild(HashOfId hashOf) {
        std::size_t size = 16;
        while (size < (FLive + 1) * 4)
            size *= 2;
        std::vector<std::uint32_t> old(size, None);
        old.swap(FSlots);
        FUsed = FLive = 0;
        const std::size_t mask = size - 1;
        for (const std::uint32_t id : old) {
            if (id == None || id == Dead) continue;
            std::size_t i = hashOf(id) & mask;
            while (FSlots[i] != None)
                i = (i + 1) & mask;
            FSlots[i] = id;
            ++FUsed;
            ++FLive;
        }
    }
    std::vector<std::uint32_t> FSlots;
    std::size_t FUsed = 0; // slots not empty, the dead among them
    std::size_t FLive = 0;
};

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
    (last == None ? first : recs[last].Next) = id;
    last = id;
}

template <class Rec>
void Unlink(std::vector<Rec>& recs, std::uint32_t& first, std::uint32_t& last, std::uint32_t id) {
    std::uint32_t before = None;
    for (std::uint32_t r = first; r != id; r = recs[r].Next)
        before = r;
    (before == None ? first : recs[before].Next) = recs[id].Next;
    if (last == id) last = before;
}

class TRegTree {
public:
    TRegTree() { FNodes.emplace_back(); } // the root

    static constexpr std::uint32_t Root = 0;

    // Fills an empty tree from a store's bytes. Lines that cannot be
    // understood are skipped: a damaged store loses only what is damaged.
    // False when the store would take more memory than a store may.
    bool Load(QByteArray bytes, bool& damaged);
    const QByteArray& FileBytes() const { return FText.File(); }

    std::uint32_t Find(const QString& path) const;
    // Makes the key and each missing key above it; each of them gets a
    // section of its own.
    std::uint32_t Create(const QString& path);
    void Delete(std::uint32_t key);
    QStringList KeyNames(std::uint32_t key) const;

    std::uint32_t FindValue(std::uint32_t key, const QString& name) const;
    void SetValue(std::uint32_t key, const TRegValue& v);
    void RemoveValue(std::uint32_t key, std::uint32_t value);
    QStringList ValueNames(std::uint32_t key) const;
    bool HoldsValues(std::uint32_t key) const;
    TRegDataType TypeOf(std::uint32_t value) const { return FValues[value].Type; }
    std::uint32_t NumberOf(std::uint32_t value) const { return FValues[value].Number; }
    QByteArray DataOf(std::uint32_t value) const { return FText(FValues[value].Data).toByteArray(); }

    QByteArray Serialize() const;

private:
    struct TNode {
        TRef Name; // as first written
        TRef Folded;
        TRef Path; // the path from the root as first written
        std::uint32_t Hash = 0;
        std::uint32_t Parent = None;
        std::uint32_t FirstChild = None, LastChild = None, Next = None;
        std::uint32_t FirstValue = None, LastValue = None;
        bool Sectioned = false; // has a section of its own in the file
        bool Gone = false;
    };
    struct TValueRec {
        TRef Name, Folded, Data;
        std::uint32_t Hash = 0;
        std::uint32_t Key = None;
        std::uint32_t Number = 0;
        std::uint32_t Next = None;
        TRegDataType Type = rdUnknown;
    };

    // What the store takes, counting what it uses of the room reserved.
    std::size_t Bytes() const {
        return FText.Bytes() + FNodes.size() * sizeof(TNode) + FValues.size() * sizeof(TValueRec) +
               FChildIndex.Bytes() + FValueIndex.Bytes();
    }
    bool OverBudget() const { return Bytes() > MaxTreeBytes; }
    auto NodeHash() const {
        return [this](std::uint32_t id) { return FNodes[id].Hash; };
    }
    auto ValueHash() const {
        return [this](std::uint32_t id) { return FValues[id].Hash; };
    }
    std::uint32_t Child(std::uint32_t parent, QByteArrayView folded, std::uint32_t hash) const {
        return FChildIndex.Find(hash, [&](std::uint32_t id) {
            const TNode& n = FNodes[id];
            return n.Hash == hash && n.Parent == parent && FText(n.Folded) == folded;
        });
    }
    std::uint32_t AddChild(std::uint32_t parent, TRef name, TRef path, const std::string& folded,
                           std::uint32_t hash);
    // Finds or makes each key on a path of names that are UTF-8, without
    // empty ones; None when a load goes over its budget on the way.
    std::uint32_t Walk(TRef path, bool loading, bool sectionEach);
    std::uint32_t FindValueFolded(std::uint32_t key, QByteArrayView folded, std::uint32_t hash) const {
        return FValueIndex.Find(hash, [&](std::uint32_t id) {
            const TValueRec& v = FValues[id];
            return v.Hash == hash && v.Key == key && FText(v.Folded) == folded;
        });
    }
    void PutValue(std::uint32_t key, TRef name, TRegDataType type, std::uint32_t number, TRef data);
    TRef Folded(TRef name, const std::string& folded) {
        return FText(name) == QByteArrayView(folded.data(), qsizetype(folded.size()))
                   ? name
                   : FText.Add(QByteArrayView(folded.data(), qsizetype(folded.size())));
    }
    bool ParseSection(QByteArrayView line, qsizetype at, std::uint32_t& key);
    bool ParseValue(QByteArrayView line, qsizetype at, std::uint32_t key);
    bool ParseQuoted(QByteArrayView line, qsizetype at, qsizetype& pos, TRef& out);
    void AppendFolded(std::string& out, std::uint32_t key) const;
    void FormatValue(QByteArray& out, const TValueRec& v) const;

    TText FText;
    std::vector<TNode> FNodes;
    std::vector<TValueRec> FValues;
    TIndex FChildIndex, FValueIndex;
    mutable std::string FScratch;
    QByteArray FUnquoted;
};

std::uint32_t TRegTree::AddChild(std::uint32_t parent, TRef name, TRef path, const std::string& folded,
                                 std::uint32_t hash) {
    const auto id = std::uint32_t(FNodes.size());
    if (id == None - 1) throw std::bad_alloc();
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
        if (key == None) return None;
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
        if (child == None) {
            child = AddChild(key, name, prefix, folded, hash);
            // A single line may hold millions of levels.
            if (loading && OverBudget()) return None;
        }
        key = child;
        if (sectionEach) FNodes[key].Sectioned = true;
    }
    return key;
}

std::uint32_t TRegTree::Create(const QString& path) {
    std::uint32_t key = Find(path);
    if (key != None) {
        for (std::uint32_t n = key; n != Root; n = FNodes[n].Parent)
            FNodes[n].Sectioned = true;
        return key;
    }
    const QByteArray bytes = NormalizePath(path).toUtf8();
    return Walk(FText.Add(bytes), false, true);
}

void TRegTree::Delete(std::uint32_t key) {
    if (key == Root || key >= FNodes.size() || FNodes[key].Gone) return;
    TNode& parent = FNodes[FNodes[key].Parent];
    Unlink(FNodes, parent.FirstChild, parent.LastChild, key);
    FNodes[key].Next = None;
    // Without recursion: a key may be thousands of levels deep.
    std::vector<std::uint32_t> todo{key};
    while (!todo.empty()) {
        const std::uint32_t n = todo.back();
        todo.pop_back();
        TNode& node = FNodes[n];
        node.Gone = true;
        FChildIndex.Remove(node.Hash, n);
        for (std::uint32_t v = node.FirstValue; v != None; v = FValues[v].Next)
            FValueIndex.Remove(FValues[v].Hash, v);
        for (std::uint32_t c = node.FirstChild; c != None; c = FNodes[c].Next)
            todo.push_back(c);
    }
}

QStringList TRegTree::KeyNames(std::uint32_t key) const {
    std::vector<std::uint32_t> children;
    for (std::uint32_t c = FNodes[key].FirstChild; c != None; c = FNodes[c].Next)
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
    if (id == None) {
        id = std::uint32_t(FValues.size());
        if (id == None - 1) throw std::bad_alloc();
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

void TRegTree::RemoveValue(std::uint32_t key, std::uint32_t value) {
    TNode& node = FNodes[key];
    Unlink(FValues, node.FirstValue, node.LastValue, value);
    FValueIndex.Remove(FValues[value].Hash, value);
}

QStringList TRegTree::ValueNames(std::uint32_t key) const {
    QStringList names;
    for (std::uint32_t v = FNodes[key].FirstValue; v != None; v = FValues[v].Next)
        names << QString::fromUtf8(FText(FValues[v].Name));
    return names;
}

bool TRegTree::HoldsValues(std::uint32_t key) const {
    // Without recursion: a key may be thousands of levels deep.
    std::vector<std::uint32_t> todo{key};
    while (!todo.empty()) {
        const TNode& node = FNodes[todo.back()];
        todo.pop_back();
        if (node.FirstValue != None) return true;
        for (std::uint32_t c = node.FirstChild; c != None; c = FNodes[c].Next)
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
        const QByteArray normal = NormalizePath(QString::fromUtf8(header)).toUtf8();
        if (normal.isEmpty()) return false;
        path = FText.Add(normal);
    }
    key = Walk(path, true, false);
    if (key == None) return false;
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
    std::uint32_t current = None;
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
                current = None;
                damaged = true;
            }
        } else if (current == None || !ParseValue(line, at, current)) {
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
    for (std::uint32_t c = FNodes[Root].FirstChild; c != None; c = FNodes[c].Next)
        todo.push_back(c);
    while (!todo.empty()) {
        const std::uint32_t n = todo.back();
        todo.pop_back();
        const TNode& node = FNodes[n];
        if (node.Sectioned || node.FirstValue != None || node.FirstChild == None) {
            const std::size_t off = paths.size();
            AppendFolded(paths, n);
            if (paths.size() >= None) throw std::bad_alloc();
            sections.push_back({n, std::uint32_t(off), std::uint32_t(paths.size() - off)});
        }
        for (std::uint32_t c = node.FirstChild; c != None; c = FNodes[c].Next)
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
        for (std::uint32_t v = FNodes[s.Key].FirstValue; v != None; v = FValues[v].Next)
            FormatValue(out, FValues[v]);
    }
    return out;
}

// --- the file under its lock -------------------------------------------

class TStoreLock {
public:
    TStoreLock(const QString& storePath, bool exclusive)
        : FFd(LockFile(storePath + QStringLiteral(".lock"), exclusive, FError)) {}
    ~TStoreLock() { CloseDescriptor(FFd); } // closing releases the lock
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;
    bool Held() const { return FFd >= 0; }
    int Error() const { return FError; }

private:
    int FError = 0;
    int FFd = -1;
};

enum class TLoadResult { Loaded, Missing, Unreadable, NotAFile, TooLarge };

struct TLoaded {
    TLoadResult Result = TLoadResult::Missing;
    bool Damaged = false;
    // The file read, to tell at a save whether it changed since.
    std::optional<TFileStatus> Source;
};

QByteArray Shown(const QString& path) {
    return NativeName(path);
}

// Says once per process and store what keeps the store from being used.
void SayOnce(const QString& path, TLoadResult why) {
    static QSet<QString> said;
    const QString key = QString::number(int(why)) + path;
    if (why == TLoadResult::Loaded || why == TLoadResult::Missing || said.contains(key)) return;
    said.insert(key);
    const char* reason = why == TLoadResult::NotAFile   ? "is not a regular file"
                         : why == TLoadResult::TooLarge ? "is larger than 64 MB"
                                                        : "cannot be read";
    std::fprintf(
        stderr,
        "Pixorama: the settings file %s %s; the settings are not read from it and changes are not saved.\n",
        Shown(path).constData(), reason);
}

TLoaded LoadStore(const QString& path, TRegTree& tree) {
    tree = TRegTree{};
    TLoaded loaded;
    int fd = -1;
    auto refuse = [&](TLoadResult why) {
        CloseDescriptor(fd);
        tree = TRegTree{};
        loaded.Result = why;
        SayOnce(path, why);
        return loaded;
    };
    // Opening never waits for a FIFO or a device at the path.
    const int opened = OpenToRead(path, lrFollow, fd);
    if (opened != 0) return refuse(opened == ENOENT ? TLoadResult::Missing : TLoadResult::Unreadable);
    loaded.Source = DescriptorStatus(fd);
    if (!loaded.Source || !loaded.Source->IsFile()) return refuse(TLoadResult::NotAFile);
    if (loaded.Source->Size > MaxStoreBytes) return refuse(TLoadResult::TooLarge);
    // Whatever size the file claims, no more than the limit is read.
    QByteArray bytes;
    bytes.reserve(qsizetype(loaded.Source->Size) + 1);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(TLoadResult::Unreadable);
        if (n == 0) break;
        if (bytes.size() + n > MaxStoreBytes) return refuse(TLoadResult::TooLarge);
        bytes.append(chunk, n);
    }
    CloseDescriptor(fd);
    fd = -1;
    if (!tree.Load(std::move(bytes), loaded.Damaged)) return refuse(TLoadResult::Unreadable);
    loaded.Result = TLoadResult::Loaded;
    return loaded;
}

// Keeps a damaged store's bytes beside it before it is written over.
bool KeepDamaged(const QString& path, const QByteArray& bytes) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = path + QStringLiteral(".damaged-") + stamp;
        if (attempt) name += QStringLiteral("-%1").arg(attempt);
        const int made = CreateNewFile(name, bytes, 0600, true);
        if (made == EEXIST) continue;
        if (made != 0) {
            errno = made;
            return false;
        }
        std::fprintf(stderr,
                     "Pixorama: the settings file %s had lines that could not be read; the lines that could "
                     "are kept, and the original file is saved as %s.\n",
                     Shown(path).constData(), Shown(name).constData());
        return true;
    }
    return false;
}

struct TOp {
    enum TKind { SetValue, RemoveValue, CreateKey, RemoveKey } Kind;
    QString Key;
    TRegValue Value;
};

void Apply(TRegTree& tree, const TOp& op) {
    switch (op.Kind) {
    case TOp::SetValue:
        tree.SetValue(tree.Create(op.Key), op.Value);
        break;
    case TOp::RemoveValue: {
        const std::uint32_t key = tree.Find(op.Key);
        if (key == None) break;
        const std::uint32_t value = tree.FindValue(key, op.Value.Name);
        if (value != None) tree.RemoveValue(key, value);
        break;
    }
    case TOp::CreateKey:
        tree.Create(op.Key);
        break;
    case TOp::RemoveKey:
        if (!op.Key.isEmpty()) tree.Delete(tree.Find(op.Key));
        break;
    }
}

bool Refused(TLoadResult result) {
    return result != TLoadResult::Loaded && result != TLoadResult::Missing;
}

// Why a save does not write over a store it cannot use.
QString RefusalReason(TLoadResult result) {
    switch (result) {
    case TLoadResult::NotAFile:
        return QStringLiteral("the settings file is not a regular file");
    case TLoadResult::TooLarge:
        return QStringLiteral("the settings file is larger than 64 MB");
    default:
        return QStringLiteral("the settings file cannot be read");
    }
}

// Whether two looks at the store saw the same file, unchanged.
bool SameFile(const std::optional<TFileStatus>& a, const std::optional<TFileStatus>& b) {
    if (!a || !b) return !a && !b;
    return a->SameFileAs(*b) && a->Size == b->Size && a->MTimeNs == b->MTimeNs;
}

} // namespace

namespace {

std::mutex GReportLock;
TSaveFailureReport GSaveFailureReport; // under GReportLock
bool GSaveFailureReported = false;     // under GReportLock

void ReportSaveFailure(const QString& reason) {
    TSaveFailureReport report;
    {
        const std::lock_guard<std::mutex> hold(GReportLock);
        if (GSaveFailureReported) return;
        GSaveFailureReported = true;
        report = GSaveFailureReport;
    }
    // Without a report the failure stays the caller's to see (Flush's result).
    if (report) report(reason);
}

} // namespace

void SetSaveFailureReport(TSaveFailureReport report) {
    const std::lock_guard<std::mutex> hold(GReportLock);
    GSaveFailureReport = std::move(report);
    GSaveFailureReported = false;
}

QString RegistryFilePath() {
    // By the bytes mapping of paths, so that a folder whose name is not
    // UTF-8 is the folder opened.
    QString base = PathFromNative(qgetenv("XDG_CONFIG_HOME"));
    if (!base.startsWith(QLatin1Char('/'))) {
        QString home = PathFromNative(qgetenv("HOME"));
        if (!home.startsWith(QLatin1Char('/'))) home = QDir::homePath();
        base = home + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Pixorama/registry.reg");
}

struct TRegistry::TImpl {
    QString StorePath = RegistryFilePath();
    TRegTree Snapshot;
    bool SnapshotLoaded = false;
    // The file the snapshot was read from, when it was read whole and clean
    // or was missing, so that a save can tell nothing else wrote meanwhile.
    std::optional<TFileStatus> SnapshotSource;
    bool SnapshotClean = false;
    TLoadResult SnapshotResult = TLoadResult::Missing;
    QVector<TOp> Pending;
    QString Current;
    bool Open = false;

    void EnsureSnapshot() {
        if (SnapshotLoaded) return;
        TStoreLock lock(StorePath, false);
        const TLoaded loaded = LoadStore(StorePath, Snapshot);
        SnapshotSource = loaded.Source;
        SnapshotResult = loaded.Result;
        SnapshotClean = lock.Held() && !loaded.Damaged &&
                        (loaded.Result == TLoadResult::Loaded || loaded.Result == TLoadResult::Missing);
        SnapshotLoaded = true;
    }
    void Do(const TOp& op) {
        EnsureSnapshot();
        Apply(Snapshot, op);
        Pending.push_back(op);
    }
    std::uint32_t CurrentKey() {
        if (!Open) return None;
        EnsureSnapshot();
        return Snapshot.Find(Current);
    }
    QString Resolve(const QString& key) const {
        if (key.startsWith(QLatin1Char('\\')) || !Open) return NormalizePath(key);
        return NormalizePath(Current + QLatin1Char('\\') + key);
    }
    // Writes the pending changes; the reason when they could not be, else "".
    QString Write() {
        if (Pending.isEmpty()) return {};
        auto failed = [](int error) { return SystemErrorText(error ? error : EIO); };
        const qsizetype slash = StorePath.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            if (const int made = MakePath(StorePath.left(slash)); made != 0) return failed(made);
        TStoreLock lock(StorePath, true);
        if (!lock.Held()) return failed(lock.Error());
        // A store kept elsewhere through a link (a dotfile manager's) is
        // replaced where it is, and the link stays.
        const QString target = LinkDestination(StorePath);
        if (target.isEmpty()) return failed(ELOOP);
        // Merge into what is on disk now, so keys written by another program
        // since we read survive. When the file is still the one the snapshot
        // was read from, the snapshot with our changes is that merge.
        const bool same = SameFile(SnapshotSource, FileStatus(StorePath));
        const bool unchanged = SnapshotClean && same;
        // A file refused when the snapshot was read is not read again.
        if (same && SnapshotSource && Refused(SnapshotResult)) return RefusalReason(SnapshotResult);
        TRegTree onDisk;
        if (!unchanged) {
            const TLoaded loaded = LoadStore(StorePath, onDisk);
            if (Refused(loaded.Result)) return RefusalReason(loaded.Result);
            if (loaded.Damaged && !KeepDamaged(StorePath, onDisk.FileBytes())) return failed(errno);
            for (const TOp& op : Pending)
                Apply(onDisk, op);
        }
        // Written through the shared safe rewrite, which sees a short write
        // (a full disk, a file-size limit) that QSaveFile lets pass as a
        // truncated store.
        const QByteArray bytes = (unchanged ? Snapshot : onDisk).Serialize();
        int writeError = 0;
        const TReplaceResult written = ReplaceFileContents(target, [&](TNewFile& file) {
            if (file.Write(bytes)) return true;
            writeError = errno;
            return false;
        });
        if (!written.Ok()) return failed(written.Error ? written.Error : writeError);
        Pending.clear();
        if (!unchanged) Snapshot = std::move(onDisk);
        SnapshotSource = FileStatus(StorePath);
        SnapshotClean = SnapshotSource.has_value();
        return {};
    }
    bool Commit() {
        const QString reason = Write();
        if (reason.isEmpty()) return true;
        ReportSaveFailure(reason);
        return false;
    }
};

TRegistry::TRegistry() : FImpl(std::make_unique<TImpl>()) {}

TRegistry::~TRegistry() {
    CloseKey();
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    const QString path = FImpl->Resolve(key);
    FImpl->EnsureSnapshot();
    if (FImpl->Snapshot.Find(path) == None) {
        if (!canCreate) return false;
        FImpl->Do(TOp{TOp::CreateKey, path, {}});
    }
    if (FImpl->Open && path.toLower() != FImpl->Current.toLower()) FImpl->Commit();
    FImpl->Current = path;
    FImpl->Open = true;
    return true;
}

void TRegistry::CloseKey() {
    FImpl->Commit();
    FImpl->Open = false;
    FImpl->Current.clear();
}

bool TRegistry::Flush() {
    return FImpl->Commit();
}

QString TRegistry::CurrentPath() const {
    return FImpl->Open ? FImpl->Current : QString();
}
bool TRegistry::HasCurrentKey() const {
    return FImpl->Open;
}

bool TRegistry::KeyExists(const QString& key) {
    FImpl->EnsureSnapshot();
    return FImpl->Snapshot.Find(FImpl->Resolve(key)) != None;
}

bool TRegistry::DeleteKey(const QString& key) {
    const QString path = FImpl->Resolve(key);
    if (path.isEmpty()) return false;
    FImpl->EnsureSnapshot();
    if (FImpl->Snapshot.Find(path) == None) return false;
    FImpl->Do(TOp{TOp::RemoveKey, path, {}});
    const QString folded = path.toLower();
    const QString current = FImpl->Current.toLower();
    if (FImpl->Open && (current == folded || current.startsWith(folded + QLatin1Char('\\'))))
        FImpl->Open = false;
    return FImpl->Commit();
}

QStringList TRegistry::GetKeyNames() const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key == None ? QStringList() : FImpl->Snapshot.KeyNames(key);
}

bool TRegistry::ValueExists(const QString& name) const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key != None && FImpl->Snapshot.FindValue(key, name) != None;
}

bool TRegistry::DeleteValue(const QString& name) {
    if (!ValueExists(name)) return false;
    TRegValue v;
    v.Name = name;
    FImpl->Do(TOp{TOp::RemoveValue, FImpl->Current, v});
    return true;
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
    const std::uint32_t key = FImpl->CurrentKey();
    const std::uint32_t value = key == None ? None : FImpl->Snapshot.FindValue(key, name);
    return value == None ? rdUnknown : FImpl->Snapshot.TypeOf(value);
}

QStringList TRegistry::GetValueNames() const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key == None ? QStringList() : FImpl->Snapshot.ValueNames(key);
}

bool TRegistry::HoldsValues() const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key != None && FImpl->Snapshot.HoldsValues(key);
}

namespace {
[[noreturn]] void Fail(const QString& what, const QString& name) {
    throw ERegistryException(QStringLiteral("%1 \"%2\"").arg(what, name));
}

// The value of that name in the open key, or None.
std::uint32_t ValueOf(TRegistry::TImpl& impl, const QString& name) {
    const std::uint32_t key = impl.CurrentKey();
    return key == None ? None : impl.Snapshot.FindValue(key, name);
}
} // namespace

std::int32_t TRegistry::ReadInteger(const QString& name) const {
    const std::uint32_t value = ValueOf(*FImpl, name);
    if (value == None || FImpl->Snapshot.TypeOf(value) != rdInteger)
        Fail(QStringLiteral("Invalid data type for"), name);
    return static_cast<std::int32_t>(FImpl->Snapshot.NumberOf(value));
}

bool TRegistry::ReadBool(const QString& name) const {
    return ReadInteger(name) != 0;
}

QString TRegistry::ReadString(const QString& name) const {
    const std::uint32_t value = ValueOf(*FImpl, name);
    if (value == None) return QString();
    const TRegDataType type = FImpl->Snapshot.TypeOf(value);
    if (type != rdString && type != rdExpandString) Fail(QStringLiteral("Invalid data type for"), name);
    // Strings are paths as often as not: their bytes map as a path's do, so
    // a folder whose name is not UTF-8 comes back as it went in.
    return PathFromNative(FImpl->Snapshot.DataOf(value));
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
    const std::uint32_t value = ValueOf(*FImpl, name);
    if (value == None || FImpl->Snapshot.TypeOf(value) != rdBinary)
        Fail(QStringLiteral("Invalid data type for"), name);
    return FImpl->Snapshot.DataOf(value);
}

namespace {
void Write(TRegistry::TImpl& impl, TRegValue v) {
    if (!impl.Open) Fail(QStringLiteral("Failed to set data for"), v.Name);
    impl.Do(TOp{TOp::SetValue, impl.Current, std::move(v)});
}
} // namespace

void TRegistry::WriteInteger(const QString& name, std::int32_t value) {
    TRegValue v;
    v.Name = name;
    v.Type = rdInteger;
    v.Number = static_cast<std::uint32_t>(value);
    Write(*FImpl, v);
}

void TRegistry::WriteBool(const QString& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const QString& name, const QString& value) {
    TRegValue v;
    v.Name = name;
    v.Type = rdString;
    v.Data = NativeName(value);
    Write(*FImpl, v);
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
    TRegValue v;
    v.Name = name;
    v.Type = rdExpandString;
    v.Data = NativeName(value);
    Write(*FImpl, v);
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
    TRegValue v;
    v.Name = name;
    v.Type = rdBinary;
    v.Data = value;
    Write(*FImpl, v);
}

} // namespace lumi::platform
