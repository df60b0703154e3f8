// The package download against real packages served on 127.0.0.1 by the fixture builder and
// fetched with the real wget: a whole download, a file corrupted once, a missing package, an
// empty server and one that is down; the settings' bounds and the verification rules.

#include "uplift_probe/download/upgrade_pkg_download.hpp"
#include "uplift_probe/download/pkg_download_check.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include <regex>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"
#include "support/fake_tools.hpp"
#include "support/fixture_server.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace vx::probe::download {
namespace {

namespace stdfs = std::filesystem;
using probe::testing::LogCapture;
using probe::testing::TempDir;
using probe::testing::write_text;

// The sample is built once for the suite, before a server runs, so its package URLs carry this
// prefix until result_file() swaps in the address of the server a test has started.
constexpr const char* kPlaceholder = "http://vx-placeholder/";

using Server = vx::test::FixtureServer;

// Tests check the returned pointer before they read its url. A file named in `corrupt_once` comes
// damaged the first time, so a second fetch of it can verify; one named in `stall` hangs half
// sent.
std::unique_ptr<Server> serve(const stdfs::path& folder, const std::vector<std::string>& corrupt_once = {},
                              const std::vector<std::string>& stall = {}) {
    return vx::test::serve_folder(folder, corrupt_once, stall);
}

// One sample repository is shared by the whole suite and only read, while each test gets its own
// dir_ with config/const.conf, the check result and the download folder dl. A test therefore
// starts a server, writes a result that points at it and builds the download from both.
class DownloadTest : public ::testing::Test {
  protected:
    // The sample holds three packages and a check result that also names a fourth one, vxdl-gone,
    // which the repository lacks. When the tools are missing sample_ stays null, and SetUp() turns
    // that into a skip for each test.
    static void SetUpTestSuite() {
        sample_ = vx::test::make_sample(
            "vx-test", {"wget", "createrepo_c", "rpmbuild"},
            {"python3", std::string(VX_SOURCE_DIR) + "/tests/uplift_probe/download/download_sample.py", "{}", "3",
             kPlaceholder, "--missing", "vxdl-gone-1.0-1.noarch.rpm"});
    }
    static void TearDownTestSuite() { sample_.reset(); }
    void SetUp() override {
        if (!sample_)
            GTEST_SKIP() << "wget, createrepo_c or rpmbuild missing";
        // The retry limit of 2 shows up again in the error text the missing-package test expects,
        // so the two must change together.
        write_text(dir_ / "config" / "const.conf",
                   "[download_rpm]\ndownload_retry_max = 2\ndownload_wait_time = 60\n"
                   "[download]\ncheck_certificate = true\n");
    }

