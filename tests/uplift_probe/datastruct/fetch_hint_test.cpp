// The operator's line beside a failed repository source or fetch: what wget or the file system
// said, turned into the cause and what to try.
#include "uplift_probe/datastruct/fetch_hint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vx::probe::fetch_hint {
namespace {

using Argv = std::vector<std::string>;
// The quiet, resumable fetch shared by several tests. Its address is that of repomd.xml even where
// a test passes a package's url beside it, so the expected lines there follow the url argument and
// not this command.
const Argv kWget{"wget", "-c", "-q", "http://repo.example:8080/os/repodata/repomd.xml", "-O", "/w/repomd.xml"};

// Builds the result of a program that did run and end: the flags for a failed start and a timeout
// keep their defaults, and tests that need them set them by hand. An empty err stands for what
// wget leaves behind under -q.
base::process::Outcome ended(int status, std::string err = "") {
    base::process::Outcome outcome;
    outcome.status = status;
    outcome.err = std::move(err);
    return outcome;
}

TEST(FetchHint, UnknownSources) {
    struct Case {
        std::string source, line;
    };
    // One source for each kind of mistake: nothing given, a file address with two slashes (srv
    // would be read as a host, so the hint adds the third), a scheme that is not read, and a plain
    // path. The last case expects that /srv/nothing is absent on the machine running the test.
    const std::vector<Case> cases{
        {"",
         "-repo is required: give the target repository's address, such as -repo https://HOST/PATH/ (the "
         "folder that holds repodata/) or -repo file:///PATH, several joined with \",\""},
        {"file://srv/repo", "file://srv/repo is not a local address: did you mean file:///srv/repo?"},
        {"ftp://mirror/repo", "ftp://mirror/repo: only http://, https:// and file:/// addresses are read"},
        {"/srv/nothing",
         "/srv/nothing does not exist: give a web address (http:// or https://), a file:/// "
         "address or an existing folder"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unknown_source(c.source), c.line) << c.source;
}

TEST(FetchHint, BareFolders) {
    const vx::test::TempDir dir("vx-fetch-hint");
    std::filesystem::create_directories(dir.path() / "repo" / "repodata");
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before bare_folder looks at the folder.
    std::ofstream(dir.path() / "repo" / "repodata" / "repomd.xml") << "<repomd/>";
    std::filesystem::create_directories(dir.path() / "empty");
    const std::string repo = (dir.path() / "repo").string();
    EXPECT_EQ(bare_folder(repo), repo + " is a repository folder: give it as file://" + repo);
    const std::string empty = (dir.path() / "empty").string();
    EXPECT_EQ(bare_folder(empty), empty +
                                      " holds no fetched repository store (no url_path.json below it): give "
                                      "the repository's address (http://, https:// or file:///) instead");
}

TEST(FetchHint, CausesFromWget) {
    const std::string url = "http://repo.example:8080/os/repodata/repomd.xml";
    struct Case {
        std::string name;
        base::process::Outcome outcome;
        std::string line;
    };
    // A program that could not be started: the flag is set together with status 127, and the
    // expected line speaks of installing wget, not of an exit status.
    base::process::Outcome missing;
    missing.start_failed = true;
    missing.status = 127;
    // A fetch ended at the time limit. The flag must decide here, since status -9 with no text
    // would say nothing about a timeout.
    base::process::Outcome slow = ended(-9);
    slow.timed_out = true;
    // Status 4 appears three times with three different lines, because the error text decides
    // first and the status is used only when there is no text. The host in the lines comes from
    // the url: wget names repo.example, the line says repo.example:8080. The HTTP code is found in
    // both of wget's wordings, "response... 404" and "ERROR 403:".
    const std::vector<Case> cases{
        {"unknown host", ended(4, "wget: unable to resolve host address 'repo.example'\n"),
         "could not resolve host repo.example:8080: check the host name in -repo and this host's DNS settings"},
        {"refused", ended(4, "Connecting to repo.example:8080... failed: Connection refused.\n"),
         "connection refused by repo.example:8080: is the repository server running and listening there?"},
        {"404 of repomd.xml", ended(8, "HTTP request sent, awaiting response... 404 File not found\n"),
         "HTTP 404 at " + url + ": is this the folder that holds repodata/?"},
        {"403", ended(8, "ERROR 403: Forbidden.\n"),
         "HTTP 403 at " + url + ": the server refuses access (user and password, or its rules)"},
        {"certificate", ended(5, "ERROR: cannot verify repo.example's certificate\n"),
         "the certificate of repo.example:8080 was not accepted (check_certificate = false in "
         "/etc/Velantrimox/config/const.conf turns the check off)"},
        {"quiet, status only", ended(4), "wget ended with a network failure for " + url},
        {"not installed", missing,
         "wget is not installed: the web source " + url +
             " needs it (install the package wget), or give the repository as file:///PATH"},
        {"time limit", slow,
         "no answer from repo.example:8080 within the download time limit ([download] timeout in "
         "/etc/Velantrimox/config/const.conf)"},
    };
    // No probe is passed, so the quiet case has nothing to ask and must settle for the general
    // network failure line.
    for (const Case& c : cases)
        EXPECT_EQ(fetch_failure(kWget, c.outcome, url), c.line) << c.name;
}

// The runners that give a status and the error text alone (the pre-upgrade's fetches) get the same
// causes.
TEST(FetchHint, CausesFromAStatusAndTheErrorText) {
    const std::string url = "http://repo.example:8080/os/Packages/a.rpm";
    struct Case {
        std::string name;
        std::optional<int> status;
        std::string err;
        bool found;
        std::string line;
    };
    // A missing status means the fetch did not end: without text that reads as the time limit,
    // while -1 with text quotes the text. Status 127 with found false gives the same line as a
    // failed start. A 404 for a package blames the repository's list, where a 404 for repomd.xml
    // questions the folder.
    const std::vector<Case> cases{
        {"refused", 4, "failed: Connection refused.\n", true,
         "connection refused by repo.example:8080: is the repository server running and listening there?"},
        {"not installed", 127, "", false,
         "wget is not installed: the web source " + url +
             " needs it (install the package wget), or give the repository as file:///PATH"},
        {"no end", std::nullopt, "", true,
         "no answer from repo.example:8080 within the download time limit ([download] timeout in "
         "/etc/Velantrimox/config/const.conf)"},
        {"no end, said why", -1, "Command timeout : wget", true,
         "fetching " + url + " did not end: Command timeout : wget"},
        {"404", 8, "ERROR 404: Not Found.\n", true,
         "HTTP 404 at " + url + ": the repository's repomd.xml lists a file the server does not have"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fetch_failure(kWget, c.status, c.err, url, c.found), c.line) << c.name;
}

TEST(FetchHint, AQuietFetchIsCheckedOnceMoreVerbosely) {
    Argv asked;
    // Stands in for the second wget run: it records the command it was given and answers with the
    // text that a quiet run would have held back. Were it not called, asked would stay empty and
    // the last check would fail.
    const Probe probe = [&](const Argv& argv) {
        asked = argv;
        return std::string("Connecting to repo.example:8080... failed: Connection refused.\n");
    };
    const Argv fetch{
        "wget", "-c",           "-q", "--no-check-certificate", "http://repo.example:8080/os/repodata/repomd.xml",
        "-O",   "/w/repomd.xml"};
    // Status 4 comes with no text, so the refused connection can only be learned from the probe's
    // answer.
    EXPECT_EQ(fetch_failure(fetch, ended(4), "http://repo.example:8080/os/repodata/repomd.xml", probe),
              "connection refused by repo.example:8080: is the repository server running and listening there?");
    // The check must not touch the download: -c, -q and -O with its target are gone, and --spider
    // fetches no file. One try with a 10 second timeout keeps the wait short.
    // --no-check-certificate is carried over, or the check could fail for a reason the real fetch
    // did not have.
    EXPECT_EQ(asked, (Argv{"wget", "--spider", "-t", "1", "-T", "10", "--no-check-certificate",
                           "http://repo.example:8080/os/repodata/repomd.xml"}));
}

TEST(FetchHint, LocalCopies) {
    const vx::test::TempDir dir("vx-fetch-hint-copy");
    // Neither the file nor its repodata folder is created, so cp has no source to read.
    const std::string missing = (dir.path() / "repodata" / "repomd.xml").string();
    const Argv copy{"cp", missing, dir.path().string()};
    EXPECT_EQ(fetch_failure(copy, ended(1, "cp: cannot stat\n"), "file://" + missing),
              missing + " does not exist: is this the folder that holds repodata/?");
    // Trying again cannot help while the source file is absent.
    EXPECT_FALSE(worth_retrying(copy, ended(1)));
    std::ofstream(dir.path() / "present") << "x";
    // The same status 1 as above, but now the source exists, so the failure may pass and another
    // try is worthwhile. The answer thus depends on the file system and not on the status alone.
    EXPECT_TRUE(worth_retrying(Argv{"cp", (dir.path() / "present").string(), "/w"}, ended(1)));
    EXPECT_TRUE(worth_retrying(kWget, ended(4)));
    base::process::Outcome missing_program;
    missing_program.start_failed = true;
    // A network failure may pass, but a program that cannot be started will fail the same way each
    // time.
    EXPECT_FALSE(worth_retrying(kWget, missing_program));
}

}  // namespace
}  // namespace vx::probe::fetch_hint
