// The command line of Velantrimox-upgrade-plus as tables: what each command line prints, its
// status, what the stage entry receives and the mode the stage log ends with, with the stage
// entries replaced by recorders and the stage log below a temporary folder.
#include "command_line/parsers/upgrade_plus_parser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "base/file_lock.hpp"
#include "base/interrupt.hpp"
#include "command_line/parsers/common_parser.hpp"
#include "command_line/parsers/launcher.hpp"
#include "support/unit_helpers.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// Makes version() answer 1.2.3 for the whole test process. The work sits in the initializer of a
// function-local static, so it runs on the first call only and later SetUp calls pass straight
// through.
void load_frame() {
    static const bool loaded = [] {
        const vx::test::TempDir dir("vx_up_version");
        std::ofstream(dir / "VERSION") << "1.2.3\n";
        set_version_file(dir / "VERSION");
        // Must be called while dir is alive: the folder belongs to this lambda and ends with it,
        // yet the -v cases expect 1.2.3 long after the lambda has returned.
        version();
        return true;
    }();
    (void)loaded;
}

// What one command line did.
struct Outcome {
    // -1 matches none of the statuses the tests expect (0, 1 or 2), so an outcome that was never
    // filled in cannot pass for a result.
    int status = -1;
    std::string out;
    std::string err;
    // "<stage> <argument>|<argument>..." of every stage entry called.
    std::vector<std::string> calls;
    // The stage log's mode afterwards; no value when it does not exist.
    std::optional<mode_t> log_mode;
};

// Gives each test its own temporary folder with the places for pev.conf, the stage log and the
// lock, and sends the stage log code there. Googletest builds a new fixture for each test, but
// several run() calls inside one test share the folder, so the log's mode and the lock file carry
// over from one run to the next.
class UpgradePlusCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        load_frame();
        // The locations are process-wide state, so the old ones are saved before they are
        // replaced; TearDown puts them back even when an expectation in the test has failed.
        saved_ = upgrade::stage_log_locations();
        // The first value is the config file itself, the second the folder in which the log lies.
        // No pev.conf is written here: a test that needs settings writes its own.
        upgrade::set_stage_log_locations({(dir_ / "pev.conf").string(), dir_.path().string()});
    }
    void TearDown() override { upgrade::set_stage_log_locations(saved_); }

    fs::path log_file() const { return dir_ / "pev.log"; }
    fs::path config_file() const { return dir_ / "pev.conf"; }
    // The fixture does not create the run folder. It has to come from the command under test, and
    // ASecondStageIsRefusedWhileOneRuns checks the mode it gets.
    fs::path lock_file() const { return dir_ / "run" / "pev.lock"; }
    // The stage log, present with `mode`.
    void make_log(mode_t mode) const {
        // The temporary stream is closed at the end of this statement, before the chmod. Where the
        // log already exists and is read-only for the user, the open fails quietly and the text
        // stays as it was, but the owner's chmod still sets the mode, exactly and regardless of
        // the umask.
        std::ofstream(log_file()) << "earlier lines\n";
        ::chmod(log_file().c_str(), mode);
    }

    // Runs the command line; each stage entry records its arguments and answers `result`, or
    // raises `raise` when it is set. `seen_mode` takes the log's mode while the stage ran.
    Outcome run(const std::vector<std::string>& words, bool result = true, const char* raise = nullptr) {
        std::ostringstream out;
        std::ostringstream err;
        Outcome o;
        // The one recorder behind all five stage entries. It captures the locals of run() by
        // reference, so the entries built from it may only be called until run() returns.
        auto stage = [&](std::string call) {
            // Recorded before the raise below, so a stage that throws still shows up in calls.
            o.calls.push_back(std::move(call));
            // Sampled from inside the stage, since the mode changes again once the stage has
            // returned. With no log the value is empty, which a test can tell from every real
            // mode.
            seen_mode = fs::exists(log_file()) ? std::optional<mode_t>(vx::test::lmode_of(log_file())) : std::nullopt;
            if (raise)
                throw std::runtime_error(raise);
            return result;
        };
        // Designated initializers must follow the order in which the struct declares its members.
        // The entry for backup takes the workspace first, while the command line names the source
        // type first: "backup OTHERS /D" is recorded as "backup /D|OTHERS".
        UpgradePlusStages stages{
            .pre_upgrade = [&](const std::string& c, const std::string& r,
                               const std::string& s) { return stage("pre-upgrade " + c + "|" + r + "|" + s); },
            .pre_rollback = [&](const std::string& s) { return stage("pre-rollback " + s); },
            .backup = [&](const std::string& t, const std::string& s) { return stage("backup " + t + "|" + s); },
            .rescue = [&](const std::string& r, const std::string& s) { return stage("rescue " + r + "|" + s); },
            .rescue_began = rescue_began,
            .rescue_left_alone = rescue_left_alone,
            .upgrade = [&](const std::string& s) { return stage("upgrade " + s); },
            .lock_path = lock_file().string(),
        };
        // The parser is handed over as a factory, so it is built inside run_front_end, with both
        // output streams redirected into the string buffers.
        o.status = run_front_end([&] { return std::make_unique<UpgradePlusParser>(stages); }, words, {&out, &err});
        o.out = out.str();
        o.err = err.str();
        if (fs::exists(log_file()))
            o.log_mode = vx::test::lmode_of(log_file());
        // By now the log's mode has been read a second time, after the front end ended, so
        // log_mode holds the final mode where seen_mode holds the one during the stage.
        return o;
    }

    // Written only when a stage entry runs. It lives in the fixture and not in Outcome, so after a
    // refused command line it still holds the value of an earlier run unless the test resets it.
    std::optional<mode_t> seen_mode;
    // Empty unless a test sets it. run() puts it into the stages at each call, so it must be set
    // before run(), and it stays in force for later runs of the same test.
    std::function<bool()> rescue_began;
    std::function<std::vector<std::string>()> rescue_left_alone;

  private:
    // Private, so the test bodies, which are derived classes, reach the folder through
    // config_file() and the other path helpers.
    vx::test::TempDir dir_{"vx_upgrade_plus"};
    upgrade::StageLogLocations saved_;
};

