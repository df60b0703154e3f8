/*
 * Builds loggers with LoggerGenerator from small configuration files under temporary folders, then
 * checks levels, formats, file modes, rotation and job tags. Constructing a generator reads and
 * checks the configuration; get_logger() then makes the log folder and attaches a console and a
 * rotating file handler. The loggers are shared by name across the whole process, so the fixture
 * strips their handlers before a test and puts them back after it. Console output goes to stderr,
 * which many tests capture, and the SSH_CONNECTION variable supplies the address that some formats
 * carry.
 */
#include "common/logger_generator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"

namespace logging = vx::base::logging;
namespace fs = std::filesystem;
using vx::common::LoggerGenerator;
using vx::common::LogLocations;

namespace {

using vx::test::mode_of;
using vx::test::read_file;

// Writes the file, creating its folders.
void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    vx::test::write_file(p, content);
}

// Every logger this binary builds through the defaults (the standing loggers above all) writes
// below a temporary root, never into the real /etc or /var/log.
class StandingLogSandbox : public ::testing::Environment {
  public:
    void SetUp() override {
        root_.emplace("vx-standing-logs");
        // GoogleTest sets up global environments before the first test, so the defaults are moved
        // before any test body can ask for a standing logger.
        vx::common::set_default_log_locations(LogLocations::under_root(root_->path()));
    }
    // Ends the temporary folder's life here, at a known point, and not during static destruction
    // after main.
    void TearDown() override { root_.reset(); }
    // Valid only between SetUp and TearDown, since the optional is empty outside that span.
    static const fs::path& root() { return root_->path(); }

  private:
    static inline std::optional<vx::test::TempDir> root_;
};

// Initialising this variable is what registers the sandbox, before main runs. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const standing_log_sandbox =
    ::testing::AddGlobalTestEnvironment(new StandingLogSandbox);

using vx::test::ScopedEnv;

// Each test gets its own root, and the named loggers of the log types are put back as they
// were afterwards (the standing loggers share them).
class LoggerGeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& type : vx::common::LogType::get_log_types()) {
            auto& logger = logging::get_logger(type);
            // Holding the handlers by shared_ptr keeps them alive while they are detached from the
            // logger. The pointer to the logger stays good because get_logger() hands out the same
            // object for a name.
            saved_.push_back({&logger, logger.handlers(), logger.level()});
            for (const auto& h : logger.handlers())
                logger.remove_handler(h);
        }
    }
    void TearDown() override {
        // The test's own handlers go first, then the earlier ones return; otherwise the logger
        // would keep writing to files of this test. TearDown also runs before the members are
        // destroyed, so those handlers are detached while the temporary folder still exists.
        for (auto& s : saved_) {
            for (const auto& h : s.logger->handlers())
                s.logger->remove_handler(h);
            for (const auto& h : s.handlers)
                s.logger->add_handler(h);
            // get_logger() of a generator sets the level on the shared logger, so the level has to
            // be put back along with the handlers.
            s.logger->set_level(s.level);
        }
    }

    // Must be called before the generator is built, as the constructor reads the file. The type
    // gives the name, such as "client.conf", and a second call replaces the earlier content.
    void configure(const std::string& type, const std::string& content) {
        write(locations_.config_dir / (type + ".conf"), content);
    }
    fs::path log_dir() const { return locations_.log_dir; }

    struct Saved {
        logging::Logger* logger;
        std::vector<std::shared_ptr<logging::Handler>> handlers;
        int level;
    };
    // The order of these members matters: they are initialised from top to bottom, root_ refers
    // into tmp_, and locations_ is computed from root_.
    vx::test::TempDir tmp_{"vx-logger-generator"};
    const fs::path& root_ = tmp_.path();
    const LogLocations locations_ = LogLocations::under_root(root_);
    std::vector<Saved> saved_;
};

