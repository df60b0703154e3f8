// The boot-loader files check on a fake host root: grub.cfg location, the environment block test
// (the real block is never changed) and the first boot entry of a fake grubby.
#include "env_check/check_actor/env_check/grub_check_actor.hpp"

#include <gtest/gtest.h>

#include "env_check/check_actor/actor_test_support.hpp"

namespace vx::env_check {
namespace {

using testing::FakeHost;
using testing::M;

// Builds a block of exactly 1024 bytes, padded with "#". The header line takes 25 of them, so vars
// may hold at most 999; beyond that the unsigned subtraction wraps and append throws.
std::string block(const std::string& vars = "") {
    std::string b = "# GRUB Environment Block\n" + vars;
    b.append(1024 - b.size(), '#');
    return b;
}

TEST(EnvironmentBlock, SetAndUnsetKeepTheSize) {
    std::string b = block("saved_entry=0\n");
    // "check=1" and its newline take 8 bytes from the padding, and unsetting gives them back, so
    // the block returns to its former bytes.
    ASSERT_TRUE(envblk_set(b, "check=1"));
    EXPECT_EQ(b, block("saved_entry=0\ncheck=1\n"));
    ASSERT_TRUE(envblk_unset(b, "check"));
    EXPECT_EQ(b, block("saved_entry=0\n"));
    std::string full = "# GRUB Environment Block\nx=" + std::string(1024 - 27, 'a') + "\n";
    EXPECT_FALSE(envblk_set(full, "check=1")) << "no room left";
    // This text has neither the header line nor the full size.
    std::string bad = "saved_entry=0\n";
    EXPECT_FALSE(envblk_set(bad, "check=1"));
}

// Installs a script that prints output and exits with status; a later call replaces it. The quoted
// 'OUT' keeps the shell from expanding the text. Output must be empty or end in a newline, or the
// closing OUT would not stand on a line of its own.
void grubby(const FakeHost& host, const std::string& output, int status = 0) {
    host.write("/usr/sbin/grubby", "#!/bin/bash\ncat <<'OUT'\n" + output + "OUT\nexit " + std::to_string(status) + "\n",
               0755);
}

Node dnf() {
    return Node{{"upgrade_scheme", 1}};
}

TEST(GrubCheckActor, OtherSchemesPassWithoutLooking) {
    FakeHost host;
    // The string "1" is not the number 1, so it passes unchecked like a missing scheme.
    for (Node node : {Node::object(), Node{{"upgrade_scheme", 2}}, Node{{"upgrade_scheme", "1"}}}) {
        const ReturnMessage r = GrubCheckActor::run(node);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.solution, M("GrubCheckActor_successful_solution"));
        EXPECT_EQ(r.failed_reason, M("GrubCheckActor_successful_reason"));
    }
}

TEST(GrubCheckActor, UefiPathsFollowTheReleaseId) {
    struct Case {
        const char* os_release;
        const char* dir;  // "" when the id is missing
    };
    // Quotes of either kind are stripped from the id. "rhel" maps to the folder "redhat", while
    // centos and ubuntu are used as they are. An empty id is treated like a missing one.
    const Case cases[] = {
        {"NAME=\"Red Hat\"\nID=\"rhel\"\n", "redhat"},
        {"ID='centos'\n", "centos"},
        {"ID=ubuntu\n", "ubuntu"},
        {"ID=\"\"\n", ""},
        {"NAME=x\n", ""},
    };
    // A new host for each case keeps an earlier grub.cfg from being found. The /sys/firmware/efi
    // folder is what selects the UEFI paths.
    for (const Case& c : cases) {
        FakeHost host;
        host.mkdir("/sys/firmware/efi");
        host.write("/etc/os-release", c.os_release);
        // An empty second element marks failure, and the first then carries the reason and the
        // third, for a bad id, the solution. On success the first two are the paths of grub.cfg
        // and grubenv.
        const auto [first, grubenv, third] = GrubCheckActor::get_grub_cfg_file();
        if (*c.dir == '\0') {
            EXPECT_EQ(grubenv, "");
            EXPECT_EQ(first, "/etc/os-release" + M("GrubCheckActor_failed_reason_1"));
            EXPECT_EQ(third, M("GrubCheckActor_failed_solution_1"));
            continue;
        }
        EXPECT_EQ(grubenv, "") << "no grub.cfg yet";
        EXPECT_EQ(first, M("GrubCheckActor_failed_reason_2") + "/boot/efi/EFI/" + c.dir + "/grub.cfg");
        host.write(std::string("/boot/efi/EFI/") + c.dir + "/grub.cfg", "");
        const auto [cfg, env, none] = GrubCheckActor::get_grub_cfg_file();
        EXPECT_EQ(cfg, std::string("/boot/efi/EFI/") + c.dir + "/grub.cfg");
        EXPECT_EQ(env, std::string("/boot/efi/EFI/") + c.dir + "/grubenv");
    }
}

TEST(GrubCheckActor, EnvironmentBlockIsTestedWithoutChangingIt) {
    FakeHost host;
    host.write("/boot/grub2/grub.cfg", "");
    host.write("/boot/vmlinuz-5", "");
    host.write("/boot/initramfs-5.img", "");
    grubby(host, "index=0\nkernel=\"/boot/vmlinuz-5\"\ninitrd=\"/boot/initramfs-5.img\"\n");
    host.write("/boot/grub2/grubenv", block("saved_entry=a\n"), 0644);
    // Setting and then unsetting a variable would restore the same bytes, so content alone could
    // not reveal a write to the real file. The modification time does.
    const auto before = std::filesystem::last_write_time(host.path("/boot/grub2/grubenv"));
    Node node = dnf();
    ReturnMessage r = GrubCheckActor::run(node);
    EXPECT_TRUE(r.result) << r.failed_reason;
    EXPECT_EQ(r.failed_reason, "");
    EXPECT_EQ(host.read("/boot/grub2/grubenv"), block("saved_entry=a\n"));
    EXPECT_EQ(std::filesystem::last_write_time(host.path("/boot/grub2/grubenv")), before);

    // The second text has a valid header and exactly 1024 bytes (25 + 2 + 996 + 1), but no padding
    // is left for a trial variable. It must be reported like the text that is no block, and both
    // must stay unchanged.
    for (const std::string& bad :
         {std::string("not a block"), "# GRUB Environment Block\nx=" + std::string(996, 'a') + "\n"}) {
        host.write("/boot/grub2/grubenv", bad);
        r = GrubCheckActor::run(node);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.failed_reason, "/boot/grub2/grubenv" + M("GrubCheckActor_failed_reason_3"));
        EXPECT_EQ(host.read("/boot/grub2/grubenv"), bad);
    }
    // An absent block is called absent, not damaged.
    std::filesystem::remove(host.path("/boot/grub2/grubenv"));
    r = GrubCheckActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.failed_reason, "/boot/grub2/grubenv" + M("GrubCheckActor_missing_reason"));
    EXPECT_EQ(r.solution, M("GrubCheckActor_missing_solution"));
}

