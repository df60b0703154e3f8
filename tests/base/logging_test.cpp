/*
 * Checks loggers, handlers, formatters, file rotation and held records, using string streams,
 * temporary files and Python's own logging module as references. Loggers are shared by name across
 * the whole process, and a level or propagation flag set in one test stays set. Tests therefore
 * use logger names of their own and take their handlers off again. A record passes the logger's
 * level, goes to its handlers and then up to those of its ancestors, unless propagation is off or
 * a thread's hold keeps it back.
 */
#include "base/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/held_log.hpp"
#include "base/text.hpp"
#include "support/files.hpp"

namespace logging = vx::base::logging;
namespace fs = std::filesystem;

namespace {

using vx::test::command_output;
using vx::test::mode_of;
using vx::test::read_file;
using vx::test::TempDir;
using vx::test::write_file;

// The script goes through a file so that its quotes and line breaks need no shell escaping. The
// fixed time zone makes formatted times comparable with those of this process. The result is what
// the script printed.
std::string run_python(const std::string& script) {
    TempDir dir("vx-logging");
    write_file(dir.path() / "script.py", script);
    return command_output("TZ=UTC /usr/bin/python3 '" + (dir.path() / "script.py").string() + "'");
}

// A logger of its own for each test, writing into a string.
struct Captured {
    explicit Captured(const std::string& name, const std::string& fmt = "%(levelname)s:%(message)s")
        : logger(logging::get_logger(name)), handler(std::make_shared<logging::StreamHandler>(out)) {
        handler->set_formatter(std::make_shared<logging::Formatter>(fmt));
        logger.add_handler(handler);
    }
    // The logger outlives this object, so the handler must come off before out is destroyed, or a
    // later record would be written to a dead stream.
    ~Captured() { logger.remove_handler(handler); }
    logging::Logger& logger;
    // Declared before handler, which is constructed with a reference to this stream.
    std::ostringstream out;
    std::shared_ptr<logging::StreamHandler> handler;
};

TEST(Logging, OneLoggerPerNameWithDottedAncestors) {
    auto& a = logging::get_logger("reg.a");
    EXPECT_EQ(&a, &logging::get_logger("reg.a"));
    EXPECT_EQ(a.parent(), &logging::root_logger());
    // "reg.a.b" was not asked for, so the parent is the nearest ancestor that exists, reg.a.
    auto& child = logging::get_logger("reg.a.b.c");
    EXPECT_EQ(child.parent(), &a);
    EXPECT_EQ(&logging::get_logger("root"), &logging::root_logger());
    EXPECT_EQ(logging::root_logger().parent(), nullptr);
    EXPECT_EQ(logging::root_logger().level(), logging::WARNING);
}

TEST(Logging, LevelsOfLoggerAndHandlers) {
    Captured c("levels");
    // NOTSET: the root logger's WARNING applies.
    c.logger.set_level(logging::NOTSET);
    // INFO is 20 and the inherited WARNING is 30, so this record is dropped.
    c.logger.info("dropped");
    c.logger.warning("kept");
    c.logger.set_level(logging::DEBUG);
    // From here the logger lets DEBUG through and the handler is the one that stops it: a record
    // has to pass both levels.
    c.handler->set_level(logging::INFO);
    c.logger.debug("below the handler");
    c.logger.info("info");
    // A level without a name is shown by its number, as "Level 25".
    c.logger.log(25, "custom");
    c.logger.critical("bad");
    EXPECT_EQ(c.out.str(), "WARNING:kept\nINFO:info\nLevel 25:custom\nCRITICAL:bad\n");
    EXPECT_EQ(logging::level_from_name("WARNING"), logging::WARNING);
    EXPECT_EQ(logging::level_from_name("warning"), std::nullopt);
}

TEST(Logging, RecordsGoUpToAncestorHandlersUnlessPropagationStops) {
    Captured parent("prop");
    Captured child("prop.child", "child:%(name)s:%(message)s");
    // The child has no level of its own and takes INFO from here; otherwise the root's WARNING
    // would drop both records.
    parent.logger.set_level(logging::INFO);
    child.logger.info("one");
    child.logger.set_propagate(false);
    child.logger.info("two");
    EXPECT_EQ(child.out.str(), "child:prop.child:one\nchild:prop.child:two\n");
    EXPECT_EQ(parent.out.str(), "INFO:one\n");
}

TEST(Logging, MessageArgumentsAreSubstitutedOnlyWhenGiven) {
    Captured c("args");
    c.logger.set_level(logging::DEBUG);
    // With no arguments the text is not treated as a format, so the lone percent sign is kept.
    c.logger.info("100% sure");
    // 12.25 is exact in binary and lies halfway between two results, so %.1f rounds to the even
    // digit and gives 12.2.
    c.logger.info("%s copied to %s (%d files, %.1f%%)", fs::path("/a"), std::string("b"), 3, 12.25);
    c.logger.info("%r and %s", "it's", true);
    c.logger.error("failed: %s", std::runtime_error("disk full"));
    EXPECT_EQ(c.out.str(),
              "INFO:100% sure\nINFO:/a copied to b (3 files, 12.2%)\nINFO:\"it's\" and True\n"
              "ERROR:failed: disk full\n");
}

TEST(Logging, BadMessageIsReportedAndNotWritten) {
    Captured c("badargs");
    c.logger.set_level(logging::DEBUG);
    testing::internal::CaptureStderr();
    // Two placeholders and one argument: the error must not reach the caller. It is reported on
    // standard error, the record is dropped and the handler goes on working.
    c.logger.info("%s and %s", 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.out.str(), "");
    EXPECT_NE(err.find("--- Logging error ---"), std::string::npos);
    EXPECT_NE(err.find("not enough arguments for format string"), std::string::npos);
    c.logger.info("next");
    EXPECT_EQ(c.out.str(), "INFO:next\n");
}

TEST(Logging, CallerFileAndLine) {
    Captured c("where", "[%(filename)s] [line=%(lineno)s] %(lineno)d %(module)s - %(message)s");
    c.logger.warning("here");
    // This must stay directly below the warning call, because the expected number is the line
    // above.
    const int line = __LINE__ - 1;
    EXPECT_EQ(c.out.str(), fmt::format("[logging_test.cpp] [line={0}] {0} logging_test - here\n", line));
}

TEST(Logging, FormatterMatchesPython) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Together these cover a time stamp, padding to either side, zero fill, a cut-off message and
    // a literal percent sign. The empty format stands for the bare message in Python.
    const std::vector<std::string> formats = {
        "%(asctime)s [ %(levelname)s ] - [%(name)s] [%(filename)s] [line=%(lineno)s] - %(message)s",
        "[ %(levelname)s ] - [%(name)s] - %(message)s",
        "%(levelname)-8s|%(lineno)5d|%(name)10s|%(levelno)03d|%(message).3s|%(msecs)d|100%%",
        "%(asctime)s - Client_IP:10.0.0.1 - USER_ID:0 - UUID:ab - %(levelname)s - %(message)s",
        "",
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f);
        // The record is made with this call site and the current time, then overwritten with the
        // fixed values that the script gives its own record.
        logging::LogRecord r =
            logging::make_record("client", logging::INFO, "copied %s", {"x"}, std::source_location::current());
        r.pathname = "/src/a/collect.cpp";
        r.filename = "collect.cpp";
        r.lineno = 42;
        r.created = 1704164645.678;
        // The double nearest to 1704164645.678 lies slightly below it, so cutting its fraction to
        // whole milliseconds gives 677, which is also what int() yields in the script.
        r.msecs = 677;
        std::string ours = logging::Formatter(f).format(r);
        std::string script = fmt::format(
            "import logging\n"
            "r = logging.LogRecord('client', 20, '/src/a/collect.cpp', 42, 'copied %s', ('x',), None)\n"
            "r.created = 1704164645.678\n"
            "r.msecs = int((r.created - int(r.created)) * 1000) + 0.0\n"
            "print(logging.Formatter({}).format(r), end='')\n",
            vx::base::text::repr(f));
        std::string python = run_python(script);
        EXPECT_EQ(ours, python);
    }
    // The digits after the comma come from msecs and not from created: with the same created
    // value, 678 here gives ",678".
    EXPECT_EQ(logging::Formatter("%(asctime)s").format_time([] {
        logging::LogRecord r;
        r.created = 1704164645.678;
        r.msecs = 678;
        return r;
    }()),
              "2024-01-02 03:04:05,678");
}

