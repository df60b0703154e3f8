// State and report files: their bytes and modes under a zero umask.
#include "kiv/common/state_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "kiv/kiv_test_support.hpp"

namespace vx::kiv {
namespace {

// The exact bytes expected from retry_file below: no blanks around the equals sign and one line
// feed after each line.
const char* const kRetry =
    "[kiv_retry]\nprepare_before_upgrade=1\nprior_uplift=1\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\n"
    "perform_uplift_with_dnf=1\n";

// Builds the file through the writers under test, topic first, because an item belongs to the last
// header above it.
std::string retry_file(const std::string& dir) {
    const std::string f = dir + "/.kiv_retry_file";
    write_topic_to_file(f, "kiv_retry");
    for (const char* item : {"prepare_before_upgrade", "prior_uplift", "construct_dnf_in_system", "remove_conflict_rpm",
                             "perform_uplift_with_dnf"})
        write_item_to_file(f, item, "1");
    return f;
}

TEST(StateFiles, TheRetryFileWrittenAndRewritten) {
    vx::test::TempDir dir("vx_kiv_state");
    // With a zero umask nothing is masked away, so the 0600 checked below must come from the
    // writers themselves.
    vx::test::Umask umask(0);
    const std::string f = retry_file(dir.str());
    EXPECT_EQ(vx::test::read_text(f), kRetry);
    EXPECT_EQ(vx::test::lmode_of(f), 0600u);
    rewrite_file_item_value(f, "prepare_before_upgrade", "0");
    std::string expected = kRetry;
    // 24 is the length of "prepare_before_upgrade=1": 22 characters of name, the equals sign and
    // one digit. The 14 used for prior_uplift below is 12 + 2.
    expected.replace(expected.find("prepare_before_upgrade=1"), 24, "prepare_before_upgrade=0");
    EXPECT_EQ(vx::test::read_text(f), expected);
    rewrite_file_item_value(f, "prior_uplift", "0");
    expected.replace(expected.find("prior_uplift=1"), 14, "prior_uplift=0");
    EXPECT_EQ(vx::test::read_text(f), expected);
    // Checked again because a rewrite must not loosen the mode the file was created with.
    EXPECT_EQ(vx::test::lmode_of(f), 0600u);
}

// The item's line is found by its whole name in front of the equals sign, so prior_uplift_done and
// x=prior_uplift are left alone.
TEST(StateFiles, RewriteChangesOnlyTheItemsOwnLine) {
    vx::test::TempDir dir("vx_kiv_state");
    vx::test::Umask umask(0);
    const std::string f = dir.str() + "/state";
    struct Case {
        std::string before, item, value, after;
    };
    // In the first row the matching line is written anew as prior_uplift=0, losing its indent and
    // the blanks around the equals sign. The last row has no final line feed and a value that
    // shrinks to nothing: the result is "k=" with a line feed, and no rest of the longer old text
    // may remain.
    for (const Case& c : std::vector<Case>{
             // comments, empty and indented lines, and lines that merely hold the name stay
             {"# prior_uplift note\n[kiv_retry]\n\n  prior_uplift = 1\nprior_uplift_done=1\nx=prior_uplift\n",
              "prior_uplift", "0",
              "# prior_uplift note\n[kiv_retry]\n\nprior_uplift=0\nprior_uplift_done=1\nx=prior_uplift\n"},
             // a name found only in a comment: the item is appended
             {"[t]\n# k=1\n", "k", "2", "[t]\n# k=1\nk=2\n"},
             {"[t]\nk=long value", "k", "", "[t]\nk=\n"},
         }) {
        vx::test::write_file(f, c.before);
        ::chmod(f.c_str(), 0644);
        rewrite_file_item_value(f, c.item, c.value);
        EXPECT_EQ(vx::test::read_text(f), c.after) << c.before;
    }
    // The file was set to 0644 before the rewrite, so 0600 shows that rewriting also tightens a
    // file that already exists.
    EXPECT_EQ(vx::test::lmode_of(f), 0600u);
    const std::string missing = dir.str() + "/missing";
    // Rewriting a missing file is no error, but it must not create the file either.
    rewrite_file_item_value(missing, "k", "v");
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A line feed inside the value would start a new line and could open a section of its own, so
    // it is refused.
    EXPECT_THROW(rewrite_file_item_value(f, "k", "1\n[evil]"), std::invalid_argument);
}

// The writers append: a topic written again gets a second header and is not merged with the first.
TEST(StateFiles, PlainLinesAndRepeatedTopics) {
    vx::test::TempDir dir("vx_kiv_state");
    vx::test::Umask umask(0);
    const std::string f = dir.str() + "/check_result";
    write_topic_to_file(f, "dist");
    // The value brings its own line feed and the writer adds another, which leaves the empty line
    // before the second [dist].
    write_item_to_file(f, "dist_before_upgrade", "qz1\n");
    write_topic_to_file(f, "dist");
    write_lines_to_file(f, "a\nb\nc");
    // An empty text still writes its line feed, the last one in the expected bytes.
    write_lines_to_file(f, "");
    EXPECT_EQ(vx::test::read_text(f), "[dist]\ndist_before_upgrade=qz1\n\n[dist]\na\nb\nc\n\n");
    EXPECT_EQ(vx::test::lmode_of(f), 0600u);
    // The folder is not created for the caller; the failure is thrown.
    EXPECT_THROW(write_lines_to_file(dir.str() + "/no/f", "x"), base::fs::OsError);
}

// The whole list is written out on every call, so the file always mirrors report.reports and
// earlier calls leave no duplicates.
TEST(Reports, RecordInfoReplacesTheFileWithEveryItem) {
    vx::test::TempDir dir("vx_kiv_report");
    vx::test::Umask umask(0);
    NormalReport report;
    report.report_file = dir.str() + "/kiv-upgrade.txt";
    vx::test::write_file(*report.report_file, "old content\n");
    ::chmod(report.report_file->c_str(), 0644);
    record_info(&report);
    // An empty list still replaces the file: the old content is gone and the mode goes from 0644
    // to 0600.
    EXPECT_EQ(vx::test::read_text(*report.report_file), "");
    EXPECT_EQ(vx::test::lmode_of(*report.report_file), 0600u);
    add_summary_facts("A", "one\n", "success", report);
    record_info(&report);
    add_summary_facts("B", "two", "fail", report);
    // A report with none of its fields set is written with the word None in each place.
    report.reports.push_back(Report{});
    record_info(&report);
    // A's summary ends in its own line feed, so an empty line follows it, while B's does not. A
    // appears once although it was recorded twice.
    EXPECT_EQ(vx::test::read_text(*report.report_file),
              "Title: A\nSummary: one\n\nResult: success\n\n"
              "Title: B\nSummary: two\nResult: fail\n\n"
              "Title: None\nSummary: None\nResult: None\n\n");
    // Writing does not empty the list; otherwise the next call would lose the earlier items.
    EXPECT_EQ(report.reports.size(), 3u);
    EXPECT_EQ(report.reports[0].level, 0);
}

// A null pointer, a file name never set and an empty file name are treated alike: one warning each
// and no exception.
TEST(Reports, NoObjectOrNoFileNameWritesNothing) {
    testing::KivLog captured;
    record_info(nullptr);
    NormalReport report;
    record_info(&report);
    report.report_file = "";
    record_info(&report);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>(3, "WARNING:report file not exist")));
}

}  // namespace
}  // namespace vx::kiv
