// The node, business-list, backup-folder, space and mount actors on files made in temporary
// folders; no test reads the machine's own /etc, /opt or /proc.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "common/os_release.hpp"
#include "env_check/check_actor/env_check/actor_texts.hpp"
#include "env_check/check_actor/env_check/back_dir_space_check_actor.hpp"
#include "env_check/check_actor/env_check/backup_file_check_actor.hpp"
#include "env_check/check_actor/env_check/big_file_check_actor.hpp"
#include "env_check/check_actor/env_check/business_list_actors.hpp"
#include "env_check/check_actor/env_check/duplicate_node_check_actor.hpp"
#include "env_check/check_actor/env_check/host_detail_actors.hpp"
#include "env_check/check_actor/env_check/path_attribute_scan_check_actor.hpp"
#include "env_check/check_actor/env_check/space_and_mount_actors.hpp"
#include "env_check/env_check_test_support.hpp"

namespace vx::env_check {
namespace {

namespace fs = std::filesystem;

std::string mark(const std::string& key) {
    return "noirasseT#" + key + "noirasseT#";
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::path(::testing::TempDir()) / "vx_nbs_XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(DuplicateNodeCheckActor, RecordsThenComparesTheTrimmedIdentity) {
    TempDir dir;
    DuplicateNodeCheckActor::config_path = dir.path().string() + "/";
    const std::string file = dir / "Velantrimox_ip_check";

    Node first{{"ip_address", "192.0.2.10"}, {"port", 22}};
    ReturnMessage r1 = DuplicateNodeCheckActor::run(first);
    EXPECT_TRUE(r1.result);
    EXPECT_EQ(r1.solution, "");
    EXPECT_EQ(r1.failed_reason, "");
    EXPECT_EQ(base::fs::read_file(file), "192.0.2.10:22\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The same node, written with blanks around its address, still matches.
    Node again{{"ip_address", " 192.0.2.10 "}, {"port", "22"}};
    EXPECT_TRUE(DuplicateNodeCheckActor::run(again).result);
    EXPECT_EQ(base::fs::read_file(file), "192.0.2.10:22\n");

    Node other{{"ip_address", "192.0.2.10"}, {"port", 2222}};
    ReturnMessage r3 = DuplicateNodeCheckActor::run(other);
    EXPECT_FALSE(r3.result);
    EXPECT_EQ(r3.failed_reason, mark("DuplicateNodeCheckActor_failed_reason") + "192.0.2.10:2222");
    EXPECT_EQ(r3.solution, mark("DuplicateNodeCheckActor_failed_solution") + "192.0.2.10:2222");
    EXPECT_EQ(base::fs::read_file(file), "192.0.2.10:22\n");
}

TEST(DuplicateNodeCheckActor, MissingOrBlankPartsFailAndRecordNothing) {
    const std::vector<Node> nodes{
        Node{{"ip_address", "192.0.2.10"}},
        Node{{"port", 22}},
        Node{{"ip_address", "192.0.2.10"}, {"port", nullptr}},
        Node{{"ip_address", "  "}, {"port", 22}},
        Node::object(),
    };
    for (const Node& n : nodes) {
        TempDir dir;
        DuplicateNodeCheckActor::config_path = dir.path().string() + "/";
        Node node = n;
        EXPECT_FALSE(DuplicateNodeCheckActor::run(node).result) << node.dump();
        EXPECT_FALSE(fs::exists(dir / "Velantrimox_ip_check")) << node.dump();
    }
}

TEST(ActorTexts, FiguresAndValues) {
    EXPECT_EQ(actor_texts::one_decimal(0.25), "0.2");
    EXPECT_EQ(actor_texts::one_decimal(0.75), "0.8");
    EXPECT_EQ(actor_texts::one_decimal(0), "0.0");
    EXPECT_EQ(actor_texts::rounded_text(2.0, 2), "2.0");
    EXPECT_EQ(actor_texts::rounded_text(1.25, 1), "1.2");
    Node node{{"id", 7}, {"ip_address", nullptr}, {"current_step", true}};
    EXPECT_EQ(actor_texts::log_node_info(node), "in node < id:7 ip:None > ");
    EXPECT_EQ(actor_texts::progress_line(node, "x"), "current step:True return message:x");
    EXPECT_EQ(actor_texts::list_text({"/opt/app", "it's"}), "['/opt/app', \"it's\"]");
}

TEST(ActorTexts, ReleaseIdentity) {
    TempDir dir;
    write(dir / "os-release", "NAME=\"CentOS Linux\"\nID=\"centos\"\nnoequals\nVERSION_ID=\"6.10\"\n");
    const auto identity = common::os_release::platform_release(dir / "os-release");
    EXPECT_EQ(identity.id, "centos");
    EXPECT_EQ(identity.version_id, "6.10");
    EXPECT_EQ(actor_texts::excluded_backup_dirs(dir / "os-release"), std::vector<std::string>{"/run"});
    EXPECT_TRUE(actor_texts::excluded_backup_dirs(dir / "missing").empty());
}

TEST(CheckConfMigrateDetailActor, ReportNameFollowsEachRunsNode) {
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node{{"dst", false}}), "CheckConfMigrateSrcDetailActor");
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node{{"dst", true}}), "CheckConfMigrateDstDetailActor");
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node::object()), "CheckConfMigrateSrcDetailActor");
    EXPECT_EQ(CheckConfMigrateDetailActor::report_name(Node{{"dst", "yes"}}), "CheckConfMigrateDstDetailActor");
}

