// Reading /proc/self/mountinfo and /etc/fstab into drive candidates; see MountTable.h.
#include "platform/MountTable.h"

#include "platform/NativeNames.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace lumi::platform {

namespace {

// Fields of one line split at runs of blanks.
QList<QByteArray> Fields(const QByteArray& line) {
    // Blanks are only spaces and tabs, and runs of them never yield empty fields. So "a  b\t"
    // gives two fields, "a" and "b", and an empty or all-blank line gives none.
    QList<QByteArray> out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) out.append(line.mid(start, i - start));
    }
    return out;
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// Labels from /dev/disk/by-label, keyed by the device they point at. udev
// writes unusual characters of a label as \xHH.
QHash<QString, QString> ReadLabels() {
    // Each entry in /dev/disk/by-label is a symlink named by a label and pointing at a device
    // node. Unreadable escapes are copied as they stand.
    QHash<QString, QString> labels;
    QDir dir(QStringLiteral("/dev/disk/by-label"));
    const auto entries = dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries) {
        QByteArray raw = fi.fileName().toUtf8();
        QByteArray label;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // The condition i + 3 < size makes sure both hex digits are present. For example,
            // "My\x20Disk" becomes "My Disk": the two digits "20" parse as 0x20, and i then skips
            // past them.
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                bool ok = false;
                const int v = raw.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    label.append(char(v));
                    i += 3;
                    continue;
                }
            }
            label.append(raw[i]);
        }
        // The key is the resolved device path, such as /dev/sdb1. Read looks labels up by
        // resolving each mount's source the same way, so symlinked sources such as
        // /dev/disk/by-uuid paths still match.
        labels.insert(fi.canonicalFilePath(), QString::fromUtf8(label));
    }
    return labels;
}

bool DeviceIsRemovable(const QString& device) {
    if (!device.startsWith(QLatin1String("/dev/"))) return false;
    // Resolving symlinks first turns any alias of the device into its kernel name, for example
    // sdb1, which is what /sys/class/block lists.
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    if (name.isEmpty()) return false;
    const QString sys = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    if (sys.isEmpty()) return false;
    // A partition's sysfs folder resolves inside its disk's folder, so when the partition has no
    // removable file of its own, the one in the parent folder (the whole disk's) is read. The
    // first file that opens decides the answer, whatever it holds.
    for (const QString& f : {sys + QStringLiteral("/removable"), sys + QStringLiteral("/../removable")}) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly)) return file.read(1) == "1";
    }
    return false;
}

} // namespace

QString UnescapeMountField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Mount tables write space, tab, newline and backslash as a backslash and three octal
        // digits. For example, "\040" gives (0<<6)|(4<<3)|0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            out.append(
                char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    // A mount path is a path like any other: its bytes map as the names' do.
    return PathFromNative(out);
}

