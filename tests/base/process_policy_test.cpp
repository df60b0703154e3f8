/*
 * Runs real commands through execute and execute_pipeline under small policies and compares the
 * outcome and the exact log lines. The cases start largely from one constant policy, kLogged, and
 * alter it through calls that return a changed copy; static_asserts check those calls at compile
 * time. A Captured object attaches to the logger that kLogged points to, so it has to exist before
 * the command runs. Its lines are compared as a whole list, so an extra or missing message fails a
 * case too.
 */
#include "base/process_policy.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace process = vx::base::process;
namespace logging = vx::base::logging;

namespace {

using Lines = std::vector<std::string>;

// The policy holds the address of this function rather than a logger, so the logger is fetched at
// run time and kLogged can still be constexpr.
logging::Logger& test_log() {
    return logging::get_logger("vx-policy-test");
}

// The ERROR messages that reach the test logger while it lives.
class Captured {
  public:
    // The object's scope bounds what it records. Two objects alive at once both receive a message,
    // so a nested one starts with an empty list while the outer one keeps growing.
    Captured() : handler_(std::make_shared<Collector>()) { test_log().add_handler(handler_); }
    ~Captured() { test_log().remove_handler(handler_); }
    // A copy would share the handler, and the first of the two to be destroyed would detach it
    // from the logger for both.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    Lines lines() const {
        std::lock_guard lock(handler_->mutex);
        return handler_->lines;
    }

  private:
    // The mutex covers both the append here and the copy made in lines(), so a message logged from
    // another thread cannot change the list while it is copied.
    struct Collector : logging::Handler {
        std::mutex mutex;
        Lines lines;
        void emit(logging::LogRecord& record) override {
            std::lock_guard lock(mutex);
            lines.push_back(logging::get_level_name(record.levelno) + ":" + record.get_message());
        }
    };
    std::shared_ptr<Collector> handler_;
};

// Only the error-output templates are set here; the start-failure and time-out messages seen below
// come from the policy's defaults. The 0.3 second limit lets a script that sleeps for 30 seconds
// serve as a quick time-out case.
constexpr process::Policy kLogged{
    .time_limit = 0.3,
    .logging = {.to = &test_log, .error_output = "[{cmd}] said {err}", .pipeline_error_output = "last said {err}"},
};

std::string hide_digits(std::string_view text) {
    return std::regex_replace(std::string(text), std::regex("[0-9]"), "#");
}

Lines sh(const std::string& script) {
    return {"sh", "-c", script};
}

// ---- the per-call changes

static_assert(!kLogged.raising(false).raises.start);
// raising(true) switches on four of the raises flags but leaves pipeline_timeout off, so a
// pipeline that runs late still returns an outcome unless that flag is set by hand.
static_assert(kLogged.raising(true).raises.start && kLogged.raising(true).raises.timeout &&
              kLogged.raising(true).raises.decode && kLogged.raising(true).raises.wait);
static_assert(!kLogged.raising(true).raises.pipeline_timeout);
// Passing true keeps the templates already present. Passing false empties both of them, and an
// empty template means that no line is logged for error output.
static_assert(kLogged.logging_error_output(true).logging.error_output == "[{cmd}] said {err}");
static_assert(kLogged.logging_error_output(false).logging.error_output.empty() &&
              kLogged.logging_error_output(false).logging.pipeline_error_output.empty());
static_assert(kLogged.limited_to(std::nullopt).time_limit == std::nullopt);
static_assert(kLogged.decoded_as("latin-1").decoding.encoding == "latin-1");
static_assert(kLogged.replacing_undecodable().decoding.errors == process::DecodeErrors::Replace);
static_assert(kLogged.fails_on == process::FailureRule::FailedToRun);
// The switch for error output moves only between the two status rules. A policy that judges by
// FailedToRun keeps that rule, even when asked to fail on error output.
static_assert(kLogged.failing_on_error_output(true).fails_on == process::FailureRule::FailedToRun);
static_assert(kLogged.failing_on(process::FailureRule::NonZeroStatus).failing_on_error_output(true).fails_on ==
              process::FailureRule::NonZeroStatusOrErrorOutput);
static_assert(
    kLogged.failing_on(process::FailureRule::NonZeroStatusOrErrorOutput).failing_on_error_output(false).fails_on ==
    process::FailureRule::NonZeroStatus);

// ---- one command

