// The prefix adapter, the report records and the lock record.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/kiv_test_support.hpp"
#include "kiv/model/lock_record.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/model/report.hpp"

namespace vx::kiv {
namespace {

// Checks the small value types on their own: the adapter puts "[name]: " before a message and
// hands it with its arguments to the logger, while the records start empty. Captured log lines
// show the final text, after the placeholders are filled in.
TEST(LoggerAdapter, PrefixesEveryLineAndLeavesThePlaceholdersToTheLogger) {
    testing::KivLog captured;
    LoggerAdapter check(log(), "Check");
    check.info("complete checking key file");
    check.error("file %s not found", "/etc/fstab");
    check.debug("100%");
    // The percent sign in the prefix has to survive the filling of %s, so "50%" must not be read
    // as a placeholder.
    LoggerAdapter odd(log(), "50%");
    odd.warning("%s left", "two");
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{"INFO:[Check]: complete checking key file",
                                                          "ERROR:[Check]: file /etc/fstab not found",
                                                          "DEBUG:[Check]: 100%", "WARNING:[50%]: two left"}));
}

TEST(LoggerAdapter, TheStagePrefixes) {
    testing::KivLog captured;
    LoggerAdapter backup(log(), "Backup");
    backup.info("start to backup files");
    backup.info("backup process takes %d minutes %d seconds.", 3, 7);
    // Without arguments a trailing percent sign is plain text.
    backup.info("backup process 100%");
    LoggerAdapter prior(log(), "Pre Upgrade");
    prior.info("start");
    EXPECT_EQ(captured.lines(),
              (std::vector<std::string>{"INFO:[Backup]: start to backup files",
                                        "INFO:[Backup]: backup process takes 3 minutes 7 seconds.",
                                        "INFO:[Backup]: backup process 100%", "INFO:[Pre Upgrade]: start"}));
}

TEST(ReportRecords, DefaultsHoldNoValue) {
    // Each optional field converts to false while it holds no value.
    const Report item;
    EXPECT_FALSE(item.title || item.summary || item.result);
    EXPECT_EQ(item.level, 0);
    const NormalReport report;
    EXPECT_TRUE(report.reports.empty());
    EXPECT_FALSE(report.report_file || report.lable);
}

TEST(LockRecord, ReadsMinusOneUntilHeld) {
    LockRecord record;
    EXPECT_EQ(record.text(), "-1");
    record.hold(7);
    EXPECT_TRUE(record.held());
    EXPECT_EQ(record.text(), "7");
    record.clear();
    EXPECT_EQ(record.text(), "-1");
    // Holding and clearing a local record leaves the program's shared one untouched.
    EXPECT_EQ(kiv_lock().text(), "-1");
}

}  // namespace
}  // namespace vx::kiv
