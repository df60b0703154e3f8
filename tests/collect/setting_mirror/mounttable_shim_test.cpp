// The mount table adapter: the copy mode, and the merge over a fake blkid (its canned listing
// printed, its arguments recorded): tag and path notations matched through every tag of a line,
// tabs, four-field lines, duplicates and comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "collect/setting_mirror/common_config_adapter/mounttable_shim.hpp"
#include "collect/setting_mirror/setting_mirror_test_support.hpp"

namespace vx::collect::setting_mirror::common_adapter {
namespace {

namespace stdfs = std::filesystem;
using collect::testing::FakeBin;
using collect::testing::read_text;
using collect::testing::write_text;
using setting_mirror::testing::line_set;
using setting_mirror::testing::Roots;

class Fstab : public ::testing::Test {
  protected:
    void merge_mode() {
        write_text(roots_.host + std::string(CONFIG_SYNC_SETTINGS), "[config_sync]\ndirect_copy_fstab = false\n");
    }
    void blkid(const std::string& listing) {
        write_text(roots_.dir.file("blkid.txt"), listing);
        bin_.add("blkid", "printf '%s\\n' \"$*\" >> '" + roots_.dir.file("blkid.args") + "'\ncat '" +
                              roots_.dir.file("blkid.txt") + "'\n");
    }
    std::string new_table() const { return read_text(roots_.target + "/etc/fstab"); }
    void run() { FstabAdapter(roots_.target, roots_.backup).run(); }

