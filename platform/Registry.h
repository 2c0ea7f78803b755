// The per-user settings store ("HKEY_CURRENT_USER"): keys, subkeys and typed
// values in one text file under the XDG config folder. Changes are collected
// while a key is open and written when it is closed, under a file lock and
// through a temporary file renamed over the old one, so a crash never leaves a
// half-written store and two programs never lose each other's keys; a store
// that is a link is replaced where the link leads, and the link stays, but
// only a link of the running user's own is followed. A damaged
// store loses only its damaged lines, and its original bytes are kept beside
// it before it is first written over; a store that cannot be read (or would
// take too much memory to hold), is no regular file or is over 64 MB reads as
// missing values and is left alone.
// Three layers, one unit each: the text form and the tree of keys
// (RegistryText.h), the file with its lock (RegistryStore.h), and here the
// registry object that programs use.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace lumi::platform {

enum TRegDataType : std::uint8_t { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class ERegistryException : public std::runtime_error {
public:
    explicit ERegistryException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The store's file: ${XDG_CONFIG_HOME:-~/.config}/Pixorama/registry.reg.
// Browser and setup both take it from here.
QString RegistryFilePath();

// Who tells the user that changes could not be written, and why (the
// system's reason). It is called for the first failed write of the process
// only, on whichever thread wrote; setting it starts counting anew.
using TSaveFailureReport = std::function<void(const QString& reason)>;
void SetSaveFailureReport(TSaveFailureReport report);

class TRegistry {
public:
    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // A path starting with a backslash is taken from the root, any other
    // relative to the open key. Returns whether the key is open afterwards.
    bool OpenKey(const QString& key, bool canCreate);
    // Writes what changed since the key was opened; a failure goes to the
    // save-failure report.
    void CloseKey();
    QString CurrentPath() const;
    bool HasCurrentKey() const;

    bool KeyExists(const QString& key);
    // Deletes the key with all its values and subkeys.
    bool DeleteKey(const QString& key);
    QStringList GetKeyNames() const;

    bool ValueExists(const QString& name) const;
    bool DeleteValue(const QString& name);
    TRegDataType GetDataType(const QString& name) const;
    QStringList GetValueNames() const;
    // Whether the open key or any key below it holds a value, at any depth.
    bool HoldsValues() const;

    // Integer and Boolean reads fail (ERegistryException) when the value is
    // missing or not a DWORD. A string read gives "" for a missing value,
    // accepts plain and expandable strings and fails for other types.
    std::int32_t ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const;
    QString ReadString(const QString& name) const;
    QByteArray ReadBinaryData(const QString& name) const;

    // Writes fail (ERegistryException) when no key is open.
    void WriteInteger(const QString& name, std::int32_t value);
    void WriteBool(const QString& name, bool value);
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    void WriteBinaryData(const QString& name, const QByteArray& value);

    // Commits pending changes now; false when the store could not be written.
    bool Flush();

    // Runs fn with its writes taken as what this object read, not as changes
    // of its own: they shape the keys and values it holds, which later
    // writes are measured against, so that a program that read a value as
    // missing and took a default does not write that default over another
    // program's value later. Deletions inside fn are left out. A save made
    // while no other program has written the store since this object read it
    // writes the store as this object holds it, these values included.
    void AsRead(const std::function<void()>& fn);

    // Whether another program held the store longer than a reading waits
    // (about two seconds) when this object read it. It was then read
    // without the lock, as it was; this object writes nothing, and its
    // failed saves are not reported, since its user has been told once.
    bool InUseElsewhere() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

} // namespace lumi::platform
