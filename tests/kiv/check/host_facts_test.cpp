// The host fact recorders, the kernel exclusion, the capability listing and the release
// version on temporary files and small stand-in programs; statvfs on real sizes and the real
// getcap run in the sandbox test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "kiv/check/check_file_caps.hpp"
#include "kiv/check/check_os_release.hpp"
#include "kiv/check/check_yum_conf.hpp"
#include "kiv/check/host_facts.hpp"
#include "kiv/common/text_readers.hpp"
#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

namespace fs = std::filesystem;

// An executable shell script at `path`.
void write_script(const fs::path& path, const std::string& body) {
    // The shebang line and the execute bit are both needed, since the code under test starts the
    // file as a program. The permissions call replaces the mode, leaving access to the owner
    // alone.
    vx::test::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(KivHostFacts, TheDistTagIsTheLastFieldOfTheSystemdRelease) {
    struct Case {
        std::string release;
        bool recorded;
        std::string lines;
        std::string error;
    };
    // The tag is the text after the last dot: "2.el7.centos" gives centos, and "25" without a dot
    // is taken whole. A last field that is empty or blank is a format error that quotes the
    // release, while an empty release has its own message.
    const std::vector<Case> cases{
        {"25.qz1", true, "[dist]\ndist_before_upgrade=qz1\n\n", ""},
        {"2.el7.centos", true, "[dist]\ndist_before_upgrade=centos\n\n", ""},
        {"25", true, "[dist]\ndist_before_upgrade=25\n\n", ""},
        {"25. ", false, "", "[Check]: systemd release format error 25. "},
        {"25.", false, "", "[Check]: systemd release format error 25."},
        {"", false, "", "[Check]: read systemd release version error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        const vx::test::TempDir dir("kiv_dist");
        const std::string facts = dir.file("check_result");
        testing::KivLog log;
        // A refused release returns false, and the text read back from the facts is empty, so no
        // half-written [dist] section remains.
        EXPECT_EQ(record_dist(facts, c.release), c.recorded);
        EXPECT_EQ(vx::test::read_text(facts), c.lines);
        EXPECT_EQ(log.messages("ERROR"),
                  c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    }
}

TEST(KivHostFacts, ThePythonVersionIsMajorMinorMicroOfTheGivenInterpreter) {
    const vx::test::TempDir dir("kiv_python");
    struct Case {
        std::string body;
        std::string version;
    };
    // Exactly three numeric fields are accepted, and a failing exit status discards even a
    // well-formed "3.9.9". The last case pads a zero to 200000 digits: a matcher that recurses
    // once per character could exhaust the stack on such a length.
    const std::vector<Case> cases{
        {"echo 3.9.9\n", "3.9.9"},    {"echo 3.11.2; exit 0\n", "3.11.2"},
        {"echo 3.9.9; exit 1\n", ""}, {"echo Python 3.9\n", ""},
        {"echo 3.9.9.1\n", ""},       {"echo 3..9\n", ""},
        {"echo 3.9.x\n", ""},         {"printf '%0200000d.1.1\\n' 0\n", std::string(200000, '0') + ".1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        write_script(dir / "python", c.body);
        const std::string facts = dir.file("facts");
        // All cases share one facts path. Without the removal, a file from an earlier success
        // would make the check for a missing file fail. Removing a file that does not exist is no
        // error.
        fs::remove(facts);
        testing::KivLog log;
        EXPECT_EQ(get_python_version(facts, dir.file("python")), c.version);
        // An empty string stands for failure, and then the facts file is not even created. On
        // success the version goes below its topic and an empty line closes the section.
        if (c.version.empty()) {
            EXPECT_FALSE(fs::exists(facts));
            EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"[Check]: failed to get python version"});
        } else {
            EXPECT_EQ(vx::test::read_text(facts), "[python]\npython_ver=" + c.version + "\n\n");
        }
    }
    // A missing interpreter, and the host's own one.
    EXPECT_EQ(get_python_version(dir.file("facts2"), dir.file("missing")), "");
    // Without a second argument the function picks the interpreter itself, so this line needs
    // Python 3 on the machine that runs the test. The pattern leaves the minor and micro numbers
    // open.
    EXPECT_TRUE(std::regex_match(get_python_version(dir.file("facts3")), std::regex(R"(3\.\d+\.\d+)")));
}

TEST(KivHostFacts, TheBackupSpaceNeedsAStorePathAndOneMegabyte) {
    const vx::test::TempDir dir("kiv_space");
    const std::string facts = dir.file("facts");
    testing::KivLog log;
    // With no configuration there is no store path to measure: the answer is -1, not 0, and no
    // facts are written.
    EXPECT_EQ(get_backup_avail_space(facts, dir.file("missing.conf")), -1);
    EXPECT_FALSE(fs::exists(facts));
    fs::create_directory(dir / "store");
    vx::test::write_file(dir / "kiv.conf", "[backup]\nstore_path = " + dir.file("store") + "\n");
    // The free space depends on the machine, so the file is compared with the number returned and
    // not with a constant.
    const long long avail = get_backup_avail_space(facts, dir.file("kiv.conf"));
    ASSERT_GT(avail, 0);
    EXPECT_EQ(vx::test::read_text(facts), "[backup]\nbackup_avail_space=" + std::to_string(avail) + "\n\n");
    // The log covers both calls, so a single INFO line also shows that the failed first call did
    // not report completion.
    EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"[Check]: complete getting available space of backup"});
}