TEST(CheckTargetDetailActor, ReleaseStepReadsTheIdAndTheFirstReadableReleaseFile) {
    TempDir dir;
    const auto saved_path = CheckTargetDetailActor::os_release_path;
    const auto saved_files = CheckTargetDetailActor::release_files;
    CheckTargetDetailActor::os_release_path = dir / "os-release";
    CheckTargetDetailActor::release_files = {dir / "redhat-release", dir / "SuSE-release"};
    write(dir / "os-release", "ID=\"x\"\nVERSION_ID=\"12\"\nID= \"sles\" \n");
    write(dir / "SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\n");
    Node node{{"current_step", 1}};
    base::json::Value message = base::json::Value::object();
    CheckTargetDetailActor::target_osname_check(node, message, "n");
    EXPECT_EQ(message["real_source_system_version"], "SUSE Linux Enterprise Server 12 (x86_64)");
    EXPECT_EQ(node["real_source_system_version"], "SUSE Linux Enterprise Server 12 (x86_64)");
    // A line that is "ID" alone has no value: the step stops with an error.
    write(dir / "os-release", "ID=\"centos\"\nID\n");
    EXPECT_THROW(CheckTargetDetailActor::target_osname_check(node, message, "n"), common::os_release::OsReleaseError);
    CheckTargetDetailActor::os_release_path = saved_path;
    CheckTargetDetailActor::release_files = saved_files;
}

TEST(BusinessLists, PackageNames) {
    const std::vector<std::pair<std::string, std::string>> names{
        {"bash.rpm", "bash"}, {"a.rpm.x", "a.rpm.x"}, {"a.rpm.rpm", "a.rpm"}, {".rpm", ""}, {"bash", "bash"}};
    for (const auto& [typed, queried] : names)
        EXPECT_EQ(rpm_query_name(typed), queried) << typed;
    EXPECT_TRUE(refused_package_name("-qa"));
    EXPECT_TRUE(refused_package_name("a;b"));
    EXPECT_TRUE(refused_package_name("it's"));
    EXPECT_FALSE(refused_package_name("lib x/y\\z"));
}

