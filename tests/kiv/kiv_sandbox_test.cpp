// The library on the fixed paths of a host, inside tests/sandbox/run only (kiv_sandbox_test.sh
// lays the fakes and names the scenario in VX_KIV_SANDBOX): grubby and dracut vectors, the
// marker files, the real rpm on a sample database, real bind mounts, and the protected devices
// of a partitioned loop disk and of a volume group on two loop devices.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/common/boot_entries.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/initramfs.hpp"
#include "kiv/common/mounts.hpp"
#include "kiv/common/packages.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/common/versions.hpp"
#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

std::string sh(const std::string& script) {
    const base::process::Result r = vx::test::run({"/bin/sh", "-c", script});
    // A failing script throws, which ends the test before it checks a half-built set-up. A script
    // whose last command may rightly fail has to end in "|| true", as the rpm -q call does.
    if (r.status != 0)
        throw std::runtime_error(script + ": " + r.err);
    return r.out;
}

Lines lines_of(const std::string& path) {
    return base::text::splitlines(vx::test::read_text(path));
}

// A skip raised in SetUp keeps the test body from running, so nothing below touches /boot,
// /etc/fstab or /opt/kiv on an ordinary host.
class KivSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* scenario = std::getenv("VX_KIV_SANDBOX");
        // The null test must come before the assignment to scenario_, since a std::string can't be
        // made from a null pointer.
        if (!testing::in_sandbox() || scenario == nullptr)
            GTEST_SKIP() << "runs inside tests/sandbox/run only";
        scenario_ = scenario;
        stdfs::create_directories("/opt/kiv");
    }
    // The whole name has to match: a run with "rpm-fails" doesn't start the tests of "rpm".
    bool scenario(const char* name) const { return scenario_ == name; }
    std::string scenario_;
};

// ---- boot entries through the fake /usr/sbin/grubby ("path|arg|..." per call)

class GrubbyCalls {
  public:
    // The statuses hold one exit status per line, taken call by call: "0\n1\n" lets the first call
    // succeed and the second fail. With no statuses the calls succeed. Clearing the old records
    // here means each object sees only the calls made after it was built.
    explicit GrubbyCalls(const std::string& statuses = "") {
        stdfs::remove("/tmp/grubby.calls");
        stdfs::remove("/tmp/grubby.count");
        vx::test::write_file("/tmp/grubby.statuses", statuses);
    }
    // A missing record means that no call was made, so it reads as an empty list instead of an
    // error.
    Lines calls() const { return stdfs::exists("/tmp/grubby.calls") ? lines_of("/tmp/grubby.calls") : Lines{}; }
};

TEST_F(KivSandbox, GrubbyVectorsOfBothModes) {
    if (!scenario("boot"))
        GTEST_SKIP();
    for (const bool efi : {false, true}) {
        // The EFI path carries the system name in lower case: "CentOS" becomes the folder centos.
        const std::string cfg = efi ? "/boot/efi/EFI/centos/grub.cfg" : "/boot/grub2/grub.cfg";
        GrubbyCalls grubby("0\n1\n");
        EXPECT_EQ(
            grubby_add_kernel({"/boot/vmlinuz-upgrade", "/boot/initramfs-upgrade.img", "CentOS-Upgrade-Initramfs"}, efi,
                              "CentOS", "\"rd.break\""),
            0);
        // The closing false drops both --copy-default and --make-default, and the empty argument
        // string drops --args. The second status, 1, comes back as the return value.
        EXPECT_EQ(grubby_add_kernel({"/boot/vmlinuz-rollback", "/boot/initramfs-rollback.img", "t"}, efi, "CentOS", "",
                                    false),
                  1);
        // The quotes around rd.break belong to the argument itself, because no shell stands
        // between the library and grubby to strip them.
        EXPECT_EQ(grubby.calls(),
                  (Lines{"/usr/sbin/grubby|--add-kernel|/boot/vmlinuz-upgrade|--initrd|/boot/initramfs-upgrade.img|"
                         "--title|CentOS-Upgrade-Initramfs|--copy-default|--make-default|--args|\"rd.break\"|-c|" +
                             cfg,
                         "/usr/sbin/grubby|--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initramfs-rollback.img|"
                         "--title|t|-c|" +
                             cfg}));
    }
}