    // The file is loaded anew on each call, so a test may change the value it gets without
    // touching the shared sample.
    static base::json::Value result(bool with_missing) {
        base::json::Value r = base::json::load_file(sample_->path() / "check_result.json");
        if (!with_missing) {
            // The absent package has to leave both the name list and the URL map; left in the list
            // alone, it would still be asked for. std::remove only shifts the kept names forward,
            // and erase then cuts off the tail.
            auto& names = r["dest_extra_install_pkg"];
            names.erase(std::remove(names.begin(), names.end(), base::json::Value("vxdl-gone-1.0-1.noarch.rpm")),
                        names.end());
            r["dest_pkg_url"].erase("vxdl-gone-1.0-1.noarch.rpm");
        }
        return r;
    }
    // The check result with its URLs below `base`, written into the test's folder.
    std::string result_file(const std::string& base, bool with_missing = false,
                            const std::function<void(base::json::Value&)>& edit = {}) {
        // The URLs are rewritten first and `edit` runs last, so an edit sees the final entries and
        // nothing overwrites what it sets.
        base::json::Value r = result(with_missing);
        for (auto& [name, entry] : r["dest_pkg_url"].items())
            entry["url"] = base::text::replace(entry["url"].get<std::string>(), kPlaceholder, base);
        if (edit)
            edit(r);
        // There is one fixed path per test: a second call replaces the first result, which is how
        // the looping tests give each case its own input.
        const std::string path = (dir_ / "check_result.json").string();
        write_text(path, base::json::dumps(r));
        return path;
    }
    // Names come in the order of the check result, not sorted, and without the absent package.
    // Tests that compare them with rpm_files() have to sort them first.
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        const base::json::Value r = result(false);
        for (const auto& n : r["dest_extra_install_pkg"])
            out.push_back(n.get<std::string>());
        return out;
    }
    // Directory order is unspecified, so the names are sorted to make the comparison with an
    // expected list stable.
    std::vector<std::string> rpm_files() const {
        std::vector<std::string> out;
        for (const std::string& name : base::fs::listdir((dir_ / "dl").string()))
            if (base::text::endswith(name, ".rpm"))
                out.push_back(name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The constructor already reads const.conf from the config folder and throws on a value out of
    // bounds, so SetUp() must have written that file before. Fetching starts only with
    // pkg_download().
    UpgradePkgDownload make(const std::string& result_path) {
        return UpgradePkgDownload(result_path, (dir_ / "dl").string(), dir_ / "config");
    }

    static inline std::unique_ptr<vx::test::TempDir> sample_;
    TempDir dir_;
};

// An interrupt while a batch downloads: the package being fetched is half written under its
// final name; the program ends with 128 + SIGTERM and leaves neither its work folder nor the list
// nor any package of the batch, and the next run fetches them all.
TEST_F(DownloadTest, InterruptLeavesNoPackageOfTheBatchAndNoWorkFolder) {
    // Stalling the last name means the other packages of the batch may already be complete when
    // the signal comes, so the clean-up has to take finished files as well as the half written
    // one.
    const std::string stalled = names().back();
    auto server = serve(sample_->path() / "repo", {}, {stalled});
    ASSERT_TRUE(server);
    const std::string result = result_file(server->url);
    const stdfs::path work = dir_ / "work";
    const pid_t child = ::fork();
    // The download runs in a child because the interrupt ends the whole process. Should
    // pkg_download() return instead, the child leaves with status 0, which the check on the exit
    // status below rejects.
    if (child == 0) {
        base::interrupt::install("download-test");
        PathGenerator::setup(work);
        make(result).pkg_download();
        ::_exit(0);
    }
    // Until wget has begun the stalled file (bounded: the server answers at once).
    for (int i = 0; i < 400 && !stdfs::exists(dir_ / "dl" / stalled); ++i)
        ::usleep(50 * 1000);
    // The wait lasts at most 400 times 50 ms, 20 seconds. The file must exist before the signal is
    // sent, or the interrupt would hit the program outside the fetch that is to be tested.
    ASSERT_TRUE(stdfs::exists(dir_ / "dl" / stalled));
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFEXITED tells an orderly exit from a death by the signal itself: the handler has to clean
    // up and then exit with 128 + 15 = 143, while an unhandled SIGTERM would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(rpm_files().empty());
    EXPECT_FALSE(stdfs::exists(dir_ / "dl" / "download_url.txt"));
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(work))
        left.push_back(entry.path().filename().string());
    // The streamed left.front() is evaluated only when the expectation fails, which means only
    // when there is an entry to show.
    EXPECT_TRUE(left.empty()) << left.front();

    server->stop();
    // The second run needs a server that does not stall. It has its own address, so the check
    // result is written again with the new URLs.
    auto whole = serve(sample_->path() / "repo");
    ASSERT_TRUE(whole);
    UpgradePkgDownload again = make(result_file(whole->url));
    EXPECT_TRUE(again.pkg_download());
    EXPECT_EQ(rpm_files().size(), names().size());
}

TEST_F(DownloadTest, AllPackagesVerifiedWithFileModes) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    UpgradePkgDownload d = make(result_file(server->url));
    LogCapture log;
    EXPECT_TRUE(d.pkg_download());
    // The count covers verified packages, here the three that the sample holds once the absent one
    // is taken out of the result.
    EXPECT_EQ(d.cnt_pkg, 3);
    std::vector<std::string> expected = names();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rpm_files(), expected);
    // Mode 0640 gives the owner read and write, the group read and others nothing. It is checked
    // on each package, not on a sample of them.
    for (const std::string& name : expected)
        EXPECT_EQ(probe::testing::mode_of(dir_ / "dl" / name), 0640u) << name;
    EXPECT_FALSE(stdfs::exists(dir_ / "dl" / "download_url.txt"));
    // This message belongs to a first pass that verified everything. Finding it shows that the
    // success did not come by way of a retry.
    const auto info = log.messages("INFO");
    EXPECT_NE(
        std::find(info.begin(), info.end(), "all pkgs sha256 check success and no need to retry download, num: 3"),
        info.end());
}