TEST_F(LoggerGeneratorTest, DefaultsWithoutConfigurationTouchNothing) {
    LoggerGenerator gen("client", locations_);
    EXPECT_EQ(gen.log_type(), "client");
    EXPECT_EQ(gen.log_level(), logging::INFO);
    EXPECT_EQ(gen.console_log_level(), logging::INFO);
    EXPECT_EQ(gen.file_log_level(), logging::INFO);
    EXPECT_EQ(gen.console_log_format(), "[ %(levelname)s ] - [%(name)s] - %(message)s");
    EXPECT_EQ(gen.file_log_format(),
              "%(asctime)s [ %(levelname)s ] - [%(name)s] [%(filename)s] [line=%(lineno)s] - %(message)s");
    EXPECT_EQ(gen.log_file(), (log_dir() / "client.log").string());
    // 5 MiB, that is 5 * 1024 * 1024.
    EXPECT_EQ(gen.file_max_size(), 5242880);
    EXPECT_EQ(gen.backup_count(), 5);
    // Construction alone leaves the disk untouched; the folder is made by get_logger().
    EXPECT_FALSE(fs::exists(log_dir()));
    // The real folders when nothing is moved.
    EXPECT_EQ(LogLocations{}.config_dir, "/etc/Velantrimox/config/log");
    EXPECT_EQ(LogLocations{}.log_dir, "/var/log/Velantrimox-upgrade");
}

TEST_F(LoggerGeneratorTest, UnknownLogTypeIsRefusedBeforeAnythingHappens) {
    try {
        // Type names are matched with case, so "Client" is not "client".
        LoggerGenerator gen("Client", locations_);
        FAIL();
    } catch (const vx::common::LogTypeError& e) {
        EXPECT_STREQ(e.what(),
                     "the log type [Client] does not exist, please select a log type from "
                     "['client', 'upgrade-check', 'upgrade', 'upgrade-plus']");
    }
    EXPECT_FALSE(fs::exists(log_dir()));
    for (const char* ok : {"client", "upgrade-check", "upgrade", "upgrade-plus"})
        EXPECT_NO_THROW(LoggerGenerator(ok, locations_));
}

TEST_F(LoggerGeneratorTest, ConfiguredLevelsFormatsAndTemplates) {
    // The value has four fields, so the third, the server's address, is taken, and its zone
    // "%eth0" is cut off, leaving fe80::1.
    ScopedEnv ssh("SSH_CONNECTION", "10.0.0.9 51234 fe80::1%eth0 22");
    const std::string uid = std::to_string(::geteuid());
    // The text passes through two rounds of escapes. Reading the file turns "%%" into "%", then
    // filling the template turns "{{x}}" into "{x}" and replaces the placeholders. In the console
    // format {0} is the user id, while the file format takes the address first and the user id
    // second.
    configure("client",
              "[log]\nlog_level = debug\n"
              "[console_handler]\nlog_level = Warning\nlog_format = uid={0} {{x}} %%(message)s\n"
              "[file_handler]\nlog_level = verbose\nlog_format = ip={} uid={} %%(message)s\n"
              "log_file = " +
                  (root_ / "custom" / "c.log").string() + "\nfile_max_size = 1000\nbackup_count = 2\n");
    LoggerGenerator client("client", locations_);
    EXPECT_EQ(client.log_level(), logging::DEBUG);
    // Level names are read without regard to case: "Warning" and "debug" both work.
    EXPECT_EQ(client.console_log_level(), logging::WARNING);
    EXPECT_EQ(client.file_log_level(), logging::INFO);  // not one of the six names
    EXPECT_EQ(client.console_log_format(), "uid=" + uid + " {x} %(message)s");
    EXPECT_EQ(client.file_log_format(), "ip=fe80::1 uid=" + uid + " %(message)s");
    EXPECT_EQ(client.log_file(), (root_ / "custom" / "c.log").string());
    EXPECT_EQ(client.file_max_size(), 1000);
    EXPECT_EQ(client.backup_count(), 2);

    // Only the client console and the client and upgrade-check file formats are templates.
    const std::string braces =
        "[console_handler]\nlog_format = {0} %%(message)s\n"
        "[file_handler]\nlog_format = {0}|{1} %%(message)s\n";
    configure("upgrade-check", braces);
    configure("upgrade", braces);
    LoggerGenerator probe("upgrade-check", locations_);
    // This format is no template, so its braces stay as written, but "%%" still becomes "%"
    // because that belongs to reading the file.
    EXPECT_EQ(probe.console_log_format(), "{0} %(message)s");
    EXPECT_EQ(probe.file_log_format(), "fe80::1|" + uid + " %(message)s");
    LoggerGenerator upgrade("upgrade", locations_);
    EXPECT_EQ(upgrade.console_log_format(), "{0} %(message)s");
    EXPECT_EQ(upgrade.file_log_format(), "{0}|{1} %(message)s");

    // A section without log_format gives that section's default.
    configure("upgrade-plus", "[console_handler]\nlog_level = ERROR\n[file_handler]\n");
    // The file section is present but empty, so it gives no format either.
    LoggerGenerator plus("upgrade-plus", locations_);
    EXPECT_EQ(plus.console_log_format(), std::string(vx::common::DEFAULT_CONSOLE_LOG_FORMAT));
    EXPECT_EQ(plus.file_log_format(), std::string(vx::common::DEFAULT_FILE_LOG_FORMAT));
}