TEST(ProcessPolicy, SuccessGivesTheDecodedStreamsAndTheStatus) {
    // Status 3 separates two questions: the command did run, so failed_to_run() is false and
    // out_or_empty() still gives the text, yet ok() is false. The outcome keeps the line end in
    // "w\n", while the log line drops it.
    Captured log;
    const process::Outcome o = process::execute(sh("printf 'a\\r\\nb'; printf 'w\\r\\n' >&2; exit 3"), kLogged);
    EXPECT_EQ(o.out, "a\nb");
    EXPECT_EQ(o.err, "w\n");
    EXPECT_EQ(o.status, 3);
    EXPECT_FALSE(o.failed_to_run());
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(o.out_or_empty(), "a\nb");
    EXPECT_EQ(log.lines(), (Lines{"ERROR:[sh -c printf 'a\\r\\nb'; printf 'w\\r\\n' >&2; exit 3] said w"}));
}

TEST(ProcessPolicy, ErrorOutputLinesFollowThePolicy) {
    struct Case {
        process::Policy policy;
        const char* script;
        Lines logged;
    };
    // The script's error text is " a", a line end, "b " and a final line end. Dropping the line
    // ends gives " ab ", and stripping then gives "ab"; text that strips to nothing logs no line.
    // Redaction covers the command as well as the error text, which is why ">&2" appears as ">&#".
    const Case cases[] = {
        {kLogged, "true", {}},
        {kLogged, "echo ' a\nb ' >&2", {"ERROR:[sh -c echo ' a\nb ' >&2] said  ab "}},
        {kLogged.stripping_error_output(), "echo ' a\nb ' >&2", {"ERROR:[sh -c echo ' a\nb ' >&2] said ab"}},
        {kLogged.stripping_error_output(), "echo '  ' >&2", {}},
        {kLogged.logging_error_output(false), "echo x >&2; exit 1", {}},
        {kLogged.redacting([](std::string_view t) { return hide_digits(t); }),
         "echo 42 >&2",
         {"ERROR:[sh -c echo ## >&#] said ##"}},
    };
    for (const Case& c : cases) {
        Captured log;
        process::execute(sh(c.script), c.policy);
        EXPECT_EQ(log.lines(), c.logged) << c.script;
    }
}

TEST(ProcessPolicy, TextIsKeptAsWrittenWithoutUniversalNewlines) {
    process::Policy policy = kLogged.logging_error_output(false);
    policy.decoding.universal_newlines = false;
    EXPECT_EQ(process::execute({"printf", "a\\r\\nb\\r"}, policy).out, "a\r\nb\r");
}

// The same missing program gives a filled outcome plus a log line, or a StartError once raising is
// on. An empty argument list throws invalid_argument even with raising off.
TEST(ProcessPolicy, StartFailureIsLoggedAndReportedOrRaised) {
    Captured log;
    const process::Outcome o = process::execute({"vx-no-such-program"}, kLogged);
    EXPECT_TRUE(o.start_failed);
    EXPECT_EQ(o.status, process::kStatusNotFound);
    EXPECT_EQ(o.start_errno, ENOENT);
    EXPECT_EQ(o.start_error, "[Errno 2] No such file or directory: 'vx-no-such-program'");
    EXPECT_EQ(log.lines(), (Lines{"ERROR:Command error : [Errno 2] No such file or directory: 'vx-no-such-program'"}));
    EXPECT_THROW(process::execute({"vx-no-such-program"}, kLogged.raising(true)), process::StartError);
    EXPECT_THROW(process::execute({}, kLogged), std::invalid_argument);
}

TEST(ProcessPolicy, TimeOutKeepsWhatWasReadAndNeverReadsAsSuccess) {
    Captured log;
    // exec turns the shell into the sleep, so ending that one process leaves no child behind that
    // holds the pipes open. The text read before the limit stays in out, but out_or_empty() gives
    // nothing, so partial output cannot pass for a full answer.
    const process::Outcome o = process::execute(sh("echo early; exec sleep 30"), kLogged);
    EXPECT_TRUE(o.timed_out);
    EXPECT_EQ(o.out, "early\n");
    EXPECT_EQ(o.out_or_empty(), "");
    EXPECT_NE(o.status, 0);
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(log.lines(), (Lines{"ERROR:Command timeout : ['sh', '-c', 'echo early; exec sleep 30']"}));
    try {
        process::execute({"sleep", "30"}, kLogged.raising(true));
        FAIL();
    } catch (const process::TimeoutExpired& e) {
        EXPECT_EQ(std::string(e.what()), "Command '['sleep', '30']' timed out after 0.3 seconds");
    }
}