// An empty part is found in any text, so a case that expects no output needs a comparison with ""
// instead.
bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Help, version and usage errors: no stage runs and the log keeps its mode.
TEST_F(UpgradePlusCommandLine, TextsThatEndBeforeAnyStage) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::vector<std::string> out;  // texts the standard output holds, in this order
        std::string err;               // a text the error output holds ("": it is empty)
    };
    // Three statuses are told apart: no words at all print the full help with 1, an asked-for help
    // or version text gives 0, and a usage error gives 2 with its text on the error output only.
    // "--version rescue" shows that the version option ends the run before the missing arguments
    // of rescue are noticed.
    const std::vector<Case> cases{
        {{},
         1,
         {"usage: Velantrimox-upgrade-plus [-h] [-v]\n"
          "                                {pre-upgrade,pre-rollback,backup,rescue,upgrade}\n",
          "Velantrimox-upgrade-plus upgrades this host in place from the result of\n"
          "upgrade-check, one stage per run: pre-upgrade, then upgrade and a reboot; to\n"
          "go back, pre-rollback (or rescue from a rescue system)\n",
          "  -v, --version         show version\n", "subcommands:\n",
          "  {pre-upgrade,pre-rollback,backup,rescue,upgrade}\n",
          "    pre-upgrade         save the host, lay the new system out in the workspace\n",
          "    pre-rollback        make the rollback kernel and boot entry \"rollback\"\n",
          "    backup              save the host into the store path of /etc/pev/pev.conf\n",
          "    rescue              put the saved trees back from a rescue system\n",
          "    upgrade             hand the next boot over to the new system\n"},
         ""},
        {{"-v"}, 0, {"1.2.3\n"}, ""},
        {{"--version", "rescue"}, 0, {"1.2.3\n"}, ""},
        {{"-h"}, 0, {"usage: Velantrimox-upgrade-plus [-h] [-v]", "pre-upgrade         save the host"}, ""},
        {{"pre-upgrade", "-h"},
         0,
         {"usage: Velantrimox-upgrade-plus pre-upgrade [-h]\n"
          "                                            check_result_path rpm_dep_path\n"
          "                                            src_os_type\n",
          "positional arguments:\n",
          "  check_result_path  the check result of upgrade-check\n"
          "                     (check_result-<uuid>.json)\n",
          "  rpm_dep_path       the package requirement list of the same check\n"
          "                     (rpm_dep-<uuid>.txt)\n",
          "  src_os_type        the source system type: OTHERS (CentOS 7 and the like),\n"
          "                     CENTOS6, SUSE11 or UBUNTU\n"},
         ""},
        {{"pre-rollback", "-h"},
         0,
         {"usage: Velantrimox-upgrade-plus pre-rollback [-h] src_os_type\n",
          "  src_os_type  the source system type: OTHERS (CentOS 7 and the like), CENTOS6\n"
          "               or SUSE11\n"},
         ""},
        {{"backup", "--help"},
         0,
         {"usage: Velantrimox-upgrade-plus backup [-h] src_os_type target_os_dir\n",
          "  src_os_type    the source system type: OTHERS (CentOS 7 and the like),\n",
          "  target_os_dir  the workspace of the new system (on UBUNTU it holds the list\n"},
         ""},
        {{"rescue", "-h"},
         0,
         {"usage: Velantrimox-upgrade-plus rescue [-h] root_path store_path\n",
          "  root_path   the folder where the system disk is mounted\n",
          "  store_path  the store the host was saved into\n"},
         ""},
        {{"upgrade", "-h"}, 0, {"usage: Velantrimox-upgrade-plus upgrade [-h] src_os_type\n"}, ""},
        {{"rescue", "/mnt"},
         2,
         {},
         "usage: Velantrimox-upgrade-plus rescue [-h] root_path store_path\n"
         "Velantrimox-upgrade-plus rescue: error: the following arguments are required: store_path\n"},
        {{"pre-upgrade", "a", "b"}, 2, {}, "the following arguments are required: src_os_type"},
        {{"upgrade"}, 2, {}, "the following arguments are required: src_os_type"},
        {{"backup", "OTHERS", "/d", "extra"}, 2, {}, "error: unrecognized arguments: extra"},
        {{"switch"}, 2, {}, "argument {pre-upgrade,pre-rollback,backup,rescue,upgrade}: invalid choice: 'switch'"},
        {{"--bogus"}, 2, {}, "error: unrecognized arguments: --bogus"},
    };
    // One log serves the whole table. A case that changed its mode would make the mode check fail
    // for itself and for the cases after it.
    make_log(0600);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Outcome o = run(c.words);
        EXPECT_EQ(o.status, c.status);
        // Position from which the next text is searched; moving it forward is what enforces the
        // order. For "-v" the text "1.2.3\n" is found at 0 and is 6 characters long, so a further
        // text would have to start at 6 or later.
        std::size_t at = 0;
        for (const std::string& part : c.out) {
            const std::size_t found = o.out.find(part, at);
            EXPECT_NE(found, std::string::npos) << "missing in order: " << part << "\n" << o.out;
            // A missing text leaves the position where it was, so the remaining texts are still
            // judged and one gap does not make all of them fail.
            at = found == std::string::npos ? at : found + part.size();
        }
        // An empty list would pass the loop above without any check, so silence on the standard
        // output is asserted here.
        if (c.out.empty()) {
            EXPECT_EQ(o.out, "");
        }
        if (c.err.empty()) {
            EXPECT_EQ(o.err, "");
        } else {
            // A search and not an equality, because the usage lines stand before the error message
            // and most cases give only the message.
            EXPECT_TRUE(holds(o.err, c.err)) << o.err;
        }
        EXPECT_TRUE(o.calls.empty());
        EXPECT_EQ(o.log_mode, 0600u);
    }
}

