// The pre-rollback record and base, the rollback item of elilo.conf built from a command line,
// and the boot entry actor's refusal without a configuration path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upgrade/pre_rollback/immutable_permission_scan_actor.hpp"
#include "upgrade/pre_rollback/make_grub_entry.hpp"
#include "upgrade/pre_rollback/rollback_check.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::pre_rollback {
namespace {

using Lines = std::vector<std::string>;
using testing::StageLogCapture;

// Three states matter: a field never assigned is left out of keys(), while false, "" and an empty
// list count as present. Code that asks for a key must therefore not treat a false or empty value
// as absent. The expected order also shows that keys() follows a fixed order of its own: is_efi is
// assigned first here, yet it comes after exclude_dir_list.
TEST(RollbackArgs, AbsentEmptyAndFalseAreThreeStates) {
    RollbackArgs args("OTHERS");
    EXPECT_EQ(args.keys(), Lines{"src_os_type"});
    EXPECT_FALSE(args.is_efi.has_value());
    args.is_efi = false;
    args.default_boot_item = "";
    args.exclude_dir_list = TextList{};
    EXPECT_EQ(args.keys(), (Lines{"src_os_type", "exclude_dir_list", "is_efi", "default_boot_item"}));
    // These two helpers fold an unset field into an empty value, so a caller that must tell unset
    // from empty has to look at the optional itself.
    EXPECT_EQ(RollbackArgs::text_or_empty(args.store_path), "");
    EXPECT_EQ(RollbackArgs::list_or_empty(args.boot_item_config_list), TextList{});
}

// A record built without a source type has no keys at all, and running the base on it adds none.
// std::nullopt is a third answer of run(), apart from a result whose ok is true or false, so
// callers test the optional before reading it.
TEST(BaseRollbackActor, FieldsAndARunThatGivesNothing) {
    RollbackArgs args;
    BaseRollbackActor base(args);
    EXPECT_EQ(base.action_name, "");
    EXPECT_TRUE(base.cmd.empty());
    EXPECT_EQ(base.initrd_name, "rollback");
    EXPECT_EQ(base.run(), std::nullopt);
    EXPECT_EQ(args.keys(), Lines{});
}

// The address checks prove that each actor refers to the caller's record instead of copying it.
// The record must outlive the actors, and what one actor writes into it is there for the next.
TEST(RollbackActors, NamesSourceTypeAndTheSharedRecord) {
    RollbackArgs args("SUSE11");
    RollbackCheck check(args);
    MakeGrubEntry entry(args);
    ImmutablePermissionScanActor scan(args);
    EXPECT_EQ(check.action_name, "rollback_check");
    EXPECT_EQ(check.src_os_type, "SUSE11");
    EXPECT_EQ(&check.actor_args, &args);
    EXPECT_EQ(entry.action_name, "forge_bootmenu_item");
    EXPECT_EQ(entry.src_os_type, "SUSE11");
    EXPECT_EQ(&entry.actor_kwargs, &args);
    EXPECT_EQ(scan.action_name, "immutable_permission_scan");
    EXPECT_EQ(&scan.actor_kwargs, &args);
    EXPECT_NE(dynamic_cast<BaseRollbackActor*>(&scan), nullptr);
    RollbackArgs none;
    // An unset source type reaches the actor as an empty string, not as an optional.
    EXPECT_EQ(RollbackCheck(none).src_os_type, "");
}

TEST(RollbackCheck, BootCountMemory) {
    struct Case {
        std::uint64_t lines, bytes, memory_kib, spilled_kib, room_kib;
        bool fits;
    };
    // The memory figures are in KiB, so one MiB is 1024 of them; only the bytes column counts
    // bytes.
    constexpr std::uint64_t MiB = 1024;
    // Worked room for 4096 MiB: half is 2048, a quarter of that is 512, the sort takes 32, which
    // leaves 1504 MiB. At 128 MiB the half is 64 and both 32 MiB shares use it up, so zero lines
    // fit and a single line does not. The 66 KiB rows sit on the boundary: 67000 bytes round up to
    // 66 KiB, and 2 KiB less memory takes 1 KiB off the room. One byte past 134217728 (16 runs of
    // 8 MiB) doubles the spill.
    const std::vector<Case> cases{
        // (the lines as the sort writes them, rounded up to KiB, twice past 16 runs of 8 MiB; of half
        // the memory a quarter and the sort's 32 MiB kept, 32 MiB and 32 MiB at least)
        {0, 0, 128 * MiB, 0, 0, true},
        {1, 67, 128 * MiB, 1, 0, false},
        {1000, 67000, 2 * (64 * MiB + 66), 66, 66, true},
        {1000, 67000, 2 * (64 * MiB + 66) - 2, 66, 65, false},
        {2'000'000, 134'217'728, 4096 * MiB, 128 * MiB, 1504 * MiB, true},
        // (more runs than one merge takes: merged once more before their files go)
        {2'000'001, 134'217'729, 4096 * MiB, 2 * (128 * MiB + 1), 1504 * MiB, true},
        {10'000'000, 670'000'000, 2048 * MiB, 2 * 654'297, 736 * MiB, false},
    };
    for (const Case& c : cases) {
        const BootCountMemory judged = RollbackCheck::boot_count_memory(c.lines, c.bytes, c.memory_kib);
        EXPECT_EQ(judged.spilled_kib, c.spilled_kib) << c.bytes;
        EXPECT_EQ(judged.room_kib(), c.room_kib) << c.memory_kib;
        EXPECT_EQ(judged.fits(), c.fits) << c.bytes << " " << c.memory_kib;
    }
    // The refusal must quote the same figures the judgement used: 670000000 bytes round up to
    // 654297 KiB, doubled to 1308594, against 1048576 - 294912 = 753664 KiB of room.
    const std::string text = RollbackCheck::boot_count_memory(10'000'000, 670'000'000, 2048 * MiB).refusal();
    EXPECT_NE(text.find("sorts 10000000 lines (670000000 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("keeps in 1308594 KiB of temporary files in the boot's memory (a tmpfs), and the boot has "
                        "753664 KiB for them (half of its memory of 2097152 KiB, less 294912 KiB kept"),
              std::string::npos)
        << text;
}

// A line yields items only when it has both a root= word and something left for the append text.
// BOOT_IMAGE= is dropped and does not count, which is why a line with just an image and a root is
// refused. When root= occurs twice the last one wins, and runs of blanks and tabs in the remaining
// text shrink to one blank.
TEST(RollbackCheck, CommandLineItems) {
    struct Case {
        std::string line;
        std::optional<CmdlineItems> items;
    } cases[] = {
        {"BOOT_IMAGE=/boot/vmlinuz-3.0.101 root=/dev/sda2 resume=/dev/sda1 splash=silent\n",
         CmdlineItems{"root=/dev/sda2", "resume=/dev/sda1 splash=silent"}},
        // rootwait and rootfstype= are no root device: they stay in the append text
        {"root=/dev/sda2 rootwait rootfstype=ext4 quiet",
         CmdlineItems{"root=/dev/sda2", "rootwait rootfstype=ext4 quiet"}},
        {"rootwait root=UUID=1234", CmdlineItems{"root=UUID=1234", "rootwait"}},
        {"root=/dev/a  \t crashkernel=auto\troot=/dev/b   console=ttyS0",
         CmdlineItems{"root=/dev/b", "crashkernel=auto console=ttyS0"}},
        {"BOOT_IMAGE=/vmlinuz root=/dev/sda2", std::nullopt},
        {"resume=/dev/sda1 splash=silent", std::nullopt},
        {"rootwait rootfstype=ext4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        StageLogCapture log;
        EXPECT_EQ(RollbackCheck::parse_cmdline(c.line), c.items) << c.line;
        // A refused line logs exactly one error, and an accepted line logs none.
        EXPECT_EQ(log.messages("ERROR"),
                  c.items ? Lines{} : Lines{"root parameter is None or get other cmdline failed"})
            << c.line;
    }
}

// The image line opens a section in elilo.conf, so it has to come before the label, append, initrd
// and root lines that belong to it. Its leading line feed keeps the entry apart from whatever the
// file ends with. The root item already carries its "root=" and is written as it stands, without
// quotes.
TEST(RollbackCheck, BootItemLines) {
    EXPECT_EQ(RollbackCheck::boot_item_lines({"root=/dev/sda2", "resume=/dev/sda1 splash=silent"}),
              (Lines{"\nimage = vmlinuz-rollback\n", "\tlabel = rollback\n",
                     "\tappend = \"resume=/dev/sda1 splash=silent\"\n", "\tinitrd = initrd-rollback\n",
                     "\troot=/dev/sda2\n"}));
}

// The refusal does not depend on the source type. The three named types leave grub_cfg_path unset.
TEST(MakeGrubEntry, NoConfigurationPathChangesNothing) {
    for (const char* type : {"SUSE11", "CENTOS6", "OTHERS", ""}) {
        RollbackArgs args(type);
        // The last round sets the path to an empty string, which must be refused just like an
        // unset one.
        if (std::string(type).empty())
            args.grub_cfg_path = "";
        MakeGrubEntry entry(args);
        StageLogCapture log;
        const std::optional<RollbackActorResult> result = entry.run();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(&result->args, &args);
        // The whole log is compared, not just its errors, so the refusal has to come before the
        // actor reports any other step.
        EXPECT_EQ(log.lines(), Lines{"ERROR:grub_cfg_path is null"}) << type;
    }
}

}  // namespace
}  // namespace vx::upgrade::pre_rollback
