#include "platform/Registry.h"

#include "platform/FileSystem.h"
#include "platform/NativeNames.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QVector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumi::platform {

namespace {

constexpr qint64 MaxStoreBytes = 64 * 1024 * 1024;
const QByteArray StoreHeader = QByteArrayLiteral("Lumiscope Registry 1");

struct TRegValue {
    QString Name;
    TRegDataType Type = rdUnknown;
    std::uint32_t Number = 0;
    // A string's bytes as stored (UTF-8 where they are valid), or binary data.
    QByteArray Data;
};

// Key paths and value names are matched without regard to case, as the
// registry does.
QString Fold(const QString& path) {
    return path.toLower();
}

struct TRegKey {
    QString Path; // as first written, for display and saving
    QVector<TRegValue> Values;
    QHash<QString, int> Index; // folded name -> position in Values

    int IndexOf(const QString& name) const { return Index.value(Fold(name), -1); }
    void Set(const TRegValue& v) {
        const QString folded = Fold(v.Name);
        auto it = Index.find(folded);
        if (it != Index.end()) {
            Values[it.value()] = v;
            return;
        }
        Index.insert(folded, int(Values.size()));
        Values.push_back(v);
    }
    void Remove(int i) {
        Values.remove(i);
        Index.clear();
        for (int j = 0; j < Values.size(); ++j)
            Index.insert(Fold(Values[j].Name), j);
    }
};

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
            if (it == Keys.end()) it = Keys.insert(Fold(acc), TRegKey{acc, {}, {}});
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

void Quote(QByteArray& out, const QByteArray& s) {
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

void FormatValue(QByteArray& out, const TRegValue& v) {
    static const char hex[] = "0123456789abcdef";
    if (v.Name.isEmpty())
        out += '@';
    else
        Quote(out, v.Name.toUtf8());
    out += '=';
    switch (v.Type) {
    case rdInteger:
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4)
            out += hex[(v.Number >> shift) & 15];
        break;
    case rdString:
        Quote(out, v.Data);
        break;
    case rdExpandString:
        out += "expand:";
        Quote(out, v.Data);
        break;
    case rdBinary:
    case rdUnknown: {
        out += "hex:";
        for (qsizetype i = 0; i < v.Data.size(); ++i) {
            if (i) out += ',';
            const auto b = static_cast<unsigned char>(v.Data[i]);
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        break;
    }
    }
    out += '\n';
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

bool ParseValue(QByteArrayView line, TRegValue& v) {
    qsizetype pos = 0;
    if (line.startsWith('@')) {
        v.Name.clear();
        pos = 1;
    } else {
        QByteArray name;
        if (!Unquote(line, pos, name)) return false;
        v.Name = QString::fromUtf8(name);
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    const QByteArrayView rest = line.sliced(pos);
    if (rest.startsWith("dword:")) {
        v.Type = rdInteger;
        return ParseHexNumber(rest.sliced(6), v.Number);
    }
    if (rest.startsWith("expand:")) {
        qsizetype p = pos + 7;
        v.Type = rdExpandString;
        return Unquote(line, p, v.Data) && p == line.size();
    }
    if (rest.startsWith("hex:")) {
        v.Type = rdBinary;
        v.Data.clear();
        const QByteArrayView body = rest.sliced(4).trimmed();
        if (body.isEmpty()) return true;
        v.Data.reserve(body.size() / 3 + 1);
        for (qsizetype i = 0; i <= body.size();) {
            qsizetype comma = body.indexOf(',', i);
            if (comma < 0) comma = body.size();
            std::uint32_t byte = 0;
            if (!ParseHexNumber(body.sliced(i, comma - i), byte) || byte > 255) return false;
            v.Data.append(static_cast<char>(byte));
            i = comma + 1;
        }
        return true;
    }
    if (rest.startsWith('"')) {
        v.Type = rdString;
        return Unquote(line, pos, v.Data) && pos == line.size();
    }
    return false;
}

// Lines that cannot be understood are skipped: a damaged store loses only
// what is damaged. damaged tells whether there were any.
TRegTree Parse(const QByteArray& bytes, bool& damaged) {
    TRegTree tree;
    damaged = false;
    TRegKey* current = nullptr;
    const QByteArrayView all(bytes);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0) end = all.size();
        QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith(';') || line == QByteArrayView(StoreHeader)) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            const QString path = NormalizePath(QString::fromUtf8(line.sliced(1, line.size() - 2)));
            current = path.isEmpty() ? nullptr : &tree.Create(path);
            if (!current) damaged = true;
            continue;
        }
        TRegValue v;
        if (!current || !ParseValue(line, v)) {
            damaged = true;
            continue;
        }
        current->Set(v);
    }
    return tree;
}

QByteArray Serialize(const TRegTree& tree) {
    QByteArray out;
    out += StoreHeader;
    out += '\n';
    for (const TRegKey& key : tree.Keys) {
        if (key.Path.isEmpty()) continue;
        out += "\n[";
        out += key.Path.toUtf8();
        out += "]\n";
        for (const TRegValue& v : key.Values)
            FormatValue(out, v);
    }
    return out;
}

// --- the file under its lock -------------------------------------------