TEST_F(KivSandbox, RemoveKernelRemovesWhatTheQueryFinds) {
    if (!scenario("boot"))
        GTEST_SKIP();
    const std::string cfg = "/boot/grub2/grub.cfg";
    const std::string info = "/usr/sbin/grubby|--info=/boot/vmlinuz-rollback|-c|" + cfg;
    const std::string removal = "/usr/sbin/grubby|--remove-kernel|/boot/vmlinuz-rollback|-c|" + cfg;
    struct Case {
        std::string statuses;
        bool result;
        Lines calls, errors;
    };
    // The query's status decides whether a removal is tried. When it fails there is no entry to
    // remove, and that counts as success without a second call; a failed removal after a good
    // query gives false and one error.
    for (const Case& c : std::vector<Case>{
             {"0\n0\n", true, {info, removal}, {}},
             {"0\n1\n", false, {info, removal}, {"grubby remove kernel error"}},
             {"1\n", true, {info}, {}},
         }) {
        GrubbyCalls grubby(c.statuses);
        testing::KivLog captured;
        EXPECT_EQ(remove_kernel("rollback", false, "CentOS"), c.result) << c.statuses;
        EXPECT_EQ(grubby.calls(), c.calls) << c.statuses;
        EXPECT_EQ(captured.messages("ERROR"), c.errors) << c.statuses;
    }
}