TEST_F(LoggerGeneratorTest, BadConfigurationStopsConstruction) {
    // An empty second member means that the error's text is left open and just the throw is
    // checked. The cases cover numbers that are none, a repeated key, a key before any section, a
    // line without a delimiter, an unknown reference and a bare percent sign. The last two are
    // template faults: {1} asks the console format for a second value when it has only the user
    // id, and "{" is never closed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[file_handler]\nfile_max_size = 5M\n", "invalid literal for int() with base 10: '5M'"},
        {"[file_handler]\nbackup_count = 1.5\n", "invalid literal for int() with base 10: '1.5'"},
        {"[log]\nlog_level = INFO\nlog_level = DEBUG\n", ""},
        {"log_level = INFO\n", ""},
        {"[log]\nthis is not a key line\n", ""},
        {"[log]\nlog_level = %(missing)s\n", ""},
        {"[console_handler]\nlog_format = 50% done\n", ""},
        {"[console_handler]\nlog_format = {1} %%(message)s\n", ""},
        {"[file_handler]\nlog_format = { %%(message)s\n", ""},
    };
    for (const auto& [content, what] : cases) {
        SCOPED_TRACE(content);
        configure("client", content);
        try {
            LoggerGenerator gen("client", locations_);
            ADD_FAILURE() << "constructed";
        } catch (const std::exception& e) {
            // The comparison is skipped for the cases that leave their text open.
            if (!what.empty()) {
                EXPECT_EQ(e.what(), what);
            }
        }
    }
    // Every case failed while the generator was being built, so no log folder was made.
    EXPECT_FALSE(fs::exists(log_dir()));
}

TEST_F(LoggerGeneratorTest, GetLoggerAddsConsoleThenFileOnceAndSetsModes) {
    configure("client", "[log]\nlog_level = WARNING\n");
    LoggerGenerator first("client", locations_);
    auto& logger = first.get_logger();
    // The generator configures the logger registered under the type's name and does not make a
    // private one, so code that fetches it by name shares the handlers.
    EXPECT_EQ(&logger, &logging::get_logger("client"));
    ASSERT_EQ(logger.handlers().size(), 2u);
    // Order is checked here: the console handler is first and the rotating file handler second.
    EXPECT_FALSE(logging::is_kind<logging::FileHandler>(*logger.handlers()[0]));
    EXPECT_TRUE(logging::is_kind<logging::RotatingFileHandler>(*logger.handlers()[1]));
    EXPECT_EQ(logger.level(), logging::WARNING);
    EXPECT_EQ(mode_of(log_dir()), vx::common::DIR_MODE);
    EXPECT_EQ(mode_of(log_dir() / "client.log"), vx::common::LOG_MODE_WRITING);

    // Another generator of the type: same logger, nothing added, level set again.
    configure("client", "[log]\nlog_level = DEBUG\n");
    // The generator is a temporary and is gone after this statement. The reference stays usable
    // because the logger belongs to the registry.
    auto& again = LoggerGenerator("client", locations_).get_logger();
    EXPECT_EQ(&again, &logger);
    EXPECT_EQ(again.handlers().size(), 2u);
    // The level follows the newest configuration even though the handlers are left as they were.
    // Handlers added twice would write every line twice.
    EXPECT_EQ(again.level(), logging::DEBUG);
}

TEST_F(LoggerGeneratorTest, LogFileWithoutFolderPartFailsGetLogger) {
    // Neither value has a folder part, so the folder to be made is the empty path, and the system
    // answers that with error 2. That is why the message below names ''.
    for (const char* value : {"", "relative.log"}) {
        SCOPED_TRACE(value);
        configure("upgrade", std::string("[file_handler]\nlog_file = ") + value + "\n");
        // Construction succeeds here; the path is not tried until get_logger() runs.
        LoggerGenerator gen("upgrade", locations_);
        try {
            gen.get_logger();
            ADD_FAILURE() << "no error";
        } catch (const vx::base::fs::OsError& e) {
            EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: ''");
        }
        // The failed call may have left a handler on the shared logger, so it is emptied for the
        // next round.
        auto& logger = logging::get_logger("upgrade");
        for (const auto& h : logger.handlers())
            logger.remove_handler(h);
    }
}

