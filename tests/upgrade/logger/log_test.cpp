// The stage logger built from files in a temporary folder: the threshold read from the
// configuration, building on first use and again, both line formats and the stage word, and the
// rotation of the log file. Each test builds a logger of its own name.
#include "upgrade/logger/log.hpp"

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "common/custom_rotating_file_handler.hpp"
#include "support/files.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

namespace logging = base::logging;
using vx::test::mode_of;
using vx::test::read_file;

// Loggers are looked up by name across the whole process, so a test that reused a name would meet
// the handlers and threshold of an earlier one. The fixture therefore hands out a new name with
// each Log and starts without a configuration file.
class StageLogTest : public ::testing::Test {
  protected:
    // A Log over this test's folder, with a logger name of its own.
    Log make_log() {
        // The counter is static because the fixture object is created anew for each test while the
        // loggers outlive it; the names run upgrade-test-1, upgrade-test-2 and so on.
        static std::atomic<int> serial{0};
        Log log(config_.string(), dir_.path().string());
        log.log_name = "upgrade-test-" + std::to_string(++serial);
        return log;
    }
    void write_config(const std::string& text) { vx::test::write_file(config_, text); }

    vx::test::TempDir dir_{"vx-stage-log"};
    // This is computed from dir_, so it has to be declared after it.
    std::filesystem::path config_ = dir_.path() / "pev.conf";
};

TEST_F(StageLogTest, FieldsAndPaths) {
    const Log log("/etc/pev/pev.conf", "/var/log");
    EXPECT_EQ(log.log_name, "upgrade");
    EXPECT_EQ(log.max_bytes, 1024000);
    EXPECT_EQ(log.backup_count, 5);
    EXPECT_EQ(log.log_file(), "/var/log/pev.log");
}

TEST_F(StageLogTest, ThresholdFromTheConfiguration) {
    struct Case {
        std::optional<std::string> config;    // no value: no file
        std::variant<int, std::string> want;  // a level, or the error's text
    };
    // A level counts in all lower or all upper case; "Debug", "warn" and an empty value fall back
    // to INFO, as does a missing file. A missing section or option is an error instead. Option
    // names ignore case (Log_Level works), section names do not ([LOG] is not found). The @ in one
    // expected text stands for the path of the test's own file.
    const std::vector<Case> cases{
        {std::nullopt, logging::INFO},
        {"[log]\nlog_level = debug\n", logging::DEBUG},
        {"[log]\nlog_level = DEBUG\n", logging::DEBUG},
        {"[log]\nLog_Level =  ERROR  \n", logging::ERROR},
        {"[log]\nlog_level = warning\n", logging::WARNING},
        {"[log]\nlog_level = Debug\n", logging::INFO},
        {"[log]\nlog_level = warn\n", logging::INFO},
        {"[log]\nlog_level = critical\n", logging::INFO},
        {"[log]\nlog_level =\n", logging::INFO},
        {"log_level = debug\n[log]\n",
         std::string(
             "wrong config in /etc/pev/pev.conf: line 1 'log_level = debug' comes before any [section] header")},
        {"[log]\nlog_level = debug\nlog_level = info\n",
         std::string("wrong config in /etc/pev/pev.conf: While reading from '@' [line  3]: option 'log_level' in "
                     "section 'log' already exists")},
        {"[log]\nnot a key line\nlog_level = info\nnor this\r\n",
         std::string("wrong config in /etc/pev/pev.conf: line 2 'not a key line', line 4 'nor this' is neither a "
                     "[section] header, a \"key = value\" line nor a comment")},
        {"[log]\nlevel = debug\n", std::string("No option 'log_level' in section: 'log'")},
        {"[workspace]\nworkspace = /data\n", std::string("No section: 'log'")},
        {"[LOG]\nlog_level = debug\n", std::string("No section: 'log'")},
    };
    for (const Case& c : cases) {
        // The file of the previous row has to go first, or the row without a configuration would
        // read it.
        std::filesystem::remove(config_);
        if (c.config)
            write_config(*c.config);
        std::variant<int, std::string> got;
        try {
            // A damaged configuration may surface as either of the two exception types caught
            // below. Both are reduced to their text, so one variant holds the level or the error.
            got = make_log().get_level_from_config();
        } catch (const LogConfigError& e) {
            got = std::string(e.what());
            // This type also carries the underlying cause, which must not be empty.
            EXPECT_FALSE(e.cause().empty());
        } catch (const base::ini::Error& e) {
            got = std::string(e.what());
        }
        std::variant<int, std::string> want = c.want;
        // The text is changed in place in the copy, because the path of the temporary folder is
        // not known when the table is written.
        if (auto* text = std::get_if<std::string>(&want); text && text->find('@') != std::string::npos)
            text->replace(text->find('@'), 1, config_.string());
        EXPECT_EQ(got, want) << c.config.value_or("(no file)");
    }
    // A folder at the path counts as no file.
    std::filesystem::remove(config_);
    std::filesystem::create_directory(config_);
    EXPECT_EQ(make_log().get_level_from_config(), logging::INFO);
}