// Each sub-command hands its arguments to its own stage entry; the log is 0640 while the
// stage runs and 0440 after, and a false result gives status 1. The last line says "done" or
// "failed", what was made where and what to run next.
TEST_F(UpgradePlusCommandLine, EachSubCommandStartsItsStageBetweenTheLogModes) {
    // The workspace is written with a trailing slash on purpose of the check: the closing lines
    // below expect "/data/ws;" and "/data/ws/pev-upgrade/sync_files", so the slash must be dropped
    // before the path is used.
    std::ofstream(config_file()) << "[workspace]\nworkspace = /data/ws/\n[backup]\nstore_path = /data/store\n";
    const std::string log = log_file().string();
    // The first text of done and failed must open the closing line; the others may stand anywhere
    // in it, in any order.
    struct Case {
        std::vector<std::string> words;
        std::string call;
        std::vector<std::string> done;    // texts of the closing line after a true result ({}: none)
        std::vector<std::string> failed;  // texts of the closing line after a false result
    };
    // The source type changes the closing line: CENTOS6 names /boot/initrd-rollback where OTHERS
    // names /boot/initramfs-rollback.img. A type the stage does not know (UBUNTU for pre-rollback,
    // "-x" for upgrade) still reaches the stage entry and is named only after a false result. The
    // failed texts of "upgrade CENTOS6" need a machine without a /data/ws folder. The "--" lets a
    // word that starts with a dash pass as an argument.
    const std::vector<Case> cases{
        {{"pre-upgrade", "A", "B", "SUSE11"},
         "pre-upgrade A|B|SUSE11",
         {"pre-upgrade done: ", "saved in /data/store", "/data/ws/pev-upgrade/sync_files",
          "next: Velantrimox-upgrade-plus upgrade SUSE11, then reboot"},
         {"pre-upgrade failed: ", log, "run pre-upgrade again"}},
        {{"pre-upgrade", "rel/check.json", "rel/dep.txt", "OTHERS"},
         "pre-upgrade rel/check.json|rel/dep.txt|OTHERS",
         {"pre-upgrade done: ", "saved in /data/store", "laid out in /data/ws;",
          "next: Velantrimox-upgrade-plus upgrade OTHERS, then reboot"},
         {"pre-upgrade failed: "}},
        {{"pre-rollback", "OTHERS"},
         "pre-rollback OTHERS",
         {"pre-rollback done: ", "/boot/vmlinuz-rollback", "/boot/initramfs-rollback.img", "\"rollback\"",
          "next: reboot", "/data/store"},
         {"pre-rollback failed: ", log}},
        {{"pre-rollback", "CENTOS6"},
         "pre-rollback CENTOS6",
         {"pre-rollback done: ", "/boot/initrd-rollback "},
         {"pre-rollback failed: "}},
        {{"backup", "OTHERS", "/D"},
         "backup /D|OTHERS",
         {"backup done: ", "saved in /data/store;",
          "next: Velantrimox-upgrade-plus pre-upgrade CHECK_RESULT RPM_DEP OTHERS"},
         {"backup failed: ", log, "run backup again"}},
        {{"pre-rollback", "UBUNTU"},
         "pre-rollback UBUNTU",
         {"pre-rollback done: "},
         {"pre-rollback failed: the source type 'UBUNTU'", "with OTHERS, CENTOS6 or SUSE11 (OTHERS:"}},
        {{"rescue", "/mnt/sysroot", "/store"},
         "rescue /mnt/sysroot|/store",
         {"rescue done: ", "/store are back on /mnt/sysroot", "next: reboot"},
         {"rescue failed: ", log, "/mnt/sysroot"}},
        {{"upgrade", "CENTOS6"},
         "upgrade CENTOS6",
         {"upgrade done: ", "next: reboot"},
         {"upgrade failed: the workspace /data/ws is no folder, so nothing was changed",
          "run Velantrimox-upgrade-plus pre-upgrade CHECK_RESULT RPM_DEP CENTOS6 first, then upgrade CENTOS6"}},
        {{"upgrade", "--", "-x"},
         "upgrade -x",
         {"upgrade done: ", "new system in /data/ws", "\"upgrade\" is the default", "next: reboot"},
         {"upgrade failed: the source type '-x' is not one this stage knows",
          "run Velantrimox-upgrade-plus upgrade with OTHERS, CENTOS6, SUSE11 or UBUNTU"}},
    };
    for (const Case& c : cases) {
        for (const bool result : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(c.words) + (result ? " true" : " false"));
            // The previous run left the log at 0440, so it is set back to 0600, a mode that
            // neither expectation below accepts.
            make_log(0600);
            // Without the reset, a run that never called its stage could pass with the mode seen
            // by the run before.
            seen_mode.reset();
            const Outcome o = run(c.words, result);
            EXPECT_EQ(o.status, result ? 0 : 1);
            EXPECT_EQ(o.calls, std::vector<std::string>{c.call});
            EXPECT_EQ(seen_mode, 0640u);
            // A false result closes the log just as a true one does; only a stage that raises
            // leaves it at 0640.
            EXPECT_EQ(o.log_mode, 0440u);
            EXPECT_EQ(o.out, "");
            const std::vector<std::string>& texts = result ? c.done : c.failed;
            if (texts.empty()) {
                EXPECT_EQ(o.err, "");
                continue;
            }
            // Exactly one newline: the whole verdict, with what was made and what to run next,
            // stays on a single line.
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            // rfind with position 0 can match only at the very start, so this is a prefix test: it
            // gives 0 on a match and npos otherwise.
            EXPECT_EQ(o.err.rfind(texts.front(), 0), 0u) << o.err;
            for (const std::string& text : texts)
                EXPECT_TRUE(holds(o.err, text)) << text << " in " << o.err;
        }
    }
}

