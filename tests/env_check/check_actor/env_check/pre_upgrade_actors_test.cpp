// The space, mount-point, efibootmgr, kernel version, bridge tools and host-settings actors on
// a fake host root, with fake programs where the host lacks the real ones.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "env_check/check_actor/actor_test_support.hpp"
#include "env_check/check_actor/env_check/efibootmgr_version_check_actor.hpp"
#include "env_check/check_actor/env_check/kernel_version_check_actor.hpp"
#include "env_check/check_actor/env_check/save_host_settings_actors.hpp"
#include "env_check/check_actor/env_check/space_check_actors.hpp"
#include "env_check/check_actor/env_check/support_bridge_utils_actor.hpp"
#include "env_check/check_actor/env_check/system_dir_mount_check_actors.hpp"

namespace vx::env_check {
namespace {

using testing::FakeBin;
using testing::FakeHost;
using testing::M;

TEST(SpaceChecks, FigureIsFragmentSizeTimesAvailableBlocks) {
    // Other work on this machine moves the free space: compare a figure taken between two equal
    // readings.
    struct statvfs st {};
    struct statvfs after {};
    std::uint64_t figure = 0;
    // Stops at the first attempt where the readings before and after agree, since the figure taken
    // between them can then be compared exactly. After 50 attempts the last figure is compared as
    // it stands.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_EQ(::statvfs("/", &st), 0);
        figure = available_mebibytes("/");
        ASSERT_EQ(::statvfs("/", &after), 0);
        if (st.f_bavail == after.f_bavail)
            break;
    }
    // statvfs counts blocks in units of f_frsize. The cast makes the product 64 bits wide, and
    // dividing last keeps the precision: 1000 blocks of 4096 bytes are 4096000 bytes, which gives
    // 3 whole MiB.
    EXPECT_EQ(figure, static_cast<std::uint64_t>(st.f_frsize) * st.f_bavail / 1048576);
    // A path that cannot be read throws, so it is never mistaken for a full disk with 0 MiB.
    EXPECT_THROW(available_mebibytes("/nonexistent/vx"), base::fs::OsError);
}

TEST(SpaceChecks, FactsAppendedInThePackageManagerSchemeOnly) {
    FakeHost host;
    // Both folders exist beforehand: /boot is the one measured, and /opt/kiv is where the facts
    // go.
    host.mkdir("/boot");
    host.mkdir("/opt/kiv");
    // Other work on this file system moves the figure while the test runs: it must lie between the
    // figures measured before and after the actors.
    const std::uint64_t before = available_mebibytes(host.path("/").string());
    // With upgrade_scheme 2 the check still gives its verdict but leaves no fact file.
    Node rsync{{"upgrade_scheme", 2}};
    EXPECT_TRUE(BootSpaceCheckActor::run(rsync).result);
    EXPECT_FALSE(std::filesystem::exists(host.path("/opt/kiv/check_result")));
    Node dnf{{"upgrade_scheme", 1}};
    // The boot check runs before the root check, and the sections are expected in that order.
    const ReturnMessage boot = BootSpaceCheckActor::run(dnf);
    EXPECT_TRUE(boot.result);
    EXPECT_EQ(boot.solution, M("BootSpaceCheckActor_successful_solution"));
    EXPECT_EQ(boot.failed_reason, M("BootSpaceCheckActor_successful_reason"));
    const ReturnMessage root = RootSpaceCheckActor::run(dnf);
    EXPECT_TRUE(root.result);
    EXPECT_EQ(root.solution, "");
    const std::uint64_t after = available_mebibytes(host.path("/").string());
    unsigned long long boot_figure = 0, root_figure = 0;
    const std::string facts = host.read("/opt/kiv/check_result");
    // Reading the two numbers is not enough to prove the layout: in sscanf a blank or newline
    // matches any run of white space, and text after the last number does not change the count of
    // 2. The next check therefore rebuilds the whole file from the figures and compares it
    // exactly.
    ASSERT_EQ(
        std::sscanf(facts.c_str(), "[boot_space]\nboot_avail_space=%llu\n\n[root_space]\nroot_avail_space=%llu\n\n",
                    &boot_figure, &root_figure),
        2)
        << facts;
    EXPECT_EQ(facts, "[boot_space]\nboot_avail_space=" + std::to_string(boot_figure) +
                         "\n\n[root_space]\nroot_avail_space=" + std::to_string(root_figure) + "\n\n");
    // Free space may have grown or shrunk meanwhile, so either reading can be the lower bound.
    for (const unsigned long long figure : {boot_figure, root_figure}) {
        EXPECT_GE(figure, std::min(before, after));
        EXPECT_LE(figure, std::max(before, after));
    }
    EXPECT_EQ(vx::test::lmode_of(host.path("/opt/kiv/check_result")), 0600u);
}

TEST(HighImportantDirMountCheckActor, OnlyTheFirstComponentCounts) {
    // /usr/lib and /var/lib/x contain a watched name, but not as their first component. /libexec
    // and /binaries merely begin like one.
    const auto [ok, none] = HighImportantDirMountCheckActor::check(
        {"Mounted", "/", "/usr/lib", "/var/lib/x", "/libexec", "/binaries", "/boot"});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(none.empty());
    // A folder below a watched one counts too, and is reported by its full path. /usr itself is
    // not among the watched names here.
    const auto [bad, fault] =
        HighImportantDirMountCheckActor::check({"Mounted", "/lib/modules", "/usr", "/sbin", "/bin"});
    EXPECT_FALSE(bad);
    EXPECT_EQ(fault, (std::vector<std::string>{"/lib/modules", "/sbin", "/bin"}));
}

TEST(EfibootmgrVersionCheckBootActor, VersionsAndMinimum) {
    struct Case {
        const char* version;
        bool passes;
    };
    // A version equal to the minimum passes, and parts after the first are accepted: 16.2 is above
    // 14, while 0.5.4 is below it.
    for (const Case& c : {Case{"14", true}, Case{"16.2", true}, Case{"13", false}, Case{"0.5.4", false}})
        EXPECT_EQ(EfibootmgrVersionCheckBootActor::version_bigger_compare(c.version, "14"), c.passes) << c.version;
    EXPECT_THROW(EfibootmgrVersionCheckBootActor::version_bigger_compare("", "14"), std::invalid_argument);

    FakeHost host;
    // The fake root has no const.conf yet, so this is the built-in minimum.
    EXPECT_EQ(EfibootmgrVersionCheckBootActor::_read_efibootmgr_minimum_version(), 14);
    struct Conf {
        const char* text;
        long long minimum;
    };
    // The key is found in any letter case, but the section name has to match exactly. A value that
    // is not a whole number, or is empty, falls back to 14 instead of raising an error.
    for (const Conf& c : {Conf{"[efibootmgr_version_check]\nefibootmgr_minimum_version = 16\n", 16},
                          Conf{"[efibootmgr_version_check]\nEFIBOOTMGR_MINIMUM_VERSION = 17\n", 17},
                          Conf{"[efibootmgr_version_check]\nefibootmgr_minimum_version = 16.1\n", 14},
                          Conf{"[efibootmgr_version_check]\nefibootmgr_minimum_version =\n", 14},
                          Conf{"[EFIBOOTMGR_VERSION_CHECK]\nefibootmgr_minimum_version = 16\n", 14}}) {
        host.write("/etc/Velantrimox/config/const.conf", c.text);
        EXPECT_EQ(EfibootmgrVersionCheckBootActor::_read_efibootmgr_minimum_version(), c.minimum) << c.text;
    }
}

TEST(EfibootmgrVersionCheckBootActor, RunsForSuse12AndCentos7OutsideTheDnfScheme) {
    FakeHost host;
    FakeBin bin;
    // Version 13 would fail the check, so the passes below cannot come from a comparison.
    bin.add("efibootmgr", "echo 'version 13'");
    // These nodes are skipped for different reasons: the first by its scheme, the second because
    // "CentOS7" differs in letter case from the "centos7.9" checked later, the third by its
    // release.
    for (Node node : {Node{{"upgrade_scheme", 1}, {"source_system_version", "SUSE12SP5"}},
                      Node{{"upgrade_scheme", 2}, {"source_system_version", "CentOS7"}},
                      Node{{"source_system_version", "SUSE11"}}}) {
        const ReturnMessage r = EfibootmgrVersionCheckBootActor::run(node);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.failed_reason, "");
    }
    // No call at all proves that the runs returned before asking for the version.
    EXPECT_EQ(bin.calls(), "");
    Node centos{{"upgrade_scheme", 2}, {"source_system_version", "centos7.9"}, {"id", 1}, {"ip_address", "10.0.0.1"}};
    ReturnMessage r = EfibootmgrVersionCheckBootActor::run(centos);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.failed_reason, M("EfibootmgrVersionCheckBootActor_failed_reason_3") + "cur_ver:13,min_ver14");
    // Adding the same name again replaces the fake program, so the same node now sees version 16.
    bin.add("efibootmgr", "echo 'version 16'");
    r = EfibootmgrVersionCheckBootActor::run(centos);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.failed_reason, M("EfibootmgrVersionCheckBootActor_successful_reason"));
}

