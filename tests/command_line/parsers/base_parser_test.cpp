// The front-end frame: a test front end on BaseParser, run the way a program's
// main() runs it, and the frame's own front end "Velantrimox-upgrade".
#include "command_line/parsers/base_parser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/fs.hpp"
#include "command_line/parsers/common_parser.hpp"
#include "command_line/parsers/launcher.hpp"
#include "command_line/parsers/upgrade_parser.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"

namespace vx::cli {
namespace {

namespace ap = argparse;
namespace fs = std::filesystem;

// The process loads the frame once: from a version file with white space around the text.
void load_frame() {
    // The initializer runs on the first call only. The folder object ends with the lambda, so
    // version() has to be called inside it, after set_version_file, while the file is still there;
    // later front ends print the text without this file.
    static const bool loaded = [] {
        const vx::test::TempDir dir("vx_cli_version");
        const fs::path file = dir / "VERSION";
        std::ofstream(file) << " \t1.2.3\n\n";
        set_version_file(file);
        version();
        return true;
    }();
    (void)loaded;
}

// What the handler saw. The fixture owns it and the front end only refers to it, because
// run_front_end is handed the front end as a unique_ptr and the test has no access to that object
// afterwards.
struct Calls {
    int count = 0;
    std::string output;
    bool is_rollback = false;
};

// A front end built the way the concrete ones are.
class TestFrontEnd : public BaseParser {
  public:
    // The order matters: the name and description are set before the parser that shows them is
    // made, and `action` has to point at the sub-command list before _add_collect_parser uses it.
    explicit TestFrontEnd(Calls& calls, std::function<void()> then = {}) : calls_(calls), then_(std::move(then)) {
        command_name = "test-front";
        main_description = "test-front is used for tests";
        main_parser = _get_main_parser();
        action = &_get_action();
        _add_collect_parser();
    }

    // Not owned: points at the object that _get_action() returned by reference.
    ap::SubParsers* action = nullptr;

  private:
    void _add_collect_parser() {
        // The `dest` names below are the keys that _run_collect reads back, so both places must
        // change together: "-o /tmp/out" arrives there as "output".
        auto& parser = action->add_parser("collect", {.aliases = {"co"}, .help = "collect things"});
        parser.add_argument({"-o"}, {.default_value = "", .help = "output folder", .dest = "output"});
        parser.add_argument({"-r"}, {.action = ap::ActionKind::StoreTrue, .help = "rollback", .dest = "is_rollback"});
        // The handler travels as the default value "func" of this sub-command. It captures `this`,
        // so the front end must stay at its address until the handler has run, which the
        // unique_ptr in run() allows.
        parser.set_defaults({{"func", ap::Handler([this](const ap::Namespace& args) { _run_collect(args); })}});
    }

    // Records the arguments before it calls `then_`, so a handler made to throw has still been
    // counted.
    void _run_collect(const ap::Namespace& args) {
        ++calls_.count;
        calls_.output = args.get_string("output");
        calls_.is_rollback = args.get_bool("is_rollback");
        // An empty std::function would throw bad_function_call, so the hook is called only when a
        // test gave one.
        if (then_)
            then_();
    }

    Calls& calls_;
    std::function<void()> then_;
};

// Laid out for the 80 columns that SetUp sets. The alias shows up both in the choice list and in
// brackets behind the name.
constexpr const char* kHelp =
    "usage: test-front [-h] [-v] {collect,co} ...\n\ntest-front is used for tests\n\noptions:\n"
    "  -h, --help     show this help message and exit\n  -v, --version  show version\n\n"
    "subcommands:\n  {collect,co}\n    collect (co)\n                 collect things\n";
constexpr const char* kUsage = "usage: test-front [-h] [-v] {collect,co} ...\n";

// Keeps the two streams apart, so that a test can tell text on the wrong stream from missing text.
struct RunResult {
    int code;
    std::string out, err;
};

class FrontEndTest : public ::testing::Test {
  protected:
    // Fixes the width that the expected help texts assume and loads the version text before a
    // front end is built.
    void SetUp() override {
        ::setenv("COLUMNS", "80", 1);
        load_frame();
    }

    // Passes a factory and not a finished front end, so building it also happens inside
    // run_front_end, where failures become a status and a text.
    RunResult run(const std::vector<std::string>& arguments, std::function<void()> then = {}) {
        std::ostringstream out, err;
        const int code =
            run_front_end([&] { return std::make_unique<TestFrontEnd>(calls_, then); }, arguments, {&out, &err});
        return RunResult{code, out.str(), err.str()};
    }

