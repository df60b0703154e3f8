/*
 * Builds small checks by hand and calls single analysis steps on them, with no collection or
 * repository behind them. The steps work on the public members of SoftwareCheck: the tests fill
 * the collected records and the check result first, then call the step, then read the result
 * object or the files left below output_path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "support/files.hpp"
#include "uplift_probe/check/check_test_support.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using testing::TempDir;

SoftwareCheck check_with(const TempDir& dir, const std::string& keep) {
    SoftwareCheck::Options o = testing::options(dir);
    CollectTypeData base_info;
    base_info.set("uuid", "job");
    o.src_base_info = base_info;
    o.keep_bundles = keep;
    return SoftwareCheck(std::move(o));
}

// Both packages are on the pre-delete list and both errors start as MEDIUM. The substr call drops
// the last two characters, so "kernel-1" gets the Name "kernel" and "kernel-tools-1" gets
// "kernel-tools". The step raises the first alone, so a shared "kernel" prefix is not enough, and
// one raised error turns the summary to "failed".
TEST(CheckRun, PreDeletedKernelErrorsBecomeHigh) {
    TempDir dir;
    SoftwareCheck check = check_with(dir, "");
    for (const char* name : {"kernel-1", "kernel-tools-1"}) {
        check.src_collect_results.insert_or_assign(
            name, testing::source_record(
                      name, json::Value{{"Name", std::string(name).substr(0, std::string(name).size() - 2)}}));
        check.check_result.add_src_pre_delete_pkg(std::string(name));
        check.check_result.add_error_information(
            {.src_pkg_name = name, .conflict_details = "x", .level = CheckResultData::MEDIUM});
    }
    check._analyse_pre_delete_pkg();
    EXPECT_EQ(check.check_result.error_information()[0].level(), CheckResultData::HIGH);
    EXPECT_EQ(check.check_result.error_information()[1].level(), CheckResultData::MEDIUM);
    EXPECT_EQ(check.check_result.summary().result(), "failed");
}

TEST(CheckRun, NothingToAnalyseMakesNoRelationFolder) {
    TempDir dir;
    SoftwareCheck check = check_with(dir, "");
    check._analyse_reserved_relation();
    EXPECT_FALSE(stdfs::exists(stdfs::path(check.output_path) / "software_relation"));
}

TEST(CheckRun, PathEntryGetsItsOwnRelationFile) {
    TempDir dir;
    SoftwareCheck check = check_with(dir, "/opt/app/bin");
    ASSERT_EQ(check.src_reserved_path.size(), 1u);
    check._analyse_reserved_relation();
    const stdfs::path file = stdfs::path(check.output_path) / "software_relation" / "#opt#app#bin.json";
    ASSERT_TRUE(stdfs::exists(file));
    const json::Value data = json::loads(test::read_file(file));
    ASSERT_TRUE(data.contains("/opt/app/bin"));
    EXPECT_EQ(data["/opt/app/bin"]["is_input"], true);
    EXPECT_EQ(data["/opt/app/bin"]["is_analysed"], true);
    EXPECT_EQ(data["/opt/app/bin"]["dep_package"], json::Value::array());
    EXPECT_EQ(test::mode_of(file.parent_path()), 0750u);
}

}  // namespace
}  // namespace vx::probe::check
