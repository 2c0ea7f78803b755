// The drive model over a fake mount table: slots, names, and the messages
// its client windows get for new, vanished and changed drives.
#include "controls/Drives.h"

#include "FakeMounts.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "platform/Paths.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::controls;
using namespace lumi::tests;
using lumi::platform::TMountEntry;

namespace {

// Four of these six mounts are drives: the proc and tmpfs entries are left out, while the
// unmounted CD drive is kept with no medium.
std::vector<TMountEntry> BaseTable() {
    return {Mount("/"),
            Mount("/proc", "proc", true, "", "proc"),
            Mount("/home", "ext4", true, "HOME", "/dev/sda2"),
            Mount("/dev/shm", "tmpfs", true, "", "tmpfs"),
            Mount("/media/cdrom", "iso9660", false, "", "/dev/sr0"),
            Mount("/mnt/data", "ext4", true, "MyDisk", "/dev/sdb1")};
}

// The changes are flattened to flag and root pairs so that a whole run of messages compares in one
// check.
std::vector<std::pair<std::uint32_t, QString>> Events(const std::vector<TSeenChange>& log) {
    std::vector<std::pair<std::uint32_t, QString>> out;
    for (const auto& s : log)
        out.emplace_back(s.Flags, s.Root);
    return out;
}

using EventList = std::vector<std::pair<std::uint32_t, QString>>;

} // namespace

TEST(Drives, ReadsVisibleDrivesIntoSlots) {
    TFakeComputer fake(BaseTable());
    TMyComputer& c = *fake.Computer;
    // "/" first, then by mount path; pseudo and system mounts are no drives.
    struct Slot {
        char letter;
        const char* root;
        TDriveType type;
        const char* name;
        bool medium;
    } table[] = {
        {'A', "/", lumi::platform::dtFixed, "(/)", true},
        {'B', "/home", lumi::platform::dtFixed, "HOME (/home)", true},
        {'C', "/media/cdrom", lumi::platform::dtCDROM, "(/media/cdrom)", false},
        {'D', "/mnt/data", lumi::platform::dtFixed, "MyDisk (/mnt/data)", true},
    };
    EXPECT_EQ(c.DriveCount(), 4);
    // The mask has one bit per occupied slot from A upward, so four drives A to D give 0b1111.
    EXPECT_EQ(c.DriveMask(), 0b1111u);
    int index = 0;
    for (const auto& s : table) {
        SCOPED_TRACE(s.root);
        // GetDrive takes lower-case letters; 'E', which has no drive, and '1', which is not a
        // letter, give nullptr.
        TDrive* d = c.GetDrive(QChar(s.letter).toLower());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Letter(), QChar(s.letter));
        EXPECT_EQ(d->RootPath(), s.root);
        EXPECT_EQ(d->DriveType(), s.type);
        EXPECT_EQ(d->DisplayName(), s.name);
        EXPECT_EQ(d->HasMedium(), s.medium);
        // The image index is 2 plus the slot's offset from 'A', so D gets 5.
        EXPECT_EQ(d->ImageIndex(), 2 + (s.letter - 'A'));
        EXPECT_EQ(d->Index(), index++);
        // FindDrive also matches a root given with a trailing slash.
        EXPECT_EQ(c.FindDrive(QString(s.root) + "/"), d);
    }
    EXPECT_EQ(c.GetDrive('E'), nullptr);
    EXPECT_EQ(c.GetDrive('1'), nullptr);
    // A path under /home belongs to /home rather than to "/", and a path under no other root falls
    // back to "/".
    EXPECT_EQ(c.DriveOfPath("/home/u/x")->RootPath(), "/home");
    EXPECT_EQ(c.DriveOfPath("/etc")->RootPath(), "/");
    EXPECT_EQ(lumi::platform::DriveRoots(), (QStringList{"/", "/home", "/media/cdrom", "/mnt/data"}));
    EXPECT_EQ(DirImages().Count(), TDirImages::SlotCount);
}

TEST(Drives, DisplayNameCaseRule) {
    struct Case {
        const char* label;
        const char* name;
    } cases[] = {
        {"DATA", "Data (/mnt/x)"},         {"MY FILES", "My files (/mnt/x)"}, {"MyDisk", "MyDisk (/mnt/x)"},
        {"backup 2", "backup 2 (/mnt/x)"}, {"ÄPFEL", "Äpfel (/mnt/x)"},       {"", "(/mnt/x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TFakeComputer fake({Mount("/"), Mount("/mnt/x", "vfat", true, QString::fromUtf8(c.label))});
        TDrive* d = fake.Computer->FindDrive("/mnt/x");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->BuildDisplayName(), QString::fromUtf8(c.name));
        EXPECT_FALSE(d->SetVolumeLabel("NEW")); // not possible for a user here
    }
}

