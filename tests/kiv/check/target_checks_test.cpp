// The target checks' runner, the white list's tag and name rules, and the release probes over
// small repositories: release packages built by the fixture builder (and a crafted one) that a
// recording stand-in downloader hands out, and a stand-in "yum list".
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "kiv/check/target_command.hpp"
#include "kiv/check/verify_target_os.hpp"
#include "kiv/kiv_test_support.hpp"
#include "support/test_paths.hpp"

namespace vx::kiv {
namespace {

namespace fs = std::filesystem;
using target::Command;

// The default mode of fs::permissions replaces the old bits, so the script ends up 0700. Without
// the execute bit the code under test could not start it by its path.
void write_script(const fs::path& path, const std::string& body) {
    vx::test::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(KivTargetCommand, TheLineIsSplitAtWhiteSpaceAndFailuresAreMarked) {
    // Leading, trailing and repeated white space yields no empty words. The constructor only
    // splits here; nothing is started, so this check needs no yum on the host.
    EXPECT_EQ(Command("  yum \t list\n").cmd(), (std::vector<std::string>{"yum", "list"}));
    EXPECT_EQ(Command("yum  list").timeout(), 120.0);
    // `text` is what run() returns and `lines` is what results() makes of the same command.
    // Keeping both shows that a failure has text but no lines.
    struct Case {
        std::string script;
        std::string text;
        std::vector<std::string> lines;
    };
    // stdout and stderr arrive as one stream in the order written, and both "\r\n" and a lone "\r"
    // become "\n". A command that prints nothing gives one empty line, not an empty list. The "all
    // fine" script exits with 0 and still has no lines, because its own output contains the
    // timeout marker: results() goes by the text. Output that is not valid UTF-8 replaces the
    // whole text with a decoding error, and a shell killed by a signal counts as failed even with
    // nothing printed.
    const std::vector<Case> cases{
        {"echo x; exit 3", "Command error \xef\xbc\x9a x\n", {}},
        {"true", "", {""}},
        {"echo a; echo b >&2; echo c", "a\nb\nc\n", {"a", "b", "c"}},
        {"printf 'a\\r\\nb\\rc\\n\\nd\\n'", "a\nb\nc\n\nd\n", {"a", "b", "c", "", "d"}},
        {"echo 'all fine: Command timeout'", "all fine: Command timeout\n", {}},
        {"printf '\\377'",
         "Command error : 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte",
         {}},
        {"kill -9 $$", "Command error \xef\xbc\x9a ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The Argv form keeps the script as one argument. Passed as a single string it would be
        // cut at its blanks, and sh would get only the first word after -c.
        const Command command(Command::Argv{"/bin/sh", "-c", c.script});
        EXPECT_EQ(command.run(), c.text);
        EXPECT_EQ(command.results(), c.lines);
    }
    // A program that cannot be started raises an exception instead of returning marked text, so
    // callers of run() have to expect both kinds of failure.
    EXPECT_THROW(Command("vx-no-such-program").run(), base::process::StartError);
}

TEST(KivTargetCommand, ATimeOutEndsTheWholeGroup) {
    const vx::test::TempDir dir("kiv_target_timeout");
    const std::string pids = dir.file("pids");
    // The shell puts the sleep in the background, records its process id and then waits, so at 0.5
    // seconds both processes are alive. Ending only the shell would leave the sleep running for
    // the rest of its 30 seconds.
    const Command command(Command::Argv{"/bin/sh", "-c", "sleep 30 & echo $! > " + pids + "; echo started; wait"}, 0.5);
    // The timeout text replaces the output gathered so far: "started" is missing from it. The
    // arguments are shown as a quoted, bracketed list.
    EXPECT_EQ(command.run(),
              "Command timeout : ['/bin/sh', '-c', 'sleep 30 & echo $! > " + pids + "; echo started; wait']");
    // The grandchild was in the child's group: it is gone, or a zombie left for its new parent.
    const std::string stat = vx::test::read_text("/proc/" + base::text::strip(vx::test::read_text(pids)) + "/stat");
    // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ") Z "
    // marks a zombie. Empty text covers the case where the process has already been reaped.
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
    EXPECT_EQ(command.results(), std::vector<std::string>{});
}

TEST(KivTargetCommand, APipelineHandsBackTheLastOutputAndLogsItsErrors) {
    const vx::test::TempDir dir("kiv_target_pipe");
    // `out` is the output of the last command and `errors` is the exact list of ERROR records; the
    // `cmds` are joined by pipes in their order.
    struct Case {
        std::vector<Command::Argv> cmds;
        bool show_error;
        std::string out;
        std::vector<std::string> errors;
    };
    // A last command that fails still hands back its output. Its stderr is logged only if the exit
    // status is not 0 and show_error is set, with the line breaks removed: "a\nb\r\n" is logged as
    // "ab". The note from the command that succeeds is therefore dropped. A program that cannot be
    // started, or an empty list, gives empty output and one record instead of an exception.
    const std::vector<Case> cases{
        {{{"printf", "a\\nb\\n"}, {"tr", "a", "x"}}, true, "x\nb\n", {}},
        {{{"printf", "a"}, {"sh", "-c", "cat; printf 'a\\nb\\r\\n' >&2; exit 1"}},
         true,
         "a",
         {"[Check]: command execute ERROR,Because:ab"}},
        {{{"printf", "a"}, {"sh", "-c", "cat; printf 'a\\n' >&2; exit 1"}}, false, "a", {}},
        {{{"printf", "a"}, {"sh", "-c", "cat; echo note >&2"}}, true, "a", {}},
        {{{"printf", "a"}, {"vx-no-such-program"}},
         true,
         "",
         {"[Check]: Command error : [Errno 2] No such file or directory: 'vx-no-such-program'"}},
        {{}, true, "", {"[Check]: Command error : no command to wait for in the pipeline"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // A log for each case keeps the records of one case out of the exact comparison in the
        // next.
        testing::KivLog log;
        EXPECT_EQ(Command::run_mult_cmd(c.cmds, std::nullopt, false, c.show_error), c.out);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
    }
    // With the third argument true, the same missing program that was only logged above raises
    // StartError.
    EXPECT_THROW(Command::run_mult_cmd({{"vx-no-such-program"}}, std::nullopt, true), base::process::StartError);
    // The commands run in the given folder; the caller's stays.
    const fs::path here = fs::current_path();
    // The folder must be set for the children alone. The current folder belongs to the whole
    // process, so changing it here would also affect every other relative path in use.
    EXPECT_EQ(Command::run_mult_cmd({{"pwd"}}, std::nullopt, false, true, dir.path()), dir.str() + "\n");
    EXPECT_EQ(fs::current_path(), here);
    testing::KivLog log;
    // The first command ends at once and the sleep does not, so the limit has to cover the
    // pipeline as a whole. Unlike run(), which returns the timeout text, this call returns an
    // empty string and reports the timeout in the log.
    EXPECT_EQ(Command::run_mult_cmd({{"true"}, {"sleep", "30"}}, 0.3), "");
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"[Check]: Command timeout : [['true'], ['sleep', '30']]"});
}

TEST(KivWhiteList, TagsAreCutFromTheVersionReleaseField) {
    using Pair = std::pair<MaybeText, MaybeText>;
    // `tags` holds the last dot-separated piece of the field and then the piece before it. `debug`
    // tells whether the line leaves exactly one DEBUG record or none.
    struct Case {
        std::string line;
        Pair tags;
        bool debug;
    };
    // The second field is cut at its dots: "1.2-3.qz1" gives "1", "2-3", "qz1", hence the pair qz1
    // and 2-3. A leading run of blanks counts as an empty first field, so the second row gives the
    // same pair. A tab does not end a field: in the kernel row the first field runs on to
    // "5.10-1.qz1", and the tags come from "1.2.x86_64".
    const std::vector<Case> cases{
        {"bash.x86_64   1.2-3.qz1   repo", {"qz1", "2-3"}, false},
        {"   1.2-3.qz1  repo", {"qz1", "2-3"}, false},
        {"", {std::nullopt, std::nullopt}, true},
        {"onefield", {std::nullopt, std::nullopt}, false},
        {".onefield", {std::nullopt, std::nullopt}, true},
        {"kernel.x86_64\t5.10-1.qz1 1.2.x86_64 repo", {"x86_64", "2"}, false},
        {"a 5.10.0-60.18.0.50.qz2203 b", {"qz2203", "50"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testing::KivLog log;
        EXPECT_EQ(AccessControl::get_pkg_dist(c.line), c.tags);
        EXPECT_EQ(log.messages("DEBUG").size(), c.debug ? 1U : 0U);
    }
    // The second field "Packages" has no dot and so no piece before the last one. This is the
    // heading of a yum listing, so a caller that feeds in whole listings has to deal with it.
    EXPECT_THROW(AccessControl::get_pkg_dist("Installed Packages"), std::out_of_range);

    // The most frequent tag wins. An empty list gives an empty string, and on a tie the test
    // accepts either value, so no order is promised here.
    EXPECT_EQ(AccessControl::get_largest_dist({"a", "b", "b", "c"}), "b");
    EXPECT_EQ(AccessControl::get_largest_dist({}), "");
    const std::string any = AccessControl::get_largest_dist({"x", "y"});
    EXPECT_TRUE(any == "x" || any == "y");
}

TEST(KivWhiteList, TheRowsAndTheMatch) {
    const std::vector<WhiteListRow>& rows = WHITE_LIST();
    // The release probes below rely on this size and on the order of the rows: a target that
    // matches nothing costs 22 downloads, and the row at index 11 is reached with the twelfth.
    ASSERT_EQ(rows.size(), 22U);
    EXPECT_EQ(rows.front().rpm_name, "Tessarion-release");
    EXPECT_EQ(rows[11].dist, "qz1.isoft");
    EXPECT_EQ(rows.back().dist, "hs2");
    const AccessControl control(rows);
    // `dist` and `standby` are the two tags in the order get_pkg_dist returns them: the last
    // piece, then the one before it.
    struct Case {
        MaybeText pkg;
        MaybeText name;
        std::string dist;
        std::string standby;
        bool accepted;
    };
    // The package, the quoted name and the tag must all fit. For the isoft row the tag alone is
    // too short, but standby and tag joined by a dot give "qz1.isoft", as the list has it. Where
    // the tag fits by itself, as ky10 does, an unrelated standby does no harm. Names are compared
    // with their case, and an absent package or name, or an empty tag, is refused.
    const std::vector<Case> cases{
        {"Tessarion-release", "Tessarion", "qz2203", "", true},
        {"isoft-release", "iSoft Server OS", "isoft", "qz1", true},
        {"kylin-release", "Kylin Linux Advanced Server", "ky10", "x", true},
        {"kylin-release", "KylinSec OS", "ky10", "", false},
        {"Tessarion-release", "tessarion", "qz1", "", false},
        {"Tessarion-release", "Tessarion", "el7", "centos", false},
        {std::nullopt, "Tessarion", "qz1", "", false},
        {"Tessarion-release", std::nullopt, "qz1", "", false},
        {"Tessarion-release", "Tessarion", "", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control.is_compliance(c.pkg, c.name, c.dist, c.standby), c.accepted) << c.pkg.value_or("None");
}

TEST(KivWhiteList, TheReleaseNameIsTheQuotedNameAtALineStart) {
    struct Case {
        std::string text;
        MaybeText name;
    };
    // Only double quotes count, the value must not be empty, and NAME must be the first thing on
    // its line, which rules out PRETTY_NAME and an indented line. The value runs to the last quote
    // on the line, so `"a" "b"` gives `a" "b`. If several lines fit, the first one wins.
    const std::vector<Case> cases{
        {"PRETTY_NAME=\"Other\"\nNAME=\"Tessarion\"\n", "Tessarion"},
        {"NAME=Tessarion\n", std::nullopt},
        {"NAME='Tessarion'\n", std::nullopt},
        {"NAME=\"\"\n", std::nullopt},
        {"NAME=\"a\" \"b\"\n", "a\" \"b"},
        {"NAME=\"first\"\nNAME=\"second\"\n", "first"},
        {" NAME=\"x\"\n", std::nullopt},
    };
    const vx::test::TempDir dir("kiv_release_name");
    for (const Case& c : cases) {
        vx::test::write_file(dir / "os-release", c.text);
        EXPECT_EQ(AccessControl::get_release_name(dir.file("os-release")), c.name) << c.text;
    }
    // A file that is not there is reported like one without a name, not as an exception.
    EXPECT_EQ(AccessControl::get_release_name(dir.file("missing")), std::nullopt);
}

// Release packages built once for the probes below.
class KivReleaseProbes : public ::testing::Test {
  protected:
    // Runs once for the suite, since building packages starts Python processes. The order matters:
    // the repository must be filled before the crafted package is made, because that script takes
    // the Tessarion package as its input.
    static void SetUpTestSuite() {
        packages_ = new vx::test::TempDir("kiv_release_rpms");
        const fs::path root = packages_->path();
        const std::string json = (root / "packages.json").string();
        // Each package carries the name its white list row expects, except FusionOS: it ships
        // etc/other-release only, so it can be downloaded but yields no release name.
        vx::test::write_file(
            json,
            R"([{"name": "Tessarion-release", "version": "22.03", "release": "1.qz1", "arch": "noarch",)"
            R"( "files": [{"path": "/etc/os-release", "content": "PRETTY_NAME=\"Tessarion 22.03\"\nNAME=\"Tessarion\"\n"}]},)"
            R"( {"name": "isoft-release", "version": "5", "release": "1.qz1.isoft", "arch": "noarch",)"
            R"( "files": [{"path": "/etc/os-release", "content": "NAME=\"iSoft Server OS\"\n"}]},)"
            R"( {"name": "kylin-release", "version": "10", "release": "1.ky10", "arch": "noarch",)"
            R"( "files": [{"path": "/etc/os-release", "content": "NAME=\"Kylin Linux Advanced Server\"\n"}]},)"
            R"( {"name": "FusionOS-release", "version": "1", "release": "1.fos", "arch": "noarch",)"
            R"( "files": [{"path": "/etc/other-release", "content": "NAME=\"FusionOS\"\n"}]}])");
        const std::string fixture = (vx::test::source_dir() / "tests/fixtures/fixture.py").string();
        const auto built = vx::test::run({"/usr/bin/python3", fixture, "build", "-o", (root / "built").string(), json});
        ASSERT_TRUE(built.ok()) << built.err;
        for (const auto& entry : fs::directory_iterator(root / "built")) {
            const std::string file = entry.path().filename().string();
            fs::create_directories(root / "repo");
            fs::copy_file(entry.path(), root / "repo" / (file.substr(0, file.find("-release")) + "-release.rpm"));
        }
        // This folder is handed to the crafting script and has to stay empty; a later test checks
        // that.
        fs::create_directories(root / "outside");
        const auto crafted = vx::test::run(
            {"/usr/bin/python3", (vx::test::source_dir() / "tests/kiv/check/crafted_release_rpm.py").string(),
             (root / "repo/Tessarion-release.rpm").string(), (root / "crafted.rpm").string(),
             (root / "outside").string()});
        ASSERT_TRUE(crafted.ok()) << crafted.err;
    }
    static void TearDownTestSuite() {
        // The pointer is static and outlives each fixture object, so the folder must be deleted
        // here for its files to be removed.
        delete packages_;
        packages_ = nullptr;
    }

    // A downloader that copies <repo>/<name>.rpm into --destdir= (recording its arguments) or
    // prints "Nothing to download", and a "yum list" printing `listing`.
    AccessControl::Places places(const fs::path& repo, const std::string& listing) {
        // Each call appends one line with a "|" after each argument, so an argument containing a
        // blank can be told from two arguments. The package must be the first argument and
        // --destdir= the second, as the script reads them by position. An unknown package ends
        // with status 1 and leaves the folder untouched.
        write_script(dir_ / "yumdownloader",
                     "for a in \"$@\"; do printf '%s|' \"$a\"; done >> " + dir_.file("calls") + "; echo >> " +
                         dir_.file("calls") +
                         "\n"
                         "d=${2#--destdir=}\n"
                         "if [ -e '" +
                         repo.string() + "'/\"$1\".rpm ]; then cp '" + repo.string() +
                         "'/\"$1\".rpm \"$d\"/; echo fetched; else echo 'No package '\"$1\"' available.'; "
                         "echo 'Error: Nothing to download'; exit 1; fi\n");
        vx::test::write_file(dir_ / "listing", listing);
        // Status 9 makes a call with a different subcommand fail instead of quietly handing out
        // the listing.
        write_script(dir_ / "yum", "[ \"$1\" = list ] || exit 9\ncat '" + dir_.file("listing") + "'\n");
        fs::create_directories(dir_ / "tmp");
        return {.downloader = dir_.file("yumdownloader"), .yum = dir_.file("yum"), .temp_root = dir_.file("tmp")};
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        // One element for each downloader call, in call order. The strip removes the final line
        // break, which would otherwise add an empty element.
        for (const std::string& line : base::text::split(base::text::strip(vx::test::read_text(dir_ / "calls")), "\n"))
            lines.push_back(line);
        return lines;
    }

    static vx::test::TempDir* packages_;
    // Made anew for each test, as gtest builds a fixture object per test, while the packages are
    // shared. Cases within one test share it too.
    vx::test::TempDir dir_{"kiv_probe"};
};

