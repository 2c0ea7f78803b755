// The drive model over the mount table; see Drives.h.
#include "controls/Drives.h"

#include "platform/Paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QMap>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace lumi::controls {

using platform::TMountEntry;

namespace {

// An unmounted or unlabelled entry shows as "(" + mount point + ")", otherwise as label + " (" +
// mount point + ")", e.g. "Data (/media/x)". The label is used as read, without the case change of
// BuildDisplayName.
QString ShellDisplayName(const TMountEntry& entry) {
    if (!entry.Mounted || entry.Label.isEmpty())
        return QLatin1Char('(') + entry.MountPoint + QLatin1Char(')');
    return entry.Label + QStringLiteral(" (") + entry.MountPoint + QLatin1Char(')');
}

// The one slot for the process-wide model; MyComputer, SetMyComputer and PublishRoots all compare
// against it.
std::unique_ptr<TMyComputer>& GlobalComputer() {
    static std::unique_ptr<TMyComputer> computer;
    return computer;
}

// Runs as a Qt post routine, so the model is destroyed when the application object is destroyed.
void FreeGlobalComputer() {
    GlobalComputer().reset();
}

} // namespace

// ---- TDrive

TDrive::TDrive(TMyComputer* owner, QChar letter, const TMountEntry& entry)
    : FOwner(owner), FLetter(letter.toUpper()), FEntry(entry) {
    // Slot letter to icon slot: 'A' gives 2 and 'Z' gives 27, the drive slots of TDirImages.
    FImageIndex = 2 + (FLetter.unicode() - 'A');
    // The type must be known before UpdateIcon picks DriveIcon for it.
    UpdateDriveType();
    FDisplayName.clear();
    UpdateIcon();
}

TDrive::~TDrive() = default;

// True from StartTimer until TimerFired or MediaRemoved clears the timer.
bool TDrive::TimerActive() const {
    return FTimer != nullptr;
}

// Reports whether the type changed; the callers in this file ignore the result.
bool TDrive::UpdateDriveType() {
    const TDriveType type = platform::DriveTypeOf(FEntry);
    const bool changed = type != FDriveType;
    FDriveType = type;
    return changed;
}

// DirImages is shared, so replacing this slot changes the icon that every view shows for the
// letter.
void TDrive::UpdateIcon() {
    FDisplayName = ShellDisplayName(FEntry);
    DirImages().Replace(FImageIndex, DriveIcon(FDriveType));
}

// An unmounted entry has no label here, even if the table gives one.
QString TDrive::GetVolumeLabel() const {
    return FEntry.Mounted ? FEntry.Label : QString();
}

bool TDrive::SetVolumeLabel(const QString&) {
    return false;
}

// A label with no ASCII lower-case letter is lowered by the locale and its first character raised:
// "DATA" becomes "Data", "USB2" becomes "Usb2", while "Data" stays as it is.
QString TDrive::BuildDisplayName() const {
    QString label = GetVolumeLabel();
    bool hasLower = false;
    for (QChar c : label)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) hasLower = true;
    if (!label.isEmpty() && !hasLower) {
        label = QLocale().toLower(label);
        label[0] = label[0].toUpper();
    }
    const QString root = QLatin1Char('(') + RootPath() + QLatin1Char(')');
    return label.isEmpty() ? root : label + QLatin1Char(' ') + root;
}

// Dropping the timer cancels a pending re-read. Clients get 9 (removed plus name changed).
void TDrive::MediaRemoved() {
    FTimer.reset();
    FDisplayName = QLatin1Char('(') + RootPath() + QLatin1Char(')');
    FOwner->Notify(this, dcMediaRemoved | dcNameChanged);
}

// Icon and name are current before clients get 17, and the re-read follows after ReReadInterval.
void TDrive::MediaArrived() {
    UpdateIcon();
    FDisplayName = BuildDisplayName();
    FOwner->Notify(this, dcMediaArrived | dcNameChanged);
    StartTimer();
}

// A second call while one is pending neither restarts nor doubles the timer. The connection's
// context is the owner, and the timer dies with the drive.
void TDrive::StartTimer() {
    if (FTimer) return;
    FTimer = std::make_unique<QTimer>();
    FTimer->setSingleShot(true);
    FTimer->setInterval(FOwner->ReReadInterval());
    QObject::connect(FTimer.get(), &QTimer::timeout, FOwner, [this] { TimerFired(); });
    FTimer->start();
}

