// The host checks on given texts and temporary folders: the network facts from ip's output,
// the fstab nesting warnings, the chroot path's own tests, the rollback version lines and the
// check stage's verdict.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/fs.hpp"
#include "kiv/check/check_chroot_path_space.hpp"
#include "kiv/check/check_ipaddr.hpp"
#include "kiv/check/check_key_file.hpp"
#include "kiv/check/check_stage.hpp"
#include "kiv/kiv_test_support.hpp"
#include "kiv/pre_rollback/rollback.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {
namespace {

namespace fs = std::filesystem;

TEST(KivNetworkFacts, OneAddressAndTheEthernetAddressPerInterface) {
    struct Case {
        std::string output;
        std::string lines;
    };
    // Both keys are written even when nothing was found, so a reader meets an empty value and no
    // missing key. An inet6 line does not count as an address: eth1 has fe80::1 and still gets an
    // empty ip_addr1.
    const std::vector<Case> cases{
        {"2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UP\n"
         "    link/ether 02:1a:2b:3c:4d:5e brd ff:ff:ff:ff:ff:ff\n"
         "    inet 192.168.10.21/24 brd 192.168.10.255 scope global noprefixroute eth0\n"
         "       valid_lft forever preferred_lft forever\n"
         "    inet 192.168.10.22/24 brd 192.168.10.255 scope global secondary eth0\n"
         "    inet6 fe80::1a:2bff:fe3c:4d5e/64 scope link\n",
         "ip_addr1=192.168.10.21/24\nmac_addr1=02:1a:2b:3c:4d:5e\n\n"},
        {"3: eth1: <BROADCAST,MULTICAST> mtu 1500\n    link/ether 02:1a:2b:3c:4d:5f brd ff:ff:ff:ff:ff:ff\n"
         "    inet6 fe80::1/64 scope link\n",
         "ip_addr1=\nmac_addr1=02:1a:2b:3c:4d:5f\n\n"},
        // A tunnel: no link/ether line, the last IPv4 line wins, a point-to-point address by scope.
        {"4: tun0: <POINTOPOINT> mtu 1500\n    inet 10.8.0.5/32 brd 10.8.0.255 scope global tun0\n"
         "    inet 10.8.0.1 peer 10.8.0.2/32 scope global tun0\n",
         "ip_addr1=10.8.0.1 peer 10.8.0.2/32\nmac_addr1=\n\n"},
        {"", "ip_addr1=\nmac_addr1=\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // A new folder per case means the result file does not exist before the call, so the
        // comparison covers exactly what one call wrote.
        const vx::test::TempDir dir("kiv_net");
        const std::string facts = (dir.path() / "check_result").string();
        write_net_config(c.output, facts, 1);
        EXPECT_EQ(base::fs::read_file(facts), c.lines);
    }
}

// Two steps are tested apart: is_info_valid takes a device and a mount point and tells whether the
// entry matters for nesting, then check_subdir_in_set compares one mount point with the ones
// listed above it. The root, swap and "none" entries drop out in the first step.
TEST(KivFstabNesting, AMountPointListedAboveItsParentIsWarnedAbout) {
    EXPECT_FALSE(is_info_valid({"/dev/sda2", "/"}));
    EXPECT_FALSE(is_info_valid({"/dev/sda3", "swap"}));
    EXPECT_FALSE(is_info_valid({"tmpfs", "none"}));
    const vx::test::TempDir dir("kiv_fstab");
    // The device here is a folder that exists, as in a bind mount, and that drops the entry. The
    // next line uses the same mount point with a path that does not exist and is accepted, so the
    // folder's existence decides.
    EXPECT_FALSE(is_info_valid({dir.path().string(), "/mnt/share"}));
    EXPECT_TRUE(is_info_valid({(dir.path() / "missing").string(), "/mnt/share"}));
    EXPECT_TRUE(is_info_valid({"/dev/sdb1", "/data"}));

    testing::KivLog log;
    // Nesting goes by path components: /data/app lies below /data, whereas /database merely begins
    // with the same letters and gets no warning. An equal path counts as nested too, which is why
    // /srv against /srv warns in the second call.
    check_subdir_in_set("/data", {"/boot", "/data/app", "/database"});
    check_subdir_in_set("/srv", {"/srv"});
    EXPECT_EQ(log.messages("WARNING"),
              (std::vector<std::string>{
                  "[Check]: subdir /data/app is above the parent dir /data in fstab, rollback may be abnormal",
                  "[Check]: subdir /srv is above the parent dir /srv in fstab, rollback may be abnormal"}));
}

// The folder, the link and the file are made once and shared by the cases, which only look at
// them.
TEST(KivChrootPath, OnlyAnAbsoluteWritableFolderThatIsNoLinkPasses) {
    const vx::test::TempDir dir("kiv_chroot");
    const fs::path folder = dir.path() / "chroot";
    fs::create_directory(folder);
    fs::create_directory_symlink(folder, dir.path() / "link");
    vx::test::write_file(dir.path() / "file", "x");
    struct Case {
        std::string path;
        bool usable;
    };
    // The second and third cases differ by a trailing "." alone. With it the path resolves through
    // the link to the folder itself, so the test for a link no longer sees one and the path
    // passes.
    const std::vector<Case> cases{
        {folder.string(), true},
        {(dir.path() / "link").string(), false},
        {(dir.path() / "link" / ".").string(), true},
        {(dir.path() / "file").string(), false},
        {(dir.path() / "missing").string(), false},
        {"relative/path", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::KivLog log;
        // Mind the direction of the answer: true means the path can be used, although the name
        // suggests the reverse. A caller that negates it wrongly would accept the refused paths.
        EXPECT_EQ(check_chroot_path_is_illegal(c.path), c.usable);
        EXPECT_EQ(log.messages("ERROR"), c.usable ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"chroot path is not exist or illegal"});
    }
}

// Without root the system folders would already fail for not being writable, with the other
// message, and the test of the location would never be reached. Hence the skip.
TEST(KivChrootPath, AParentLinkOrDotDotIntoASystemFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the system folders are writable by root alone";
    const vx::test::TempDir dir("kiv_chroot");
    // With "." appended, this link gets past the link test as in the test above, so the refusal
    // has to come from where the path really leads.
    fs::create_directory_symlink("/usr", dir.path() / "sys");
    fs::create_directories(dir.path() / "a");
    // From the temporary folder up to "/" by "..", then down into /etc.
    const fs::path inner = (dir.path() / "a").relative_path();
    // One ".." is added per component: /tmp/x/a has the relative path tmp/x/a, three parts, so
    // three steps up reach "/", and "etc" then names the real /etc.
    fs::path up = dir.path() / "a";
    for (auto part = inner.begin(); part != inner.end(); ++part)
        up /= "..";
    for (const std::string& path : {(dir.path() / "sys" / ".").string(), (up / "etc").string()}) {
        SCOPED_TRACE(path);
        testing::KivLog log;
        EXPECT_FALSE(check_chroot_path_is_illegal(path));
        // The message differs from the one for a missing or illegal path, which proves that the
        // location caused the refusal.
        EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"chroot path can't be in backup dir"});
    }
}

