// The pre-rollback actors' own rules: the lsattr lines the sweep takes, the rewrite of a stored
// grub.conf on a table of sample files (byte for byte; refused files left as they were), the
// dracut vector and the EFI folders; and the keys every actor hands back.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"
#include "upgrade/pre_rollback/adapte_grub_conf.hpp"
#include "upgrade/pre_rollback/copy_vmlinuz_actor.hpp"
#include "upgrade/pre_rollback/immutable_permission_scan_actor.hpp"
#include "upgrade/pre_rollback/make_initrd_actor.hpp"
#include "upgrade/pre_rollback/sync_boot_dir_actor.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::pre_rollback {
namespace {

namespace sfs = std::filesystem;
using Lines = std::vector<std::string>;
using test::TempDir;
using testing::StageLogCapture;

TEST(ImmutablePermissionScan, TheLinesTaken) {
    struct Case {
        std::string line;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases{
        {"----i---------e------- /data/a", "/data/a"},
        {"-----a--------e------- /data/b", "/data/b"},
        {"----ia--------e------- /data/with blank", "/data/with blank"},
        {"--------------e------- /data/plain", std::nullopt},
        {"-----------I--e------- /data/indexed", std::nullopt},
        {"s---i---------e------- /data/secure", std::nullopt},
        {"/data/sub:", std::nullopt},
        {"", std::nullopt},
        {"----i---------e-------", std::nullopt},
        {"----i---------e------- relative", std::nullopt},
        // A name holding "- /" names itself, not a path after it.
        {"--------------e------- /data/x- /etc/shadow", std::nullopt},
        {"----i---------e------- /data/x- /etc/shadow", "/data/x- /etc/shadow"},
        {"----i--\t /data/tab", "/data/tab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frozen_path_of_line(c.line), c.path) << c.line;
    TempDir dir("vx-frozen");
    // A path that is not there answers false instead of throwing, so a file that disappears during
    // a sweep does not end it.
    EXPECT_EQ(carries_frozen_attribute(dir.file("vanished")), false);
}

// The list is filtered in place and the survivors keep their order. An exclusion holds the folder
// itself and what lies below it, compared by whole path components: /data/b drops /data/b but
// keeps /data/bb, which a plain prefix test would lose.
TEST(ImmutablePermissionScan, FilterDropsWhatAnyExclusionHolds) {
    Lines subs{"/data/db", "/data/a/x", "/data/b", "/data/bb", "/data/a/y"};
    ImmutablePermissionScanActor::filter_sub_dir({"/data/a", "/data/b"}, subs);
    EXPECT_EQ(subs, (Lines{"/data/db", "/data/bb"}));
}

// An unset store path is a failed result that still hands back the caller's record, not an empty
// optional as the base gives.
TEST(ImmutablePermissionScan, AbsentStorePathFailsWithoutScanning) {
    RollbackArgs args("OTHERS");
    StageLogCapture capture;
    ImmutablePermissionScanActor scan(args);
    const auto result = scan.run();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(&result->args, &args);
    EXPECT_EQ(capture.messages("ERROR"), Lines{"store_path is null"});
}

// One stored grub.conf: what the file holds before, the result, and the file after (the same
// when refused).
struct GrubCase {
    std::string name;
    std::string before;
    bool ok;
    // Refused cases leave this empty, because the test then compares the file with the text it
    // held before.
    std::string after;
    // The expected end of the single error message; the text ahead of it is not compared.
    std::string error;
};

// In a setup line the first group is cut to its whole disk, (hd0,1) to (hd0), and the second keeps
// its partition. The rewrite needs the two groups side by side: with an option between them the
// line stays as it is. A count other than two refuses the file. Lines match by how they begin
// after any indentation, so setupx counts and a commented setup does not. A quit line is added
// unless the last line is already quit, so "quit" followed by an empty line gets a second one.
TEST(AdapteGrubConf, RewritesOnSampleFiles) {
    const std::string stage2 = "setup --stage2=/boot/grub/stage2 ";
    const std::vector<GrubCase> cases{
        {"partition to disk", stage2 + "(hd0,1) (hd0,1)\nquit\n", true, stage2 + "(hd0) (hd0,1)\nquit\n", ""},
        {"disk kept, quit added", stage2 + "(hd0) (hd0,1)\n", true, stage2 + "(hd0) (hd0,1)\nquit\n", ""},
        {"blanks between become one", stage2 + "(hd1,2) \t (hd0,3)\nquit", true, stage2 + "(hd1) (hd0,3)\nquit", ""},
        {"indented setup", "  setup (hd0,1) (hd0,1)\n", true, "  setup (hd0) (hd0,1)\nquit\n", ""},
        {"setupx counts", "setupx (hd0,1) (hd0,1)\n", true, "setupx (hd0) (hd0,1)\nquit\n", ""},
        {"comment stays", "# setup (hd0,1)\nroot (hd0,1)\n", true, "# setup (hd0,1)\nroot (hd0,1)\nquit\n", ""},
        {"last line without feed", "root (hd0,1)", true, "root (hd0,1)\nquit\n", ""},
        {"blank after quit", "quit\n\n", true, "quit\n\nquit\n", ""},
        {"crlf read as lf", "setup (hd0,1) (hd0,1)\r\nquit\r\n", true, "setup (hd0) (hd0,1)\nquit\n", ""},
        {"an option between", "setup (hd0,1) --x (hd0,1)\n", true, "setup (hd0,1) --x (hd0,1)\nquit\n", ""},
        {"one group", "setup (hd0,1)\n", false, "", "INSTALL_DEVICE or IMAGE_DEVICE is missing."},
        {"three groups", "setup (hd0,1) (hd0,1) (hd0)\n", false, "", "INSTALL_DEVICE or IMAGE_DEVICE is missing."},
        {"image is a disk", "setup (hd0,1) (hd0)\n", false, "",
         "The format of IMAGE_DEVICE is incorrect. (hd0) is incorrectly configured."},
        {"blank in install", "setup ( hd0,1) (hd0,1)\n", false, "",
         "The format of INSTALL_DEVICE is incorrect. ( hd0,1) is incorrectly configured."},
        {"valid then invalid", "setup (hd0,1) (hd0,1)\nsetup (hd0,1)\n", false, "",
         "INSTALL_DEVICE or IMAGE_DEVICE is missing."},
        {"empty file", "", false, "", " is empty."},
    };
    // Each case gets a fresh store, so the mode, the content and the folder listing checked below
    // come from that one run.
    for (const auto& c : cases) {
        TempDir store("vx-grubconf");
        sfs::create_directories(store / "etc");
        const std::string conf = store.file("etc/grub.conf");
        test::write_file(conf, c.before);
        // Starting from 0644 makes both outcomes visible: a rewritten file ends at 0600, while a
        // refused one keeps its old mode as well as its old bytes.
        sfs::permissions(conf, sfs::perms(0644));
        RollbackArgs args("SUSE11");
        // The trailing slash must not show up doubled in grub_conf_path; a later test gives the
        // store without one.
        args.store_path = store.str() + "/";
        args.is_efi = false;
        StageLogCapture capture;
        AdapteGrubConf actor(args);
        EXPECT_EQ(actor.grub_conf_path, conf) << c.name;
        const auto result = actor.run();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->ok, c.ok) << c.name;
        EXPECT_EQ(&result->args, &args);
        // For the case with a valid line before an invalid one, this proves that nothing is
        // written until the whole file has been accepted.
        EXPECT_EQ(test::read_file(conf), c.ok ? c.after : c.before) << c.name;
        EXPECT_EQ(test::mode_of(conf) & 0777, c.ok ? 0600u : 0644u) << c.name;
        // Nothing else lies beside the stored file.
        EXPECT_EQ(base::fs::listdir(store.file("etc")), Lines{"grub.conf"}) << c.name;
        const Lines errors = capture.messages("ERROR");
        if (c.ok) {
            EXPECT_EQ(errors, Lines{}) << c.name;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_TRUE(errors[0].ends_with(c.error)) << c.name << ": " << errors[0];
        }
        // The closing INFO line comes for refused files too, so the outcome has to be read from
        // result->ok and not from this message.
        const Lines info = capture.messages("INFO");
        EXPECT_EQ(info.back(), "The grub.conf file has been adapted.") << c.name;
    }
}

TEST(AdapteGrubConf, UefiOtherSourcesAndMissingFiles) {
    TempDir store("vx-grubconf");
    sfs::create_directories(store / "etc");
    const std::string conf = store.file("etc/grub.conf");
    // This content would be rewritten on a SUSE11 source without UEFI, so finding it unchanged
    // shows that the rewrite was skipped.
    const std::string content = "setup (hd0,1) (hd0,1)\n";
    test::write_file(conf, content);
    struct Case {
        std::string type;
        std::optional<bool> is_efi;
        bool ok;
        Lines errors;
    };
    // UEFI and a source other than SUSE11 are successes with nothing to do. An unset is_efi is an
    // error, since it must not be taken for false.
    for (const Case& c : {Case{"SUSE11", true, true, {}}, Case{"CENTOS6", false, true, {}},
                          Case{"SUSE11", std::nullopt, false, {"value of is_efi is None"}}}) {
        RollbackArgs args(c.type);
        args.store_path = store.str();
        args.is_efi = c.is_efi;
        StageLogCapture capture;
        EXPECT_EQ(AdapteGrubConf(args).run()->ok, c.ok);
        EXPECT_EQ(capture.messages("ERROR"), c.errors);
        EXPECT_EQ(test::read_file(conf), content);
    }
    // With the file gone even a UEFI run fails, so the check for the file comes before the UEFI
    // shortcut.
    sfs::remove(conf);
    RollbackArgs args("SUSE11");
    args.store_path = store.str();
    args.is_efi = true;
    StageLogCapture capture;
    EXPECT_FALSE(AdapteGrubConf(args).run()->ok);
    EXPECT_EQ(capture.messages("ERROR"), Lines{"File " + conf + " does not exist."});
    // Without a store path the result is a relative path, which would resolve against the working
    // directory.
    RollbackArgs bare("SUSE11");
    EXPECT_EQ(AdapteGrubConf(bare).grub_conf_path, "etc/grub.conf");
}

TEST(MakeInitrdActor, DracutVectorAndAMissingKernel) {
    // The lvm module is added only where the host has the tool, so the expected vector follows the
    // machine the test runs on.
    const bool lvm = base::fs::isfile("/usr/sbin/lvm");
    Lines expected{"/usr/bin/dracut", "-f", "-v"};
    if (lvm)
        expected.insert(expected.end(), {"-a", "lvm"});
    // The file systems travel as one argument joined by a blank, not one argument each, and the
    // image path comes last.
    expected.insert(expected.end(), {"--filesystems", "ext4 xfs", "--kver=R", "/boot/initramfs-rollback.img"});
    EXPECT_EQ(MakeInitrdActor::dracut_argv({"ext4", "xfs"}, "R", "/boot/initramfs-rollback.img"), expected);
    // The unary plus turns each lambda into a plain function pointer. Both then have the same
    // type, which the braced list needs.
    for (const auto& make : {+[](RollbackArgs& a) { return MakeInitrdActor(a).run(); },
                             +[](RollbackArgs& a) { return CopyVmlinuzActor(a).run(); }}) {
        RollbackArgs args("OTHERS");
        // An empty kernel version is refused with the same words as a missing one would suggest;
        // neither actor goes on with it.
        args.kernel_version = "";
        StageLogCapture capture;
        const auto result = make(args);
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(&result->args, &args);
        EXPECT_EQ(capture.messages("ERROR"), Lines{"kernel_version is null"});
    }
}

// A source type without a known folder gives std::nullopt, not a default path, so the caller has
// to handle it.
TEST(SyncBootDirActor, EfiFoldersAndNames) {
    EXPECT_EQ(SyncBootDirActor::efi_dir_of("SUSE11"), "/boot/efi/efi/SuSE");
    EXPECT_EQ(SyncBootDirActor::efi_dir_of("CENTOS6"), "/boot/efi/EFI/redhat");
    EXPECT_EQ(SyncBootDirActor::efi_dir_of("OTHERS"), std::nullopt);
    EXPECT_EQ(SyncBootDirActor::efi_dir_of(""), std::nullopt);
    RollbackArgs args;
    EXPECT_EQ(SyncBootDirActor(args).action_name, "sync_boot_dir");
    // The actor is a temporary, but its member is a reference, so the address taken is that of
    // args, which lives on.
    EXPECT_EQ(&SyncBootDirActor(args).actor_args, &args);
    EXPECT_EQ(MakeInitrdActor(args).action_name, "make_initrd");
    EXPECT_EQ(CopyVmlinuzActor(args).action_name, "copy_vmlinuz");
    EXPECT_EQ(AdapteGrubConf(args).action_name, "retune_bootmenu_cfgfile");
    // A copy replaces its target whole, with the source's mode; a link at the target is replaced.
    TempDir dir("vx-copy");
    test::write_file(dir / "src", "kernel");
    // A mode of 0640 is unlikely to come from a default, so finding it on the copy shows that it
    // was taken from the source.
    sfs::permissions(dir / "src", sfs::perms(0640));
    test::write_file(dir / "elsewhere", "old");
    sfs::create_symlink(dir / "elsewhere", dir / "dest");
    SyncBootDirActor::copy_replacing(dir.file("src"), dir.file("dest"));
    EXPECT_FALSE(sfs::is_symlink(dir / "dest"));
    EXPECT_EQ(test::read_file(dir / "dest"), "kernel");
    EXPECT_EQ(test::mode_of(dir / "dest") & 0777, 0640u);
    // Writing through the link would have put "kernel" here; the old text proves that the link
    // itself was replaced.
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "old");
}

}  // namespace
}  // namespace vx::upgrade::pre_rollback