TEST(GrubCheckActor, FirstBootEntry) {
    FakeHost host;
    host.write("/boot/grub2/grub.cfg", "");
    host.write("/boot/grub2/grubenv", block());
    host.write("/boot/vmlinuz-5", "");
    host.write("/boot/initramfs-5.img", "");
    const std::string cfg = "/boot/grub2/grub.cfg";
    struct Case {
        std::string output;
        int status;
        std::string reason;
        std::string solution;
    };
    // Entry 0 decides: /x under index=1 does not exist and is ignored. Of several initrd paths the
    // first is checked, so the absent /boot/extra.img does no harm. The kernel is looked at before
    // the initrd, which is why the case with both missing reports the kernel. An entry without an
    // initrd line has a message of its own.
    const std::vector<Case> cases = {
        {"index=0\nkernel=\"/boot/vmlinuz-5\"\ninitrd=\"/boot/initramfs-5.img /boot/extra.img\"\nindex=1\nkernel=/x\n",
         0, "", ""},
        {"index=0\nkernel=/boot/vmlinuz-5\ninitrd=/boot/initramfs-5.img\n", 0, "", ""},
        {"", 1, cfg + M("GrubCheckActor_failed_reason_5"), cfg + M("GrubCheckActor_failed_solution_5")},
        {"index=0\nkernel=/boot/missing\ninitrd=/boot/also-missing\n", 0,
         M("GrubCheckActor_failed_reason_6") + "/boot/missing",
         M("GrubCheckActor_failed_solution_6") + "/boot/missing"},
        {"index=0\nkernel=/boot/vmlinuz-5\ninitrd=/boot/gone\n", 0, M("GrubCheckActor_failed_reason_7") + "/boot/gone",
         M("GrubCheckActor_failed_solution_7") + "/boot/gone"},
        {"index=0\nkernel=/boot/vmlinuz-5\n", 0, M("GrubCheckActor_failed_reason_8"),
         M("GrubCheckActor_failed_solution_8")},
    };
    for (const Case& c : cases) {
        grubby(host, c.output, c.status);
        const auto [reason, solution] = GrubCheckActor::check_grub_cfg(cfg);
        EXPECT_EQ(reason, c.reason) << c.output;
        EXPECT_EQ(solution, c.solution) << c.output;
    }
    // grubby succeeds here and the kernel exists, but there is no index line to start an entry,
    // which raises instead of returning a reason.
    grubby(host, "kernel=/boot/vmlinuz-5\n");
    EXPECT_THROW(GrubCheckActor::check_grub_cfg(cfg), std::runtime_error);
}

}  // namespace
}  // namespace vx::env_check