TEST_F(LoggerGeneratorTest, RotatingHandlerCountsAsConsoleHandler) {
    auto& logger = logging::get_logger("upgrade");
    // A file handler is a kind of stream handler, so one attached beforehand satisfies the console
    // check, and a rotating one satisfies the file check as well. get_logger() then finds nothing
    // left to add.
    logger.add_handler(std::make_shared<logging::RotatingFileHandler>(root_ / "pre.log"));
    LoggerGenerator("upgrade", locations_).get_logger();
    ASSERT_EQ(logger.handlers().size(), 1u);  // neither a console nor a second file handler
    EXPECT_TRUE(LoggerGenerator::has_console_handler(logger));
    EXPECT_TRUE(LoggerGenerator::has_file_handler(logger));

    auto& plus = logging::get_logger("upgrade-plus");
    // A plain FileHandler meets just the console check: the file check asks for a rotating one.
    plus.add_handler(std::make_shared<logging::FileHandler>(root_ / "plain.log"));
    EXPECT_TRUE(LoggerGenerator::has_console_handler(plus));
    EXPECT_FALSE(LoggerGenerator::has_file_handler(plus));
}

TEST_F(LoggerGeneratorTest, ClosedLogFromEarlierRunIsReopenedForAppending) {
    fs::create_directories(log_dir());
    write(log_dir() / "client.log", "earlier run\n");
    ::chmod((log_dir() / "client.log").c_str(), 0400);
    // With the bare message as format the file can be compared as a whole, without a time in it.
    configure("client", "[file_handler]\nlog_format = %%(message)s\n");
    // Keeps the console handler's copy of the line out of the test output.
    testing::internal::CaptureStderr();
    LoggerGenerator("client", locations_).get_logger().info("this run");
    testing::internal::GetCapturedStderr();
    // The earlier run left 0400, which stops an ordinary user from opening the file for writing.
    // The mode therefore has to be widened before the file is opened.
    EXPECT_EQ(mode_of(log_dir() / "client.log"), 0600u);
    EXPECT_EQ(read_file(log_dir() / "client.log"), "earlier run\nthis run\n");
}

TEST_F(LoggerGeneratorTest, BothLineFormats) {
    auto& logger = LoggerGenerator("client", locations_).get_logger();
    testing::internal::CaptureStderr();
    logger.info("copied %s files", 3);
    // Must stay directly below the call it measures, since the file format prints the line of the
    // call and the expected text is built from this number.
    const int line = __LINE__ - 1;
    // Below the default level of INFO, so it must show up neither on the console nor in the file.
    logger.debug("not at info level");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ INFO ] - [client] - copied 3 files\n");
    std::string file = read_file(log_dir() / "client.log");
    // The time is matched by shape alone; file name, line and message must be exact. The file name
    // is printed without its folders.
    std::regex expected(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ INFO \] - \[client\] )"
                        R"(\[logger_generator_test\.cpp\] \[line=)" +
                        std::to_string(line) + R"(\] - copied 3 files\n)");
    EXPECT_TRUE(std::regex_match(file, expected)) << file;
}

TEST_F(LoggerGeneratorTest, NotsetLoggerLevelFallsBackToWarning) {
    configure("upgrade-check",
              "[log]\nlog_level = NOTSET\n[file_handler]\nlog_level = NOTSET\n"
              "log_format = %%(levelname)s %%(message)s\n");
    // NOTSET on a logger means that it has no level of its own, so WARNING applies and the INFO
    // line is stopped there. On the file handler the same word lets everything through, so the
    // handler is not what drops it.
    auto& logger = LoggerGenerator("upgrade-check", locations_).get_logger();
    testing::internal::CaptureStderr();
    logger.info("dropped");
    logger.warning("kept");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(log_dir() / "upgrade-check.log"), "WARNING kept\n");
}

