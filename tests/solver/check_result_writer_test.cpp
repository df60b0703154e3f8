/*
 * Runs real libsolv solves over sample repositories and checks the JSON file written from them, as
 * well as how that file is put in place. The fixture's write() loads the pool, disables the
 * reserved packages, solves and writes, in that order; written() adds reading the file back. Tests
 * that need another installed set or the solver itself go through the same steps by hand. The
 * later tests turn to the file: refused paths, a write that fails midway, links and permissions.
 * The fixture's temporary folder serves as both the output folder and the workspace.
 */
#include "solver/check_result_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "solver_test_support.hpp"

namespace vx::solver::test {
namespace {

using Json = nlohmann::ordered_json;

class CheckResultWriter : public ::testing::Test {
  protected:
    // Solves the sample upgrade and writes its check result to `path`;
    // returns the writer's result, with standard error in `err_`.
    int write(const std::vector<fs::path>& repos, const char* reserved, const fs::path& path) {
        // The installed set is fixed here, so a test that needs another one cannot use this
        // method.
        LoadedPool pool(upgrade_dir() / "installed.solv", repos);
        ::testing::internal::CaptureStderr();
        // Has to come before the solve, which would otherwise still pick upgrades for the reserved
        // packages. A null pointer stands for no reserved packages.
        disable_resverd_pkgs(pool.get(), reserved);
        SolverPtr solver(solver_create(pool.get()));
        process_solver(pool.get(), solver.get());
        // The workspace consists of the test's own folder, so a path outside it is refused.
        const int status =
            translate_solv_to_json(pool.get(), solver.get(), path.string(), workspace_with({tmp.path()}));
        // Ends the capture begun above, so err_ holds what disabling, solving and writing printed,
        // and belongs to the latest call alone.
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }

    // Uses one fixed file name, so a second call in the same test replaces the first file; the
    // result already parsed is not affected.
    Json written(const std::vector<fs::path>& repos, const char* reserved) {
        const fs::path path = tmp / "check_result.json";
        EXPECT_EQ(write(repos, reserved, path), 0) << err_;
        return Json::parse(read_file(path));
    }

