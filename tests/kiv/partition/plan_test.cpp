// The [partition] section as one table: section lines, the reader's answer, its one error line
// and the plan it leaves.
#include "kiv/partition/plan.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "kiv/kiv_test_support.hpp"
#include "kiv/partition/protected_devices.hpp"

namespace vx::kiv::partition {
namespace {

namespace stdfs = std::filesystem;

std::string joined(const Entry& entry) {
    return base::text::join(",", entry.fields());
}

// The containers in order, one "name key=[fields]" item per entry.
std::string describe(const Partition& plan) {
    std::vector<std::string> out;
    for (const ClearEntry& e : plan.clear_part)
        out.push_back("clear[" + joined(e) + "]");
    for (const auto& [key, e] : plan.part_data)
        out.push_back("part " + key + "=[" + joined(e) + "]");
    for (const auto& [key, e] : plan.pv_data)
        out.push_back("pv " + key + "=[" + joined(e) + "]");
    for (const auto& [key, list] : plan.vg_data) {
        std::string item = "vg " + key + "=";
        for (const GroupEntry& g : list)
            item += "[" + joined(g) + "]";
        out.push_back(item);
    }
    for (const auto& [key, list] : plan.lv_data) {
        std::string item = "lv " + key + "=";
        for (const VolumeEntry& v : list)
            item += "[" + joined(v) + "]";
        out.push_back(item);
    }
    return base::text::join(" ", out);
}

struct Case {
    const char* name;
    std::string text;  // the whole configuration file
    bool ok;
    std::string error;  // the one error line, "" when none
    std::string plan;   // describe() of the plan after a true answer
};

const std::string H = "[backup]\nstore_path = /new\n[partition]\n";
const std::string CLEAR = "clearpart --drivers=/dev/sdb --fstype=ext4\n";
const std::string FS1 =
    "part1 --device=/dev/sdb1 --mp=/new/data --fstype=ext4 --size=100 --options=defaults "
    "--dump=0 --pass=2\n";
const std::string PV2 = "part2 --device=/dev/sdb2 --pvname=pv1 --fstype=ext4 --size=200\n";
const std::string PV1 = "part1 --device=/dev/sdb1 --pvname=pv1 --fstype=ext4 --size=200\n";
const std::string VG = "volgroup --pvname=pv1 --vgname=vg1\n";

std::string logvol(const std::string& options) {
    return "logvol " + options + "\n";
}
const std::string LV_GOOD =
    "--vgname=vg1 --lvname=lv01 --size=50 --fstype=ext3 --mp=/new/var --options=defaults "
    "--dump=1 --pass=0";

const std::vector<Case> kCases = {
    {"header on the last line", "[partition]\n", true, "", ""},
    {"header followed by blanks and comments only", H + "\n   \t\n   # clearpart --drivers=/dev/sda\n", true, "", ""},
    {"header with a blank", " [partition]\n" + CLEAR, false, "can not found [partition] in kiv.conf.", ""},
    {"header with a capital", "[Partition]\n" + CLEAR, false, "can not found [partition] in kiv.conf.", ""},
    {"header without a line end", "[partition]", false, "can not found [partition] in kiv.conf.", ""},
    {"carriage-return line ends", "[partition]\r\nclearpart --drivers=/dev/sdb --fstype=ext4\r\n", true, "",
     "clear[/dev/sdb,ext4]"},
    {"repeated first word", H + CLEAR + CLEAR, false, "duplicate command in config file", ""},
    {"unknown command", H + "parts1 --device=/dev/sdb1\n", false, "unknown command: parts1 in partition config", ""},
    {"digits only", H + "12 --device=/dev/sdb1\n", false, "unknown command: 12 in partition config", ""},
    {"a later section header", H + CLEAR + "[cmdline]\n", false, "unknown command: [cmdline] in partition config", ""},
    {"clearpart without a device", H + "clearpart --fstype=ext4\n", false, "--driver must start with /dev.", ""},
    {"clearpart of the protected disk", H + "clearpart --drivers=/dev/sda --fstype=ext4\n", false,
     "--driver can not config protect device.", ""},
    {"clearpart of the protected partition", H + "clearpart --drivers=/dev/sda2 --fstype=ext4\n", false,
     "--driver can not config protect device.", ""},
    {"clearpart with xfs", H + "clearpart --drivers=/dev/sdb --fstype=xfs\n", false, "wrong config in clearpart", ""},
    {"a whole layout", H + CLEAR + FS1 + PV2 + VG + logvol(LV_GOOD), true, "",
     "clear[/dev/sdb,ext4] part /dev/sdb1=[/new/data,ext4,100,/dev/sdb,defaults,0,2] "
     "part /dev/sdb2=[,ext4,200,/dev/sdb] pv /dev/sdb2=[pv1,ext4,200] vg pv1=[vg1] "
     "lv vg1=[/new/var,ext3,lv01,50,defaults,1,0]"},
    {"a value keeps every later equals sign",
     H + CLEAR + "part1 --device=/dev/sdb1 --mp=/new --fstype=ext3 --size=0 --options=data=ordered --dump=0 --pass=0\n",
     true, "", "clear[/dev/sdb,ext4] part /dev/sdb1=[/new,ext3,0,/dev/sdb,data=ordered,0,0]"},
    {"numbered after p on a disk whose name ends in a digit",
     H + "clearpart1 --drivers=/dev/nvme0n1 --fstype=ext4\nclearpart2 --drivers=/dev/loop3 --fstype=ext4\n"
         "part1 --device=/dev/nvme0n1p1 --pvname=pv1 --fstype=ext4 --size=10\n"
         "part2 --device=/dev/loop3p1 --pvname=pv2 --fstype=ext4 --size=10\n",
     true, "",
     "clear[/dev/nvme0n1,ext4] clear[/dev/loop3,ext4] part /dev/nvme0n1p1=[,ext4,10,/dev/nvme0n1] "
     "part /dev/loop3p1=[,ext4,10,/dev/loop3] pv /dev/nvme0n1p1=[pv1,ext4,10] pv /dev/loop3p1=[pv2,ext4,10] vg pv1= "
     "vg pv2="},
    {"mount point beside the second root",
     H + CLEAR + "part1 --device=/dev/sdb1 --mp=/newer/data --fstype=ext4 --size=1 --options=d --dump=0 --pass=0\n",
     false, "mount point must start with /new.", ""},
    {"mount point climbing out",
     H + CLEAR + "part1 --device=/dev/sdb1 --mp=/new/../etc --fstype=ext4 --size=1 --options=d --dump=0 --pass=0\n",
     false, "mount point must start with /new.", ""},
    {"mount point with a trailing slash",
     H + CLEAR + "part1 --device=/dev/sdb1 --mp=/new/data/ --fstype=ext4 --size=1 --options=d --dump=0 --pass=0\n",
     false, "mount point must start with /new.", ""},
    {"boot in the mount point",
     H + CLEAR +
         "part1 --device=/dev/sdb1 --mp=/new/data/bootstrap --fstype=ext4 --size=1 --options=d --dump=0 --pass=0\n",
     false, "does not support boot partition.", ""},
    {"repeated device", H + CLEAR + FS1 + "part2 --device=/dev/sdb1 --pvname=pv1 --fstype=ext4 --size=200\n", false,
     "duplicate device: /dev/sdb1 in config file.", ""},
    {"part without a device", H + CLEAR + "part1 --pvname=pv1 --fstype=ext4 --size=1\n", false,
     "--device must start with /dev.", ""},
    {"size with a unit", H + CLEAR + "part1 --device=/dev/sdb1 --pvname=pv1 --fstype=ext4 --size=10G\n", false,
     "wrong config in part", ""},
    {"mount point not absolute and no pv", H + CLEAR + "part1 --device=/dev/sdb1 --mp=data --fstype=ext4 --size=1\n",
     false, "wrong config in part", ""},
    {"part on a disk no clearpart line names", H + "part1 --device=/dev/sdc1 --pvname=pv1 --fstype=ext4 --size=1\n",
     false, "part device /dev/sdc1 lies on /dev/sdc, which no clearpart line clears.", ""},
    {"part on a protected disk", H + CLEAR + "part --device=/dev/sda1 --pvname=p --fstype=ext4 --size=1\n", false,
     "part device /dev/sda1 lies on /dev/sda, which no clearpart line clears.", ""},
    {"partitions not numbered from 1", H + CLEAR + "part2 --device=/dev/sdb2 --pvname=pv1 --fstype=ext4 --size=1\n",
     false, "the partitions of /dev/sdb must be numbered 1 to 1.", ""},
    {"volgroup before its physical volume", H + CLEAR + VG + PV2, false, "wrong config in volgroup", ""},
    {"volgroup naming a file-system partition's pv",
     H + CLEAR +
         "part1 --device=/dev/sdb1 --pvname=pv1 --mp=/new/d --fstype=ext4 --size=1 --options=d --dump=0 --pass=0\n" +
         VG,
     false, "wrong config in volgroup", ""},
    {"logvol without a mount point", H + CLEAR + PV1 + VG + logvol("--vgname=vg1 --lvname=a --size=1 --fstype=ext4"),
     false, "can not found mount_point in logvol", ""},
    {"logvol mount point outside", H + CLEAR + PV1 + VG + logvol("--mp=/data --vgname=vg1 --size=x"), false,
     "mount point must start with /new.", ""},
    {"logvol size in percent", H + CLEAR + PV1 + VG + logvol(base::text::replace(LV_GOOD, "--size=50", "--size=50%")),
     false, "wrong config in logvol", ""},
    {"logvol of an undeclared group", H + CLEAR + PV1 + VG + logvol(base::text::replace(LV_GOOD, "vg1", "vg2")), false,
     "wrong config in logvol", ""},
    {"logvol without a pass", H + CLEAR + PV1 + VG + logvol(base::text::replace(LV_GOOD, " --pass=0", "")), false,
     "wrong config in logvol", ""},
    {"a second volgroup line empties its group",
     H + CLEAR + PV1 + VG + logvol(LV_GOOD) + "volgroup2 --pvname=pv1 --vgname=vg1\n", true, "",
     "clear[/dev/sdb,ext4] part /dev/sdb1=[,ext4,200,/dev/sdb] pv /dev/sdb1=[pv1,ext4,200] vg pv1=[vg1][vg1] "
     "lv vg1="},
};

TEST(PartitionSection, ReaderAndHandlers) {
    vx::test::TempDir dir("vx_kiv_partition");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const stdfs::path conf = dir.path() / "kiv.conf";
        vx::test::write_file(conf, c.text);
        Partition plan({"/dev/sda", "/dev/sda1", "/dev/sda2", "/dev/sda3"});
        plan.config_file = conf.string();
        plan.double_region_path = "/new";
        testing::KivLog log;
        EXPECT_EQ(plan.get_partition_config(), c.ok);
        const auto errors = log.messages("ERROR");
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << base::text::join("\n", errors);
            EXPECT_EQ(describe(plan), c.plan);
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        }
    }
}