TEST(KernelVersionCheckActor, StrictVersions) {
    // Parts compare as numbers, so 3.10 is above 3.2 although it sorts lower as text. A
    // pre-release such as 3.2a1 comes before 3.2 itself, and a before b.
    EXPECT_TRUE(StrictVersion::parse("3.2") < StrictVersion::parse("3.10"));
    EXPECT_FALSE(StrictVersion::parse("3.2") < StrictVersion::parse("3.2"));
    EXPECT_FALSE(StrictVersion::parse("3.2") < StrictVersion::parse("2.6"));
    EXPECT_TRUE(StrictVersion::parse("3.2a1") < StrictVersion::parse("3.2"));
    EXPECT_TRUE(StrictVersion::parse("3.2a1") < StrictVersion::parse("3.2b1"));
    for (const char* bad : {"", "3", "3.2.1.4", "3.x", " 3.2"})
        EXPECT_THROW(StrictVersion::parse(bad), std::invalid_argument) << bad;
}

TEST(KernelVersionCheckActor, RunningKernelAndExemptReleases) {
    FakeHost host;
    FakeBin bin;
    struct Case {
        const char* release;
        bool passes;
    };
    // 3.2.0 is not enough while 3.10.0 is. The release suffix after the hyphen does not upset the
    // parsing, and "nodot", which is no version at all, ends in the ordinary failure instead of an
    // exception.
    for (const Case& c : {Case{"3.10.0-1160.el7.x86_64", true}, Case{"2.6.32-754.el6.x86_64", false},
                          Case{"3.2.0-4-amd64", false}, Case{"4.18.0-348.el8.x86_64", true}, Case{"nodot", false}}) {
        bin.add("uname", std::string("echo ") + c.release);
        // Scheme 1 is never exempt for the hosts tried below, so the kernel version itself decides
        // here.
        Node node{{"upgrade_scheme", 1}};
        const ReturnMessage r = KernelVersionCheckActor::run(node);
        EXPECT_EQ(r.result, c.passes) << c.release;
        EXPECT_EQ(r.failed_reason, c.passes ? "" : M("KernelVersionCheckActor_failed_reason_1"));
    }
    bin.add("uname", "echo 2.6.32-754.el6.x86_64");
    struct Host {
        const char* os_release;
        bool exempt;
    };
    // CentOS 6 and SLES 11 are exempt, with or without quotes in the file. Ubuntu 6.1 shares the
    // major version with CentOS 6 but not the ID, so both have to match.
    for (const Host& h : {Host{"ID=centos\nVERSION_ID=6.10\n", true}, Host{"ID=\"sles\"\nVERSION_ID=\"11.4\"\n", true},
                          Host{"ID=sles\nVERSION_ID=12.5\n", false}, Host{"ID=ubuntu\nVERSION_ID=6.1\n", false}}) {
        host.write("/etc/os-release", h.os_release);
        Node rsync{{"upgrade_scheme", 2}};
        EXPECT_EQ(KernelVersionCheckActor::allow_skip_check(rsync), h.exempt) << h.os_release;
        Node dnf{{"upgrade_scheme", 1}};
        EXPECT_FALSE(KernelVersionCheckActor::allow_skip_check(dnf));
    }
}