TEST_F(StageLogTest, BuiltOnceWithTwoHandlersAndTheThresholdReadAgain) {
    const Log log = make_log();
    logging::Logger& logger = log.log_format();
    // A log file the logger creates is read-only, even for its owner; the handler writes through
    // the descriptor it has open.
    EXPECT_EQ(mode_of(log.log_file()), 0440u);
    // The console handler comes first and the rotating file handler second. The stage test further
    // down relies on this order.
    ASSERT_EQ(logger.handlers().size(), 2u);
    EXPECT_FALSE(logging::is_kind<logging::FileHandler>(*logger.handlers()[0]));
    EXPECT_TRUE(logging::is_kind<common::CustomRotatingFileHandler>(*logger.handlers()[1]));
    EXPECT_EQ(logger.level(), logging::INFO);

    write_config("[log]\nlog_level = debug\n");
    // A second call returns the same logger and adds no handlers, which would print each line
    // twice, but it does read the threshold again.
    EXPECT_EQ(&log.log_format(), &logger);
    EXPECT_EQ(logger.handlers().size(), 2u);
    EXPECT_EQ(logger.level(), logging::DEBUG);

    // A log file that was there keeps its mode.
    vx::test::TempDir other("vx-stage-log");
    Log existing = make_log();
    // A folder of its own is needed because the first logger has already created its log file in
    // dir_.
    existing.system_log_dir = other.path().string();
    vx::test::write_file(existing.log_file(), "");
    ::chmod(existing.log_file().c_str(), 0640);
    // The file exists before the handlers are built, so its 0640 must survive instead of becoming
    // 0440.
    existing.log_format();
    EXPECT_EQ(mode_of(existing.log_file()), 0640u);
}

TEST_F(StageLogTest, FailuresAddNoHandler) {
    write_config("log_level = debug\n");
    const Log damaged = make_log();
    EXPECT_THROW(damaged.log_format(), LogConfigError);
    EXPECT_TRUE(logging::get_logger(damaged.log_name).handlers().empty());
    // The configuration is read before the log file is opened, so a damaged one leaves no file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(damaged.log_file()));

    // Without a configuration the threshold falls back to INFO, so the failure that follows comes
    // from the missing folder alone.
    std::filesystem::remove(config_);
    Log no_folder = make_log();
    no_folder.system_log_dir = (dir_.path() / "missing").string();
    EXPECT_THROW(no_folder.log_format(), base::fs::OsError);
    // The console handler needs no folder, yet it must not remain either: the logger gets both
    // handlers or none.
    EXPECT_TRUE(logging::get_logger(no_folder.log_name).handlers().empty());
}

TEST_F(StageLogTest, LineFormatsAndTheStageWord) {
    write_config("[log]\nlog_level = info\n");
    const Log log = make_log();
    logging::Logger& logger = log.log_format();
    const std::string name = log.log_name;
    // This keeps the handler itself, not its position, because setting a stage changes the order
    // of the list.
    const auto file_handler = logger.handlers()[1];

    ::testing::internal::CaptureStderr();
    logger.debug("not shown");
    logger.warning("first %s", "line");
    Log::set_log_stage(logger, "backup");
    logger.error("second");
    // Two stages in a row without a message between them: the second replaces the first, so
    // download_rpm must not appear in the output.
    Log::set_log_stage(logger, "download_rpm");
    Log::set_log_stage(logger, "install_os");
    logger.info("third");
    // The stage word looks like a format placeholder here and has to be printed as it is, not
    // expanded.
    Log::set_log_stage(logger, "100%(x)s");
    logger.info("fourth");
    const std::string console = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(console, "[ WARNING ] - [" + name + "] - first line\n" +  //
                           "[ ERROR ] - [" + name + "] - [backup] - second\n" + "[ INFO ] - [" + name +
                           "] - [install_os] - third\n" + "[ INFO ] - [" + name + "] - [100%(x)s] - fourth\n");
    ASSERT_EQ(logger.handlers().size(), 2u);
    // Setting a stage replaces the console handler and appends the new one, so the file handler
    // moves from position 1 to 0.
    EXPECT_EQ(logger.handlers()[0], file_handler);
    EXPECT_FALSE(logging::is_kind<logging::FileHandler>(*logger.handlers()[1]));

    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";
    const std::string where = R"( - \[)" + name + R"(\] \[log_test\.cpp\] \[line=\d+\] - )";
    // The file lines carry the source file and line number but no stage word. regex_match has to
    // cover the whole file, so an extra line, such as the debug message, would fail the test.
    const std::regex file_lines(stamp + R"( \[ WARNING \])" + where + "first line\n" +  //
                                stamp + R"( \[ ERROR \])" + where + "second\n" +        //
                                stamp + R"( \[ INFO \])" + where + "third\n" +          //
                                stamp + R"( \[ INFO \])" + where + "fourth\n");
    EXPECT_TRUE(std::regex_match(read_file(log.log_file()), file_lines)) << read_file(log.log_file());
}

TEST_F(StageLogTest, RotationKeepsFiveReadOnlyCopies) {
    const Log log = make_log();
    logging::Logger& logger = log.log_format();
    // With a stage set the file handler is no longer second in the list, so the rotation is
    // checked on a logger whose handlers have already been reordered.
    Log::set_log_stage(logger, "backup");
    testing::expect_five_read_only_copies(logger, log.log_file());
}

}  // namespace
}  // namespace vx::upgrade