TEST(Logging, FormatWithoutPlaceholderIsRefused) {
    try {
        logging::Formatter f("plain text");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid format 'plain text' for '%' style");
    }
    EXPECT_NO_THROW(logging::Formatter("%(message)s"));
    // A placeholder with a width still counts as a placeholder.
    EXPECT_NO_THROW(logging::Formatter("%(message)-10s"));
}

TEST(Logging, LiteralTextWithPercentStaysLiteral) {
    std::string job = "job%(name)s%d%";
    // Unescaped, the %(name)s in the job text would turn into the logger's name. The two records
    // show that the text comes out the same on repeated use.
    Captured c("literal", "UUID:" + logging::escape_format_literal(job) + " - %(message)s");
    c.logger.warning("one");
    c.logger.warning("two");
    EXPECT_EQ(c.out.str(), "UUID:job%(name)s%d% - one\nUUID:job%(name)s%d% - two\n");
}

TEST(Logging, HandlerKindsIncludeDerivedKinds) {
    TempDir dir("vx-logging");
    logging::StreamHandler stream;
    logging::FileHandler file(dir.path() / "f.log");
    logging::RotatingFileHandler rotating(dir.path() / "r.log", 10, 1);
    EXPECT_TRUE(logging::is_kind<logging::StreamHandler>(stream));
    EXPECT_FALSE(logging::is_kind<logging::FileHandler>(stream));
    EXPECT_TRUE(logging::is_kind<logging::StreamHandler>(file));
    EXPECT_FALSE(logging::is_kind<logging::RotatingFileHandler>(file));
    EXPECT_TRUE(logging::is_kind<logging::StreamHandler>(rotating));
    EXPECT_TRUE(logging::is_kind<logging::FileHandler>(rotating));
    EXPECT_TRUE(logging::is_kind<logging::RotatingFileHandler>(rotating));
}