// The free-space check before any fetch, on a file system that shows 10240 KB available: the
// packages must stay below it less the 5120 KB reserve.
TEST_F(DownloadTest, TooLittleFreeSpaceRefusesBeforeAnyFetch) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    const std::string dl = (dir_ / "dl").string();
    struct Case {
        std::int64_t need;    // the packages' summed size_package
        bool readable;        // false: the folder's file system cannot be read
        std::string refusal;  // empty: the download goes on
    };
    // The limit is 10485760 - 5242880 = 5242880 bytes and is exclusive: one byte less goes on, the
    // exact value is refused. A need equal to all the available space gets a different message,
    // and an unreadable file system refuses even 1024 bytes.
    const std::vector<Case> cases{
        {5242879, true, ""},
        {5242880, true,
         "Need: 5120.0 KB, Available:10240.0 KB, the remaining space is too small, please remain extra 5120.0 KB "
         "at least"},
        {10485760, true,
         "Need: 10240.0 KB, Available:10240.0 KB, size of [" + dl +
             "] is too small to download pkgs, and please remain extra 5120.0 KB at least"},
        {1024, false, "get download dir space fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.need);
        // The hook is static and stands in for the real file system query. It captures the current
        // case by reference, so it is set anew in each turn of the loop.
        PkgDownloadCheck::read_fs_usage = [&](const std::string& path) {
            if (!c.readable)
                throw base::fs::OsError(EIO, path);
            base::fs::FsUsage usage;
            // 2560 blocks of 4096 bytes are 10485760 bytes, the 10240 KB the messages name. Were
            // blocks_free used instead, the space would come to about 390 MB and the refused sizes
            // would pass.
            usage.fragment_size = 4096;
            usage.blocks_available = 2560;
            usage.blocks_free = 99999;  // what only root may write is no room
            return usage;
        };
        UpgradePkgDownload d = make(result_file(server->url, false, [&](base::json::Value& r) {
            // The need is spread over three entries so that only their sum reaches the limit: for
            // 5242879 the first gets 5242877 and the other two get 1 each.
            std::int64_t left = c.need;
            for (auto& [name, entry] : r["dest_pkg_url"].items()) {
                entry["size_package"] = left > 2 ? left - 2 : 1;
                left = 1;
            }
        }));
        LogCapture log;
        EXPECT_EQ(d.pkg_download(), c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(rpm_files().size(), names().size());
            continue;
        }
        // The first case left its three packages in this same folder. That it is empty now shows
        // that old packages are cleared before the space check refuses.
        EXPECT_TRUE(rpm_files().empty());
        const auto errors = log.messages("ERROR");
        // The particular reason is logged just before the general one, so it is the last but one.
        // The size is asserted first because the index would wrap around on a shorter list.
        ASSERT_GE(errors.size(), 2u);
        EXPECT_EQ(errors[errors.size() - 2], c.refusal);
        EXPECT_EQ(errors.back(), "the disk capacity of the package download directory is not enough");
    }
    // The hook is shared by the whole program and refers to variables of this test, so it has to
    // be cleared before another download uses it.
    PkgDownloadCheck::read_fs_usage = nullptr;
}

TEST_F(DownloadTest, CorruptedFileIsFetchedAgainAndVerified) {
    const std::string first = names().front();
    auto server = serve(sample_->path() / "repo", {first});
    ASSERT_TRUE(server);
    UpgradePkgDownload d = make(result_file(server->url));
    LogCapture log;
    EXPECT_TRUE(d.pkg_download());
    // The total is three again after the second fetch: a package that failed once and then
    // verified is counted once.
    EXPECT_EQ(d.cnt_pkg, 3);
    // The warning is matched by its beginning only, up to the bracket. It proves that the damaged
    // file was noticed and did not simply pass.
    const auto warnings = log.messages("WARNING");
    EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                           [&](const std::string& w) { return base::text::startswith(w, first + " sha256["); }),
              warnings.end());
    const auto info = log.messages("INFO");
    EXPECT_NE(std::find(info.begin(), info.end(), "pkgs retry download complete and sha256 check success, num: 3"),
              info.end());
}