TEST(PathAttributeScanCheckActor, ListingLines) {
    using Parsed = std::optional<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Parsed>> lines{
        {"----i---------e------- /etc/x", Parsed{{"----i---------e-------", "/etc/x"}}},
        {"-----a--------e------- /etc/a b", Parsed{{"-----a--------e-------", "/etc/a b"}}},
        {"----i--------Pe------- /etc/p", Parsed{{"----i--------Pe-------", "/etc/p"}}},
        {"/etc/sub:", std::nullopt},
        {"/etc/a b:", std::nullopt},
        {"", std::nullopt},
        {"--------------e-------", std::nullopt},
    };
    for (const auto& [line, want] : lines)
        EXPECT_EQ(PathAttributeScanCheckActor::parse_line(line), want) << line;
}

TEST(PathAttributeScanCheckActor, EmptySetPasses) {
    Node node{{"ignored_dir", "/"}};
    ReturnMessage r = PathAttributeScanCheckActor::run(node);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.failed_reason, mark("PathAttributeScanCheckActor_successful_reason"));
    EXPECT_EQ(r.solution, mark("PathAttributeScanCheckActor_successful_solution"));
}

TEST(BigFileCheckActor, ExclusionsByWholeComponents) {
    const std::vector<std::string> files{"/data/a/disk.img", "/data/ab/disk.img", "/data/a", "/srv/x"};
    EXPECT_EQ(BigFileCheckActor::filter_big_files(files, {"/data/a"}),
              (std::vector<std::string>{"/data/ab/disk.img", "/srv/x"}));
    EXPECT_EQ(escape_find_pattern("/data/[x]*?\\"), "/data/\\[x\\]\\*\\?\\\\");
}

TEST(BigFileCheckActor, FindCommand) {
    TempDir dir;
    fs::create_directories(dir / "data/t*p");
    fs::create_directories(dir / "other");
    const std::string data = dir / "data";
    EXPECT_EQ(BigFileCheckActor::find_command(data, "5120", {dir / "data/t*p", dir / "other"}),
              (std::vector<std::string>{"find", data, "-type", "f", "-size", "+5120M", "!", "-path",
                                        escape_find_pattern(base::fs::realpath(dir / "data/t*p")) + "/*"}));
    EXPECT_EQ(BigFileCheckActor::find_command("-x", "5120", {})[1], "./-x");
}

TEST(BigFileCheckActor, SizeLimitFromTheConfiguration) {
    TempDir dir;
    auto limit = [&](const std::string& ini) {
        write(dir / "c.ini", ini);
        return BigFileCheckActor::get_search_file_size_limit(dir / "c.ini");
    };
    EXPECT_EQ(std::get<1>(BigFileCheckActor::get_search_file_size_limit(dir / "none.ini")), "5120");
    EXPECT_FALSE(fs::exists(dir / "none.ini"));
    EXPECT_EQ(std::get<1>(limit("[check]\nmin_big_file_limit = 1025\n")), "1025");
    EXPECT_EQ(std::get<1>(limit("[check]\nmin_big_file_limit = 02048\n")), "02048");
    for (const char* bad : {"1024", "2G", "-1", "5e3"}) {
        auto [ok, text, record] = limit(std::string("[check]\nmin_big_file_limit = ") + bad + "\n");
        EXPECT_FALSE(ok) << bad;
        EXPECT_EQ(record.failed_reason, "[" + std::string(bad) + "]MB" + mark("BigFileCheckActor_failed_reason_1"));
    }
}

