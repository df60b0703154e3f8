#pragma once

// Helpers for the target repository tests: SQLite files written by hand, a real
// rpm-md repository built once per test program by the fixture builder
// (rpmbuild + createrepo_c --database), a loopback HTTP server for it, and
// store settings that point at a temporary const.conf.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "support/files.hpp"
#include "support/test_paths.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::target_repo_testing {

namespace stdfs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

inline std::string fixture_tool() {
    return (vx::test::source_dir() / "tests" / "fixtures" / "fixture.py").string();
}

// Runs SQL on a new or existing SQLite file (only for building test databases).
inline void exec_sql(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot open test database: " + message);
    }
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "?";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("test SQL failed: " + message + "\n" + sql);
    }
    sqlite3_close(db);
}

// The dependency and file tables as createrepo_c --database writes them.
inline constexpr const char* kPrimaryTables = R"(
CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT,  name TEXT,  arch TEXT,  version TEXT,  epoch TEXT,  release TEXT,  summary TEXT,  description TEXT,  url TEXT,  time_file INTEGER,  time_build INTEGER,  rpm_license TEXT,  rpm_vendor TEXT,  rpm_group TEXT,  rpm_buildhost TEXT,  rpm_sourcerpm TEXT,  rpm_header_start INTEGER,  rpm_header_end INTEGER,  rpm_packager TEXT,  size_package INTEGER,  size_installed INTEGER,  size_archive INTEGER,  location_href TEXT,  location_base TEXT,  checksum_type TEXT);
CREATE TABLE files (  name TEXT,  type TEXT,  pkgKey INTEGER);
CREATE TABLE requires (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER , pre BOOLEAN DEFAULT FALSE);
CREATE TABLE provides (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER );
CREATE TABLE conflicts (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER );
CREATE TABLE obsoletes (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER );
CREATE TABLE recommends (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER );
CREATE TABLE supplements (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release TEXT,  pkgKey INTEGER );
)";

inline constexpr const char* kFilelistTables = R"(
CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT);
CREATE TABLE filelist (  pkgKey INTEGER,  dirname TEXT,  filenames TEXT,  filetypes TEXT);
)";

// Runs a program; the test fails when it does not exit with 0. Returns its output.
inline std::string run_program(const std::vector<std::string>& argv) {
    base::process::Options options;
    options.input = base::process::Input::null();
    options.timeout = std::chrono::seconds(120);
    const base::process::Result result = base::process::run(argv, options);
    EXPECT_TRUE(result.ok()) << base::text::repr(argv) << ": " << result.out << result.err << result.start_error;
    return result.out;
}

// The packages of the test repository: versioned, unversioned, rich and file
// requires, an epoch, weak dependencies, and names with "_" beside names that
// "_" would match as a wildcard.
inline constexpr const char* kRepoPackages = R"json([
 {"name": "alpha", "version": "1.0", "release": "1", "arch": "noarch",
  "requires": ["beta >= 2.0", "gamma", "/usr/bin/tool", "(beta or delta)", "gamma >= 2:3"],
  "requires(pre)": ["shadow-tool"],
  "provides": ["alpha-cap = 1.0"],
  "files": ["/usr/bin/alpha", "/usr/share/alpha/a", "/usr/share/alpha/b",
            {"path": "/usr/share/alpha/sub", "dir": true},
            {"path": "/usr/share/alpha/link", "symlink": "a"},
            {"path": "/var/log/alpha.log", "ghost": true}]},
 {"name": "beta", "version": "2.1", "release": "1", "arch": "noarch",
  "files": ["/usr/bin/tool"], "supplements": ["(alpha and gamma)"], "recommends": ["gamma"],
  "conflicts": ["delta < 1"], "obsoletes": ["oldbeta < 2"]},
 {"name": "gamma", "version": "3", "release": "1", "epoch": 2, "arch": "noarch",
  "provides": ["gzip-compat"], "files": ["/usr/bin/gz"]},
 {"name": "my_pkg", "version": "1", "release": "1", "arch": "noarch"},
 {"name": "myXpkg", "version": "1", "release": "1", "arch": "noarch"}
])json";

// A folder holding the rpm files and repodata/ of the test repository. It is
// built once and shared by the test processes (each test runs in a process of
// its own) in the build folder, under a name taken from the package
// descriptions and the fixture builder, so that a change of either builds it
// anew; tests use it read-only or copy it.
class FixtureRepo {
  public:
    static const FixtureRepo& get() {
        static FixtureRepo repo;
        return repo;
    }