// The key is built from the first five characters of the system id followed by "version": "testos"
// gives "testoversion", and the shorter "abc" gives "abcversion".
TEST(KivRollbackVersion, TheFirstLineWithTheKeyAndAnEqualsSignGivesTheVersion) {
    struct Case {
        std::string text;
        std::string os_id;
        std::string version;
    };
    // The value runs from the first "=" to the second or to the line's end, so "testoversion=V1=x"
    // gives V1. The line before it has the key without "=" and is passed over. The newline is cut
    // but a carriage return stays, and the key's case must match.
    const std::vector<Case> cases{
        {"testoversion=V2.0SP2\n", "testos", "V2.0SP2"},
        {"name\ntestoversion\ntestoversion=V1=x\n", "testos", "V1"},
        {"abcversion=V3\r\n", "abc", "V3\r"},
        {"TESTOversion=V3\n", "testos", ""},
        {"", "testos", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const vx::test::TempDir dir("kiv_version");
        const fs::path file = dir.path() / "latest";
        vx::test::write_file(file, c.text);
        EXPECT_EQ(get_os_version_from_path(file.string(), c.os_id), c.version);
    }
    testing::KivLog log;
    // An unreadable file yields the same empty string as a file without the key; the logged error
    // is what tells them apart.
    EXPECT_EQ(get_os_version_from_path("/nonexistent/kiv-latest", "testos"), "");
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"[Pre Rollback]: /nonexistent/kiv-latest isn't readable"});
}