TEST(SupportBridgeUtilsActor, InstallListAndRemove) {
    FakeHost host;
    FakeBin bin;
    Node rsync{{"upgrade_scheme", 2}};
    // On CentOS the run passes before the fake rpm, zypper and brctl exist.
    host.write("/etc/os-release", "ID=centos\n");
    EXPECT_EQ(SupportBridgeUtilsActor::run(rsync).solution, M("SupportBridgeUtilsActor_successful_solution_1"));
    host.write("/etc/os-release", "ID=\"sles\"\n");
    // The answer "is not installed" sends the run down the path that installs the package itself.
    bin.add("rpm", "echo 'package bridge-utils is not installed'");
    bin.add("zypper", "exit 0");
    bin.add("brctl", "echo 'bridge name	bridge id	STP enabled	interfaces'");
    ReturnMessage r = SupportBridgeUtilsActor::run(rsync);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.solution, "网桥管理工具校验已完成");
    // The order matters: query, install, try the tool, then remove the package, so the host ends
    // up as it was before the check.
    EXPECT_EQ(bin.calls(),
              "rpm -q -- bridge-utils\nzypper install -y bridge-utils\nbrctl show\nzypper remove -y bridge-utils\n");
    // When the installation fails the run stops with reason 1.
    bin.add("zypper", "exit 4");
    r = SupportBridgeUtilsActor::run(rsync);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.failed_reason, M("SupportBridgeUtilsActor_failed_reason_1"));
}