TEST(Logging, FileHandlerAppendsAndCreatesFilesOwnerOnly) {
    TempDir dir("vx-logging");
    fs::path existing = dir.path() / "old.log";
    write_file(existing, "before\n");
    ::chmod(existing.c_str(), 0644);
    // With an empty mask the 0600 expected below has to come from the handler itself.
    mode_t old_mask = ::umask(0);
    {
        // The block ends the handlers' lives before the files are read.
        Captured c("filemode");
        auto fresh = std::make_shared<logging::FileHandler>(dir.path() / "new.log");
        auto old = std::make_shared<logging::FileHandler>(existing);
        c.logger.add_handler(fresh);
        c.logger.add_handler(old);
        c.logger.warning("line");
        c.logger.remove_handler(fresh);
        c.logger.remove_handler(old);
    }
    ::umask(old_mask);
    EXPECT_EQ(read_file(dir.path() / "new.log"), "line\n");
    EXPECT_EQ(mode_of(dir.path() / "new.log"), 0600u);
    EXPECT_EQ(read_file(existing), "before\nline\n");
    EXPECT_EQ(mode_of(existing), 0644u);  // an existing file keeps its mode
    // A missing directory is not created; the constructor throws.
    EXPECT_THROW(logging::FileHandler(dir.path() / "missing" / "x.log"), vx::base::fs::OsError);
}

// Writes the same messages through RotatingFileHandler in Python and here, then compares the
// files each left behind.
class RotationAgainstPython : public ::testing::TestWithParam<std::pair<int, int>> {};

// A map keyed by file name makes the comparison independent of the order in which the directory is
// listed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = read_file(e.path());
    return files;
}

TEST_P(RotationAgainstPython, SameFilesAsRotatingFileHandler) {
    auto [max_bytes, backup_count] = GetParam();
    TempDir ours_dir("vx-logging");
    TempDir python_dir("vx-logging-python");
    std::vector<std::string> messages;
    // Lengths run from 1 to 7 and letters change with i, so messages end at varying distances from
    // the size limit: i = 8 gives "ii".
    for (int i = 0; i < 40; ++i)
        messages.push_back(std::string(static_cast<std::size_t>(i % 7 + 1), 'a' + i % 26));
    messages.push_back(std::string(80, 'L'));  // longer than a whole file
    messages.push_back("ü-non-ascii-ü");
    messages.push_back("tail");

    // Both sides start with the same 13 bytes, so appending and the first size check begin from
    // the same state.
    write_file(ours_dir.path() / "app.log", "previous run\n");
    write_file(python_dir.path() / "app.log", "previous run\n");
    {
        auto& logger = logging::get_logger("rotation");
        logger.set_level(logging::DEBUG);
        auto h = std::make_shared<logging::RotatingFileHandler>(ours_dir.path() / "app.log", max_bytes, backup_count);
        h->set_formatter(std::make_shared<logging::Formatter>("%(message)s"));
        logger.add_handler(h);
        for (const auto& m : messages)
            logger.info(m);
        logger.remove_handler(h);
    }
    fs::path list = python_dir.path() / "messages";
    // No message contains a newline, so the script gets the same list back by splitting at it.
    write_file(list, vx::base::text::join("\n", messages));
    std::string script = fmt::format(
        "import logging, logging.handlers\n"
        "h = logging.handlers.RotatingFileHandler({}, maxBytes={}, backupCount={}, encoding='utf-8')\n"
        "h.setFormatter(logging.Formatter('%(message)s'))\n"
        "l = logging.getLogger('rotation'); l.setLevel(logging.DEBUG); l.addHandler(h)\n"
        "for m in open({}, encoding='utf-8').read().split('\\n'): l.info(m)\n"
        "h.close()\n",
        vx::base::text::repr((python_dir.path() / "app.log").string()), max_bytes, backup_count,
        vx::base::text::repr(list.string()));
    run_python(script);
    // The message list lies in the directory being compared and would show up there as an extra
    // file.
    fs::remove(list);
    auto ours = snapshot(ours_dir.path());
    auto python = snapshot(python_dir.path());
    EXPECT_EQ(ours, python);
    // Two empty directories would also compare equal.
    EXPECT_GT(ours.size(), 0u);
    // A log file that a rotation created is owner-only as well.
    if (ours.count("app.log.1")) {
        EXPECT_EQ(mode_of(ours_dir.path() / "app.log"), 0600u);
    }
}