TEST(Drives, NewVolumeThenReReadAndVanishing) {
    std::vector<TSeenChange> log;
    TDriveListener window(&log);
    TFakeComputer fake(BaseTable(), 30);
    fake.Computer->AddClient(&window);

    auto table = BaseTable();
    // A vfat mount under /run/media is typed as removable.
    table.push_back(Mount("/run/media/u/STICK", "vfat", true, "STICK", "/dev/sdc1"));
    fake.Change(table);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Flags, dcDriveAdded);
    EXPECT_EQ(log[0].Letter, 'E'); // the lowest free slot
    TDrive* stick = fake.Computer->GetDrive('E');
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->DriveType(), lumi::platform::dtRemovable);
    // A new drive starts its re-read timer; the single re-read message then stops it.
    EXPECT_TRUE(stick->TimerActive());
    EXPECT_EQ(fake.Computer->DriveCount(), 5);

    // Six seconds later in the real program; here the interval was shortened.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, 3000));
    EXPECT_EQ(log[1].Flags, dcReRead);
    // The re-read builds the name from the label, so "STICK" becomes "Stick".
    EXPECT_EQ(log[1].DisplayName, "Stick (/run/media/u/STICK)");
    EXPECT_FALSE(stick->TimerActive());

    // A vanished drive is told while it can still be read, then freed; the
    // freed slot is the first one a later drive takes.
    table.erase(table.begin() + 2); // /home
    fake.Change(table);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].Flags, dcDriveRemoved);
    EXPECT_EQ(log[2].Root, "/home");
    EXPECT_EQ(log[2].DisplayName, "HOME (/home)");
    EXPECT_EQ(fake.Computer->GetDrive('B'), nullptr);
    EXPECT_EQ(fake.Computer->DriveCount(), 4);
    // Index is the drive's position among present drives: with B gone, E moves from 4 to 3.
    EXPECT_EQ(fake.Computer->GetDrive('E')->Index(), 3);
    // The slots left are A, C, D and E, bits 0, 2, 3 and 4, so the mask is 1 + 4 + 8 + 16 = 29.
    EXPECT_EQ(fake.Computer->DriveMask(), 0b11101u);

    table.push_back(Mount("/mnt/new"));
    fake.Change(table);
    // The freed slot B is reused by the next drive.
    EXPECT_EQ(log.back().Letter, 'B');
}

TEST(Drives, MediaRemovedAndInserted) {
    std::vector<TSeenChange> log;
    TDriveListener window(&log);
    TFakeComputer fake(BaseTable(), 30);
    fake.Computer->AddClient(&window);
    TDrive* cd = fake.Computer->FindDrive("/media/cdrom");
    ASSERT_NE(cd, nullptr);
    EXPECT_FALSE(cd->HasMedium());

    auto table = BaseTable();
    table[4] = Mount("/media/cdrom", "iso9660", true, "DATA", "/dev/sr0");
    fake.Change(table);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Flags, dcMediaArrived | dcNameChanged); // 17
    EXPECT_EQ(log[0].DisplayName, "Data (/media/cdrom)");
    // A change of medium updates the existing drive object in place.
    EXPECT_EQ(fake.Computer->FindDrive("/media/cdrom"), cd); // the same object
    EXPECT_TRUE(cd->TimerActive());

    // A second arrival while the re-read is pending does not restart it;
    // removing the medium cancels it.
    table[4].Mounted = false;
    fake.Change(table);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Flags, dcMediaRemoved | dcNameChanged); // 9
    EXPECT_EQ(log[1].DisplayName, "(/media/cdrom)");
    EXPECT_FALSE(cd->TimerActive());
    QTest::qWait(100);
    EXPECT_EQ(log.size(), 2u); // no re-read after the removal

    table[4].Mounted = true;
    fake.Change(table);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.size() == 4; }, 3000));
    // Putting the medium back gives the arrival message again, then the re-read once the timer
    // fires.
    EXPECT_EQ(log[2].Flags, 17u);
    EXPECT_EQ(log[3].Flags, unsigned(dcReRead));
    EXPECT_EQ(log[3].DisplayName, "Data (/media/cdrom)");
}