TEST(KivYumConf, OnlyAnExcludeValueNamingTheKernelCounts) {
    struct Case {
        std::string line;
        bool found;
    };
    // The key may be the beginning of a longer name, as in excludepkgs, and the value need only
    // contain "kernel". In "exclude=a=kernel" the value ends at the second "=", leaving "a", so it
    // does not count. Case matters in key and value, and a commented line is ignored.
    const std::vector<Case> cases{
        {"  exclude = kernel-devel", true},
        {"exclude=firmware,kernel*", true},
        {"excludepkgs=kernel*", true},
        {"#exclude=kernel", false},
        {"EXCLUDE=kernel", false},
        {"exclude=Kernel", false},
        {"exclude=", false},
        {"exclude=a=kernel", false},
        {"exclude kernel", false},
        {"exclude=kernel\r", true},
    };
    const vx::test::TempDir dir("kiv_yum");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        vx::test::write_file(dir / "yum.conf", "[main]\n" + c.line + "\n[repo]\nname=x\n");
        EXPECT_EQ(have_value(dir.file("yum.conf"), "exclude", "kernel"), c.found);
    }
    // A line with the key and no "=" is passed over; a later one still counts.
    vx::test::write_file(dir / "yum.conf", "exclude\n[repo]\nexclude=kernel\n");
    // The match stands below [repo] here and below [main] in the cases above: the section a line
    // belongs to plays no part.
    EXPECT_TRUE(have_value(dir.file("yum.conf"), "exclude", "kernel"));
    // Nothing is created for a missing file, and an existing one keeps its bits.
    EXPECT_FALSE(have_value(dir.file("none.conf"), "exclude", "kernel"));
    EXPECT_FALSE(fs::exists(dir / "none.conf"));
    ::chmod(dir.file("yum.conf").c_str(), 0444);
    // The file is read-only by now, so the lookup must work without changing it; the mode is
    // compared afterwards to show that it was left alone.
    EXPECT_TRUE(have_value(dir.file("yum.conf"), "exclude", "kernel"));
    EXPECT_EQ(vx::test::mode_of(dir / "yum.conf"), 0444U);
}

