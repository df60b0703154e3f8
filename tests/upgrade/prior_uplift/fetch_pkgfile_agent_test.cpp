// The pre-upgrade package download against real packages served on 127.0.0.1 by the fixture
// builder and fetched with the real wget (a whole download, a file served corrupted once, a
// stray package file, a missing package without retries), its batches with a wget that records
// its arguments, its settings, and the file conflict check that follows on every source but
// UBUNTU.
#include "upgrade/prior_uplift/fetch_pkgfile_agent.hpp"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"
#include "support/fixture_server.hpp"
#include "support/unit_helpers.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::prior_uplift {
namespace {

namespace stdfs = std::filesystem;
using testing::ActorLogCapture;
using vx::test::TempDir;
using Names = std::vector<std::string>;

// The sample is built once, before a test has a server, so its check result carries this stand-by
// address; args() replaces it with the base address the test passes in.
constexpr const char* kPlaceholder = "http://vx-placeholder/";

std::unique_ptr<vx::test::FixtureServer> serve(const stdfs::path& folder, const Names& corrupt_once = {}) {
    return vx::test::serve_folder(folder, corrupt_once);
}

// Compares whole messages, so a message that merely contains the text does not count as found.
bool contains(const Names& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The tests share one built sample, while each gets its own configuration and workspace folder in
// dir_. The usual order is to start a server, write the settings with conf(), build the arguments
// with args() and then the actor with make().
class DownloadRpmActorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sample_ = vx::test::make_sample(
            "vx-preup-dl-sample", {"wget", "createrepo_c", "rpmbuild"},
            {"python3", std::string(VX_SOURCE_DIR) + "/tests/uplift_probe/download/download_sample.py", "{}", "3",
             kPlaceholder});
    }
    // Frees the shared folder when the suite ends instead of leaving it to static destruction at
    // program exit.
    static void TearDownTestSuite() { sample_.reset(); }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, which is why args() and names() may
        // use sample_ without a null check.
        if (sample_ == nullptr)
            GTEST_SKIP() << "wget, createrepo_c or rpmbuild missing";
        stdfs::create_directories(dir_ / "config");
        stdfs::create_directories(dir_ / "ws" / "pev-upgrade" / "rpms");
        // The tests that look for "times left: 2" depend on this retry maximum.
        conf("[download_rpm]\ndownload_retry_max = 2\ndownload_wait_time = 60\n");
    }
    // Replaces the whole file, so keys set by SetUp and not repeated in `text` are gone. The
    // settings are already fields of a newly built actor, so call this before make().
    void conf(const std::string& text) { vx::test::write_file(dir_ / "config" / "const.conf", text); }

    // The stage's arguments with the sample's check result, its URLs below `base`.
    UpgradeActorArgs args(const std::string& base, const std::string& src_os_type = "UBUNTU") {
        // Loaded anew on each call, so the addresses put in for one server never reach the next
        // set of arguments.
        base::json::Value r = base::json::load_file(sample_->path() / "check_result.json");
        for (auto& [name, entry] : r["dest_pkg_url"].items())
            entry["url"] = base::text::replace(entry["url"].get<std::string>(), kPlaceholder, base);
        UpgradeActorArgs a;
        a.workspace = (dir_ / "ws").string();
        a.target_os_dir = a.workspace;
        a.rpm_dir = (dir_ / "ws" / "pev-upgrade" / "rpms").string();
        a.download_url_path = (dir_ / "ws" / "pev-upgrade" / "download_url.txt").string();
        a.src_os_type = src_os_type;
        // The record is shared as const. A test that needs another one copies the value, edits the
        // copy and sets a new pointer, as the retry test below does.
        a.probe_outcome_record = std::make_shared<const base::json::Value>(std::move(r));
        return a;
    }
    DownloadRpmActor make(const UpgradeActorArgs& a) { return DownloadRpmActor(a, {.config_dir = dir_ / "config"}); }
    static Names names() {
        Names out;
        const base::json::Value r = base::json::load_file(sample_->path() / "check_result.json");
        for (const auto& [name, entry] : r["dest_pkg_url"].items())
            out.push_back(name);
        // Sorted like rpm_files(), since a folder listing has no order to rely on and the two
        // lists are compared element by element.
        std::sort(out.begin(), out.end());
        return out;
    }
    Names rpm_files() const {
        Names out = base::fs::listdir((dir_ / "ws" / "pev-upgrade" / "rpms").string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Null when the sample could not be made, which SetUp turns into a skip.
    static inline std::unique_ptr<TempDir> sample_;
    TempDir dir_{"vx-preup-dl"};
};

// The path without trouble: one download round, checksums that match at once, and no error logged.
TEST_F(DownloadRpmActorTest, AllPackagesVerifiedWithTheirModes) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    DownloadRpmActor actor = make(args(server->url));
    ActorLogCapture log;
    EXPECT_TRUE(actor.run());
    EXPECT_EQ(rpm_files(), names());
    for (const std::string& name : names())
        EXPECT_EQ(vx::test::mode_of(dir_ / "ws" / "pev-upgrade" / "rpms" / name), 0640u) << name;
    // The address list is still there after the run. Its mode 0600 shuts out the group, which may
    // read the packages with their 0640.
    EXPECT_EQ(vx::test::mode_of(dir_ / "ws" / "pev-upgrade" / "download_url.txt"), 0600u);
    const Names info = log.messages("INFO");
    // Guards the fixed indexes and back() below, which would be undefined on a shorter list.
    ASSERT_GE(info.size(), 3u);
    EXPECT_EQ(info[0], std::string(COMMON_DOWNLOAD_STAGE));
    EXPECT_TRUE(info[1].starts_with("the stage start time is:"));
    // The time differs on each run, so only the length is compared: 24 characters of text plus 19
    // of date and time make 43. A change of the time format shows up here.
    EXPECT_EQ(info[1].size(), std::string("the stage start time is:2024-03-01 08:15:00").size());
    EXPECT_TRUE(contains(info, "start to download all dest rpm"));
    EXPECT_TRUE(contains(info, "download progress is 100%"));
    EXPECT_EQ(info.back(), "rpms sha256 check success and no need to retry download, num: 3");
    EXPECT_TRUE(log.messages("ERROR").empty());
}

