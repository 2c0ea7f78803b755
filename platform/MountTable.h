// The machine's mount table as the drive model sees it: the mounts listed in
// /proc/self/mountinfo, plus the fstab mount points a user may mount
// (noauto/user) that stand for a drive with no medium while unmounted. The
// source is an object the drive model owns, so tests hand it a table of their
// own; the real one watches mountinfo for changes (the kernel marks the file
// with POLLPRI whenever the table changes) and says so through Changed().
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QSocketNotifier;

namespace lumi::platform {

// The drive types of the browser's drive model.
enum TDriveType : std::int32_t {
    dtUnknown = 0,
    dtNoRootDir = 1,
    dtRemovable = 2,
    dtFixed = 3,
    dtRemote = 4,
    dtCDROM = 5,
    dtRAMDisk = 6
};

struct TMountEntry {
    QString MountPoint; // unescaped absolute path
    QString FsType;
    QString Source; // device or remote source, unescaped
    QStringList Options;
    bool Mounted = true;          // false for an fstab mount point not mounted now
    bool RemovableDevice = false; // the block device reports removable media
    QString Label;                // file-system label when known
};

// Parsers of the kernel's and fstab's text; malformed lines are skipped.
std::vector<TMountEntry> ParseMountInfo(const QByteArray& text);
std::vector<TMountEntry> ParseFstab(const QByteArray& text);
// Undoes the octal escapes (\040 for a space) of both files.
QString UnescapeMountField(const QByteArray& field);

bool IsPseudoFileSystem(const QString& fsType);
bool IsRemoteFileSystem(const QString& fsType);
// A mount point inside /proc, /sys, /dev, /run (except /run/media) or /snap.
bool IsSystemMountPath(const QString& path);
// What the drive model shows: "/" always, else no pseudo file system and no system path.
bool IsUserVisibleMount(const TMountEntry& entry);
// An fstab entry that a user may mount later.
bool IsUserMountable(const TMountEntry& entry);
TDriveType DriveTypeOf(const TMountEntry& entry);

class TMountSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The whole table, visible or not, in mount order.
    virtual std::vector<TMountEntry> Read() = 0;

signals:
    // The table may have changed; the listener reads it again later.
    void Changed();
};

class TProcMountSource : public TMountSource {
    Q_OBJECT
public:
    explicit TProcMountSource(QObject* parent = nullptr,
                              const QString& mountInfo = QStringLiteral("/proc/self/mountinfo"),
                              const QString& fstab = QStringLiteral("/etc/fstab"));
    ~TProcMountSource() override;
    std::vector<TMountEntry> Read() override;

private:
    QByteArray ReadAll();
    void Activated();

    QString FMountInfoPath;
    QString FFstabPath;
    int FFd = -1;
    QSocketNotifier* FNotifier = nullptr;
};

} // namespace lumi::platform
