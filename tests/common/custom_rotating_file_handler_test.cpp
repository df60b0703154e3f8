// The rotating handler of the stage and standalone-command logs: fields as given, 0600 for the
// files it makes, 0440 for the rotated copies.
#include "common/custom_rotating_file_handler.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::common {
namespace {

namespace logging = base::logging;
using vx::test::mode_of;
using vx::test::Umask;

// Makes the record by hand so a test can pass it straight to the handler's handle(). No Logger and
// no logger level stands in between.
logging::LogRecord record(const std::string& message) {
    return logging::make_record("t", logging::INFO, message, {}, std::source_location::current());
}

TEST(CustomRotatingFileHandler, KeepsTheGivenFieldsAndIsAFileHandler) {
    vx::test::TempDir dir("vx-custom-rotating");
    const std::string file = (dir.path() / "a.log").string();
    const CustomRotatingFileHandler h(file, 100);
    EXPECT_EQ(h.filename(), file);
    EXPECT_EQ(h.configured_backup_count(), std::nullopt);
    // An unset count stays visible as nullopt in configured_backup_count(), while backup_count()
    // gives the number in force, 0.
    EXPECT_EQ(h.backup_count(), 0);
    EXPECT_TRUE(logging::is_kind<logging::RotatingFileHandler>(h));
    EXPECT_TRUE(logging::is_kind<CustomRotatingFileHandler>(h));
    EXPECT_FALSE(logging::is_kind<CustomRotatingFileHandler>(logging::StreamHandler()));
    // The parent folder "missing" does not exist and is not made, so the constructor itself fails.
    // The file is opened at construction, not at the first record.
    EXPECT_THROW(CustomRotatingFileHandler((dir.path() / "missing" / "a.log").string()), base::fs::OsError);
}

TEST(CustomRotatingFileHandler, RotatedCopiesAreReadOnlyAndNewFilesPrivate) {
    // With a umask of 0 the system masks nothing, so the modes below are the ones the handler asks
    // for. A strict umask such as 077 would turn a careless 0666 into 0600 and hide the mistake.
    const Umask open_umask(0);
    vx::test::TempDir dir("vx-custom-rotating");
    const std::filesystem::path file = dir.path() / "a.log";
    CustomRotatingFileHandler h(file, 20, 2);
    EXPECT_EQ(mode_of(file), 0600u);
    for (int i = 0; i < 4; ++i) {
        logging::LogRecord r = record("line " + std::to_string(i) + " of twelve");  // 17 bytes with "\n"
        h.handle(r);
    }
    EXPECT_EQ(vx::test::read_file(file), "line 3 of twelve\n");
    EXPECT_EQ(vx::test::read_file(file.string() + ".1"), "line 2 of twelve\n");
    EXPECT_EQ(vx::test::read_file(file.string() + ".2"), "line 1 of twelve\n");
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".3"));
    // This is no longer the file checked above: rotation made a new one, which must be private as
    // well.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.string() + ".1"), 0440u);
    EXPECT_EQ(mode_of(file.string() + ".2"), 0440u);
}

TEST(CustomRotatingFileHandler, WithoutCopiesTheSameFileGoesOn) {
    vx::test::TempDir dir("vx-custom-rotating");
    const std::filesystem::path file = dir.path() / "a.log";
    // With a count of 0 the limit of 20 has no effect: the three lines grow the file to 51 bytes,
    // with nothing renamed or cut.
    CustomRotatingFileHandler h(file, 20, 0);
    for (int i = 0; i < 3; ++i) {
        logging::LogRecord r = record("line " + std::to_string(i) + " of twelve");
        h.handle(r);
    }
    EXPECT_EQ(vx::test::read_file(file), "line 0 of twelve\nline 1 of twelve\nline 2 of twelve\n");
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".1"));
    EXPECT_EQ(mode_of(file), 0600u);
}

}  // namespace
}  // namespace vx::common
