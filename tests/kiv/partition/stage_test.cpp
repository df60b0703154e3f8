// The whole partition stage over recorded stand-ins on disk names that do not exist: the
// argument order of a full plan, and each way the stage ends early.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/partition/fake_programs.hpp"
#include "kiv/partition/stage.hpp"

namespace vx::kiv::partition {
namespace {

using Lines = std::vector<std::string>;

struct Stage {
    FakePrograms fake;
    vx::test::TempDir root{"vx_kiv_stage"};
    Partition plan{std::set<std::string>{}};
    std::string second;
    int finished = -1;
    bool flush_ok = true;

    // Each "@" in section becomes the path of the second root, because the temporary folder's name
    // is known only at run time. With with_store_path false the [backup] section stays empty,
    // while the mount points still carry the folder's path.
    explicit Stage(const std::string& section, bool with_store_path = true) {
        for (const char* p : {"parted", "udevadm", "mkfs.ext4", "mkfs.ext3", "pvscan", "lvscan", "lvremove", "vgremove",
                              "pvremove", "dmsetup", "pvcreate", "vgcreate", "lvcreate", "mount"})
            fake.add(p);
        // The size matters: lvcreate gets a share of the group, and 512 MB of the 1.00g shown here
        // is the 50%VG that the full plan expects.
        fake.add("vgs", "  VG #PV #LV #SN Attr VSize VFree\n  vg0 1 0 0 wz--n- 1.00g 1.00g\n");
        // Only the two partitions of vxa have a row. They reach the new fstab as UUID=a1 and
        // UUID=a2, while the logical volume is written there by its /dev/mapper path.
        fake.add("blkid", "/dev/vxa1: UUID=\"a1\" TYPE=\"ext4\"\n/dev/vxa2: UUID=\"a2\" TYPE=\"ext4\"\n");
        second = (root.path() / "new").string();
        stdfs::create_directories(second);
        plan.sbin_dir = fake.sbin();
        plan.sys_dir = fake.sys();
        plan.config_file = (root.path() / "kiv.conf").string();
        plan.fstab_file = (root.path() / "host-fstab").string();
        // The two host lines meet different fates in the full plan: the one for / gives way to the
        // plan's own root line, and /home, which the plan does not mention, is carried over.
        vx::test::write_file(plan.fstab_file, "UUID=r / xfs defaults 0 0\nUUID=h /home xfs defaults 0 0\n");
        std::string conf = "[backup]\n";
        if (with_store_path)
            conf += "store_path = " + second + "\n";
        vx::test::write_file(plan.config_file, conf + "[partition]\n" + base::text::replace(section, "@", second));
    }
    // Runs the stage once with answer as the typed input. Streams cannot be copied, so io refers
    // to the two local streams, and they must live until the call returns.
    bool run(const Args& args, const std::string& answer = "") {
        std::istringstream in(answer);
        std::ostringstream out;
        // The finish callback only records the status and returns, so run_partition_stage goes on
        // to return its own result after it. The flush result is read from flush_ok when the stage
        // asks for it, so a test can set it after construction.
        const StageIo io{.in = in,
                         .out = out,
                         .finish = [this](int status) { finished = status; },
                         .flush = [this] { return flush_ok; }};
        return run_partition_stage(plan, args, io);
    }
};

// The lines are out of working order on purpose: /dev/vxa2 stands before /dev/vxa1, and @/var
// before @, the mount point that contains it. Commands in the order of these lines would therefore
// differ from the expected ones.
const std::string kSection =
    "clearpart --drivers=/dev/vxa --fstype=ext4\n"
    "clearpart1 --drivers=/dev/vxb --fstype=ext3\n"
    "part --device=/dev/vxa2 --mp=@/var --fstype=ext4 --size=200 --options=defaults --dump=0 --pass=2\n"
    "part1 --device=/dev/vxa1 --mp=@ --fstype=ext4 --size=100 --options=defaults --dump=1 --pass=1\n"
    "part2 --device=/dev/vxb1 --pvname=pv1 --fstype=ext4 --size=300\n"
    "volgroup --vgname=vg0 --pvname=pv1\n"
    "logvol --vgname=vg0 --lvname=data --mp=@/data --fstype=ext4 --size=512 --options=noatime --dump=0 "
    "--pass=2\n";

TEST(PartitionStage, AWholePlanInItsOrder) {
    Stage s(kSection);
    testing::KivLog log;
    // An assertion rather than an expectation, because the checks below read files that exist only
    // after a successful run.
    ASSERT_TRUE(s.run(Args{.yes = true}));
    const std::string n = s.second;
    // The list is compared whole, so an extra, lost or moved command fails the test. Both disks
    // are cleared before the first label is written. Partitions follow their numbers and start
    // where the last one ended: 1 + 100 gives 101MB for vxa1, then 101 + 200 gives 301MB for vxa2,
    // and vxb starts again at 1MB. Each mkpart is followed by udevadm settle before mkfs uses the
    // new device. The second root is mounted before /data and /var, which lie inside it.
    EXPECT_EQ(s.fake.calls(), (Lines{"pvscan",
                                     "lvscan",
                                     "mkfs.ext4 -F /dev/vxa",
                                     "pvscan",
                                     "lvscan",
                                     "mkfs.ext3 -F /dev/vxb",
                                     "parted /dev/vxa -s mklabel gpt",
                                     "parted /dev/vxa -s mkpart primary 1MB 101MB",
                                     "udevadm settle --timeout=300",
                                     "mkfs.ext4 -F /dev/vxa1",
                                     "parted /dev/vxa -s mkpart primary 101MB 301MB",
                                     "udevadm settle --timeout=300",
                                     "mkfs.ext4 -F /dev/vxa2",
                                     "parted /dev/vxb -s mklabel gpt",
                                     "parted /dev/vxb -s mkpart primary 1MB 301MB",
                                     "udevadm settle --timeout=300",
                                     "mkfs.ext4 -F /dev/vxb1",
                                     "pvcreate /dev/vxb1 -y -ff",
                                     "vgcreate vg0 /dev/vxb1",
                                     "vgs",
                                     "lvcreate -l 50%VG -n data vg0 -W n",
                                     "mkfs.ext4 -F /dev/mapper/vg0-data",
                                     "mount /dev/vxa1 " + n,
                                     "mount /dev/mapper/vg0-data " + n + "/data",
                                     "mount /dev/vxa2 " + n + "/var",
                                     "blkid",
                                     "blkid"}));
    // The host fstab's full path is appended to the second root. Mount points lose the second
    // root's prefix, so @ becomes / and @/data becomes /data. Lines built from the plan end in a
    // space before the newline, while the line copied from the host does not.
    EXPECT_EQ(vx::test::read_file(n + s.plan.fstab_file),
              "UUID=a1 / ext4 defaults 1 1 \n"
              "/dev/mapper/vg0-data /data ext4 noatime 0 2 \n"
              "UUID=a2 /var ext4 defaults 0 2 \n"
              "UUID=h /home xfs defaults 0 0\n");
    EXPECT_TRUE(stdfs::is_directory(n + "/data"));
    EXPECT_EQ(log.messages("ERROR"), Lines{});
    EXPECT_EQ(log.messages("INFO").back(), "partition complete!");
    // A plan carried out to its end reports through the return value alone and leaves the finish
    // callback uncalled.
    EXPECT_EQ(s.finished, -1);
}

TEST(PartitionStage, EndsEarly) {
    // One way to end early. The fields up to flush_ok set the run up, and the rest is what it must
    // leave behind. In errors, {conf} stands for the config path, which differs from run to run.
    struct Case {
        const char* name;
        std::string section;
        bool store_path;
        bool parted;
        std::string answer;  // "" answers yes through -y
        std::string mount_fails;
        bool flush_ok;
        bool ok;
        int finished;
        Lines errors;
        bool disk_programs;  // whether any disk program ran
    };
    // A cleared disk and one partition on it are the smallest plan used here. Rows that replace or
    // extend one of these lines fail through that change alone.
    const std::string clear = "clearpart --drivers=/dev/vxa --fstype=ext4\n";
    const std::string part =
        "part --device=/dev/vxa1 --mp=@/var --fstype=ext4 --size=100 --options=defaults "
        "--dump=0 --pass=2\n";
    // The rows fall into three groups. Bad settings are refused before a disk program has run. An
    // answer other than yes, be it "n" or "later", is no error: the stage calls finish with 0 and
    // returns true with the disks untouched. Failures of mount or of the final flush come after
    // the disks were changed, so disk_programs is true for them.
    const std::vector<Case> cases = {
        {"no store path",
         clear + part,
         false,
         true,
         "",
         "",
         true,
         false,
         -1,
         {"failed to find backup store path: set [backup] store_path in {conf} to an existing folder outside the "
          "saved folders (e.g. /kivbackup on a disk of its own)"},
         false},
        {"no parted", clear + part, true, false, "", "", true, false, -1, {"can not find parted command."}, false},
        {"unknown line",
         clear + "format --all\n",
         true,
         true,
         "",
         "",
         true,
         false,
         -1,
         {"unknown command: format in partition config", "can not partition correct, please check your conf."},
         false},
        {"part disk not cleared",
         "clearpart --drivers=/dev/vxb --fstype=ext4\n" + part,
         true,
         true,
         "",
         "",
         true,
         false,
         -1,
         {"part device /dev/vxa1 lies on /dev/vxa, which no clearpart line clears.",
          "can not partition correct, please check your conf."},
         false},
        {"size out of range",
         clear + "part --device=/dev/vxa1 --mp=@/var --fstype=ext4 --size=99999999999999999999 "
                 "--options=defaults --dump=0 --pass=2\n",
         true,
         true,
         "",
         "",
         true,
         false,
         -1,
         {"size 99999999999999999999 is too large: at most 1000000000.",
          "can not partition correct, please check your conf."},
         false},
        {"answer no", clear + part, true, true, "n\n", "", true, true, 0, {}, false},
        {"answer other text", clear + part, true, true, "later\n", "", true, true, 0, {}, false},
        {"mount fails",
         clear + part,
         true,
         true,
         "",
         "mount",
         true,
         false,
         -1,
         {"can not mount partition.", "do partition error."},
         true},
        {"sync fails", clear + part, true, true, "", "", false, false, -1, {"flush data to disk failed"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(c.section, c.store_path);
        if (!c.parted)
            stdfs::remove(stdfs::path(s.fake.sbin()) / "parted");
        if (!c.mount_fails.empty())
            s.fake.add(c.mount_fails, "", 32);
        s.flush_ok = c.flush_ok;
        testing::KivLog log;
        // An empty answer switches to -y, so the prompt is exercised only by the rows that carry
        // text.
        EXPECT_EQ(s.run(Args{.yes = c.answer.empty()}, c.answer), c.ok);
        EXPECT_EQ(s.finished, c.finished);
        // A copy is needed because the table is const. The 6 in the replacement is the length of
        // "{conf}".
        Lines errors = c.errors;
        for (std::string& line : errors)
            if (const auto at = line.find("{conf}"); at != std::string::npos)
                line.replace(at, 6, s.plan.config_file);
        EXPECT_EQ(log.messages("ERROR"), errors);
        EXPECT_EQ(!s.fake.calls().empty(), c.disk_programs);
        // The new fstab is written after the mounts and before the flush: it is absent when mount
        // fails, but present when only the flush fails.
        EXPECT_EQ(stdfs::exists(s.second + s.plan.fstab_file), c.disk_programs && c.mount_fails.empty());
    }
}

TEST(PartitionStage, NoLinkLeadsOutOfTheSecondRoot) {
    {
        // A store path that is a link to "/" names the running root.
        Stage s(kSection);
        const stdfs::path link = s.root.path() / "root-link";
        stdfs::create_directory_symlink("/", link);
        // Overwrites the config from the constructor. The [partition] section is left empty, so
        // the error can come from the store path alone.
        vx::test::write_file(s.plan.config_file, "[backup]\nstore_path = " + link.string() + "\n[partition]\n");
        testing::KivLog log;
        EXPECT_FALSE(s.run(Args{.yes = true}));
        EXPECT_EQ(log.messages("ERROR"), Lines{"the second root can not be /."});
        // The refusal must come before the first program, since a later one could already have
        // changed the running system.
        EXPECT_EQ(s.fake.calls(), Lines{});
    }
    {
        // A mount point below a link inside the second root is neither created nor mounted.
        Stage s(kSection);
        const stdfs::path outside = s.root.path() / "outside";
        stdfs::create_directories(outside);
        // The link takes the place of the /var mount point. Following it would create folders or
        // mount a device outside the second root.
        stdfs::create_directory_symlink(outside, s.second + "/var");
        testing::KivLog log;
        EXPECT_FALSE(s.run(Args{.yes = true}));
        EXPECT_EQ(log.messages("ERROR"),
                  (Lines{"mount point " + s.second + "/var passes through a symbolic link.", "do partition error."}));
        const Lines calls = s.fake.calls();
        // The two mounts are @ and @/data, which come before @/var in mount order. The link is
        // found when its own turn comes, so the stage stops with those two done.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& c) { return base::text::startswith(c, "mount "); }),
                  2);
        EXPECT_TRUE(stdfs::is_empty(outside));
    }
}

}  // namespace
}  // namespace vx::kiv::partition
