// Clearing through recorded stand-ins: the search path holds only the test's own programs, so no
// real disk program can be reached.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "kiv/kiv_test_support.hpp"
#include "kiv/partition/fake_programs.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {
namespace {

namespace stdfs = std::filesystem;

const std::string kPvscan =
    "  PV /dev/sdb1   VG data    lvm2 [1.00 GiB / 0 free]\n"
    "  PV /dev/sdb3   VG spare   lvm2 [1.00 GiB / 0 free]\n"
    "  PV /dev/sdb2   lvm2 [1.00 GiB]\n"
    "  PV /dev/sdba1  VG other   lvm2 [1.00 GiB / 0 free]\n"
    "  Total: 4 [4 GiB] / in use: 3 [3 GiB] / in no VG: 1 [1 GiB]\n";
// Volumes of groups with similar names are mixed in: datas starts like data, yet it must be left
// alone.
const std::string kLvscan =
    "  ACTIVE            '/dev/data/lv2' [100.00 MiB] inherit\n"
    "  ACTIVE            '/dev/data/lv10' [100.00 MiB] inherit\n"
    "  ACTIVE            '/dev/spare/x' [100.00 MiB] inherit\n"
    "  ACTIVE            '/dev/datas/y' [100.00 MiB] inherit\n"
    "  ACTIVE            '/dev/other/z' [100.00 MiB] inherit\n";

// Points the plan at the fake's program and sysfs folders, so the FakePrograms object has to
// outlive the plan that is returned.
Partition plan_for(const FakePrograms& fake, std::vector<ClearEntry> entries) {
    Partition plan(std::set<std::string>{});
    plan.sbin_dir = fake.sbin();
    plan.sys_dir = fake.sys();
    plan.clear_part = std::move(entries);
    return plan;
}

TEST(PartitionClearing, RemovesTheDevicesObjectsInOrderThenWritesAFileSystem) {
    FakePrograms fake;
    for (const char* p : {"lvremove", "vgremove", "pvremove", "dmsetup", "mkfs.ext3"})
        fake.add(p);
    fake.add("pvscan", kPvscan);
    fake.add("lvscan", kLvscan);
    // A map still holding a partition of the device goes before the new file system.
    const stdfs::path holders = stdfs::path(fake.sys()) / "class/block/sdb/sdb1/holders/dm-3";
    // The holders folder says that dm-3 sits on sdb1, and the name file below dm-3 gives data-lv2,
    // the name dmsetup needs.
    stdfs::create_directories(holders);
    vx::test::write_file(stdfs::path(fake.sys()) / "class/block/sdb/sdb1/partition", "1\n");
    stdfs::create_directories(stdfs::path(fake.sys()) / "class/block/dm-3/dm");
    vx::test::write_file(stdfs::path(fake.sys()) / "class/block/dm-3/dm/name", "data-lv2\n");
    Partition plan = plan_for(fake, {ClearEntry({"/dev/sdb", "ext3"})});
    testing::KivLog log;
    // The input is empty, and yet clearing succeeds: with yes set the question is neither printed
    // nor read.
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(plan.do_clearpart(Args{.yes = true}, in, out), Clearing::done);
    EXPECT_EQ(out.str(), "");
    // Each layer goes before the one it rests on: volumes, groups, physical volumes, leftover
    // maps, then the new file system. lv10 comes before lv2 because names sort as text. /dev/sdba1
    // only shares its first letters with /dev/sdb, so group other stays, and sdb2, in no group,
    // needs no command.
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"pvscan", "lvscan", "lvremove -f /dev/data/lv10", "lvremove -f /dev/data/lv2",
                                        "lvremove -f /dev/spare/x", "vgremove -f data", "vgremove -f spare",
                                        "pvremove -ff -y /dev/sdb1", "pvremove -ff -y /dev/sdb3",
                                        "dmsetup remove data-lv2", "mkfs.ext3 -F /dev/sdb"}));
}

TEST(PartitionClearing, AGroupReachingAnotherDeviceIsRefusedWhole) {
    FakePrograms fake;
    fake.add("pvscan",
             "  PV /dev/sdb1 VG data lvm2 [1 GiB]\n  PV /dev/sdc1 VG data lvm2 [1 GiB]\n"
             "  PV /dev/sdd VG data lvm2 [1 GiB]\n");
    fake.add("lvscan", kLvscan);
    Partition plan = plan_for(fake, {ClearEntry({"/dev/sdb", "ext4"})});
    testing::KivLog log;
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(plan.do_clearpart(Args{.yes = true}, in, out), Clearing::failed);
    // The error names every outside member, a partition and a whole disk alike, so the user sees
    // what the group still reaches.
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"volume group data on /dev/sdb also lies on /dev/sdc1, /dev/sdd; nothing is "
                                       "removed."});
    // The refusal comes straight after pvscan, before volumes are listed and before anything is
    // removed.
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"pvscan"});
}

