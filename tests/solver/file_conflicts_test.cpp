/*
 * Runs the file conflict check on folders of sample rpm files and compares its return value, its
 * printed texts and the list it writes with what each sample must give. The fixture works on a
 * private copy of the collected system data, so a test may break that copy to provoke a failure. A
 * run that fails must leave no output file behind, and the failure tests look for that beside the
 * error text. The last tests call the program's main function and read path modes straight from
 * rpm headers.
 */
#include "solver/file_conflicts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "solver/rpm_file_modes.hpp"
#include "solver_test_support.hpp"

namespace vx::solver::test {
namespace {

// What one run left behind. A missing file and an empty list both give an empty list here, so a
// test that must tell them apart asks for the output file itself.
struct Outcome {
    bool done;
    std::string out;  // without the closing timing line
    std::string err;
    std::string list;  // the file conflict list, empty when not written
};

// Googletest makes a new fixture object for each test, so no test sees the folders or the output
// of another.
class FileConflicts : public ::testing::Test {
  protected:
    // The sample inputs are cached and shared between test processes. Tests that delete or
    // overwrite collected data must therefore do it on this copy.
    void SetUp() override { fs::copy(clash_dir() / "collect", collect, fs::copy_options::recursive); }

    // Runs one check with both output streams captured and gathers the result. The default
    // reserved name is meant for runs where no sample package is to be held back.
    Outcome check(const fs::path& downloads, const std::string& reserved = "vxnothing") {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The workspace holds the sample inputs and the test's own temporary folder. Paths that
        // resolve to anywhere else are refused, which the tests with an outside folder rely on.
        FileConflictCheck run(
            FileConflictOptions{"x86_64", reserved, output.string(), downloads.string(), collect.string()},
            workspace_with({tmp.path()}));
        const bool done = run.ProcessFileConflicts();
        std::fflush(stdout);
        // Braced initializers run from left to right, so both captures end before the output file
        // is read.
        Outcome outcome{done, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr(),
                        fs::exists(output) ? read_file(output) : ""};
        // The time differs from run to run, so the line is cut off before texts are compared
        // exactly.
        static const std::regex timing("solver took [0-9]+ ms\n$");
        if (done) {
            // The timing line is demanded only of a run that finished. After a failure the
            // replacement below simply finds nothing when the line is absent.
            EXPECT_TRUE(std::regex_search(outcome.out, timing)) << outcome.out;
        }
        outcome.out = std::regex_replace(outcome.out, timing, "");
        return outcome;
    }

