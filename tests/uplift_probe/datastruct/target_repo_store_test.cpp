// The target repository store: download settings, local stores and their map
// files, and real downloads of a createrepo_c repository over loopback HTTP
// (python3's http.server, fetched by wget) and as a file:/// URL, with
// repo2solv and bzip2 real; then the ways a download must fail.

#include "uplift_probe/datastruct/dest_database_operate.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/logging.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/datastruct/repomd_reader.hpp"
#include "uplift_probe/datastruct/solver_file_run.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"
#include "uplift_probe/datastruct/target_repo_test_support.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace vx::probe {
namespace {

using namespace target_repo_testing;
using common::BaseCustomException;
using testing::LogCapture;
using testing::mode_of;
using Names = std::vector<std::string>;

// Matches version 1 UUIDs in lower case: the third group begins with 1 and the fourth with 8, 9, a
// or b. It has no anchors, so whether a whole name or a part of a line is meant depends on the
// caller's choice of regex_match or regex_replace.
const std::regex kUuid1(R"([0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

// The message of the BaseCustomException that `body` raises ("" for none).
template <class F>
std::string failure_of(F&& body) {
    // Only BaseCustomException is caught. Another exception type passes through and fails the test
    // as unexpected, which is why the test of a broken index has its own try block for
    // XmlParseError. When nothing is thrown, the failure recorded is not fatal, so the caller goes
    // on with the empty string.
    try {
        body();
    } catch (const BaseCustomException& error) {
        return error.message();
    }
    ADD_FAILURE() << "no BaseCustomException";
    return {};
}

// A line counts when the pattern is found anywhere in it, so callers that mean the start or end of
// a line write ^ and $. Patterns built from paths and URLs are regular expressions too: their dots
// match any character, while brackets and asterisks meant literally must be escaped.
std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (const auto& line : lines) {
        if (std::regex_search(line, re))
            out.push_back(line);
    }
    return out;
}

// The folders named by a UUID in <store>/source.
Names source_folders(const stdfs::path& store) {
    // The whole name has to be a UUID, so "<uuid>.solv" beside the folder and url_path.json are
    // not counted. The check for a directory keeps out a plain file with such a name.
    Names folders;
    for (const std::string& name : names_in(store / "source")) {
        if (std::regex_match(name, kUuid1) && stdfs::is_directory(store / "source" / name))
            folders.push_back(name);
    }
    return folders;
}

// Every file name below a folder, sorted.
Names all_file_names(const stdfs::path& folder) {
    Names names;
    // The error_code forms make a missing folder give an empty list instead of an exception. Tests
    // of failed downloads rely on that, as the folder they look into may be gone. The step to the
    // next entry reports its errors the same way, and the loop then ends.
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        // Folders are walked into but not listed, so a UUID folder left empty by a failed run does
        // not show up here; source_folders is the check for those.
        if (!it->is_directory())
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string name_of(const std::string& path) {
    return stdfs::path(path).filename().string();
}

// umask has no form that only reads: the mask is set to 0 to learn the old value, which is put
// back at once.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The script is run as a program in place of wget, cp, bzip2 or repo2solv, so it needs both the
// interpreter line and the execute bit. owner_all gives mode 0700.
void write_script(const stdfs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    stdfs::permissions(path, stdfs::perms::owner_all);
}

// Common ground of the store tests. Each test gets a new fixture object and with it its own
// configuration, work folder and log capture, so stores, repository copies and log lines of one
// test are not seen by the next.
class TargetRepoStore : public ::testing::Test {
  protected:
    // TearDown runs before the members are destroyed, so the databases are closed while the work
    // folder that holds them still exists.
    void TearDown() override {
        // engines of the databases that a test opened
        for (const std::string& path : opened_)
            database::SqliteDBConnector::close(path);
    }

    // The configuration is read while the store is constructed, so a test that changes config_ has
    // to do it before this call. By default the real repo2solv is used; tests that watch, slow
    // down or break the conversion pass the path of their own script.
    DestDatabaseOperate make_store(std::string repo2solv = "/usr/bin/repo2solv") const {
        return DestDatabaseOperate(config_.settings(std::move(repo2solv)));
    }
    // This only names the folder. Some tests create it beforehand and others leave that to the
    // download, so both starting points are exercised.
    stdfs::path store_dir() const { return work_.path() / "dest_data"; }
    // A copy of the test repository that a test may change.
    stdfs::path repo_copy(const std::string& name = "repo") const {
        // The name becomes part of the file URL. Two copies under different names are therefore
        // two distinct sources, although their content is the same.
        const stdfs::path dest = work_.path() / name;
        FixtureRepo::get().copy_to(dest);
        return dest;
    }
    static std::string file_url(const stdfs::path& repo) { return "file://" + repo.string(); }
    // A test that queries a database registers its path here first, so that TearDown closes it
    // even when a later assertion ends the test early.
    void opened(const std::string& path) { opened_.push_back(path); }

    StoreConfig config_;
    TempDir work_;
    LogCapture log_;
    // Paths of the databases to close, in the order they were registered. A test that opens none
    // leaves the list empty, and TearDown then does nothing.
    std::vector<std::string> opened_;
};

// ---------------------------------------------------------------------------
// Download settings

struct CommandCase {
    // The complete text of const.conf for the case. The other two fields are what the store has to
    // derive from it.
    std::string conf;
    // The argument list in its exact order, as it is compared element by element: first the fixed
    // "wget" and "-c", then the options that depend on the settings.
    Names command;
    int timeout;
};

class TargetRepoDownloadCommand : public ::testing::TestWithParam<CommandCase> {};

// Construction alone has to read the settings. No source is added, so the test also fixes the
// starting state: no output folder, an empty source map, and solver files switched on.
TEST_P(TargetRepoDownloadCommand, FollowsSectionDownload) {
    // A configuration of its own, as each case needs a different text. It must outlive the
    // constructor call below, which reads the file.
    StoreConfig config(GetParam().conf);
    const DestDatabaseOperate store(config.settings());
    EXPECT_EQ(store.download_cmd, GetParam().command) << GetParam().conf;
    EXPECT_EQ(store.timeout, GetParam().timeout) << GetParam().conf;
    EXPECT_TRUE(store.output_dir.empty());
    EXPECT_TRUE(store.enable_libsolv);
    EXPECT_TRUE(store.dest_data.empty());
}

// "-q" is added only for the word true, in any mix of case: TRUE counts, yes does not. The
// time-out takes a whole decimal number with an optional sign, so "+30" gives 30. For abc, 1.5,
// 0x10, an empty value or a missing key it falls back to 100. A missing section or an empty file
// gives the defaults throughout.
INSTANTIATE_TEST_SUITE_P(
    Settings, TargetRepoDownloadCommand,
    ::testing::Values(CommandCase{"[download]\nquiet = true\ncheck_certificate = false\ntimeout = 250\n",
                                  {"wget", "-c", "-q", "--no-check-certificate"},
                                  250},
                      CommandCase{"[download]\nquiet = TRUE\ncheck_certificate = true\n", {"wget", "-c", "-q"}, 100},
                      CommandCase{"[download]\nquiet = yes\ncheck_certificate = False\ntimeout = +30\n",
                                  {"wget", "-c", "--no-check-certificate"},
                                  30},
                      // certificates stay checked unless the text says "false"
                      CommandCase{"[download]\ncheck_certificate = no\ntimeout = abc\n", {"wget", "-c"}, 100},
                      CommandCase{"[download]\ncheck_certificate = 0\ntimeout = 1.5\n", {"wget", "-c"}, 100},
                      CommandCase{"[download]\ncheck_certificate =\ntimeout = 0x10\n", {"wget", "-c"}, 100},
                      CommandCase{"[download]\ntimeout =\n", {"wget", "-c"}, 100},
                      CommandCase{"[other]\nquiet = true\n", {"wget", "-c"}, 100},
                      CommandCase{"", {"wget", "-c"}, 100}));

// The folder exists but holds no const.conf. The error comes out of the constructor, so no store
// object with half its settings can be used afterwards, and the message gives the full path that
// was looked for.
TEST(TargetRepoDownloadCommandFile, MissingConfigurationFails) {
    TempDir dir;
    const std::string message = failure_of([&] {
        DestDatabaseOperate store(StoreSettings{dir.path(), "/usr/bin/repo2solv"});
    });
    EXPECT_EQ(message, "config file " + (dir.path() / "const.conf").string() + " not exists");
}

// ---------------------------------------------------------------------------
// Sources that are neither fetched nor found

class TargetRepoRejectedSource : public TargetRepoStore, public ::testing::WithParamInterface<std::string> {};

// The refusal has to come before the store changes anything, in memory or on disk. A source folder
// made too early, or a source text remembered too early, would show up in the checks after the
// message.
TEST_P(TargetRepoRejectedSource, RaisesAndChangesNothing) {
    DestDatabaseOperate store = make_store();
    // The folder is made first so that listing it is possible and an empty list proves that
    // nothing was written into it.
    stdfs::create_directories(store_dir());
    const std::string text = GetParam();
    const std::string message = failure_of([&] { store.add_source(text, store_dir().string()); });
    // The expected text passes through the same strip and mask helpers as the message: blanks
    // around the source are dropped, and the credentials of the last case may not appear as they
    // were typed.
    EXPECT_EQ(message, "repo source " + base::text::mask_url_credentials(base::text::strip(text)) + " error");
    EXPECT_TRUE(store.output_dir.empty());
    EXPECT_TRUE(store.repo_sources.empty());
    EXPECT_TRUE(store.path_to_url.empty());
    EXPECT_TRUE(names_in(store_dir()).empty());
}

// The cases are blank text, local paths that do not exist, a file URL whose path is not absolute,
// and a scheme that is not supported, once with credentials in it.
INSTANTIATE_TEST_SUITE_P(Texts, TargetRepoRejectedSource,
                         ::testing::Values("", "   ", "/nonexistent/vx/a,/nonexistent/vx/b", "file://relative/repo",
                                           "ftp://mirror.example/repo", "ftp://user:pw@mirror.example/repo"));

// Both halves exist as folders, yet the joined text names no existing path. Comma lists are
// accepted for URLs; a local source is taken as one path, so a list of folders is an error and not
// two stores.
TEST_F(TargetRepoStore, TwoLocalFoldersJoinedAreNoPath) {
    DestDatabaseOperate store = make_store();
    const std::string text = work_.str() + "," + work_.str();
    EXPECT_EQ(failure_of([&] { store.add_source(text, store_dir().string()); }), "repo source " + text + " error");
}

// ---------------------------------------------------------------------------
// Local stores

TEST_F(TargetRepoStore, LocalStoreMapsItsFilesBackToTheirSources) {
    // The tree imitates a store that was copied from another place. Its source folders keep their
    // UUID names, and those names are all that still links the files to the map.
    const stdfs::path local = work_.path() / "copied-store";
    const stdfs::path a = local / "source" / "0f0e0d0c-0000-1000-8000-00000000000a";
    const stdfs::path b = local / "source" / "0f0e0d0c-0000-1000-8000-00000000000b";
    // The folders in the map lie under /elsewhere, which is not where the files are now. Matching
    // whole paths would find nothing; the last part of each path has to be matched with the folder
    // names found below the local store.
    write_text(local / "url_path.json",
               R"({"http://a.example/repo": "/elsewhere/source/0f0e0d0c-0000-1000-8000-00000000000a",
                 "http://b.example/repo": "/elsewhere/source/0f0e0d0c-0000-1000-8000-00000000000b"})");
    // A second map file makes the choice ambiguous and brings the warning checked below. It is
    // empty, so the two entries expected in dest_data show that the upper file was the one read.
    write_text(local / "sub" / "url_path.json", "{}");
    // This file and the next differ only in .bz2. The search is for the end of a name, so
    // "primary.sqlite" may return the expanded database but not the compressed one.
    write_text(a / "aa-primary.sqlite", "");
    write_text(a / "aa-primary.sqlite.bz2", "");
    write_text(a / "aa-filelists.sqlite", "");
    // The solver file lies beside its source folder and not in it, so its source has to be derived
    // from its own name without ".solv".
    write_text(a.string() + ".solv", "");
    write_text(b / "bb-primary.sqlite", "");
    // Hidden entries come in two forms, a file within a hidden folder and a hidden file within a
    // normal one. Neither may turn up in the results, although both names end in the wanted
    // suffix.
    write_text(local / ".hidden" / "cc-primary.sqlite", "");
    write_text(local / "source" / ".dd-primary.sqlite", "");
    // A folder whose name ends in the suffix. It is expected among the results: the search goes by
    // name and does not ask whether an entry is a file.
    stdfs::create_directories(local / "other" / "dir-primary.sqlite");

    // A search before any source gives nothing and must not be remembered. A cached empty answer
    // would hide the databases from the same search after add_source.
    DestDatabaseOperate store = make_store();
    EXPECT_TRUE(store.find_file_by_suffix("primary.sqlite").empty());
    EXPECT_TRUE(store.suffix_to_path.empty());  // nothing cached before a source

    // The blanks and the line break around the path are dropped, while the trailing slash stays,
    // as the next two checks show. For a local source the second argument plays no part: it names
    // a folder that does not exist, and output_dir becomes the source itself.
    store.add_source("  " + local.string() + "/ \n", "/nonexistent/unused");
    EXPECT_EQ(store.output_dir, local.string() + "/");
    EXPECT_EQ(store.repo_sources, local.string() + "/");
    // The warning lists both map files with their full paths, the one in use first.
    EXPECT_EQ(matching(log_.lines(), "^WARNING:"),
              Names{"WARNING:source data error, please check files ['" + (local / "url_path.json").string() + "', '" +
                    (local / "sub" / "url_path.json").string() + "']"});
    EXPECT_EQ(store.dest_data.size(), 2U);

    // The lookups use at(), which throws for a missing key. So the map file itself must have an
    // entry, and that entry must be empty because the file belongs to no source.
    EXPECT_EQ(store.path_to_url.at((a / "aa-primary.sqlite").string()), "http://a.example/repo");
    EXPECT_EQ(store.path_to_url.at(a.string() + ".solv"), "http://a.example/repo");
    EXPECT_EQ(store.path_to_url.at((b / "bb-primary.sqlite").string()), "http://b.example/repo");
    EXPECT_EQ(store.path_to_url.at((local / "url_path.json").string()), "");
    // Unlike at(), source_url_of answers an unknown path with an empty string, so a caller cannot
    // tell from it whether a file is unknown or is known without a source.
    EXPECT_EQ(store.source_url_of((a / "aa-filelists.sqlite").string()), "http://a.example/repo");
    EXPECT_EQ(store.source_url_of("/not/stored"), "");
    EXPECT_FALSE(store.path_to_url.contains((local / ".hidden" / "cc-primary.sqlite").string()));

    // The list is copied and sorted because the order in which files are found is not part of what
    // the test fixes.
    Names primaries = store.find_file_by_suffix("primary.sqlite");
    std::sort(primaries.begin(), primaries.end());
    EXPECT_EQ(primaries, (Names{(local / "other" / "dir-primary.sqlite").string(), (a / "aa-primary.sqlite").string(),
                                (b / "bb-primary.sqlite").string()}));
    // the cache: a later file is not seen, and blanks around the suffix do not count
    write_text(b / "ee-primary.sqlite", "");
    // The file written just before would be the fourth match on a new search; three shows that the
    // remembered answer was used. The suffix is stripped before it serves as the key, so "
    // primary.sqlite\t" shares one cache entry with "primary.sqlite".
    EXPECT_EQ(store.find_file_by_suffix(" primary.sqlite\t").size(), 3U);
    EXPECT_EQ(store.suffix_to_path.size(), 1U);
    EXPECT_EQ(store.find_file_by_suffix("solv"), Names{a.string() + ".solv"});

    // This lookup is static and knows no store: it takes the folder part of the given path and
    // looks there for a file with the suffix. That is how the filelists database belonging to a
    // primary database is found.
    EXPECT_EQ(DestDatabaseOperate::find_file_by_suffix_and_path("filelists.sqlite", (a / "aa-primary.sqlite").string()),
              (a / "aa-filelists.sqlite").string());
    // Folder b has no filelists database, and the answer is an empty string, not an error and not
    // the file of folder a.
    EXPECT_EQ(DestDatabaseOperate::find_file_by_suffix_and_path("filelists.sqlite", (b / "bb-primary.sqlite").string()),
              "");
    // Without a slash there is no folder part to search. That is an error, in contrast to a folder
    // that simply has no match.
    EXPECT_THROW(DestDatabaseOperate::find_file_by_suffix_and_path("x", "no-slash"), base::fs::OsError);
}

// A folder without a map file is still usable: its databases are found, and each path is entered
// with an empty source address.
TEST_F(TargetRepoStore, LocalStoreWithoutMapFileMapsToNothing) {
    const stdfs::path local = work_.path() / "plain";
    write_text(local / "repodata" / "x-primary.sqlite", "");
    DestDatabaseOperate store = make_store();
    store.add_source(local.string(), "");
    EXPECT_TRUE(store.dest_data.empty());
    EXPECT_EQ(store.path_to_url,
              (std::map<std::string, std::string>{{(local / "repodata" / "x-primary.sqlite").string(), ""}}));

    // a plain file is accepted and holds nothing
    DestDatabaseOperate file_store = make_store();
    // An existing plain file passes as a local source, but there is nothing below it to list, so
    // even the suffix of its own name finds nothing.
    file_store.add_source((local / "repodata" / "x-primary.sqlite").string(), "");
    EXPECT_TRUE(file_store.find_file_by_suffix("sqlite").empty());
}

// Covers the two ways a map file can be bad: valid JSON of the wrong shape, and text that is not
// JSON at all.
TEST_F(TargetRepoStore, LocalMapFileMustMapSourcesToFolders) {
    // The first text is an array where an object is needed, the second an object whose value is a
    // number instead of a folder path.
    for (const std::string content : {R"(["a"])", R"({"http://a": 1})"}) {
        const stdfs::path local = work_.path() / "bad";
        write_text(local / "url_path.json", content);
        DestDatabaseOperate store = make_store();
        EXPECT_THROW(store.add_source(local.string(), ""), BaseCustomException) << content;
        // output_dir is already set when the map is rejected, while path_to_url is still empty. A
        // caller that catches the error therefore must not take a filled output_dir as a sign that
        // a local source was accepted.
        EXPECT_EQ(store.output_dir, local.string());
        EXPECT_TRUE(store.path_to_url.empty());
    }
    write_text(work_.path() / "bad" / "url_path.json", "{not json");
    DestDatabaseOperate store = make_store();
    // A map file that is not JSON: the error names the file and the parse error.
    const std::string map_file = (work_.path() / "bad" / "url_path.json").string();
    // In "{not json" the parser stops at the n. That is offset 1 counted from zero and column 2
    // counted from one, hence "column 2 (char 1)".
    EXPECT_EQ(failure_of([&] { store.add_source((work_.path() / "bad").string(), ""); }),
              "file " + map_file +
                  " is not valid JSON: Expecting property name enclosed in double quotes: line 1 "
                  "column 2 (char 1)");
}

// ---------------------------------------------------------------------------
// Downloads that succeed

TEST_F(TargetRepoStore, WebSourceIsFetchedVerifiedExpandedAndConverted) {
    // The whole path of a good download over HTTP: address clean-up, folder names and modes, file
    // contents, expansion, map file, solver file, log, queries, and the same store read back as a
    // local folder.
    const FixtureRepo& repo = FixtureRepo::get();
    HttpServer server(repo.path());
    stdfs::create_directories(store_dir());
    // Kept for comparison, as a fetch or conversion must not leave the process in another working
    // directory, where relative paths of later code would point elsewhere.
    const std::string cwd = stdfs::current_path().string();

    DestDatabaseOperate store = make_store();
    // Blanks and the trailing slash are added on purpose. The address is expected without them in
    // the map file and in path_to_url, so one source cannot get two spellings.
    store.add_source("  " + server.url() + "/ ", store_dir().string());
    EXPECT_EQ(stdfs::current_path().string(), cwd);
    EXPECT_EQ(store.output_dir, store_dir().string());

    const Names folders = source_folders(store_dir());
    ASSERT_EQ(folders.size(), 1U);
    const stdfs::path folder = store_dir() / "source" / folders[0];
    // Exactly these three names: the source folder, its solver file beside it, and the map. Any
    // temporary file left next to them would fail the comparison.
    EXPECT_EQ(names_in(store_dir() / "source"), (Names{folders[0], folders[0] + ".solv", "url_path.json"}));
    // A common umask such as 022 takes away only write bits that 0750 does not have, so the
    // expected mode stays 0750.
    EXPECT_EQ(mode_of(store_dir() / "source"), 0750 & ~current_umask());
    EXPECT_EQ(mode_of(folder), 0750 & ~current_umask());

    // repomd.xml, every listed file as it was served, and the expanded databases beside the compressed ones
    Names expected = {"repomd.xml"};
    // The expected list is built from what the repository really holds, because the file names
    // contain digests and cannot be written down in the test.
    for (const std::string& name : names_in(stdfs::path(repo.path()) / "repodata")) {
        if (name == "repomd.xml")
            continue;
        expected.push_back(name);
        EXPECT_EQ(read_text(folder / name), read_text(stdfs::path(repo.path()) / "repodata" / name)) << name;
        // Cutting the four characters of ".bz2" gives the name of the expanded file, for example
        // c-primary.sqlite.bz2 becomes c-primary.sqlite. Both stay in the folder.
        if (name.ends_with(".bz2"))
            expected.push_back(name.substr(0, name.size() - 4));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    // One repomd.xml, six listed files and three expanded databases make ten. The fixed number
    // guards against a repository that was built with fewer files, for which the comparison above
    // would still hold.
    EXPECT_EQ(expected.size(), 10U);

    // Doubled braces print as single ones, so this is a JSON object with an indent of two and no
    // line break at its end. The address is the key and the folder's full path the value.
    EXPECT_EQ(read_text(store_dir() / "source" / "url_path.json"),
              fmt::format("{{\n  \"{}\": \"{}\"\n}}", server.url(), folder.string()));
    EXPECT_EQ(read_text(folder.string() + ".solv").substr(0, 4), "SOLV");

    const Names primaries = store.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
    ASSERT_EQ(primaries.size(), 1U);
    EXPECT_TRUE(primaries[0].ends_with("-primary.sqlite"));
    EXPECT_EQ(store.path_to_url.at(primaries[0]), server.url());
    EXPECT_EQ(store.path_to_url.at(folder.string() + ".solv"), server.url());
    EXPECT_EQ(store.path_to_url.at((store_dir() / "source" / "url_path.json").string()), "");
    EXPECT_EQ(store.find_file_by_suffix(DestDatabaseOperate::SOLV), Names{folder.string() + ".solv"});
    const std::string filelists =
        DestDatabaseOperate::find_file_by_suffix_and_path(DestDatabaseOperate::FILELISTS_SQLITE, primaries[0]);
    EXPECT_TRUE(filelists.ends_with("-filelists.sqlite"));

    // each listed file needed one attempt
    EXPECT_EQ(matching(log_.lines(), "download file for the 1 time: ").size(), 6U);
    EXPECT_TRUE(matching(log_.lines(), "download file for the 2 time").empty());
    EXPECT_TRUE(matching(log_.lines(), "^ERROR:").empty());

    // the fetched databases answer the queries
    opened(primaries[0]);
    // Registered before the first query, so that a failing assertion below still leaves both paths
    // to TearDown.
    opened(filelists);
    const auto alpha = SqliteDatabaseOp::search_all_packages_by_name("alpha", primaries[0]);
    ASSERT_EQ(alpha.size(), 1U);
    // The key of a package found in the primary database selects its files in the filelists
    // database, which works only if both come from the same repository build.
    EXPECT_FALSE(SqliteDatabaseOp::collect_file_list_by_key(alpha[0].pkgKey().value(), filelists).empty());

    // the store read back as a local folder, also after it was moved
    const stdfs::path moved = work_.path() / "moved";
    // Renaming makes the folder paths in url_path.json wrong while the UUID folder names stay. The
    // address must still be found, so the match cannot depend on the old location.
    stdfs::rename(store_dir(), moved);
    DestDatabaseOperate local = make_store();
    local.add_source(moved.string(), "");
    const Names moved_primaries = local.find_file_by_suffix("primary.sqlite");
    ASSERT_EQ(moved_primaries.size(), 1U);
    EXPECT_EQ(local.source_url_of(moved_primaries[0]), server.url());
}

// Without solver files, only the primary and filelists databases are needed. The index lists more,
// but no more may be fetched: two download lines and five files are expected.
TEST_F(TargetRepoStore, FileSourceWithoutSolverFilesFetchesTheDatabasesOnly) {
    const FixtureRepo& repo = FixtureRepo::get();
    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    store.add_source(file_url(repo.path()), store_dir().string());

    const Names folders = source_folders(store_dir());
    ASSERT_EQ(folders.size(), 1U);
    const stdfs::path folder = store_dir() / "source" / folders[0];
    const std::string primary = name_of(FixtureRepo::listed(repo.path(), "-primary.sqlite.bz2"));
    const std::string filelists = name_of(FixtureRepo::listed(repo.path(), "-filelists.sqlite.bz2"));
    // The index, two compressed databases and their two expanded forms. The XML files and the
    // "other" database are absent because nothing would read them.
    Names expected = {"repomd.xml", primary, primary.substr(0, primary.size() - 4), filelists,
                      filelists.substr(0, filelists.size() - 4)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(names_in(store_dir() / "source"), (Names{folders[0], "url_path.json"}));
    EXPECT_EQ(matching(log_.lines(), "download file for the").size(), 2U);
    EXPECT_EQ(store.dest_data, base::json::Value({{file_url(repo.path()), folder.string()}}));
}

TEST_F(TargetRepoStore, FetchedFilesGetTheToolsModesWhateverTheUmask) {
    const stdfs::path repo = repo_copy();
    // The two masks test opposite faults: with 0 a mode that was not limited would come out too
    // wide, and with 077 one that was not set explicitly would lose its group bits. Both rounds
    // must end with 0750 for the folder and 0640 for the files.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        // The mask belongs to the whole process, so the old one is put back right after the
        // download, before any assertion can leave the test.
        const mode_t old = ::umask(mask);
        DestDatabaseOperate store = make_store();
        store.add_source(file_url(repo), store_dir().string());
        ::umask(old);
        const Names folders = source_folders(store_dir());
        ASSERT_EQ(folders.size(), 1U);
        const stdfs::path folder = store_dir() / "source" / folders[0];
        EXPECT_EQ(mode_of(folder), 0750U) << mask;
        EXPECT_EQ(mode_of(folder.string() + ".solv"), 0640U) << mask;
        for (const std::string& name : names_in(folder))
            EXPECT_EQ(mode_of(folder / name), 0640U) << name << " umask " << mask;
    }
}

TEST_F(TargetRepoStore, OneFolderPerDistinctSource) {
    const stdfs::path repo = repo_copy();
    const std::string url = file_url(repo);
    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    // Split at the commas this gives the address plain, with one slash, with two slashes, and two
    // blank parts. After blanks and trailing slashes are removed one address is left, so one
    // folder and one map entry are expected.
    store.add_source(url + ", " + url + "/ ,\t" + url + "//, ,", store_dir().string());
    EXPECT_EQ(source_folders(store_dir()).size(), 1U);
    ASSERT_EQ(store.dest_data.size(), 1U);
    EXPECT_TRUE(store.dest_data.contains(url));
}

// Shows what lasts between two downloads of one store object and what does not: the source folder
// on disk is replaced, the map in memory grows.
TEST_F(TargetRepoStore, EachDownloadStartsFromAnEmptySourceFolder) {
    const stdfs::path first = repo_copy("first");
    const stdfs::path second = repo_copy("second");
    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    // download_source is called directly, twice on the same object, so that the second call meets
    // both an existing folder on disk and a filled dest_data.
    store.download_source(file_url(first), store_dir().string());
    const Names before = source_folders(store_dir());
    // A file the store did not make. It must vanish with the old content, which shows that the
    // folder is emptied as a whole and not only of known names.
    write_text(store_dir() / "source" / "stray", "x");

    store.download_source(file_url(second), store_dir().string());
    const Names after = source_folders(store_dir());
    ASSERT_EQ(after.size(), 1U);
    EXPECT_NE(after, before);
    EXPECT_FALSE(stdfs::exists(store_dir() / "source" / "stray"));
    // the earlier entry stays in the map, also in the new map file
    const base::json::Value map = base::json::load_file(store_dir() / "source" / "url_path.json");
    // Two entries, though only the second has a folder on disk. A reader of the map must not
    // conclude from an entry that its folder still exists.
    EXPECT_EQ(map.size(), 2U);
    EXPECT_TRUE(map.contains(file_url(first)));

    // no source at all: the folder is still made anew
    store.download_source(" , ,", store_dir().string());
    EXPECT_TRUE(source_folders(store_dir()).empty());
    // A new object has no earlier entries, so its map file is an empty object. The folder given
    // here does not exist before; the download makes it and the source folder in it.
    DestDatabaseOperate fresh = make_store();
    fresh.download_source(",", (work_.path() / "other").string());
    EXPECT_EQ(read_text(work_.path() / "other" / "source" / "url_path.json"), "{}");
}

TEST_F(TargetRepoStore, CredentialsNeverReachTheLog) {
    HttpServer server(FixtureRepo::get().path());
    const std::string url = base::text::replace(server.url(), "http://", "http://user:secret@");
    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    store.add_source(url, store_dir().string());
    EXPECT_EQ(store.find_file_by_suffix("primary.sqlite").size(), 1U);
    // Either form of masking is accepted, with the user name kept or with both parts hidden.
    // Requiring a match proves that the address was logged at all; without it, the next check
    // would also pass on an empty log.
    EXPECT_FALSE(matching(log_.lines(), "user:\\*\\*\\*@|\\*\\*\\*@127").empty());
    EXPECT_TRUE(matching(log_.lines(), "secret").empty());
    // the map keeps the real address: package locations are joined with it
    EXPECT_TRUE(store.dest_data.contains(url));

    // With the server gone the same address fails. Error messages and retry lines take other paths
    // than a successful fetch, so they are checked separately for the password.
    server.stop();
    log_.clear();
    DestDatabaseOperate again = make_store();
    const std::string message = failure_of([&] { again.add_source(url, store_dir().string()); });
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_TRUE(matching(log_.lines(), "secret").empty());
}

// ---------------------------------------------------------------------------
// Downloads that fail: a good first run, then a second one into the same store

class TargetRepoFailedDownload : public TargetRepoStore {
  protected:
    // Fills the store from a good copy of the repository.
    void SetUp() override {
        // The store is first filled by a run that succeeds, so the tests can tell whether a later
        // failure leaves old content or an old map file behind. Tests then damage served_, which
        // is a copy, and not the shared repository.
        served_ = repo_copy("served");
        DestDatabaseOperate first = make_store();
        first.enable_libsolv = false;
        first.add_source(file_url(served_), store_dir().string());
        ASSERT_EQ(source_folders(store_dir()).size(), 1U);
        // The log lines of the good run are dropped, as the tests count lines and look for the
        // last folder named in them.
        log_.clear();
    }

    // No unverified file of the failed run is left in the store, and no map
    // file names the store's content.
    void expect_nothing_unverified(const std::string& listed_name) const {
        // The run in SetUp wrote this file, so its absence shows that the failed run removed it. A
        // map left in place would present the store as complete.
        EXPECT_FALSE(stdfs::exists(store_dir() / "source" / "url_path.json"));
        for (const std::string& name : all_file_names(store_dir()))
            EXPECT_NE(name, listed_name);
    }

    // The source folder the last download named in the log (a failed one is gone again).
    std::string saved_folder() const {
        // The folder's name is chosen during the download, and a failed run deletes the folder, so
        // the log is the only place to learn it. Without such a line the result is empty, which
        // callers check before they build paths from it.
        const Names lines = matching(log_.lines(), "^INFO:results are saved in ");
        return lines.empty() ? std::string() : lines.back().substr(std::string("INFO:results are saved in ").size());
    }

    stdfs::path served_;
};

TEST_F(TargetRepoFailedDownload, TamperedFileIsRejectedAfterFourAttempts) {
    const std::string listed = FixtureRepo::listed(served_, "-filelists.sqlite.bz2");
    std::string content = read_text(listed);
    // One bit of the byte in the middle is flipped. The length stays the same, so only the digest
    // can show the change, not a size check.
    content[content.size() / 2] ^= 0x20;
    write_text(listed, content);
    HttpServer server(served_);

    DestDatabaseOperate store = make_store();
    const std::string message = failure_of([&] { store.add_source(server.url(), store_dir().string()); });
    // the failed source leaves no folder of its own
    EXPECT_TRUE(source_folders(store_dir()).empty());
    ASSERT_FALSE(saved_folder().empty());
    const std::string result_path = saved_folder() + "/" + name_of(listed);
    const std::string url = server.url() + "/repodata/" + name_of(listed);
    EXPECT_EQ(message, "check file " + result_path + " error " + url);
    // Each attempt from 1 to 4 must be logged exactly once. A fifth one would be caught by the
    // count of error lines after the loop.
    for (int index = 1; index <= 4; ++index) {
        EXPECT_EQ(matching(log_.lines(), fmt::format("^INFO:download file for the {} time: {}$", index, url)).size(),
                  1U);
    }
    EXPECT_EQ(matching(log_.lines(), "^ERROR:check file " + result_path + " error, sha256: [0-9a-f]{64}$").size(), 4U);
    expect_nothing_unverified(name_of(listed));
    // the files verified before it stay; nothing derived from the bad one exists
    EXPECT_FALSE(stdfs::exists(result_path.substr(0, result_path.size() - 4)));
}

TEST_F(TargetRepoFailedDownload, MissingFileFailsWithTheUrl) {
    // The "other" database is fetched because solver files are on in this test. With them off it
    // would be skipped and its absence would go unnoticed.
    const std::string listed = FixtureRepo::listed(served_, "-other.sqlite.bz2");
    stdfs::remove(listed);
    HttpServer server(served_);
    DestDatabaseOperate store = make_store();
    EXPECT_EQ(failure_of([&] { store.add_source(server.url(), store_dir().string()); }),
              "download file error " + server.url() + "/repodata/" + name_of(listed));
    // wget leaves an empty file behind a 404; it must not stay
    expect_nothing_unverified(name_of(listed));
}

TEST_F(TargetRepoFailedDownload, UnreachableServer) {
    std::string url;
    {
        // The server lives only in this block. Its address was real a moment ago, and with the
        // server destroyed nothing answers there any more.
        HttpServer server(served_);
        url = server.url();
    }
    DestDatabaseOperate store = make_store();
    // The source is given with a trailing slash, yet the message has a single one before repodata,
    // as the address is cleaned before the path is joined to it.
    EXPECT_EQ(failure_of([&] { store.add_source(url + "/", store_dir().string()); }),
              "download file error " + url + "/repodata/repomd.xml");
    expect_nothing_unverified("repomd.xml");
    EXPECT_EQ(store.dest_data.size(), 1U);  // the failing source keeps its entry
}

TEST_F(TargetRepoFailedDownload, FetchCountsOnlyWhenTheProgramSucceeds) {
    // a fetch program that leaves a file and fails
    const stdfs::path fake = work_.path() / "fake-wget";
    const stdfs::path runs = work_.path() / "runs";
    // The fake notes each run, writes to its third argument, where the store expects the output,
    // and exits with 4, the status wget uses for a network failure. A store that looked only for
    // the output file would take the garbage as fetched.
    write_script(fake, fmt::format("echo run >> '{}'\nprintf garbage > \"$3\"\nexit 4\n", runs.string()));
    DestDatabaseOperate store = make_store();
    // The whole command is replaced by one program, so what the store appends begins at $1 and the
    // output path is $3. With "wget" and "-c" kept in the list the numbers would shift.
    store.download_cmd = {fake.string()};
    const std::string url = "http://127.0.0.1:9/repo";
    EXPECT_EQ(failure_of([&] { store.add_source(url, store_dir().string()); }),
              "download file error " + url + "/repodata/repomd.xml");
    // Each run appends one line, so four lines mean four runs. The log lines checked next must
    // agree with them, one for each try.
    EXPECT_EQ(read_text(runs), "run\nrun\nrun\nrun\n");
    for (int run = 1; run <= 4; ++run)
        EXPECT_EQ(matching(log_.lines(), fmt::format("^WARNING:fetching {}/repodata/repomd.xml ended with a network "
                                                     "failure, try {} of 4$",
                                                     url, run))
                      .size(),
                  1U);
    expect_nothing_unverified("repomd.xml");
}

// The index reader gives each location the sizes of its data element, which follow it.
TEST(RepomdReader, LocationsCarryTheSizesOfTheirDataElement) {
    TempDir dir;
    const stdfs::path index = dir.path() / "repomd.xml";
    // Three kinds of location: one with a size in blanks and an expanded size, one whose size is
    // no number, and one outside a data element. The sizes come after the location, so the reader
    // cannot report a location as soon as it meets it.
    write_text(index, R"(<?xml version="1.0"?>
<repomd xmlns="http://linux.duke.edu/metadata/repo">
 <data type="primary_db"><location href="repodata/a-primary.sqlite.bz2"/><size> 120 </size><open-size>4096</open-size></data>
 <data type="other"><location href="repodata/b-other.xml.gz"/><size>12x</size></data>
 <location href="outside.xml"/>
</repomd>)");
    std::vector<XmlElement> seen;
    // The element is copied, as the test looks at it after the reader has returned.
    read_repomd_locations(index.string(), [&](const XmlElement& e) { seen.push_back(e); });
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].attributes.at(0).second, "repodata/a-primary.sqlite.bz2");
    // The blanks around 120 are ignored. In contrast "12x" below gives no value at all, not 12, so
    // a malformed size is treated as a missing one and cannot serve as a limit.
    EXPECT_EQ(seen[0].size, 120U);
    EXPECT_EQ(seen[0].open_size, 4096U);
    EXPECT_EQ(seen[1].size, std::nullopt) << "no whole number";
    EXPECT_EQ(seen[1].open_size, std::nullopt);
    EXPECT_EQ(seen[2].attributes.at(0).second, "outside.xml");
    EXPECT_EQ(seen[2].size, std::nullopt);
    EXPECT_EQ(seen[0].data_type, "primary_db");
    EXPECT_EQ(seen[1].data_type, "other");
    EXPECT_EQ(seen[2].data_type, std::nullopt);
}

// When repo2solv may start before its place: after the last file it reads (the XML forms and
// whatever is not a SQLite database), when files follow and none of them, nor its expanded
// form, takes the name of one it reads; the space is what may still be written at its bounds.
TEST(EarlySolverFilePlan, StartsAfterTheLastFileThatRepo2solvReads) {
    auto listed = [](const char* type, const char* href) {
        // Builds a location as the index reader would report it. A null type stands for one
        // outside any data element, whose data_type has no value.
        XmlElement e;
        e.local_name = "location";
        e.attributes = {{"href", href}};
        if (type != nullptr)
            e.data_type = type;
        return e;
    };
    // The bound differs for the primary file so that the sum shows what was counted: in the first
    // case 100 + 10 + 10 + 10 = 130.
    auto bound = [](const XmlElement& e) -> std::uint64_t { return e.data_type == "primary" ? 100 : 10; };
    using Plan = std::optional<std::pair<std::size_t, std::uint64_t>>;
    struct Case {
        const char* name;
        std::vector<XmlElement> listed;
        // The position of the last file repo2solv reads, counted from 0, and the space needed; no
        // value means that there is no early start. In the first case the XML files are at 0 and 1
        // and only databases follow, so the position is 1.
        Plan plan;
    };
    // Beside the plain order, each case has one reason against an early start. Nothing follows the
    // last file that is read, or a later file would overwrite one being read: b/p.xml has the same
    // file name as a/p.xml, p.xml.bz2 expands to p.xml, and a later repomd.xml would replace the
    // index.
    const std::vector<Case> cases = {
        {"createrepo_c's order",
         {listed("primary", "repodata/a-primary.xml.gz"), listed("filelists", "repodata/b-filelists.xml.gz"),
          listed("primary_db", "repodata/c-primary.sqlite.bz2"), listed("other_db", "repodata/d-other.sqlite.bz2")},
         std::pair<std::size_t, std::uint64_t>{1, 100 + 10 + 10 + 10}},
        {"the databases first",
         {listed("primary_db", "repodata/c-primary.sqlite.bz2"), listed("primary", "repodata/a-primary.xml.gz")},
         std::nullopt},
        {"XML only", {listed("primary", "repodata/a-primary.xml.gz")}, std::nullopt},
        {"a location outside a data element is read",
         {listed("primary", "a.xml.gz"), listed("primary_db", "c.sqlite.bz2"), listed(nullptr, "x.xml")},
         std::nullopt},
        {"a later file of the same name",
         {listed("primary", "a/p.xml"), listed("primary_db", "b/p.xml")},
         std::nullopt},
        {"a later expansion of the same name",
         {listed("primary", "p.xml"), listed("primary_db", "p.xml.bz2")},
         std::nullopt},
        {"a later repomd.xml", {listed("primary", "p.xml"), listed("primary_db", "repomd.xml")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
        const std::optional<EarlySolverFilePlan> plan = plan_early_solver_file(c.listed, +bound);
        // This has to stop the test, as the checks below read the plan and the expected pair
        // together.
        ASSERT_EQ(plan.has_value(), c.plan.has_value());
        if (plan) {
            EXPECT_EQ(plan->start_after, c.plan->first);
            EXPECT_EQ(plan->space_needed, c.plan->second);
        }
    }
}

// A hostile server: a body that never ends fills no more than the file's bound, fails at once
// (no further run), and leaves no partial store; a stalled answer fails at the time-out.
TEST_F(TargetRepoFailedDownload, EndlessIndexStopsAtItsBound) {
    // The server keeps sending when repomd.xml is asked for. There is no listed size for the index
    // itself, so a fixed limit must end the fetch.
    HttpServer server(served_, {"--endless", "repomd.xml"});
    DestDatabaseOperate store = make_store();
    const std::string url = server.url() + "/repodata/repomd.xml";
    EXPECT_EQ(failure_of([&] { store.add_source(server.url(), store_dir().string()); }),
              fmt::format("download file error {}: the file reaches the limit of {} bytes", url,
                          DestDatabaseOperate::kRepomdLimit));
    // One line means one run. Unlike a network failure, reaching the limit is final: trying again
    // would only fill the same space once more.
    EXPECT_EQ(matching(log_.lines(), "^INFO:downloading " + url + " ...$").size(), 1U);
    EXPECT_TRUE(source_folders(store_dir()).empty());
    expect_nothing_unverified("repomd.xml");
}

TEST_F(TargetRepoFailedDownload, EndlessListedFileStopsAtItsListedSize) {
    const std::string listed = FixtureRepo::listed(served_, "-primary.sqlite.bz2");
    // Taken from the intact file, so it equals the size given in the index. The limit in the
    // message is that size plus a fixed margin.
    const auto size = static_cast<std::uint64_t>(stdfs::file_size(listed));
    HttpServer server(served_, {"--endless", name_of(listed)});
    DestDatabaseOperate store = make_store();
    const std::string url = server.url() + "/repodata/" + name_of(listed);
    EXPECT_EQ(failure_of([&] { store.add_source(server.url(), store_dir().string()); }),
              fmt::format("download file error {}: the file reaches the limit of {} bytes", url,
                          size + DestDatabaseOperate::kListedSizeMargin));
    EXPECT_TRUE(source_folders(store_dir()).empty());
    expect_nothing_unverified(name_of(listed));
}

TEST_F(TargetRepoFailedDownload, StalledAnswerFailsAtTheTimeOut) {
    // The new text must be in place before make_store, which reads it. One second keeps the four
    // tries short.
    config_.write("[download]\nquiet = true\ntimeout = 1\n");
    HttpServer server(served_, {"--stall", "repomd.xml"});
    DestDatabaseOperate store = make_store();
    const std::string url = server.url() + "/repodata/repomd.xml";
    EXPECT_EQ(failure_of([&] { store.add_source(server.url(), store_dir().string()); }), "download file error " + url);
    // Each run that got no answer says so as it ends.
    const std::string host = server.url().substr(std::string("http://").size());
    // The count of four covers all tries together; the class [1-4] lets one pattern match each of
    // them.
    EXPECT_EQ(matching(log_.lines(), "^WARNING:no answer from " + host + " after 1 s, try [1-4] of 4$").size(), 4U);
    EXPECT_TRUE(source_folders(store_dir()).empty());
    expect_nothing_unverified("repomd.xml");
}

// An interrupt during the fetch, the expansion and the conversion, of one source and of two fetched
// side by side: the program ends with 128 + SIGTERM and leaves no source folder, no solver file
// and no work folder; the next download succeeds.
TEST_F(TargetRepoFailedDownload, InterruptAtTheFetchOrTheConversionLeavesNothing) {
    // Marker files tell the test that a stage is under way. The scripts create them only after
    // writing part of their output, so the signal comes when there is something half finished to
    // clean up.
    const stdfs::path converting = work_.path() / "converting";
    const stdfs::path slow_repo2solv = work_.path() / "slow-repo2solv";
    // exec replaces the shell by sleep, so the process the store started is the one that hangs,
    // with no child of its own that could outlive it.
    write_script(slow_repo2solv, fmt::format("printf half > \"$3\"\ntouch '{}'\nexec sleep 60\n", converting.string()));
    // a bzip2 that writes half its output, then hangs
    const stdfs::path expanding = work_.path() / "expanding";
    // The second argument is the compressed file, and the shell cuts ".bz2" from it to get the
    // output name: x.sqlite.bz2 becomes x.sqlite. The braces are doubled because the text goes
    // through fmt::format.
    const stdfs::path slow_bin = work_.path() / "slow-bin";
    write_script(
        slow_bin / "bzip2",
        fmt::format("out=\"${{2%.bz2}}\"\nprintf half > \"$out\"\ntouch '{}'\nexec sleep 60\n", expanding.string()));
    const stdfs::path work = work_.path() / "work";
    // Describes one point of interruption: the server's options, the converter, the marker to wait
    // for and a folder to put in front of PATH. An empty marker means the fetch stage, which is
    // recognised by the index file; an empty folder leaves PATH alone.
    struct Stage {
        const char* name;
        std::vector<std::string> hostile;
        std::string repo2solv;
        stdfs::path reached;
        stdfs::path bin;
    };
    const std::vector<Stage> stages = {
        {"fetch", {"--stall", "repomd.xml"}, "/usr/bin/repo2solv", {}, {}},
        {"expansion", {}, "/usr/bin/repo2solv", expanding, slow_bin},
        {"conversion", {}, slow_repo2solv.string(), converting, {}},
    };
    // One source, and two fetched side by side (the same repository under a second address).
    for (const auto& [stage, sources] : {std::pair{stages[0], 1}, std::pair{stages[1], 1}, std::pair{stages[2], 1},
                                         std::pair{stages[0], 2}, std::pair{stages[1], 2}, std::pair{stages[2], 2}}) {
        SCOPED_TRACE(std::string(stage.name) + ", sources: " + std::to_string(sources));
        HttpServer server(served_, stage.hostile);
        // "/." at the end makes a different text for the same repository. The same address twice
        // would be merged into one source and nothing would run side by side.
        const std::string urls = sources == 1 ? server.url() : server.url() + "," + server.url() + "/.";
        // Removes what the round before left, so that an old index file cannot be taken for the
        // start of this round's fetch.
        stdfs::remove_all(store_dir() / "source");
        // The download runs in a child process because the interrupt is meant to end the whole
        // program. The parent watches the shared folders, sends the signal and reads the exit
        // status.
        const pid_t child = ::fork();
        if (child == 0) {
            base::interrupt::install("store-test");
            if (!stage.bin.empty())
                ::setenv("PATH", (stage.bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
            PathGenerator::setup(work);
            DestDatabaseOperate store = make_store(stage.repo2solv);
            // Nothing may escape into the test framework of the child, which would then go on
            // running tests. If the download ends by itself, the child exits with 0, which the
            // parent's check of the status rejects.
            try {
                store.add_source(urls, store_dir().string());
            } catch (...) {
            }
            ::_exit(0);
        }
        // Until the stage is under way (bounded: each starts at once).
        auto reached = [&] {
            // A script's marker is enough for the expansion and the conversion. For the fetch, the
            // store has to have a source folder with repomd.xml in it, which appears before the
            // stalled answer is complete.
            if (!stage.reached.empty())
                return stdfs::exists(stage.reached);
            if (!stdfs::exists(store_dir() / "source"))
                return false;
            for (const std::string& folder : source_folders(store_dir()))
                if (stdfs::exists(store_dir() / "source" / folder / "repomd.xml"))
                    return true;
            return false;
        };
        // At most 400 waits of 50 ms, so 20 seconds, before the round is given up.
        for (int i = 0; i < 400 && !reached(); ++i)
            ::usleep(50 * 1000);
        ASSERT_TRUE(reached());
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        // SIGTERM is 15, so the status must be 143. WIFEXITED matters: a process killed by the
        // signal itself would not have run its clean-up and is not accepted.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        // Both outcomes are allowed: the source folder is gone, or it is there without any folder
        // of a source.
        if (stdfs::exists(store_dir() / "source")) {
            EXPECT_TRUE(source_folders(store_dir()).empty());
        }
        for (const std::string& name :
             stdfs::exists(store_dir() / "source") ? names_in(store_dir() / "source") : Names{})
            EXPECT_FALSE(name.ends_with(".solv")) << name;
        // The work folder set up in the child must be empty again, so temporary files of the
        // interrupted stage are removed too.
        EXPECT_TRUE(names_in(work).empty());
        // A marker left here would make the next round believe at once that its stage had been
        // reached.
        stdfs::remove(converting);
        stdfs::remove(expanding);
    }
    // After six interrupted runs, the same store folder must still take a normal download.
    HttpServer server(served_);
    DestDatabaseOperate store = make_store();
    store.add_source(server.url(), store_dir().string());
    EXPECT_EQ(source_folders(store_dir()).size(), 1U);
}

TEST_F(TargetRepoFailedDownload, SchemeOtherThanHttpOrFile) {
    DestDatabaseOperate store = make_store();
    // download_source is called directly because add_source refuses this text earlier with another
    // message. The check of the scheme at the fetch is thus tested on its own, and nothing may be
    // left of the run in SetUp either.
    EXPECT_EQ(failure_of([&] { store.download_source("ftp://mirror.example/repo", store_dir().string()); }),
              "can not download ftp://mirror.example/repo/repodata/repomd.xml");
    EXPECT_TRUE(all_file_names(store_dir()).empty());
}

class TargetRepoHostileLocation : public TargetRepoFailedDownload, public ::testing::WithParamInterface<std::string> {};

// Each location points to a file that exists or looks plausible but is not part of the repository.
// The refusal must come from the location alone, before anything is copied.
TEST_P(TargetRepoHostileLocation, IsRefusedAndNothingOutsideIsCopied) {
    // a file outside the repository, named by its own digest as a primary database
    const std::string real = FixtureRepo::listed(served_, "-primary.sqlite.bz2");
    const std::string name = name_of(real);
    const stdfs::path outside = work_.path() / "outside";
    stdfs::create_directories(outside);
    // The copy keeps its name, which holds its correct digest. It would pass the digest check, so
    // a missing location check could not be hidden by a failure later on.
    stdfs::copy_file(real, outside / name);

    const std::string href =
        fmt::format(fmt::runtime(GetParam()), fmt::arg("name", name), fmt::arg("outside", outside.string()));
    const stdfs::path repomd = served_ / "repodata" / "repomd.xml";
    write_text(repomd, base::text::replace(read_text(repomd), "repodata/" + name, href));
    // With the proper file gone, a store that fell back to the usual place would not find it there
    // either.
    stdfs::remove(real);

    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    const std::string message = failure_of([&] { store.add_source(file_url(served_), store_dir().string()); });
    EXPECT_TRUE(message.starts_with("refuse to download ")) << message;
    expect_nothing_unverified(name);
}

// Climbing out from the start and from within repodata, the same with percent-encoded dots in both
// cases of letters, an absolute path, full URLs with another base, and a scheme in capitals
// without the double slash.
INSTANTIATE_TEST_SUITE_P(Hrefs, TargetRepoHostileLocation,
                         ::testing::Values("../outside/{name}", "repodata/../../outside/{name}",
                                           "repodata/%2e%2e/%2E%2E/outside/{name}", "{outside}/{name}",
                                           "file://{outside}/{name}", "http://127.0.0.1:9/{name}",
                                           "FILE:{outside}/{name}"));

TEST_F(TargetRepoFailedDownload, LinkOutOfAFileRepositoryIsNotFollowed) {
    const std::string real = FixtureRepo::listed(served_, "-primary.sqlite.bz2");
    const stdfs::path outside = work_.path() / "outside";
    stdfs::create_directories(outside);
    stdfs::copy_file(real, outside / name_of(real));
    stdfs::remove(real);
    // The href in the index is unchanged and harmless to look at. Only following the link shows
    // that the file lies elsewhere, so the check has to be made on the resolved path.
    stdfs::create_symlink(outside / name_of(real), real);

    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    const std::string message = failure_of([&] { store.add_source(file_url(served_), store_dir().string()); });
    EXPECT_EQ(message,
              "can not download " + file_url(real) + ": the file lies outside the repository " + served_.string());
    expect_nothing_unverified(name_of(real));
}

TEST_F(TargetRepoFailedDownload, OnlyTheHrefOfALocationIsFetched) {
    const std::string primary = name_of(FixtureRepo::listed(served_, "-primary.sqlite.bz2"));
    const std::string other = name_of(FixtureRepo::listed(served_, "-other.sqlite.bz2"));
    const stdfs::path repomd = served_ / "repodata" / "repomd.xml";
    // The changed element has three additions: an xml:base pointing elsewhere, an unknown
    // attribute whose value ends like a wanted database, and blanks around the href. Only the href
    // may count, without its blanks.
    write_text(repomd, base::text::replace(read_text(repomd), "<location href=\"repodata/" + primary + "\"",
                                           "<location xml:base=\"file:///etc\" extra=\"repodata/" + other +
                                               "-filelists.sqlite\" href=\" repodata/" + primary + " \""));
    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    store.add_source(file_url(served_), store_dir().string());
    const Names folders = source_folders(store_dir());
    ASSERT_EQ(folders.size(), 1U);
    const Names fetched = names_in(store_dir() / "source" / folders[0]);
    // The primary database is there, so the xml:base was ignored and the blanks were removed. The
    // next line shows that the value of the extra attribute was not taken for a location.
    EXPECT_TRUE(std::find(fetched.begin(), fetched.end(), primary) != fetched.end());
    EXPECT_TRUE(std::find(fetched.begin(), fetched.end(), other) == fetched.end());
}

TEST_F(TargetRepoFailedDownload, BrokenIndexOrCompressedFile) {
    const stdfs::path repomd = served_ / "repodata" / "repomd.xml";
    const std::string good = read_text(repomd);
    // Half of the index followed by "<<" cannot be parsed, whatever the first half contained.
    write_text(repomd, good.substr(0, good.size() / 2) + "<<");
    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    // failure_of would not do here, as the expected XmlParseError is caught as a type of its own.
    try {
        store.add_source(file_url(served_), store_dir().string());
        ADD_FAILURE() << "no error";
    } catch (const XmlParseError& e) {
        // the message names the file being read
        EXPECT_TRUE(std::string(e.what()).starts_with(saved_folder() + "/repomd.xml: ")) << e.what();
    }
    EXPECT_FALSE(stdfs::exists(store_dir() / "source" / "url_path.json"));
    EXPECT_TRUE(source_folders(store_dir()).empty());

    // a listed ".bz2" that is no bzip2 stream, named by its own digest, in place of the primary database
    const std::string primary = name_of(FixtureRepo::listed(served_, "-primary.sqlite.bz2"));
    // The file passes the digest check because its name carries the digest of this very text. The
    // failure therefore comes from the expansion, which is the step under test.
    const std::string bogus = "this is not bzip2";
    const stdfs::path bogus_file = work_.path() / "bogus";
    write_text(bogus_file, bogus);
    // sha256sum prints the digest first and the file name after it, so the first part of the split
    // line is the digest.
    const std::string digest = base::text::split(run_program({"sha256sum", bogus_file.string()})).at(0);
    const std::string bogus_name = digest + "-primary.sqlite.bz2";
    write_text(served_ / "repodata" / bogus_name, bogus);
    // The new index is made from the intact text in good, since the file on disk is still the
    // broken one from the first half of the test.
    write_text(repomd, base::text::replace(good, primary, bogus_name));
    DestDatabaseOperate again = make_store();
    again.enable_libsolv = false;
    EXPECT_ANY_THROW(again.add_source(file_url(served_), store_dir().string()));
    expect_nothing_unverified(digest + "-primary.sqlite");
}

TEST_F(TargetRepoFailedDownload, FailingBzip2IsAnError) {
    const stdfs::path bin = work_.path() / "bin";
    // Stands in for bzip2 through PATH. It writes no output at all, so the error must come from
    // its exit status of 2.
    write_script(bin / "bzip2", "echo 'bzip2: data integrity error' >&2\nexit 2\n");
    // A copy as a string, because the pointer returned by getenv need not stay valid once setenv
    // has changed the variable.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // The deleter puts PATH back when the scope ends, also after an assertion that returns early.
    // It points to path, which is declared before it and so is destroyed after it.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> restore(
        &path, [](const std::string* old) { ::setenv("PATH", old->c_str(), 1); });
    DestDatabaseOperate store = make_store();
    store.enable_libsolv = false;
    const std::string message = failure_of([&] { store.add_source(file_url(served_), store_dir().string()); });
    const std::string listed = name_of(FixtureRepo::listed(served_, "-primary.sqlite.bz2"));
    EXPECT_TRUE(message.starts_with("Decompress ") && message.find(listed) != std::string::npos) << message;
    EXPECT_FALSE(stdfs::exists(store_dir() / "source" / "url_path.json"));
    // For a download, output_dir is set only once everything has succeeded, unlike a local source,
    // where it is set before the map file is read.
    EXPECT_TRUE(store.output_dir.empty());
}

// The expansions of the compressed databases run on while the next files are fetched; a
// listed file without its expanded size is expanded in place. Both ways give the same log, the
// same files and the same failure: after an expansion that fails, no line and no file of the
// files listed after it.
class TargetRepoExpansionsBehind : public TargetRepoFailedDownload {
  protected:
    // All that can be seen of a download from outside: the message, the log lines and the names of
    // the files left. Two runs are equal when all three are.
    struct Outcome {
        std::string failure;
        Names lines;
        Names files;
    };
    // _download of the served repository into a new folder, with the folder's path in the log
    // and the message written as <F>; `in_place`: the repository index without expanded sizes.
    Outcome download(const std::string& name, bool in_place) {
        const stdfs::path repomd = served_ / "repodata" / "repomd.xml";
        const std::string index = read_text(repomd);
        // Without the expanded size the store expands a file before it goes on to the next one.
        // Removing the elements is how the test chooses that way for the same repository.
        if (in_place)
            write_text(repomd, std::regex_replace(index, std::regex("<open-size>[0-9]+</open-size>"), ""));
        const stdfs::path folder = work_.path() / name;
        stdfs::create_directories(folder);
        log_.clear();
        Outcome out;
        DestDatabaseOperate store = make_store();
        try {
            // Calls the download of a single source, without the handling around it that deletes a
            // failed source folder. The files left after a failure can therefore be listed.
            store._download(file_url(served_), folder.string());
        } catch (const std::exception& error) {
            out.failure = base::text::replace(error.what(), folder.string(), "<F>");
        }
        // Reached after success and after a caught failure alike, so the next run always starts
        // from the index with its sizes.
        write_text(repomd, index);
        // The two runs use different folders, so their paths are replaced by <F> before the lines
        // are compared.
        for (const std::string& line : log_.lines())
            out.lines.push_back(base::text::replace(line, folder.string(), "<F>"));
        out.files = all_file_names(folder);
        return out;
    }
    void expect_same(const Outcome& behind, const Outcome& in_place) {
        EXPECT_EQ(behind.failure, in_place.failure);
        EXPECT_EQ(behind.lines, in_place.lines);
        EXPECT_EQ(behind.files, in_place.files);
    }
};

TEST_F(TargetRepoExpansionsBehind, RunBesideTheNextFetchesAndEndAsInTurn) {
    // Each expansion says when it starts and ends, and takes long enough for the next fetch.
    const stdfs::path bin = work_.path() / "bin";
    const stdfs::path events = work_.path() / "events";
    // The real program is called as /bin/bzip2; by name alone the script would find itself through
    // PATH. Its status is kept in a variable because the echo after it would replace it, and a
    // failure would look like success.
    write_script(bin / "bzip2", fmt::format("echo \"start $*\" >> '{0}'\nsleep 0.3\n/bin/bzip2 \"$@\"\nstatus=$?\n"
                                            "echo \"end $*\" >> '{0}'\nexit $status\n",
                                            events.string()));
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> restore(
        &path, [](const std::string* old) { ::setenv("PATH", old->c_str(), 1); });

    const Outcome behind = download("behind", false);
    // Read before the file is removed, so that the second run writes its own list from the start.
    const Names seen = base::text::split(read_text(events), "\n");
    stdfs::remove(events);
    const Outcome in_place = download("in-place", true);
    EXPECT_EQ(behind.failure, "");
    expect_same(behind, in_place);
    // The first 64 characters of the name are the SHA-256 digest in hex, which the expanded file
    // keeps. The last database listed must be there, so the download waited for the expansions
    // still running.
    EXPECT_NE(std::find(behind.files.begin(), behind.files.end(),
                        name_of(FixtureRepo::listed(served_, "-other.sqlite.bz2")).substr(0, 64) + "-other.sqlite"),
              behind.files.end());
    // the second expansion started before the first ended
    ASSERT_GE(seen.size(), 4U);
    // Two starts before any end prove the overlap. The 0.3 seconds in the script leave time for
    // the next file to be fetched and its expansion to begin.
    EXPECT_TRUE(seen[0].starts_with("start ") && seen[1].starts_with("start ")) << seen[0] << " / " << seen[1];
    const Names sequential = base::text::split(read_text(events), "\n");
    ASSERT_GE(sequential.size(), 4U);
    // The second event of the run in place is an end, so there the first expansion was over before
    // the next began. This confirms that the comparison is between two really different ways.
    EXPECT_TRUE(sequential[1].starts_with("end ")) << "expanded in place";
}

TEST_F(TargetRepoExpansionsBehind, AFailedExpansionLeavesNothingOfTheFilesAfterIt) {
    // a listed ".bz2" that is no bzip2 stream, named by its own digest, in place of the primary
    // database (listed before the other two databases)
    const stdfs::path repomd = served_ / "repodata" / "repomd.xml";
    // The primary database is replaced because others follow it in the index: while its expansion
    // fails, their fetches may already be going on and have to be taken back.
    const std::string good = read_text(repomd);
    const std::string primary = name_of(FixtureRepo::listed(served_, "-primary.sqlite.bz2"));
    const std::string bogus = "this is not bzip2";
    const stdfs::path bogus_file = work_.path() / "bogus";
    write_text(bogus_file, bogus);
    const std::string digest = base::text::split(run_program({"sha256sum", bogus_file.string()})).at(0);
    write_text(served_ / "repodata" / (digest + "-primary.sqlite.bz2"), bogus);
    write_text(repomd, base::text::replace(good, primary, digest + "-primary.sqlite.bz2"));

    const Outcome behind = download("behind", false);
    const Outcome in_place = download("in-place", true);
    EXPECT_NE(behind.failure, "");
    expect_same(behind, in_place);
    // Without the .bz2 ending, the search finds both the compressed and the expanded form of the
    // later databases.
    for (const char* later : {"-filelists.sqlite", "-other.sqlite"}) {
        for (const std::string& file : behind.files)
            EXPECT_EQ(file.find(later), std::string::npos) << file;
    }
    // The compressed file itself stays: it matched its digest, and only its expansion failed.
    EXPECT_NE(std::find(behind.files.begin(), behind.files.end(), digest + "-primary.sqlite.bz2"), behind.files.end());
}

// repo2solv starts once the XML metadata is in place, while the SQLite databases are still
// fetched and expanded; the log shows its command after every file of the source, as when it
// follows them.
TEST_F(TargetRepoFailedDownload, SolverFileIsMadeWhileTheDatabasesAreExpanded) {
    const stdfs::path seen = work_.path() / "seen";
    const stdfs::path wrapper = work_.path() / "repo2solv";
    // The wrapper lists the source folder at the moment it is started and then becomes the real
    // repo2solv with the same arguments. The list shows which files were in place by then.
    write_script(wrapper, fmt::format("ls \"$1\" > '{}'\nexec /usr/bin/repo2solv \"$@\"\n", seen.string()));
    DestDatabaseOperate store = make_store(wrapper.string());
    store.add_source(file_url(served_), store_dir().string());
    const std::string folder = saved_folder();
    EXPECT_EQ(read_text(folder + ".solv").substr(0, 4), "SOLV");
    const std::string other = name_of(FixtureRepo::listed(served_, "-other.sqlite.bz2"));
    // The last database is missing from the list, so the converter began before that file was
    // fetched. Started after everything, it would have seen it.
    EXPECT_EQ(read_text(seen).find(other), std::string::npos) << "repo2solv waited for the last database";

    const Names lines = log_.lines();
    // Searching from the end finds the last line about a fetch. The base of a reverse iterator
    // lies one element further on, which is why the check below steps back by one.
    const auto last_fetch = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.starts_with("INFO:download file for the ") || line.starts_with("INFO:downloading ");
    });
    ASSERT_NE(last_fetch, lines.rend());
    // The last fetch must be the line before the final one, with the converter's command after it.
    // The early start is thus not visible in the log.
    EXPECT_EQ(*std::prev(last_fetch.base()), lines[lines.size() - 2]);
    EXPECT_EQ(lines.back(), "INFO:['" + wrapper.string() + "', '" + folder + "', '-o', '" + folder + ".solv', '-CF']");
}

// A file that fails after repo2solv started ends it: no line of it in the log, no solver file,
// no source folder, and the program no longer runs.
TEST_F(TargetRepoFailedDownload, FailureAfterTheEarlyStartEndsTheSolverFileRun) {
    const stdfs::path pid_file = work_.path() / "repo2solv.pid";
    const stdfs::path slow = work_.path() / "slow-repo2solv";
    // The shell writes its own process number and then becomes sleep, which keeps that number. The
    // test can therefore ask later whether this very process is gone.
    write_script(slow, fmt::format("echo $$ > '{}'\nprintf half > \"$3\"\nexec sleep 60\n", pid_file.string()));
    // The script placed here waits until the file with the process number is not empty, at most
    // 400 times 0.05 seconds, and then fails. Without the wait, bzip2 could fail before the
    // converter had started and the test would prove nothing.
    const stdfs::path bin = work_.path() / "bin";
    // bzip2 fails once repo2solv has started
    write_script(bin / "bzip2",
                 fmt::format("i=0\nwhile [ ! -s '{}' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nexit 2\n",
                             pid_file.string()));
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> restore(
        &path, [](const std::string* old) { ::setenv("PATH", old->c_str(), 1); });
    DestDatabaseOperate store = make_store(slow.string());
    const std::string message = failure_of([&] { store.add_source(file_url(served_), store_dir().string()); });
    EXPECT_TRUE(message.starts_with("Decompress ")) << message;
    const pid_t pid = std::stoi(read_text(pid_file));
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
    // not waited for still exists in this sense, so the store has to end the converter and collect
    // it.
    EXPECT_EQ(::kill(pid, 0), -1);
    // The command line ends in -CF'], so no match means that the early start was not logged for a
    // source that failed.
    EXPECT_TRUE(matching(log_.lines(), "-CF'\\]$").empty());
    EXPECT_TRUE(source_folders(store_dir()).empty());
    for (const std::string& name : names_in(store_dir() / "source"))
        EXPECT_FALSE(name.ends_with(".solv")) << name;
}

TEST_F(TargetRepoFailedDownload, SolverFileConversion) {
    // The path of the converter names no file. That alone is an error when solver files are
    // wanted, and the source counts as failed although its download is good.
    DestDatabaseOperate missing = make_store("/nonexistent/vx/repo2solv");
    EXPECT_EQ(failure_of([&] { missing.add_source(file_url(served_), store_dir().string()); }),
              "file /nonexistent/vx/repo2solv not exists");
    EXPECT_FALSE(stdfs::exists(store_dir() / "source" / "url_path.json"));

    // a converter that writes its output and fails
    const stdfs::path fake = work_.path() / "fake-repo2solv";
    // Output is written, a line goes to the error stream, and the status is 3. The partial file
    // must not be taken for a result, which the checks at the end confirm.
    write_script(fake, "printf partial > \"$3\"\necho 'cannot convert' >&2\nexit 3\n");
    log_.clear();
    DestDatabaseOperate failing = make_store(fake.string());
    const std::string message = failure_of([&] { failing.add_source(file_url(served_), store_dir().string()); });
    EXPECT_TRUE(source_folders(store_dir()).empty());
    const std::string folder = saved_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(message,
              "translate repo to solv error: : " + fake.string() + " " + folder + " -o " + folder + ".solv -CF");
    // What the converter writes to its error stream is passed on as an ERROR line of the log; the
    // exception carries only the command.
    EXPECT_EQ(matching(log_.lines(), "^ERROR:cannot convert$").size(), 1U);
    EXPECT_EQ(matching(log_.lines(),
                       "^INFO:\\['" + fake.string() + "', '" + folder + "', '-o', '" + folder + ".solv', '-CF'\\]$")
                  .size(),
              1U);
    EXPECT_FALSE(stdfs::exists(folder + ".solv"));
    EXPECT_FALSE(stdfs::exists(store_dir() / "source" / "url_path.json"));
}

// ---------------------------------------------------------------------------
// Several sources: fetched side by side, seen one after another

// The log lines with every source folder's name made alike.
Names without_folder_names(const Names& lines) {
    // The same pattern as kUuid1, applied to parts of a line. Each run makes new folder names, so
    // lines of different runs are equal only after the names are replaced.
    static const std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    Names out;
    for (const std::string& line : lines)
        out.push_back(std::regex_replace(line, uuid, "<folder>"));
    return out;
}

struct SideBySideCase {
    // Also the last part of the test's name, through the function given at the instantiation, so
    // it may hold only letters, digits and underscores.
    std::string name;
    // Source 0 is slow to fetch its index; `stalled` makes source 1's index never come.
    bool stalled = false;
    // The source whose listed "other" database is missing; none when negative.
    int failing = -1;
};

// GoogleTest finds this function by the parameter's type and prints the name in its messages.
void PrintTo(const SideBySideCase& c, std::ostream* out) {
    *out << c.name;
}

class TargetRepoSideBySide : public TargetRepoStore, public ::testing::WithParamInterface<SideBySideCase> {};

// The log, the folders, the solver files and the failure of two sources are those of the two
// fetched one after another, alone; a source after a failed one is ended and leaves nothing.
TEST_P(TargetRepoSideBySide, ReadsAsOneSourceAfterTheOther) {
    const SideBySideCase& c = GetParam();
    // The folder names matter: the cp script below chooses the delay by the words slow and stalled
    // in the path. A copy named quick is fetched without delay.
    const std::vector<stdfs::path> repos = {repo_copy("slow"), repo_copy(c.stalled ? "stalled" : "quick")};
    if (c.failing >= 0)
        stdfs::remove(FixtureRepo::listed(repos[static_cast<std::size_t>(c.failing)], "-other.sqlite.bz2"));
    // The fetch of a file source is a cp: slow for the first index, endless for a stalled one.
    const stdfs::path bin = work_.path() / "bin";
    const stdfs::path stalled_pid = work_.path() / "stalled.pid";
    // Only the two index files are treated specially; every other call becomes the real /bin/cp,
    // given with its full path so that the script does not call itself. The delay of the first
    // source gives the second time to get ahead.
    write_script(bin / "cp", fmt::format("case \"$1\" in\n"
                                         "  */slow/repodata/repomd.xml) sleep 1 ;;\n"
                                         "  */stalled/repodata/repomd.xml) echo $$ > '{}'; exec sleep 30 ;;\n"
                                         "esac\nexec /bin/cp \"$@\"\n",
                                         stalled_pid.string()));
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> restore(
        &path, [](const std::string* old) { ::setenv("PATH", old->c_str(), 1); });
    const stdfs::path order = work_.path() / "order";
    const stdfs::path repo2solv = work_.path() / "repo2solv";
    // Notes the folder of each conversion, so the order of the lines is the order in which the
    // solver files were started.
    write_script(repo2solv, fmt::format("echo \"$1\" >> '{}'\nexec /usr/bin/repo2solv \"$@\"\n", order.string()));

    // Each source alone, up to the first that fails.
    Names expected_lines = {"INFO:start download source database ..."};
    std::string expected_failure;
    std::size_t kept = 0;
    // The loop stops at the first failure because a source after it must not be seen at all. In
    // the case with the stalled source, that source is therefore not run alone and its 30 seconds
    // are not waited for.
    for (std::size_t i = 0; i < repos.size() && expected_failure.empty(); ++i) {
        log_.clear();
        DestDatabaseOperate alone = make_store(repo2solv.string());
        try {
            alone.add_source(file_url(repos[i]), store_dir().string());
            ++kept;
        } catch (const BaseCustomException& error) {
            expected_failure = std::regex_replace(error.message(), kUuid1, "<folder>");
        }
        const Names lines = without_folder_names(log_.lines());
        expected_lines.insert(expected_lines.end(), lines.begin() + 1, lines.end());
    }
    // The single runs have filled this file as well. Removing it leaves only the conversions of
    // the joint run for the comparison.
    stdfs::remove(order);

    log_.clear();
    DestDatabaseOperate store = make_store(repo2solv.string());
    const std::string sources = file_url(repos[0]) + "," + file_url(repos[1]);
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    try {
        store.add_source(sources, store_dir().string());
    } catch (const BaseCustomException& error) {
        failure = std::regex_replace(error.message(), kUuid1, "<folder>");
    }
    // The stalled fetch would sleep for 30 seconds. Ending in under 20 shows that it was stopped
    // when the first source failed, and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "a dropped fetch was waited for";
    EXPECT_EQ(failure, expected_failure);
    EXPECT_EQ(without_folder_names(log_.lines()), expected_lines);

    // The sources taken keep their folders and solver files, made in the sources' order; the
    // failed one keeps its entry in the map, and a source after it has none.
    ASSERT_EQ(source_folders(store_dir()).size(), kept);
    // With the second source failing, one was kept and the map has two entries. With the first
    // failing, none was kept and the map has one.
    EXPECT_EQ(store.dest_data.size(), kept + (expected_failure.empty() ? 0 : 1));
    Names taken;
    for (std::size_t i = 0; i < kept; ++i) {
        taken.push_back(store.dest_data[file_url(repos[i])].get<std::string>());
        EXPECT_TRUE(stdfs::is_directory(taken.back()));
        EXPECT_TRUE(stdfs::exists(taken.back() + ".solv"));
    }
    for (const std::string& name : names_in(store_dir() / "source")) {
        if (!name.ends_with(".solv"))
            continue;
        // The five characters of ".solv" are cut to get the folder the solver file belongs to. A
        // file whose folder was not kept would be a remainder of a failed or dropped source.
        const std::string folder = (store_dir() / "source" / name.substr(0, name.size() - 5)).string();
        EXPECT_NE(std::find(taken.begin(), taken.end(), folder), taken.end()) << name;
    }
    if (kept == repos.size()) {
        // Compared only when both sources succeed, as a source that fails may or may not have
        // reached its conversion.
        EXPECT_EQ(base::text::split(base::text::strip(read_text(order)), "\n"), taken);
    }
    EXPECT_EQ(stdfs::exists(store_dir() / "source" / "url_path.json"), expected_failure.empty());
    // The second source may be dropped before its fetch begins, and then there is no process
    // number to read.
    if (c.stalled && stdfs::exists(stalled_pid)) {
        const pid_t pid = std::stoi(read_text(stalled_pid));
        EXPECT_EQ(::kill(pid, 0), -1) << "the stalled fetch still runs";
    }
}

// An interrupt while the first source is still fetched writes what the later sources logged so
// far, after the first source's lines, before the program exits.
TEST_F(TargetRepoStore, InterruptWritesTheHeldLinesOfTheLaterSources) {
    const std::vector<stdfs::path> repos = {repo_copy("stalled"), repo_copy("quick")};
    const stdfs::path bin = work_.path() / "bin";
    const stdfs::path stalled = work_.path() / "stalled.started";
    // The first source hangs at its index after leaving a marker, while the second is fetched at
    // normal speed. The second source's lines must then be held back, as the first one's turn is
    // not over.
    write_script(bin / "cp", fmt::format("case \"$1\" in\n"
                                         "  */stalled/repodata/repomd.xml) touch '{}'; exec sleep 30 ;;\n"
                                         "esac\nexec /bin/cp \"$@\"\n",
                                         stalled.string()));
    const stdfs::path log_file = work_.path() / "child.log";
    const pid_t child = ::fork();
    if (child == 0) {
        base::interrupt::install("store-test");
        ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
        // The child's log goes to a file because lines captured in its memory would be lost to the
        // parent.
        common::UPLIFT_PROBE_LOG().add_handler(std::make_shared<base::logging::FileHandler>(log_file));
        DestDatabaseOperate store = make_store();
        try {
            store.add_source(file_url(repos[0]) + "," + file_url(repos[1]), store_dir().string());
        } catch (...) {
        }
        ::_exit(0);
    }
    // Until the second source has fetched its index (it goes on up to its turn).
    const auto quick_done = [&] {
        // Both conditions are needed: the first source has begun to hang, and a folder holds
        // repomd.xml. The stalled cp never writes that file, so it can only come from the second
        // source.
        if (!stdfs::exists(stalled) || !stdfs::exists(store_dir() / "source"))
            return false;
        for (const std::string& folder : source_folders(store_dir())) {
            if (stdfs::exists(store_dir() / "source" / folder / "repomd.xml"))
                return true;
        }
        return false;
    };
    for (int i = 0; i < 400 && !quick_done(); ++i)
        ::usleep(50 * 1000);
    ASSERT_TRUE(quick_done());
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    const std::string log = read_text(log_file);
    // The first source's last line before it hung. The lines of the second must come after it,
    // though they were produced while the first was still waiting.
    const std::size_t first = log.find("downloading " + file_url(repos[0]) + "/repodata/repomd.xml ...");
    const std::size_t second = log.find("download source for " + file_url(repos[1]) + "...");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second) << log;
    // The search begins at the second source's opening line, so its fetch must have been written
    // after it and the order within the held lines is kept too.
    EXPECT_NE(log.find("downloading " + file_url(repos[1]) + "/repodata/repomd.xml ...", second), std::string::npos)
        << log;
}

// In the second case the slow first source is kept and the second fails while waiting for its
// turn. In the third the first source fails and the second, whose index never comes, has to be
// stopped.
INSTANTIATE_TEST_SUITE_P(Sources, TargetRepoSideBySide,
                         ::testing::Values(SideBySideCase{"BothTaken"},
                                           SideBySideCase{"SecondFailsWhileTheFirstIsFetched", false, 1},
                                           SideBySideCase{"FirstFailsWhileTheSecondStalls", true, 0}),
                         [](const ::testing::TestParamInfo<SideBySideCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vx::probe
