// The second root's fstab: new lines from blkid identifiers, the host's kept lines, written whole.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/partition/fake_programs.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {
namespace {

const std::string kBlkid =
    "/dev/sdb1: UUID=\"1111-aaaa\" BLOCK_SIZE=\"4096\" TYPE=\"ext4\" PARTLABEL=\"primary\"\n"
    "/dev/sdb2: UUID=\"2222-bbbb\" TYPE=\"ext4\"\n"
    "/dev/sdb11: UUID=\"eleven\" TYPE=\"ext4\"\n"
    "/dev/sdc: LABEL=\"disk\" UUID=\"3333\" TYPE=\"ext3\"\n";

const std::string kHostFstab =
    "# /etc/fstab\n"
    "\n"
    "UUID=root / xfs defaults 0 0\n"
    "UUID=boot /boot xfs defaults 0 0\n"
    "/dev/mapper/vg-swap none swap defaults 0 0\n"
    "/dev/sdz1 /srv/swapfiles ext4 defaults 0 2\n"
    "  # indented /var ext4 defaults 0 0\n"
    "/dev/sdy1 /var ext4 defaults 0 0\n"
    "/dev/sdx1 /home ext4 defaults 0 0\n"
    "ab\n"
    "        \n";

struct Fixture {
    FakePrograms fake;
    vx::test::TempDir root{"vx_kiv_fstab"};
    Partition plan{std::set<std::string>{}};

    Fixture() {
        fake.add("blkid", kBlkid);
        plan.sbin_dir = fake.sbin();
        plan.double_region_path = (root.path() / "new").string();
        stdfs::create_directories(plan.double_region_path);
        plan.fstab_file = (root.path() / "host-fstab").string();
        vx::test::write_file(plan.fstab_file, kHostFstab);
    }
    std::string second(const std::string& rest) const { return plan.double_region_path + rest; }
    void mount(const std::string& device, const std::string& mount_point, const std::string& options = "defaults") {
        plan.mount_data.insert_or_assign(device, MountEntry({mount_point, "ext4", options, "0", "2"}));
    }
    std::string fstab() const { return vx::test::read_file(plan.double_region_path + plan.fstab_file); }
};

TEST(PartitionFstab, FindsTheFirstTagOfTheExactDevice) {
    Fixture f;
    EXPECT_EQ(f.plan.find_uuid("/dev/sdb1"), "UUID=1111-aaaa");
    EXPECT_EQ(f.plan.find_uuid("/dev/sdb11"), "UUID=eleven");
    EXPECT_EQ(f.plan.find_uuid("/dev/sdc"), "LABEL=disk");
    EXPECT_EQ(f.plan.find_uuid("/dev/sdb"), "");
}

TEST(PartitionFstab, NewLinesThenKeptHostLinesWrittenWholeWithMode0644) {
    Fixture f;
    f.mount("/dev/sdb1", f.second(""));
    f.mount("/dev/sdb2", f.second("/var/"), "data=ordered");
    f.mount("/dev/mapper/vg--x-lv", f.second("/data"), "");
    testing::KivLog log;
    const std::vector<MountPair> datas = f.plan.mount_order();
    ASSERT_TRUE(f.plan.write_fstab(datas));
    const std::string expected =
        "UUID=1111-aaaa / ext4 defaults 0 2 \n"
        "/dev/mapper/vg--x-lv /data ext4  0 2 \n"
        "UUID=2222-bbbb /var/ ext4 data=ordered 0 2 \n"
        "UUID=boot /boot xfs defaults 0 0\n"
        "/dev/sdz1 /srv/swapfiles ext4 defaults 0 2\n"
        "  # indented /var ext4 defaults 0 0\n"
        "/dev/sdx1 /home ext4 defaults 0 0\n";
    EXPECT_EQ(f.fstab(), expected);
    struct stat st {};
    ASSERT_EQ(::stat((f.plan.double_region_path + f.plan.fstab_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A second run leaves the same file: nothing is appended.
    ASSERT_TRUE(f.plan.write_fstab(datas));
    EXPECT_EQ(f.fstab(), expected);
}

TEST(PartitionFstab, Failures) {
    {
        Fixture f;
        f.mount("/dev/sdb1", f.second("/a"));
        f.mount("/dev/sdq1", f.second("/b"));
        testing::KivLog log;
        EXPECT_FALSE(f.plan.write_fstab(f.plan.mount_order()));
        EXPECT_EQ(log.messages("ERROR"), (std::vector<std::string>{"can not found device: /dev/sdq1's uuid",
                                                                   "failed to write fstab from partition conf."}));
        EXPECT_FALSE(stdfs::exists(f.plan.double_region_path + f.plan.fstab_file));
    }
    {
        Fixture f;
        stdfs::remove(f.plan.fstab_file);
        testing::KivLog log;
        EXPECT_FALSE(f.plan.write_fstab({}));
        EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"can not found " + f.plan.fstab_file});
    }
    {
        // The second root's etc leading out of it is never written through.
        Fixture f;
        const stdfs::path outside = f.root.path() / "outside";
        stdfs::create_directories(outside);
        stdfs::create_directories(
            stdfs::path(f.plan.double_region_path + f.plan.fstab_file).parent_path().parent_path());
        stdfs::create_directory_symlink(outside,
                                        stdfs::path(f.plan.double_region_path + f.plan.fstab_file).parent_path());
        testing::KivLog log;
        EXPECT_FALSE(f.plan.write_fstab({}));
        EXPECT_TRUE(stdfs::is_empty(outside));
    }
}

}  // namespace
}  // namespace vx::kiv::partition
