/*
 * Implements TRegistry on top of a TRegStore that holds the whole key tree in memory. Reads look
 * values up in that tree. Each change is passed to the store as a TRegOp, which applies it at once
 * and queues it for the next Commit. An open key is only a remembered path that is resolved to a
 * record on each call, so a key deleted under it reads as empty. Commits happen when a different
 * key is opened, on CloseKey (and so on destruction), after DeleteKey and on Flush.
 */
#include "platform/Registry.h"

#include "platform/NativeNames.h"
#include "platform/RegistryStore.h"

namespace lumi::platform {

struct TRegistry::TImpl {
    TRegStore Store{RegistryFilePath()};
    QString Current;
    bool Open = false;

    const TRegTree& Tree() { return Store.Tree(); }
    void Do(const TRegOp& op) { Store.Do(op); }
    bool Commit() { return Store.Commit(); }
    // Gives NoRecord when no key is open or when the open key's path is no longer in the tree.
    std::uint32_t CurrentKey() {
        if (!Open) return NoRecord;
        return Tree().Find(Current);
    }
    QString Resolve(const QString& key) const {
        // A relative key is joined to the open key with a backslash: with "\Software\Pixorama"
        // open, "Views" becomes "\Software\Pixorama\Views" before it is normalized. With no key
        // open, a relative key is normalized as it stands.
        if (key.startsWith(QLatin1Char('\\')) || !Open) return NormalizeKeyPath(key);
        return NormalizeKeyPath(Current + QLatin1Char('\\') + key);
    }
};

TRegistry::TRegistry() : FImpl(std::make_unique<TImpl>()) {}

TRegistry::~TRegistry() {
    CloseKey();
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    const QString path = FImpl->Resolve(key);
    if (FImpl->Tree().Find(path) == NoRecord) {
        if (!canCreate) return false;
        FImpl->Do(TRegOp{TRegOp::CreateKey, path, {}});
    }
    // Paths are compared case-folded, so reopening the same key in other case keeps its changes
    // pending. Switching to another key commits first; the result is not checked here, because a
    // failure goes to the save-failure report.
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

// The flag is cleared on both the normal and the throwing path, so an exception from fn never
// leaves later writes taken as read.
void TRegistry::AsRead(const std::function<void()>& fn) {
    FImpl->Store.SetAsRead(true);
    try {
        fn();
    } catch (...) {
        FImpl->Store.SetAsRead(false);
        throw;
    }
    FImpl->Store.SetAsRead(false);
}

bool TRegistry::InUseElsewhere() const {
    return FImpl->Store.InUse();
}

QString TRegistry::CurrentPath() const {
    return FImpl->Open ? FImpl->Current : QString();
}
bool TRegistry::HasCurrentKey() const {
    return FImpl->Open;
}

bool TRegistry::KeyExists(const QString& key) {
    return FImpl->Tree().Find(FImpl->Resolve(key)) != NoRecord;
}

bool TRegistry::DeleteKey(const QString& key) {
    const QString path = FImpl->Resolve(key);
    if (path.isEmpty()) return false;
    if (FImpl->Tree().Find(path) == NoRecord) return false;
    FImpl->Do(TRegOp{TRegOp::RemoveKey, path, {}});
    const QString folded = path.toLower();
    const QString current = FImpl->Current.toLower();
    // When the deleted key is the open one or lies below it (compared case-folded, through the
    // trailing backslash), the key is marked closed. Later writes then throw instead of recreating
    // it.
    if (FImpl->Open && (current == folded || current.startsWith(folded + QLatin1Char('\\'))))
        FImpl->Open = false;
    return FImpl->Commit();
}

QStringList TRegistry::GetKeyNames() const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key == NoRecord ? QStringList() : FImpl->Tree().KeyNames(key);
}

bool TRegistry::ValueExists(const QString& name) const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key != NoRecord && FImpl->Tree().FindValue(key, name) != NoRecord;
}

bool TRegistry::DeleteValue(const QString& name) {
    // The removal is only queued here; it is written with the next commit.
    if (!ValueExists(name)) return false;
    TRegValue v;
    v.Name = name;
    FImpl->Do(TRegOp{TRegOp::RemoveValue, FImpl->Current, v});
    return true;
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
    const std::uint32_t key = FImpl->CurrentKey();
    const std::uint32_t value = key == NoRecord ? NoRecord : FImpl->Tree().FindValue(key, name);
    return value == NoRecord ? rdUnknown : FImpl->Tree().TypeOf(value);
}

QStringList TRegistry::GetValueNames() const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key == NoRecord ? QStringList() : FImpl->Tree().ValueNames(key);
}

bool TRegistry::HoldsValues() const {
    const std::uint32_t key = FImpl->CurrentKey();
    return key != NoRecord && FImpl->Tree().HoldsValues(key);
}

namespace {
[[noreturn]] void Fail(const QString& what, const QString& name) {
    throw ERegistryException(QStringLiteral("%1 \"%2\"").arg(what, name));
}

// The value of that name in the open key, or NoRecord.
std::uint32_t ValueOf(TRegistry::TImpl& impl, const QString& name) {
    const std::uint32_t key = impl.CurrentKey();
    return key == NoRecord ? NoRecord : impl.Tree().FindValue(key, name);
}
} // namespace

std::int32_t TRegistry::ReadInteger(const QString& name) const {
    const std::uint32_t value = ValueOf(*FImpl, name);
    if (value == NoRecord || FImpl->Tree().TypeOf(value) != rdInteger)
        Fail(QStringLiteral("Invalid data type for"), name);
    // The stored number is unsigned 32-bit, and the cast gives back the signed value that
    // WriteInteger stored, for example 4294967295 reads as -1.
    return static_cast<std::int32_t>(FImpl->Tree().NumberOf(value));
}

bool TRegistry::ReadBool(const QString& name) const {
    return ReadInteger(name) != 0;
}

QString TRegistry::ReadString(const QString& name) const {
    const std::uint32_t value = ValueOf(*FImpl, name);
    if (value == NoRecord) return QString();
    const TRegDataType type = FImpl->Tree().TypeOf(value);
    if (type != rdString && type != rdExpandString) Fail(QStringLiteral("Invalid data type for"), name);
    // Strings are paths as often as not: their bytes map as a path's do, so
    // a folder whose name is not UTF-8 comes back as it went in.
    return PathFromNative(FImpl->Tree().DataOf(value));
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
    const std::uint32_t value = ValueOf(*FImpl, name);
    if (value == NoRecord || FImpl->Tree().TypeOf(value) != rdBinary)
        Fail(QStringLiteral("Invalid data type for"), name);
    return FImpl->Tree().DataOf(value);
}

namespace {
void Write(TRegistry::TImpl& impl, TRegValue v) {
    // Open is checked rather than CurrentKey, so a write to an open key that has since vanished
    // recreates it through the Create step of SetValue.
    if (!impl.Open) Fail(QStringLiteral("Failed to set data for"), v.Name);
    // A value written as this object already holds it is no change of its
    // own: it is not written back over what another program may have made
    // of it since this object read the store.
    if (const std::uint32_t key = impl.CurrentKey(); key != NoRecord && impl.Tree().Holds(key, v)) return;
    impl.Do(TRegOp{TRegOp::SetValue, impl.Current, std::move(v)});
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
    // Stored as native bytes, the reverse of the PathFromNative mapping in ReadString.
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