// The program itself succeeds with status 0, so ok() has to look at the decoding as well. Under
// strict decoding the whole text is dropped, the valid "x" included. Replacing turns 0xff into
// U+FFFD (EF BF BD), while latin-1 reads it as U+00FF (C3 BF).
TEST(ProcessPolicy, UndecodableOutputFollowsTheDecoding) {
    Captured log;
    const process::Outcome strict = process::execute({"printf", "x\\377"}, kLogged);
    EXPECT_TRUE(strict.decode_failed);
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(strict.status, 0);
    EXPECT_FALSE(strict.ok());
    EXPECT_EQ(log.lines(), (Lines{"ERROR:Command error : 'utf-8' codec can't decode byte 0xff in position 1: "
                                  "invalid start byte"}));
    EXPECT_THROW(process::execute({"printf", "\\377"}, kLogged.raising(true)), process::DecodeError);
    EXPECT_EQ(process::execute({"printf", "x\\377"}, kLogged.replacing_undecodable()).out, "x\xEF\xBF\xBD");
    EXPECT_EQ(process::execute({"printf", "x\\377"}, kLogged.decoded_as("latin-1")).out, "x\xC3\xBF");
}

// The encoding name is looked up before anything is started. The missing marker file proves that
// touch did not run, and the status is the one used for a program that was not found.
TEST(ProcessPolicy, UnknownEncodingStartsNothing) {
    vx::test::TempDir tmp;
    const auto marker = tmp.path() / "ran";
    const process::Outcome o =
        process::execute({"touch", marker.string()}, kLogged.decoded_as("no-such-codec").logging_error_output(false));
    EXPECT_TRUE(o.decode_failed);
    EXPECT_EQ(o.decode_error, "unknown encoding: no-such-codec");
    EXPECT_EQ(o.status, process::kStatusNotFound);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_THROW(process::execute({"true"}, kLogged.decoded_as("no-such-codec").raising(true)), process::LookupError);
}

TEST(ProcessPolicy, FailureRuleJudgesTheOutcome) {
    using Rule = process::FailureRule;
    // The three flags give the expected verdict under each rule in turn. Undecodable output and a
    // time-out fail under all three, the former despite exit status 0, whereas a mere warning
    // fails only under the strictest rule.
    struct Case {
        const char* script;
        bool failed_to_run, non_zero_status, non_zero_status_or_error_output;
    };
    const Case cases[] = {
        {"true", false, false, false},        {"echo warn >&2", false, false, true}, {"exit 3", false, true, true},
        {"printf '\\377'", true, true, true}, {"exec sleep 30", true, true, true},
    };
    const process::Policy quiet = kLogged.logging_error_output(false);
    for (const Case& c : cases) {
        const process::Outcome o = process::execute(sh(c.script), quiet);
        EXPECT_EQ(quiet.failing_on(Rule::FailedToRun).failed(o), c.failed_to_run) << c.script;
        EXPECT_EQ(quiet.failing_on(Rule::NonZeroStatus).failed(o), c.non_zero_status) << c.script;
        EXPECT_EQ(quiet.failing_on(Rule::NonZeroStatusOrErrorOutput).failed(o), c.non_zero_status_or_error_output)
            << c.script;
    }
}

// The folder is compared in canonical form because pwd prints the resolved path, which differs
// from tmp.path() when the temporary folder lies behind a symbolic link.
TEST(ProcessPolicy, CallGivesInputAndFolder) {
    vx::test::TempDir tmp;
    const process::Outcome o =
        process::execute(sh("cat; pwd"), kLogged, {.input = process::Input::data("in\n"), .cwd = tmp.path()});
    EXPECT_EQ(o.out, "in\n" + std::filesystem::canonical(tmp.path()).string() + "\n");
}

// ---- pipelines