// backup judges its arguments before its stage touches the store: an unknown source type, or a pair
// that looks swapped, is refused with one line and the stage never starts.
TEST_F(UpgradePlusCommandLine, BackupJudgesItsArgumentsBeforeTheStore) {
    // A config without faults, so that the refusals below come from the arguments and not from
    // pev.conf.
    std::ofstream(config_file()) << "[workspace]\nworkspace = /data/ws/\n[backup]\nstore_path = /data/store\n";
    // Each pair holds a command line and the beginning of its error line. A source type that is a
    // path counts as swapped even when the second word is a path too, and so does a known type
    // followed by a second known type ("UBUNTU OTHERS"). A plain unknown word such as FOO is
    // reported as an unknown type instead.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"backup", "CENTOS7", "/D"},
         "backup failed: the source type 'CENTOS7' is not one this stage knows (nothing was changed); run "
         "Velantrimox-upgrade-plus backup with OTHERS, CENTOS6, SUSE11 or UBUNTU (OTHERS: CentOS 7 and the like)"},
        {{"backup", "FOO", "/D"},
         "backup failed: the source type 'FOO' is not one this stage knows (nothing was changed)"},
        {{"backup", "/pev-other", "OTHERS"},
         "backup failed: the arguments look swapped (source type '/pev-other', workspace 'OTHERS'), nothing was "
         "changed; run Velantrimox-upgrade-plus backup SRC_OS_TYPE WORKSPACE, the source type first"},
        {{"backup", "/pev-other", "/D"}, "backup failed: the arguments look swapped (source type '/pev-other'"},
        {{"backup", "UBUNTU", "OTHERS"}, "backup failed: the arguments look swapped (source type 'UBUNTU', workspace"},
    };
    for (const auto& [words, line] : cases) {
        SCOPED_TRACE(::testing::PrintToString(words));
        const Outcome o = run(words);
        EXPECT_EQ(o.status, 1);
        // No recorded call means that the stage entry, and with it any work on the store, was not
        // reached.
        EXPECT_TRUE(o.calls.empty());
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.rfind(line, 0), 0u) << o.err;
    }
}