// After release FTimer is null, so TimerActive is false and a later arrival can start a new timer.
void TDrive::TimerFired() {
    // The timer is freed after its signal has returned.
    FTimer.release()->deleteLater();
    UpdateIcon();
    FDisplayName = BuildDisplayName();
    FOwner->Notify(this, dcReRead);
}

// ---- TMyComputer

TMyComputer::TMyComputer(std::unique_ptr<platform::TMountSource> source, QObject* parent)
    : QObject(parent), FSource(std::move(source)) {
    // With a null source the table is empty, there are no drives and Roots gives "/".
    ReadDrives();
    if (FSource) connect(FSource.get(), &platform::TMountSource::Changed, this, &TMyComputer::SourceChanged);
}

// Drives are freed in slot order before the source and client list go.
TMyComputer::~TMyComputer() {
    for (auto& d : FDrives)
        d.reset();
}

std::vector<TMountEntry> TMyComputer::VisibleTable() const {
    // A mount point mounted twice shows its last mount.
    QMap<QString, TMountEntry> byPath;
    for (const TMountEntry& e : FTable) {
        if (!platform::IsUserVisibleMount(e)) continue;
        auto it = byPath.find(e.MountPoint);
        // A later unmounted entry (an fstab line) does not hide a mounted one at the same path;
        // otherwise the later entry wins.
        if (it != byPath.end() && it->Mounted && !e.Mounted) continue;
        byPath.insert(e.MountPoint, e);
    }
    // Taken from the map, so the result is sorted by mount path.
    return {byPath.begin(), byPath.end()};
}

// A full rebuild: old drives are freed without telling clients.
void TMyComputer::ReadDrives() {
    for (auto& d : FDrives)
        d.reset();
    FDriveMask = 0;
    FTable = FSource ? FSource->Read() : std::vector<TMountEntry>{};
    auto visible = VisibleTable();
    // "/" takes the first slot, the others follow by mount path (the map's order).
    std::stable_partition(visible.begin(), visible.end(),
                          [](const TMountEntry& e) { return e.MountPoint == QLatin1String("/"); });
    int slot = 0;
    for (const TMountEntry& e : visible) {
        // Visible mounts past the 26th get no drive, e.g. "/", "/boot", "/home" become A, B, C.
        if (slot >= 26) break;
        FDrives[slot] = std::unique_ptr<TDrive>(new TDrive(this, QChar('A' + slot), e));
        FDriveMask |= 1u << slot;
        ++slot;
    }
    ReIndex();
}

// Indices are dense in letter order: drives at A and C get 0 and 1.
void TMyComputer::ReIndex() {
    FDriveCount = 0;
    for (auto& d : FDrives)
        if (d) d->FIndex = FDriveCount++;
    UpdateBarriers();
    PublishRoots();
}

// A model that is not installed as the global one never changes the path module's roots.
void TMyComputer::PublishRoots() {
    if (GlobalComputer().get() == this) platform::SetDriveRoots(Roots());
}

TDrive* TMyComputer::GetDrive(QChar letter) const {
    const char16_t c = letter.toUpper().unicode();
    if (c < 'A' || c > 'Z') return nullptr;
    return FDrives[c - 'A'].get();
}

// Only the argument is normalized; the drive roots are compared as stored.
TDrive* TMyComputer::FindDrive(const QString& root) const {
    const QString r = platform::NormalizePath(root);
    for (auto& d : FDrives)
        if (d && d->RootPath() == r) return d.get();
    return nullptr;
}

// The longest containing root wins: "/home/u" with drives "/" and "/home" gives "/home". On equal
// length the lower letter stays.
TDrive* TMyComputer::DriveOfPath(const QString& path) const {
    TDrive* best = nullptr;
    for (auto& d : FDrives)
        if (d && platform::PathIsWithin(path, d->RootPath()) &&
            (!best || d->RootPath().size() > best->RootPath().size()))
            best = d.get();
    return best;
}

std::vector<TDrive*> TMyComputer::Drives() const {
    std::vector<TDrive*> out;
    for (auto& d : FDrives)
        if (d) out.push_back(d.get());
    return out;
}