    // Members are initialized in the order they are declared, so the temporary folder must stay
    // ahead of the two paths built from it.
    TempDir tmp;
    fs::path collect = tmp / "collect";
    // Only a path at first: the file exists once a run has written it.
    fs::path output = tmp / "file_conflict";
};

TEST_F(FileConflicts, ListsTheRealConflictsOfEachSample) {
    // The two conflicts come first, then the decision lines. vxdl1 takes part in both conflicts
    // but is deleted once, and each conflict is repeated behind upgrade_pkg_file_conflict. The
    // blank at the end of the disable_pkg line belongs to the compared text.
    const std::string downloads_list =
        "/usr/share/vxdl/same vxdl1-1.0-1.x86_64 vxdl2-1.0-1.x86_64\n"
        "/usr/share/vxdl/third vxdl1-1.0-1.x86_64 vxdl3-1.0-1.x86_64\n"
        "delete_pkg vxdl1-1.0-1.x86_64\n"
        "upgrade_pkg_file_conflict /usr/share/vxdl/same vxdl1-1.0-1.x86_64 vxdl2-1.0-1.x86_64\n"
        "upgrade_pkg_file_conflict /usr/share/vxdl/third vxdl1-1.0-1.x86_64 vxdl3-1.0-1.x86_64\n"
        "disable_pkg vxpd-1.0-1.x86_64 vxpd-2.0-1.x86_64 \n"
        "pre_delete vxpd-1.0-1.x86_64 nothing provides vxmissing needed by vxpd-2.0-1.x86_64\n";
    // The folder is a name below pairs. The list and the printed text are compared whole, so an
    // additional line fails the case as much as a missing one.
    struct Case {
        std::string folder;
        std::string list;
        std::string out;
    } cases[] = {
        {"empty", "", ""},
        // a new package on a file of an installed one, with other content
        {"plain", "/etc/vxshared.conf vxfb-1.0-1.x86_64 vxown-1.0-1.x86_64\n", ""},
        // the same bytes, a shared folder: no conflict
        {"identical", "", ""},
        {"folder", "", ""},
        // a folder of mode 0755 that the upgrade makes a symbolic link
        {"link",
         "/usr/lib/vxlink vxlink-2.0-1.x86_64 vxlink-1.0-1.x86_64\n"
         "link_file_conflict /usr/lib/vxlink vxlink-2.0-1.x86_64 vxlink-1.0-1.x86_64\n",
         ""},
        {"link0700", "/usr/lib/vxlink7 vxlink7-2.0-1.x86_64 vxlink7-1.0-1.x86_64\n", ""},
        // one download obsoletes the other: no decision between them
        {"obsoletes", "/usr/share/vxob/f vxob1-1.0-1.x86_64 vxob2-1.0-1.x86_64\n", ""},
        // vxdl1 against vxdl2 is decided, vxdl3 against vxdl1 only listed
        {"downloads", downloads_list,
         "vxdl1-1.0-1.x86_64 vxdl2-1.0-1.x86_64, upgrade num: 0 0, disable num: 1, 1, disable: vxdl1-1.0-1.x86_64\n"},
    };
    for (const auto& c : cases) {
        const auto outcome = check(clash_dir() / "pairs" / c.folder);
        EXPECT_TRUE(outcome.done) << c.folder << ": " << outcome.err;
        EXPECT_EQ(outcome.list, c.list) << c.folder;
        EXPECT_EQ(outcome.out, c.out) << c.folder;
        EXPECT_EQ(outcome.err, "") << c.folder;
        // Needed for the cases with an empty list: without it, a run that wrote no file would pass
        // as well.
        EXPECT_TRUE(fs::exists(output)) << c.folder;
        // Otherwise the next case could read the list of this one if its own run wrote nothing.
        fs::remove(output);
    }
}

TEST_F(FileConflicts, ListsAllDownloadsTogether) {
    const auto outcome = check(clash_dir() / "downloads");
    EXPECT_TRUE(outcome.done) << outcome.err;
    EXPECT_EQ(outcome.list, read_file(expected_file("file_conflicts_downloads.txt")));
    // In this folder the upgrade counts are 3 3 where the pair alone gave 0 0. It is a tie both
    // times, and vxdl1 is the one disabled both times.
    EXPECT_EQ(
        outcome.out,
        "vxdl1-1.0-1.x86_64 vxdl2-1.0-1.x86_64, upgrade num: 3 3, disable num: 1, 1, disable: vxdl1-1.0-1.x86_64\n");
    // The two entries are the collect folder and the output file, so a leftover temporary would
    // make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);  // no temporary left
}

TEST_F(FileConflicts, KeepsReservedPackagesOutOfEverySolve) {
    const auto outcome = check(clash_dir() / "downloads", "vxfa");
    EXPECT_TRUE(outcome.done) << outcome.err;
    // Reserving vxfa does not hide its conflict: the file is still listed for the new and the
    // installed version.
    EXPECT_NE(outcome.list.find("/usr/share/vxfa/data vxfa-2.0-1.x86_64 vxfa-1.0-1.x86_64\n"), std::string::npos);
    // Another package keeps its upgrade line, which shows that the missing line for vxfa comes
    // from the reservation and not from a list without upgrades.
    EXPECT_NE(outcome.list.find("upgrade_pkg vxlink-2.0-1.x86_64\n"), std::string::npos);
    EXPECT_EQ(outcome.list.find("upgrade_pkg vxfa-2.0-1.x86_64\n"), std::string::npos) << outcome.list;
}

TEST_F(FileConflicts, FailsOnADownloadItCannotRead) {
    // A truncated package beside a good one: the run fails rather than leave
    // the package out of the check.
    const fs::path broken = clash_dir() / "pairs/broken/vxtruncated-1.0-1.x86_64.rpm";
    const auto outcome = check(clash_dir() / "pairs/broken");
    EXPECT_FALSE(outcome.done);
    // The reader reports the path and the reason, the caller repeats that whole text behind its
    // own prefix, and the pool load adds the last line. The path therefore appears three times.
    EXPECT_EQ(outcome.err, broken.string() + ": unexpected EOF\ncould not add package " + broken.string() + ": " +
                               broken.string() + ": unexpected EOF\nload pool failed\n");
    EXPECT_FALSE(fs::exists(output));

    // A download that leads out of the workspace.
    TempDir outside;
    // The same package is accepted in the plain sample, so only the place it is stored in can make
    // this run fail.
    fs::copy_file(clash_dir() / "pairs/plain/vxfb-1.0-1.x86_64.rpm", outside / "vxfb-1.0-1.x86_64.rpm");
    fs::create_directory(tmp / "links");
    // The link lies inside the workspace and its target does not. Comparing the unresolved path
    // with the roots would let it through.
    fs::create_symlink(outside / "vxfb-1.0-1.x86_64.rpm", tmp / "links/vxfb-1.0-1.x86_64.rpm");
    const std::string link = (tmp / "links/vxfb-1.0-1.x86_64.rpm").string();
    const auto escaped = check(tmp / "links");
    EXPECT_FALSE(escaped.done);
    // The message names the link and the resolved target, and one refused package ends the whole
    // run.
    EXPECT_EQ(escaped.err, "realpath: " + link + " for path: " + (outside / "vxfb-1.0-1.x86_64.rpm").string() +
                               " not in the workspace\npkg path " + link + " is invalid\nload pool failed\n");
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(FileConflicts, FailsWhenAnInstalledHeaderIsMissing) {
    // An rpm folder without the database: the installed side of the conflict
    // cannot be read, so the list would be incomplete.
    fs::remove_all(collect / "rpm");
    // The folder must exist but be empty. Without the folder the run stops earlier with "could not
    // open dir", as RefusesBadFolders shows.
    fs::create_directory(collect / "rpm");
    const auto outcome = check(clash_dir() / "pairs/plain");
    EXPECT_FALSE(outcome.done);
    // Only this line is searched for, so other messages around it do not matter.
    EXPECT_NE(outcome.err.find("can not load rpmhead for solvable vxown-1.0-1.x86_64\n"), std::string::npos)
        << outcome.err;
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(FileConflicts, RefusesBadFolders) {
    // This folder exists, so the refusal comes from its place outside the workspace and not from a
    // failed lookup.
    TempDir outside;
    const std::string solv = (collect / "current.solv").string();
    struct Case {
        std::function<void()> prepare;
        fs::path downloads;
        std::string err;
    } cases[] = {
        // each case keeps the changes of those before
        {[] {}, outside.path(),
         "realpath: " + outside.path().string() + " for path: " + outside.path().string() +
             " not in the workspace\ninvlid input path\n"},
        {[] {}, tmp / "no-downloads", "could not open dir " + (tmp / "no-downloads").string() + "\nload pool failed\n"},
        {[&] { fs::remove_all(collect / "rpm"); }, clash_dir() / "pairs/plain",
         "could not open dir " + (collect / "rpm").string() + "\n"},
        {[&] { write_file(collect / "current.solv", "garbage"); }, clash_dir() / "pairs/plain",
         "not a SOLV file\ncould not add repo " + solv + ": not a SOLV file\nload repo error\nload pool failed\n"},
        {[&] { fs::remove(collect / "current.solv"); }, clash_dir() / "pairs/plain",
         "could not read file " + solv + "\nload repo error\nload pool failed\n"},
    };
    for (auto& c : cases) {
        // The changes add up, and that tells the order of the steps. The rpm folder is still gone
        // when current.solv is garbage, yet the error is about current.solv, so the pool is loaded
        // before the rpm folder is opened.
        c.prepare();
        const auto outcome = check(c.downloads);
        EXPECT_FALSE(outcome.done) << c.err;
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_FALSE(fs::exists(output)) << c.err;
    }
}

TEST_F(FileConflicts, ProgramChecksItsArguments) {
    // One argument short: the collect path is left out, which gives the usage text.
    Argv args{"depsat_doc_clash", "x86_64", "", output.string(), (clash_dir() / "pairs/plain").string()};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(depsat_doc_clash_main(args.argc(), args.argv(), workspace_with({tmp.path()})), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Usage:\ndepsat_doc_clash:<arch> <reservedPkg> <outputPath> <package_save_path> <collectPath>\n");

    Argv bad{"depsat_doc_clash", "x86_64", "vxnothing", "/proc/nowhere", (clash_dir() / "pairs/plain").string(),
             collect.string()};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(depsat_doc_clash_main(bad.argc(), bad.argv(), workspace_with({tmp.path()})), 1);
    // The output file does not exist, so its parent /proc is what gets resolved and refused. The
    // last line is added by the program to the messages of the check.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "realpath: /proc/nowhere for path: /proc not in the workspace\ninvlid input path\n"
              "check file conflict failed\n");

    // The name is written with a hyphen instead of an underscore and is rejected before any list
    // is written.
    Argv arch{"depsat_doc_clash", "x86-64", "vxnothing", output.string(), (clash_dir() / "pairs/plain").string(),
              collect.string()};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(depsat_doc_clash_main(arch.argc(), arch.argv(), workspace_with({tmp.path()})), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknown architecture x86-64\ncheck file conflict failed\n");
    EXPECT_FALSE(fs::exists(output));
}

TEST(RpmFileModes, ReadTheModeOfAPathFromAHeader) {
    SolvPool pool;
    // Modes hold the file type and the permissions together: 040700 is a folder with 0700, 0100644
    // a regular file with 0644. Zero means that the header does not list the path, which holds for
    // /usr/lib too although packaged files lie below it.
    struct Case {
        fs::path rpm;
        const char* path;
        unsigned mode;
    } cases[] = {
        {clash_dir() / "pairs/link/vxlink-2.0-1.x86_64.rpm", "/usr/lib/vxlink", kSymlinkMode},
        {clash_dir() / "rpms/installed/vxlink-1.0-1.x86_64.rpm", "/usr/lib/vxlink", kFolderMode},
        {clash_dir() / "rpms/installed/vxlink7-1.0-1.x86_64.rpm", "/usr/lib/vxlink7", 040700},
        {clash_dir() / "rpms/installed/vxlink-1.0-1.x86_64.rpm", "/usr/lib/vxlink/a", 0100644},
        {clash_dir() / "rpms/installed/vxlink-1.0-1.x86_64.rpm", "/usr/lib/vxlink/missing", 0},
        {clash_dir() / "rpms/installed/vxlink-1.0-1.x86_64.rpm", "/usr/lib", 0},
    };
    for (const auto& c : cases) {
        // The header read below lives in this state, so the state may be freed only after the mode
        // has been looked up.
        void* state = rpm_state_create(pool.get(), nullptr);
        std::FILE* fp = std::fopen(c.rpm.c_str(), "r");
        ASSERT_NE(fp, nullptr) << c.rpm;
        void* head = rpm_byfp(state, fp, c.rpm.c_str());
        std::fclose(fp);
        ASSERT_NE(head, nullptr) << c.rpm;
        EXPECT_EQ(GetPathMode(head, c.path), c.mode) << c.rpm << " " << c.path;
        rpm_state_free(state);
    }
    // A null header is accepted and gives the same zero as an unknown path.
    EXPECT_EQ(GetPathMode(nullptr, "/usr"), 0u);
}

}  // namespace
}  // namespace vx::solver::test