    TempDir tmp;
    std::string err_;
};

TEST_F(CheckResultWriter, WritesTheSampleUpgrade) {
    // Upgrades (vxa, vxdoc, vxep with its epoch), an obsoleting package (vxnew
    // for vxold), a requirement nothing provides (vxneed), a conflict between
    // two upgrades (vxc1 against vxc2), a package only lower versions exist
    // for (vxlow), a new dependency (vxdep) and a second repository (vxkeep).
    const mode_t mask = ::umask(022);
    const fs::path path = tmp / "check_result.json";
    EXPECT_EQ(write({upgrade_dir() / "repo.solv", upgrade_dir() / "extra.solv"}, "vxtwin", path), 0);
    ::umask(mask);
    EXPECT_EQ(err_, "");
    // Compares the raw text, so layout and order count here, not just the parsed values.
    EXPECT_EQ(read_file(path), read_file(expected_file("upgrade_check_result.json")));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));  // the tool's mode, not 0666 less the umask
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(CheckResultWriter, CountsTheProblemsOfTheSolve) {
    // No problem and no disabled upgrade: an empty object and the count 0.
    const Json solved = written({upgrade_dir() / "extra.solv"}, nullptr);
    // With nothing to report the section is an empty object, not null and not left out.
    EXPECT_EQ(solved["src_pre_delete_pkg"], Json::object());
    EXPECT_EQ(solved["count_info"]["src_pre_delete_pkg_num"], 0);
    EXPECT_EQ(solved["src_to_dest_pkg"], Json::parse(R"({"vxkeep-1.0-1.x86_64": ["vxkeep-1.1-1.x86_64"]})"));

    // One problem (vxneed); the vxc2 entry comes from the repeated solve.
    const Json sample = written({upgrade_dir() / "repo.solv"}, nullptr);
    EXPECT_EQ(sample["count_info"]["src_pre_delete_pkg_num"], 1);
    // The count and the number of entries may differ: the count is the problems of the first
    // solve, while the section also holds the package added by the repeated one.
    EXPECT_EQ(sample["src_pre_delete_pkg"].size(), 2u);
    // The requirement's name contains a quote and a backslash, and both come back unchanged from
    // the parser.
    EXPECT_EQ(sample["src_pre_delete_pkg"]["vxneed-1.0-1.x86_64"],
              "nothing provides vxmissing(a\"b\\c) needed by vxneed-2.0-1.x86_64");
}

TEST_F(CheckResultWriter, LeavesReservedPackagesOutOfTheSolve) {
    // The reserved names come as one comma-separated string. vxneed, a problem package when not
    // reserved, now causes no problem entry.
    const Json result = written({upgrade_dir() / "repo.solv"}, "vxa,vxneed");
    EXPECT_FALSE(result["src_to_dest_pkg"].contains("vxa-1.0-1.x86_64"));
    EXPECT_EQ(result["dest_extra_install_pkg"], Json::array());  // vxdep came only with vxa-2.0
    EXPECT_FALSE(result["src_pre_delete_pkg"].contains("vxneed-1.0-1.x86_64"));
    EXPECT_FALSE(result["src_to_qzpkgs_pkg"].contains("vxneed-1.0-1.x86_64"));
    // Despite its name, this section is where the reserved packages show up: both stay at their
    // installed version 1.0-1.
    const auto& staying = result["src_post_delete_pkg"];
    EXPECT_NE(std::find(staying.begin(), staying.end(), "vxa-1.0-1.x86_64"), staying.end());
    EXPECT_NE(std::find(staying.begin(), staying.end(), "vxneed-1.0-1.x86_64"), staying.end());
}

TEST_F(CheckResultWriter, HandlesPackagesBuiltElsewhere) {
    // Target packages from another project's test data: an epoch and
    // requirements named in several encodings (UTF-8 in the repository).
    const fs::path real = scenarios() / "realdata";
    // Fatal, because loading the pool below needs these files.
    ASSERT_TRUE(fs::exists(real / "repo.solv")) << "the shared real packages are missing beside the source tree";
    LoadedPool pool(real / "installed.solv", {real / "repo.solv"});
    SolverPtr solver(solver_create(pool.get()));
    process_solver(pool.get(), solver.get());
    const fs::path path = tmp / "check_result.json";
    ASSERT_EQ(translate_solv_to_json(pool.get(), solver.get(), path.string(), workspace_with({tmp.path()})), 0);
    const Json result = Json::parse(read_file(path));
    EXPECT_EQ(result["src_pre_delete_pkg"], Json::parse(R"({
                  "super_kernel-5.0-1.x86_64": "nothing provides zlib needed by super_kernel-6.0.1-2.x86_64",
                  "balicek-utf8-1.0-1.x86_64": "nothing provides b\u00edl\u00fdk\u016f\u0148 needed by balicek-utf8-1.1.1-1.x86_64",
                  "balicek-iso88592-1.0-1.x86_64": "nothing provides b\u00edl\u00fdk\u00f9\u00f2 needed by balicek-iso88592-1.1.1-1.x86_64",
                  "balicek-iso88591-1.0-1.x86_64": "nothing provides \u00e0\u00e1\u00e2\u00e3\u00e4\u00e5\u00e7 needed by balicek-iso88591-1.1.1-1.x86_64",
                  "Archer-3.0-1.x86_64": "nothing provides fooa <= 2 needed by Archer-2:3.4.5-6.x86_64"})"));
    // The epoch is dropped in package names but kept in problem texts: Archer-3.4.5-6 here,
    // Archer-2:3.4.5-6 above.
    EXPECT_EQ(result["src_to_qzpkgs_pkg"]["Archer-3.0-1.x86_64"], Json::parse(R"(["Archer-3.4.5-6.x86_64"])"));
    EXPECT_EQ(result["count_info"]["src_pre_delete_pkg_num"], 5);
}

TEST_F(CheckResultWriter, ClassifiesTheTransactionAsLibsolvDoes) {
    // Covers a reserved package with two repositories, two reserved packages with one, and a set
    // with none reserved.
    struct Case {
        fs::path installed;
        std::vector<fs::path> repos;
        const char* reserved;
    } cases[] = {
        {upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv", upgrade_dir() / "extra.solv"}, "vxtwin"},
        {upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"}, "vxa,vxneed"},
        {scenarios() / "realdata/installed.solv", {scenarios() / "realdata/repo.solv"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed.string());
        LoadedPool pool(c.installed, c.repos);
        disable_resverd_pkgs(pool.get(), c.reserved);
        SolverPtr solver(solver_create(pool.get()));
        process_solver(pool.get(), solver.get());
        expect_classes_as_libsolv(solver.get());
    }
}

TEST_F(CheckResultWriter, WritesEachPreDeletePackageOnce) {
    LoadedPool pool(upgrade_dir() / "installed.solv", {upgrade_dir() / "repo.solv"});
    SolverCheckResult result;
    // Remembers package ids across sections, so a package listed by an earlier section is not
    // listed again as a pre-delete entry.
    WrittenSet written(pool.get());
    const Id vxneed = pool.installed("vxneed");
    EXPECT_TRUE(add_pre_delete_entry(pool.get(), result, written, vxneed, "first problem"));
    // The first text wins: the repeated package is refused, and "second problem" does not replace
    // "first problem".
    EXPECT_FALSE(add_pre_delete_entry(pool.get(), result, written, vxneed, "second problem"));
    written.add(pool.installed("vxa"));  // written by an earlier section
    EXPECT_FALSE(add_pre_delete_entry(pool.get(), result, written, pool.installed("vxa"), "third problem"));
    EXPECT_EQ(result.src_pre_delete_pkg, (SolverCheckResult::Pairs{{"vxneed-1.0-1.x86_64", "first problem"}}));
}

TEST_F(CheckResultWriter, RefusesPathsItCannotWrite) {
    fs::create_directory(tmp / "folder");
    // A separate temporary folder, not part of the workspace that write() passes on.
    TempDir outside;
    // The cases fail for different reasons: a folder outside the workspace, a parent folder that
    // does not exist, and a target that is itself a folder. The first two are reported in two
    // lines, the last in one.
    struct Case {
        fs::path path;
        std::string message;
    } cases[] = {
        {outside / "check_result.json", "realpath: " + (outside / "check_result.json").string() +
                                            " for path: " + outside.path().string() + " not in the workspace\n" +
                                            (outside / "check_result.json").string() + " is invalid\n"},
        {tmp / "missing/check_result.json", "path " + (tmp / "missing/check_result.json").string() + " is invalid\n" +
                                                (tmp / "missing/check_result.json").string() + " is invalid\n"},
        {tmp / "folder", "could not write to file " + (tmp / "folder").string() + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write({upgrade_dir() / "repo.solv"}, nullptr, c.path), 1) << c.path;
        EXPECT_EQ(err_, c.message) << c.path;
    }
    // A refused path must leave nothing behind, neither a result nor a temporary file.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::is_empty(tmp / "folder"));
}

TEST_F(CheckResultWriter, KeepsTheEarlierResultWhenTheNewOneCannotBeWrittenOut) {
    // The sample result is longer than the limit: writing its contents
    // fails as on a full disk, which the writer reports as a failed close.
    const fs::path path = tmp / "check_result.json";
    write_file(path, "old");
    // The sample inputs are built (on first use) before the limit holds.
    const std::vector<fs::path> repos{upgrade_dir() / "repo.solv"};
    int status = 0;
    {
        // Holds for the inner block alone, so the checks that follow run without the limit.
        const FileSizeLimit limit(1024);
        status = write(repos, nullptr, path);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err_, "fclose file " + path.string() + " failed\n");
    // The old content survives because the new text does not go straight into the existing file; a
    // direct overwrite would have destroyed it before the error appeared.
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(CheckResultWriter, ReplacesADanglingLinkRatherThanItsTarget) {
    TempDir outside;
    const fs::path link = tmp / "check_result.json";
    // The link lies inside the workspace but points to a file outside it that does not exist.
    // Writing through the link would create that file.
    fs::create_symlink(outside / "escaped.json", link);
    EXPECT_EQ(write({upgrade_dir() / "extra.solv"}, nullptr, link), 0) << err_;
    // The link itself gives way to a regular file, which is why the other folder is still empty at
    // the end.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Json::parse(read_file(link))["count_info"]["src_to_dest_pkg_num"], 1);
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(CheckResultWriter, ReplacesAnEarlierResultKeepingItsPermissions) {
    const fs::path path = tmp / "check_result.json";
    write_file(path, "old");
    // Differs from the 0640 that a new result gets. The umask of 022 takes nothing from either
    // mode, so 0600 at the end shows that the mode was carried over from the earlier file.
    fs::permissions(path, fs::perms(0600));
    const mode_t mask = ::umask(022);
    EXPECT_EQ(write({upgrade_dir() / "extra.solv"}, nullptr, path), 0);
    ::umask(mask);
    EXPECT_EQ(Json::parse(read_file(path))["count_info"]["src_to_dest_pkg_num"], 1);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

}  // namespace
}  // namespace vx::solver::test