std::vector<TMountEntry> ParseMountInfo(const QByteArray& text) {
    std::vector<TMountEntry> out;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const auto f = Fields(line);
        // Seven fields reach the mount options. Optional fields follow from index 6 up to a lone
        // "-", so the search for the separator starts there.
        if (f.size() < 7) continue;
        qsizetype dash = -1;
        for (qsizetype i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        // Lines without the separator, or without a file system type after it, are skipped. The
        // source after the type is optional.
        if (dash < 0 || dash + 1 >= f.size()) continue;
        TMountEntry e;
        e.MountPoint = UnescapeMountField(f[4]);
        // Mount points that are not absolute paths are dropped before they are normalised.
        if (!e.MountPoint.startsWith(PathDelim)) continue;
        e.MountPoint = NormalizePath(e.MountPoint);
        e.FsType = UnescapeMountField(f[dash + 1]);
        if (dash + 2 < f.size()) e.Source = UnescapeMountField(f[dash + 2]);
        e.Options = UnescapeMountField(f[5]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<TMountEntry> ParseFstab(const QByteArray& text) {
    std::vector<TMountEntry> out;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Blank lines and lines starting with '#' carry no entry. The leading blanks are trimmed
        // first, so indented comments are skipped too.
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        const auto f = Fields(trimmed);
        if (f.size() < 3) continue;
        TMountEntry e;
        e.Source = UnescapeMountField(f[0]);
        e.MountPoint = UnescapeMountField(f[1]);
        if (!e.MountPoint.startsWith(PathDelim)) continue; // swap, "none"
        e.MountPoint = NormalizePath(e.MountPoint);
        e.FsType = UnescapeMountField(f[2]);
        if (f.size() > 3) e.Options = UnescapeMountField(f[3]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        // fstab lists what could be mounted, not what is mounted. Read adds these entries only for
        // mount points that the live table lacks.
        e.Mounted = false;
        out.push_back(std::move(e));
    }
    return out;
}

bool IsPseudoFileSystem(const QString& fsType) {
    // Only exact type names match, so subtypes such as "fuse.gvfsd-fuse" have to be listed one by
    // one.
    static const QSet<QString> pseudo{
        "proc",       "sysfs",  "devtmpfs",  "devpts",  "cgroup",          "cgroup2",
        "securityfs", "pstore", "bpf",       "debugfs", "tracefs",         "configfs",
        "fusectl",    "mqueue", "hugetlbfs", "autofs",  "binfmt_misc",     "rpc_pipefs",
        "efivarfs",   "nsfs",   "selinuxfs", "nfsd",    "fuse.gvfsd-fuse", "fuse.portal",
        "swap",       "none"};
    return pseudo.contains(fsType);
}

bool IsRemoteFileSystem(const QString& fsType) {
    static const QSet<QString> remote{"nfs",        "nfs4",        "cifs",  "smb3",       "smbfs",
                                      "fuse.sshfs", "sshfs",       "9p",    "afs",        "ceph",
                                      "glusterfs",  "fuse.rclone", "davfs", "fuse.davfs2"};
    return remote.contains(fsType);
}

bool IsSystemMountPath(const QString& path) {
    // /run/media is tested before /run, so removable media mounted there stay visible while the
    // rest of /run counts as system.
    if (PathIsWithin(path, QStringLiteral("/run/media"))) return false;
    for (const char* p : {"/proc", "/sys", "/dev", "/run", "/snap"})
        if (PathIsWithin(path, QLatin1String(p))) return true;
    return false;
}

bool IsUserVisibleMount(const TMountEntry& entry) {
    // The root is always shown, whatever its type.
    if (entry.MountPoint == QLatin1String("/")) return true;
    if (IsPseudoFileSystem(entry.FsType)) return false;
    return !IsSystemMountPath(entry.MountPoint);
}

bool IsUserMountable(const TMountEntry& entry) {
    // "noauto", "user" or "users" marks an fstab entry as one the user may mount later.
    for (const QString& o : entry.Options)
        if (o == QLatin1String("noauto") || o == QLatin1String("user") || o == QLatin1String("users"))
            return true;
    return false;
}

TDriveType DriveTypeOf(const TMountEntry& e) {
    // The order of the tests decides: optical media win over the removable and remote tests. A
    // tmpfs under /media counts as removable, not as a RAM disk.
    if (e.FsType == QLatin1String("iso9660") || e.FsType == QLatin1String("udf") ||
        e.Source.startsWith(QLatin1String("/dev/sr")) || e.Source.startsWith(QLatin1String("/dev/cdrom")))
        return dtCDROM;
    if (IsRemoteFileSystem(e.FsType)) return dtRemote;
    if (e.RemovableDevice || PathIsWithin(e.MountPoint, QStringLiteral("/media")) ||
        PathIsWithin(e.MountPoint, QStringLiteral("/run/media")))
        return dtRemovable;
    if (e.FsType == QLatin1String("tmpfs") || e.FsType == QLatin1String("ramfs")) return dtRAMDisk;
    return dtFixed;
}

TProcMountSource::TProcMountSource(QObject* parent, const QString& mountInfo, const QString& fstab)
    : TMountSource(parent), FMountInfoPath(mountInfo), FFstabPath(fstab) {
    // When the file cannot be opened, no change notice is set up and ReadAll reads by path
    // instead.
    FFd = ::open(QFile::encodeName(mountInfo).constData(), O_RDONLY | O_CLOEXEC);
    if (FFd >= 0) {
        // The kernel raises POLLPRI (an "exception" for select-style watchers)
        // after every change of the table until the file is read again.
        FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Exception, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] { Activated(); });
    }
}

TProcMountSource::~TProcMountSource() {
    // The notifier goes first, so it never watches a descriptor that is already closed.
    delete FNotifier;
    if (FFd >= 0) ::close(FFd);
}

QByteArray TProcMountSource::ReadAll() {
    QByteArray all;
    if (FFd < 0) {
        QFile f(FMountInfoPath);
        if (f.open(QIODevice::ReadOnly)) all = f.readAll();
        return all;
    }
    // The descriptor stays open between reads, so each read starts again at offset 0 to get the
    // whole table.
    if (::lseek(FFd, 0, SEEK_SET) < 0) return all;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        // A read interrupted by a signal is retried. End of file or any other error ends the loop
        // with what was read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, n);
    }
    return all;
}

void TProcMountSource::Activated() {
    ReadAll(); // re-arms the notification
    emit Changed();
}

std::vector<TMountEntry> TProcMountSource::Read() {
    std::vector<TMountEntry> table = ParseMountInfo(ReadAll());
    const auto labels = ReadLabels();
    QSet<QString> mounted;
    for (TMountEntry& e : table) {
        // The set of mount points keeps fstab from adding a second entry for a path that is
        // already mounted.
        mounted.insert(e.MountPoint);
        if (e.Source.startsWith(QLatin1String("/dev/"))) {
            const QString dev = QFileInfo(e.Source).canonicalFilePath();
            e.Label = labels.value(dev);
            e.RemovableDevice = DeviceIsRemovable(e.Source);
        }
    }
    QFile fstab(FFstabPath);
    if (fstab.open(QIODevice::ReadOnly)) {
        // At most 1 MB of fstab is read.
        for (TMountEntry& e : ParseFstab(fstab.read(1 << 20))) {
            if (!IsUserMountable(e) || mounted.contains(e.MountPoint)) continue;
            e.RemovableDevice = DeviceIsRemovable(e.Source);
            // Inserting the mount point here means only the first of several fstab lines for the
            // same path is kept.
            mounted.insert(e.MountPoint);
            table.push_back(std::move(e));
        }
    }
    return table;
}

} // namespace lumi::platform
