// Loading and saving a settings store of 40,000 values (one key of 40,000
// strings, the worst case for finding a value by name) through TRegistry.
// Median of several runs; the goal is well under 500 ms for the load.
#include "bench/Timing.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using lumi::bench::Median;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    constexpr int Values = 40000;
    {
        QByteArray text = "Lumiscope Registry 1\n\n[Software\\Pixorama\\Bench]\n";
        for (int i = 0; i < Values; ++i)
            text += "\"Value" + QByteArray::number(i) + "\"=\"/home/user/Pictures/folder " +
                    QByteArray::number(i * 7) + "\"\n";
        QDir().mkpath(tmp.path() + QStringLiteral("/Pixorama"));
        QFile f(lumi::platform::RegistryFilePath());
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return 1;
    }
    std::vector<double> load, save;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer t;
        t.start();
        lumi::platform::TRegistry reg;
        if (!reg.OpenKey(QStringLiteral("Software\\Pixorama\\Bench"), false)) return 1;
        if (reg.ReadString(QStringLiteral("Value%1").arg(Values - 1)).isEmpty()) return 1;
        load.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        reg.WriteInteger(QStringLiteral("Run"), run);
        if (!reg.Flush()) return 1;
        save.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("registry load %d values: %.1f ms (goal < 500)\n", Values, Median(load));
    std::printf("registry save %d values: %.1f ms\n", Values, Median(save));
    return 0;
}