TEST(BigFileCheckActor, FindsAFileAboveTheLimitAndLeavesTheFactFile) {
    TempDir dir;
    write(dir / "c.ini", "[check]\nmin_big_file_limit = 1025\n");
    BigFileCheckActor::config_path = dir / "c.ini";
    BigFileCheckActor::os_release_path = dir / "os-release";
    fs::create_directories(dir / "data/keep");
    {
        std::ofstream big(dir / "data/big.img", std::ios::binary);
        big.seekp(1025LL * 1024 * 1024);
        big.put('x');
    }
    {
        std::ofstream kept(dir / "data/keep/big.img", std::ios::binary);
        kept.seekp(1025LL * 1024 * 1024);
        kept.put('x');
    }
    Node node{{"bak_dir", dir / "data"}, {"ignored_dir", dir / "data/keep"}};
    ReturnMessage r = BigFileCheckActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.failed_reason, mark("BigFileCheckActor_failed_reason_4") + "[['" + (dir / "data/big.img") + "']]");
    Node bad{{"bak_dir", dir / "data"}, {"ignored_dir", "/boot/efi"}};
    if (fs::exists("/boot/efi")) {
        EXPECT_EQ(BigFileCheckActor::run(bad).failed_reason, mark("BigFileCheckActor_failed_reason_2"));
    }
    Node relative{{"bak_dir", dir / "data"}, {"ignored_dir", "data/tmp"}};
    EXPECT_EQ(BigFileCheckActor::run(relative).failed_reason, mark("BigFileCheckActor_failed_reason_2"));
    BigFileCheckActor::config_path.clear();
}

TEST(BackupFileCheckActor, BadNamesAreNamedByTheirFolderForOneRunOnly) {
    TempDir dir;
    write(dir / "data/x/\xff", "");
    write(dir / "data/x/good", "");
    write(dir /
              "data/\xfe"
              "d/inner",
          "");
    Node node{{"bak_dir", dir / "data"}, {"ignored_dir", ""}};
    for (int run = 0; run < 2; ++run) {
        ReturnMessage r = BackupFileCheckActor::run(node);
        EXPECT_FALSE(r.result);
        const std::string solution = r.solution;
        EXPECT_EQ(solution.rfind(mark("BackupFileCheckActor_failed_solution："), 0), 0u) << solution;
        // Each run names its own two folders, never those of an earlier run.
        EXPECT_NE(solution.find(dir / "data/x"), std::string::npos) << solution;
        EXPECT_EQ(std::count(solution.begin(), solution.end(), ','), 1) << solution;
    }
    Node clean{{"bak_dir", dir / "data/x/good"}, {"ignored_dir", ""}};
    EXPECT_TRUE(BackupFileCheckActor::run(clean).result);
    Node ignored{{"bak_dir", dir / "data"},
                 {"ignored_dir", (dir / "data/x") + "," +
                                     (dir / "data/\xfe"
                                            "d")}};
    EXPECT_FALSE(BackupFileCheckActor::run(ignored).result);  // the bad folder's own name is still tested
}

TEST(BackDirSpaceCheckActor, AvailableSpaceOfDf) {
    EXPECT_EQ(BackDirSpaceCheckActor::_get_available_space(
                  "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 100 20 4194304 1% /\n"),
              4194304LL * 1024);
    EXPECT_EQ(BackDirSpaceCheckActor::_get_available_space("Filesystem 1024-blocks Used Available\n"), std::nullopt);
}

TEST(SpaceAndMount, MountTypes) {
    const std::string listing =
        "/dev/sda1 on / type ext4 (rw)\n"
        "/dev/btrfsdisk on /mnt/btrfs type xfs (rw)\n"
        "/dev/sdb on /data type btrfs (rw,subvol=/)\n";
    EXPECT_EQ(mount_types(listing), (std::vector<std::string>{"ext4", "xfs", "btrfs"}));
    EXPECT_EQ(mount_types("/dev/btrfsdisk on /mnt/btrfs type xfs (rw)\n"), std::vector<std::string>{"xfs"});
}

TEST(SpaceAndMount, LowImportantMountPoints) {
    auto [ok, faults] = LowImportantDirMountCheckActor::check(
        {"Mounted", "/", "/usr", "/var/log", "/variable", "/usr2", "/srv/var", "/var/lib/x", "/usr"});
    EXPECT_FALSE(ok);
    EXPECT_EQ(faults, (std::vector<std::string>{"/usr", "/var/log", "/var/lib/x", "/usr"}));
    EXPECT_TRUE(LowImportantDirMountCheckActor::check({"Mounted", "/", "/boot", "/home"}).first);
}

