// Solver cases as data: each tests/solver/cases/NAME.t is a libsolv testcase
// (the installed repository "system" and the target repositories as testtags
// text, and a "system" line), solved the way depsat_uplift_probe solves; its
// check result must equal NAME.json byte for byte. A case may name reserved
// packages in a first comment line "# reserved: a,b".
//
// VX_SOLVER_CASES_WRITE=1 writes the results as the expected files instead
// (for making a new case; read what it wrote before keeping it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "solver/check_result_writer.hpp"
#include "solver/libsolv.hpp"
#include "solver/solv_pool.hpp"
#include "solver/solver_routines.hpp"
#include "solver_test_support.hpp"

namespace vx::solver::test {
namespace {

fs::path cases_dir() {
    return fs::path(VX_SOURCE_DIR) / "tests/solver/cases";
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cases_dir())) {
        if (entry.path().extension() == ".t") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The reserved list of a case, when its first line names one.
std::optional<std::string> reserved_of(const std::string& text) {
    const std::string tag = "# reserved: ";
    if (!text.starts_with(tag)) {
        return std::nullopt;
    }
    return text.substr(tag.size(), text.find('\n') - tag.size());
}

class SolverCase : public ::testing::TestWithParam<std::string> {
  protected:
    // The case's pool with the reserved packages left out, solved.
    void solve() {
        ASSERT_NO_FATAL_FAILURE(read_testcase(pool.get(), testcase));
        pool_addfileprovides(pool.get());
        pool_createwhatprovides(pool.get());
        if (const auto reserved = reserved_of(read_file(testcase))) {
            disable_resverd_pkgs(pool.get(), reserved->c_str());
        }
        solver.reset(solver_create(pool.get()));
        process_solver(pool.get(), solver.get());
    }

    const fs::path testcase = cases_dir() / (GetParam() + ".t");
    const fs::path expected = cases_dir() / (GetParam() + ".json");
    SolvPool pool;
    SolverPtr solver;
};

TEST_P(SolverCase, ClassifiesTheTransactionAsLibsolvDoes) {
    ASSERT_NO_FATAL_FAILURE(solve());
    expect_classes_as_libsolv(solver.get());
}

TEST_P(SolverCase, GivesTheExpectedCheckResult) {
    ASSERT_NO_FATAL_FAILURE(solve());
    TempDir tmp;
    const fs::path written = tmp / "check_result.json";
    ASSERT_EQ(translate_solv_to_json(pool.get(), solver.get(), written.string(), workspace_with({tmp.path()})), 0);
    if (std::getenv("VX_SOLVER_CASES_WRITE") != nullptr) {
        fs::copy_file(written, expected, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << expected;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(read_file(written), read_file(expected)) << testcase;
}

INSTANTIATE_TEST_SUITE_P(Cases, SolverCase, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vx::solver::test