class TStoreLock {
public:
    TStoreLock(const QString& storePath, bool exclusive) {
        const QByteArray lockName = QFile::encodeName(storePath + QStringLiteral(".lock"));
        // Not blocking on a FIFO that sits where the lock should be.
        FFd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (FFd < 0) {
            FError = errno;
            return;
        }
        struct stat st {};
        if (::fstat(FFd, &st) != 0)
            FError = errno;
        else if (!S_ISREG(st.st_mode))
            FError = EINVAL;
        else if (::flock(FFd, exclusive ? LOCK_EX : LOCK_SH) != 0)
            FError = errno;
        if (FError != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~TStoreLock() {
        if (FFd >= 0) ::close(FFd); // closing releases the lock
    }
    bool Held() const { return FFd >= 0; }
    int Error() const { return FError; }

private:
    int FFd = -1;
    int FError = 0;
};

enum class TLoadResult { Loaded, Missing, Unreadable, NotAFile, TooLarge };

struct TLoaded {
    TLoadResult Result = TLoadResult::Missing;
    bool Damaged = false;
    QByteArray Bytes; // what was read, for keeping a damaged store
};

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
        QFile::encodeName(path).constData(), reason);
}

TLoaded LoadStore(const QString& path, TRegTree& tree) {
    tree = TRegTree{};
    TLoaded loaded;
    auto refuse = [&](int fd, TLoadResult why) {
        if (fd >= 0) ::close(fd);
        loaded.Result = why;
        SayOnce(path, why);
        return loaded;
    };
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so a FIFO or a device at the path cannot hold the start.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refuse(fd, errno == ENOENT ? TLoadResult::Missing : TLoadResult::Unreadable);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(fd, TLoadResult::NotAFile);
    if (st.st_size > MaxStoreBytes) return refuse(fd, TLoadResult::TooLarge);
    // Whatever size the file claims, no more than the limit is read.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size) + 1);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(fd, TLoadResult::Unreadable);
        if (n == 0) break;
        bytes.append(chunk, n);
        if (bytes.size() > MaxStoreBytes) return refuse(fd, TLoadResult::TooLarge);
    }
    ::close(fd);
    tree = Parse(bytes, loaded.Damaged);
    loaded.Result = TLoadResult::Loaded;
    if (loaded.Damaged) loaded.Bytes = std::move(bytes);
    return loaded;
}

// Keeps a damaged store's bytes beside it before it is written over.
bool KeepDamaged(const QString& path, const QByteArray& bytes) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = path + QStringLiteral(".damaged-") + stamp;
        if (attempt) name += QStringLiteral("-%1").arg(attempt);
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool ok = WriteAll(fd, bytes.constData(), std::size_t(bytes.size()));
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(QFile::encodeName(name).constData());
            return false;
        }
        std::fprintf(stderr,
                     "Pixorama: the settings file %s had lines that could not be read; the lines that could "
                     "are kept, and the original file is saved as %s.\n",
                     QFile::encodeName(path).constData(), QFile::encodeName(name).constData());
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
    case TOp::SetValue: {
        tree.Create(op.Key).Set(op.Value);
        break;
    }
    case TOp::RemoveValue:
        if (TRegKey* key = tree.Find(op.Key)) {
            int i = key->IndexOf(op.Value.Name);
            if (i >= 0) key->Remove(i);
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
    // Writes the pending changes; the reason when they could not be, else "".
    QString Write() {
        if (Pending.isEmpty()) return {};
        auto failed = [](int error) { return QString::fromLocal8Bit(std::strerror(error ? error : EIO)); };
        if (!QDir().mkpath(QFileInfo(StorePath).absolutePath())) return failed(errno);
        TStoreLock lock(StorePath, true);
        if (!lock.Held()) return failed(lock.Error());
        // Merge into what is on disk now, so keys written by another program
        // since we read survive.
        TRegTree onDisk;
        const TLoaded loaded = LoadStore(StorePath, onDisk);
        switch (loaded.Result) {
        case TLoadResult::Loaded:
        case TLoadResult::Missing:
            break;
        case TLoadResult::NotAFile:
            return QStringLiteral("the settings file is not a regular file");
        case TLoadResult::TooLarge:
            return QStringLiteral("the settings file is larger than 64 MB");
        case TLoadResult::Unreadable:
            return QStringLiteral("the settings file cannot be read");
        }
        if (loaded.Damaged && !KeepDamaged(StorePath, loaded.Bytes)) return failed(errno);
        for (const TOp& op : Pending)
            Apply(onDisk, op);
        // Written through the shared safe rewrite, which sees a short write
        // (a full disk, a file-size limit) that QSaveFile lets pass as a
        // truncated store.
        const QByteArray bytes = Serialize(onDisk);
        int writeError = 0;
        const TReplaceResult written = ReplaceFileContents(StorePath, [&](TNewFile& file) {
            if (file.Write(bytes)) return true;
            writeError = errno;
            return false;
        });
        if (!written.Ok()) return failed(written.Error ? written.Error : writeError);
        Pending.clear();
        Snapshot = onDisk;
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
    // Strings are paths as often as not: their bytes map as a path's do, so
    // a folder whose name is not UTF-8 comes back as it went in.
    return PathFromNative(v.Data);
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