TEST_F(KivSandbox, KernelArgumentsOfTheEntry) {
    if (!scenario("boot"))
        GTEST_SKIP();
    // Words are chosen by how they begin, in the exact case: both console= words, quiet and also
    // quietboot are removed, while Console=tty1, rhgb and loglevel=3 stay.
    vx::test::write_file("/tmp/cmdline",
                         "BOOT_IMAGE=/vmlinuz-x root=/dev/sda1 ro console=tty0 console=ttyS0,115200 quiet rhgb "
                         "Console=tty1 loglevel=3 quietboot\n");
    // The library reads the fixed path /proc/cmdline, which can't be written, so the sample is
    // bind-mounted over it until the end of the test.
    ASSERT_EQ(::mount("/tmp/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const std::string base = "/usr/sbin/grubby|--update-kernel=/boot/vmlinuz-upgrade|-c|/boot/efi/EFI/centos/grub.cfg|";
    {
        GrubbyCalls grubby;
        EXPECT_TRUE(remove_grub_cfg_args("upgrade", true, "CentOS"));
        EXPECT_EQ(grubby.calls(),
                  (Lines{base + "--remove-args=\"console=tty0\"", base + "--remove-args=\"console=ttyS0,115200\"",
                         base + "--remove-args=\"quiet\"", base + "--remove-args=\"quietboot\""}));
    }
    {
        // The first removal succeeds and the second fails. Two calls instead of the four above
        // show that the loop stops at the first failure.
        GrubbyCalls grubby("0\n1\n");
        testing::KivLog captured;
        EXPECT_FALSE(remove_grub_cfg_args("upgrade", true, "CentOS"));
        EXPECT_EQ(grubby.calls().size(), 2u);
        EXPECT_EQ(captured.messages("ERROR"), Lines{"grubby update grub cfg error"});
    }
    {
        GrubbyCalls grubby("0\n1\n");
        EXPECT_TRUE(add_grub_cfg_args("upgrade", false, "CentOS"));
        EXPECT_FALSE(add_grub_cfg_args("upgrade", false, "CentOS"));
        // Here --args stands before -c, while a removal puts -c first; the vectors are compared
        // with their order.
        EXPECT_EQ(
            grubby.calls()[0],
            "/usr/sbin/grubby|--update-kernel=/boot/vmlinuz-upgrade|--args=\"console=tty0\"|-c|/boot/grub2/grub.cfg");
    }
    ::umount2("/proc/cmdline", MNT_DETACH);
}

TEST_F(KivSandbox, SelinuxToolsAtTheirPath) {
    if (!scenario("boot"))
        GTEST_SKIP();
    EXPECT_TRUE(is_selinux_install());
}

// ---- the backup's temporary lists on a termination

TEST_F(KivSandbox, TemporaryListsAreRemovedWithOneRetry) {
    if (!scenario("boot"))
        GTEST_SKIP();
    vx::test::write_file("/opt/kiv/rpm_files_list", "a\n");
    // A folder with something in it sits where a plain list is expected, so the first attempt to
    // remove it fails.
    stdfs::create_directories("/opt/kiv/tmp_files_list/x");
    vx::test::write_file("/opt/kiv/all_files_list", "c\n");
    int pauses = 0;
    {
        testing::KivLog captured;
        // The callback takes the place of the wait between the attempts. It turns the folder into
        // a plain file, which lets the retry succeed, and it counts how often the wait is asked
        // for.
        do_clean_before_terminated([&] {
            ++pauses;
            stdfs::remove_all("/opt/kiv/tmp_files_list");
            vx::test::write_file("/opt/kiv/tmp_files_list", "b\n");
        });
        EXPECT_EQ(captured.lines(), Lines{"DEBUG:Wait 2s for other processes."});
    }
    EXPECT_EQ(pauses, 1);
    for (std::string_view list : COMMON_TEMP_FILES)
        EXPECT_FALSE(stdfs::exists(list)) << list;
    // A second failure ends the clean-up: the later lists stay.
    stdfs::create_directories("/opt/kiv/other_files_list/x");
    vx::test::write_file("/opt/kiv/all_files_list", "c\n");
    // This wait changes nothing, so the retry meets the same non-empty folder and the error
    // reaches the caller.
    EXPECT_THROW(do_clean_before_terminated([] {}), base::fs::OsError);
    EXPECT_TRUE(stdfs::exists("/opt/kiv/all_files_list"));
    stdfs::remove_all("/opt/kiv/other_files_list");
    // With the folder gone, a new call finishes the work. Lists that are already missing don't
    // stop it.
    do_clean_before_terminated([] {});
    EXPECT_FALSE(stdfs::exists("/opt/kiv/all_files_list"));
}

// ---- the initramfs through the fake dracut on PATH

std::string release() {
    // The braces zero the structure, so a failed uname gives an empty string and not stray bytes.
    struct utsname u {};
    ::uname(&u);
    return u.release;
}

TEST_F(KivSandbox, DracutVectorsAndMarkers) {
    if (!scenario("initramfs"))
        GTEST_SKIP();
    const std::string r = release();
    vx::test::write_file("/boot/vmlinuz-" + r, "kernel");
    // Types are kept in the order they first appear and only once, which gives "xfs ext4 tmpfs":
    // the second xfs adds nothing, and the swap line, the comment and the blank line are passed
    // over.
    vx::test::write_file("/etc/fstab",
                         "UUID=a / xfs defaults 0 0\nUUID=b /boot ext4 defaults 1 2\nUUID=c swap swap defaults 0 0\n"
                         "tmpfs /tmp tmpfs defaults 0 0\n# UUID=e /x btrfs\nUUID=d /home xfs defaults 0 0\n  \n");
    const bool lvm = stdfs::exists(COMMON_LVM_PATH);
    ASSERT_TRUE(lvm) << "lvm2 is installed (scripts/install-deps)";
    const std::string types = "xfs ext4 tmpfs";
    struct Case {
        Args args;
        std::string mode;
        bool with_lvm;
        std::string markers;  // seen by dracut
    };
    // The service marker needs both a local setting, true or false, and a mode spelled exactly
    // "upgrade" or "rollback". The last case has the setting but writes "Upgrade", and so gets the
    // kiv marker alone.
    for (const Case& c : std::vector<Case>{
             {Args{}, "upgrade", true, "kiv"},
             {Args{.local = true}, "upgrade", false, "kiv service"},
             {Args{.local = false}, "rollback", true, "kiv service"},
             {Args{.local = true}, "Upgrade", true, "kiv"},
         }) {
        // Moving the lvm program away is what drops "-a lvm" from the vector. It returns right
        // after the call, and the check between them is an EXPECT, so a failure there can't leave
        // it displaced.
        if (!c.with_lvm)
            stdfs::rename(COMMON_LVM_PATH, "/usr/sbin/lvm.away");
        stdfs::remove("/tmp/dracut.calls");
        // An image left by an earlier case would hide a missing copy; "upgrade" occurs twice in
        // the table.
        stdfs::remove("/boot/vmlinuz-" + c.mode);
        testing::KivLog captured;
        EXPECT_TRUE(set_dracut_module(c.args, c.mode)) << c.mode;
        if (!c.with_lvm)
            stdfs::rename("/usr/sbin/lvm.away", COMMON_LVM_PATH);
        const std::string image = "/boot/initramfs-" + c.mode + ".img";
        const std::string lvm_args = c.with_lvm ? "-a|lvm|" : "";
        EXPECT_EQ(lines_of("/tmp/dracut.calls"),
                  (Lines{"dracut|-f|" + lvm_args + "--filesystems|" + types + "|--kver=" + r + "|" + image,
                         "markers: " + c.markers}))
            << c.mode;
        EXPECT_EQ(vx::test::read_text(image), "image");
        EXPECT_EQ(vx::test::read_text("/boot/vmlinuz-" + c.mode), "kernel");
        // The markers exist only during the build: dracut saw them, as its record shows, and they
        // are gone once the call returns.
        EXPECT_FALSE(stdfs::exists(COMMON_KIV_FLAG));
        EXPECT_FALSE(stdfs::exists(COMMON_SERVICE_FLAG));
        EXPECT_EQ(captured.lines().back(), "DEBUG:make initramfs with dracut done");
    }
}

TEST_F(KivSandbox, FailedBuildsLeaveNoMarkers) {
    if (!scenario("initramfs"))
        GTEST_SKIP();
    const std::string r = release();
    vx::test::write_file("/etc/fstab", "UUID=a / xfs defaults 0 0\n");
    vx::test::write_file("/boot/vmlinuz-" + r, "kernel");
    {
        // This file makes the fake dracut fail with status 1 until it is removed.
        vx::test::write_file("/tmp/dracut.fail", "1");
        testing::KivLog captured;
        EXPECT_FALSE(set_dracut_module(Args{}, "rollback"));
        EXPECT_EQ(captured.messages("ERROR"),
                  Lines{"make initramfs failed, returned 1, fail info was: dracut: cannot build"});
        stdfs::remove("/tmp/dracut.fail");
    }
    {
        // Without the running kernel's image the copy to vmlinuz-rollback fails, although dracut
        // itself works again.
        stdfs::remove("/boot/vmlinuz-" + r);
        testing::KivLog captured;
        EXPECT_FALSE(set_dracut_module(Args{}, "rollback"));
        const Lines errors = captured.messages("ERROR");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("cp vmlinuz failed, returned 1, fail info was: cp: ")) << errors[0];
    }
    EXPECT_FALSE(stdfs::exists(COMMON_KIV_FLAG) || stdfs::exists(COMMON_SERVICE_FLAG));
    {
        // dracut cannot start: the error reaches the caller, the markers are gone all the same.
        // Every dracut on PATH goes away for it, the fake and Debian's own where it is installed.
        std::vector<std::string> moved;
        for (const char* dracut : {"/usr/local/bin/dracut", "/usr/bin/dracut", "/usr/sbin/dracut"}) {
            // symlink_status looks at the link itself, so a dangling link is moved too. Where two
            // of these folders are one and the same, the second path is already gone and is passed
            // over.
            if (stdfs::exists(stdfs::symlink_status(dracut))) {
                stdfs::rename(dracut, std::string(dracut) + ".away");
                moved.emplace_back(dracut);
            }
        }
        // A marker laid beforehand shows that the clean-up really removes it, and not merely that
        // none was created.
        vx::test::write_file(COMMON_KIV_FLAG, "");
        // The kernel image is still missing here, so a StartError in place of the copy error also
        // shows that dracut is started before the kernel is copied.
        EXPECT_THROW(set_dracut_module(Args{}, "rollback"), base::process::StartError);
        for (const std::string& dracut : moved)
            stdfs::rename(dracut + ".away", dracut);
        EXPECT_FALSE(stdfs::exists(COMMON_KIV_FLAG) || stdfs::exists(COMMON_SERVICE_FLAG));
    }
    {
        stdfs::remove("/etc/fstab");
        testing::KivLog captured;
        EXPECT_FALSE(set_dracut_module(Args{}, "upgrade"));
        // Each layer adds its own line, from the failed read up to the build step, and the caller
        // gets false instead of an exception.
        EXPECT_EQ(captured.messages("ERROR"),
                  (Lines{"read file error, path /etc/fstab not exist", "get file of fstab value error",
                         "get all filesystem type failed"}));
    }
}

// ---- the real rpm on the sample database

TEST_F(KivSandbox, PackageQueries) {
    if (!scenario("rpm"))
        GTEST_SKIP();
    EXPECT_EQ(get_systemd_release(), "9.qz1");
    const auto [found, names] = get_remaining_rpms("qz1", false);
    EXPECT_TRUE(found);
    // Compared as sets, because the order in which rpm lists packages isn't part of the contract.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"systemd-249-9.qz1.x86_64", "vxtool-1.0-2.qz1.noarch"}));
    // With true the choice is turned round: the packages that don't carry the tag are returned.
    const auto [others_found, others] = get_remaining_rpms("qz1", true);
    EXPECT_TRUE(others_found);
    const std::set<std::string> other_set(others.begin(), others.end());
    EXPECT_TRUE(other_set.count("vxold-1.0-3.el7.noarch"));
    EXPECT_TRUE(other_set.count("vxlong-1.0-1.qz1x.noarch"));  // the tag inside a longer word
    EXPECT_FALSE(other_set.count("systemd-249-9.qz1.x86_64"));
    {
        testing::KivLog captured;
        // No match is still a successful query: the flag is true and the list empty. False is kept
        // for a query that couldn't be made, such as the blank tag below.
        const auto [none_found, none] = get_remaining_rpms("qz9", false);
        EXPECT_TRUE(none_found);
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(captured.messages("INFO"), Lines{"no remaining rpms need to be removed"});
    }
    EXPECT_FALSE(get_remaining_rpms(" ", false).first);

    // With no umask, a file created with default permissions would be open to everyone, so 0600
    // must come from the library itself.
    vx::test::Umask umask(0);
    ASSERT_EQ(record_origin_rpms(), 0);
    EXPECT_EQ(vx::test::lmode_of(std::string(CHROOT_SOURCE_RPMLIST)), 0600u);
    const std::string list = vx::test::read_text(std::string(CHROOT_SOURCE_RPMLIST));
    EXPECT_NE(list.find("systemd\n"), std::string::npos);
    EXPECT_TRUE(list.ends_with("\n\n"));
    // A second record replaces the first; appending would double the text.
    ASSERT_EQ(record_origin_rpms(), 0);
    EXPECT_EQ(vx::test::read_text(std::string(CHROOT_SOURCE_RPMLIST)), list);

    testing::KivLog captured;
    // The blank name is dropped and the other three are tried. vxmissing fails and makes the
    // result false, yet vxlong after it is still handled; the closing count of 3 is of names
    // tried, not of packages removed.
    EXPECT_FALSE(remove_remaining_rpms(Args{.yes = true}, {"vxold", "vxmissing", " ", "vxlong"}));
    EXPECT_EQ(captured.messages("INFO").back(), "remove 3 remaining rpms done.");
    EXPECT_EQ(captured.messages("ERROR"), Lines{"uninstall rpm vxmissing failed"});
    EXPECT_NE(sh("rpm -q vxold || true").find("not installed"), std::string::npos);
}

TEST_F(KivSandbox, AFailingRpmGivesNoList) {
    if (!scenario("rpm-fails"))
        GTEST_SKIP();
    testing::KivLog captured;
    EXPECT_EQ(get_remaining_rpms("qz1", false), (std::pair<bool, std::vector<std::string>>{false, {}}));
    EXPECT_EQ(get_systemd_release(), "");
    // A list from before would make the check for a missing file fail for the wrong reason.
    stdfs::remove(CHROOT_SOURCE_RPMLIST);
    EXPECT_EQ(record_origin_rpms(), 1);
    EXPECT_FALSE(stdfs::exists(CHROOT_SOURCE_RPMLIST));
    // A folder at the list's path makes the file operation fail, and that system error is logged
    // in place of the rpm one.
    stdfs::create_directories(CHROOT_SOURCE_RPMLIST);
    EXPECT_EQ(record_origin_rpms(), 1);
    const Lines errors = captured.messages("ERROR");
    // One error per call, in the order of the calls above, so the indexes below depend on that
    // order.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_TRUE(errors[1].starts_with("failed to get systemd release version: ")) << errors[1];
    EXPECT_TRUE(
        errors[1].ends_with("(the dist tag of the old packages is read from the installed systemd package): "
                            "install systemd"))
        << errors[1];
    EXPECT_EQ(errors[2], "get all rpms failed");
    EXPECT_TRUE(errors[3].starts_with("unknown error: [Errno ")) << errors[3];
}

// ---- real mounts and devices

TEST_F(KivSandbox, ABindTreeComesDownDeepestFirst) {
    if (!scenario("mounts"))
        GTEST_SKIP();
    for (const char* dir : {"/r/boot", "/r/bootx", "/src"})
        stdfs::create_directories(dir);
    // /r/boot carries two nested mounts, and /r/bootx shares only the start of its name, so a
    // plain prefix match would wrongly take it down.
    sh("mount -t tmpfs none /src && mkdir -p /src/efi/x && mount --bind /src /r/boot && "
       "mount -t tmpfs none /r/boot/efi && mkdir /r/boot/efi/x && mount -t tmpfs none /r/boot/efi/x && "
       "mount -t tmpfs none /r/bootx");
    std::vector<std::string> list{"/r/boot"};
    EXPECT_TRUE(umount_bind_dir(list));
    // The list is also an output: the mounts found below the given folder are appended parent
    // first, and unmounting runs through them from the end.
    EXPECT_EQ(list, (std::vector<std::string>{"/r/boot", "/r/boot/efi", "/r/boot/efi/x"}));
    const std::string table = sh("mount");
    // The spaces on both sides keep /r/bootx and /r/boot/efi from matching.
    EXPECT_EQ(table.find(" /r/boot "), std::string::npos);
    EXPECT_NE(table.find(" /r/bootx "), std::string::npos);

    // One that stays: a file held open below it.
    sh("mount -t tmpfs none /r/boot && mkdir /r/boot/busy && mount -t tmpfs none /r/boot/busy && "
       "touch /r/boot/busy/f");
    // An open file keeps its file system busy, so the inner mount can't be taken down and the
    // whole call reports false.
    const int fd = ::open("/r/boot/busy/f", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::string> busy{"/r/boot"};
    EXPECT_FALSE(umount_bind_dir(busy));
    ::close(fd);
    // The inner mount goes first, now that the file is closed, and its parent after it.
    EXPECT_TRUE(umount("/r/boot/busy", false, 3, 0.01));
    EXPECT_TRUE(umount("/r/boot", true, 1, 0.01));

    stdfs::create_directories("/r/tmp1");
    sh("mount -t tmpfs none /r/tmp1");
    // The last argument asks for the mount point itself to be removed after the unmount.
    EXPECT_TRUE(umount("/r/tmp1", false, 3, 0.01, true));
    EXPECT_FALSE(stdfs::exists("/r/tmp1"));
    testing::KivLog captured;
    EXPECT_FALSE(umount("/r/notmounted", false, 2, 0.01));
    // Two attempts give one warning, since it is written only when another attempt follows.
    EXPECT_EQ(captured.messages("WARNING"), Lines{"failed to unmount /r/notmounted. retrying (1/2)..."});
}

// Ties the loop devices to a scope: they are detached in reverse order even when an assertion or
// an exception leaves the test early. Otherwise they would stay attached after the program ends.
class Loops {
  public:
    ~Loops() {
        for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
            vx::test::run({"losetup", "-d", *it});
    }
    std::string attach(const std::string& file, bool partitions) {
        Lines argv{"losetup", "-f", "--show"};
        if (partitions)
            argv.push_back("-P");
        argv.push_back(file);
        const base::process::Result r = vx::test::run(argv);
        if (r.status != 0)
            throw std::runtime_error("losetup: " + r.err);
        // losetup prints the chosen device with a line end, which must go before the name can be
        // used as a path. Only a device that was really attached is stored for the destructor.
        devices_.push_back(base::text::strip(r.out));
        return devices_.back();
    }

  private:
    Lines devices_;
};

// Sets the mount table that the device queries get to see, one "device on folder type ..." line
// per mount. The tests remove it straight after the query, before any check.
void mount_listing(const std::string& text) {
    vx::test::write_file("/tmp/mount.listing", text);
}

TEST_F(KivSandbox, ProtectedDevicesOfALoopDisk) {
    if (!scenario("devices"))
        GTEST_SKIP();
    // This machine's kernel reads no partition tables, so the disk is a whole one; the
    // partitions' whole disks are read from sysfs (tests/kiv/common/mounts_test.cpp).
    sh("truncate -s 64M /tmp/disk.img");
    Loops loops;
    const std::string disk = loops.attach("/tmp/disk.img", false);
    // A device that is already a whole disk has no parent disk, so the answer is empty.
    EXPECT_EQ(whole_disk(disk), "");
    mount_listing(disk + " on / type xfs (rw)\n" + disk + " on /bootstrap type xfs (rw)\ntmpfs on /tmp type tmpfs\n");
    const std::set<std::string> got = get_protect_device();
    stdfs::remove("/tmp/mount.listing");
    EXPECT_EQ(got, (std::set<std::string>{disk}));
}

TEST_F(KivSandbox, ProtectedDevicesOfAVolumeGroupOnTwoDisks) {
    if (!scenario("devices"))
        GTEST_SKIP();
    sh("truncate -s 64M /tmp/pv1.img /tmp/pv2.img");
    Loops loops;
    const std::string pv1 = loops.attach("/tmp/pv1.img", false);
    const std::string pv2 = loops.attach("/tmp/pv2.img", false);
    // The host's /dev is shared with other sandboxes (and their own pid 1): a name of its own.
    const std::string vg =
        "vxkiv" + base::text::replace(base::text::strip(sh("cat /proc/sys/kernel/random/uuid")), "-", "");
    sh("pvcreate -qq " + pv1 + " " + pv2 + " && vgcreate -qq " + vg + " " + pv1 + " " + pv2);
    // No volume called root is ever created; the group is taken from the mapper name alone. Device
    // mapper doubles hyphens inside a group name, so stripping them from the uuid leaves one plain
    // separator.
    mount_listing("/dev/mapper/" + vg + "-root on / type xfs (rw)\n");
    const std::set<std::string> got = get_protect_device();
    const std::string first = get_lv_disk("/dev/mapper/" + vg + "-root");
    stdfs::remove("/tmp/mount.listing");
    // The group must be gone before loops detaches its devices at the end of the scope, and before
    // the checks.
    sh("vgremove -qq -f " + vg + " && pvremove -qq " + pv1 + " " + pv2);
    EXPECT_EQ(got, (std::set<std::string>{pv1, pv2}));
    // Either disk is right, as the order of the group's volumes isn't fixed.
    EXPECT_TRUE(first == pv1 || first == pv2) << first;
}

}  // namespace
}  // namespace vx::kiv
