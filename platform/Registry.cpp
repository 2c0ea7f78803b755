#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QVector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumi::platform {

namespace {

constexpr qint64 MaxStoreBytes = 64 * 1024 * 1024;
const QString StoreHeader = QStringLiteral("Lumiscope Registry 1");

struct TRegValue {
    QString Name;
    TRegDataType Type = rdUnknown;
    std::uint32_t Number = 0;
    QString Text;
    QByteArray Data;
};

struct TRegKey {
    QString Path; // as first written, for display and saving
    QVector<TRegValue> Values;

    int IndexOf(const QString& name) const {
        for (int i = 0; i < Values.size(); ++i)
            if (Values[i].Name.compare(name, Qt::CaseInsensitive) == 0) return i;
        return -1;
    }
};

// Key names are matched without regard to case, as the registry does.
QString Fold(const QString& path) {
    return path.toLower();
}

QString NormalizePath(const QString& path) {
    QStringList parts;
    for (const QString& p : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        parts << p;
    return parts.join(QLatin1Char('\\'));
}

struct TRegTree {
    QMap<QString, TRegKey> Keys; // folded path -> key

    TRegKey* Find(const QString& path) {
        auto it = Keys.find(Fold(path));
        return it == Keys.end() ? nullptr : &it.value();
    }
    TRegKey& Create(const QString& path) {
        // Parents exist wherever a child does.
        const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        QString acc;
        TRegKey* key = nullptr;
        for (const QString& p : parts) {
            acc = acc.isEmpty() ? p : acc + QLatin1Char('\\') + p;
            auto it = Keys.find(Fold(acc));
            if (it == Keys.end()) it = Keys.insert(Fold(acc), TRegKey{acc, {}});
            key = &it.value();
        }
        if (!key) {
            auto it = Keys.find(QString());
            if (it == Keys.end()) it = Keys.insert(QString(), TRegKey{});
            key = &it.value();
        }
        return *key;
    }
    bool Exists(const QString& path) {
        if (path.isEmpty()) return true;
        return Find(path) != nullptr;
    }
    void Delete(const QString& path) {
        const QString folded = Fold(path);
        const QString prefix = folded + QLatin1Char('\\');
        for (auto it = Keys.begin(); it != Keys.end();) {
            if (it.key() == folded || it.key().startsWith(prefix))
                it = Keys.erase(it);
            else
                ++it;
        }
    }
};

// --- text form ---------------------------------------------------------

QString Quote(const QString& s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : s) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case 0:
            out += QLatin1String("\\0");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Parses a quoted text at pos; pos moves past the closing quote.
bool Unquote(const QString& line, int& pos, QString& out) {
    if (pos >= line.size() || line[pos] != QLatin1Char('"')) return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        QChar c = line[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return true;
        }
        if (c == QLatin1Char('\\')) {
            if (++pos >= line.size()) return false;
            switch (line[pos].unicode()) {
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case '0':
                out += QChar(0);
                break;
            default:
                out += line[pos];
            }
        } else {
            out += c;
        }
    }
    return false;
}

QString FormatValue(const TRegValue& v) {
    QString line = v.Name.isEmpty() ? QStringLiteral("@") : Quote(v.Name);
    line += QLatin1Char('=');
    switch (v.Type) {
    case rdInteger:
        line += QStringLiteral("dword:%1").arg(v.Number, 8, 16, QLatin1Char('0'));
        break;
    case rdString:
        line += Quote(v.Text);
        break;
    case rdExpandString:
        line += QLatin1String("expand:") + Quote(v.Text);
        break;
    case rdBinary:
    case rdUnknown: {
        line += QLatin1String("hex:");
        QStringList bytes;
        for (unsigned char b : v.Data)
            bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
        line += bytes.join(QLatin1Char(','));
        break;
    }
    }
    return line;
}

bool ParseValue(const QString& line, TRegValue& v) {
    int pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        v.Name.clear();
        pos = 1;
    } else if (!Unquote(line, pos, v.Name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != QLatin1Char('=')) return false;
    ++pos;
    const QString rest = line.mid(pos);
    if (rest.startsWith(QLatin1String("dword:"))) {
        const QString hex = rest.mid(6).trimmed();
        if (hex.isEmpty() || hex.size() > 8) return false;
        bool ok = false;
        v.Number = hex.toUInt(&ok, 16);
        v.Type = rdInteger;
        return ok;
    }
    if (rest.startsWith(QLatin1String("expand:"))) {
        int p = pos + 7;
        v.Type = rdExpandString;
        return Unquote(line, p, v.Text);
    }
    if (rest.startsWith(QLatin1String("hex:"))) {
        v.Type = rdBinary;
        v.Data.clear();
        const QString body = rest.mid(4).trimmed();
        if (body.isEmpty()) return true;
        for (const QString& b : body.split(QLatin1Char(','))) {
            bool ok = false;
            uint byte = b.trimmed().toUInt(&ok, 16);
            if (!ok || byte > 255) return false;
            v.Data.append(static_cast<char>(byte));
        }
        return true;
    }
    if (rest.startsWith(QLatin1Char('"'))) {
        v.Type = rdString;
        return Unquote(line, pos, v.Text);
    }
    return false;
}

// Lines that cannot be understood are skipped: a damaged store loses only
// what is damaged.
TRegTree Parse(const QByteArray& bytes) {
    TRegTree tree;
    TRegKey* current = nullptr;
    const QString text = QString::fromUtf8(bytes);
    for (QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        QString line = raw.toString();
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line == StoreHeader) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString path = NormalizePath(line.mid(1, line.size() - 2));
            current = path.isEmpty() ? nullptr : &tree.Create(path);
            continue;
        }
        if (!current) continue;
        TRegValue v;
        if (!ParseValue(line, v)) continue;
        int i = current->IndexOf(v.Name);
        if (i >= 0)
            current->Values[i] = v;
        else
            current->Values.push_back(v);
    }
    return tree;
}