// A key, section or value of pev.conf that no stage reads: every stage is refused before it takes
// its lock, the stage log as it was, each line named and the verdict last.
TEST_F(UpgradePlusCommandLine, AKeyNoStageReadsRefusesEveryStageBeforeItStarts) {
    const std::string conf = config_file().string();
    const struct {
        std::string text;
        std::string faults;
        const char* lines;
    } files[] = {
        {"[backup]\nstore_path = /data/store\nexclud_dir = /srv\n",
         "wrong config in " + conf + ": line 3: exclud_dir: no such key in [backup]; did you mean exclude_dir?",
         "the line above"},
        {"[workspace]\nworksapce = /w\n[log]\nlog_level = verbose\n[backup]\nstore_path = /a%b\n",
         "wrong config in " + conf + ": line 2: worksapce: no such key in [workspace]; did you mean workspace?\n" +
             "wrong config in " + conf + ": line 6: store_path: '%' must be followed by '%' or '(', found: '%b'",
         "the lines above"},
    };
    for (const auto& file : files) {
        std::ofstream(config_file()) << file.text;
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"backup", "OTHERS", "/D"},
              std::vector<std::string>{"pre-upgrade", "A", "B", "OTHERS"},
              std::vector<std::string>{"pre-rollback", "OTHERS"}, std::vector<std::string>{"rescue", "/r", "/s"},
              std::vector<std::string>{"upgrade", "OTHERS"}}) {
            SCOPED_TRACE(::testing::PrintToString(words));
            // 0440 is what a finished stage leaves behind. A run that opened the log and then
            // stopped at an error would leave 0640, so the check below shows that the log was not
            // opened.
            make_log(0440);
            const Outcome o = run(words);
            EXPECT_EQ(o.status, 1);
            EXPECT_TRUE(o.calls.empty());
            // Compared as a whole: the prefix stands once before the first fault, each fault has
            // its own line, and the verdict with the stage's name comes last.
            EXPECT_EQ(o.err, "Abnormal exit, error: " + file.faults + "\n" + words[0] + " failed: " + conf +
                                 " names a key, section or value that no stage reads (" + file.lines +
                                 "); nothing was changed: mend the file and run " + words[0] + " again\n");
            EXPECT_EQ(o.log_mode, 0440u);
            // No run in this test gets as far as the lock, so the file must be absent after every
            // one of them, not just after the first.
            EXPECT_FALSE(fs::exists(lock_file()));
        }
    }
}