TEST(PartitionClearing, AnswersAndFailures) {
    struct Case {
        const char* name;
        std::string answer;
        bool yes;
        int mkfs_status;
        Clearing result;
        std::vector<std::string> calls;
        std::vector<std::string> errors;
    };
    // The question is asked once, ahead of all commands: a refusal leaves the record empty, and
    // one "yes" covers both devices. Text other than a yes declines, but input that ends without
    // any text is a failure. When mkfs fails on /dev/sdb, /dev/sdc isn't touched.
    const std::vector<Case> cases = {
        {"no", "n\n", false, 0, Clearing::declined, {}, {}},
        {"other text", "maybe\n", false, 0, Clearing::declined, {}, {}},
        {"end of input",
         "",
         false,
         0,
         Clearing::failed,
         {},
         {"no answer to the clearing question: standard input is at its end."}},
        {"last line without its end", "n", false, 0, Clearing::declined, {}, {}},
        {"yes word",
         "yes\n",
         false,
         0,
         Clearing::done,
         {"pvscan", "lvscan", "mkfs.ext4 -F /dev/sdb", "pvscan", "lvscan", "mkfs.ext4 -F /dev/sdc"},
         {}},
        {"failed file system",
         "",
         true,
         1,
         Clearing::failed,
         {"pvscan", "lvscan", "mkfs.ext4 -F /dev/sdb"},
         {"can not clear partition /dev/sdb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePrograms fake;
        // pvscan and lvscan print nothing here, so there are no objects to remove and the removal
        // programs never show up in the record.
        for (const char* p : {"lvremove", "vgremove", "pvremove", "pvscan", "lvscan", "dmsetup"})
            fake.add(p);
        fake.add("mkfs.ext4", "", c.mkfs_status);
        Partition plan = plan_for(fake, {ClearEntry({"/dev/sdb", "ext4"}), ClearEntry({"/dev/sdc", "ext4"})});
        testing::KivLog log;
        std::istringstream in(c.answer);
        std::ostringstream out;
        EXPECT_EQ(plan.do_clearpart(Args{.yes = c.yes}, in, out), c.result);
        EXPECT_EQ(fake.calls(), c.calls);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
    }
}

TEST(PartitionGpt, OneTablePerDiskPartitionsInNumericOrderFrom1MB) {
    FakePrograms fake;
    for (const char* p : {"parted", "udevadm", "mkfs.ext3", "mkfs.ext4"})
        fake.add(p);
    Partition plan(std::set<std::string>{});
    // The fields are mount point, file system, size in MB and disk, then mount options and the two
    // fstab numbers. The entries are given out of order on purpose of the check on ordering.
    const std::vector<std::pair<std::string, PartEntry>> entries = {
        {"/dev/sdc10", PartEntry({"", "ext3", "5", "/dev/sdc"})},
        {"/dev/sdc2", PartEntry({"/new/b", "ext4", "200", "/dev/sdc", "defaults", "0", "2"})},
        {"/dev/sdb1", PartEntry({"", "ext3", "7", "/dev/sdb"})},
        {"/dev/sdc1", PartEntry({"/new/a", "ext4", "100", "/dev/sdc", "data=ordered", "1", "1"})},
    };
    for (const auto& [device, entry] : entries)
        plan.part_data.insert_or_assign(device, entry);
    // Partitions 3 to 9 fill the gap, so that sdc10 must follow sdc9 and not sdc1, as it would
    // when sorted as text.
    for (int n = 3; n <= 9; ++n)
        plan.part_data.insert_or_assign("/dev/sdc" + std::to_string(n), PartEntry({"", "ext3", "1", "/dev/sdc"}));
    testing::KivLog log;
    EXPECT_TRUE(plan.do_part());
    // Each partition starts where the one before it ended, the first at 1MB. On /dev/sdc a size of
    // 100 gives 1MB to 101MB, and the next, of 200, gives 101MB to 301MB. udevadm settle stands
    // between mkpart and mkfs, because the device node must exist before it is formatted.
    std::vector<std::string> expected{"parted /dev/sdb -s mklabel gpt",
                                      "parted /dev/sdb -s mkpart primary 1MB 8MB",
                                      "udevadm settle --timeout=300",
                                      "mkfs.ext3 -F /dev/sdb1",
                                      "parted /dev/sdc -s mklabel gpt",
                                      "parted /dev/sdc -s mkpart primary 1MB 101MB",
                                      "udevadm settle --timeout=300",
                                      "mkfs.ext4 -F /dev/sdc1",
                                      "parted /dev/sdc -s mkpart primary 101MB 301MB",
                                      "udevadm settle --timeout=300",
                                      "mkfs.ext4 -F /dev/sdc2"};
    const std::vector<std::string> calls = fake.calls();
    // The first 11 calls are listed above; seven partitions of three calls each and three more for
    // sdc10 make 35.
    ASSERT_EQ(calls.size(), 11u + 7u * 3u + 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 11), expected);
    EXPECT_EQ(calls.back(), "mkfs.ext3 -F /dev/sdc10");
    std::vector<std::string> mounts;
    for (const auto& [device, entry] : plan.mount_data)
        mounts.push_back(device + "=" + base::text::join(",", entry.fields()));
    // Only entries with a mount point are passed on for mounting, and the disk and size are left
    // out of them.
    EXPECT_EQ(mounts, (std::vector<std::string>{"/dev/sdc1=/new/a,ext4,data=ordered,1,1",
                                                "/dev/sdc2=/new/b,ext4,defaults,0,2"}));
}

TEST(PartitionGpt, TheFirstFailingStepEndsTheStage) {
    FakePrograms fake;
    fake.add("parted", "", 1);
    fake.add("udevadm");
    fake.add("mkfs.ext4");
    Partition plan(std::set<std::string>{});
    plan.part_data.insert_or_assign("/dev/sdb1", PartEntry({"", "ext4", "7", "/dev/sdb"}));
    testing::KivLog log;
    EXPECT_FALSE(plan.do_part());
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"can not make lable /dev/sdb1"});
    // Neither mkpart nor mkfs follows once the disk label has failed.
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"parted /dev/sdb -s mklabel gpt"});
}

}  // namespace
}  // namespace vx::kiv::partition
