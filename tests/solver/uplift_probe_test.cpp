/*
 * Runs the uplift probe's entry point inside the test process and checks what a caller would see:
 * the exit status, the exact text on both output streams and the result file. Each test gets a new
 * temporary folder, which holds the result path and is the folder handed to the workspace, while
 * the input files come from the upgrade folder. Where the inputs are refused, no result file may
 * appear.
 */
#include "solver/uplift_probe.hpp"

#include "solver/architecture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "solver_test_support.hpp"

namespace vx::solver::test {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class UpliftProbe : public ::testing::Test {
  protected:
    // The workspace is built from this test's tmp, so a file in another temporary folder lies
    // outside it.
    Outcome probe(Argv args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = depsat_uplift_probe_main(args.argc(), args.argv(), workspace_with({tmp.path()}));
        std::fflush(stdout);
        // Both captures must end before the next call, as GoogleTest allows one capture per stream
        // at a time and several tests call probe() more than once.
        Outcome outcome{status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
        return outcome;
    }

    std::string result() const { return (tmp / "check_result.json").string(); }
    static std::string up(const std::string& name) { return (upgrade_dir() / name).string(); }

    TempDir tmp;
};

TEST_F(UpliftProbe, WritesTheCheckResult) {
    const auto outcome = probe(
        {"depsat_uplift_probe", "x86_64", result(), "vxtwin", up("installed.solv"), up("repo.solv"), up("extra.solv")});
    EXPECT_EQ(outcome.status, 0);
    // The time varies, so only its form is fixed; regex_match covers the whole output, so an extra
    // line fails too.
    EXPECT_TRUE(std::regex_match(outcome.out, std::regex("solver took [0-9]+ ms\n"))) << outcome.out;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read_file(result()), read_file(expected_file("upgrade_check_result.json")));
}

TEST_F(UpliftProbe, NeedsAtLeastOneRepository) {
    const auto usage = probe({"depsat_uplift_probe", "x86_64", result(), "vxtwin", up("installed.solv")});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out,
              "Usage:\ndepsat_uplift_probe: <arch> <checkResultPath> <reservedPkg> <installedSolv> <repoSolv>\n");
    // Has to come before the next run, which writes this same path.
    EXPECT_FALSE(fs::exists(result()));

    // Exactly five arguments are enough; an empty reserved list only warns.
    const auto five = probe({"depsat_uplift_probe", "x86_64", result(), "", up("installed.solv"), up("repo.solv")});
    EXPECT_EQ(five.status, 0);
    EXPECT_EQ(five.err, "parse reserved packages  failed\n");
    EXPECT_TRUE(fs::exists(result()));
}

TEST_F(UpliftProbe, RefusesAnArchitectureLibsolvDoesNotKnow) {
    // libsolv would take the name as an architecture no package has and plan every removal.
    for (const char* arch : {"x86-64", "X86_64", "amd", ""}) {
        const auto outcome =
            probe({"depsat_uplift_probe", arch, result(), "vxtwin", up("installed.solv"), up("repo.solv")});
        EXPECT_EQ(outcome.status, 1) << arch;
        EXPECT_EQ(outcome.out, "") << arch;
        // For the empty name the text ends in a space before the newline.
        EXPECT_EQ(outcome.err, std::string("unknown architecture ") + arch + "\n") << arch;
        EXPECT_FALSE(fs::exists(result())) << arch;
    }
    for (const char* arch : {"x86_64", "aarch64", "i686", "ppc64le"})
        EXPECT_TRUE(is_known_architecture(arch)) << arch;
}

TEST_F(UpliftProbe, StopsOnInputsItCannotLoad) {
    TempDir outside;
    // A copy of a repository that loads in the other tests, so its location is the only reason to
    // refuse it.
    fs::copy_file(upgrade_dir() / "repo.solv", outside / "repo.solv");
    const std::string away = (outside / "repo.solv").string();
    // Inside tmp, so it passes the workspace check and fails only when read.
    const std::string missing = (tmp / "missing.solv").string();
    struct Case {
        std::string repo;
        std::string err;
    } cases[] = {
        {away, "realpath: " + away + " for path: " + away + " not in the workspace\ncheck repo path " + away +
                   " failed\ninit pool failed\n"},
        {missing, "could not read file " + missing + "\ninit pool failed\n"},
        // libsolv reports the bad file itself, then the loader
        {up("not-a-solv.solv"),
         "not a SOLV file\ncould not add repo " + up("not-a-solv.solv") + ": not a SOLV file\ninit pool failed\n"},
    };
    for (const auto& c : cases) {
        // The bad repository follows a good one, so a single failure has to stop the whole run
        // instead of being skipped.
        const auto outcome =
            probe({"depsat_uplift_probe", "x86_64", result(), "vxtwin", up("installed.solv"), up("repo.solv"), c.repo});
        EXPECT_EQ(outcome.status, 1) << c.repo;
        EXPECT_EQ(outcome.out, "") << c.repo;
        EXPECT_EQ(outcome.err, c.err) << c.repo;
        EXPECT_FALSE(fs::exists(result())) << c.repo;
    }
}

TEST_F(UpliftProbe, FailsWhenTheResultCannotBeWritten) {
    const std::string path = (tmp / "no-folder/check_result.json").string();
    const auto outcome =
        probe({"depsat_uplift_probe", "x86_64", path, "vxtwin", up("installed.solv"), up("repo.solv")});
    EXPECT_EQ(outcome.status, 1);
    // The timing line of a successful run is missing here too.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "path " + path + " is invalid\n" + path + " is invalid\nwrite check result to json failed\n");
}

}  // namespace
}  // namespace vx::solver::test