TEST(KivYumConf, OneReportItemNamesTheFirstFileThatExcludesTheKernel) {
    struct Case {
        std::string dnf;  // "-": no file
        std::string yum;
        std::string summary;
        std::string result;
    };
    const vx::test::TempDir dir("kiv_yum_item");
    const std::string dnf = dir.file("dnf.conf");
    const std::string yum = dir.file("yum.conf");
    // The files are searched in the order given, dnf.conf first. When both exclude the kernel the
    // summary names dnf.conf alone, and a dnf.conf without a match lets the search go on to
    // yum.conf. The success text is fixed and mentions yum.conf even if neither file exists.
    const std::vector<Case> cases{
        {"-", "-", "no exclude=kernel in yum.conf", "success"},
        {"-", "exclude=kernel*\n", "found exclude=kernel in " + yum, "fail"},
        {"exclude=kernel*\n", "exclude=kernel*\n", "found exclude=kernel in " + dnf, "fail"},
        {"excludepkgs=kernel*\n", "-", "found exclude=kernel in " + dnf, "fail"},
        {"exclude\n", "exclude=bash\n", "no exclude=kernel in yum.conf", "success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dnf + "|" + c.yum);
        // Both paths are reused, so leftovers from the previous case have to go before "-" can
        // mean a missing file.
        fs::remove(dnf);
        fs::remove(yum);
        if (c.dnf != "-")
            vx::test::write_file(dnf, c.dnf);
        if (c.yum != "-")
            vx::test::write_file(yum, c.yum);
        NormalReport report;
        testing::KivLog log;
        EXPECT_EQ(check_yum_conf(report, {dnf, yum}), c.result == "success");
        // Asserted and not merely expected, because the lines below index the first element.
        ASSERT_EQ(report.reports.size(), 1U);
        EXPECT_EQ(report.reports[0].title, "check yum.conf");
        EXPECT_EQ(report.reports[0].summary, c.summary);
        EXPECT_EQ(report.reports[0].result, c.result);
        EXPECT_EQ(report.reports[0].level, 0);
        if (c.result == "fail")
            EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"[Check]: " + c.summary});
        else
            EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"[Check]: complete checking yum conf file"});
        // The check must not create a configuration file that was missing, nor remove one that was
        // there.
        EXPECT_EQ(fs::exists(dnf), c.dnf != "-");
        EXPECT_EQ(fs::exists(yum), c.yum != "-");
    }
}

TEST(KivFileCaps, GetcapLinesBelowTheTopicClosedByAnEmptyLine) {
    struct Case {
        std::string body;
        bool ok;
        std::string section;
    };
    // Output is copied line by line: "\r\n" becomes "\n", empty lines inside it stay, and a last
    // line without a newline gets one. The closing empty line is written after success alone, so
    // the failing program leaves the bare topic and its partial output is dropped.
    const std::vector<Case> cases{
        {"", true, "[file_caps]\n\n"},
        {"printf '/usr/bin/ping cap_net_raw=ep\\r\\n\\n/usr/bin/x cap_a=ep\\n'", true,
         "[file_caps]\n/usr/bin/ping cap_net_raw=ep\n\n/usr/bin/x cap_a=ep\n\n"},
        {"printf 'a\\nb'", true, "[file_caps]\na\nb\n\n"},
        {"echo partial; exit 1", false, "[file_caps]\n"},
    };
    const vx::test::TempDir dir("kiv_caps");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        write_script(dir / "getcap", "[ \"$1 $2\" = \"-r /usr\" ] || exit 9\n" + c.body + "\n");
        const std::string result = dir.file("caps");
        fs::remove(result);
        testing::KivLog log;
        EXPECT_EQ(get_file_caps(result, dir.file("getcap")), c.ok);
        EXPECT_EQ(vx::test::read_text(result), c.section);
        EXPECT_EQ(log.messages(c.ok ? "INFO" : "ERROR"),
                  std::vector<std::string>{c.ok ? "[Check]: complete getting file caps"
                                                : "[Check]: failed to get file caps, returned 1"});
        // A second call adds a second section.
        get_file_caps(result, dir.file("getcap"));
        // Sections are appended, never replaced, and this holds for the failing case too: two bare
        // topic lines follow one another.
        EXPECT_EQ(vx::test::read_text(result), c.section + c.section);
    }
    // A program that cannot be started throws, while one that runs and fails returns false.
    // Callers have to deal with both.
    EXPECT_THROW(get_file_caps(dir.file("caps"), dir.file("missing")), base::process::StartError);
}

