// What the benchmarks of the browser's windows and controls share: waiting
// for a condition while the interface thread runs, and a computer of one
// drive at a folder of the benchmark's own.
#pragma once

#include "controls/Drives.h"
#include "platform/MountTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <memory>
#include <vector>

namespace lumi::bench {

// Lets messages through until pred holds; false when ms pass first.
template <class P> bool PumpFor(P pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The folder tree's computer: one ext4 drive mounted at root.
inline void UseOneDrive(const QString& root) {
    class TOneDrive : public platform::TMountSource {
    public:
        explicit TOneDrive(QString root) : FRoot(std::move(root)) {}
        std::vector<platform::TMountEntry> Read() override {
            platform::TMountEntry e;
            e.MountPoint = FRoot;
            e.FsType = QStringLiteral("ext4");
            e.Source = QStringLiteral("/dev/bench");
            return {e};
        }

    private:
        QString FRoot;
    };
    controls::SetMyComputer(std::make_unique<controls::TMyComputer>(std::make_unique<TOneDrive>(root)));
}

} // namespace lumi::bench
