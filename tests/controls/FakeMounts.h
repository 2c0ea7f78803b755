// A mount table the tests write themselves, and a window that records the
// drive-change messages it is sent.
#pragma once

#include "controls/Drives.h"

#include <QCoreApplication>
#include <QObject>
#include <vector>

namespace lumi::tests {

class TFakeMountSource : public platform::TMountSource {
public:
    std::vector<platform::TMountEntry> Entries;
    std::vector<platform::TMountEntry> Read() override { return Entries; }
    // Changes the table and says so, as the kernel does.
    void Set(std::vector<platform::TMountEntry> entries) {
        Entries = std::move(entries);
        emit Changed();
    }
};

inline platform::TMountEntry Mount(const QString& path, const QString& type = QStringLiteral("ext4"),
                                   bool mounted = true, const QString& label = QString(),
                                   const QString& source = QStringLiteral("/dev/sda1")) {
    platform::TMountEntry e;
    e.MountPoint = path;
    e.FsType = type;
    e.Mounted = mounted;
    e.Label = label;
    e.Source = source;
    if (!mounted) e.Options = QStringList{QStringLiteral("noauto"), QStringLiteral("user")};
    return e;
}

struct TSeenChange {
    std::uint32_t Flags;
    QChar Letter;
    QString Root;
    QString DisplayName;
    int Receiver;
};

// Records every WM_DRIVECHANGE with what the drive showed at that moment.
class TDriveListener : public QObject {
public:
    explicit TDriveListener(std::vector<TSeenChange>* log, int id = 0) : FLog(log), FId(id) {}
    bool event(QEvent* e) override {
        if (e->type() != controls::WM_DRIVECHANGE) return QObject::event(e);
        auto* change = static_cast<controls::TDriveChangeEvent*>(e);
        const controls::TDrive* d = change->Drive();
        FLog->push_back({change->Flags(), d->Letter(), d->RootPath(), d->DisplayName(), FId});
        return true;
    }

private:
    std::vector<TSeenChange>* FLog;
    int FId;
};

// Installs a drive model over a fake table for one test and removes it after.
class TFakeComputer {
public:
    explicit TFakeComputer(std::vector<platform::TMountEntry> entries, int reReadMs = 6000) {
        auto source = std::make_unique<TFakeMountSource>();
        source->Entries = std::move(entries);
        Source = source.get();
        auto computer = std::make_unique<controls::TMyComputer>(std::move(source));
        computer->SetReReadInterval(reReadMs);
        Computer = computer.get();
        FOld = controls::SetMyComputer(std::move(computer));
    }
    ~TFakeComputer() { controls::SetMyComputer(std::move(FOld)); }
    // Changes the table and lets the model handle it, as the event loop would.
    void Change(std::vector<platform::TMountEntry> entries) {
        Source->Set(std::move(entries));
        QCoreApplication::sendPostedEvents(Computer);
    }

    TFakeMountSource* Source;
    controls::TMyComputer* Computer;

private:
    std::unique_ptr<controls::TMyComputer> FOld;
};

} // namespace lumi::tests