TEST(KivOsRelease, TheVersionLineIsCutBetweenItsFirstTwoEqualsSigns) {
    struct Case {
        std::vector<std::string> lines;
        std::string version;
    };
    // The first line that has the key and an "=" decides, even with nothing behind it:
    // "abcdeversion=" gives just the newline, and the V3 line is not reached. The key may stand
    // anywhere in the line, and spaces and the newline are kept. In "abcdeversion==V4" nothing
    // lies between the two signs.
    const std::vector<Case> cases{
        {{"abcdeversion=V1\n"}, "V1\n"},
        {{"abcdeversion= V1 =x\n"}, " V1 "},
        {{"abcdeversion\n", "xabcdeversionx=V2\n"}, "V2\n"},
        {{"abcdeversion=\n", "abcdeversion=V3\n"}, "\n"},
        {{"abcdeversion==V4\n"}, ""},
        {{"abcdeversion=V5"}, "V5"},
        {{"ABCDEversion=V6\n"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_of_lines(c.lines, "abcdeversion"), c.version);
}

TEST(KivOsRelease, TheVersionFileFollowsIdAndName) {
    struct Case {
        std::string os_release;
        std::vector<std::pair<std::string, std::string>> files;  // below etc/
        std::string version;
        std::string error;
    };
    // The file named after the id comes first, here abcdefg-latest; failing that, the first five
    // characters of NAME plus "Linux.conf", so "Qwerty Server" leads to QwertLinux.conf. The id
    // rhel is treated as redhat, for the file name and for the key redhaversion alike. The key
    // again takes five characters of the id.
    const std::vector<Case> cases{
        {"ID=\"abcdefg\"\nNAME=\"Qwerty Server\"\n",
         {{"abcdefg-latest", "abcdeversion=V1\n"}, {"QwertLinux.conf", "abcdeversion=V2\n"}},
         "V1\n",
         ""},
        {"ID=\"abcdefg\"\nNAME=\"Qwerty Server\"\n", {{"QwertLinux.conf", "abcdeversion=V2\r\n"}}, "V2\n", ""},
        {"ID=\"ab\"\nNAME=\"Q w\"\n", {{"Q wLinux.conf", "abversion=V3"}}, "V3", ""},
        {"ID=\"rhel\"\nNAME=\"Red Hat\"\n", {{"redhat-latest", "redhaversion=8.6\n"}}, "8.6\n", ""},
        {"ID=\"ab\"\nNAME=\"Q\"\n", {{"ab-latest", "abversion==x\n"}}, "", "[Check]: failed to find OS version"},
        {"ID=\"ab\"\nNAME=\"Q\"\n", {}, "", "[Check]: failed to find OS version file"},
        {"NAME=\"Q\"\n", {}, "", "[Check]: failed to get os_id"},
        {"ID=\"ab\"\n", {}, "", "[Check]: failed to get os_name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os_release);
        // The temporary folder is passed as the root, so the host's own /etc is not consulted.
        const vx::test::TempDir root("kiv_os_release");
        fs::create_directory(root / "etc");
        vx::test::write_file(root / "etc/os-release", c.os_release);
        for (const auto& [name, text] : c.files)
            vx::test::write_file(root / "etc" / name, text);
        const std::string facts = root.file("facts");
        // Text that is already there shows that the section is appended, and that a failure leaves
        // the file as it was.
        vx::test::write_file(facts, "[x]\n");
        testing::KivLog log;
        EXPECT_EQ(check_os_release(facts, root.str()), c.version);
        // The version carries its own newline, and the one added here makes the closing empty
        // line. For "abversion=V3" without a newline at the end of its file, the section ends with
        // no empty line.
        EXPECT_EQ(vx::test::read_text(facts),
                  c.version.empty() ? "[x]\n" : "[x]\n[os_release]\nos_release=" + c.version + "\n");
        if (!c.error.empty()) {
            // Earlier errors may precede the deciding one, so the last is compared; the assertion
            // keeps back() from being called on an empty vector.
            const std::vector<std::string> errors = log.messages("ERROR");
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), c.error);
        }
    }
}

}  // namespace
}  // namespace vx::kiv