TEST(SaveRootPathCheckActor, WritesPathAndReplacesAnEmptyFolder) {
    FakeHost host;
    Node node = Node::object();
    ASSERT_TRUE(SaveRootPathCheckActor::run(node).result);
    // The first run had to make /opt/pev itself, and this is the mode it gets.
    EXPECT_EQ(vx::test::lmode_of(host.path("/opt/pev")) & 07777, 0750u);
    std::filesystem::remove(host.path("/opt/pev/root_path_result"));
    // An empty folder in the place of the result file is removed and the file written instead.
    host.mkdir("/opt/pev/root_path_result");
    ASSERT_TRUE(SaveRootPathCheckActor::run(node).result);
    // getenv must not return null here, so the test needs PATH to be set in its environment.
    EXPECT_EQ(host.read("/opt/pev/root_path_result"), std::string(std::getenv("PATH")) + "\n");
    ASSERT_TRUE(SaveRootPathCheckActor::run(node).result);
    EXPECT_EQ(host.read("/opt/pev/root_path_result"), std::string(std::getenv("PATH")) + "\n")
        << "replaced, not appended";
    std::filesystem::remove(host.path("/opt/pev/root_path_result"));
    // With something inside, the folder is not cleared away: the run throws, and the content is
    // not deleted to make room for the file.
    host.mkdir("/opt/pev/root_path_result/x");
    EXPECT_THROW(SaveRootPathCheckActor::run(node), base::fs::OsError);
}

TEST(SaveFileCapsCheckActor, CaptureReplacedOnlyByAGoodListing) {
    FakeHost host;
    FakeBin bin;
    host.write("/etc/os-release", "ID=centos\n");
    // With libcap reported as missing, the run has to install it before it can list capabilities.
    bin.add("rpm", "echo 'package libcap is not installed'");
    // The host has dnf and zypper but no yum.
    if (program_on_path("yum"))
        GTEST_SKIP() << "this host has yum";
    bin.add("dnf", "exit 0");
    bin.add("zypper", "exit 0");
    host.write("/usr/bin/sample", "x", 0755);
    const auto sample = host.path("/usr/bin/sample");
    // This calls the real setcap, which needs the privilege to set file capabilities and a file
    // system that stores them.
    ASSERT_EQ(vx::test::run({"setcap", "cap_net_raw+ep", sample.string()}).status, 0);
    Node node = Node::object();
    ReturnMessage r = SaveFileCapsCheckActor::run(node);
    ASSERT_TRUE(r.result) << r.failed_reason;
    // With both managers present dnf is the one used.
    EXPECT_NE(bin.calls().find("dnf install -y libcap\n"), std::string::npos) << bin.calls();
    EXPECT_EQ(bin.calls().find("yum"), std::string::npos);
    const std::string capture = host.read("/opt/pev/file_cap_result");
    EXPECT_NE(capture.find(sample.string()), std::string::npos) << capture;
    EXPECT_NE(capture.find("cap_net_raw"), std::string::npos) << capture;
    EXPECT_EQ(vx::test::lmode_of(host.path("/opt/pev/file_cap_result")), 0600u);

    // libcap now counts as installed, so the run goes straight to getcap, which the next line
    // makes fail.
    bin.add("rpm", "echo libcap-2.48-1.x86_64");
    bin.add("getcap", "echo 'getcap: broken' >&2; exit 1");
    r = SaveFileCapsCheckActor::run(node);
    EXPECT_FALSE(r.result);
    // The reason shows the command with /usr, without the fake root in front of it.
    EXPECT_EQ(r.failed_reason,
              M("SaveFileCapsCheckActor_failed_reason_2") + "[['getcap', '-r', '/usr']],getcap: broken");
    EXPECT_EQ(host.read("/opt/pev/file_cap_result"), capture) << "the last good capture stays";

    // An rpm that fails without printing anything is treated like a missing package, so the
    // failing dnf is reached and named in reason 1.
    bin.add("rpm", "exit 1");
    bin.add("dnf", "exit 1");
    r = SaveFileCapsCheckActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.failed_reason, M("SaveFileCapsCheckActor_failed_reason_1") + "[['dnf', 'install', '-y', 'libcap']]");
}

}  // namespace
}  // namespace vx::env_check
