// The browser's model of the machine's drives. Every user-visible mounted
// volume is a TDrive with a slot letter 'A'..'Z' ("/" first, then by mount
// path, later arrivals take the lowest free slot), a type, a display name and
// an icon slot in DirImages. The one TMyComputer follows the mount table and
// tells its registered client windows about every change with WM_DRIVECHANGE,
// sent synchronously and in registration order. Also here: the shared folder
// and drive icon list and the Desktop and personal-documents folders.
#pragma once

#include "controls/PostedEvents.h"
#include "platform/MountTable.h"

#include <QEvent>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;

namespace lumi::controls {

using platform::TDriveType;

// Flags of WM_DRIVECHANGE; clients test flags, not values.
enum TDriveChangeFlag : std::uint32_t {
    dcNameChanged = 1,   // a new volume label was set
    dcReRead = 2,        // icon and name read again after the delay
    dcMediaRemoved = 8,  // sent as 9 with dcNameChanged
    dcMediaArrived = 16, // sent as 17 with dcNameChanged
    dcDriveRemoved = 32, // the TDrive is freed once every client was told
    dcDriveAdded = 64
};

class TDrive;
class TMyComputer;

class TDriveChangeEvent : public QEvent {
public:
    TDriveChangeEvent(std::uint32_t flags, TDrive* drive)
        : QEvent(WM_DRIVECHANGE), FFlags(flags), FDrive(drive) {}
    std::uint32_t Flags() const { return FFlags; }
    TDrive* Drive() const { return FDrive; }

private:
    std::uint32_t FFlags;
    TDrive* FDrive;
};

class TDrive {
public:
    ~TDrive();
    TDrive(const TDrive&) = delete;
    TDrive& operator=(const TDrive&) = delete;

    QChar Letter() const { return FLetter; }
    TDriveType DriveType() const { return FDriveType; }
    QString DisplayName() const { return FDisplayName; }
    int ImageIndex() const { return FImageIndex; }
    int Index() const { return FIndex; }
    // The mount path: what the drive's root is on this system.
    QString RootPath() const { return FEntry.MountPoint; }
    // False for a mount point of fstab that is not mounted now.
    bool HasMedium() const { return FEntry.Mounted; }
    const platform::TMountEntry& Entry() const { return FEntry; }
    bool TimerActive() const;

    QString GetVolumeLabel() const;
    // Users cannot relabel a volume here: always False, nothing changes.
    bool SetVolumeLabel(const QString& newLabel);
    // Label (upper-case labels as "Data") + " (" + root + ")"; "(" + root + ")" without label.
    QString BuildDisplayName() const;

private:
    friend class TMyComputer;
    TDrive(TMyComputer* owner, QChar letter, const platform::TMountEntry& entry);
    bool UpdateDriveType();
    void UpdateIcon();
    void MediaArrived();
    void MediaRemoved();
    void StartTimer();
    void TimerFired();

    TMyComputer* FOwner;
    QChar FLetter;
    TDriveType FDriveType = platform::dtUnknown;
    QString FDisplayName;
    int FImageIndex = 0;
    int FIndex = 0;
    platform::TMountEntry FEntry;
    std::unique_ptr<QTimer> FTimer;
};

class TMyComputer : public QObject {
    Q_OBJECT
public:
    explicit TMyComputer(std::unique_ptr<platform::TMountSource> source, QObject* parent = nullptr);
    ~TMyComputer() override;

    std::uint32_t DriveMask() const { return FDriveMask; }
    int DriveCount() const { return FDriveCount; }
    // The drive of a slot letter (any case), or nullptr.
    TDrive* GetDrive(QChar letter) const;
    // The drive whose root is exactly root, or nullptr.
    TDrive* FindDrive(const QString& root) const;
    // The drive with the longest root containing path, or nullptr.
    TDrive* DriveOfPath(const QString& path) const;
    // The present drives in letter order.
    std::vector<TDrive*> Drives() const;
    QStringList Roots() const;

    void AddClient(QObject* window);    // no test for duplicates
    void RemoveClient(QObject* window); // the first registration only
    int ClientCount() const { return int(FClients.size()); }

    // True for a folder the tree must not read ahead into: the mount point of
    // a pseudo or network file system, system trees (/proc, /sys, /dev,
    // /run) and drives that are slow or may have no medium.
    bool IsLookAheadBarrier(const QString& path) const;
    // The same roots as a set, for a worker to keep apart.
    QSet<QString> LookAheadBarriers() const { return FBarriers; }

    // Delay of the re-read after an arrival (6 seconds).
    void SetReReadInterval(int milliseconds) { FReReadInterval = milliseconds; }
    int ReReadInterval() const { return FReReadInterval; }
    // Handles a pending table change now instead of from the event loop.
    void CheckNow();

    void Notify(TDrive* drive, std::uint32_t flags);
    // Hands the roots to the path module when this is the process-wide model.
    void PublishRoots();

protected:
    bool event(QEvent* e) override;

private:
    void SourceChanged();
    void ReadDrives();
    void ReIndex();
    void DeviceChange();
    void UpdateBarriers();
    std::vector<platform::TMountEntry> VisibleTable() const;

    std::unique_ptr<platform::TMountSource> FSource;
    std::vector<platform::TMountEntry> FTable; // the whole table, last read
    QSet<QString> FBarriers;
    std::uint32_t FDriveMask = 0;
    std::array<std::unique_ptr<TDrive>, 26> FDrives;
    QList<QPointer<QObject>> FClients;
    int FDriveCount = 0;
    int FReReadInterval = 6000;
    bool FPosted = false;
};

// The process-wide drive model, built over the real mount table on first use.
TMyComputer* MyComputer();
// Replaces the process-wide model (tests install one over a table of their
// own; nullptr goes back to the real one on next use). Returns the old one.
std::unique_ptr<TMyComputer> SetMyComputer(std::unique_ptr<TMyComputer> computer);

// The shared 16x16 icons: slot 0 closed folder, 1 open folder, 2..27 the
// drive slots 'A'..'Z' (a generic drive until a drive sets its own).
class TDirImages {
public:
    static constexpr int ClosedFolder = 0;
    static constexpr int OpenFolder = 1;
    static constexpr int SlotCount = 28;
    QIcon Icon(int index) const;
    void Replace(int index, const QIcon& icon);
    int Count() const { return int(FIcons.size()); }

private:
    friend TDirImages& DirImages();
    TDirImages();
    std::vector<QIcon> FIcons;
};

TDirImages& DirImages();
// The icon the theme has for a drive of this type.
QIcon DriveIcon(TDriveType type);

// The user's Desktop and personal-documents folders, read once.
QString DesktopDir();
QString PersonalDir();

} // namespace lumi::controls