TEST(MemoryCheckActor, FiguresAndTheFactFile) {
    TempDir dir;
    MemoryCheckActor::meminfo_path = dir / "meminfo";
    MemoryCheckActor::check_result_path = dir / "kiv/check_result";
    struct Case {
        std::string meminfo;
        bool result;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"MemTotal: 100 kB\nMemFree: 9999999 kB\nMemAvailable: 525312 kB\n", true, ""},
        {"MemFree: 524288 kB\nMemAvailable: 0 kB\n", false, mark("MemoryCheckActor_failed_reason_4")},
        {"MemFree: 1023 kB\n", false, mark("MemoryCheckActor_failed_reason_4")},
        {"MemTotal: 100 kB\nMemFree: -5 kB\n", false, mark("MemoryCheckActor_failed_reason_3")},
    };
    for (const Case& c : cases) {
        write(dir / "meminfo", c.meminfo);
        Node node{{"upgrade_scheme", 2}};
        ReturnMessage r = MemoryCheckActor::run(node);
        EXPECT_EQ(r.result, c.result) << c.meminfo;
        EXPECT_EQ(r.failed_reason, c.reason) << c.meminfo;
    }
    EXPECT_FALSE(fs::exists(dir / "kiv"));
    write(dir / "meminfo", "MemAvailable: 307200 kB\n");
    Node dnf{{"upgrade_scheme", 1}};
    EXPECT_FALSE(MemoryCheckActor::run(dnf).result);
    EXPECT_FALSE(MemoryCheckActor::run(dnf).result);
    EXPECT_EQ(base::fs::read_file(dir / "kiv/check_result"),
              "[memory]\nmemory_avail=300\n\n[memory]\nmemory_avail=300\n\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "kiv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    MemoryCheckActor::meminfo_path = dir / "missing";
    EXPECT_EQ(MemoryCheckActor::run(dnf).failed_reason, mark("MemoryCheckActor_failed_reason_1"));
}

TEST(FstabCheckActor, Lines) {
    TempDir dir;
    FstabCheckActor::fstab_path = dir / "fstab";
    Node node = Node::object();
    ReturnMessage missing = FstabCheckActor::run(node);
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.failed_reason, "/etc/fstab" + mark("FstabCheckActor_failed_reason_1"));
    EXPECT_FALSE(fs::exists(dir / "fstab"));
    struct Case {
        std::string content;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"  # comment\n\nUUID=1 / ext4 defaults 0 0\n/dev/sda1 /boot ext4 defaults 0 0\n", ""},
        {"/srv/a.iso /mnt iso9660 loop 0 0\ntmpfs /tmp tmpfs defaults 0 0\n", ""},
        {"LABEL=x / ext4 defaults 0 0\n", "LABEL=x" + mark("FstabCheckActor_failed_reason_3")},
        {"/dev/sda1 / ext4 defaults\n", "/dev/sda1 / ext4 defaults" + mark("FstabCheckActor_failed_reason_2")},
        {"/dev/sda1 / ext4 defaults\nuuid=1 / ext4 defaults 0 0\n", "uuid=1" + mark("FstabCheckActor_failed_reason_3")},
        {"uuid=1 / ext4 defaults 0 0\r\n/dev/sda1 / ext4 defaults 0 0 # x\r\n",
         "/dev/sda1 / ext4 defaults 0 0 # x" + mark("FstabCheckActor_failed_reason_2")},
    };
    for (const Case& c : cases) {
        write(dir / "fstab", c.content);
        ReturnMessage r = FstabCheckActor::run(node);
        EXPECT_EQ(r.result, c.reason.empty()) << c.content;
        EXPECT_EQ(r.failed_reason, c.reason) << c.content;
    }
}

}  // namespace
}  // namespace vx::env_check
