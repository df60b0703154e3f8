// Physical volumes, volume groups and logical volumes through recorded stand-ins.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/partition/fake_programs.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv::partition {
namespace {

using Lines = std::vector<std::string>;

const std::string kVgsHeader = "  VG   #PV #LV #SN Attr   VSize   VFree\n";

Partition plan_for(const FakePrograms& fake) {
    Partition plan(std::set<std::string>{});
    plan.sbin_dir = fake.sbin();
    return plan;
}

void add_pv(Partition& plan, const std::string& device, const std::string& pvname) {
    plan.pv_data.insert_or_assign(device, PvEntry({pvname, "ext4", "100"}));
    plan.vg_data.insert_or_assign(pvname, {});
}

void add_vg(Partition& plan, const std::string& pvname, const std::string& vgname) {
    plan.vg_data.at(pvname).push_back(GroupEntry({vgname}));
    if (!plan.lv_data.contains(vgname))
        plan.lv_data.insert_or_assign(vgname, {});
}

void add_lv(Partition& plan, const std::string& vgname, const std::string& lvname, const std::string& size) {
    plan.lv_data.at(vgname).push_back(VolumeEntry({"/new/" + lvname, "ext4", lvname, size, "defaults", "0", "2"}));
}

TEST(PartitionLvm, VgsSizes) {
    const VgSizes sizes = parse_vg_sizes(kVgsHeader +
                                         "  vg0     1   2   0 wz--n- <19.00g      0\n"
                                         "data 1 0 0 wz--n- 500.00m 500.00m\n"
                                         "  big     1   0   0 wz--n-  <1.82t  <1.82t\n"
                                         "  tiny    1   0   0 wz--n-  512.00k 0\n"
                                         "  odd     1   0   0 wz--n-  12.00x 0\n"
                                         "  nonum   1   0   0 wz--n-  abcg 0\n"
                                         "  short\n");
    Lines got;
    for (const auto& [name, size] : sizes)
        got.push_back(name + "=" + std::to_string(size));
    EXPECT_EQ(got, (Lines{"vg0=19456.000000", "data=500.000000", "big=1908408.320000", "tiny=0.500000"}));
    // The header line is skipped whatever it holds.
    EXPECT_TRUE(parse_vg_sizes("vg0 1 2 0 wz--n- 1.00g 0\n").empty());
}

TEST(PartitionLvm, MapperPathsDoubleTheDashesInsideNames) {
    EXPECT_EQ(mapper_path("vg0", "root"), "/dev/mapper/vg0-root");
    EXPECT_EQ(mapper_path("vg-data", "my-lv"), "/dev/mapper/vg--data-my--lv");
}

TEST(PartitionLvm, PhysicalVolumesAndOneGroupOverAllItsDevices) {
    FakePrograms fake;
    for (const char* p : {"pvcreate", "vgcreate"})
        fake.add(p);
    Partition plan = plan_for(fake);
    add_pv(plan, "/dev/sdb1", "pv1");
    add_pv(plan, "/dev/sdc1", "pv2");
    add_pv(plan, "/dev/sdd1", "pv3");
    // vg0 named for pv2 first, then pv1; pv3 carries a group of its own too.
    add_vg(plan, "pv2", "vg0");
    add_vg(plan, "pv1", "vg0");
    add_vg(plan, "pv3", "other-vg");
    testing::KivLog log;
    EXPECT_TRUE(plan.do_pv());
    EXPECT_TRUE(plan.do_vg());
    EXPECT_EQ(fake.calls(),
              (Lines{"pvcreate /dev/sdb1 -y -ff", "pvcreate /dev/sdc1 -y -ff", "pvcreate /dev/sdd1 -y -ff",
                     "vgcreate vg0 /dev/sdb1 /dev/sdc1", "vgcreate other-vg /dev/sdd1"}));
    EXPECT_EQ(log.messages("ERROR"), Lines{});
}

TEST(PartitionLvm, VolumesAreSharesOfTheirGroup) {
    FakePrograms fake;
    fake.add("vgs", kVgsHeader + "  vg-a 1 0 0 wz--n- 800.00m 800.00m\n  vgb 1 0 0 wz--n- 200.00m 200.00m\n");
    fake.add("lvcreate");
    fake.add("mkfs.ext4");
    Partition plan = plan_for(fake);
    add_pv(plan, "/dev/sdb1", "pv1");
    add_vg(plan, "pv1", "vg-a");
    add_vg(plan, "pv1", "vgb");
    add_lv(plan, "vg-a", "lv-1", "100");
    add_lv(plan, "vg-a", "b", "300");
    add_lv(plan, "vgb", "c", "3");
    add_lv(plan, "vgb", "d", "5");
    add_lv(plan, "vgb", "e", "7");
    testing::KivLog log;
    ASSERT_TRUE(plan.do_lv());
    EXPECT_EQ(fake.calls(), (Lines{"vgs", "lvcreate -l 12%VG -n lv-1 vg-a -W n", "mkfs.ext4 -F /dev/mapper/vg--a-lv--1",
                                   "lvcreate -l 38%VG -n b vg-a -W n", "mkfs.ext4 -F /dev/mapper/vg--a-b",
                                   "lvcreate -l 2%VG -n c vgb -W n", "mkfs.ext4 -F /dev/mapper/vgb-c",
                                   "lvcreate -l 2%VG -n d vgb -W n", "mkfs.ext4 -F /dev/mapper/vgb-d",
                                   "lvcreate -l 4%VG -n e vgb -W n", "mkfs.ext4 -F /dev/mapper/vgb-e"}));
    Lines mounts;
    for (const auto& [device, entry] : plan.mount_data)
        mounts.push_back(device + "=" + base::text::join(",", entry.fields()));
    EXPECT_EQ(mounts.front(), "/dev/mapper/vg--a-lv--1=/new/lv-1,ext4,defaults,0,2");
    EXPECT_EQ(mounts.size(), 5u);
}

TEST(PartitionLvm, OutcomesAndMessages) {
    struct Case {
        const char* name;
        std::string vgs;  // rows after the header
        Lines sizes;      // the volumes of vg0 (none: a plan without logical volumes)
        std::vector<int> lvcreate;
        bool ok;
        Lines calls;
        Lines errors;
    };
    const std::vector<Case> cases = {
        {"group unknown to vgs",
         "other 1 0 0 wz--n- 1.00g 0\n",
         {"10"},
         {},
         false,
         {"vgs"},
         {"can not found the size of vg vg0."}},
        {"group of size 0", "vg0 1 0 0 wz--n- 0m 0\n", {"10"}, {}, false, {"vgs"}, {"vg_size is 0"}},
        {"share that rounds to 0",
         "vg0 1 0 0 wz--n- 1.00g 0\n",
         {"500", "5"},
         {},
         false,
         {"vgs"},
         {"lv lv2 of 5 MiB rounds to 0% of vg vg0."}},
        {"shares over the whole group",
         "vg0 1 0 0 wz--n- 10.00g 0\n",
         {"6000", "6000"},
         {},
         false,
         {"vgs"},
         {"the lvs of vg vg0 ask for 118% of it, more than all."}},
        {"the second of three fails",
         "vg0 1 0 0 wz--n- 1.00g 0\n",
         {"100", "100", "100"},
         {0, 1},
         false,
         {"vgs", "lvcreate -l 10%VG -n lv1 vg0 -W n", "mkfs.ext4 -F /dev/mapper/vg0-lv1",
          "lvcreate -l 10%VG -n lv2 vg0 -W n"},
         {"lv command error"}},
        {"group without volumes",
         "vg0 1 0 0 wz--n- 1.00g 0\n",
         {},
         {},
         false,
         {},
         {"can not found logvol config, but you configured vg data."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePrograms fake;
        fake.add("vgs", kVgsHeader + c.vgs);
        fake.add("lvcreate", "", 0, c.lvcreate);
        fake.add("mkfs.ext4");
        Partition plan = plan_for(fake);
        add_pv(plan, "/dev/sdb1", "pv1");
        add_vg(plan, "pv1", "vg0");
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            add_lv(plan, "vg0", "lv" + std::to_string(i + 1), c.sizes[i]);
        testing::KivLog log;
        EXPECT_EQ(plan.do_lv(), c.ok);
        EXPECT_EQ(fake.calls(), c.calls);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
        if (c.name == std::string("the second of three fails")) {
            EXPECT_EQ(plan.mount_data.size(), 1u);
        }
    }
}

TEST(PartitionLvm, EmptyPlansAndMissingPrograms) {
    FakePrograms fake;
    Partition plan = plan_for(fake);
    testing::KivLog log;
    EXPECT_TRUE(plan.do_pv());
    EXPECT_TRUE(plan.do_vg());
    EXPECT_TRUE(plan.do_lv());
    EXPECT_EQ(log.messages("INFO"), Lines{"can not found pv data, skip."});
    add_pv(plan, "/dev/sdb1", "pv1");
    EXPECT_FALSE(plan.do_pv());
    EXPECT_FALSE(plan.do_vg());
    add_vg(plan, "pv1", "vg0");
    EXPECT_FALSE(plan.do_vg());
    add_lv(plan, "vg0", "lv1", "1");
    EXPECT_FALSE(plan.do_lv());
    EXPECT_EQ(log.messages("ERROR"),
              (Lines{"can not found pvcreate command.", "can not found volgroup config, but you configured pv data.",
                     "can not found vgcreate command.", "can not found vgs command."}));
    EXPECT_EQ(fake.calls(), Lines{});
}

}  // namespace
}  // namespace vx::kiv::partition