vx::test::TempDir* KivReleaseProbes::packages_ = nullptr;

TEST_F(KivReleaseProbes, TheWhiteListOverRepositories) {
    const fs::path all = packages_->path() / "repo";
    const fs::path isoft_only = dir_.path() / "isoft";
    fs::create_directories(isoft_only);
    fs::copy_file(all / "isoft-release.rpm", isoft_only / "isoft-release.rpm");
    const fs::path kylin_only = dir_.path() / "kylin";
    fs::create_directories(kylin_only);
    fs::copy_file(all / "kylin-release.rpm", kylin_only / "kylin-release.rpm");
    const fs::path none = dir_.path() / "none";
    fs::create_directories(none);
    // qz1 appears twice and qz2203 once, so qz1 is the tag to judge by. The heading line is
    // included because get_pkg_dist throws on it, and the verdict must come out all the same.
    const std::string qz_listing =
        "Installed Packages\nbash.x86_64  5.1-2.qz1  @anaconda\nkernel.x86_64  5.10.0-60.qz2203  tess\n"
        "glibc.x86_64  2.34-1.qz1  tess\n";
    struct Case {
        fs::path repo;
        std::string listing;
        bool accepted;
        std::size_t probes;
        std::string info;
    };
    // `probes` is the number of rows tried until one fits: the first for Tessarion, the second for
    // Kylin, the twelfth for iSoft. There "1-1.qz1.isoft" gives the tag isoft and the standby qz1.
    // A refusal goes through all 22 rows, and its record names package and name as None, then the
    // two tags: "1-1.el7" gives el7 and 1-1. An empty listing leaves both tags empty.
    const std::vector<Case> cases{
        {all, qz_listing, true, 1, "[Check]: complete check target os"},
        {isoft_only, "a.x86_64 1-1.qz1.isoft r\nb.x86_64 1-2.qz1.isoft r\n", true, 12,
         "[Check]: complete check target os"},
        {kylin_only, "a.x86_64 1-1.ky10 r\n", true, 2, "[Check]: complete check target os"},
        {all, "a.x86_64 1-1.el7 r\nb.noarch 2-1.el7 r\n", false, 22,
         "[Check]: target os info is:None\xe3\x80\x81None,el7,1-1"},
        {none, qz_listing, false, 22, "[Check]: target os info is:None\xe3\x80\x81None,qz1,1-2"},
        {all, "", false, 22, "[Check]: target os info is:None\xe3\x80\x81None,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repo.string() + " " + c.listing);
        fs::remove(dir_ / "calls");
        testing::KivLog log;
        const AccessControl control(WHITE_LIST(), places(c.repo, c.listing));
        EXPECT_EQ(control.verify_compliance(), c.accepted);
        const std::vector<std::string> probes = calls();
        EXPECT_EQ(probes.size(), c.probes);
        EXPECT_EQ(log.messages("INFO").back(), c.info);
        EXPECT_EQ(log.messages("ERROR"),
                  c.accepted ? std::vector<std::string>{}
                             : std::vector<std::string>{"[Check]: The target os is not in the whitelist"});
        // Every row had a folder of its own, and none stays.
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
        // Stops the test before probes[0] is read from an empty vector.
        ASSERT_FALSE(probes.empty());
        // The middle of the folder's name differs from run to run, so only its start under the
        // temporary root and its end are compared.
        EXPECT_TRUE(probes[0].rfind("Tessarion-release|--destdir=" + dir_.file("tmp") + "/tmp", 0) == 0) << probes[0];
        EXPECT_TRUE(base::text::endswith(probes[0], "rpm-pkg|")) << probes[0];
    }
}

TEST_F(KivReleaseProbes, OnlyTheOsReleaseMemberIsTakenAndOnlyAsAFile) {
    const fs::path repo = dir_.path() / "crafted";
    fs::create_directories(repo);
    // Copied under the name of the first row's package, so the probe for that row picks up the
    // crafted file.
    fs::copy_file(packages_->path() / "crafted.rpm", repo / "Tessarion-release.rpm");
    fs::copy_file(packages_->path() / "repo/FusionOS-release.rpm", repo / "FusionOS-release.rpm");
    // The listing can stay empty: this test asks for package and name directly and never calls
    // verify_compliance().
    const AccessControl control(WHITE_LIST(), places(repo, ""));
    // A folder with a blank stays one argument.
    const fs::path folder = dir_.path() / "a folder";
    fs::create_directories(folder);
    const fs::path here = fs::current_path();
    const auto [pkg, name] = control.get_release_pkg_name(WHITE_LIST()[0], folder.string());
    EXPECT_EQ(pkg, "Tessarion-release");
    EXPECT_EQ(name, "Tessarion");
    EXPECT_EQ(fs::current_path(), here);
    EXPECT_EQ(calls(), std::vector<std::string>{"Tessarion-release|--destdir=" + folder.string() + "|"});
    // Unpacking must leave nothing beyond the given folder, neither in the prepared one nor next
    // to it.
    EXPECT_TRUE(fs::is_empty(packages_->path() / "outside"));
    EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
    // symlink_status describes the entry itself. A plain status would follow a link, and a link to
    // a regular file would pass as one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "etc/os-release")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "etc")));
    EXPECT_EQ(vx::test::tree(folder), (std::vector<std::string>{"Tessarion-release.rpm", "etc", "etc/os-release"}));

    // A package without etc/os-release, and one that is not offered.
    const fs::path second = dir_.path() / "second";
    fs::create_directories(second);
    // The package was found but its name was not, so only the first half of the pair is set.
    EXPECT_EQ(control.get_release_pkg_name(WHITE_LIST()[7], second.string()),
              (std::pair<MaybeText, MaybeText>{"FusionOS-release", std::nullopt}));
    const fs::path third = dir_.path() / "third";
    fs::create_directories(third);
    // This repository lacks the row's package, so the downloader fails and both halves stay unset.
    EXPECT_EQ(control.get_release_pkg_name(WHITE_LIST()[1], third.string()),
              (std::pair<MaybeText, MaybeText>{std::nullopt, std::nullopt}));
    EXPECT_TRUE(fs::is_empty(third));
}

}  // namespace
}  // namespace vx::kiv
