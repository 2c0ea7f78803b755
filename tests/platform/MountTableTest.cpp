// Mount table parsing and the classification of mounts into drives.
#include "platform/MountTable.h"

#include "TestSupport.h"
#include "platform/NativeNames.h"

#include <QFile>
#include <QSignalSpy>
#include <algorithm>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

using namespace lumi::platform;

// Of the seven input lines, three entries survive in input order. A line is dropped when it is not
// parsable, when its mount point is not absolute, or when it has no " - " separator. Type and
// source are read from after the separator.
TEST(MountTable, ParsesMountInfoLines) {
    // The second line has two optional fields (master:2 and unbindable) where the others have one,
    // so the separator sits at a different field position; \040 in its mount point must come out
    // as a space.
    const QByteArray text =
        // id parent dev root mountpoint options optional-fields - type source superoptions
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "40 27 8:17 / /media/u/MY\\040DISK rw,nosuid master:2 unbindable - vfat /dev/sdb1 rw\n"
        "21 27 0:20 / /proc rw - proc proc rw\n"
        "garbage line\n"
        "50 27 0:50 / relative rw - ext4 /dev/x rw\n" // not absolute: skipped
        "51 27 0:51 / /no/dash rw shared:3 ext4\n"    // no separator: skipped
        "\n";
    const auto entries = ParseMountInfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].MountPoint, "/");
    EXPECT_EQ(entries[0].FsType, "ext4");
    EXPECT_EQ(entries[0].Source, "/dev/vda");
    // Entries read from mountinfo are marked Mounted, unlike the fstab entries in the next test.
    EXPECT_TRUE(entries[0].Mounted);
    EXPECT_EQ(entries[1].MountPoint, "/media/u/MY DISK");
    EXPECT_EQ(entries[1].FsType, "vfat");
    EXPECT_TRUE(entries[1].Options.contains("nosuid"));
    EXPECT_EQ(entries[2].FsType, "proc");
}

// The comment and the swap line are dropped, leaving three entries. The NFS line is kept although
// it has only four fields.
TEST(MountTable, ParsesFstabAndKnowsUserMounts) {
    const QByteArray text = "# comment\n"
                            "UUID=1234 / ext4 errors=remount-ro 0 1\n"
                            "/dev/sr0 /media/cdrom0 udf,iso9660 user,noauto 0 0\n"
                            "/swapfile none swap sw 0 0\n"
                            "server:/x /mnt/net\\040share nfs noauto\n";
    const auto entries = ParseFstab(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].Mounted);
    // The root line lacks the user option, so it is not user-mountable; the CD line carries
    // user,noauto and is.
    EXPECT_FALSE(IsUserMountable(entries[0]));
    EXPECT_TRUE(IsUserMountable(entries[1]));
    // A type list such as udf,iso9660 still classifies as a CD-ROM.
    EXPECT_EQ(DriveTypeOf(entries[1]), dtCDROM);
    EXPECT_EQ(entries[2].MountPoint, "/mnt/net share");
    // An nfs source of the form server:/x counts as remote.
    EXPECT_EQ(DriveTypeOf(entries[2]), dtRemote);
}

// Each case sets only mount point, type, source and the removable flag, so visibility and drive
// type follow from these four alone. For example, ext4 under /media is removable with the flag
// false, and /tmp on tmpfs is a visible RAM disk while the other tmpfs mounts are hidden.
TEST(MountTable, ClassifiesMounts) {
    struct Case {
        const char* mount;
        const char* type;
        const char* source;
        bool removable;
        bool visible;
        TDriveType drive;
    } cases[] = {
        {"/", "overlay", "overlay", false, true, dtFixed},
        {"/home", "ext4", "/dev/sda2", false, true, dtFixed},
        {"/proc", "proc", "proc", false, false, dtFixed},
        {"/sys/fs/cgroup", "tmpfs", "tmpfs", false, false, dtRAMDisk},
        {"/dev/shm", "tmpfs", "tmpfs", false, false, dtRAMDisk},
        {"/run/user/1000", "tmpfs", "tmpfs", false, false, dtRAMDisk},
        {"/run/media/u/STICK", "vfat", "/dev/sdc1", false, true, dtRemovable},
        {"/snap/core/1", "squashfs", "/dev/loop0", false, false, dtFixed},
        {"/tmp", "tmpfs", "tmpfs", false, true, dtRAMDisk},
        {"/mnt/cd", "iso9660", "/dev/sr0", true, true, dtCDROM},
        {"/mnt/usb", "ext4", "/dev/sdd1", true, true, dtRemovable},
        {"/media/x", "ext4", "/dev/sde1", false, true, dtRemovable},
        {"/net", "cifs", "//srv/x", false, true, dtRemote},
        {"/mnt/box", "fuse.sshfs", "u@h:", false, true, dtRemote},
        {"/mnt/auto", "autofs", "systemd-1", false, false, dtFixed},
    };
    // SCOPED_TRACE puts the mount point into any failure message, since all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        TMountEntry e;
        e.MountPoint = c.mount;
        e.FsType = c.type;
        e.Source = c.source;
        e.RemovableDevice = c.removable;
        EXPECT_EQ(IsUserVisibleMount(e), c.visible);
        EXPECT_EQ(DriveTypeOf(e), c.drive);
    }
}

