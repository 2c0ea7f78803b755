// Fuzzes the settings store's reader and writer: arbitrary bytes as the
// store's file are read, every key and value is walked and read with each
// kind of read, a value is written and saved, and what the saved store reads
// back must be what was seen before, plus the new value.
#include "platform/Registry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <unistd.h>
#include <vector>

namespace {

using namespace lumi::platform;

// Every key's path, value names and what each read gives, in walk order.
QByteArray Walk(TRegistry& reg) {
    QByteArray seen;
    std::vector<QString> todo{QString()};
    for (int keys = 0; !todo.empty() && keys < 5000; ++keys) {
        const QString path = todo.back();
        todo.pop_back();
        if (!reg.OpenKey(QStringLiteral("\\") + path, false)) __builtin_trap(); // listed, so it exists
        seen += "[" + path.toLower().toUtf8() + "]\n";
        for (const QString& name : reg.GetValueNames()) {
            if (!reg.ValueExists(name)) __builtin_trap();
            seen += name.toLower().toUtf8() + "=" + QByteArray::number(int(reg.GetDataType(name)));
            try {
                seen += ":" + QByteArray::number(reg.ReadInteger(name));
            } catch (const ERegistryException&) {
            }
            try {
                seen += ":" + reg.ReadString(name).toUtf8();
            } catch (const ERegistryException&) {
            }
            try {
                seen += ":" + reg.ReadBinaryData(name).toHex();
            } catch (const ERegistryException&) {
            }
            seen += "\n";
        }
        QStringList subkeys = reg.GetKeyNames();
        for (auto it = subkeys.crbegin(); it != subkeys.crend(); ++it)
            todo.push_back(path.isEmpty() ? *it : path + QLatin1Char('\\') + *it);
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // The store's folder, removed at exit.
    static const struct TConfig {
        QString Folder;
        TConfig() {
            // In memory where there is room: every save syncs.
            const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                           : QStringLiteral("/tmp");
            Folder = QStringLiteral("%1/lumi-fuzz-registry-%2").arg(base).arg(::getpid());
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(Folder));
        }
        ~TConfig() { QDir(Folder).removeRecursively(); }
    } store;
    const QString& config = store.Folder;
    QDir(config).removeRecursively();
    QDir().mkpath(config + QStringLiteral("/Pixorama"));
    {
        QFile file(RegistryFilePath());
        if (!file.open(QIODevice::WriteOnly)) return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QByteArray before;
    bool saved = false;
    {
        TRegistry reg;
        before = Walk(reg);
        if (!reg.OpenKey(QStringLiteral("\\Fuzz\\Written"), true)) __builtin_trap();
        reg.WriteInteger(QStringLiteral("Number"), 7);
        saved = reg.Flush();
    }
    if (saved) {
        TRegistry reg;
        if (!reg.OpenKey(QStringLiteral("\\Fuzz\\Written"), false) ||
            reg.ReadInteger(QStringLiteral("Number")) != 7)
            __builtin_trap();
        // What was there before is still there, as it was.
        reg.DeleteKey(QStringLiteral("\\Fuzz\\Written"));
        TRegistry again;
        QByteArray after = Walk(again);
        if (!before.contains("[fuzz]\n") && after != before && after.replace("[fuzz]\n", "") != before)
            __builtin_trap();
    }
    return 0;
}
