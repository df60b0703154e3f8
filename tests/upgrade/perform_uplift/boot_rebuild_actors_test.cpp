// The boot-rebuild actors' units that need no fixed host path: the stage record and the base,
// the memory rule on given figures, the choice of the library files, and unpacking and measuring
// with the real file, zcat, cpio and du on a small image made here.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "upgrade/perform_uplift/boot_check_actor.hpp"
#include "upgrade/perform_uplift/do_rebuild_boot.hpp"
#include "upgrade/perform_uplift/rebuild_initramfs_actor.hpp"
#include "upgrade/perform_uplift/run_level_actor.hpp"
#include "upgrade/perform_uplift/update_grub_actor.hpp"
#include "upgrade/perform_uplift/upgrade_prepare_actor.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::perform_uplift {
namespace {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::StageLogCapture;
using vx::test::command_output;
using vx::test::TempDir;

// A key is listed once its field has been given a value, and setting a field twice does not list
// it twice.
TEST(UpgradeArgs, KeysInOrderAndTheBaseCopiesThreeOfThem) {
    UpgradeArgs args;
    EXPECT_EQ(args.keys(), Lines{});
    {
        // An actor built from an empty record gets empty strings for the fields that are not set.
        BaseUpgradeActor actor(args);
        EXPECT_EQ(actor.action_name, "");
        EXPECT_EQ(actor.target_os_dir, "");
        EXPECT_EQ(actor.tool_path, "");
        EXPECT_EQ(actor.src_os_type, "");
    }
    args.target_os_dir = "/work/new";
    args.tool_path = "/tools";
    BaseUpgradeActor actor(args);
    // The actor took its copies when it was built, so neither this change nor the source system
    // set next reaches it.
    args.target_os_dir = "/elsewhere";
    args.src_os_type = "SUSE11";
    EXPECT_EQ(actor.target_os_dir, "/work/new");
    EXPECT_EQ(actor.tool_path, "/tools");
    EXPECT_EQ(actor.src_os_type, "");
    // An empty string counts as set, unlike a field that was not assigned, so the key appears in
    // the list.
    args.vmlinuz_name = "";
    EXPECT_EQ(args.keys(), (Lines{"target_os_dir", "tool_path", "src_os_type", "vmlinuz_name"}));
}

TEST(UpgradeActors, NamesAndTheSharedRecord) {
    UpgradeArgs args;
    args.target_os_name = "Tessarion";
    RebuildInitramfsActor rebuild(args);
    UpdateGrubActor grub(args);
    RunLevelActor run_level(args);
    EXPECT_EQ(rebuild.action_name, "rebuild initramfs");
    EXPECT_EQ(rebuild.target_os_name, "Tessarion");
    // Apart from the copied fields, the actors refer to the caller's record itself. Values that
    // one of them stores there can be seen by the next, and the record has to outlive them all.
    EXPECT_EQ(&rebuild.kwargs, &args);
    EXPECT_EQ(grub.action_name, "update_grub_for_suse11");
    EXPECT_EQ(&grub.kwargs, &args);
    EXPECT_EQ(run_level.action_name, "runlevel");
    // The path is just compared as text; no actor is run in this test.
    EXPECT_EQ(run_level.current_run_level_result, "/opt/pev/current_run_level_result");
    EXPECT_EQ(BootCheckActor(args).action_name, "boot_check");
    EXPECT_EQ(UpgradePrepareActor(args).action_name, "upgrade_prepare");
    EXPECT_EQ(DoRebuildBoot(args).action_name, "do_rebuild_boot");
}

// The limit itself still fits: 800 of 1000 and 4 of 5 are exactly eight tenths. For 5 of 6 the
// limit is 4.8, so rounding it up to 5 would accept too much, and for 7999999 of 9999999 it is
// 7999999.2, so the size fits by a fraction.
TEST(RebuildInitramfs, MemoryLimitIsEightTenthsOfMemTotal) {
    struct Case {
        std::int64_t size, total;
        bool fits;
    } cases[] = {{800, 1000, true}, {801, 1000, false},      {0, 0, true}, {1, 1, false}, {4, 5, true},
                 {5, 6, false},     {7999999, 9999999, true}};
    for (const Case& c : cases)
        EXPECT_EQ(RebuildInitramfsActor::within_memory_limit(c.size, c.total), c.fits) << c.size << " " << c.total;
    EXPECT_EQ(RebuildInitramfsActor::read_mem_total("MemTotal:       16318012 kB\n"), 16318012);
    EXPECT_EQ(RebuildInitramfsActor::read_mem_total("MemTotal:\t1000 kB"), 1000);
    // The label has to stand at the very start and be followed by white space and digits. Anything
    // else gives no value, which keeps a failed reading apart from a total of 0.
    for (const char* refused : {"", "MemFree: 1000 kB", " MemTotal: 1000 kB", "MemTotal:1000", "MemTotal: kB"})
        EXPECT_EQ(RebuildInitramfsActor::read_mem_total(refused), std::nullopt) << refused;
}

TEST(RebuildInitramfs, OneKernelAndOneImageOrNothing) {
    // The choice is made from the list of names alone, so this folder does not have to exist on
    // the host.
    const std::string dir = "/opt/pev/initramfs_lib/x86_64/LEGACY";
    struct Case {
        // Names are sorted by how they begin and others, such as README, are ignored. The result
        // puts the image before the kernel whatever the order of the names. A missing kernel, a
        // missing image and an empty list share one message, while duplicates are listed in the
        // order given.
        Lines names;
        std::optional<LibraryFiles> chosen;
        Lines errors;
    } cases[] = {
        {{"initramfs-5.10.img", "vmlinuz-5.10", "temp_initrd_x", "README"},
         LibraryFiles{dir + "/initramfs-5.10.img", dir + "/vmlinuz-5.10"},
         {}},
        {{"vmlinuz", "initramfs"}, LibraryFiles{dir + "/initramfs", dir + "/vmlinuz"}, {}},
        {{"initramfs-a.img", "vmlinuz-5.10", "initramfs-b.img"},
         std::nullopt,
         {"more than one initramfs entry in dir of " + dir + ": ['initramfs-a.img', 'initramfs-b.img']"}},
        {{"vmlinuz-a", "vmlinuz-b", "initramfs.img"},
         std::nullopt,
         {"more than one vmlinuz entry in dir of " + dir + ": ['vmlinuz-a', 'vmlinuz-b']"}},
        {{"vmlinuz-5.10"}, std::nullopt, {"no vmlinuz or initramfs in dir of " + dir}},
        {{}, std::nullopt, {"no vmlinuz or initramfs in dir of " + dir}},
    };
    for (const Case& c : cases) {
        StageLogCapture log;
        EXPECT_EQ(RebuildInitramfsActor::choose_library_files(dir, c.names), c.chosen);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
    }
}

TEST(RebuildInitramfs, TargetNameIsNeededBeforeTheLibraryIsLookedAt) {
    UpgradeArgs args;
    RebuildInitramfsActor actor(args);
    StageLogCapture log;
    // The first error names the cause and the second the step that gave up. No message about the
    // library folder follows, which shows that the run ended before looking there.
    const UpgradeActorResult result = actor.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(&result.args, &args);
    EXPECT_EQ(log.messages("ERROR"), (Lines{"target_os_name is empty", "the target initrd path init failed"}));
    // A failed run leaves the shared record as it was, so later actors do not find half-set
    // values.
    EXPECT_EQ(args.keys(), Lines{});
}

// UpdateGrubActor with a tool folder made here: the script checks, the names, the argument
// vector (kernel before image) and the script's status.
TEST(UpdateGrub, ChecksTheScriptsAndTheNamesThenRunsTheScript) {
    TempDir tools("tools");
    stdfs::create_directories(tools / "script");
    const std::string script = tools.file("script/rebuild_boot.sh");
    const std::string log_lib = tools.file("script/log.sh");
    const std::string calls = tools.file("calls");
    vx::test::write_file(script, "echo \"$0 $*\" >> '" + calls + "'\nexit \"$(cat '" + tools.file("status") + "')\"\n");
    // The library can be empty: the actor checks its mode and passes its path on, and this script
    // does not read it.
    vx::test::write_file(log_lib, "");
    struct Case {
        // The rows with 0644 and 0600 have no execute bit and are refused; 0750 is accepted for
        // both files.
        mode_t script_mode, log_mode;
        // A name that is unset and one that is empty are refused with the same message.
        std::optional<std::string> initrd_name, vmlinuz_name;
        std::string status;
        bool ok;
        Lines errors;
    } cases[] = {
        {0644,
         0750,
         "initrd.img",
         "vmlinuz",
         "0",
         false,
         {"rebuild_boot_script_path " + script + " is not exists or illegal"}},
        {0750, 0600, "initrd.img", "vmlinuz", "0", false, {"log_path " + log_lib + " is not exists or illegal"}},
        {0750, 0750, "initrd.img", "", "0", false, {"initrd_name or vmlinuz_name is None"}},
        {0750, 0750, std::nullopt, "vmlinuz", "0", false, {"initrd_name or vmlinuz_name is None"}},
        {0750, 0750, "initrd.img", "vmlinuz", "1", false, {"update grub failed"}},
        {0750, 0750, "initrd.img", "vmlinuz", "0", true, {}},
    };
    for (const Case& c : cases) {
        // The script appends, so the calls of the previous row have to be removed before the next
        // one.
        stdfs::remove(calls);
        stdfs::permissions(script, static_cast<stdfs::perms>(c.script_mode));
        stdfs::permissions(log_lib, static_cast<stdfs::perms>(c.log_mode));
        vx::test::write_file(tools.file("status"), c.status);
        UpgradeArgs args;
        args.tool_path = tools.str();
        args.src_os_type = "CENTOS6";
        args.initrd_name = c.initrd_name;
        args.vmlinuz_name = c.vmlinuz_name;
        UpdateGrubActor actor(args);
        StageLogCapture log;
        const UpgradeActorResult result = actor.run();
        EXPECT_EQ(result.ok, c.ok) << c.status;
        EXPECT_EQ(&result.args, &args);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
        // The script runs in the accepted row and in the one where its own status 1 is the error.
        // The rows refused earlier have status 0, which tells them apart.
        const bool started = c.errors.empty() || c.status != "0";
        // When the script was not started the calls file does not exist, and the comparison relies
        // on read_file giving an empty string for it.
        EXPECT_EQ(vx::test::read_file(calls),
                  started ? script + " update_grub CENTOS6 vmlinuz initrd.img " + log_lib + "\n" : std::string());
    }
}

TEST(DoRebuildBoot, NothingStartsWithoutBusyBox) {
    TempDir tools("tools");
    UpgradeArgs args;
    args.tool_path = tools.str();
    // This folder does not need to exist, because the run ends at the BusyBox check before the
    // target is used.
    args.target_os_dir = "/target/";
    StageLogCapture log;
    EXPECT_FALSE(DoRebuildBoot(args).run());
    EXPECT_EQ(log.messages("ERROR"), Lines{"busybox_path " + tools.file("sbin/busybox") + " is not exists or illegal"});
}

class InitramfsImage : public ::testing::Test {
  protected:
    // A gzip newc image of a small tree: init (0750), etc/os-release, a relative link.
    std::string make_image(const std::string& name, const std::string& packer = "gzip") {
        const std::string tree = dir.file("tree");
        stdfs::create_directories(tree + "/etc");
        stdfs::create_directories(tree + "/usr/bin");
        vx::test::write_file(tree + "/init", "#!/bin/sh\n");
        stdfs::permissions(tree + "/init", static_cast<stdfs::perms>(0750));
        vx::test::write_file(tree + "/etc/os-release", "ID=tessarion\n");
        stdfs::create_symlink("usr/bin", tree + "/bin");
        const std::string image = dir.file(name);
        // The archive is made from inside the tree so that its names are relative and unpack below
        // whatever folder is current.
        command_output("cd '" + tree + "' && find . | cpio -H newc -o 2>/dev/null | " + packer + " > '" + image + "'");
        // The tree has to go before the next image is made, since create_symlink fails when the
        // link already exists.
        stdfs::remove_all(tree);
        return image;
    }
    std::string empty_folder(const std::string& name) {
        stdfs::create_directories(dir / name);
        return dir.file(name);
    }
    TempDir dir{"initramfs"};
};

TEST_F(InitramfsImage, UnpacksIntoTheFolderAndLeavesNoCopy) {
    const std::string image = make_image("initramfs-5.10.img");
    const std::string into = empty_folder("work");
    // The current folder belongs to the whole process. If unpacking left it changed, relative
    // paths in later tests would point elsewhere.
    const stdfs::path before = stdfs::current_path();
    StageLogCapture log;
    ASSERT_TRUE(RebuildInitramfsActor::_decompress_initrd(image, into));
    EXPECT_EQ(stdfs::current_path(), before);
    EXPECT_EQ(vx::test::read_file(into + "/etc/os-release"), "ID=tessarion\n");
    EXPECT_EQ(vx::test::mode_of(into + "/init") & 0777, 0750u);
    // The link must keep its relative text; an absolute one would point out of the unpacked tree.
    EXPECT_EQ(stdfs::read_symlink(into + "/bin"), "usr/bin");
    // The image is copied into the folder for unpacking, and that copy must not end up in the tree
    // that is measured and packed afterwards.
    EXPECT_FALSE(stdfs::exists(into + "/initramfs-5.10.img"));
    EXPECT_EQ(log.messages("INFO"), (Lines{"start to decompress initrd", "decompress done"}));
    const auto [ok, size] = RebuildInitramfsActor::_account_decompress_dir_size(into);
    EXPECT_TRUE(ok);
    EXPECT_GT(size, 0);
}

TEST_F(InitramfsImage, RefusesWhatIsNotGzipAndFailsOnABrokenStream) {
    struct Case {
        // An unpacked archive (cat) and an xz stream are rejected by their format. The first 60
        // bytes of a gzip stream still carry a valid header, so that image passes the format check
        // and fails while being unpacked.
        std::string packer;
        Lines errors;
        // This tells a refusal before the image was copied from a failure after it.
        bool copy_made;
    } cases[] = {
        {"cat", {"initrd format is illegal"}, false},
        {"xz", {"initrd format is illegal"}, false},
        {"gzip | head -c 60", {}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string image = make_image("initramfs-" + std::to_string(n) + ".img", c.packer);
        // The number is raised here, after the image name has used it, so image and folder of one
        // round share it.
        const std::string into = empty_folder("work" + std::to_string(n++));
        StageLogCapture log;
        EXPECT_FALSE(RebuildInitramfsActor::_decompress_initrd(image, into)) << c.packer;
        Lines errors = c.errors;
        // The message holds the image's path, which is known only now, so it cannot stand in the
        // table.
        if (c.copy_made)
            errors = {"decompress " + image + " failed"};
        EXPECT_EQ(log.messages("ERROR"), errors) << c.packer;
        EXPECT_FALSE(stdfs::exists(into + "/" + stdfs::path(image).filename().string())) << c.packer;
        // A broken stream may already have left some entries behind, so the folder has to be empty
        // only where unpacking did not start.
        if (!c.copy_made) {
            EXPECT_TRUE(stdfs::is_empty(into)) << c.packer;
        }
    }
}

TEST_F(InitramfsImage, MeasuringAMissingFolderFails) {
    StageLogCapture log;
    // On failure the size is 0, so callers have to look at the flag and not take 0 for an empty
    // folder.
    EXPECT_EQ(RebuildInitramfsActor::_account_decompress_dir_size(dir.file("missing")), std::make_pair(false, 0L));
    // The count is asserted because the next check reads the first message, which would not exist
    // in an empty list.
    ASSERT_EQ(log.messages("ERROR").size(), 1u);
    // rfind with position 0 matches at the start alone. The rest of the line comes from du and
    // names the temporary folder, so it is left out of the comparison.
    EXPECT_EQ(log.messages("ERROR")[0].rfind("account decompress dir size failed,error info is du: cannot access", 0),
              0u);
}

}  // namespace
}  // namespace vx::upgrade::perform_uplift