// An escape is a backslash and three octal digits: \040 is a space and \011 a tab. Anything
// shorter, or with a digit above 7, stays as written.
TEST(MountTable, UnescapesOctalOnly) {
    EXPECT_EQ(UnescapeMountField("a\\040b\\011c"), "a b\tc");
    EXPECT_EQ(UnescapeMountField("a\\04"), "a\\04");   // cut short
    EXPECT_EQ(UnescapeMountField("a\\089"), "a\\089"); // not octal
    // A lone trailing backslash is kept.
    EXPECT_EQ(UnescapeMountField("\\"), "\\");
    // A mount path whose bytes are not UTF-8 keeps them, as any path does.
    EXPECT_EQ(lumi::platform::NativeName(UnescapeMountField("/media/caf\\351")),
              QByteArray("/media/caf\xe9"));
    // A raw non-UTF-8 byte already in the string maps back to the same native byte, just as the
    // escaped form above does.
    EXPECT_EQ(lumi::platform::NativeName(UnescapeMountField("/media/caf\xe9")), QByteArray("/media/caf\xe9"));
}

// The source reads the given files instead of the system ones and merges them: mountinfo entries
// first, then fstab entries whose mount point is not mounted. Here /mnt/usb appears once, and
// /boot, listed with defaults, is left out.
TEST(MountTable, ProcSourceReadsTheLiveTableAndFstabMountPoints) {
    const QString dir = lumi::tests::FreshDir("mounttable");
    ASSERT_TRUE(lumi::tests::WriteFile(dir + "/mountinfo", "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                                           "28 27 0:2 / /mnt/usb rw - vfat /dev/sdz9 rw\n"));
    ASSERT_TRUE(lumi::tests::WriteFile(dir + "/fstab", "/dev/sr0 /media/cdrom udf noauto,user 0 0\n"
                                                       "/dev/sdz9 /mnt/usb vfat noauto 0 0\n"
                                                       "/dev/sda1 /boot ext4 defaults 0 2\n"));
    TProcMountSource source(nullptr, dir + "/mountinfo", dir + "/fstab");
    const auto entries = source.Read();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].MountPoint, "/");
    EXPECT_EQ(entries[1].MountPoint, "/mnt/usb");
    EXPECT_TRUE(entries[1].Mounted); // listed in fstab too, but mounted: once
    EXPECT_EQ(entries[2].MountPoint, "/media/cdrom");
    EXPECT_FALSE(entries[2].Mounted);

    // Default construction reads the system's own table, which the test expects to contain /.
    TProcMountSource live;
    const auto table = live.Read();
    EXPECT_TRUE(
        std::any_of(table.begin(), table.end(), [](const TMountEntry& e) { return e.MountPoint == "/"; }));
}

// The live watch: in a private mount namespace of this test process (where
// the system allows one), a tmpfs mounted and unmounted again must reach
// Changed() through the kernel's POLLPRI on mountinfo.
TEST(MountTable, ProcSourceSignalsMountChanges) {
    // unshare gives this test process its own mount namespace; where the system refuses, the test
    // is skipped instead of failing.
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here";
    // Nothing done below may reach the mounts of the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "mounts stay shared";
    const QString dir = lumi::tests::FreshDir("mountwatch");
    TProcMountSource source;
    // The spy is attached before mounting, so a change reported at once is not missed.
    QSignalSpy changed(&source, &TMountSource::Changed);
    // Each call reads the table afresh and looks for the test directory as a mount point.
    auto has = [&] {
        const auto table = source.Read();
        return std::any_of(table.begin(), table.end(),
                           [&](const TMountEntry& e) { return e.MountPoint == dir; });
    };
    ASSERT_FALSE(has());
    // A 64 KiB tmpfs is mounted over the fresh directory; tmpfs ignores the source text.
    ASSERT_EQ(::mount("lumitest", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=64k"), 0);
    // wait runs the event loop for up to three seconds, which lets the source deliver Changed.
    EXPECT_TRUE(changed.wait(3000));
    EXPECT_TRUE(has());
    // Cleared, so the unmount must raise a signal of its own instead of counting the mount's.
    changed.clear();
    ASSERT_EQ(::umount(QFile::encodeName(dir).constData()), 0);
    EXPECT_TRUE(changed.wait(3000));
    EXPECT_FALSE(has());
}