// wget runs with -c, which keeps the bytes already on disk, so corrupted bytes left in the folder
// would survive a retry. The run can succeed only if the second fetch ends in a file with the
// right checksum.
TEST_F(DownloadRpmActorTest, AFileServedCorruptedOnceIsFetchedWholeAndVerifiedOnRetry) {
    const std::string first = names().front();
    auto server = serve(sample_->path() / "repo", {first});
    ASSERT_TRUE(server);
    DownloadRpmActor actor = make(args(server->url));
    ActorLogCapture log;
    EXPECT_TRUE(actor.run());
    const Names warnings = log.messages("WARNING");
    // This is the complete list of warnings, so exactly one check round failed: first the broken
    // file, then the count, then each name to fetch again as a message of its own.
    const Names expected = {first + " sha256 check fail, rpm maybe broken, check continue...",
                            "1 rpms need to retry download including:", first};
    EXPECT_EQ(warnings, expected);
    const Names info = log.messages("INFO");
    // The count is logged before it is used up: with a maximum of 2 the first retry still says 2.
    EXPECT_TRUE(contains(info, "retry download start...times left: 2"));
    // The number covers all packages of the check result, not just the one that was fetched again.
    EXPECT_EQ(info.back(), "rpms retry download complete and sha256 check success, num: 3");
    EXPECT_EQ(rpm_files(), names());
}

// A file the check result does not name is a different failure from a broken one: downloading
// again could not remove it, so the run ends at once with a single error.
TEST_F(DownloadRpmActorTest, AStrayPackageFileEndsTheCheckWithoutRetry) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    // Written before the run, so it lies among the downloaded packages when the check goes through
    // the folder.
    vx::test::write_file(dir_ / "ws" / "pev-upgrade" / "rpms" / "stray 1.rpm", "not named\n");
    DownloadRpmActor actor = make(args(server->url));
    ActorLogCapture log;
    EXPECT_FALSE(actor.run());
    EXPECT_EQ(log.messages("ERROR"), Names{"stray 1.rpm is illegal, check terminate!"});
    EXPECT_FALSE(contains(log.messages("INFO"), "retry download start...times left: 2"));
}

