// The repository source and metadata checks on temporary folders: yum (a fake recording its
// arguments) with the user's repository file, duplicate base addresses, the scratch folder, the
// version order and the architecture test of base addresses.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "env_check/check_actor/env_check/libsolv_version_check_actor.hpp"
#include "env_check/check_actor/env_check/processor_architecture_check_actor.hpp"
#include "env_check/check_actor/env_check/repo_curl_check_actor.hpp"
#include "env_check/check_actor/env_check/repo_yum_check_actor.hpp"
#include "env_check/check_actor/env_check/repodata_scratch_folder.hpp"
#include "env_check/check_scheduler/node_keys.hpp"
#include "env_check/env_check_test_support.hpp"
#include "support/fake_tools.hpp"

namespace vx::env_check {
namespace {

using vx::test::read_text;
using vx::test::TempDir;
using vx::test::tree;

void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Puts a fake yum first on PATH: it appends its arguments to <dir>/yum.calls and fails the
// makecache whose number stands in <dir>/fail_makecache (1-based).
class FakeYum {
  public:
    // Keeps the old PATH for the destructor. The script finds its state files through dirname of
    // $0, so they lie beside it in dir_. It appends its arguments before it counts, so the first
    // makecache sees n = 1.
    FakeYum() : dir_("fake-yum"), old_path_(std::getenv("PATH")) {
        const auto yum = dir_.path() / "yum";
        // The listing goes to seen.<n> before the failure test, so seen() also works for a
        // makecache that fails. Without a fail_makecache file, cat yields nothing, which does not
        // equal a number, and the call succeeds.
        write(yum,
              "#!/bin/sh\n"
              "d=$(dirname \"$0\")\n"
              "echo \"$*\" >>\"$d/yum.calls\"\n"
              "if [ \"$1\" = makecache ]; then\n"
              "  n=$(grep -c '^makecache' \"$d/yum.calls\")\n"
              "  ls \"$REPO_DIR_SEEN\" >\"$d/seen.$n\" 2>/dev/null\n"
              "  if [ \"$n\" = \"$(cat \"$d/fail_makecache\" 2>/dev/null)\" ]; then\n"
              "    echo 'Cannot retrieve repository metadata' >&2; exit 1\n"
              "  fi\n"
              "  echo 'Metadata Cache Created'\n"
              "fi\n"
              "exit 0\n");
        // Without the execute bit the search along PATH would pass over this script and could
        // reach a real yum.
        std::filesystem::permissions(yum, std::filesystem::perms(0755));
        ::setenv("PATH", (dir_.str() + ":" + old_path_).c_str(), 1);
    }
    // The body runs before the members are destroyed, so old_path_ is still valid here.
    ~FakeYum() { ::setenv("PATH", old_path_.c_str(), 1); }
    // Counts makecache calls alone, not other yum commands: with 2, the run makecache, clean all,
    // makecache fails at its third command. The script compares the number as text.
    void fail_makecache(int n) { write(dir_.path() / "fail_makecache", std::to_string(n)); }
    // Gives one line per yum call in the order made, with the arguments joined by blanks, so a
    // whole sequence can be compared as one text.
    std::string calls() const { return read_text(dir_.path() / "yum.calls"); }
    // Names come sorted, one on a line. Plain ls leaves out names that begin with a dot, so a
    // hidden file does not show here.
    std::string seen(int n) const { return read_text(dir_.path() / ("seen." + std::to_string(n))); }