QByteArray Serialize(const TRegTree& tree) {
    QString out = StoreHeader + QLatin1Char('\n');
    for (const TRegKey& key : tree.Keys) {
        if (key.Path.isEmpty()) continue;
        out += QLatin1String("\n[") + key.Path + QLatin1String("]\n");
        for (const TRegValue& v : key.Values)
            out += FormatValue(v) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// --- the file under its lock -------------------------------------------

class TStoreLock {
public:
    TStoreLock(const QString& storePath, bool exclusive) {
        const QByteArray lockName = QFile::encodeName(storePath + QStringLiteral(".lock"));
        FFd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd >= 0 && ::flock(FFd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~TStoreLock() {
        if (FFd >= 0) ::close(FFd); // closing releases the lock
    }
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
};

enum class TLoadResult { Loaded, Missing, Unreadable };

TLoadResult LoadStore(const QString& path, TRegTree& tree) {
    tree = TRegTree{};
    QFile file(path);
    if (!file.exists()) return TLoadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) return TLoadResult::Unreadable;
    if (file.size() > MaxStoreBytes) return TLoadResult::Unreadable;
    tree = Parse(file.readAll());
    return TLoadResult::Loaded;
}

struct TOp {
    enum TKind { SetValue, RemoveValue, CreateKey, RemoveKey } Kind;
    QString Key;
    TRegValue Value;
};

void Apply(TRegTree& tree, const TOp& op) {
    switch (op.Kind) {
    case TOp::SetValue: {
        TRegKey& key = tree.Create(op.Key);
        int i = key.IndexOf(op.Value.Name);
        if (i >= 0)
            key.Values[i] = op.Value;
        else
            key.Values.push_back(op.Value);
        break;
    }
    case TOp::RemoveValue:
        if (TRegKey* key = tree.Find(op.Key)) {
            int i = key->IndexOf(op.Value.Name);
            if (i >= 0) key->Values.remove(i);
        }
        break;
    case TOp::CreateKey:
        tree.Create(op.Key);
        break;
    case TOp::RemoveKey:
        tree.Delete(op.Key);
        break;
    }
}

} // namespace

QString RegistryFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Pixorama/registry.reg");
}

struct TRegistry::TImpl {
    QString StorePath = RegistryFilePath();
    TRegTree Snapshot;
    bool SnapshotLoaded = false;
    QVector<TOp> Pending;
    QString Current;
    bool Open = false;

    void EnsureSnapshot() {
        if (SnapshotLoaded) return;
        TStoreLock lock(StorePath, false);
        LoadStore(StorePath, Snapshot);
        SnapshotLoaded = true;
    }
    void Do(const TOp& op) {
        EnsureSnapshot();
        Apply(Snapshot, op);
        Pending.push_back(op);
    }
    const TRegKey* CurrentKey() {
        if (!Open) return nullptr;
        EnsureSnapshot();
        return Snapshot.Find(Current);
    }
    QString Resolve(const QString& key) const {
        if (key.startsWith(QLatin1Char('\\')) || !Open) return NormalizePath(key);
        return NormalizePath(Current + QLatin1Char('\\') + key);
    }
    bool Commit() {
        if (Pending.isEmpty()) return true;
        QDir().mkpath(QFileInfo(StorePath).absolutePath());
        TStoreLock lock(StorePath, true);
        if (!lock.Held()) return false;
        // Merge into what is on disk now, so keys written by another program
        // since we read survive.
        TRegTree onDisk;
        if (LoadStore(StorePath, onDisk) == TLoadResult::Unreadable) return false;
        for (const TOp& op : Pending)
            Apply(onDisk, op);
        QSaveFile out(StorePath);
        if (!out.open(QIODevice::WriteOnly)) return false;
        const QByteArray bytes = Serialize(onDisk);
        if (out.write(bytes) != bytes.size()) {
            out.cancelWriting();
            return false;
        }
        if (!out.commit()) return false;
        Pending.clear();
        Snapshot = onDisk;
        return true;
    }
};

TRegistry::TRegistry() : FImpl(std::make_unique<TImpl>()) {}

TRegistry::~TRegistry() {
    CloseKey();
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    const QString path = FImpl->Resolve(key);
    FImpl->EnsureSnapshot();
    if (!FImpl->Snapshot.Exists(path)) {
        if (!canCreate) return false;
        FImpl->Do(TOp{TOp::CreateKey, path, {}});
    }
    if (FImpl->Open && Fold(path) != Fold(FImpl->Current)) FImpl->Commit();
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
    return FImpl->Snapshot.Exists(FImpl->Resolve(key));
}

bool TRegistry::DeleteKey(const QString& key) {
    const QString path = FImpl->Resolve(key);
    if (path.isEmpty()) return false;
    FImpl->EnsureSnapshot();
    if (!FImpl->Snapshot.Find(path)) return false;
    FImpl->Do(TOp{TOp::RemoveKey, path, {}});
    if (FImpl->Open && (Fold(FImpl->Current) == Fold(path) ||
                        Fold(FImpl->Current).startsWith(Fold(path) + QLatin1Char('\\'))))
        FImpl->Open = false;
    return FImpl->Commit();
}

QStringList TRegistry::GetKeyNames() const {
    QStringList names;
    if (!FImpl->Open) return names;
    FImpl->EnsureSnapshot();
    // The root's subkeys are the paths without a separator.
    const QString prefix = FImpl->Current.isEmpty() ? QString() : Fold(FImpl->Current) + QLatin1Char('\\');
    for (auto it = FImpl->Snapshot.Keys.cbegin(); it != FImpl->Snapshot.Keys.cend(); ++it) {
        if (it.key().size() > prefix.size() && it.key().startsWith(prefix) &&
            !it.key().mid(prefix.size()).contains(QLatin1Char('\\')))
            names << it.value().Path.mid(prefix.size());
    }
    return names;
}

bool TRegistry::ValueExists(const QString& name) const {
    const TRegKey* key = FImpl->CurrentKey();
    return key && key->IndexOf(name) >= 0;
}

bool TRegistry::DeleteValue(const QString& name) {
    if (!ValueExists(name)) return false;
    TRegValue v;
    v.Name = name;
    FImpl->Do(TOp{TOp::RemoveValue, FImpl->Current, v});
    return true;
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
    const TRegKey* key = FImpl->CurrentKey();
    if (!key) return rdUnknown;
    int i = key->IndexOf(name);
    return i < 0 ? rdUnknown : key->Values[i].Type;
}

QStringList TRegistry::GetValueNames() const {
    QStringList names;
    if (const TRegKey* key = FImpl->CurrentKey())
        for (const TRegValue& v : key->Values)
            names << v.Name;
    return names;
}

namespace {
[[noreturn]] void Fail(const QString& what, const QString& name) {
    throw ERegistryException(QStringLiteral("%1 \"%2\"").arg(what, name));
}
} // namespace

std::int32_t TRegistry::ReadInteger(const QString& name) const {
    const TRegKey* key = FImpl->CurrentKey();
    int i = key ? key->IndexOf(name) : -1;
    if (i < 0 || key->Values[i].Type != rdInteger) Fail(QStringLiteral("Invalid data type for"), name);
    return static_cast<std::int32_t>(key->Values[i].Number);
}

bool TRegistry::ReadBool(const QString& name) const {
    return ReadInteger(name) != 0;
}

QString TRegistry::ReadString(const QString& name) const {
    const TRegKey* key = FImpl->CurrentKey();
    int i = key ? key->IndexOf(name) : -1;
    if (i < 0) return QString();
    const TRegValue& v = key->Values[i];
    if (v.Type != rdString && v.Type != rdExpandString) Fail(QStringLiteral("Invalid data type for"), name);
    return v.Text;
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
    const TRegKey* key = FImpl->CurrentKey();
    int i = key ? key->IndexOf(name) : -1;
    if (i < 0 || key->Values[i].Type != rdBinary) Fail(QStringLiteral("Invalid data type for"), name);
    return key->Values[i].Data;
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
    v.Text = value;
    Write(*FImpl, v);
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
    TRegValue v;
    v.Name = name;
    v.Type = rdExpandString;
    v.Text = value;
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
