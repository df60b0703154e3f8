// The boot-loader defaults adapter: the template below the host's adapter folder, a sample kernel
// command line and the host's own defaults file, all below a temporary host root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "collect/setting_mirror/base_config_adapter/shim_planner/ingest_every_shim.hpp"
#include "collect/setting_mirror/common_config_adapter/bootmenu_shim.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror::common_adapter {
namespace {

namespace stdfs = std::filesystem;
using collect::testing::LogCapture;
using collect::testing::read_text;
using collect::testing::write_text;
using setting_mirror::testing::Roots;

class Grub : public ::testing::Test {
  protected:
    void SetUp() override {
        write_text(COMMON_ADAPTER_DIR() + "/grub_template", "GRUB_TIMEOUT=5\n\nGRUB_DEFAULT=saved\n\nGRUB_X=1");
    }
    void cmdline(const std::string& text) { write_text(roots_.host + "/proc/cmdline", text); }
    void host_defaults(const std::string& text) { write_text(roots_.host + "/etc/default/grub", text); }
    std::string written() const { return read_text(roots_.target + "/etc/default/grub"); }

    Roots roots_;
};

TEST_F(Grub, ArgumentsOfTheRunningKernel) {
    const struct {
        const char* cmdline;
        const char* args;
    } cases[] = {
        {"BOOT_IMAGE=/vmlinuz-5.10.0 root=/dev/mapper/vg-root ro rd.lvm.lv=vg/root rd.break=pre-mount "
         "crashkernel=auto quiet\n",
         "ro rd.lvm.lv=vg/root crashkernel=auto quiet"},
        {"ROOT=/dev/sda2 Boot_Image=x rootflags=subvol=root rootfstype=xfs rd.break\n",
         "rootflags=subvol=root rootfstype=xfs"},
        {"  a\t\tB   c \n second line\n", "a B c"},
        {"", ""},
        {"\n", ""},
    };
    for (const auto& c : cases) {
        cmdline(c.cmdline);
        EXPECT_EQ(GrubAdapter::_get_grub_cmdline_linux(), c.args) << c.cmdline;
    }
    stdfs::remove(roots_.host + "/proc/cmdline");
    EXPECT_EQ(GrubAdapter::_get_grub_cmdline_linux(), "");
}

TEST_F(Grub, QuotedArgumentsStayOneValue) {
    EXPECT_EQ(GrubAdapter::quoted(R"(a="b c" d=$x e=`id` f=\)"), R"("a=\"b c\" d=\$x e=\`id\` f=\\")");
    EXPECT_EQ(GrubAdapter::quoted(""), "\"\"");
}

TEST_F(Grub, SnapshotSwitch) {
    const struct {
        const char* defaults;
        bool on;
    } cases[] = {
        {"SUSE_BTRFS_SNAPSHOT_BOOTING=\"true\"\n", true},   {"   SUSE_BTRFS_SNAPSHOT_BOOTING=\"true\"\n", true},
        {"#SUSE_BTRFS_SNAPSHOT_BOOTING=\"true\"\n", false}, {"SUSE_BTRFS_SNAPSHOT_BOOTING=\"false\"\n", false},
        {"SUSE_BTRFS_SNAPSHOT_BOOTING=\"TRUE\"\n", false},  {"SUSE_BTRFS_SNAPSHOT_BOOTING=\"no\" # true\n", true},
    };
    for (const auto& c : cases) {
        host_defaults(c.defaults);
        EXPECT_EQ(GrubAdapter::_is_suse_btrfs_snapshot_booting_in_default_grub(), c.on) << c.defaults;
    }
    stdfs::remove(roots_.host + "/etc/default/grub");
    EXPECT_FALSE(GrubAdapter::_is_suse_btrfs_snapshot_booting_in_default_grub());
}

TEST_F(Grub, RunRebuildsTheDefaultsFromTheTemplate) {
    cmdline("BOOT_IMAGE=/vmlinuz root=UUID=1 ro quiet acpi=\"off now\"\n");
    host_defaults("SUSE_BTRFS_SNAPSHOT_BOOTING=\"true\"\n");
    write_text(COMMON_ADAPTER_DIR() + "/grub_template",
               "GRUB_TIMEOUT=5\n\nGRUB_DEFAULT=saved\n\nSUSE_BTRFS_SNAPSHOT_BOOTING=\"true\"\nGRUB_X=1");
    write_text(roots_.target + "/etc/default/grub", "GRUB_TIMEOUT=1\n");
    LogCapture log;
    GrubAdapter(roots_.target, roots_.backup).run();
    EXPECT_EQ(written(),
              "GRUB_TIMEOUT=5\n\nGRUB_DEFAULT=saved\nSUSE_BTRFS_SNAPSHOT_BOOTING=\"true\"\nGRUB_X=1\n"
              "GRUB_CMDLINE_LINUX=\"ro quiet acpi=\\\"off now\\\"\"\n");
    EXPECT_EQ(read_text(roots_.target + "/etc/default/grub.rpmnew"), "GRUB_TIMEOUT=1\n");
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "INFO:add SUSE_BTRFS_SNAPSHOT_BOOTING=\"true\" in default grub file"),
        lines.end());
    EXPECT_EQ(lines.back(), "INFO:Successfully merged file /etc/default/grub.");
}

TEST_F(Grub, MissingDefaultsFolderIsMade) {
    cmdline("ro\n");
    GrubAdapter(roots_.target, roots_.backup).run();
    EXPECT_EQ(collect::testing::mode_of(roots_.target + "/etc/default") & 07777, 0755u);
    EXPECT_NE(written().find("GRUB_CMDLINE_LINUX=\"ro\"\n"), std::string::npos);
    EXPECT_FALSE(stdfs::exists(roots_.target + "/etc/default/grub.rpmnew"));
}

TEST_F(Grub, MissingTemplateWritesNothing) {
    cmdline("ro\n");
    stdfs::remove(COMMON_ADAPTER_DIR() + "/grub_template");
    write_text(roots_.target + "/etc/default/grub", "GRUB_TIMEOUT=1\n");
    EXPECT_ANY_THROW(GrubAdapter(roots_.target, roots_.backup).run());
    EXPECT_EQ(written(), "GRUB_TIMEOUT=1\n");
    EXPECT_FALSE(stdfs::exists(roots_.target + "/etc/default/grub.rpmnew"));
}

TEST(GrubTemplate, InstalledTemplateLeavesTheAddedSettingsOut) {
    const std::string text =
        read_text(std::string(VX_SOURCE_DIR) + "/data/adapter_units/common_config_adapter/grub_template");
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(text.find("GRUB_CMDLINE_LINUX="), std::string::npos);
    EXPECT_EQ(text.find(SNAPSHOT_BOOTING_KEY), std::string::npos);
}

}  // namespace
}  // namespace vx::collect::setting_mirror::common_adapter
