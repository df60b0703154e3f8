// Target sources fetched ahead of the store's download: a source taken from there leaves the
// store, its solver file and the log as a download in turn leaves them; a source that went wrong
// ahead is fetched in turn as if nothing had been fetched before; whatever is not taken is
// ended and removed.

#include "uplift_probe/datastruct/store_ahead.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "uplift_probe/datastruct/target_repo_test_support.hpp"

namespace vx::probe {
namespace {

using namespace target_repo_testing;
using Names = std::vector<std::string>;

const std::regex kUuid1(R"([0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

std::string without_uuids(const std::string& text) {
    return std::regex_replace(text, kUuid1, "<uuid>");
}

// Every file below a folder, by path relative to it (the folders of sources made uniform), with
// its size and a digest of its content (the map file's text itself).
std::vector<std::pair<std::string, std::string>> tree_of(const stdfs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string content = read_text(entry.path());
        files.emplace_back(without_uuids(stdfs::relative(entry.path(), folder).string()),
                           entry.path().filename() == "url_path.json"
                               ? without_uuids(base::text::replace(content, folder.string(), "<store>"))
                               : fmt::format("{} bytes, {:x}", content.size(), std::hash<std::string>{}(content)));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A program in front of the real one of its name on PATH, for the test's lifetime.
class FrontProgram {
  public:
    FrontProgram(const stdfs::path& bin, const std::string& name, const std::string& body)
        : old_path_(std::getenv("PATH")) {
        write_text(bin / name, "#!/bin/sh\n" + body);
        stdfs::permissions(bin / name, stdfs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    }
    ~FrontProgram() { ::setenv("PATH", old_path_.c_str(), 1); }
    FrontProgram(const FrontProgram&) = delete;
    FrontProgram& operator=(const FrontProgram&) = delete;

  private:
    std::string old_path_;
};

class StoreAheadTest : public ::testing::Test {
  protected:
    DestDatabaseOperate make_store() const { return DestDatabaseOperate(config_.settings(repo2solv_)); }
    std::unique_ptr<StoreAhead> make_ahead(const std::string& sources) const {
        return std::make_unique<StoreAhead>(sources, staging().string(), config_.settings(repo2solv_));
    }
    stdfs::path staging() const { return work_.path() / "staging"; }
    stdfs::path repo_copy(const std::string& name) const {
        const stdfs::path dest = work_.path() / name;
        FixtureRepo::get().copy_to(dest);
        return dest;
    }
    static std::string file_url(const stdfs::path& repo) { return "file://" + repo.string(); }

    // The store, its files and its log lines after a download of `sources` in turn.
    struct Outcome {
        std::vector<std::pair<std::string, std::string>> files;
        Names lines;
    };
    Outcome download(const std::string& sources, const stdfs::path& store, StoreAhead* ahead,
                     bool solver_files = true) {
        log_.clear();
        DestDatabaseOperate target = make_store();
        target.enable_libsolv = solver_files;
        target.ahead = ahead;
        target.add_source(sources, store.string());
        Outcome outcome{tree_of(store), {}};
        for (const std::string& line : log_.lines())
            outcome.lines.push_back(without_uuids(base::text::replace(line, store.string(), "<store>")));
        return outcome;
    }

    StoreConfig config_;
    TempDir work_;
    testing::LogCapture log_;
    std::string repo2solv_ = "/usr/bin/repo2solv";
};

struct TakenCase {
    const char* name;
    int sources;
    bool web;
};

class StoreAheadTaken : public StoreAheadTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(StoreAheadTaken, SourcesTakenAreThoseFetchedInTurn) {
    const TakenCase& c = GetParam();
    std::vector<stdfs::path> repos;
    std::vector<std::unique_ptr<HttpServer>> servers;
    std::string sources;
    for (int i = 0; i < c.sources; ++i) {
        repos.push_back(repo_copy(fmt::format("repo{}", i)));
        std::string url = file_url(repos.back());
        if (c.web) {
            servers.push_back(std::make_unique<HttpServer>(repos.back()));
            url = servers.back()->url();
        }
        sources += (i == 0 ? "" : ",") + url;
    }
    const Outcome in_turn = download(sources, work_.path() / "in-turn", nullptr);

    // Every fetch names the folder it writes to.
    const stdfs::path calls = work_.path() / "calls";
    const std::string record = fmt::format("echo \"$@\" >> '{}'\n", calls.string());
    const FrontProgram cp(work_.path() / "bin", "cp", record + "exec /bin/cp \"$@\"\n");
    const FrontProgram wget(work_.path() / "bin", "wget", record + "exec /usr/bin/wget \"$@\"\n");
    std::unique_ptr<StoreAhead> ahead = make_ahead(sources);
    const Outcome taken = download(sources, work_.path() / "taken", ahead.get());
    EXPECT_EQ(taken.files, in_turn.files);
    EXPECT_EQ(taken.lines, in_turn.lines);
    EXPECT_EQ(taken.files.size(), in_turn.files.size());
    // The sources were fetched ahead only, and nothing of them is left there.
    const std::string fetches = read_text(calls);
    EXPECT_NE(fetches.find(staging().string()), std::string::npos);
    EXPECT_EQ(fetches.find((work_.path() / "taken").string()), std::string::npos) << fetches;
    EXPECT_TRUE(names_in(staging()).empty());
    ahead.reset();
    EXPECT_FALSE(stdfs::exists(staging()));
}

INSTANTIATE_TEST_SUITE_P(Sources, StoreAheadTaken,
                         ::testing::Values(TakenCase{"OneWebSource", 1, true}, TakenCase{"TwoFileSources", 2, false}),
                         [](const ::testing::TestParamInfo<TakenCase>& info) { return info.param.name; });

// A source whose first fetch of a file fails is fetched in turn from the start, with the lines of
// a download in turn; a store that fetches other sources, or no solver files, takes nothing.
TEST_F(StoreAheadTest, WhatIsNotTakenLeavesTheDownloadInTurnAsItIs) {
    const stdfs::path repo = repo_copy("repo");
    const std::string url = file_url(repo);
    const Outcome in_turn = download(url, work_.path() / "in-turn", nullptr);
    const Outcome without_solver_files = download(url, work_.path() / "plain", nullptr, false);

    {
        // The first fetch of the primary file list fails once.
        const stdfs::path marker = work_.path() / "failed-once";
        const FrontProgram cp(work_.path() / "bin", "cp",
                              fmt::format("case \"$1\" in *-primary.xml.gz) [ -e '{0}' ] || "
                                          "{{ touch '{0}'; exit 1; }} ;; esac\nexec /bin/cp \"$@\"\n",
                                          marker.string()));
        std::unique_ptr<StoreAhead> ahead = make_ahead(url);
        const Outcome after_failure = download(url, work_.path() / "failed", ahead.get());
        EXPECT_TRUE(stdfs::exists(marker));
        EXPECT_EQ(after_failure.files, in_turn.files);
        EXPECT_EQ(after_failure.lines, in_turn.lines);
        EXPECT_TRUE(names_in(staging()).empty());
    }
    {
        std::unique_ptr<StoreAhead> ahead = make_ahead(url);
        EXPECT_EQ(download(url, work_.path() / "no-solver-files", ahead.get(), false).lines,
                  without_solver_files.lines);
        // A download that cannot take from there ends what was fetched ahead at once.
        EXPECT_FALSE(stdfs::exists(staging()));
        EXPECT_EQ(download(url + "," + file_url(repo_copy("other")), work_.path() / "other-sources", ahead.get())
                      .files.size(),
                  2 * in_turn.files.size() - 1);
        ahead.reset();
        EXPECT_FALSE(stdfs::exists(staging()));
    }
    {
        // A solver file's run that fails ahead (its findings would name the staging folder) is
        // made again at the solver file's step.
        const stdfs::path repo2solv = work_.path() / "repo2solv";
        write_text(repo2solv, fmt::format("#!/bin/sh\ncase \"$1\" in '{}'/*) echo \"cannot read $1\" >&2; exit 1 ;; "
                                          "esac\nexec /usr/bin/repo2solv \"$@\"\n",
                                          staging().string()));
        stdfs::permissions(repo2solv, stdfs::perms::owner_all);
        repo2solv_ = repo2solv.string();
        const Outcome reference = download(url, work_.path() / "wrapped-in-turn", nullptr);
        std::unique_ptr<StoreAhead> ahead = make_ahead(url);
        const Outcome remade = download(url, work_.path() / "remade", ahead.get());
        EXPECT_EQ(remade.files, reference.files);
        EXPECT_EQ(remade.lines, reference.lines);
        EXPECT_TRUE(names_in(staging()).empty());
        repo2solv_ = "/usr/bin/repo2solv";
    }
    {
        // So is one whose worker throws, and the staged names go with it at once.
        StoreSettings settings = config_.settings(repo2solv_);
        int thrown = 0;
        settings.early_solver_file_runner = [&thrown](const Names&, const std::function<void(pid_t)>&,
                                                      const std::function<void(pid_t)>&) -> common::CommandResult {
            ++thrown;
            throw std::runtime_error("no worker");
        };
        StoreAhead ahead(url, staging().string(), settings);
        const Outcome remade = download(url, work_.path() / "remade-after-throw", &ahead);
        EXPECT_EQ(thrown, 1);
        EXPECT_EQ(remade.files, in_turn.files);
        EXPECT_EQ(remade.lines, in_turn.lines);
        EXPECT_TRUE(names_in(staging()).empty());
    }
}

// A fetch ahead that is never taken is ended at once, its program with it, and removed.
TEST_F(StoreAheadTest, FetchNotTakenIsEndedAndRemoved) {
    const stdfs::path repo = repo_copy("repo");
    const stdfs::path pid_file = work_.path() / "stalled.pid";
    const FrontProgram cp(work_.path() / "bin", "cp",
                          fmt::format("case \"$1\" in */repomd.xml) echo $$ > '{}'; exec sleep 60 ;; esac\n"
                                      "exec /bin/cp \"$@\"\n",
                                      pid_file.string()));
    auto ahead = make_ahead(file_url(repo));
    for (int i = 0; i < 400 && !stdfs::exists(pid_file); ++i)
        ::usleep(10 * 1000);
    ASSERT_TRUE(stdfs::exists(pid_file));
    ::usleep(50 * 1000);
    const auto start = std::chrono::steady_clock::now();
    ahead.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(stdfs::exists(staging()));
    const pid_t stalled = std::stoi(read_text(pid_file));
    EXPECT_EQ(::kill(stalled, 0), -1) << "the stalled fetch still runs";
    EXPECT_TRUE(log_.lines().empty());

    // A staging folder that exists already is refused, and kept as it was.
    write_text(staging() / "kept", "x");
    EXPECT_ANY_THROW(make_ahead(file_url(repo)));
    EXPECT_EQ(read_text(staging() / "kept"), "x");
}

}  // namespace
}  // namespace vx::probe
