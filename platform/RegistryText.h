// The settings store's text form and the tree of keys it reads into: a
// section per key ("[Software\\Pixorama]") and a typed line per value,
// quoted so that any bytes survive, parsed into a compact tree in which
// every name and datum points into the file's own bytes where it can, and
// serialised back in the order of the keys' folded paths. Nothing here
// touches the disk; the store file (RegistryStore.h) hands bytes in and takes
// bytes out, and lines that cannot be understood are dropped, never fatal.
#pragma once

// For TRegDataType, which every layer of the store shares.
#include "platform/Registry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace lumi::platform {

// What a loaded store may hold in memory, its file's bytes included. A store
// under the size limit made of little else but key names (a key thousands of
// levels deep, millions of tiny keys) could take several times that; it is
// refused as unreadable instead.
constexpr std::size_t MaxTreeBytes = std::size_t(320) << 20;
// No key or value: what the tree's lookups give when nothing has that name.
constexpr std::uint32_t NoRecord = 0xFFFFFFFFu;

// A value as a caller gives it.
struct TRegValue {
    QString Name;
    TRegDataType Type = rdUnknown;
    std::uint32_t Number = 0;
    // A string's bytes as stored (UTF-8 where they are valid), or binary data.
    QByteArray Data;
};

// A key path with single backslashes between its names and none at its ends.
QString NormalizeKeyPath(const QString& path);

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
    // Whether the key holds v already: its name spelt the same, its type and
    // its data.
    bool Holds(std::uint32_t key, const TRegValue& v) const;

    QByteArray Serialize() const;

private:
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
        TRef InFile(qsizetype off, qsizetype len) const {
            return TRef{std::uint32_t(off), std::uint32_t(len)};
        }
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

    // Open addressing over record numbers, whose records keep their hashes.
    class TIndex {
    public:
        template <class Eq> std::uint32_t Find(std::uint32_t hash, Eq eq) const {
            if (FSlots.empty()) return NoRecord;
            const std::size_t mask = FSlots.size() - 1;
            for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
                const std::uint32_t id = FSlots[i];
                if (id == NoRecord) return NoRecord;
                if (id != Dead && eq(id)) return id;
            }
        }
        // id must not be there yet.
        template <class HashOfId> void Insert(std::uint32_t hash, std::uint32_t id, HashOfId hashOf) {
            if ((FUsed + 1) * 2 > FSlots.size()) Rebuild(hashOf);
            const std::size_t mask = FSlots.size() - 1;
            std::size_t i = hash & mask;
            while (FSlots[i] != NoRecord && FSlots[i] != Dead)
                i = (i + 1) & mask;
            if (FSlots[i] == NoRecord) ++FUsed;
            FSlots[i] = id;
            ++FLive;
        }
        void Remove(std::uint32_t hash, std::uint32_t id) {
            if (FSlots.empty()) return;
            const std::size_t mask = FSlots.size() - 1;
            for (std::size_t i = hash & mask; FSlots[i] != NoRecord; i = (i + 1) & mask)
                if (FSlots[i] == id) {
                    FSlots[i] = Dead;
                    --FLive;
                    return;
                }
        }
        std::size_t Bytes() const { return FSlots.capacity() * sizeof(std::uint32_t); }

    private:
        static constexpr std::uint32_t Dead = NoRecord - 1;
        template <class HashOfId> void Rebuild(HashOfId hashOf) {
            std::size_t size = 16;
            while (size < (FLive + 1) * 4)
                size *= 2;
            std::vector<std::uint32_t> old(size, NoRecord);
            old.swap(FSlots);
            FUsed = FLive = 0;
            const std::size_t mask = size - 1;
            for (const std::uint32_t id : old) {
                if (id == NoRecord || id == Dead) continue;
                std::size_t i = hashOf(id) & mask;
                while (FSlots[i] != NoRecord)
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

    struct TNode {
        TRef Name; // as first written
        TRef Folded;
        TRef Path; // the path from the root as first written
        std::uint32_t Hash = 0;
        std::uint32_t Parent = NoRecord;
        std::uint32_t FirstChild = NoRecord, LastChild = NoRecord, Next = NoRecord;
        std::uint32_t FirstValue = NoRecord, LastValue = NoRecord;
        bool Sectioned = false; // has a section of its own in the file
        bool Gone = false;
    };
    struct TValueRec {
        TRef Name, Folded, Data;
        std::uint32_t Hash = 0;
        std::uint32_t Key = NoRecord;
        std::uint32_t Number = 0;
        std::uint32_t Next = NoRecord;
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
    // empty ones; NoRecord when a load goes over its budget on the way.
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

} // namespace lumi::platform