TEST(Drives, SeveralChangesAtOnceGoInSlotOrder) {
    std::vector<TSeenChange> log;
    TDriveListener window(&log);
    auto table = BaseTable();
    table.push_back(Mount("/media/usb", "vfat", false, "", "/dev/sdd1"));
    TFakeComputer fake(table);
    fake.Computer->AddClient(&window);
    // slots: A / , B /home, C /media/cdrom, D /media/usb, E /mnt/data
    auto next = table;
    next[6] = Mount("/media/usb", "vfat", true, "USB", "/dev/sdd1");
    next[4] = Mount("/media/cdrom", "iso9660", true, "CD", "/dev/sr0");
    next.erase(next.begin() + 2); // /home vanishes
    next.push_back(Mount("/mnt/b"));
    next.push_back(Mount("/mnt/a"));
    // Two notifications before the model gets to run: one check covers both.
    fake.Source->Set(table);
    fake.Source->Set(next);
    // The posted check runs now, and it compares only against the last table set.
    QCoreApplication::sendPostedEvents(fake.Computer);
    // Removals come first, then additions, then medium changes. /mnt/a sorts before /mnt/b, so it
    // takes the freed slot B, while /mnt/b gets the next free slot F.
    const EventList expected{{dcDriveRemoved, "/home"},
                             {dcDriveAdded, "/mnt/a"},
                             {dcDriveAdded, "/mnt/b"},
                             {17, "/media/cdrom"},
                             {17, "/media/usb"}};
    EXPECT_EQ(Events(log), expected);
    EXPECT_EQ(fake.Computer->FindDrive("/mnt/a")->Letter(), 'B');
    EXPECT_EQ(fake.Computer->FindDrive("/mnt/b")->Letter(), 'F');
}

TEST(Drives, ClientsInRegistrationOrderTwiceWhenRegisteredTwice) {
    std::vector<TSeenChange> log;
    TDriveListener one(&log, 1), two(&log, 2);
    TFakeComputer fake(BaseTable());
    TMyComputer& c = *fake.Computer;
    c.AddClient(&one);
    c.AddClient(&two);
    // A window registered twice is called twice for each change.
    c.AddClient(&one);
    auto table = BaseTable();
    table.push_back(Mount("/mnt/z"));
    fake.Change(table);
    std::vector<int> receivers;
    for (const auto& s : log)
        receivers.push_back(s.Receiver);
    EXPECT_EQ(receivers, (std::vector<int>{1, 2, 1}));

    log.clear();
    c.RemoveClient(&one); // the first registration only
    table.pop_back();
    fake.Change(table);
    receivers.clear();
    for (const auto& s : log)
        receivers.push_back(s.Receiver);
    // With the first entry for one removed, the order is now two, then one.
    EXPECT_EQ(receivers, (std::vector<int>{2, 1}));

    // A window destroyed without unregistering is skipped, not called.
    {
        // The window is destroyed at the closing brace while still registered.
        TDriveListener gone(&log, 3);
        c.AddClient(&gone);
    }
    log.clear();
    table.push_back(Mount("/mnt/y"));
    fake.Change(table);
    EXPECT_EQ(log.size(), 2u);
    // The dead entry still counts among the three clients but gets no message, which leaves two
    // deliveries.
    EXPECT_EQ(c.ClientCount(), 3);
}

TEST(Drives, LookAheadBarriers) {
    auto table = BaseTable();
    table.push_back(Mount("/mnt/nfs", "nfs4", true, "", "srv:/x"));
    table.push_back(Mount("/home/u/box", "fuse.sshfs", true, "", "u@h:"));
    TFakeComputer fake(table);
    struct Case {
        const char* path;
        bool barrier;
    } cases[] = {{"/proc", true},    {"/sys", true},        {"/dev", true},         {"/run", true},
                 {"/mnt/nfs", true}, {"/home/u/box", true}, {"/media/cdrom", true}, {"/home", false},
                 {"/", false},       {"/mnt/data", false},  {"/usr", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fake.Computer->IsLookAheadBarrier(c.path), c.barrier);
    }
}

TEST(Drives, FoldersOfTheUser) {
    // Both folders are placed under the test's home folder.
    EXPECT_EQ(DesktopDir(), TestHome() + "/Desktop");
    EXPECT_EQ(PersonalDir(), TestHome() + "/Documents");
}