// A maximum of 0 still allows the first download; it only rules out the rounds after it. One
// package that the server does not have is then enough to fail the run.
TEST_F(DownloadRpmActorTest, NoRetryWithARetryMaximumOfZero) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    conf("[download_rpm]\ndownload_retry_max = 0\n");
    UpgradeActorArgs a = args(server->url);
    // A copy, because the record behind the pointer is const.
    base::json::Value r = *a.probe_outcome_record;
    r["dest_pkg_url"]["vx-gone-1.0-1.noarch.rpm"] = {{"url", server->url + "/vx-gone-1.0-1.noarch.rpm"},
                                                     {"checksum", std::string(64, '0')}};
    a.probe_outcome_record = std::make_shared<const base::json::Value>(r);
    DownloadRpmActor actor = make(a);
    EXPECT_EQ(actor.download_retry_max, 0);
    ActorLogCapture log;
    EXPECT_FALSE(actor.run());
    const Names lines = log.lines();
    // lines() puts the level in front of each message, so this also fixes the order between
    // warnings and the error, which messages() for a single level could not show.
    const Names tail = {"WARNING:1 rpms need to retry download including:", "WARNING:vx-gone-1.0-1.noarch.rpm",
                        "ERROR:rpms retry download 0 times but fail"};
    ASSERT_GE(lines.size(), 3u);
    // Only the end of the log is compared; the download itself logs before it.
    EXPECT_EQ(Names(lines.end() - 3, lines.end()), tail);
}

