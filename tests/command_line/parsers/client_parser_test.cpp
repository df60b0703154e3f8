// The client front end's configuration-policy sub-commands: their place in the listing, the
// command line they log and the entry they call (the start-up checks are left out).
#include "command_line/parsers/client_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line/parsers/common_parser.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "support/files.hpp"
#include "support/unit_helpers.hpp"

namespace vx::cli {
namespace {

// Registers the log folder while globals are initialized, which is before the tests run, as gtest
// requires. The comma expression makes the result true, and gtest takes over the environment
// object, so it is not deleted here.
const bool log_root_registered =
    (::testing::AddGlobalTestEnvironment(new vx::test::LogRootEnvironment("vx_client_parser_logs")), true);

// The version text comes from a file of the test.
void load_version() {
    // Runs once for the process. The folder is static as well, so the version file stays in place
    // after the lambda returns.
    static const bool loaded = [] {
        static const vx::test::TempDir dir("vx_client_version");
        vx::test::write_file(dir / "VERSION", "1.0.0\n");
        set_version_file(dir / "VERSION");
        version();
        return true;
    }();
    (void)loaded;
}

// Parses `arguments` and runs the handler, as execute() does after its checks.
void run_client(const std::vector<std::string>& arguments, std::ostringstream* out = nullptr) {
    load_version();
    ClientParser parser;
    // Takes the output of runs whose text no test looks at; it is static and so collects over the
    // calls.
    static std::ostringstream sink;
    // Both streams go to the same place, so a caller sees help and error text together.
    parser.console = {out != nullptr ? out : &sink, out != nullptr ? out : &sink};
    parser.set_arguments(arguments);
    // The qualified name calls the base class version directly and passes by what ClientParser
    // adds in its own execute().
    parser.BaseParser::execute();
}

TEST(ClientParser, ListsTheSubCommandsInTheirOrder) {
    std::ostringstream out;
    // The help is written before Exit is thrown, so `out` is filled although the call did not
    // return.
    EXPECT_THROW(run_client({"--help"}, &out), argparse::Exit);
    const std::string text = out.str();
    std::size_t at = 0;
    for (const char* name : {"upgrade-check-collect", "compat-collect", "hardware-collect", "conf-collect",
                             "conf-migrate", "system-info-collect", "system-info-compare", "rpm-config-collect",
                             "custom-config", "default-config-apply"}) {
        // Each search starts where the last name was found, so a name listed too early is missed
        // and fails. The four blanks tie the match to an indented entry, not to the choice list in
        // the usage line.
        const std::size_t found = text.find(std::string("    ") + name, at);
        ASSERT_NE(found, std::string::npos) << name << " in\n" << text;
        at = found;
    }
    EXPECT_NE(text.find("collect rpm configuration information"), std::string::npos);
    EXPECT_NE(text.find("execute custom config policy"), std::string::npos);
}

// Each sub-command's -h ends with status 0 and says what it does, what each option means, which
// are required and what the others default to.
TEST(ClientParser, HelpOfEachSubCommandSaysWhatIsRequiredAndTheDefaults) {
    const struct {
        const char* command;
        // Plain pieces of the help text, looked for in any order. One of them holds a line break
        // and so also fixes where that sentence is broken.
        std::vector<std::string> words;
    } cases[] = {
        {"upgrade-check-collect", {"current.solv", "collect-<uuid>.tar.gz", "No options."}},
        {"hardware-collect", {"dmidecode", "device_gather_result.json", "No options."}},
        {"rpm-config-collect",
         {"-o REPORT", "-d DIR", "-t package|file", "All three\noptions are required", "config_result.json",
          "(required):"}},
        {"custom-config",
         {"-r RESULT", "-o POLICY", "-d DIR", "required with -o", "default: none, nothing is changed", "Without -o"}},
        {"system-info-collect", {"-t {", "(required):", "-d DIR", "one folder per phase (required)"}},
        {"system-info-compare", {"-d DIR", "rollback; required)", "default: none left out"}},
        {"default-config-apply",
         {"-t DIR, --target_os_dir DIR", "(default: /root/target_os)", "(default: /.osbak)",
          "(default: /opt/Velantrimox-client/output/config-collect/config_result.json)",
          "Every option has a default."}},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // Starts at a value that is no success, so a run that returns without throwing Exit fails
        // the comparison with 0.
        int code = -1;
        try {
            run_client({c.command, "-h"}, &out);
        } catch (const argparse::Exit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 0) << c.command;
        for (const std::string& word : c.words)
            EXPECT_NE(out.str().find(word), std::string::npos) << c.command << ": " << word << " in\n" << out.str();
    }
}

TEST(ClientParser, LogsTheCommandLineAndCallsTheEntry) {
    ASSERT_TRUE(log_root_registered);
    vx::test::TempDir dir("vx-client-parser");
    // An opened but never closed object, so the case that passes this file as its policy is
    // expected to fail.
    vx::test::write_file(dir / "custom.json", "{");
    const struct {
        std::vector<std::string> arguments;
        // Null where the line contains the temporary folder's path; the loop then puts it
        // together. An option given as empty is left out: `-d ""` does not show up in the expected
        // line.
        const char* line;
        bool fails;
    } cases[] = {
        {{"rpm-config-collect", "-o", "/x/check.json", "-t", "nope"},
         "Velantrimox-client rpm-config-collect -o /x/check.json -t nope",
         true},
        {{"rpm-config-collect", "-d", "", "-t", "file"}, "Velantrimox-client rpm-config-collect -t file", true},
        {{"custom-config"}, "Velantrimox-client custom-config", false},
        {{"custom-config", "-r", "/x/r.json", "-o", dir.file("custom.json"), "-d", "/var/backup"}, nullptr, true},
    };
    for (const auto& c : cases) {
        // A new capture for each case, opened before the run, so that info[0] belongs to this
        // command.
        vx::test::LogCapture log(common::CLIENT_LOG(), base::logging::INFO);
        bool failed = false;
        try {
            run_client(c.arguments);
        } catch (const common::BaseCustomException&) {
            // Only the project's own exception counts as an expected failure; another type ends
            // the test.
            failed = true;
        }
        EXPECT_EQ(failed, c.fails) << c.arguments[0];
        const std::vector<std::string> info = log.messages("INFO");
        // Stops before info[0] is read from an empty list.
        ASSERT_FALSE(info.empty());
        const std::string wanted = c.line != nullptr ? std::string(c.line)
                                                     : "Velantrimox-client custom-config -r /x/r.json -o " +
                                                           dir.file("custom.json") + " -d /var/backup";
        // The command line must be the first INFO message, also for a command that then fails.
        EXPECT_EQ(info[0], wanted);
    }
}

}  // namespace
}  // namespace vx::cli
