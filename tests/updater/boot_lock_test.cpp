// The boot lock, the install flag and the mounts: real semaphores, real
// file-system images on loop devices, in namespaces of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "platform/mount.h"
#include "updater/flash/flash.h"

namespace {

using driver_test::Appliance;
using driver_test::EnterPrivateNamespaces;

// This is the key of the SysV semaphore set that holds the boot lock; the tests look the set up by
// it.
constexpr key_t kBootLockKey = 0x47707041;
// The appliance tree lets the tests preset this file and read back what the updater wrote.
constexpr const char *kInstallFlag = "/proc/sys/kernel/quil_install_flag";

// The lock's value (1 free, 0 held), or -1 when there is no lock set.
int LockValue() {
    // Flags 0 only look up the set, so probing never creates the lock. A missing set yields -1.
    const int id = semget(kBootLockKey, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Processes waiting for the lock.
int LockWaiters() {
    const int id = semget(kBootLockKey, 1, 0);
    // GETNCNT counts the processes blocked waiting for the value to rise. It is used to prove the
    // second process is really waiting.
    return id < 0 ? 0 : semctl(id, 0, GETNCNT);
}

bool KernelHasFileSystem(const std::string &type) {
    std::ifstream filesystems("/proc/filesystems");
    std::string line;
    while (std::getline(filesystems, line)) {
        // Lines of /proc/filesystems read "nodev\tname" or "\tname". Matching tab plus type at the
        // end of the line covers both forms and never matches another type's prefix.
        if (line.ends_with("\t" + type)) {
            return true;
        }
    }
    return false;
}

// Children of a test: killed and reaped if the test ends before they do.
class Children {
public:
    // Any child still tracked when the test ends, for example after a failed ASSERT, is killed and
    // reaped. This way none is left holding or waiting for the lock.
    ~Children() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    template <typename F>
    pid_t Start(F body) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child exits with the body's return value without returning into the test
            // framework; only the low 8 bits reach Wait.
            _exit(body());
        }
        pids_.push_back(pid);
        return pid;
    }
    // The child's exit status, or -1 when it did not exit normally.
    int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        // The reaped pid is dropped so that the destructor never signals it, since a pid that has
        // been reaped may already belong to another process.
        std::erase(pids_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::vector<pid_t> pids_;
};

// The (void)! cast discards write's result without a warning. Every event is two bytes.
void Say(int fd, const char *event) { (void)!write(fd, event, std::strlen(event)); }

std::string Hear(int fd, size_t length) {
    std::string text(length, '\0');
    size_t got = 0;
    // A pipe read may return fewer bytes than asked, so the loop keeps reading. It stops early
    // only on EOF or error, returning what arrived, which then fails the comparison.
    while (got < length) {
        const ssize_t n = read(fd, text.data() + got, length - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

// A fresh IPC namespace (no boot lock yet) and mount namespace per test, and
// an appliance whose boot partition "/dev/quilboot2" is an ext2 image.
class BootLockTest : public testing::Test {
protected:
    void SetUp() override {
        if (!EnterPrivateNamespaces() || !driver_test::LoopDevicesAvailable()) {
            GTEST_SKIP() << "needs root and loop devices";
        }
        SetUsbBoot(false);
        app_.Write("/boot-content/zImage", "kernel");
        ASSERT_TRUE(driver_test::MakeExt2Image(app_.Path("/dev/quilboot2"), 2048, app_.Path("/boot-content")));
    }
    void TearDown() override {
        // Repeats until umount2 fails, since a test may leave more than one mount on the mount
        // point.
        while (umount2(app_.Path("/tmp/bootmnt").c_str(), MNT_DETACH) == 0) {
        }
    }

    // The quil_dyn_module file holds "1" for a USB-boot model. The install-flag test shows the
    // flag is raised only then.
    void SetUsbBoot(bool usb) const { app_.Write("/proc/sys/kernel/quil_dyn_module", usb ? "1\n" : "0\n"); }
    bool BootPartitionMounted() const { return app_.Exists("/tmp/bootmnt/zImage"); }

    Appliance app_;
};

TEST_F(BootLockTest, FirstUserCreatesTheLockFreeAndLaterUsersLeaveItAlone) {
    ASSERT_EQ(LockValue(), -1);
    int id = -1;
    ASSERT_TRUE(QUILBootSemGet(&id));
    // The first user creates the lock free, with value 1.
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);

    // The lock is set to 0 as if held. The child must get the same id without resetting the value,
    // and a null output pointer must make QUILBootSemGet fail.
    ASSERT_EQ(semctl(id, 0, SETVAL, 0), 0);  // as if someone held it
    Children children;
    const pid_t other = children.Start([id] {
        int otherId = -1;
        return QUILBootSemGet(&otherId) && otherId == id ? 0 : 1;
    });
    EXPECT_EQ(children.Wait(other), 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    EXPECT_FALSE(QUILBootSemGet(nullptr));
}

TEST_F(BootLockTest, MountsTheExt2BootPartitionUnderTheLock) {
    // Unlock takes the lock (value 0) and mounts the partition; Lock unmounts it and frees the
    // lock (value 1).
    ASSERT_EQ(QUILBootPartitionUnlock(), 0);
    EXPECT_EQ(app_.Read("/tmp/bootmnt/zImage"), "kernel");
    EXPECT_EQ(LockValue(), 0);

    ASSERT_EQ(QUILBootPartitionLock(), 0);
    EXPECT_FALSE(BootPartitionMounted());
    EXPECT_EQ(LockValue(), 1);
    EXPECT_EQ(app_.Messages(), "");
}

TEST_F(BootLockTest, SecondProcessWaitsUntilTheFirstLocksAgain) {
    int events[2];
    int release[2];
    ASSERT_EQ(pipe(events), 0);
    ASSERT_EQ(pipe(release), 0);
    Children children;
    const pid_t first = children.Start([&] {
        // Each child closes the pipe ends it does not use. The parent closes the write end of
        // events only after both forks, so that Hear sees EOF if both children die.
        close(events[0]);
        close(release[1]);
        Say(events[1], QUILBootPartitionUnlock() == 0 ? "A+" : "A!");
        char byte;
        (void)!read(release[0], &byte, 1);
        Say(events[1], "A-");
        return QUILBootPartitionLock() == 0 ? 0 : 1;
    });
    close(release[0]);
    ASSERT_EQ(Hear(events[0], 2), "A+");

    const pid_t second = children.Start([&] {
        close(events[0]);
        close(release[1]);
        Say(events[1], "B?");
        Say(events[1], QUILBootPartitionUnlock() == 0 ? "B+" : "B!");
        return QUILBootPartitionLock() == 0 ? 0 : 1;
    });
    close(events[1]);
    ASSERT_EQ(Hear(events[0], 2), "B?");
    // The second process is blocked in the wait for the lock.
    for (int i = 0; i < 10000 && LockWaiters() == 0; ++i) {
        usleep(1000);
    }
    ASSERT_EQ(LockWaiters(), 1);

    Say(release[1], "x");
    // "A-" is written before A frees the lock, and "B+" only after B gets it, so the order proves
    // B waited for A.
    EXPECT_EQ(Hear(events[0], 4), "A-B+");
    EXPECT_EQ(children.Wait(first), 0);
    EXPECT_EQ(children.Wait(second), 0);
    close(events[0]);
    close(release[1]);
    EXPECT_EQ(LockValue(), 1);
    EXPECT_FALSE(BootPartitionMounted());
}

TEST_F(BootLockTest, LockNeverRisesAboveOne) {
    ASSERT_EQ(QUILBootPartitionUnlock(), 0);
    ASSERT_EQ(QUILBootPartitionLock(), 0);
    // Releases without a hold give nothing back.
    EXPECT_EQ(QUILBootPartitionLock(), 0);
    EXPECT_TRUE(QUILBootSemSignal());
    EXPECT_TRUE(QUILBootInstallRelease());
    EXPECT_EQ(LockValue(), 1);
}

TEST_F(BootLockTest, HolderThatDiesLosesTheLock) {
    Children children;
    // The child takes the lock and exits without locking again. The value must be back at 1 once
    // it has exited.
    const pid_t holder = children.Start([] { return QUILBootPartitionUnlock() == 0 ? 0 : 1; });
    ASSERT_EQ(children.Wait(holder), 0);
    EXPECT_EQ(LockValue(), 1);
}

TEST_F(BootLockTest, InstallFlagOnlyOnUsbBootAndBalanced) {
    struct Case {
        bool usb;
        const char *whileMounted;
        const char *afterwards;
    };
    // On USB boot the flag reads "1" while mounted and "0" afterwards; otherwise the preset "-"
    // stays untouched.
    for (const Case &c : {Case{true, "1", "0"}, Case{false, "-", "-"}}) {
        SetUsbBoot(c.usb);
        app_.Write(kInstallFlag, "-");
        ASSERT_EQ(QUILBootPartitionUnlock(), 0);
        EXPECT_EQ(app_.Read(kInstallFlag), c.whileMounted);
        ASSERT_EQ(QUILBootPartitionLock(), 0);
        EXPECT_EQ(app_.Read(kInstallFlag), c.afterwards);
        EXPECT_EQ(LockValue(), 1);
    }
    EXPECT_EQ(app_.Messages(), "");
}

// No flag file is preset, so opening it fails. The mount still succeeds, but the lock is freed at
// once (value 1), and exactly one "failed to open" line is logged.
TEST_F(BootLockTest, InstallFlagThatCannotBeRaisedGivesTheLockBackAtOnce) {
    SetUsbBoot(true);
    ASSERT_EQ(QUILBootPartitionUnlock(), 0) << "the mount goes ahead";
    EXPECT_TRUE(BootPartitionMounted());
    EXPECT_EQ(LockValue(), 1);
    ASSERT_EQ(QUILBootPartitionLock(), 0);
    EXPECT_EQ(LockValue(), 1);
    EXPECT_FALSE(app_.Exists(kInstallFlag));
    EXPECT_EQ(app_.CountLogged(std::string("failed to open ") + kInstallFlag), 1) << app_.Messages();
}

TEST_F(BootLockTest, BootPartitionInUseElsewhere) {
    SetUsbBoot(true);
    app_.Write(kInstallFlag, "-");
    app_.MakeDir("/elsewhere");
    // With the same device already mounted elsewhere, Unlock fails without a message, frees the
    // lock and leaves the flag at "0".
    ASSERT_EQ(platform::Mount(app_.Path("/dev/quilboot2"), app_.Path("/elsewhere"), "ext2", 0), 0);

    EXPECT_EQ(QUILBootPartitionUnlock(), -1);
    EXPECT_FALSE(BootPartitionMounted());
    EXPECT_EQ(LockValue(), 1);
    EXPECT_EQ(app_.Read(kInstallFlag), "0");
    EXPECT_EQ(app_.Messages(), "") << "refused silently";
    EXPECT_EQ(platform::Umount(app_.Path("/elsewhere")), 0);
}

TEST_F(BootLockTest, BootPartitionThatCannotBeMounted) {
    struct Case {
        const char *what;
        bool present;
        int err;
    };
    // The errno is the vfat attempt's, which a kernel without vfat refuses at once.
    const bool vfat = KernelHasFileSystem("vfat");
    for (const Case &c : {Case{"no file system", true, EINVAL}, Case{"no device", false, ENOENT}}) {
        // A kernel without vfat reports ENODEV for the last attempt, whatever the device holds.
        const int err = vfat ? c.err : ENODEV;
        app_.Remove("/dev/quilboot2");
        if (c.present) {
            // A blank 2 MiB device carries no file system, while the other case has no device at
            // all.
            app_.WriteDevice("/dev/quilboot2", 2048 * 1024);
        }
        EXPECT_EQ(QUILBootPartitionUnlock(), -1) << c.what;
        EXPECT_EQ(LockValue(), 1) << c.what;
        EXPECT_THAT(app_.Messages(),
                    testing::ContainsRegex("failed to mount boot device /dev/quilboot2 /tmp/bootmnt \\(errno:" +
                                           std::to_string(err) + "\\)"))
            << c.what;
        // Clears the log so that each case's pattern sees only its own message.
        app_.Remove("/var/log/messages");
    }
}

TEST_F(BootLockTest, MountPointThatCannotBeMade) {
    app_.Remove("/tmp");
    // A regular file at /tmp makes creating /tmp/bootmnt fail.
    app_.Write("/tmp", "not a directory");
    EXPECT_EQ(QUILBootPartitionUnlock(), -1);
    EXPECT_TRUE(app_.Logged("failed to mkdir.")) << app_.Messages();
    EXPECT_EQ(LockValue(), 1);
}

TEST_F(BootLockTest, VfatBootPartitionAfterTheExt2AttemptFails) {
    if (!KernelHasFileSystem("vfat")) {
        GTEST_SKIP() << "this kernel has no vfat";
    }
    app_.Remove("/dev/quilboot2");
    ASSERT_TRUE(driver_test::MakeVfatImage(app_.Path("/dev/quilboot2"), 2048));
    ASSERT_EQ(QUILBootPartitionUnlock(), 0);
    struct statfs fs {};
    ASSERT_EQ(statfs(app_.Path("/tmp/bootmnt").c_str(), &fs), 0);
    // f_type is the value Linux reports for a FAT file system, showing the mount fell back to vfat
    // after ext2.
    EXPECT_EQ(static_cast<unsigned long>(fs.f_type), 0x4D44ul);
    EXPECT_EQ(QUILBootPartitionLock(), 0);
    EXPECT_EQ(LockValue(), 1);
    EXPECT_EQ(app_.Messages(), "");
}

// The disks' system partition "/dev/sda1" mounted at "/tmpRoot" by the
// system's mount tool, and unmounted by force.
class MountPartitionTest : public testing::Test {
protected:
    void SetUp() override {
        if (!EnterPrivateNamespaces() || !driver_test::LoopDevicesAvailable()) {
            GTEST_SKIP() << "needs root and loop devices";
        }
        // The mount table lists only the root, so /tmpRoot starts free.
        app_.SetMounts({"/dev/md0 / ext4 rw 0 0"});
        app_.Write("/disk/etc.defaults/VERSION", "buildnumber=\"2200\"\n");
        ASSERT_TRUE(driver_test::MakeExt2Image(app_.Path("/dev/sda1"), 2048, app_.Path("/disk")));
    }
    void TearDown() override {
        while (umount2(app_.Path("/tmpRoot").c_str(), MNT_DETACH) == 0) {
        }
    }
    bool SystemMounted() const { return app_.Exists("/tmpRoot/etc.defaults/VERSION"); }

    Appliance app_;
};

TEST_F(MountPartitionTest, MountsAndForceUnmounts) {
    EXPECT_EQ(UPDTMountPartition("/dev/sda1", "/tmpRoot"), 0);
    EXPECT_TRUE(SystemMounted());
    EXPECT_EQ(UPDTForceUmount("/tmpRoot"), 0);
    EXPECT_FALSE(SystemMounted());
    // A second forced unmount finds nothing mounted and returns nonzero.
    EXPECT_NE(UPDTForceUmount("/tmpRoot"), 0) << "nothing mounted there any more";
}

TEST_F(MountPartitionTest, AlreadyMountedThereByTheMountTable) {
    app_.SetMounts({"/dev/md0 / ext4 rw 0 0", "/dev/sda1 /tmpRoot ext4 rw 0 0"});
    // The table entry alone makes the call succeed without mounting, so the VERSION file stays out
    // of sight.
    EXPECT_EQ(UPDTMountPartition("/dev/sda1", "/tmpRoot"), 0);
    EXPECT_TRUE(app_.Logged("already mounted. dev=/dev/sda1, path=/tmpRoot")) << app_.Messages();
    EXPECT_FALSE(SystemMounted());
}

TEST_F(MountPartitionTest, AnotherDeviceThereIsNoReasonNotToMount) {
    app_.SetMounts({"/dev/md0 / ext4 rw 0 0", "/dev/sdb1 /tmpRoot ext4 rw 0 0"});
    EXPECT_EQ(UPDTMountPartition("/dev/sda1", "/tmpRoot"), 0);
    EXPECT_TRUE(SystemMounted());
    EXPECT_FALSE(app_.Logged("already mounted"));
}

TEST_F(MountPartitionTest, Failures) {
    app_.Write("/file", "");
    // Both failures return a positive value rather than -1.
    const int noDirectory = UPDTMountPartition("/dev/sda1", "/file/sub");
    EXPECT_GT(noDirectory, 0);
    EXPECT_TRUE(app_.Logged("fail to make directory :/file/sub")) << app_.Messages();

    // This overwrites the ext2 image with a blank device, so the mount itself fails.
    app_.WriteDevice("/dev/sda1", 2048 * 1024);
    const int noFileSystem = UPDTMountPartition("/dev/sda1", "/tmpRoot");
    EXPECT_GT(noFileSystem, 0);
    EXPECT_TRUE(app_.Logged("mount root partition failed. devPath=/dev/sda1, path=/tmpRoot")) << app_.Messages();
}

}  // namespace