// Five names in batches of two give three calls of wget, with 2, 2 and 1 names.
TEST_F(DownloadRpmActorTest, BatchesOfTheConfiguredSizeEachWithItsListFile) {
    // A wget that records its arguments and the list file it was given.
    const TempDir bin("vx-fake-wget");
    const std::string record = bin.file("calls");
    // Each call appends its arguments on one line and then the list file, which is the fourth
    // argument after -c, -nv and -i. The last echo ends the list's final line, since the list is
    // written without a newline at its end.
    vx::test::write_file(bin / "wget", "#!/bin/sh\necho \"$*\" >> " + record + "\ncat \"$4\" >> " + record +
                                           "\necho >> " + record + "\nexit 0\n");
    ::chmod(bin.file("wget").c_str(), 0755);
    // The folder goes in front so that this wget is found first; the rest of PATH stays because
    // the script needs cat.
    const vx::test::ScopedEnv path("PATH", bin.str() + ":" + std::getenv("PATH"));
    // The certificate setting sits in a section of its own, [download], and appears as
    // --no-check-certificate in the recorded arguments.
    conf("[download_rpm]\ndownload_pkg_num = 2\ndownload_retry_max = 0\n[download]\ncheck_certificate = FALSE\n");
    DownloadRpmActor actor = make(args("http://h"));
    ActorLogCapture log;
    Names five = {"a.rpm", "b.rpm", "c.rpm", "d.rpm", "e.rpm"};
    base::json::Value urls = base::json::Value::object();
    for (const std::string& n : five)
        urls[n] = {{"url", "http://h/" + n}};
    // An address of another file is refused: wget would keep it under that other name.
    urls["e.rpm"]["url"] = "http://h/a.rpm";
    // Called directly rather than through run(), so no checksum check or retry adds to the log.
    actor._download_rpm_from_url(five, urls);
    const std::string list = (dir_ / "ws" / "pev-upgrade" / "download_url.txt").string();
    const std::string rpms = (dir_ / "ws" / "pev-upgrade" / "rpms").string();
    const std::string argv = "-c -nv -i " + list + " -P " + rpms + " --no-check-certificate";
    // The third list is empty because its only address was refused, yet wget is still called for
    // that batch: arguments, an empty list, and the newline of the script.
    EXPECT_EQ(vx::test::read_file(record), argv + "\nhttp://h/a.rpm\nhttp://h/b.rpm\n" + argv +
                                               "\nhttp://h/c.rpm\nhttp://h/d.rpm\n" + argv + "\n\n");
    // Progress counts names handled, not files received: 2 of 5 is 40%, 4 of 5 is 80%, and the
    // refused e.rpm still brings it to 100%.
    const Names expected = {"download progress is 40%", "download progress is 80%", "download progress is 100%"};
    EXPECT_EQ(log.messages("INFO"), expected);
    EXPECT_EQ(log.messages("ERROR"),
              Names{"refuse the download address 'http://h/a.rpm' of e.rpm: not one web address of that package file"});
    // The list file is rewritten for each batch, so what remains is the empty list of the last
    // one.
    EXPECT_EQ(vx::test::read_file(list), "");

    log.clear();
    // Without names there is no batch, and therefore not even a progress message.
    actor._download_rpm_from_url({}, urls);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DownloadRpmActorTest, SettingsAndTheirRefusals) {
    // The rows also show how names are matched: the key DOWNLOAD_PKG_NUM is accepted in capitals,
    // but the section [Download_RPM] is not, so its retry value is ignored and the default 3
    // stays. Spaces around a value are dropped.
    struct Case {
        const char* text;
        std::int64_t num, retry, wait;
        // Null means the settings are accepted and the three numbers apply; in the other rows the
        // numbers are unused zeros.
        const char* refused;  // the key named in the refusal, "" for an error of the reader
    } cases[] = {
        {"", 200, 3, 180, nullptr},
        {"[download_rpm]\ndownload_retry_max = 5\n", 200, 5, 180, nullptr},
        {"[Download_RPM]\ndownload_retry_max = 5\n", 200, 3, 180, nullptr},
        {"[download_rpm]\nDOWNLOAD_PKG_NUM = 50\n", 50, 3, 180, nullptr},
        {"[download_rpm]\ndownload_wait_time =  600  \n", 200, 3, 600, nullptr},
        {"[download_rpm]\ndownload_retry_max = 0\n", 200, 0, 180, nullptr},
        {"[download_rpm]\ndownload_pkg_num = 0\n", 0, 0, 0, "download_pkg_num"},
        {"[download_rpm]\ndownload_pkg_num = -4\n", 0, 0, 0, "download_pkg_num"},
        {"[download_rpm]\ndownload_wait_time = 1.5\n", 0, 0, 0, ""},
        {"[download_rpm]\ndownload_retry_max = x\n", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        conf(c.text);
        if (c.refused == nullptr) {
            const DownloadRpmActor actor = make(args("http://h"));
            EXPECT_EQ(actor.download_pkg_num, c.num) << c.text;
            EXPECT_EQ(actor.download_retry_max, c.retry) << c.text;
            EXPECT_EQ(actor.download_wait_time, c.wait) << c.text;
        } else if (*c.refused != '\0') {
            try {
                make(args("http://h"));
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const common::BaseCustomException& e) {
                EXPECT_NE(e.message().find(c.refused), std::string::npos) << e.message();
            }
        } else {
            EXPECT_ANY_THROW(make(args("http://h"))) << c.text;
        }
    }
    // A missing file is no error: the defaults apply, as they do for the empty text in the first
    // row.
    stdfs::remove(dir_ / "config" / "const.conf");
    EXPECT_EQ(make(args("http://h")).download_pkg_num, 200);
}

// All three records end the run with one error and before the address list is written.
TEST_F(DownloadRpmActorTest, NothingToDownloadAndNamesThatLeaveTheFolder) {
    for (const char* record : {R"({})", R"({"dest_pkg_url": {}})", R"({"dest_pkg_url": {"../x.rpm": {}}})"}) {
        UpgradeActorArgs a = args("http://h");
        a.probe_outcome_record = std::make_shared<const base::json::Value>(base::json::loads(record));
        DownloadRpmActor actor = make(a);
        ActorLogCapture log;
        EXPECT_FALSE(actor.run()) << record;
        const Names errors = log.messages("ERROR");
        ASSERT_EQ(errors.size(), 1u) << record;
        // The message is fixed only for the two records without packages; the name with ".." has
        // some other single error.
        if (std::string(record).find("..") == std::string::npos) {
            EXPECT_EQ(errors.front(), "dest pkg is none");
        }
        EXPECT_FALSE(base::fs::lexists((dir_ / "ws" / "pev-upgrade" / "download_url.txt").string())) << record;
    }
}

// Only the exact text "UBUNTU", the default of args(), leaves the check out: lower case and an
// empty type both get it.
TEST_F(DownloadRpmActorTest, TheFileConflictCheckFollowsOnEverySourceButUbuntu) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    for (const char* type : {"OTHERS", "ubuntu", ""}) {
        // Emptied for each type, so that every round starts with a download of its own.
        stdfs::remove_all(dir_ / "ws" / "pev-upgrade" / "rpms");
        stdfs::create_directories(dir_ / "ws" / "pev-upgrade" / "rpms");
        UpgradeActorArgs a = args(server->url, type);
        // The conflict check fails on this missing file, and the exception leaving run() is the
        // proof that the check was reached.
        a.check_result_path = dir_.file("missing-check-result.json");
        DownloadRpmActor actor = make(a);
        ActorLogCapture log;
        try {
            actor.run();
            ADD_FAILURE() << "no file conflict check for " << type;
        } catch (const common::BaseCustomException& e) {
            EXPECT_EQ(e.message(), "file " + dir_.file("missing-check-result.json") + " not exists") << type;
        }
        // Logged before the exception, so the failure comes from inside the conflict check and not
        // from the download.
        EXPECT_TRUE(contains(log.messages("INFO"), "start check file conflicts")) << type;
    }
}

}  // namespace
}  // namespace vx::upgrade::prior_uplift