TEST_F(LoggerGeneratorTest, JobTaggedFileLines) {
    // A null value removes the variable, so the address is UNKNOWN when the first job tag is set.
    ScopedEnv ssh("SSH_CONNECTION", nullptr);
    const std::string uid = std::to_string(::geteuid());
    auto& logger = LoggerGenerator("upgrade-check", locations_).get_logger();
    testing::internal::CaptureStderr();
    // An empty id leaves the configured format in place, as the first line of the file shows.
    LoggerGenerator::set_uuid(logger, "");
    logger.info("before");
    // From here on the file lines carry the address, the user and the job id. The console format
    // is not touched.
    LoggerGenerator::set_uuid(logger, "0f1e-job");
    logger.info("tagged");
    {
        // The variable is changed for this block only, yet the lines logged after it carry this
        // address. So it is read when the tag is set and not for each record. Three fields mean
        // that the first is used.
        ScopedEnv odd("SSH_CONNECTION", "10%(name)s 1 2");
        // Percent signs in the id and in the address must come out as they are; read as format
        // codes they would be expanded or break the line.
        LoggerGenerator::set_uuid(logger, "job%d%");
    }
    // The message's own %s must still be filled, although the format around it holds literal
    // percent signs.
    logger.info("literal %s", "arg");
    logger.info("still fine");
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console,
              "[ INFO ] - [upgrade-check] - before\n[ INFO ] - [upgrade-check] - tagged\n"
              "[ INFO ] - [upgrade-check] - literal arg\n[ INFO ] - [upgrade-check] - still fine\n");
    auto lines = vx::base::text::splitlines(read_file(log_dir() / "upgrade-check.log"));
    // Asserted first, as the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("[ INFO ] - [upgrade-check] [logger_generator_test.cpp]"), std::string::npos);
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(stamp + " - Client_IP:UNKNOWN - USER_ID:" + uid + " - UUID:0f1e-job - INFO - tagged")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + R"( - Client_IP:10%\(name\)s - USER_ID:)" + uid +
                                                      " - UUID:job%d% - INFO - literal arg")))
        << lines[2];
    EXPECT_NE(lines[3].find("UUID:job%d% - INFO - still fine"), std::string::npos);
}

TEST_F(LoggerGeneratorTest, AddressWithPercentInConfiguredTemplateStaysLiteral) {
    ScopedEnv ssh("SSH_CONNECTION", "host%1 22 x");  // three fields: the first is taken
    // The address is put into a format that is later read for %(...)s codes, so its "%" has to be
    // protected when the template is filled.
    configure("client", "[file_handler]\nlog_format = IP:{0} %%(message)s\n");
    auto& logger = LoggerGenerator("client", locations_).get_logger();
    testing::internal::CaptureStderr();
    logger.info("one");
    // A second line shows that the format is still intact after its first use.
    logger.info("two");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(log_dir() / "client.log"), "IP:host%1 one\nIP:host%1 two\n");
}

TEST_F(LoggerGeneratorTest, RotationAtConfiguredSizeAndCount) {
    configure("client",
              "[console_handler]\nlog_level = CRITICAL\n"
              "[file_handler]\nlog_format = %%(message)s\nfile_max_size = 100\nbackup_count = 2\n");
    // Three lines of 29 bytes make 87, and a fourth would make 116, so each file holds three.
    // Thirty lines fill ten files in turn, of which the last three remain: 21 to 23 in ".2", 24 to
    // 26 in ".1" and 27 to 29 in the current one.
    auto& logger = LoggerGenerator("client", locations_).get_logger();
    for (int i = 0; i < 30; ++i)
        logger.info("line %02d of the rotation test", i);  // 29 bytes each
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(log_dir()))
        files[e.path().filename().string()] = read_file(e.path());
    // The current file and two copies; the seven older sets have been dropped.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.count("client.log.1"), 1u);
    EXPECT_EQ(files.count("client.log.2"), 1u);
    // Three lines (87 bytes) fit; a fourth would reach 100.
    EXPECT_EQ(files["client.log"],
              "line 27 of the rotation test\nline 28 of the rotation test\n"
              "line 29 of the rotation test\n");
    EXPECT_EQ(files["client.log.1"].substr(0, 8), "line 24 ");
    EXPECT_EQ(files["client.log.2"].substr(0, 8), "line 21 ");
    EXPECT_EQ(mode_of(log_dir() / "client.log"), 0600u);  // made by the rotation
}