QStringList TMyComputer::Roots() const {
    QStringList roots;
    for (auto& d : FDrives)
        if (d) roots << d->RootPath();
    // The path module never gets an empty list.
    if (roots.isEmpty()) roots << QStringLiteral("/");
    return roots;
}

void TMyComputer::AddClient(QObject* window) {
    FClients.append(QPointer<QObject>(window));
}

// A window added twice remains registered once after one call.
void TMyComputer::RemoveClient(QObject* window) {
    for (qsizetype i = 0; i < FClients.size(); ++i)
        if (FClients[i].data() == window) {
            FClients.removeAt(i);
            return;
        }
}

// Exact match only: a folder below a barrier is not itself a barrier.
bool TMyComputer::IsLookAheadBarrier(const QString& path) const {
    return FBarriers.contains(platform::NormalizePath(path));
}

// Rebuilt from scratch each time. Table entries count even when they are not user-visible. "/" is
// removed last, so it is never a barrier, whatever rule matched it.
void TMyComputer::UpdateBarriers() {
    FBarriers = {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"),
                 QStringLiteral("/run")};
    for (const TMountEntry& e : FTable)
        if (platform::IsPseudoFileSystem(e.FsType) || platform::IsRemoteFileSystem(e.FsType) ||
            platform::IsSystemMountPath(e.MountPoint))
            FBarriers.insert(e.MountPoint);
    for (auto& d : FDrives) {
        if (!d) continue;
        const TDriveType t = d->DriveType();
        if (t == platform::dtRemovable || t == platform::dtRemote || t == platform::dtCDROM ||
            !d->HasMedium())
            FBarriers.insert(d->RootPath());
    }
    FBarriers.remove(QStringLiteral("/"));
}

void TMyComputer::Notify(TDrive* drive, std::uint32_t flags) {
    // A copy: a client may unregister while it is told.
    const auto clients = FClients;
    for (const QPointer<QObject>& c : clients) {
        if (!c) continue;
        // A fresh event for each client, sent synchronously.
        TDriveChangeEvent e(flags, drive);
        QCoreApplication::sendEvent(c.data(), &e);
    }
}

void TMyComputer::SourceChanged() {
    // The work runs later from our own posted event, never inside the
    // notification, and one pending event covers any number of changes.
    if (FPosted) return;
    FPosted = true;
    QCoreApplication::postEvent(this, new QEvent(WM_DEVICEPOSTED));
}

void TMyComputer::CheckNow() {
    // Clearing the flag makes the still-queued posted event do nothing when it arrives (see
    // event).
    FPosted = false;
    DeviceChange();
}

bool TMyComputer::event(QEvent* e) {
    if (e->type() == WM_DEVICEPOSTED) {
        // The event is always consumed; the work runs only if no CheckNow has handled it.
        if (FPosted) CheckNow();
        return true;
    }
    return QObject::event(e);
}

void TMyComputer::DeviceChange() {
    if (!FSource) return;
    FTable = FSource->Read();
    const auto visible = VisibleTable();
    QMap<QString, TMountEntry> now;
    for (const TMountEntry& e : visible)
        now.insert(e.MountPoint, e);

    // Vanished drives, in letter order; the drive is freed after every client saw it.
    for (int i = 0; i < 26; ++i) {
        // Clients are told before the drive is freed, so they can still read it. ReIndex runs
        // after each removal.
        if (!FDrives[i] || now.contains(FDrives[i]->RootPath())) continue;
        TDrive* d = FDrives[i].get();
        Notify(d, dcDriveRemoved);
        FDrives[i].reset();
        FDriveMask &= ~(1u << i);
        ReIndex();
    }
    // New drives, by mount path, each in the lowest free slot.
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (FindDrive(it.key())) continue;
        int slot = 0;
        while (slot < 26 && FDrives[slot])
            ++slot;
        // When all 26 slots are taken, the remaining new mounts get no drive.
        if (slot >= 26) break;
        FDrives[slot] = std::unique_ptr<TDrive>(new TDrive(this, QChar('A' + slot), it.value()));
        FDriveMask |= 1u << slot;
        // Indices, barriers and roots are current before clients hear of the new drive.
        ReIndex();
        Notify(FDrives[slot].get(), dcDriveAdded);
        // Checked again because clients ran code during Notify.
        if (FDrives[slot]) FDrives[slot]->StartTimer();
    }
    // Media of drives that stayed, in letter order.
    for (int i = 0; i < 26; ++i) {
        TDrive* d = FDrives[i].get();
        if (!d) continue;
        const TMountEntry& e = now.value(d->RootPath());
        const bool had = d->FEntry.Mounted;
        // Only a change of mounted state counts; a new label on a drive that stays mounted leaves
        // FEntry as it was. New drives match their entry and are skipped.
        if (had == e.Mounted) continue;
        d->FEntry = e;
        d->UpdateDriveType();
        // Barriers reflect the new medium state before clients are told.
        UpdateBarriers();
        if (e.Mounted)
            d->MediaArrived();
        else
            d->MediaRemoved();
    }
    // Covers table changes that touch no drive, such as a new pseudo file-system mount.
    UpdateBarriers();
}