TEST_F(DownloadTest, MissingPackageFailsAfterTheRetriesAndLeavesNoUnverifiedFile) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    // With `true` the result keeps the absent package and its URL, so the server is asked for a
    // file it does not have.
    UpgradePkgDownload d = make(result_file(server->url, true));
    LogCapture log;
    EXPECT_FALSE(d.pkg_download());
    // One package that cannot be had fails the whole call, yet the other three stay verified and
    // counted. pkg_list_set then holds exactly the names that are still open.
    EXPECT_EQ(d.cnt_pkg, 3);
    EXPECT_EQ(d.pkg_list_set, std::set<std::string>{"vxdl-gone-1.0-1.noarch.rpm"});
    EXPECT_FALSE(base::fs::lexists((dir_ / "dl" / "vxdl-gone-1.0-1.noarch.rpm").string()));
    const auto errors = log.messages("ERROR");
    // The limit of 2 comes from the configuration written in SetUp(). The summary must appear
    // once, not once for each attempt.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "pkgs retry download 2 times but fail"), 1);
    EXPECT_EQ(errors.back(), "fail to download pkg");
}

TEST_F(DownloadTest, PackageNamesThatLeaveTheFolderAreRefused) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    const std::string outside = (dir_ / "outside.rpm").string();
    // The relative and the absolute name both lead to the same file next to dl. The empty name and
    // \"..\" would stand for a folder instead of a file.
    for (const std::string& bad : std::vector<std::string>{"../outside.rpm", outside, "", ".."}) {
        // The file is written again for each name, so damage done in one turn cannot hide in the
        // next.
        write_text(outside, "keep me\n");
        UpgradePkgDownload d = make(
            result_file(server->url, false, [&](base::json::Value& r) { r["dest_extra_install_pkg"].push_back(bad); }));
        LogCapture log;
        EXPECT_FALSE(d.pkg_download()) << bad;
        EXPECT_EQ(vx::test::read_text(outside), "keep me\n") << bad;
        // The other names in the list are good, but none of them is fetched: one bad name refuses
        // the whole list.
        EXPECT_TRUE(rpm_files().empty()) << bad;
        const auto errors = log.messages("ERROR");
        ASSERT_FALSE(errors.empty()) << bad;
        EXPECT_NE(errors.back().find("which is no plain file name"), std::string::npos) << errors.back();
    }
}

TEST_F(DownloadTest, EmptyAndDownServersFail) {
    TempDir empty;
    auto empty_server = serve(empty.path());
    ASSERT_TRUE(empty_server);
    auto down = serve(empty.path());
    ASSERT_TRUE(down);
    // The address is copied while the server still runs. Once it has stopped nothing listens on
    // that port, and the connection is refused.
    const std::string down_url = down->url;
    down->stop();
    // The cause is logged once, as the repository fetches name it, and is the download's failure.
    const std::string host = down_url.substr(7, down_url.find('/', 7) - 7);
    const std::vector<std::pair<std::string, std::string>> cases{
        {empty_server->url,
         "^the repository server answers HTTP 404 for packages the check result names \\(the "
         "batch of " +
             empty_server->url + ".*\\): was the repository changed since the check\\?$"},
        {down_url, "^connection refused by " + host + ": is the repository server running and listening there\\?$"},
    };
    for (const auto& [url, cause] : cases) {
        SCOPED_TRACE(url);
        UpgradePkgDownload d = make(result_file(url));
        LogCapture log;
        EXPECT_FALSE(d.pkg_download());
        EXPECT_EQ(d.cnt_pkg, 0);
        EXPECT_TRUE(rpm_files().empty());
        const auto errors = log.messages("ERROR");
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "fail to download pkg");
        EXPECT_TRUE(std::regex_search(d.failure, std::regex(cause))) << d.failure;
        const auto warnings = log.messages("WARNING");
        // The warning must be the very text kept in `failure`, and a count of one rules out a
        // repeat for each package or retry.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), d.failure), 1) << d.failure;
    }
}