TEST_F(LoggerGeneratorTest, FilesBecomeReadOnlyWhenClosed) {
    configure("client", "[console_handler]\nlog_level = CRITICAL\n");
    configure("upgrade-check", "[console_handler]\nlog_level = CRITICAL\n");
    LoggerGenerator client("client", locations_);
    client.get_logger().info("x");
    LoggerGenerator("upgrade-check", locations_).get_logger().info("y");
    // Put beside the live log after its handlers were opened. The first two begin with
    // "client.log" and must be closed along with it, while "other.txt" belongs to no log type.
    write(log_dir() / "client.log.1", "old\n");
    write(log_dir() / "client.log.bak", "copy\n");
    write(log_dir() / "other.txt", "other\n");

    // Closes the files of this generator's own type, which is why the other type's log is still
    // 0600 below.
    client.change_file_mode_when_close();
    EXPECT_EQ(mode_of(log_dir() / "client.log"), 0400u);
    EXPECT_EQ(mode_of(log_dir() / "client.log.1"), 0400u);
    EXPECT_EQ(mode_of(log_dir() / "client.log.bak"), 0400u);
    EXPECT_EQ(mode_of(log_dir() / "upgrade-check.log"), 0600u);
    EXPECT_NE(mode_of(log_dir() / "other.txt"), 0400u);

    // The static form needs no generator and reaches the log of another type as well.
    LoggerGenerator::change_log_file_mode_when_close(locations_);
    EXPECT_EQ(mode_of(log_dir() / "upgrade-check.log"), 0400u);

    // The next run makes its own file writable again; rotated copies stay closed.
    LoggerGenerator("client", locations_).get_logger();
    // The mode is changed when a file handler is made, and this logger still has its old ones, so
    // the file stays closed.
    EXPECT_EQ(mode_of(log_dir() / "client.log"), 0400u);  // handlers exist: nothing reopened
    // Removing the handlers puts the logger in the state of a new process, where the next
    // get_logger() opens the file again.
    for (const auto& h : logging::get_logger("client").handlers())
        logging::get_logger("client").remove_handler(h);
    LoggerGenerator("client", locations_).get_logger();
    EXPECT_EQ(mode_of(log_dir() / "client.log"), 0600u);
    EXPECT_EQ(mode_of(log_dir() / "client.log.1"), 0400u);

    // Nothing has made this folder, neither under_root() nor the constructor, so closing has no
    // folder to read and reports the system's error.
    LogLocations nowhere = LogLocations::under_root(root_ / "absent");
    EXPECT_THROW(LoggerGenerator("client", nowhere).change_file_mode_when_close(), vx::base::fs::OsError);
}

TEST(LoggerGeneratorAddress, FromSshConnection) {
    // Exactly four fields, split at any run of blanks, give the third; any other number gives the
    // first. A zone after "%" is cut off, and an unset or blank value gives UNKNOWN.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, "UNKNOWN"},
        {"10.0.0.9 51234 192.168.7.2 22", "192.168.7.2"},
        {"  10.0.0.9\t51234  192.168.7.2 22\n", "192.168.7.2"},
        {"fe80::9 51234 fe80::2%ens3 22", "fe80::2"},
        {"10.0.0.9 51234 192.168.7.2", "10.0.0.9"},
        {"a b c d e", "a"},
        {"", "UNKNOWN"},
        {"   ", "UNKNOWN"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        // Restores the variable at the end of each round, so no case sees the value of the one
        // before.
        ScopedEnv env("SSH_CONNECTION", value);
        EXPECT_EQ(LoggerGenerator::get_current_ip(), expected);
    }
}

TEST(StandingLoggers, BothBuiltTogetherUnderTheDefaultLocations) {
    // Both are fetched before anything is checked, so building the second must not disturb the
    // name or the file of the first.
    auto& probe = vx::common::UPLIFT_PROBE_LOG();
    auto& client = vx::common::CLIENT_LOG();
    EXPECT_EQ(client.name(), "client");
    EXPECT_EQ(probe.name(), "upgrade-check");
    // A second call has to return the same logger, not build another.
    EXPECT_EQ(&client, &vx::common::CLIENT_LOG());
    // Worked out from the sandbox's root, so finding the files here proves that the standing
    // loggers took the moved defaults.
    const fs::path dir = LogLocations::under_root(StandingLogSandbox::root()).log_dir;
    EXPECT_TRUE(fs::exists(dir / "client.log"));
    EXPECT_TRUE(fs::exists(dir / "upgrade-check.log"));
}

}  // namespace