namespace {

// The process-wide model goes before the application object does.
void FreeAtExit() {
    static bool registered = false;
    // Registered once, however many models are installed.
    if (!registered) qAddPostRoutine(FreeGlobalComputer);
    registered = true;
}

} // namespace

TMyComputer* MyComputer() {
    auto& computer = GlobalComputer();
    // Before an application object exists this returns nullptr. The roots are published here
    // because the constructor's ReIndex ran before the model was global.
    if (!computer && QCoreApplication::instance()) {
        computer = std::make_unique<TMyComputer>(std::make_unique<platform::TProcMountSource>());
        computer->PublishRoots();
        FreeAtExit();
    }
    return computer.get();
}

std::unique_ptr<TMyComputer> SetMyComputer(std::unique_ptr<TMyComputer> computer) {
    auto& global = GlobalComputer();
    std::unique_ptr<TMyComputer> old = std::move(global);
    // The caller owns the returned old model, whose PublishRoots no longer has any effect.
    global = std::move(computer);
    if (global) {
        global->PublishRoots();
        FreeAtExit();
    } else {
        // The roots go back to "/"; the next MyComputer call builds a model over the real table.
        platform::SetDriveRoots({QStringLiteral("/")});
    }
    return old;
}

// ---- DirImages

QIcon DriveIcon(TDriveType type) {
    QStyle* style = QApplication::style();
    auto themed = [&](const char* name, QStyle::StandardPixmap fallback) {
        // The theme icon by name, falling back to the style's standard icon, or to an empty icon
        // without a style.
        return QIcon::fromTheme(QLatin1String(name), style ? style->standardIcon(fallback) : QIcon());
    };
    switch (type) {
    case platform::dtRemovable:
        return themed("drive-removable-media", QStyle::SP_DriveFDIcon);
    case platform::dtCDROM:
        return themed("media-optical", QStyle::SP_DriveCDIcon);
    case platform::dtRemote:
        return themed("folder-remote", QStyle::SP_DriveNetIcon);
    // Fixed and unknown types both get the hard-disk icon.
    default:
        return themed("drive-harddisk", QStyle::SP_DriveHDIcon);
    }
}

// 28 entries: closed folder, open folder, then 26 copies of the fixed-drive icon.
TDirImages::TDirImages() {
    QStyle* style = QApplication::style();
    FIcons.push_back(QIcon::fromTheme(QStringLiteral("folder"),
                                      style ? style->standardIcon(QStyle::SP_DirClosedIcon) : QIcon()));
    FIcons.push_back(QIcon::fromTheme(QStringLiteral("folder-open"),
                                      style ? style->standardIcon(QStyle::SP_DirOpenIcon) : QIcon()));
    const QIcon drive = DriveIcon(platform::dtFixed);
    for (int i = 0; i < 26; ++i)
        FIcons.push_back(drive);
}

QIcon TDirImages::Icon(int index) const {
    // An index out of range gives a null icon; Replace ignores one.
    return index >= 0 && index < int(FIcons.size()) ? FIcons[std::size_t(index)] : QIcon();
}

void TDirImages::Replace(int index, const QIcon& icon) {
    if (index >= 0 && index < int(FIcons.size())) FIcons[std::size_t(index)] = icon;
}

TDirImages& DirImages() {
    static TDirImages images;
    return images;
}

QString DesktopDir() {
    // Read on first call and kept for the process's life; later changes to the location are not
    // seen.
    static const QString dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return dir;
}

QString PersonalDir() {
    static const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir;
}

} // namespace lumi::controls
