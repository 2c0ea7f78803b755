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
#include <QTimer>
#include <memory>
#include <vector>

namespace lumi::bench {

// Lets messages through until pred holds; false when ms pass first. The
// thread sleeps between messages, as the program's own loop does: the
// processEvents overload with a time limit never waits for more events,
// and spinning in it takes a core from the workers being timed. The timer
// bounds each wait, for conditions that change without a message.
template <class P> bool PumpFor(P pred, int ms) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(20);
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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