TEST(ProcessPolicy, PipelineReportsTheLastCommandAndTheFirstEarlierFailure) {
    // The outcome takes its streams and status from the last command, and the first command's
    // status 4 shows up only in earlier_failure. Nothing is logged for that, although both
    // commands wrote error text.
    Captured log;
    const process::Outcome o =
        process::execute_pipeline({sh("echo a; echo bad >&2; exit 4"), {"cat"}, sh("cat; echo fine >&2")}, kLogged,
                                  {.input = process::Input::data("")});
    EXPECT_EQ(o.out, "a\n");
    EXPECT_EQ(o.err, "fine\n");
    EXPECT_EQ(o.status, 0);
    ASSERT_TRUE(o.earlier_failure);
    EXPECT_EQ(o.earlier_failure->index, 0u);
    EXPECT_EQ(o.earlier_failure->status, 4);
    EXPECT_EQ(o.earlier_failure->err, "bad\n");
    EXPECT_TRUE(log.lines().empty());  // the last command succeeded

    // Here the last command fails, so the pipeline template applies, and "no\npe\n" is logged
    // without line ends as "nope".
    const process::Outcome failed = process::execute_pipeline(
        {{"echo", "x"}, sh("cat >/dev/null; echo 'no\npe' >&2; exit 1")}, kLogged, {.input = process::Input::data("")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(failed.earlier_failure);
    EXPECT_EQ(log.lines(), (Lines{"ERROR:last said nope"}));
}

TEST(ProcessPolicy, PipelineFailuresToRun) {
    Captured log;
    const process::Outcome missing = process::execute_pipeline({{"echo", "x"}, {"vx-no-such-program"}}, kLogged);
    EXPECT_TRUE(missing.start_failed);
    EXPECT_EQ(missing.status, process::kStatusNotFound);
    const process::Outcome late = process::execute_pipeline({{"echo", "x"}, {"sleep", "30"}}, kLogged);
    EXPECT_TRUE(late.timed_out);
    EXPECT_EQ(log.lines(), (Lines{"ERROR:Command error : [Errno 2] No such file or directory: 'vx-no-such-program'",
                                  "ERROR:Command timeout : [['echo', 'x'], ['sleep', '30']]"}));
    // In this template {cmds} stands for the whole pipeline in list notation and {what} for the
    // text of the time-out error.
    process::Policy described = kLogged;
    described.logging.pipeline_timeout = "late: {cmds} , {what}";
    Captured described_log;
    EXPECT_TRUE(process::execute_pipeline({{"sleep", "30"}}, described).timed_out);
    EXPECT_EQ(described_log.lines(),
              (Lines{"ERROR:late: [['sleep', '30']] , Command '['sleep', '30']' timed out after 0.3 seconds"}));
    // The flag affects pipelines alone: the same late command run through execute returns
    // normally. Empty pipelines and empty commands within one throw whatever the policy says.
    process::Policy always = kLogged;
    always.raises.pipeline_timeout = true;
    EXPECT_THROW(process::execute_pipeline({{"sleep", "30"}}, always), process::TimeoutExpired);
    EXPECT_NO_THROW(process::execute({"sleep", "30"}, always));
    EXPECT_THROW(process::execute_pipeline({}, kLogged), std::invalid_argument);
    EXPECT_THROW(process::execute_pipeline({{"true"}, {}}, kLogged), std::invalid_argument);
}

// ---- notation

TEST(ProcessPolicy, ListNotationAndOneLineErrors) {
    // An argument that contains an apostrophe is put in double quotes, as Python's list notation
    // does.
    EXPECT_EQ(process::argv_repr({"rpm", "-qa", "it's"}), "['rpm', '-qa', \"it's\"]");
    EXPECT_EQ(process::pipeline_repr({{"a"}, {"b", "c"}}), "[['a'], ['b', 'c']]");
    EXPECT_EQ(process::pipeline_repr({}), "[]");
    EXPECT_EQ(process::without_line_ends("a\r\nb\rc\n"), "abc");
}

// Error output skips both decoding and newline conversion here, so 0xff and "\r\n" survive,
// although the same policy replaces the bad byte and converts the line end in out.
TEST(ProcessPolicy, ErrorBytesCanBeKeptAsWritten) {
    const process::Policy raw = process::Policy{}.keeping_error_bytes();
    const process::Outcome o =
        process::execute({"sh", "-c", "printf 'a\\377\\r\\n'; printf 'b\\377\\r\\n' >&2"}, raw.replacing_undecodable());
    EXPECT_EQ(o.err, "b\xff\r\n");
    EXPECT_EQ(o.out, "a\xef\xbf\xbd\n");
}

}  // namespace