TEST(KivCheckStage, EveryCheckRunsAndAnyFailureFailsTheStage) {
    // A failure in the first place and one in the last show that neither stops the run early nor
    // gets overwritten by a later success.
    for (const std::vector<bool>& answers :
         std::vector<std::vector<bool>>{{true, true, true}, {false, true, true}, {true, true, false}}) {
        std::vector<std::string> ran;
        std::vector<HostCheck> checks;
        for (std::size_t i = 0; i < answers.size(); ++i)
            checks.push_back({"c" + std::to_string(i), [&ran, &answers, i](const Args&) {
                                  // The index is captured by value because the loop variable is
                                  // gone when the checks run. The two vectors are captured by
                                  // reference and must outlive the call of run_check_stage.
                                  ran.push_back("c" + std::to_string(i));
                                  return answers[i];
                              }});
        // The run state is shared, so it is set up anew for each round; otherwise a start time
        // left by the round before could satisfy the expectation below.
        init_run_state();
        testing::KivLog log;
        const bool expected = answers[0] && answers[1] && answers[2];
        EXPECT_EQ(run_check_stage(Args{}, checks), expected);
        EXPECT_EQ(ran, (std::vector<std::string>{"c0", "c1", "c2"}));
        EXPECT_TRUE(run_state().start_check_time);
        // One error per failed check, and no answer set here holds more than one false.
        EXPECT_EQ(log.messages("ERROR").size(), expected ? 0u : 1u);
    }
}

TEST(KivCheckStage, ACheckThatThrowsFailsAndTheNextStillRuns) {
    bool next_ran = false;
    // The second lambda returns the value of its assignment, so it records its run and passes in
    // one expression.
    const std::vector<HostCheck> checks{
        {"thrower", [](const Args&) -> bool { throw std::runtime_error("tool missing"); }},
        {"next", [&next_ran](const Args&) { return next_ran = true; }},
    };
    testing::KivLog log;
    EXPECT_FALSE(run_check_stage(Args{}, checks));
    EXPECT_TRUE(next_ran);
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"thrower check failed: tool missing"});
}

// A tool that is not installed is named with the package that provides it.
TEST(KivCheckStage, AMissingProgramIsNamedWithItsPackage) {
    // The program's name is taken from the quotes in the exception's text. For yumdownloader a
    // package is known and added as advice; for zz the message ends after "is not installed".
    const std::vector<HostCheck> checks{
        {"target os",
         [](const Args&) -> bool { throw std::runtime_error("[Errno 2] No such file or directory: 'yumdownloader'"); }},
        {"other", [](const Args&) -> bool { throw std::runtime_error("[Errno 2] No such file or directory: 'zz'"); }},
    };
    testing::KivLog log;
    EXPECT_FALSE(run_check_stage(Args{}, checks));
    EXPECT_EQ(log.messages("ERROR"),
              (std::vector<std::string>{
                  "target os check failed: [Errno 2] No such file or directory: 'yumdownloader'; yumdownloader is not "
                  "installed: install the package yum-utils (dnf-utils on dnf hosts)",
                  "other check failed: [Errno 2] No such file or directory: 'zz'; zz is not installed"}));
}

// A report item's summary joins the errors logged while its check ran, one per line, and ends with
// the stage's own failure line. The passing check leaves no item.
TEST(KivCheckStage, EachFailedCheckBecomesAReportItemWithTheReasonsItLogged) {
    const std::vector<HostCheck> checks{
        {"passes", [](const Args&) { return true; }},
        {"key file",
         [](const Args&) {
             log().error("the version file is missing: no file at %s", std::string("/etc/x-latest"));
             log().error("can't find key file: os-latest");
             return false;
         }},
        {"thrower", [](const Args&) -> bool { throw std::runtime_error("tool missing"); }},
    };
    init_run_state();
    testing::KivLog log;
    EXPECT_FALSE(run_check_stage(Args{}, checks));
    std::vector<std::string> items;
    // The fields are optional; "?" makes an unset one visible in the comparison instead of reading
    // an empty optional.
    for (const Report& item : run_state().prior_uplift_report.reports)
        items.push_back(item.title.value_or("?") + "|" + item.summary.value_or("?") + "|" + item.result.value_or("?"));
    EXPECT_EQ(items, (std::vector<std::string>{"check key file|the version file is missing: no file at /etc/x-latest\n"
                                               "can't find key file: os-latest\nkey file check failed|fail",
                                               "check thrower|thrower check failed: tool missing|fail"}));
}

TEST(KivCheckStage, TheChecksInTheirOrder) {
    std::vector<std::string> names;
    for (const HostCheck& check : check_stage_checks())
        names.push_back(check.name);
    // These names also form the report titles and failure messages, so renaming a check changes
    // what users read, and adding or moving one needs a change here.
    EXPECT_EQ(names, (std::vector<std::string>{"kiv.conf", "arch", "python version", "dist", "backup space",
                                               "os release", "yum conf", "file caps", "network", "key file",
                                               "fstab nesting", "chroot path", "target os", "new iso", "transaction"}));
}

}  // namespace
}  // namespace vx::kiv