TEST(PartitionSection, MissingFile) {
    Partition plan(std::set<std::string>{});
    plan.config_file = "/nonexistent/kiv.conf";
    testing::KivLog log;
    EXPECT_FALSE(plan.get_partition_config());
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"can not found /nonexistent/kiv.conf"});
}

TEST(PartitionSection, ParentDisk) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/sdb1", "/dev/sdb"},          {"/dev/sdb12", "/dev/sdb"},     {"/dev/sdb", "/dev/sdb"},
        {"/dev/nvme0n1p2", "/dev/nvme0n1"}, {"/dev/loop3p1", "/dev/loop3"}, {"/dev/mmcblk0p1", "/dev/mmcblk0"},
    };
    for (const auto& [device, disk] : cases)
        EXPECT_EQ(parent_disk(device), disk) << device;
}

TEST(PartitionSection, ProtectedDevicesFromMountsSwapsAndHolders) {
    vx::test::TempDir sys("vx_kiv_protect");
    auto block = [&](const std::string& device_path, bool partition) {
        testing::add_sysfs_block(sys.path(), device_path, partition);
    };
    block("pci/sda", false);
    block("pci/sda/sda1", true);
    block("pci/sdc", false);
    block("pci/sdc/sdc2", true);
    block("pci/sdd", false);
    block("pci/sdd/sdd1", true);
    block("pci/nvme0n1", false);
    block("pci/nvme0n1/nvme0n1p3", true);
    block("virtual/dm-0", false);
    // The root's volume group lies on two physical volumes.
    stdfs::create_directory_symlink("../../../pci/sdc/sdc2", sys.path() / "devices/virtual/dm-0/slaves/sdc2");
    stdfs::create_directory_symlink("../../../pci/sdd/sdd1", sys.path() / "devices/virtual/dm-0/slaves/sdd1");
    const stdfs::path mountinfo = sys.path() / "mountinfo";
    vx::test::write_file(mountinfo,
                         "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/dm-0 rw\n"
                         "23 22 8:1 / /boot rw - ext4 /dev/sda1 rw\n"
                         "24 22 0:5 / /proc rw - proc proc rw\n");
    const stdfs::path swaps = sys.path() / "swaps";
    vx::test::write_file(swaps, "Filename Type Size Used Priority\n/dev/nvme0n1p3 partition 1024 0 -2\n");
    const std::set<std::string> expected{"/dev/dm-0", "/dev/sda",  "/dev/sda1",    "/dev/sdc",      "/dev/sdc2",
                                         "/dev/sdd",  "/dev/sdd1", "/dev/nvme0n1", "/dev/nvme0n1p3"};
    EXPECT_EQ(protected_devices(mountinfo.string(), swaps.string(), sys.str()), expected);
}

}  // namespace
}  // namespace vx::kiv::partition