TEST_F(DownloadTest, EmptyDigestNeverVerifiesAndCaseDoesNotMatter) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    const std::string first = names().front();
    // The recorded checksum of the first package in capitals, the second one's empty.
    UpgradePkgDownload d = make(result_file(server->url, false, [&](base::json::Value& r) {
        // The edit changes checksums only. The files on the server stay good, so what fails here
        // fails through the comparison alone.
        auto& urls = r["dest_pkg_url"];
        urls[first]["checksum"] = base::text::upper(urls[first]["checksum"].get<std::string>());
        urls[names()[1]]["checksum"] = "";
    }));
    EXPECT_FALSE(d.pkg_download());
    // The package with the capital letters is not among the open ones, so hex digits compare
    // without regard to case. The one with the empty checksum stays open and its file is removed.
    EXPECT_EQ(d.pkg_list_set, std::set<std::string>{names()[1]});
    EXPECT_EQ(d.cnt_pkg, 2);
    EXPECT_FALSE(base::fs::lexists((dir_ / "dl" / names()[1]).string()));
    // A file that cannot be read yields an empty digest. That is why an empty recorded checksum
    // may never count as a match: two empty strings would otherwise verify a missing file.
    EXPECT_EQ(UpgradePkgDownload::_get_sha256_by_calculation((dir_ / "dl" / "none.rpm").string()), "");
}

TEST_F(DownloadTest, StrayNamesAndLinksDoNotBreakThePass) {
    auto server = serve(sample_->path() / "repo");
    ASSERT_TRUE(server);
    UpgradePkgDownload d = make(result_file(server->url));
    // The steps are called one by one, in place of pkg_download(), so that foreign files can be
    // put into the folder between the fetch and the checksum pass. Cleaning has to come first, as
    // it would remove them.
    d._clean_download_dir();
    const std::vector<std::string> pkgs = names();
    d._download_pkg_from_url(pkgs, d.probe_outcome_record.stored_packages(outcome::Shape::skip));
    write_text(dir_ / "dl" / "stray name with blanks.rpm", "x");
    write_text(dir_ / "outside.rpm", "y");
    // The link ends in .rpm and points out of the folder. The pass removes the link itself but
    // must leave its target alone, and neither stray may change the result or the count.
    stdfs::create_symlink(dir_ / "outside.rpm", dir_ / "dl" / "link.rpm");
    EXPECT_TRUE(d._check_pkg_sha256(pkgs));
    EXPECT_EQ(d.cnt_pkg, 3);
    EXPECT_FALSE(base::fs::lexists((dir_ / "dl" / "link.rpm").string()));
    EXPECT_TRUE(stdfs::exists(dir_ / "outside.rpm"));
}

TEST_F(DownloadTest, CleaningRemovesPackageFilesOnly) {
    write_text(dir_ / "dl" / "a.rpm", "a");
    write_text(dir_ / "dl" / "b.RPM", "b");
    write_text(dir_ / "dl" / "c.txt", "c");
    stdfs::create_directories(dir_ / "dl" / "d.rpm");
    // The check result does not exist, so the run ends right after the cleaning and whatever
    // changed in the folder is the cleaning's doing.
    UpgradePkgDownload d = make((dir_ / "no-result.json").string());
    LogCapture log;
    EXPECT_FALSE(d.pkg_download());
    EXPECT_EQ(log.messages("ERROR").back(), "fail to get download pkg list");
    EXPECT_FALSE(stdfs::exists(dir_ / "dl" / "a.rpm"));
    // The suffix is compared with its case, so b.RPM stays, and a folder stays even if its name
    // ends in .rpm.
    EXPECT_TRUE(stdfs::exists(dir_ / "dl" / "b.RPM"));
    EXPECT_TRUE(stdfs::exists(dir_ / "dl" / "c.txt"));
    EXPECT_TRUE(stdfs::is_directory(dir_ / "dl" / "d.rpm"));
}