    Roots roots_;
    FakeBin bin_;
};

TEST_F(Fstab, CopyIsTheDefault) {
    blkid("");
    write_text(roots_.backup + "/etc/fstab", "/dev/sda1 / xfs defaults 0 0\n", 0600);
    write_text(roots_.target + "/etc/fstab", "/dev/vda1 / xfs defaults 0 0\n");
    for (const char* settings :
         {static_cast<const char*>(nullptr), "[config_sync]\n", "[config_sync]\ndirect_copy_fstab = yes\n"}) {
        if (settings != nullptr)
            write_text(roots_.host + std::string(CONFIG_SYNC_SETTINGS), settings);
        run();
        EXPECT_EQ(new_table(), "/dev/sda1 / xfs defaults 0 0\n");
        EXPECT_EQ(collect::testing::mode_of(roots_.target + "/etc/fstab") & 0777, 0600u);
        EXPECT_FALSE(stdfs::exists(roots_.target + "/etc/fstab.rpmnew"));
        EXPECT_FALSE(stdfs::exists(roots_.dir.file("blkid.args")));
    }
    write_text(roots_.host + std::string(CONFIG_SYNC_SETTINGS), "[config_sync]\ndirect_copy_fstab = maybe\n");
    EXPECT_ANY_THROW(run());
    // Errors name the settings file; a long value is cut for the log line.
    const std::string settings = roots_.host + std::string(CONFIG_SYNC_SETTINGS);
    const struct {
        std::string text;
        std::string message;
    } refused[] = {
        {"[config_sync]\ndirect_copy_fstab = " + std::string(3 * 1024 * 1024, 'm') + "\n",
         settings + ": the value of direct_copy_fstab in [config_sync]: Not a boolean: " + std::string(300, 'm') +
             "... (3145728 bytes)"},
        {"direct_copy_fstab = no\n", settings + ": line 1 'direct_copy_fstab = no' comes before any [section] header"},
        {"[config_sync]\ndirect_copy_fstab\n",
         settings + ": line 2 'direct_copy_fstab' is neither a [section] header, a \"key = value\" line nor a comment"},
        {"[config_sync]\ndirect_copy_fstab = no\n[config_sync]\n",
         settings + ": While reading from '" + settings + "' [line  3]: section 'config_sync' already exists"},
        {"[config_sync]\ndirect_copy_fstab = \xff\n", settings + ": the file is not UTF-8 text: "},
    };
    for (const auto& c : refused) {
        write_text(settings, c.text);
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
        }
    }
}

TEST_F(Fstab, MergeMatchesEveryTagOfABlkidLine) {
    merge_mode();
    blkid(
        "/dev/sda1: UUID=\"u-root\" BLOCK_SIZE=\"512\" TYPE=\"xfs\" PARTUUID=\"p-1\"\n"
        "/dev/sda2: LABEL=\"my data\" UUID=\"u-data\" TYPE=\"ext4\"\n"
        "/dev/sda3: PARTUUID=\"p-3\"\n");
    write_text(roots_.backup + "/etc/fstab",
               "# old table\n"
               "UUID=u-root / xfs defaults 0 0\n"
               "\n"
               "   # indented comment\n"
               "/dev/sda2\t/data\text4\tnoatime\n"
               "PARTUUID=p-3  /srv   xfs  defaults  0  2\n"
               "tmpfs /tmp tmpfs size=1G 0 0\n"
               "tmpfs /tmp tmpfs size=2G 0 0\n");
    write_text(roots_.target + "/etc/fstab",
               "/dev/sda1 / xfs rw 0 1\n"
               "LABEL=my\\040data /data ext4 defaults 0 0\n"
               "UUID=\"u-data\" /data ext4 defaults 0 0\n"
               "/dev/sda3 /srv xfs defaults 0 0\n"
               "tmpfs /tmp tmpfs defaults 0 0\n"
               "/dev/sdb1 /new ext4 defaults 0 0");
    const std::string before = read_text(roots_.target + "/etc/fstab");
    run();
    EXPECT_EQ(line_set(new_table()),
              (std::vector<std::string>{
                  "/dev/sda2    /data    ext4    noatime    0    0", "/dev/sdb1    /new    ext4    defaults    0    0",
                  "PARTUUID=p-3    /srv    xfs    defaults    0    2", "UUID=u-root    /    xfs    defaults    0    0",
                  "tmpfs    /tmp    tmpfs    size=2G    0    0"}));
    // The common device first.
    EXPECT_EQ(new_table().rfind("tmpfs    /tmp", 0), 0u);
    EXPECT_EQ(read_text(roots_.target + "/etc/fstab.rpmnew"), before);
    EXPECT_EQ(read_text(roots_.dir.file("blkid.args")), "\n");
}

TEST_F(Fstab, ShortLineOrMissingTableLeavesTheNewTableAlone) {
    merge_mode();
    blkid("");
    write_text(roots_.target + "/etc/fstab", "/dev/sda1 / xfs\n");
    write_text(roots_.backup + "/etc/fstab", "/dev/sda1 / xfs defaults 0 0\n");
    EXPECT_ANY_THROW(run());
    EXPECT_EQ(new_table(), "/dev/sda1 / xfs\n");
    EXPECT_FALSE(stdfs::exists(roots_.target + "/etc/fstab.rpmnew"));

    write_text(roots_.target + "/etc/fstab", "/dev/sda1 / xfs defaults 0 0\n");
    stdfs::remove(roots_.backup + "/etc/fstab");
    run();
    EXPECT_EQ(new_table(), "/dev/sda1 / xfs defaults 0 0\n");
    EXPECT_FALSE(stdfs::exists(roots_.target + "/etc/fstab.rpmnew"));

    // No table in the new tree: the old one is copied.
    write_text(roots_.backup + "/etc/fstab", "/dev/sda9 / xfs defaults 0 0\n");
    stdfs::remove(roots_.target + "/etc/fstab");
    run();
    EXPECT_EQ(new_table(), "/dev/sda9 / xfs defaults 0 0\n");
}

TEST_F(Fstab, SourcesThatAreNoDevicesKeepEveryMountPoint) {
    merge_mode();
    blkid("/dev/sda1: UUID=\"u-root\"\n");
    write_text(roots_.backup + "/etc/fstab",
               "tmpfs /tmp tmpfs size=1G 0 0\n"
               "tmpfs /dev/shm tmpfs defaults 0 0\n"
               "none /proc/bus/usb usbfs defaults 0 0\n"
               "/srv/a /mnt/a none bind 0 0\n"
               "/srv/a /mnt/b none bind 0 0\n"
               "nas:/export /mnt/n1 nfs ro 0 0\n"
               "nas:/export /mnt/n2 nfs rw 0 0\n"
               "/dev/sda1 / xfs defaults 0 0\n"
               "/dev/sda1 /again xfs defaults 0 0\n");
    write_text(roots_.target + "/etc/fstab",
               "tmpfs /tmp tmpfs defaults 0 0\n"
               "tmpfs /run/x tmpfs defaults 0 0\n"
               "/srv/a /mnt/a none bind,ro 0 0\n"
               "UUID=u-root / xfs defaults 0 0\n");
    run();
    EXPECT_EQ(
        line_set(new_table()),
        (std::vector<std::string>{
            "/dev/sda1    /again    xfs    defaults    0    0", "/srv/a    /mnt/a    none    bind    0    0",
            "/srv/a    /mnt/b    none    bind    0    0", "nas:/export    /mnt/n1    nfs    ro    0    0",
            "nas:/export    /mnt/n2    nfs    rw    0    0", "none    /proc/bus/usb    usbfs    defaults    0    0",
            "tmpfs    /dev/shm    tmpfs    defaults    0    0", "tmpfs    /run/x    tmpfs    defaults    0    0",
            "tmpfs    /tmp    tmpfs    size=1G    0    0"}));
    for (const auto& [device, block] : std::vector<std::pair<std::string, bool>>{{"/dev/sda1", true},
                                                                                 {"UUID=x", true},
                                                                                 {"LABEL=x", true},
                                                                                 {"PARTUUID=x", true},
                                                                                 {"PARTLABEL=x", true},
                                                                                 {"tmpfs", false},
                                                                                 {"none", false},
                                                                                 {"/srv/a", false},
                                                                                 {"nas:/export", false},
                                                                                 {"UUID", false},
                                                                                 {"UUID=", false},
                                                                                 {"uuid=x", false}})
        EXPECT_EQ(FstabAdapter::is_block_device(device), block) << device;
}

TEST(BlkidListing, EveryIdentifyingTagIsMapped) {
    const DeviceMaps maps = FstabAdapter::parse_blkid(
        "/dev/sda1: LABEL=\"a \\\"b\\\"\" UUID=\"u1\" TYPE=\"xfs\" PARTUUID=\"p1\"\n/dev/loop0: TYPE=\"squashfs\"\n");
    EXPECT_EQ(maps.device_mapping.at("/dev/sda1"),
              (std::vector<std::string>{"LABEL=a \"b\"", "UUID=u1", "PARTUUID=p1"}));
    EXPECT_EQ(maps.uuid_mapping.at("UUID=u1"), "/dev/sda1");
    EXPECT_EQ(maps.uuid_mapping.count("TYPE=xfs"), 0u);
    EXPECT_EQ(maps.device_mapping.count("/dev/loop0"), 0u);
}

}  // namespace
}  // namespace vx::collect::setting_mirror::common_adapter
