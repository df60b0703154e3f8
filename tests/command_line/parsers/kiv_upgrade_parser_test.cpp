// The command line of Velantrimox-upgrade as one table: what each command line prints, its
// status, and the record the stages would receive.
#include "command_line/parsers/kiv_upgrade_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vx::cli {
namespace {

// What one command line led to. The status keeps its -1 only when the parse returned normally, and
// args holds parsed values only in that case.
struct Outcome {
    int status = -1;  // -1: parsed, no exit
    std::string out;
    std::string err;
    kiv::Args args;
};

// Each call builds its own parser and streams, so no row of a table can influence the next one.
Outcome parse(const std::vector<std::string>& words) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    const auto parser = make_kiv_upgrade_parser();
    try {
        // When the parse throws, this assignment never takes place and args stays as
        // default-constructed.
        outcome.args = parse_kiv_upgrade_args(*parser, words, {&out, &err});
    } catch (const argparse::Exit& e) {
        // Help, version and usage errors all arrive here and differ only in the code. Another
        // exception type is not caught and fails the test.
        outcome.status = e.code;
    }
    // The streams are read after the catch, so text printed just before an exit is kept as well.
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// The texts are fragments to search for, not whole outputs. An empty list demands an empty stream,
// so a row with status 0 and {} for err also proves that nothing went to standard error.
struct ExitCase {
    std::vector<std::string> words;
    int status;
    // Texts the standard output, resp. error, must hold ("" for an empty stream).
    std::vector<std::string> out;
    std::vector<std::string> err;
};

TEST(KivUpgradeCommandLine, HelpVersionAndUsageErrorsEndInTheParse) {
    // Position matters for the version option: "-V check --bogus" ends with 0 because -V acts
    // before the unknown word is judged, while "check -V" ends with 2 because the sub-command does
    // not know -V. In the same way --local is refused in front of pre-upgrade.
    const std::vector<ExitCase> cases{
        {{"-V"}, 0, {"1.1.3\n"}, {}},
        {{"-v"}, 0, {"1.1.3\n"}, {}},
        {{"--version", "pre-upgrade"}, 0, {"1.1.3\n"}, {}},
        {{"-V", "check", "--bogus"}, 0, {"1.1.3\n"}, {}},
        {{"-h"},
         0,
         {"usage: Velantrimox-upgrade [-h] [-p PATH] [-V]", "Functions supported by the Velantrimox-upgrade",
          "pre-upgrade", "pre-rollback", "rescue", "remove", "check", "backup", "partition", "swap",
          "show Velantrimox-upgrade version"},
         {}},
        {{"pre-upgrade", "-h"},
         0,
         {"usage: Velantrimox-upgrade pre-upgrade [-h] [-l] [-y] [--noreboot] [-p PATH]\n", "--chroot {install}",
          "skip check and report stage. (taken and ignored, with\n", "change it in kiv.conf."},
         {}},
        {{"pre-rollback", "--help"}, 0, {"skip system version check during rollback: roll"}, {}},
        // Every option says what it does and, with choices, what each one means.
        {{"pre-upgrade", "-h"},
         0,
         {"upgrade system in local: the host's dnf upgrades the\n",
          "automatically do not to reboot your system: answer no\n",
          "retry upgrade system: resume at the step that failed,",
          "change it in kiv.conf. (choice: install: the new\n"},
         {}},
        {{"rescue", "-h"}, 0, {"Specify root path."}, {}},
        {{"remove", "-h"}, 0, {"--exclude EXCLUDE", "automatically answer yes for remove residual rpms"}, {}},
        {{"check", "-h"}, 0, {"check chroot path", "skip check backup space"}, {}},
        {{"backup", "-h"}, 0, {"backup system for double region."}, {}},
        {{"partition", "-h"}, 0, {"automatically answer yes for all questions"}, {}},
        {{"swap", "-h"}, 0, {"usage: Velantrimox-upgrade swap [-h] [-y]"}, {}},
        {{"pre-upgrade", "--bogus"}, 2, {}, {"Velantrimox-upgrade: error: unrecognized arguments: --bogus"}},
        {{"upgrade"}, 2, {}, {"Velantrimox-upgrade: error: argument {pre-upgrade,pre-rollback,"}},
        {{"pre-upgrade", "--chroot", "other"},
         2,
         {},
         {"error: argument --chroot: invalid choice: 'other' (choose from 'install')"}},
        {{"check", "--chroot"}, 2, {}, {"error: argument --chroot: expected one argument"}},
        {{"--local", "pre-upgrade"}, 2, {}, {"unrecognized arguments: --local"}},
        {{"check", "-V"}, 2, {}, {"unrecognized arguments: -V"}},
    };
    for (const ExitCase& c : cases) {
        // Adds the words of the row to each failure message below, since all rows share the same
        // assertions.
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Outcome o = parse(c.words);
        EXPECT_EQ(o.status, c.status);
        if (c.out.empty()) {
            EXPECT_EQ(o.out, "");
        }
        // Each fragment is searched from the start of the output, so their order in a row is not
        // checked.
        for (const std::string& text : c.out)
            EXPECT_NE(o.out.find(text), std::string::npos) << o.out;
        if (c.err.empty()) {
            EXPECT_EQ(o.err, "");
        }
        for (const std::string& text : c.err)
            EXPECT_NE(o.err.find(text), std::string::npos) << o.err;
        // rfind with position 0 can match only at the very beginning, so the usage text has to
        // come before the error line.
        if (c.status == 2) {
            EXPECT_EQ(o.err.rfind("usage: Velantrimox-upgrade", 0), 0u) << o.err;
        }
    }
}

TEST(KivUpgradeCommandLine, SubCommandsFillTheRecord) {
    using kiv::SubCommand;
    // Command and path are compared directly. The fields predicate covers the remaining options,
    // which differ from row to row.
    struct Case {
        std::vector<std::string> words;
        SubCommand command;
        std::optional<std::string> path;
        std::function<bool(const kiv::Args&)> fields;
    };
    // Holds when no option other than the path was given. The row "-p x.iso" can therefore use it:
    // its path is compared separately. A new option in the record has to be added here, or these
    // rows will not notice it being set by default.
    const auto none = [](const kiv::Args& a) {
        return !a.yes && !a.noreboot && !a.nobackup && !a.double_region && !a.chroot && !a.force && !a.exclude &&
               !a.local && !a.retry && !a.nocheck;
    };
    const std::vector<Case> cases{
        {{}, SubCommand::None, std::nullopt, none},
        {{"-p", "x.iso"}, SubCommand::None, "x.iso", none},
        {{"pre-upgrade"}, SubCommand::PreUpgrade, std::nullopt, none},
        {{"pre-upgrade", "-l", "-y", "--noreboot", "--nobackup", "--retry", "--double_region", "--nocheck", "--chroot",
          "install"},
         SubCommand::PreUpgrade,
         std::nullopt,
         [](const kiv::Args& a) {
             // force belongs to pre-rollback in this table, so it must stay unset even with this
             // long list of options.
             return a.local && a.yes && a.noreboot && a.nobackup && a.retry && a.double_region && a.nocheck &&
                    a.chroot == "install" && !a.force;
         }},
        // Abbreviated long options.
        {{"pre-upgrade", "--loc", "--noreb", "--ch", "install"},
         SubCommand::PreUpgrade,
         std::nullopt,
         [](const kiv::Args& a) { return a.local && a.noreboot && a.chroot == "install" && !a.yes; }},
        {{"pre-rollback", "--force", "-y"},
         SubCommand::PreRollback,
         std::nullopt,
         [](const kiv::Args& a) { return a.force && a.yes && !a.noreboot; }},
        {{"rescue", "--path", "/mnt/root"}, SubCommand::Rescue, "/mnt/root", none},
        // A -p before check is replaced by check's own (absent); after check it is kept.
        {{"-p", "before.iso", "check"}, SubCommand::Check, std::nullopt, none},
        {{"check", "-p", "after.iso", "--nobackup"},
         SubCommand::Check,
         "after.iso",
         [](const kiv::Args& a) { return a.nobackup && !a.double_region && !a.chroot; }},
        {{"-p", "before.iso", "check", "-p", "after.iso"}, SubCommand::Check, "after.iso", none},
        // remove has no -p: the value before its name reaches the stage.
        {{"-p", "before.iso", "remove", "--exclude", "vendor", "-y"},
         SubCommand::Remove,
         "before.iso",
         [](const kiv::Args& a) { return a.exclude == "vendor" && a.yes; }},
        {{"remove"}, SubCommand::Remove, std::nullopt, none},
        {{"backup", "--double_region"},
         SubCommand::Backup,
         std::nullopt,
         [](const kiv::Args& a) { return a.double_region && !a.nobackup; }},
        {{"partition", "--yes"}, SubCommand::Partition, std::nullopt, [](const kiv::Args& a) { return a.yes; }},
        {{"swap"}, SubCommand::Swap, std::nullopt, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Outcome o = parse(c.words);
        // The error text is printed on failure, because a row that unexpectedly exits usually
        // explains itself there.
        EXPECT_EQ(o.status, -1) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.args.command, c.command);
        // The comparison is between optionals, so a path that was not given differs from one given
        // as an empty text.
        EXPECT_EQ(o.args.path, c.path);
        EXPECT_TRUE(c.fields(o.args));
    }
}

// Runs the whole front end instead of the parse alone, so the numbers compared are the statuses
// the program would return.
TEST(KivUpgradeCommandLine, WithoutASubCommandTheHelpGoesToStandardOutputWithStatusOne) {
    std::ostringstream out;
    std::ostringstream err;
    // The lock and the log are never reached: no sub-command is chosen.
    EXPECT_EQ(run_kiv_upgrade({}, {&out, &err}), 1);
    EXPECT_EQ(out.str().rfind("usage: Velantrimox-upgrade [-h] [-p PATH] [-V]", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("Functions supported by the Velantrimox-upgrade"), std::string::npos);
    EXPECT_EQ(err.str(), "");
    // A second stream is needed because the first one is the reference for the comparison below.
    // The error stream can be shared, as its emptiness has already been checked.
    std::ostringstream out2;
    EXPECT_EQ(run_kiv_upgrade({"-p", "x"}, {&out2, &err}), 1);
    // A path alone selects no sub-command, so "-p x" must print exactly the same help as an empty
    // command line.
    EXPECT_EQ(out2.str(), out.str());
    // From here on only the status counts: out2 already holds the help text, and whatever these
    // calls print is not looked at.
    EXPECT_EQ(run_kiv_upgrade({"-V"}, {&out2, &err}), 0);
    EXPECT_EQ(run_kiv_upgrade({"check", "--chroot", "x"}, {&out2, &err}), 2);
}

}  // namespace
}  // namespace vx::cli