  private:
    TempDir dir_;
    std::string old_path_;
};

// The two sections have different addresses, so the duplicate test lets this text through to the
// yum steps. The fake yum contacts neither address.
const std::string kUserRepo =
    "[target]\nname=target\nbaseurl=http://127.0.0.1:1/os/\nenabled=1\n"
    "[extra]\nname=extra\nbaseurl=http://127.0.0.1:1/extra/\n";

// Lays out a small yum configuration and points the actor and the fake yum at it. Build it before
// taking the tree that is compared after run.
struct RepoHost {
    TempDir root{"yum-host"};
    // Must stay the first member: repos and plugin are initialised from it, and members are
    // initialised in the order they are declared.
    std::filesystem::path repos = root.path() / "yum.repos.d";
    std::filesystem::path plugin = root.path() / "subscription-manager.conf";
    RepoHost() {
        std::filesystem::create_directories(repos);
        write(repos / "a.repo", "[a]\nname=a\nbaseurl=file:///a\n");
        write(repos / "b.repo", "[b]\nname=b\nbaseurl=file:///b\n");
        write(repos / ".hidden", "x");
        // The tests compare this text after success and failure alike, so run has to leave the
        // plugin file exactly as it found it.
        write(plugin, "[main]\nenabled=1\n");
        // The folder is set with a slash at its end, while REPO_DIR_SEEN gets the same folder
        // without one.
        CheckRepoYumActor::REPO_DIR = repos.string() + "/";
        CheckRepoYumActor::PLUGIN_CONF = plugin.string();
        ::setenv("REPO_DIR_SEEN", repos.c_str(), 1);
    }
};

Node yum_node(const std::string& repo_conf) {
    return Node{{"id", 7},
                {"ip_address", "10.0.0.5"},
                {"upgrade_scheme", 1},
                {"real_source_system_version", "Red Hat Enterprise Linux Server release 7.9"},
                {"repo_info", {{"repo_name", "target.repo"}, {"repo_conf", repo_conf}}}};
}

TEST(CheckRepoYumActor, PassesAndPutsEverythingBack) {
    FakeYum yum;
    RepoHost host;
    Node node = yum_node(kUserRepo);
    // Taken once RepoHost has filled the folder and before run, so equality afterwards means
    // nothing was left behind or lost.
    const auto before = tree(host.repos);
    const ReturnMessage r = CheckRepoYumActor::run(node);
    EXPECT_TRUE(r.result) << r.failed_reason;
    EXPECT_EQ(r.solution, "noirasseT#CheckRepoYumActor_successful_solutionnoirasseT#");
    EXPECT_EQ(tree(host.repos), before);
    EXPECT_EQ(read_text(host.plugin), "[main]\nenabled=1\n");
    // The first rebuild uses the host's own files and the second the user's file; each is followed
    // by a clean. Comparing the whole text makes an extra, missing or reordered call fail.
    EXPECT_EQ(yum.calls(), "makecache\nclean all\nmakecache\nclean all\n");
    // During the second rebuild only the dot file, the backup folder and the user's file were there.
    EXPECT_EQ(yum.seen(2), "7-10.0.0.5-migrate-backup\n7-10.0.0.5-target.repo\n");
}

TEST(CheckRepoYumActor, FailingYumInTheMiddleRestoresFolderAndPlugin) {
    FakeYum yum;
    RepoHost host;
    // The second makecache runs while the host's files are moved aside, so a failure at this point
    // exercises the way back.
    yum.fail_makecache(2);
    Node node = yum_node(kUserRepo);
    const auto before = tree(host.repos);
    const ReturnMessage r = CheckRepoYumActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(
        r.failed_reason,
        "second time yum check failed, the repo file is replacednoirasseT#CheckRepoYumActor_failed_reasonnoirasseT#");
    EXPECT_EQ(tree(host.repos), before);
    // Checks the text too, so a file put back under the right name with other content is noticed.
    EXPECT_EQ(read_text(host.repos / "a.repo"), "[a]\nname=a\nbaseurl=file:///a\n");
    EXPECT_EQ(read_text(host.plugin), "[main]\nenabled=1\n");
}

TEST(CheckRepoYumActor, DuplicateBaseAddressesTouchNothing) {
    FakeYum yum;
    RepoHost host;
    // Two enabled sections share one address, which is what makes the check refuse.
    Node node = yum_node(
        "[base]\nname=base\nbaseurl=file:///srv/repo/os/\n[extra]\nname=extra\nbaseurl=file:///srv/repo/os/\n");
    const auto before = tree(host.repos);
    const ReturnMessage r = CheckRepoYumActor::run(node);
    EXPECT_FALSE(r.result);
    // The names appear in another order than in the file, extra before base. The comparison covers
    // the start of the reason and leaves the rest open.
    EXPECT_TRUE(r.failed_reason.starts_with("duplicated baseurls's repository:{'[extra]', '[base]'}"))
        << r.failed_reason;
    EXPECT_EQ(tree(host.repos), before);
    // The refusal comes after the first rebuild, but before any clean and before the files are
    // swapped.
    EXPECT_EQ(yum.calls(), "makecache\n");
    EXPECT_EQ(read_text(host.plugin), "[main]\nenabled=1\n");
}

TEST(CheckRepoYumActor, RefusesABackupFolderLeftBehind) {
    FakeYum yum;
    RepoHost host;
    // This is the very name run would use for its own backup with this node, so the two collide.
    std::filesystem::create_directories(host.repos / "7-10.0.0.5-migrate-backup");
    write(host.repos / "7-10.0.0.5-migrate-backup" / "old.repo", "[old]\n");
    Node node = yum_node(kUserRepo);
    const auto before = tree(host.repos);
    const ReturnMessage r = CheckRepoYumActor::run(node);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(tree(host.repos), before);
    // The leftover may hold the host's real files from an interrupted run, so it must not be
    // reused, emptied or removed.
    EXPECT_EQ(read_text(host.repos / "7-10.0.0.5-migrate-backup" / "old.repo"), "[old]\n");
}

TEST(CheckRepoYumActor, NamesFromTheNodeStayOneComponent) {
    FakeYum yum;
    RepoHost host;
    Node node = yum_node(kUserRepo);
    // Slashes and parent steps in the name could lead out of the repository folder if it were
    // joined to a path as it stands.
    node["repo_info"]["repo_name"] = "../../evil.repo";
    const auto before = tree(host.repos);
    EXPECT_FALSE(CheckRepoYumActor::run(node).result);
    EXPECT_EQ(tree(host.repos), before);
    // Looks one level above yum.repos.d, which the comparison of that folder does not cover.
    EXPECT_FALSE(std::filesystem::exists(host.root.path() / "evil.repo"));
}

TEST(CheckRepoYumActor, TextTests) {
    // The two messages run together without a separator, yet both names are found and joined with
    // a comma.
    EXPECT_EQ(CheckRepoYumActor::find_repetition_repository(
                  "Repository base is listed more than once in the configurationRepository updates is listed more "
                  "than once in the configuration"),
              "noirasseT#CheckRepoYumActor_failed_reason_3noirasseT#base, updates");
    // True means the repeated-repository message was found, not that yum succeeded.
    EXPECT_TRUE(CheckRepoYumActor::check_yum_result("x Repository a is listed more than once in the configuration"));
    EXPECT_FALSE(CheckRepoYumActor::check_yum_result("time out"));
    // A line break between the name and the phrase prevents a match, and so does the reversed
    // order in the next check.
    EXPECT_FALSE(CheckRepoYumActor::check_yum_result("Repository a\nis listed more than once in the configuration"));
    EXPECT_FALSE(CheckRepoYumActor::check_yum_result("is listed more than once in the configuration Repository a"));
    // Names end at a blank; pieces without one give none; any length of outside text.
    EXPECT_EQ(CheckRepoYumActor::find_repetition_repository("Repository\tx_1 y Repository z-2 q Repository w"),
              "noirasseT#CheckRepoYumActor_failed_reason_3noirasseT#x_1");
    // A matcher that recurses for each character can run out of stack on a name this long, so both
    // helpers must cope with it.
    const std::string long_line =
        "Repository " + std::string(200000, 'r') + " is listed more than once in the configuration";
    EXPECT_TRUE(CheckRepoYumActor::check_yum_result(long_line));
    EXPECT_EQ(CheckRepoYumActor::find_repetition_repository(long_line),
              "noirasseT#CheckRepoYumActor_failed_reason_3noirasseT#" + std::string(200000, 'r'));
    // Empty text passes. A repeated address passes if its second section is disabled or writes
    // blanks around the equals sign, and fails if both are plain and enabled. A section without
    // any baseurl fails too.
    struct Case {
        std::string text;
        bool passed;
    } cases[] = {
        {"", true},
        {"[a]\nbaseurl=file:///r/\n[b]\nbaseurl=file:///r/\nenabled=0\n", true},
        {"[a]\nbaseurl=file:///r/\n[b]\nbaseurl = file:///r/\n", true},
        {"[a]\nbaseurl=file:///r/\n[b]\nbaseurl=file:///r/\n", false},
        {"[a]\nname=a\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckRepoYumActor::check_duplicated_baseurl(c.text).first, c.passed) << c.text;
}

TEST(CheckRepoCurlActor, NoBaseAddressOrAnOddSchemeFails) {
    TempDir conf("curl-conf");
    CheckRepoCurlActor::CONFIG_DIR() = conf.str();
    Node none{{"source_system_version", "CentOS Linux release 7.9"}, {"upgrade_scheme", 2}};
    EXPECT_FALSE(CheckRepoCurlActor::run(none).result);
    // The list is well formed, but a file address is not accepted as a source to fetch.
    Node odd{{"source_system_version", "CentOS"}, {"repo_info", {{"baseurl", {"file:///etc/"}}}}};
    EXPECT_FALSE(CheckRepoCurlActor::run(odd).result);
    // With upgrade_scheme 1 the missing repo_info does not matter, whereas with 2 above it fails
    // the check.
    Node dnf{{"upgrade_scheme", 1}};
    EXPECT_TRUE(CheckRepoCurlActor::run(dnf).result);
}

// A repository value of another type stops the check, which names the value, the type it wants
// and where it comes from; nothing is fetched.
TEST(CheckRepoCurlActor, AValueOfAnotherTypeIsNamedNotTheNetwork) {
    TempDir conf("curl-conf");
    CheckRepoCurlActor::CONFIG_DIR() = conf.str();
    vx::test::FakeTools tools;
    tools.tool("curl", "");
    const std::string where =
        "; the checks take it from the node file of pre-env-check -er NODE.json (env-check -t TASK gives no node "
        "values)";
    struct Case {
        base::json::Value repo_info;
        std::string cause;
    };
    // The wrong type sits at two depths: repo_info itself, then baseurl within a proper map. The
    // message has to name the full path, as in repo_info.baseurl.
    const std::vector<Case> cases{
        {"http://mirror/os/x86_64/",
         "the node value repo_info is a text, it wants a map: the target repository: baseurl, repo_name and "
         "repo_conf" +
             where},
        {base::json::Value{{"baseurl", "http://mirror/os/x86_64/"}},
         "the node value repo_info.baseurl is a text, it wants a list: the target repository's addresses, e.g. "
         "[\"http://mirror/os/x86_64/\"]" +
             where},
    };
    for (const Case& c : cases) {
        Node node{{"source_system_version", "CentOS"}, {"upgrade_scheme", 2}, {"repo_info", c.repo_info}};
        std::string error;
        // A run that returns normally leaves error empty, which the assertion after the block
        // turns into a failure.
        try {
            CheckRepoCurlActor::run(node);
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
        ASSERT_FALSE(error.empty()) << c.repo_info.dump();
        // Works out the message from the actor's class, the node and the exception text together,
        // so the exception alone need not carry the full wording.
        const auto fault = node_value_fault(actor_class<CheckRepoCurlActor>(), node, error);
        // A missing fault becomes an empty text, so the comparison fails cleanly instead of
        // reading an empty optional.
        EXPECT_EQ(fault ? fault->text : std::string(), c.cause);
        EXPECT_FALSE(tools.ran("curl"));
    }
}

// A SUSE source refreshes its own repositories with zypper before the target is fetched; a
// refresh that fails or reports an error refuses it without fetching.
TEST(CheckRepoCurlActor, SuseSourcesRefreshTheirRepositoriesFirst) {
    TempDir conf("curl-conf");
    CheckRepoCurlActor::CONFIG_DIR() = conf.str();
    vx::test::FakeTools tools;
    tools.tool("curl", "");
    // The reason is compared with failed_reason, which carries a text on success as well.
    struct Case {
        std::string release;
        std::string zypper_out;
        int zypper_status;
        bool zypper_runs;
        std::string reason;
    };
    const std::string refused = "noirasseT#CheckRepoCurlActor_failed_reason_1noirasseT#";
    const std::string passed = "noirasseT#CheckRepoCurlActor_successful_reason_1noirasseT#";
    // Status 0 is not enough: an error in the output, or the warning that no repositories are
    // enabled, also refuses. The CentOS row sets status 4 and still passes, because zypper is not
    // run there.
    const std::vector<Case> cases{
        {"SUSE Linux Enterprise Server 11 SP4", "All repositories have been refreshed.\n", 0, true, passed},
        {"SLES 12 SP5", "All repositories have been refreshed.\n", 0, true, passed},
        {"SUSE Linux Enterprise Server 12", "", 4, true, refused},
        {"SUSE Linux Enterprise Server 12",
         "Repository 'x' is invalid.\nSome of the repositories have not been "
         "refreshed because of an error.\n",
         0, true, refused},
        {"SUSE Linux Enterprise Server 12", "Warning: There are no enabled repositories defined.\n", 0, true, refused},
        {"CentOS Linux release 7.9", "", 4, false, passed},
    };
    for (const Case& c : cases) {
        // Drops the calls of the previous case; otherwise the CentOS row would still see the
        // zypper runs before it.
        tools.forget();
        tools.tool("zypper", c.zypper_out, "", c.zypper_status);
        Node node{{"real_source_system_version", c.release},
                  {"upgrade_scheme", 2},
                  {"repo_info", {{"baseurl", {"http://127.0.0.1:1/os/"}}}}};
        const ReturnMessage r = CheckRepoCurlActor::run(node);
        EXPECT_EQ(r.failed_reason, c.reason) << c.release << " " << c.zypper_out;
        EXPECT_EQ(tools.ran("zypper"), c.zypper_runs) << c.release;
        // The fetch must happen exactly when the refresh was accepted, so a refusal has to come
        // before curl.
        EXPECT_EQ(tools.ran("curl"), c.reason == passed) << c.release << " " << c.zypper_out;
    }
}

TEST(ScratchFolder, MadeEmptyAndRefusedNames) {
    TempDir root("scratch");
    REPODATA_ROOT() = root.str() + "/";
    Node node{{"id", "host7"}, {"ip_address", "10.0.0.5"}};
    // A folder of that name with content already exists, so the helper must empty it and not
    // merely create it.
    std::filesystem::create_directories(root.path() / "host7-10.0.0.5-repodata" / "old");
    auto [path, verdict] = LibsolvUpgradeCheckActor::create_store_repodata_path(node);
    EXPECT_EQ(path, root.str() + "/host7-10.0.0.5-repodata");
    EXPECT_TRUE(verdict.result);
    EXPECT_TRUE(std::filesystem::is_empty(path));
    LibsolvUpgradeCheckActor::delete_store_repodata_path(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    // An id with a slash and a parent step would lead out of the root; the helper answers with an
    // empty path and a failed verdict.
    Node bad{{"id", "../x"}, {"ip_address", "1"}};
    auto [bad_path, bad_verdict] = ProcessorArchitectureCheckActor::create_store_repodata_path(bad);
    EXPECT_EQ(bad_path, "");
    EXPECT_FALSE(bad_verdict.result);
    EXPECT_TRUE(bad_verdict.failed_reason.starts_with("noirasseT#ProcessorArchitectureCheckActor_failed_reason_6"));
}

TEST(LibsolvUpgradeCheckActor, VersionOrder) {
    using probe::check::VersionMap;
    // Arguments are epoch, version and release, each already split into parts.
    auto rec = [](std::vector<std::string> e, std::vector<std::string> v, std::vector<std::string> r) {
        return VersionMap{std::move(e), std::move(v), std::move(r)};
    };
    // Splits at dots and dashes and also between letters and digits, so el8 becomes el and 8.
    EXPECT_EQ(LibsolvUpgradeCheckActor::split_version("0.7.4-1.el8"),
              (std::vector<std::string>{"0", "7", "4", "1", "el", "8"}));
    // Zeros at the end are dropped, so 2.0.0 and 2 compare as equal.
    EXPECT_EQ(LibsolvUpgradeCheckActor::split_version("2.0.0"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(LibsolvUpgradeCheckActor::split_epoch("  "), std::vector<std::string>{});
    // Numeric parts compare as numbers: 4 is below 20, though it sorts after it as text. A missing
    // epoch equals 0, and epoch 1 beats version 9 without one. A release beats no release, and el
    // sorts before fc. Two empty records fail even >=, while a blank operator accepts any order,
    // here 1 against 2.
    struct Case {
        VersionMap target;
        std::string op;
        VersionMap src;
        bool result;
    } cases[] = {
        {rec({}, {"0", "7", "20"}, {"1", "el", "8"}), ">=", rec({}, {"0", "7", "19"}, {"1", "el", "8"}), true},
        {rec({}, {"0", "7", "4"}, {"1"}), ">=", rec({}, {"0", "7", "20"}, {"1"}), false},
        {rec({"0"}, {"1"}, {}), "=", rec({}, {"1"}, {}), true},
        {rec({"1"}, {"1"}, {}), ">=", rec({}, {"9"}, {}), true},
        {rec({}, {"1"}, {"1", "el", "8"}), ">", rec({}, {"1"}, {}), false},
        {rec({}, {"1"}, {"el"}), "<", rec({}, {"1"}, {"fc"}), true},
        {rec({}, {}, {}), ">=", rec({}, {}, {}), false},
        {rec({}, {"1"}, {}), " ", rec({}, {"2"}, {}), true},
    };
    for (auto& c : cases)
        EXPECT_EQ(LibsolvUpgradeCheckActor::compare_version(c.target, c.op, c.src), c.result) << c.op;
}

TEST(ProcessorArchitectureCheckActor, BaseAddressesDecideWithoutADownload) {
    Node none = base::json::Value::object();
    EXPECT_TRUE(ProcessorArchitectureCheckActor::run(none).failed_reason.starts_with(
        "noirasseT#ProcessorArchitectureCheckActor_failed_reason_1"));
    // One address that lacks the host's architecture is enough to fail, although the other one
    // fits.
    Node other{{"system_detail_info", {{"systemStructure", "x86_64"}}},
               {"repo_info", {{"baseurl", {"http://h/os/x86_64/", "http://h/os/AArch64/"}}}}};
    EXPECT_TRUE(ProcessorArchitectureCheckActor::run(other).failed_reason.starts_with(
        "noirasseT#ProcessorArchitectureCheckActor_failed_reason_2"));
    // Letter case is ignored, so aarch64 matches AARCH64.
    Node same{{"system_detail_info", {{"systemStructure", "aarch64"}}},
              {"repo_info", {{"baseurl", {"http://h/AARCH64/"}}}}};
    EXPECT_TRUE(ProcessorArchitectureCheckActor::run(same).result);
    // Returns the addresses that do not name the architecture. The rpm address names none at all
    // and is therefore listed.
    EXPECT_EQ(ProcessorArchitectureCheckActor::check_not_include_local_arch("x86_64",
                                                                            {"http://h:1/rpm/", "http://h/X86_64/"}),
              std::vector<std::string>{"http://h:1/rpm/"});
}

}  // namespace
}  // namespace vx::env_check