TEST(DownloadChecksumPass, ManyFilesAreEachJudgedByTheirOwnDigest) {
    // Enough files for the pass to hash several at a time; the recorded checksums come from the
    // real sha256sum, and every seventh one is that of other content.
    TempDir dir;
    base::json::Value result = base::json::Value::object();
    base::json::Value& urls = result["dest_pkg_url"] = base::json::Value::object();
    std::vector<std::string> pkgs;
    std::set<std::string> wrong;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "vxmany-" + std::to_string(i) + "-1.0-1.noarch.rpm";
        // Each file has its own length, so no two contents are alike and a digest credited to the
        // wrong file would show. For i = 27 it is 1027 times the letter b.
        write_text(dir / "dl" / name, std::string(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i % 26)));
        const base::process::Result sum = vx::test::run({"sha256sum", "--", (dir / "dl" / name).string()});
        ASSERT_TRUE(sum.ok()) << sum.err;
        // sha256sum prints the 64 hex digits first and the file name after them.
        std::string checksum = sum.out.substr(0, 64);
        // This picks 3, 10, 17 and so on up to 297, 43 files in all, which leaves 257 to verify.
        // The false checksum has the right length, so only its value can give it away.
        if (i % 7 == 3) {
            checksum = std::string(64, 'f');
            wrong.insert(name);
        }
        // The URL is never used, because only the checksum pass is called on files that are
        // already in place.
        urls[name] = {{"url", "http://127.0.0.1:9/" + name}, {"checksum", checksum}};
        pkgs.push_back(name);
    }
    write_text(dir / "r.json", base::json::dumps(result));
    UpgradePkgDownload d((dir / "r.json").string(), (dir / "dl").string(), dir.path());
    LogCapture log;
    EXPECT_FALSE(d._check_pkg_sha256(pkgs));
    EXPECT_EQ(d.cnt_pkg, static_cast<std::int64_t>(pkgs.size() - wrong.size()));
    EXPECT_EQ(d.pkg_list_set, wrong);
    std::set<std::string> warned;
    for (const std::string& w : log.messages("WARNING")) {
        // The package name is what stands before this marker; warnings without it are about
        // something else and are passed over.
        const std::size_t at = w.find(" sha256[");
        if (at != std::string::npos)
            warned.insert(w.substr(0, at));
    }
    EXPECT_EQ(warned, wrong);
    // A file is kept exactly when its checksum matched, so the pass deletes the wrong ones and no
    // others.
    for (const std::string& name : pkgs)
        EXPECT_EQ(stdfs::exists(dir / "dl" / name), !wrong.count(name)) << name;
}

TEST(DownloadSettings, ValuesAndBounds) {
    struct Case {
        std::string section;
        std::int64_t num, retry, wait;
        std::string refused_key;
    };
    // An empty file yields the defaults 200, 3 and 180, and a key that is set changes its own
    // value only. Key names are read without regard to case. Zero and negative values are refused,
    // and for those rows the three numbers are not looked at.
    const std::vector<Case> cases = {
        {"", 200, 3, 180, ""},
        {"[download_rpm]\ndownload_retry_max = 5\n", 200, 5, 180, ""},
        {"[download_rpm]\nDOWNLOAD_PKG_NUM = 50\n", 50, 3, 180, ""},
        {"[download_rpm]\ndownload_pkg_num = 0\n", 0, 0, 0, "download_pkg_num"},
        {"[download_rpm]\ndownload_retry_max = 0\n", 0, 0, 0, "download_retry_max"},
        {"[download_rpm]\ndownload_wait_time = -3\n", 0, 0, 0, "download_wait_time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        TempDir dir;
        write_text(dir / "const.conf", c.section);
        if (!c.refused_key.empty()) {
            // The bounds are enforced in the constructor, so getting past it is already the
            // failure. The message has to name the key at fault.
            try {
                UpgradePkgDownload d((dir / "r.json").string(), (dir / "dl").string(), dir.path());
                ADD_FAILURE() << "accepted";
            } catch (const common::BaseCustomException& e) {
                EXPECT_NE(e.message().find(c.refused_key), std::string::npos) << e.message();
            }
            continue;
        }
        UpgradePkgDownload d((dir / "r.json").string(), (dir / "dl").string(), dir.path());
        EXPECT_EQ(d.download_pkg_num, c.num);
        EXPECT_EQ(d.download_retry_max, c.retry);
        EXPECT_EQ(d.download_wait_time, c.wait);
    }
}

TEST(DownloadPackageList, DistinctNamesOfTheThreeLists) {
    TempDir dir;
    write_text(
        dir / "r.json",
        R"({"dest_extra_install_pkg": ["a.rpm", "b.rpm"], "src_to_dest_pkg": [{"dest_pkg": ["b.rpm", "c.rpm"]}],)"
        R"( "dest_low_version_pkg": [["x.rpm", "a.rpm"], ["y.rpm", "d.rpm"]]})");
    // Names are gathered list by list in order of first appearance. From each pair of
    // dest_low_version_pkg only the second name counts, so x.rpm and y.rpm are left out, and the
    // repeated b.rpm and a.rpm appear once.
    UpgradePkgDownload d((dir / "r.json").string(), (dir / "dl").string(), dir.path());
    EXPECT_EQ(d._get_download_pkg_list(), (std::vector<std::string>{"a.rpm", "b.rpm", "c.rpm", "d.rpm"}));
}

}  // namespace
}  // namespace vx::probe::download