// A backup that stopped after it emptied the store ends with the store's unfinished line, the
// closing note its stage left, and not with the general verdict.
TEST_F(UpgradePlusCommandLine, AnUnfinishedBackupEndsWithItsStore) {
    const std::string line = "backup unfinished: the store /data/store holds no whole backup now";
    for (const std::vector<std::string>& words : {std::vector<std::string>{"backup", "OTHERS", "/D"},
                                                  std::vector<std::string>{"pre-upgrade", "A", "B", "OTHERS"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        // The recorder leaves no closing note itself, so the test sets it up front in the place of
        // a real backup stage. pre-upgrade is run as well and must end with the same line.
        vx::base::interrupt::set_closing_note(line);
        const Outcome o = run(words, false);
        // The note is process-wide, so it is cleared right after the run, before any expectation,
        // and cannot reach the next round or another test.
        vx::base::interrupt::set_closing_note({});
        EXPECT_EQ(o.status, 1);
        // Equality, so a "backup failed:" verdict printed beside the note would fail the test.
        EXPECT_EQ(o.err, line + "\n");
    }
}

// A new system without an enabled sshd.service: the closing line of pre-upgrade warns, since a
// remote server would come up unreachable; with the link inside the new tree it does not.
TEST_F(UpgradePlusCommandLine, PreUpgradeWarnsOfANewSystemWithoutSsh) {
    // A real folder this time, because the closing line depends on what is found inside the new
    // tree.
    const fs::path ws = config_file().parent_path() / "ws";
    const fs::path wants = ws / "etc/systemd/system/multi-user.target.wants";
    fs::create_directories(wants);
    fs::create_directories(ws / "usr/lib/systemd/system");
    std::ofstream(config_file()) << "[workspace]\nworkspace = " << ws.string()
                                 << "\n[backup]\nstore_path = /data/store\n";
    const std::string warning = "; warning: the new system has no sshd.service (" + wants.string() +
                                "/sshd.service is missing): log in through the console after the reboot, or install "
                                "openssh-server in the target\n";
    // First state: the wants folder exists but has no sshd.service link in it. The stage itself
    // succeeds, so the warning leaves the status at 0.
    Outcome o = run({"pre-upgrade", "A", "B", "OTHERS"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.ends_with(warning)) << o.err;
    // A link to a unit that the new tree lacks does not count (the link is read inside the tree).
    fs::create_symlink("/usr/lib/systemd/system/sshd.service", wants / "sshd.service");
    // The link's target is an absolute path. Followed on the running host it could hit the host's
    // own unit and hide the problem; read below the workspace it leads to a file that does not
    // exist yet, so the warning stays.
    o = run({"pre-upgrade", "A", "B", "OTHERS"});
    EXPECT_TRUE(o.err.ends_with(warning)) << o.err;
    // Now the link's target exists inside the tree, which is what makes the service count as
    // enabled.
    std::ofstream(ws / "usr/lib/systemd/system/sshd.service") << "[Unit]\n";
    o = run({"pre-upgrade", "A", "B", "OTHERS"});
    // Ending in "then reboot\n" leaves no room for anything after the next step, so this also
    // proves that the warning is gone.
    EXPECT_TRUE(o.err.ends_with("then reboot\n")) << o.err;
    // The settings files replaced by the new system's defaults (the migration's record in the new
    // tree) are named before the warning.
    const std::string count =
        "replaced: 2 changed settings files of the old system by the new system's defaults, the old system's kept "
        "beside each as .rpmsave (the list: rpm_save_replaced of /p/config_result.json)";
    const std::string sshd =
        "replaced: /etc/ssh/sshd_config, which decides remote access, by the new system's default (the old system's "
        "is /etc/ssh/sshd_config.rpmsave)";
    // The record holds one notice per line. The closing line joins them with "; " in the order of
    // the file, so it remains a single line.
    fs::create_directories(ws / "opt/pev");
    std::ofstream(ws / "opt/pev/replaced_settings") << count << "\n" << sshd << "\n";
    o = run({"pre-upgrade", "A", "B", "OTHERS"});
    EXPECT_TRUE(o.err.ends_with("then reboot; " + count + "; " + sshd + "\n")) << o.err;
    // Removing the unit leaves the link dangling again. Both kinds of addition then appear
    // together, which fixes their order: the notices first, the warning last.
    fs::remove(ws / "usr/lib/systemd/system/sshd.service");
    o = run({"pre-upgrade", "A", "B", "OTHERS"});
    EXPECT_TRUE(o.err.ends_with("then reboot; " + count + "; " + sshd + warning)) << o.err;
}

// A rescue that was refused before it put anything back says the disk is as it was.
TEST_F(UpgradePlusCommandLine, ARefusedRescueSaysNothingWasChanged) {
    make_log(0600);
    for (const bool began : {false, true}) {
        // Captured by value, since the function is kept in the fixture and must not refer to the
        // loop variable. Both rounds give the same false result, so only this answer decides
        // between "nothing was changed" and "may be partly restored".
        rescue_began = [began] { return began; };
        const Outcome o = run({"rescue", "/mnt/sysroot", "/store"}, false);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(holds(o.err, began ? "the system disk at /mnt/sysroot may be partly restored"
                                       : "nothing on the system disk at /mnt/sysroot was changed"))
            << o.err;
    }
}

// What the restore left alone (the mounts below the root that are not the system disk's own) is
// named in the closing line, whether the rescue ended well or not.
TEST_F(UpgradePlusCommandLine, ARescueNamesWhatItLeftAlone) {
    make_log(0600);
    rescue_began = [] { return true; };
    rescue_left_alone = [] {
        return std::vector<std::string>{"/mnt/sysroot/run (a tmpfs)", "/mnt/sysroot/dev (a devtmpfs)"};
    };
    // The entries are taken over as the hook returns them and joined with ", ". The leading "; "
    // is part of the clause, so it can be set into either closing line.
    const std::string left =
        "; left alone (not the system disk's own file systems: nothing below them was written or deleted): "
        "/mnt/sysroot/run (a tmpfs), /mnt/sysroot/dev (a devtmpfs)";
    // After a good rescue the clause stands between the result and the next step; after a failed
    // one, below, it ends the line.
    const Outcome done = run({"rescue", "/mnt/sysroot", "/store"}, true);
    EXPECT_EQ(done.status, 0);
    EXPECT_TRUE(holds(done.err, "rescue done: the saved trees of /store are back on /mnt/sysroot" + left +
                                    "; next: reboot from the system disk\n"))
        << done.err;
    const Outcome failed = run({"rescue", "/mnt/sysroot", "/store"}, false);
    EXPECT_TRUE(holds(failed.err, "the system disk at /mnt/sysroot may be partly restored" + left + "\n"))
        << failed.err;
    // With an empty list the whole clause is dropped, separator included, so "; next:" follows the
    // result directly.
    rescue_left_alone = [] { return std::vector<std::string>{}; };
    EXPECT_TRUE(holds(run({"rescue", "/mnt/sysroot", "/store"}, true).err,
                      "are back on /mnt/sysroot; next: reboot from the system disk\n"));
}

// No make_log here, so the folder holds no log, and no pev.conf either. The stage must run all the
// same, and the start and end of the run, which would otherwise set the log's mode, must not
// create the file.
TEST_F(UpgradePlusCommandLine, WithoutAStageLogNoneIsMadeAndTheStageRuns) {
    for (const bool result : {true, false}) {
        const Outcome o = run({"pre-rollback", "OTHERS"}, result);
        EXPECT_EQ(o.status, result ? 0 : 1);
        EXPECT_EQ(o.calls, std::vector<std::string>{"pre-rollback OTHERS"});
        // The recorder sets this itself when it finds no log, so a log made at the start of the
        // stage would show up here even if it were removed afterwards.
        EXPECT_EQ(seen_mode, std::nullopt);
        EXPECT_EQ(o.log_mode, std::nullopt);
    }
}

TEST_F(UpgradePlusCommandLine, AStageThatRaisesLeavesTheLogWritable) {
    // Starts at 0400 so that the 0640 expected at the end can only come from the start of the
    // stage.
    make_log(0400);
    const Outcome o = run({"backup", "OTHERS", "/D"}, true, "the store is gone");
    EXPECT_EQ(o.status, 1);
    // Two lines: the exception's own text first, then the stage's verdict, which points back to it
    // and names the log.
    EXPECT_EQ(o.err, "Abnormal exit, error: the store is gone\nbackup failed: it stopped at the error above (also in " +
                         log_file().string() + "); mend its cause and run backup again\n");
    EXPECT_EQ(o.calls, std::vector<std::string>{"backup /D|OTHERS"});
    // The step to 0440 belongs to a stage that returned, true or false. After an exception the
    // mode set for the run stays.
    EXPECT_EQ(o.log_mode, 0640u);
}

// One stage at a time: while another holds the lock, a stage is refused before it starts, naming
// the one that runs; once it has let go, the next stage takes the lock and names itself.
TEST_F(UpgradePlusCommandLine, ASecondStageIsRefusedWhileOneRuns) {
    make_log(0600);
    std::string note_while_running;
    {
        // This first run creates the run folder and the lock file, and leaves its note in the file
        // for the check at the end.
        const Outcome first = run({"backup", "OTHERS", "/D"});
        EXPECT_EQ(first.status, 0);
        // The mask keeps the permission bits and drops the file type bits that lstat reports along
        // with them.
        EXPECT_EQ(vx::test::lmode_of(lock_file().parent_path()) & 07777, 0755u);
        // Taking the lock here proves that the finished stage let go of it. The object then plays
        // the running stage until the block ends.
        std::optional<base::fs::FileLock> held = base::fs::FileLock::try_take(lock_file().string());
        // Fatal on purpose of what follows: held is dereferenced below and must not be empty.
        ASSERT_TRUE(held) << "the lock outlived its stage";
        // Read before the next line overwrites it. The note outlives the lock, so what the first
        // stage wrote is still there.
        note_while_running = base::fs::FileLock::read_note(lock_file().string());
        // An invented process and stage, so the refusals below can only have taken these words
        // from the lock file. The newline at the end does not appear in the message.
        held->write_note("process 4242, stage backup\n");
        // The second command line is the same stage as the one in the note: the lock is shared by
        // all stages, so backup also keeps out another backup.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"pre-upgrade", "A", "B", "OTHERS"}, {"backup", "OTHERS", "/D"}}) {
            const Outcome o = run(words);
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err,
                      "Abnormal exit, error: Velantrimox-upgrade-plus is already running (process 4242, stage "
                      "backup); this " +
                          words[0] + " stage is not started. Wait for it to end.\n" + words[0] +
                          " failed: another stage holds " + lock_file().string() +
                          "; this one did not start: wait for that one to end, then run " + words[0] + " again\n");
            EXPECT_TRUE(o.calls.empty());
            // Still the mode that the first backup left, so a refused stage does not touch the log
            // that the running one would be writing.
            EXPECT_EQ(o.log_mode, 0440u);
        }
    }
    // The front end runs inside the test process, so the number in the note is this process's own.
    EXPECT_EQ(note_while_running, "process " + std::to_string(::getpid()) + ", stage backup");
    // held went out of scope with the block above and released the lock, so the next stage starts
    // normally.
    EXPECT_EQ(run({"upgrade", "OTHERS"}).status, 0);
}

}  // namespace
}  // namespace vx::cli