// The pairs are size limit and backup count. In Python a zero for either one means that no backup
// file is made, so those two cases check plain appending.
INSTANTIATE_TEST_SUITE_P(SizesAndCounts, RotationAgainstPython,
                         ::testing::Values(std::make_pair(50, 3), std::make_pair(50, 1), std::make_pair(0, 3),
                                           std::make_pair(50, 0), std::make_pair(30, 12)));

// This needs the root logger to have no handler. The fallback writes the bare message without a
// level name and applies its own WARNING threshold, which drops the INFO record although the
// logger admits it.
TEST(Logging, NoHandlerAnywhereFallsBackToStandardErrorForWarnings) {
    auto& lonely = logging::get_logger("lonely");
    lonely.set_level(logging::DEBUG);
    testing::internal::CaptureStderr();
    lonely.info("quiet");
    lonely.warning("loud %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud 1\n");
}

// A thread's records wait in its hold and are written when the hold is released, in the order
// they were made, with the time they were made; a dropped hold writes nothing; a thread
// without a hold writes at once.
TEST(Logging, HeldRecordsAreWrittenInTheirTurn) {
    Captured c("held", "%(levelname)s:%(message)s@%(created)f");
    c.logger.set_level(logging::DEBUG);
    auto later = std::make_shared<logging::HeldRecords>();
    auto dropped = std::make_shared<logging::HeldRecords>();
    std::string made_at;
    // A hold belongs to the thread that sets it, hence the extra threads. Joining at once fixes
    // the order in which the records are made.
    std::thread([&] {
        const logging::HoldScope hold(later);
        c.logger.info("first of the later work");
        {
            // A null hold suspends the outer one for this block, so the warning is written at
            // once; when the block ends, the outer hold applies again.
            const logging::HoldScope inner(nullptr);
            c.logger.warning("not held");
        }
        c.logger.error("second of the later work");
    }).join();
    std::thread([&] {
        const logging::HoldScope hold(dropped);
        c.logger.info("dropped");
        EXPECT_EQ(logging::current_hold(), dropped);
    }).join();
    EXPECT_EQ(logging::current_hold(), nullptr);
    const std::string before = c.out.str();
    // Made after the held records but written before them, as the main thread has no hold.
    c.logger.info("now");
    later->release();
    dropped->discard();
    // Releasing after a discard must write nothing.
    dropped->release();

    std::vector<std::string> lines, stamps;
    std::istringstream in(c.out.str());
    // Splits a line at '@' into the text and the time the record was made.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, line.find('@')));
        stamps.push_back(line.substr(line.find('@') + 1));
    }
    EXPECT_EQ(before.substr(0, before.find('@')), "WARNING:not held");
    EXPECT_EQ(lines, (std::vector<std::string>{"WARNING:not held", "INFO:now", "INFO:first of the later work",
                                               "ERROR:second of the later work"}));
    ASSERT_EQ(stamps.size(), 4U);
    // Index 2 is the first held record and index 1 is "now". Had the time been taken at release,
    // it would normally be the later one; equality is allowed because the clock may not advance
    // between the two.
    EXPECT_LE(std::stod(stamps[2]), std::stod(stamps[1])) << "a held record keeps the time it was made";
}

}  // namespace