    Calls calls_;
};

// A missing sub-command gives status 1 with the full help on the output stream, unlike a usage
// error, which gives 2 and leaves that stream empty.
TEST_F(FrontEndTest, NoArgumentsPrintsHelpAndFails) {
    const RunResult r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kHelp);
    // The fixed failure text as it is, its cause on the next line.
    EXPECT_EQ(r.err,
              "Abnormal exit, error: Parameter parsing error\n"
              "no sub-command was given: run test-front SUBCOMMAND, one of the subcommands above (test-front "
              "SUBCOMMAND -h tells more)\n");
    EXPECT_EQ(calls_.count, 0);
}

TEST_F(FrontEndTest, HelpAndVersionEndWithStatusZero) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // "--vers" is accepted as an unambiguous beginning of "--version"; "-v collect" ends at the
    // version and never gets to the sub-command; "co -h" shows the usage under the full name
    // "collect", not under the alias.
    const std::vector<Case> cases{
        {{"-h"}, kHelp},
        {{"--help"}, kHelp},
        {{"-v"}, "1.2.3\n"},
        {{"--version"}, "1.2.3\n"},
        {{"--vers"}, "1.2.3\n"},
        {{"-v", "collect"}, "1.2.3\n"},
        {{"co", "-h"},
         "usage: test-front collect [-h] [-o OUTPUT] [-r]\n\noptions:\n  -h, --help  show this help message and exit\n"
         "  -o OUTPUT   output folder\n  -r          rollback\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run(c.args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // `calls_` is shared by the whole loop, so one zero here covers each case.
    EXPECT_EQ(calls_.count, 0);
}

TEST_F(FrontEndTest, UsageErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Which usage line leads the error depends on the parser that raises it: "-o" without its
    // value is the sub-command's own error, while "-x", unknown to the sub-command, is reported by
    // the main parser.
    const std::vector<Case> cases{
        {{"bogus"},
         std::string(kUsage) + "test-front: error: argument {collect,co}: invalid choice: 'bogus' "
                               "(choose from 'collect', 'co')\n"},
        {{"--bogus"}, std::string(kUsage) + "test-front: error: unrecognized arguments: --bogus\n"},
        {{"co", "-x"}, std::string(kUsage) + "test-front: error: unrecognized arguments: -x\n"},
        {{"collect", "-o"},
         "usage: test-front collect [-h] [-o OUTPUT] [-r]\ntest-front collect: error: argument -o: expected one "
         "argument\n"},
        {{"@/nonexistent/args"},
         std::string(kUsage) + "test-front: error: [Errno 2] No such file or directory: '/nonexistent/args'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(calls_.count, 0);
}

TEST_F(FrontEndTest, SubCommandRunsItsHandler) {
    // Uses the alias and gives the options in another order than they were declared in.
    const RunResult r = run({"co", "-r", "-o", "/tmp/out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(calls_.count, 1);
    EXPECT_EQ(calls_.output, "/tmp/out");
    EXPECT_TRUE(calls_.is_rollback);
}

TEST_F(FrontEndTest, ArgumentFileGivesTheSameAsTheCommandLine) {
    const vx::test::TempDir dir("vx_cli_args");
    const fs::path file = dir / "args";
    // Each line is one argument, so the path with a space needs no quotes and still arrives whole.
    std::ofstream(file) << "collect\n-o\n/tmp/with space\n-r\n";
    const RunResult r = run({"@" + file.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(calls_.count, 1);
    EXPECT_EQ(calls_.output, "/tmp/with space");
    EXPECT_TRUE(calls_.is_rollback);
}

TEST_F(FrontEndTest, HandlerFailuresPassThroughUnchanged) {
    // An index error from the handler is not a parsing failure: no help, its own text.
    RunResult r = run({"co"}, [] { throw std::out_of_range("list index out of range"); });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Abnormal exit, error: list index out of range\n");

    r = run({"co"}, [] { throw common::BaseCustomException("download upgrade pkg failed"); });
    EXPECT_EQ(r.code, 1);
    // The prefix appears once although what() of this exception already starts with it; the
    // out_of_range text above has no prefix of its own and gets one.
    EXPECT_EQ(r.err, "Abnormal exit, error: download upgrade pkg failed\n");
}

TEST_F(FrontEndTest, ExecuteRaisesParameterParsingErrorWithoutSubCommand) {
    // Calls execute() directly instead of through run_front_end, so the exception itself can be
    // looked at. The console has to be set first, since the help is written there before the
    // throw.
    TestFrontEnd front_end(calls_);
    std::ostringstream out, err;
    front_end.console = {&out, &err};
    front_end.set_arguments({});
    try {
        front_end.execute();
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        // message() is the bare text; what() adds the fixed prefix.
        EXPECT_EQ(e.message(), "Parameter parsing error");
        EXPECT_STREQ(e.what(), "Abnormal exit, error: Parameter parsing error");
    }
    EXPECT_EQ(out.str(), kHelp);
}

TEST_F(FrontEndTest, ConstructionFailureIsReported) {
    std::ostringstream out, err;
    const int code = run_front_end(
        []() -> std::unique_ptr<BaseParser> {
            // Thrown before any front end exists, so the report can only go to the streams given
            // as the last argument of run_front_end.
            throw base::fs::OsError(ENOENT, "/usr/lib/Velantrimox-upgrade/VERSION");
        },
        {}, {&out, &err});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.str(),
              "Abnormal exit, error: [Errno 2] No such file or directory: '/usr/lib/Velantrimox-upgrade/VERSION'\n");
}

// A front end whose option converter fails with an index error while parsing.
class IndexErrorFrontEnd : public BaseParser {
  public:
    IndexErrorFrontEnd() {
        command_name = "idx";
        main_parser = _get_main_parser();
        action = &_get_action();
        auto& sub = action->add_parser("run");
        // The converter runs only when "-n" comes with a value, which is why the test passes "-n
        // 3"; the value itself does not matter.
        sub.add_argument({"-n"}, {.type = ap::Type{"pick", [](const std::string&) -> ap::Value {
                                                       throw std::out_of_range("list index out of range");
                                                   }}});
        // Never reached in the test, because parsing fails first.
        sub.set_defaults({{"func", [](const ap::Namespace&) {}}});
    }
    ap::SubParsers* action = nullptr;
};

TEST_F(FrontEndTest, IndexErrorWhileParsingBecomesParameterParsingError) {
    IndexErrorFrontEnd front_end;
    std::ostringstream out, err;
    front_end.console = {&out, &err};
    front_end.set_arguments({"run", "-n", "3"});
    try {
        front_end.execute();
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(e.message(), "Parameter parsing error");
        // rethrow_if_nested throws only if a cause is attached and otherwise returns, which leads
        // to the failure line below it. A cause of another type than out_of_range is not caught
        // here and fails the test.
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no cause attached";
        } catch (const std::out_of_range& cause) {
            EXPECT_STREQ(cause.what(), "list index out of range");
        }
    }
    // Compared with the parser's own help rather than with a fixed text. The error stream stays
    // empty because execute() only throws; the failure text is written by run_front_end.
    EXPECT_EQ(out.str(), front_end.main_parser->format_help());
    EXPECT_EQ(err.str(), "");
}

TEST(VersionFile, TextIsTrimmed) {
    const vx::test::TempDir dir("vx_cli_version_trim");
    const fs::path file = dir / "VERSION";
    std::ofstream(file) << "\n  2.0.0.630 \t\r\n";
    // White space goes at both ends, carriage return included.
    EXPECT_EQ(read_version_file(file), "2.0.0.630");
    // With the file gone the same call must fail, which shows that read_version_file goes to the
    // file at each call.
    fs::remove(file);
    EXPECT_THROW(read_version_file(file), base::fs::OsError);
}

TEST(CommonParser, OnlyTheVersionOption) {
    const CommonParser common("9.9");
    // Exactly one argument, so this parser has no "-h" of its own. The ASSERT also protects the
    // [0] on the next line.
    ASSERT_EQ(common.parser->arguments().size(), 1u);
    EXPECT_EQ(common.parser->arguments()[0]->option_strings, (std::vector<std::string>{"-v", "--version"}));
    std::ostringstream out, err;
    try {
        // The version option does not return to the caller: it prints and then throws Exit with
        // status 0.
        common.parser->parse_args({"--version"}, {&out, &err});
        FAIL() << "no exit";
    } catch (const ap::Exit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(out.str(), "9.9\n");
}

class UpgradeParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("COLUMNS", "80", 1);
        load_frame();
    }
    RunResult run(const std::vector<std::string>& arguments) {
        std::ostringstream out, err;
        const int code = run_front_end([] { return std::make_unique<UpgradeParser>(); }, arguments, {&out, &err});
        return RunResult{code, out.str(), err.str()};
    }
};

// The "{}" is literal text: the choice list of a front end with no sub-commands, where kHelp has
// "{collect,co}".
constexpr const char* kUpgradeHelp =
    "usage: Velantrimox-upgrade [-h] [-v] {} ...\n\nVelantrimox-upgrade is used for upgrade\n\noptions:\n"
    "  -h, --help     show this help message and exit\n  -v, --version  show version\n\nsubcommands:\n  {}\n";

TEST_F(UpgradeParserTest, FrameWithoutSubCommands) {
    const UpgradeParser parser;
    EXPECT_EQ(parser.command_name, "Velantrimox-upgrade");
    EXPECT_EQ(parser.main_description, "Velantrimox-upgrade is used for upgrade");
    // Must stop the test on null, as the next line follows the pointer.
    ASSERT_NE(parser.action, nullptr);
    EXPECT_TRUE(parser.action->choices().empty());

    RunResult r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kUpgradeHelp);
    EXPECT_EQ(r.err,
              "Abnormal exit, error: Parameter parsing error\n"
              "no sub-command was given: run Velantrimox-upgrade SUBCOMMAND, one of the subcommands above "
              "(Velantrimox-upgrade SUBCOMMAND -h tells more)\n");

    r = run({"-v"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "1.2.3\n");

    r = run({"-h"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kUpgradeHelp);

    r = run({"word"});
    // Any word is an invalid choice here, and the list in the error text is empty.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "usage: Velantrimox-upgrade [-h] [-v] {} ...\n"
              "Velantrimox-upgrade: error: invalid choice: 'word' (choose from )\n");
}

}  // namespace
}  // namespace vx::cli