    // The repository folder (holds repodata/ and the rpm files).
    const std::string& path() const { return path_; }
    // Uncompressed copies of its two databases, outside the repository.
    const std::string& primary() const { return primary_; }
    const std::string& filelists() const { return filelists_; }
    // Copies the repository into `dest` (made), links kept as links.
    void copy_to(const stdfs::path& dest) const {
        stdfs::create_directories(dest);
        stdfs::copy(path_, dest, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    }
    // The file of repodata/ whose name ends with `suffix`.
    static std::string listed(const stdfs::path& repo, const std::string& suffix) {
        for (const auto& entry : stdfs::directory_iterator(repo / "repodata")) {
            if (entry.path().filename().string().ends_with(suffix))
                return entry.path().string();
        }
        return {};
    }

  private:
    FixtureRepo() {
        const std::string recipe = std::string(kRepoPackages) + read_text(fixture_tool());
        const stdfs::path cache = vx::test::binary_dir() / "tests" / "fixture-cache" /
                                  fmt::format("target-repo-{:016x}", std::hash<std::string>{}(recipe));
        stdfs::create_directories(cache.parent_path());
        if (!stdfs::exists(cache / "done"))
            build(cache);
        path_ = (cache / "repo").string();
        primary_ = (cache / "primary.sqlite").string();
        filelists_ = (cache / "filelists.sqlite").string();
    }

    // Builds into a folder of its own, then renames it into place; a process that
    // loses the race uses the winner's folder.
    static void build(const stdfs::path& cache) {
        const stdfs::path work = vx::test::make_temp_dir(cache.filename().string() + ".build", cache.parent_path());
        write_text(work / "packages.json", kRepoPackages);
        const std::string repo = (work / "repo").string();
        run_program({"python3", fixture_tool(), "build", (work / "packages.json").string(), "-o", repo,
                     "--source-date-epoch", "1700000000"});
        run_program({"python3", fixture_tool(), "repo", repo, "--compress", "bz2"});
        run_program({"python3", fixture_tool(), "unpack", repo, "primary_db", (work / "primary.sqlite").string()});
        run_program({"python3", fixture_tool(), "unpack", repo, "filelists_db", (work / "filelists.sqlite").string()});
        write_text(work / "done", "");
        std::error_code ec;
        stdfs::rename(work, cache, ec);
        if (ec)
            stdfs::remove_all(work, ec);
        if (!stdfs::exists(cache / "done"))
            throw std::runtime_error("the test repository could not be built");
    }

    std::string path_;
    std::string primary_;
    std::string filelists_;
};

// A loopback HTTP server (python3's http.server through the fixture builder)
// serving one folder; it ends by itself after two minutes at the latest and is
// stopped when the object goes.
class HttpServer {
  public:
    // `hostile`: further options of the fixture's server ("--endless NAME", "--stall NAME").
    explicit HttpServer(const stdfs::path& folder, const std::vector<std::string>& hostile = {}) {
        std::vector<std::string> argv = {"python3", fixture_tool(), "serve", "--background", "--timeout", "120"};
        argv.insert(argv.end(), hostile.begin(), hostile.end());
        argv.push_back(folder.string());
        const std::string out = run_program(argv);
        const std::vector<std::string> fields = base::text::split(out);
        if (fields.size() != 2)
            throw std::runtime_error("the test server did not start: " + out);
        url_ = base::text::rstrip(fields[0], "/");
        pid_ = fields[1];
    }
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:PORT", without a final "/".
    const std::string& url() const { return url_; }
    void stop() {
        if (pid_.empty())
            return;
        base::process::Options options;
        options.input = base::process::Input::null();
        base::process::run({"python3", fixture_tool(), "stop", pid_}, options);
        pid_.clear();
    }

  private:
    std::string url_;
    std::string pid_;
};

// Store settings on a const.conf of its own and the host's repo2solv.
class StoreConfig {
  public:
    explicit StoreConfig(const std::string& download_section = "[download]\nquiet = true\ntimeout = 20\n") {
        write(download_section);
    }
    void write(const std::string& content) const { write_text(dir_.path() / "const.conf", content); }

    StoreSettings settings(std::string repo2solv = "/usr/bin/repo2solv") const {
        return StoreSettings{dir_.path(), std::move(repo2solv)};
    }
    const stdfs::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
};

// The entry names of a folder, sorted.
inline std::vector<std::string> names_in(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vx::probe::target_repo_testing
