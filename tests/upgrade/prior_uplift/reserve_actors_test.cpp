// The reserve chain and the actors that carry the source's state into the new tree: the
// file-list copy, the reserved-package selection with the purge and the files copy, the
// inventory of unowned files, the package configuration sync with the bridge map and the
// rollback initrd, each against fake programs first on PATH that record their arguments.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "common/host_root.hpp"
#include "support/files.hpp"
#include "upgrade/prior_uplift/build_revert_earlyimg_agent.hpp"
#include "upgrade/prior_uplift/keep_bundle/keep_bundle.hpp"
#include "upgrade/prior_uplift/keep_named_bundle_agent.hpp"
#include "upgrade/prior_uplift/mirror_account_record_agent.hpp"
#include "upgrade/prior_uplift/mirror_docs_non_within_some_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/mirror_pkgfile_setting_agent.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade::prior_uplift {
namespace {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::ActorLogCapture;
using vx::test::TempDir;

// The purge's exchange of its copy with the database, wrapped (this program links with
// -Wl,--wrap=renameat2): a test's child process set to stop there is killed before or after it.
enum class KillAt { never, before_exchange, after_exchange };
// Only a forked child changes this value. The child has its own copy of the memory, so in the test
// process it stays at never and the following runs are not killed.
KillAt kill_at = KillAt::never;

}  // namespace
}  // namespace vx::upgrade::prior_uplift

// With the linker's wrap option, calls to renameat2 go to the __wrap_ function, and the __real_
// name leads to the function of the C library. Both names are fixed by the linker and cannot be
// chosen freely.
extern "C" int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                                unsigned int flags);
extern "C" int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                                unsigned int flags) {
    using vx::upgrade::prior_uplift::kill_at;
    using vx::upgrade::prior_uplift::KillAt;
    // Renames with other flags pass through untouched. SIGKILL cannot be caught, so no destructor
    // or handler of the purge gets a chance to tidy up, as after a power cut.
    if (flags == RENAME_EXCHANGE && kill_at == KillAt::before_exchange)
        ::raise(SIGKILL);
    // The exchange swaps the two names in one step. A stop before this line leaves the old
    // database under its name, and a stop after it leaves the purged one there.
    const int result = __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
    if (flags == RENAME_EXCHANGE && kill_at == KillAt::after_exchange)
        ::raise(SIGKILL);
    return result;
}

namespace vx::upgrade::prior_uplift {
namespace {

// The fake rpm keeps its database in <dir>/db: "installed" (the -qa listing), "names/<name>"
// (what -q prints for a name that is no full label), "files/<label>" (the -ql listing), and the
// failure markers "qa_fails", "ql_fails/<label>", "erase_fails/<label>"; queries take several
// operands as rpm does and fail when one of them fails. An erase with --root=R removes its
// operands from R/var/lib/rpm/labels when that exists, all but a failing one. Every call goes to
// <dir>/calls as its arguments joined by "|". The fake Velantrimox_rsync records its arguments
// and the list it was given (<dir>/list.<n>), then exits with <dir>/rsync_status or runs the
// real rsync.
const char* const kFakeRpm = R"SH(#!/bin/bash
db="$VX_FAKE/db"
( IFS='|'; echo "rpm|$*" ) >> "$VX_FAKE/calls"
case "$1" in
  -qa) [ -e "$db/qa_fails" ] && exit 1; cat "$db/installed" 2>/dev/null; exit 0;;
  -q) [ "$2" = "--" ] || exit 9
      shift 2; rc=0
      for l; do
        if grep -qxF -- "$l" "$db/installed" 2>/dev/null; then echo "$l"
        elif [ -n "$l" ] && [ -f "$db/names/$l" ]; then cat "$db/names/$l"
        else echo "package $l is not installed"; rc=1; fi
      done
      exit $rc;;
  -ql) [ "$2" = "--" ] || exit 9
      shift 2; rc=0
      for l; do
        if [ -n "$l" ] && [ -e "$db/ql_fails/$l" ]; then echo "ql failed" >&2; rc=1
        elif [ -n "$l" ] && [ -f "$db/files/$l" ]; then cat "$db/files/$l"
        else echo "package $l is not installed"; rc=1; fi
      done
      exit $rc;;
  --root=*) root=${1#--root=}; shift; dbpath=/var/lib/rpm
      case "$1" in --dbpath=*) dbpath=${1#--dbpath=}; shift;; esac
      [ "$4" = "--" ] || exit 9
      labels="$root$dbpath/labels"; shift 4; failed=
      for l; do [ -e "$db/erase_fails/$l" ] && { failed=$l; break; }; done
      # A transaction that breaks on its way: every other package named has left the database.
      if [ -f "$labels" ]; then
        for l; do
          [ "$l" = "$failed" ] || { grep -vxF -- "$l" "$labels" >"$labels.new"; mv "$labels.new" "$labels"; }
          # Stopped after the first erase: the caller killed, or interrupted as by Ctrl-C.
          [ -e "$db/erase_kills" ] && { kill -KILL "$PPID"; exit 0; }
          [ -e "$db/erase_interrupts" ] && { kill -INT "$PPID"; exec sleep 10; }
        done
      fi
      [ -n "$failed" ] && { echo "error: package $failed is not installed" >&2; exit 1; }
      exit 0;;
esac
exit 2
)SH";

// The number in list.<n> is the count of lists already saved, so the first call writes list.0. The
// list is copied at once because the caller removes its own file after the run. With a status file
// present nothing is transferred, even when the status is 0, and the blanks around the message let
// a test see that the caller trims it.
const char* const kFakeRsync = R"SH(#!/bin/bash
( IFS='|'; echo "rsync|$*" ) >> "$VX_FAKE/calls"
n=$(ls "$VX_FAKE" | grep -c '^list\.')
for a in "$@"; do case "$a" in --files-from=*) cp "${a#--files-from=}" "$VX_FAKE/list.$n";; esac; done
if [ -f "$VX_FAKE/rsync_status" ]; then echo "  rsync said no  " >&2; exit "$(cat "$VX_FAKE/rsync_status")"; fi
exec /usr/bin/rsync "$@"
)SH";

// Records its arguments and exits with <dir>/<name>_status (0 when missing); a builder writes
// the file that follows its output option.
std::string recorder(const std::string& name, const std::string& writes_after = "") {
    // The first part of each fake writes its call with "|" between the arguments, so an argument
    // that contains blanks can still be told from two arguments.
    std::string script = "#!/bin/bash\n( IFS='|'; echo \"" + name + "|$*\" ) >> \"$VX_FAKE/calls\"\n";
    if (!writes_after.empty())
        script += "prev=; for a in \"$@\"; do [ \"$prev\" = \"" + writes_after +
                  "\" ] && echo initrd > \"$a\"; prev=\"$a\"; done\n";
    // The failure comes after the output has been written, so a failing builder leaves a file
    // behind and the test can see whether the actor removes it.
    script += "[ -f \"$VX_FAKE/" + name + "_status\" ] && { echo \"" + name + " broke\" >&2; exit $(cat \"$VX_FAKE/" +
              name + "_status\"); }\nexit 0\n";
    return script;
}

// The error lines of this code, without the runner's own "command execute ERROR,Because:" lines.
Lines own_errors(const ActorLogCapture& log) {
    // The command runner logs its own line for a failed command. Dropping these lets the tests
    // compare the remaining errors as a whole list.
    Lines out;
    for (const std::string& line : log.messages("ERROR"))
        if (!line.starts_with("command execute ERROR,Because:"))
            out.push_back(line);
    return out;
}

class ReserveActorsTest : public ::testing::Test {
  protected:
    // The database starts without an "installed" file and without name or file entries, so a query
    // for a package fails until a test adds what it needs. The new tree is not made here either,
    // which lets tests ask whether an actor made it.
    void SetUp() override {
        stdfs::create_directories(dir_ / "bin");
        stdfs::create_directories(dir_ / "db" / "names");
        stdfs::create_directories(dir_ / "db" / "files");
        stdfs::create_directories(dir_ / "db" / "ql_fails");
        stdfs::create_directories(dir_ / "db" / "erase_fails");
        program("rpm", kFakeRpm);
        program("Velantrimox_rsync", kFakeRsync);
    }
    // Writing a name again replaces the earlier program, which a test uses to give dracut another
    // behaviour.
    void program(const std::string& name, const std::string& script) {
        vx::test::write_file(dir_ / "bin" / name, script);
        ::chmod((dir_ / "bin" / name).c_str(), 0755);
    }
    // An empty list writes an empty file: the listing then succeeds and prints nothing, which
    // differs from the failure made with qa_fails.
    void installed(const Lines& labels) {
        std::string text;
        for (const std::string& label : labels)
            text += label + "\n";
        vx::test::write_file(dir_ / "db" / "installed", text);
    }
    // The program name and its separator are cut off, so "rpm|-q|--|foo" comes back as
    // "-q|--|foo". The tests rely on an empty result when nothing has been recorded yet.
    Lines calls(const std::string& program) const {
        Lines out;
        for (const std::string& line : base::text::splitlines(vx::test::read_file(dir_ / "calls")))
            if (line.starts_with(program + "|"))
                out.push_back(line.substr(program.size() + 1));
        return out;
    }
    void reset_calls() { stdfs::remove(dir_ / "calls"); }
    // The record is given as JSON text, so a test can leave out a key altogether. The type picks
    // the branch for the source system, and OTHERS is the default.
    UpgradeActorArgs args(const std::string& record, const std::string& type = "OTHERS") const {
        UpgradeActorArgs a;
        a.workspace = dir_.file("tree");
        a.target_os_dir = dir_.file("tree");
        a.sync_files_dir = dir_.file("tree/pev-upgrade/sync_files");
        a.rpm_dir = dir_.file("tree/pev-upgrade/rpms");
        a.src_os_type = type;
        a.probe_outcome_record = std::make_shared<const base::json::Value>(base::json::loads(record));
        return a;
    }

    TempDir dir_{"vx-reserve"};
    // The fakes run as separate processes and find their database and the calls file through this
    // variable.
    vx::test::ScopedEnv fake_{"VX_FAKE", dir_.str().c_str()};
    vx::test::ScopedEnv path_{"PATH", (dir_.str() + "/bin:" + std::getenv("PATH")).c_str()};
};

TEST_F(ReserveActorsTest, TheFileListIsNulSeparatedWithCommentLikeNamesMadeRelativeAndRemovedAfterwards) {
    // An empty list is a success without starting rsync at all.
    EXPECT_TRUE(keep_bundle::run_rsync({}, "/src", "/dst"));
    EXPECT_TRUE(calls("rsync").empty());

    stdfs::create_directories(dir_ / "src");
    stdfs::create_directories(dir_ / "dst");
    // In a list file rsync takes lines that start with "#" or ";" as comments, and a newline would
    // end an entry. These names would be skipped or cut in two without the "./" prefix and the NUL
    // separators.
    for (const std::string name : {"#x", ";y", "a\nb", "plain"})
        vx::test::write_file(dir_ / "src" / name, name);
    EXPECT_TRUE(keep_bundle::run_rsync({"#x", ";y", "a\nb", "plain", "missing"}, dir_.file("src"), dir_.file("dst")));
    // The length is given because a literal with NUL bytes would otherwise end at the first one.
    // It adds up as 5 + 5 + 4 + 6 + 8 = 28, with the NUL after each name counted.
    EXPECT_EQ(vx::test::read_file(dir_ / "list.0"), std::string("./#x\0./;y\0a\nb\0plain\0missing\0", 28));
    // The prefix changes only how the list is read; the files arrive under their plain names. The
    // entry "missing" did not make the call fail.
    for (const std::string name : {"#x", ";y", "a\nb", "plain"})
        EXPECT_EQ(vx::test::read_file(dir_ / "dst" / name), name) << name;
    const Lines rsync = calls("rsync");
    ASSERT_EQ(rsync.size(), 1u);
    const std::vector<std::string> argv = base::text::split(rsync[0], "|");
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(Lines(argv.begin(), argv.begin() + 3), (Lines{"-a", "--ignore-missing-args", "--from0"}));
    ASSERT_TRUE(argv[3].starts_with("--files-from="));
    // The option name "--files-from=" is 13 characters long, so the rest is the path of the
    // temporary list, which must be gone after the call.
    EXPECT_FALSE(base::fs::lexists(argv[3].substr(13)));
    EXPECT_EQ(Lines(argv.begin() + 4, argv.end()), (Lines{dir_.file("src"), dir_.file("dst")}));

    // For rsync, 24 means that source files vanished during the transfer, which counts as success
    // here. 23 is a partial transfer with errors and makes the call fail, with the program's
    // message trimmed.
    struct Case {
        const char* status;
        bool result;
        Lines errors;
    } cases[] = {
        {"24", true, {}},
        {"23", false, {"rsync files error, returned 23, error info was: rsync said no"}},
    };
    for (const Case& c : cases) {
        vx::test::write_file(dir_ / "rsync_status", c.status);
        ActorLogCapture log;
        EXPECT_EQ(keep_bundle::run_rsync({"plain"}, dir_.file("src"), dir_.file("dst")), c.result) << c.status;
        EXPECT_EQ(own_errors(log), c.errors) << c.status;
    }
}

TEST_F(ReserveActorsTest, TheSplitFilesAreTheLinksOnTheWayAndThePathUnderThem) {
    stdfs::create_directories(dir_ / "aa" / "bb");
    vx::test::write_file(dir_ / "aa" / "bb" / "c.txt", "c");
    // One link has an absolute target and the next a relative one, so both ways of resolving a
    // target are walked.
    stdfs::create_directory_symlink(dir_ / "aa", dir_ / "a");
    stdfs::create_directory_symlink("bb", dir_ / "aa" / "b");
    stdfs::create_symlink("c.txt", dir_ / "aa" / "bb" / "l");
    using keep_bundle::RsyncReservedPackageFilesActor;
    // The walk goes component by component. "a" is a link, so it is listed and the walk goes on in
    // "aa"; there "b" is a link to "bb", so "aa/b" is listed; the rest holds no link and ends the
    // list as "aa/bb/c.txt". Copying all three rebuilds the path in the new tree.
    EXPECT_EQ(RsyncReservedPackageFilesActor::_get_split_files(dir_.file("a/b/c.txt")),
              (Lines{dir_.file("a"), dir_.file("aa/b"), dir_.file("aa/bb/c.txt")}));
    // A link in the last place is listed as itself and not followed, so its target c.txt does not
    // appear.
    EXPECT_EQ(RsyncReservedPackageFilesActor::_get_split_files(dir_.file("aa/bb/l")), (Lines{dir_.file("aa/bb/l")}));
}

TEST_F(ReserveActorsTest, TheSelectionGatesOnTheCheckResultAndNeverRunsAReservedEntryAsAnOption) {
    installed({"a-1-1", "b-1-1"});
    // The first two records stop at the check result: "failed" and a summary without a result are
    // treated alike. The other two pass it but reserve nothing, and the tool's own package is not
    // in the fake database, so the run answers false with an information line and no error. The
    // source type decides which tool name that line holds.
    struct Case {
        const char* record;
        const char* type;
        Lines errors;
        Lines infos_tail;
    } cases[] = {
        {R"({"summary": {"result": "failed"}, "src_reserve_pkg": ["a-1-1"]})",
         "OTHERS",
         {"upgrade check result failed, please check"},
         {}},
        {R"({"summary": {}, "src_reserve_pkg": ["a-1-1"]})",
         "OTHERS",
         {"upgrade check result failed, please check"},
         {}},
        {R"({"summary": {"result": "success"}})",
         "SUSE11",
         {},
         {"no reserved packages, but need to reserve Velantrimox-upgrade-for6"}},
        {R"({"summary": {"result": "success"}, "src_reserve_pkg": []})",
         "OTHERS",
         {},
         {"no reserved packages, but need to reserve Velantrimox-upgrade"}},
    };
    for (const Case& c : cases) {
        reset_calls();
        ActorLogCapture log;
        ReserveSpecifiedPackageActor actor(args(c.record, c.type));
        EXPECT_FALSE(actor.run()) << c.record;
        EXPECT_EQ(log.messages("ERROR"), c.errors) << c.record;
        if (!c.infos_tail.empty()) {
            EXPECT_EQ(log.messages("INFO").back(), c.infos_tail.back());
        }
        EXPECT_TRUE(calls("rpm|-qa").empty() && calls("rsync").empty()) << c.record;
        // Nothing may have been prepared in the new tree for a run that was refused.
        EXPECT_FALSE(stdfs::exists(dir_ / "tree" / "var" / "lib" / "rpm"));
    }

    // An entry that reads as an rpm option is an operand after "--": no file appears.
    reset_calls();
    // For rpm, --eval expands its argument, and %(...) runs a shell command. Taken as an option,
    // the entry would create this file.
    const std::string touched = dir_.file("touched");
    ReserveSpecifiedPackageActor evil(
        args("{\"summary\": {\"result\": \"success\"}, \"src_reserve_pkg\": [\"--eval=%(touch " + touched + ")\"]}"));
    // Status 0 makes the fake rsync succeed without copying, so the run goes on past the copies
    // without real source files.
    vx::test::write_file(dir_ / "rsync_status", "0");
    // The answer of the run does not matter here; the test is about the commands it starts.
    evil.run();
    EXPECT_FALSE(stdfs::exists(touched));
    for (const std::string& call : calls("rpm"))
        if (call.starts_with("-q|") || call.starts_with("-ql|")) {
            // The separator has to come before the operands, since rpm stops looking for options
            // there.
            EXPECT_TRUE(call.starts_with("-q|--|") || call.starts_with("-ql|--|")) << call;
        }
}

TEST_F(ReserveActorsTest, AReservedBareNameAndASecondToolVersionAreNeverPurgedWhileTheirFilesAreCopied) {
    installed({"foo-1.0-1.x86_64", "bar-2-1", "Velantrimox-upgrade-1-1", "Velantrimox-upgrade-2-1", "gpg-pubkey-1"});
    // The reserved entry is a bare name, while the installed listing holds full labels. This file
    // is the answer that connects the two; without that step foo-1.0-1.x86_64 would match no
    // reserved entry and would be purged.
    vx::test::write_file(dir_ / "db" / "names" / "foo", "foo-1.0-1.x86_64\n");
    // One name answers with two labels, as when two versions are installed, and both have to be
    // kept.
    vx::test::write_file(dir_ / "db" / "names" / "Velantrimox-upgrade",
                         "Velantrimox-upgrade-1-1\nVelantrimox-upgrade-2-1\n");
    // An empty file list is a successful answer. Without these files -ql would fail for the
    // reserved packages.
    for (const std::string label : {"foo", "Velantrimox-upgrade-1-1", "Velantrimox-upgrade-2-1"})
        vx::test::write_file(dir_ / "db" / "files" / label, "");
    vx::test::write_file(dir_ / "rsync_status", "0");
    ActorLogCapture log;
    EXPECT_TRUE(
        ReserveSpecifiedPackageActor(args(R"({"summary": {"result": "success"}, "src_reserve_pkg": ["foo"]})")).run());
    Lines erased;
    for (const std::string& call : calls("rpm"))
        if (call.starts_with("--root="))
            erased.push_back(call);
    const std::string root = "--root=" + dir_.file("tree");
    // Five installed labels less foo and the two tool versions leave two, erased in one
    // transaction in the order of the listing. The dbpath names a copy beside the database, so the
    // database itself is not touched while rpm works.
    EXPECT_EQ(erased, (Lines{root + "|--dbpath=/var/lib/rpm.purge|-e|--justdb|--nodeps|--|bar-2-1|gpg-pubkey-1"}));
    Lines listed;
    for (const std::string& call : calls("rpm"))
        if (call.starts_with("-ql|"))
            listed.push_back(call);
    // The files are asked for with one query per package, and foo is passed as it was given in the
    // record, not as its full label.
    EXPECT_EQ(listed, (Lines{"-ql|--|foo", "-ql|--|Velantrimox-upgrade-1-1", "-ql|--|Velantrimox-upgrade-2-1"}));
    // SetUp makes no tree, so the run itself has made this folder.
    EXPECT_TRUE(stdfs::is_directory(dir_ / "tree" / "var" / "lib" / "rpm"));
}

TEST_F(ReserveActorsTest, AFailedOrEmptyInstalledListingFailsBeforeAnyPurge) {
    vx::test::write_file(dir_ / "db" / "names" / "Velantrimox-upgrade", "Velantrimox-upgrade-1-1\n");
    // The first round has a listing that fails, the second one that succeeds but is empty. Both
    // must be refused, since a selection built on either would rest on no known packages.
    for (const bool fails : {true, false}) {
        reset_calls();
        installed({});
        if (fails)
            vx::test::write_file(dir_ / "db" / "qa_fails", "");
        else
            stdfs::remove(dir_ / "db" / "qa_fails");
        ActorLogCapture log;
        EXPECT_FALSE(ReserveSpecifiedPackageActor(args(R"({"summary": {"result": "success"}})")).run());
        // Exactly one error is expected, which shows that the run ends at the listing and no later
        // step adds its own.
        ASSERT_EQ(log.messages("ERROR").size(), 1u);
        EXPECT_TRUE(log.messages("ERROR")[0].starts_with("get installed packages failed")) << log.messages("ERROR")[0];
        EXPECT_TRUE(calls("rsync").empty());
    }
}

TEST_F(ReserveActorsTest, ThePurgeLogsEveryFiftiethAndStopsAtTheFirstFailure) {
    // The counts lie around the step of 50: 49 gives no line, 50 gives one, 120 gives two. With 60
    // packages and a failure at the 51st, the line for 50 is still logged, because fifty erases
    // had succeeded by then.
    struct Case {
        std::size_t count;
        std::size_t failing;  // 0: none
        Lines progress;
        bool result;
    } cases[] = {
        {0, 0, {}, true},
        {49, 0, {}, true},
        {50, 0, {"50 packages have been purged."}, true},
        {120, 0, {"50 packages have been purged.", "100 packages have been purged."}, true},
        {60, 51, {"50 packages have been purged."}, false},
        {3, 1, {}, false},
    };
    for (const Case& c : cases) {
        reset_calls();
        stdfs::remove_all(dir_ / "db" / "erase_fails");
        stdfs::create_directories(dir_ / "db" / "erase_fails");
        auto removed = std::make_shared<std::vector<std::string>>();
        for (std::size_t i = 1; i <= c.count; ++i)
            removed->push_back("p" + std::to_string(i));
        if (c.failing)
            vx::test::write_file(dir_ / "db" / "erase_fails" / ("p" + std::to_string(c.failing)), "");
        // Without a database folder in the new tree each package runs its own erase; with one, all
        // go in one transaction, and a transaction that breaks is undone before the erases one by
        // one: the same lines, and the packages from the failing one on stay.
        for (const bool with_database : {false, true}) {
            // The inner loop runs each case twice, so the calls and the tree of the first round
            // have to go before the second.
            reset_calls();
            const std::string tree = dir_.file("tree");
            stdfs::remove_all(tree);
            std::string labels;
            for (const std::string& label : *removed)
                labels += label + "\n";
            // The labels file stands for the database content; the fake rpm takes erased names out
            // of it.
            if (with_database) {
                stdfs::create_directories(dir_ / "tree" / "var" / "lib" / "rpm");
                vx::test::write_file(dir_ / "tree" / "var" / "lib" / "rpm" / "labels", labels);
            }
            keep_bundle::ReserveArgs kwargs;
            kwargs.removed_pkgs = removed;
            kwargs.target_os_dir = tree;
            ActorLogCapture log;
            EXPECT_EQ(keep_bundle::PurgeAllExceptReservedPackagesActor(kwargs).run(), c.result) << c.count;
            Lines progress;
            for (const std::string& line : log.messages("INFO"))
                if (line.find("packages have been purged.") != std::string::npos)
                    progress.push_back(line);
            EXPECT_EQ(progress, c.progress) << c.count;
            // One batch call is expected when there is a database and something to remove; with
            // nothing to remove rpm is not started.
            const std::size_t batch = with_database && c.count ? 1 : 0;
            // For 60 packages that fail at the 51st this gives 51 calls without a database and 1 +
            // 51 = 52 with one: the broken transaction and then the single erases up to the
            // failing one. For 120 without a failure it gives 120 and 1.
            EXPECT_EQ(calls("rpm").size(), batch + (c.failing ? c.failing : (batch ? 0 : c.count))) << c.count;
            if (c.failing) {
                // The broken transaction adds no error of its own here: one line is expected, and
                // it names the package at which the single erases stopped.
                EXPECT_EQ(own_errors(log),
                          Lines{"remove p" + std::to_string(c.failing) + " in rpmdb failed, error is error: package p" +
                                std::to_string(c.failing) + " is not installed"});
            } else if (c.count) {
                // The batch works on the copy and therefore names a dbpath, while a single erase
                // without a database folder names none and takes one package.
                EXPECT_EQ(calls("rpm").front(), "--root=" + tree + (batch ? "|--dbpath=/var/lib/rpm.purge" : "") +
                                                    "|-e|--justdb|--nodeps|--|" +
                                                    (batch ? base::text::join("|", *removed) : "p1"));
            }
            if (with_database) {
                std::string left;
                // With a failure the loop starts at the failing package, otherwise past the end,
                // so nothing is left. For 60 and 51 the rest is p51 to p60. The fake's broken
                // transaction takes out every name but the failing one, so p52 to p60 are here
                // only because it was undone.
                for (std::size_t i = c.failing ? c.failing : c.count + 1; i <= c.count; ++i)
                    left += "p" + std::to_string(i) + "\n";
                EXPECT_EQ(vx::test::read_file(dir_ / "tree" / "var" / "lib" / "rpm" / "labels"), left) << c.count;
                // No helper folder may stay beside the database, whether the purge ended well or
                // not.
                EXPECT_FALSE(stdfs::exists(dir_ / "tree" / "var" / "lib" / "rpm.before-purge"));
                EXPECT_FALSE(stdfs::exists(dir_ / "tree" / "var" / "lib" / "rpm.purge"));
            }
        }
    }
}

// The labels of the new tree's database folder NAME (rpm, rpm.purge, ...); "missing" without one.
std::string labels_of(const stdfs::path& tree, const std::string& name) {
    const stdfs::path file = tree / "var" / "lib" / name / "labels";
    // The word "missing" keeps an absent database apart from one whose labels have all been
    // erased, which gives an empty string.
    return stdfs::exists(file) ? vx::test::read_file(file) : "missing";
}

TEST_F(ReserveActorsTest, APurgeStoppedAtAnyStepLeavesAWholeDatabaseAndTheNextRunEndsIt) {
    // Stopped (SIGKILL) during the erase of the copy, just before and just after the exchange, and
    // interrupted (SIGINT) during the erase: the database is the one of before or the purged one,
    // never missing or half erased; an interrupt removes the copy. The next run purges.
    struct Case {
        std::string name;
        std::string marker;  // the fake rpm's, or ""
        KillAt kill_at;
        int signal;  // the child's end: killed by it, or (SIGINT) exit 128 + it
        std::string database_after_stop;
        bool copy_after_stop;
    } cases[] = {
        {"killed during the erase", "erase_kills", KillAt::never, SIGKILL, "keep\np1\np2\np3\n", true},
        {"killed before the exchange", "", KillAt::before_exchange, SIGKILL, "keep\np1\np2\np3\n", true},
        {"killed after the exchange", "", KillAt::after_exchange, SIGKILL, "keep\n", true},
        {"interrupted during the erase", "erase_interrupts", KillAt::never, SIGINT, "keep\np1\np2\np3\n", false},
    };
    auto removed = std::make_shared<std::vector<std::string>>(Lines{"p1", "p2", "p3"});
    keep_bundle::ReserveArgs kwargs;
    kwargs.removed_pkgs = removed;
    kwargs.target_os_dir = dir_.file("tree");
    const stdfs::path tree = dir_ / "tree";
    for (const Case& c : cases) {
        stdfs::remove_all(tree);
        stdfs::create_directories(tree / "var" / "lib" / "rpm");
        vx::test::write_file(tree / "var" / "lib" / "rpm" / "labels", "keep\np1\np2\np3\n");
        if (!c.marker.empty())
            vx::test::write_file(dir_ / "db" / c.marker, "");
        // The purge runs in a child because the stop ends the whole process. The fake rpm signals
        // its parent, so the actor's process has to be the one that starts rpm directly.
        const pid_t child = ::fork();
        if (child == 0) {
            // The handler is installed in the child alone, so the test process keeps its own
            // reaction to an interrupt.
            if (c.signal == SIGINT)
                base::interrupt::install("purge");
            kill_at = c.kill_at;
            // If the stop does not happen, the child ends with status 0, which neither expectation
            // below accepts. Leaving through _exit keeps it from running the rest of the test
            // program a second time.
            keep_bundle::PurgeAllExceptReservedPackagesActor(kwargs).run();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The marker has to go before the next run, which takes place in this process: the fake
        // rpm would otherwise signal the test itself.
        if (!c.marker.empty())
            stdfs::remove(dir_ / "db" / c.marker);
        // A killed child reports the signal, while an interrupted one has passed through its
        // handler and exits on its own: SIGINT is 2, so the status is 130.
        if (c.signal == SIGKILL)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name << ": " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << c.name << ": " << status;
        // After a stop behind the exchange the name rpm already holds the purged database, and the
        // folder named rpm.purge holds the old one. This is why that case shows "keep" alone and
        // still has a second folder.
        EXPECT_EQ(labels_of(tree, "rpm"), c.database_after_stop) << c.name;
        EXPECT_EQ(stdfs::exists(tree / "var" / "lib" / "rpm.purge"), c.copy_after_stop) << c.name;
        ActorLogCapture log;
        // The next run starts with whatever folder the stop left and has to reach the same end. In
        // the case killed after the exchange, p1 to p3 are already gone and the run must still
        // succeed.
        EXPECT_TRUE(keep_bundle::PurgeAllExceptReservedPackagesActor(kwargs).run()) << c.name;
        EXPECT_EQ(labels_of(tree, "rpm"), "keep\n") << c.name;
        EXPECT_FALSE(stdfs::exists(tree / "var" / "lib" / "rpm.purge")) << c.name;
    }
}

TEST_F(ReserveActorsTest, WhatAnInterruptedPurgeLeftIsMendedWithoutLosingTheOnlyDatabase) {
    // The folders beside the database (name and labels; "" for none) and the database after the
    // next run: the one of before the purge wins, then the copy, then the half-erased one.
    const std::string whole = "keep\np1\np2\np3\n";
    // The result shows which folder was chosen: "keep" occurs only in the whole database, so
    // picking one with "p3" would end without it. In the last two cases the database is there and
    // whole, and it must win over the damaged folders beside it.
    struct Case {
        std::string database, before, copy, failed;
        std::string purged;
    } cases[] = {
        {"", whole, "", "p3\n", "keep\n"}, {"", "", "", whole, "keep\n"},         {"", "", whole, "p3\n", "keep\n"},
        {whole, "p3\n", "", "", "keep\n"}, {whole, "", "p3\n", "p2\n", "keep\n"},
    };
    auto removed = std::make_shared<std::vector<std::string>>(Lines{"p1", "p2", "p3"});
    keep_bundle::ReserveArgs kwargs;
    kwargs.removed_pkgs = removed;
    kwargs.target_os_dir = dir_.file("tree");
    const stdfs::path tree = dir_ / "tree";
    for (const Case& c : cases) {
        stdfs::remove_all(tree);
        for (const auto& [name, labels] : {std::pair{"rpm", c.database}, std::pair{"rpm.before-purge", c.before},
                                           std::pair{"rpm.purge", c.copy}, std::pair{"rpm.failed-purge", c.failed}}) {
            // An empty string means that the folder does not exist, which is not the same as a
            // folder with an empty database.
            if (labels.empty())
                continue;
            stdfs::create_directories(tree / "var" / "lib" / name);
            vx::test::write_file(tree / "var" / "lib" / name / "labels", labels);
        }
        const std::string shown = c.database + "|" + c.before + "|" + c.copy + "|" + c.failed;
        ActorLogCapture log;
        EXPECT_TRUE(keep_bundle::PurgeAllExceptReservedPackagesActor(kwargs).run()) << shown;
        EXPECT_EQ(labels_of(tree, "rpm"), c.purged) << shown;
        // The leftovers are removed in each case, also those that were not used for the repair.
        for (const char* leftover : {"rpm.before-purge", "rpm.purge", "rpm.failed-purge"})
            EXPECT_FALSE(stdfs::exists(tree / "var" / "lib" / leftover)) << shown << ": " << leftover;
    }
}

TEST_F(ReserveActorsTest, TheSequenceStopsAtTheFirstFalseStep) {
    // Every rsync call now answers 23, so a copy step fails. The erase of p1 has to stay undone,
    // since the database must not lose packages after a copy that went wrong.
    vx::test::write_file(dir_ / "rsync_status", "23");
    auto removed = std::make_shared<std::vector<std::string>>(Lines{"p1"});
    keep_bundle::ReserveArgs kwargs;
    kwargs.removed_pkgs = removed;
    kwargs.target_os_dir = dir_.file("tree");
    EXPECT_FALSE(keep_bundle::ReservePackageActor::run(kwargs));
    EXPECT_TRUE(calls("rpm").empty());
}

TEST_F(ReserveActorsTest, UnownedEntriesAreWalkedInOrderAndAFailedListingCopiesNothing) {
    // Two packages share a file, and the second also prints a line that is not a path.
    installed({"own-1-1", "other-1-1"});
    stdfs::create_directories(dir_ / "top" / "owned_dir");
    stdfs::create_directories(dir_ / "top" / "empty");
    vx::test::write_file(dir_ / "top" / "owned", "o");
    vx::test::write_file(dir_ / "top" / "free", "f");
    vx::test::write_file(dir_ / "top" / "#x", "x");
    vx::test::write_file(dir_ / "top" / "owned_dir" / "inner", "i");
    // The link has no target. One package lists it, yet it is expected below among the unowned
    // entries.
    stdfs::create_symlink(dir_ / "nowhere", dir_ / "top" / "dangling");
    vx::test::write_file(dir_ / "db" / "files" / "own-1-1", dir_.file("top/owned") + "\n" + dir_.file("top/owned_dir") +
                                                                "\n" + dir_.file("top/dangling") + "\n");
    vx::test::write_file(dir_ / "db" / "files" / "other-1-1", dir_.file("top/owned") + "\nnot a path\n");
    RsyncFilesNotInAnyRPMActor actor(args("{}"));
    EXPECT_TRUE(actor.inventory_complete);
    // Order and duplicates are kept at this point: the shared file appears twice. The line that is
    // no path and the link without a target have been dropped.
    EXPECT_EQ(actor.all_pkg_files, (Lines{dir_.file("top/owned"), dir_.file("top/owned_dir"), dir_.file("top/owned")}));
    const std::set<std::string> owned = actor._get_specified_dir_rpm_files(dir_.file("top"));
    // The set removes the duplicate, so three paths become two.
    EXPECT_EQ(owned.size(), 2u);
    Lines list = actor._get_rsync_file_list(dir_.file("top"), Lines(owned.begin(), owned.end()));
    std::sort(list.begin(), list.end());
    // The names are relative to the walked folder. An empty folder is listed itself, and owned_dir
    // is owned but its file is not, so only "owned_dir/inner" appears. The "#x" stands without a
    // prefix, since that is added when the rsync list is written.
    EXPECT_EQ(list, (Lines{"#x", "dangling", "empty", "free", "owned_dir/inner"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(actor._get_rsync_file_list(dir_.file("missing"), {}).empty());
    // The list the boot switch reads: each path once, sorted, after its first line.
    actor.target_os_dir = dir_.file("listed");
    stdfs::create_directories(dir_ / "listed");
    ASSERT_TRUE(actor.write_package_paths());
    EXPECT_EQ(vx::test::read_file(dir_ / "listed" / ".pev_package_paths"),
              "pev-package-paths 1\n" + dir_.file("top/owned") + "\n" + dir_.file("top/owned_dir") + "\n");
    // The file is readable and writable for its owner and closed to everybody else.
    EXPECT_EQ(stdfs::status(dir_ / "listed" / ".pev_package_paths").permissions(),
              stdfs::perms::owner_read | stdfs::perms::owner_write);

    vx::test::write_file(dir_ / "db" / "ql_fails" / "other-1-1", "");
    ActorLogCapture log;
    // The listing is made in the constructor, so the log capture has to exist before the actor;
    // the first of the two expected errors is logged there and the second by run().
    RsyncFilesNotInAnyRPMActor failing(args("{}"));
    EXPECT_FALSE(failing.inventory_complete);
    reset_calls();
    // An incomplete inventory has to stop the copy: files of the package that could not be listed
    // would look unowned and be carried into the new tree.
    EXPECT_FALSE(failing.run());
    EXPECT_EQ(own_errors(log), (Lines{"get all rpm files failed, error in rpm -ql other-1-1",
                                      "the package files could not all be listed, no file not in any rpm is copied"}));
    EXPECT_TRUE(calls("rsync").empty());
    // The refusal comes before anything is created in the target tree.
    EXPECT_FALSE(stdfs::exists(dir_ / "tree"));

    installed({});
    ActorLogCapture empty_log;
    EXPECT_FALSE(RsyncFilesNotInAnyRPMActor(args("{}")).run());
    EXPECT_TRUE(empty_log.messages("ERROR").front().starts_with("get all rpm packages failed"));
}

TEST_F(ReserveActorsTest, TheListedPathsNameTheEntriesThroughTheHostsLinks) {
    // A package's file listed through a link below the top (/etc/init.d -> rc.d/init.d), a
    // top-level link (/lib -> usr/lib), the links themselves and a path listed both ways.
    const std::string top = base::fs::realpath(dir_.file("host"));
    stdfs::create_directories(dir_ / "host" / "etc" / "rc.d" / "init.d");
    stdfs::create_directories(dir_ / "host" / "usr" / "lib" / "udev");
    stdfs::create_symlink("rc.d/init.d", dir_ / "host" / "etc" / "init.d");
    stdfs::create_symlink("usr/lib", dir_ / "host" / "lib");
    vx::test::write_file(dir_ / "host" / "etc" / "rc.d" / "init.d" / "agent", "a");
    vx::test::write_file(dir_ / "host" / "usr" / "lib" / "udev" / "rule", "r");
    // The constructor finds no packages here, which does not matter, because the list is set by
    // hand below.
    installed({});
    RsyncFilesNotInAnyRPMActor actor(args("{}"));
    // Links are resolved in the folders of a path but not in its last part. So etc/init.d stays as
    // it is, etc/init.d/agent becomes etc/rc.d/init.d/agent and falls together with the third
    // entry, and lib/udev/rule becomes usr/lib/udev/rule. The relative path is dropped and the
    // missing file is kept, so eight entries give six lines.
    actor.all_pkg_files = {
        top + "/etc/init.d",    top + "/etc/init.d/agent", top + "/etc/rc.d/init.d/agent", top + "/lib",
        top + "/lib/udev/rule", top + "/etc/rc.d/init.d",  "relative/etc/init.d/agent",    top + "/etc/missing/file"};
    actor.target_os_dir = dir_.file("listed");
    stdfs::create_directories(dir_ / "listed");
    ASSERT_TRUE(actor.write_package_paths());
    EXPECT_EQ(vx::test::read_file(dir_ / "listed" / ".pev_package_paths"),
              "pev-package-paths 1\n" + top + "/etc/init.d\n" + top + "/etc/missing/file\n" + top +
                  "/etc/rc.d/init.d\n" + top + "/etc/rc.d/init.d/agent\n" + top + "/lib\n" + top +
                  "/usr/lib/udev/rule\n");
}

TEST(SyncRpmConfigActorTest, TheCheckLevelFollowsTheReleaseAndTheMapIsCompactJson) {
    const TempDir root("vx-sync-config");
    // The scope points the code at an empty root, so the release files of the machine that runs
    // the test have no say.
    const common::HostRootScope scope(root.path());
    // The name and the version both count: "centos" with a version that starts with 7 or 8 gives
    // package, and even "80" does. The same 7.9 under "rhel" gives file.
    struct Case {
        const char* id;
        const char* version;
        const char* type;
    } cases[] = {
        {"centos", "7", "package"},  {"centos", "7.9.2009", "package"}, {"centos", "8.5", "package"},
        {"centos", "80", "package"}, {"centos", "6.10", "file"},        {"rhel", "7.9", "file"},
        {"sles", "11.4", "file"},
    };
    for (const Case& c : cases) {
        SyncRpmConfigActor actor(UpgradeActorArgs{});
        // The values found by the constructor are replaced before the level is asked for.
        actor.os_id = c.id;
        actor.os_version = c.version;
        EXPECT_EQ(actor.get_config_policy_collect_type(), c.type) << c.id << c.version;
    }
    EXPECT_EQ(SyncRpmConfigActor::bridge_map_text({}), "{}");
    // The two bytes are the UTF-8 form of one letter, which has to come out as an ASCII escape. In
    // the raw literal the backslash and the digits are plain text, so this compares the escape and
    // not the letter.
    EXPECT_EQ(SyncRpmConfigActor::bridge_map_text({{"eth0", "br0"}, {"eth1", "br0"}, {"\xc3\xa9", "br1"}}),
              R"({"eth0": "br0", "eth1": "br0", "\u00e9": "br1"})");
}

// A host root with the release files, the stage configuration, a store and the rollback files.
class HostActorsTest : public ReserveActorsTest {
  protected:
    void SetUp() override {
        ReserveActorsTest::SetUp();
        stdfs::create_directories(root() / "etc" / "pev");
        stdfs::create_directories(dir_ / "store" / "boot");
        vx::test::write_file(root() / "etc" / "pev" / "pev.conf",
                             "[backup]\nstore_path = " + dir_.file("store") + "\n");
        // The swap line is there to be left out: the tests below expect the types ext4 and xfs
        // alone from this table.
        vx::test::write_file(
            root() / "etc" / "fstab",
            "/dev/sda1 / ext4 defaults 0 0\n/dev/sda2 swap swap defaults 0 0\n/dev/sda3 /data xfs defaults 0 0\n");
        // The kernel file has to carry the release of the kernel that is running, so its name is
        // asked from the system and not fixed.
        struct utsname name {};
        ::uname(&name);
        release_ = name.release;
        stdfs::create_directories(root() / "boot");
        vx::test::write_file(root() / "boot" / ("vmlinuz-" + release_), "kernel");
        const stdfs::path low = root() / "opt/pev/dracut/99pev/pev_for_low_kernel";
        stdfs::create_directories(low);
        for (const std::string name : {"boot-rollback.sh", "boot-rollback-for-centos6.sh", "install"}) {
            vx::test::write_file(low / name, "#!/bin/sh\n");
            ::chmod((low / name).c_str(), 0755);
        }
        stdfs::create_directories(root() / "lib/mkinitrd/scripts");
        stdfs::create_directories(root() / "usr/share/dracut/modules.d");
        program("mkinitrd_setup", recorder("mkinitrd_setup"));
        // The image path follows -i here, so the fake can create the file that the actor later
        // moves to the store.
        program("mkinitrd", recorder("mkinitrd", "-i"));
        program("dracut", recorder("dracut"));
        // The second line of br0 has no bridge name, just the next port, so eth1 belongs to the
        // bridge above it. br1 has no port at all.
        program("brctl",
                "#!/bin/sh\nprintf 'bridge name\\tbridge id\\t\\tSTP enabled\\tinterfaces\\n"
                "br0\\t\\t8000.1\\tno\\t\\teth0\\n\\t\\t\\t\\t\\t\\teth1\\nbr1\\t\\t8000.2\\tno\\n'\n");
        // This program is recorded under the shorter name "client", so its calls and its status
        // file go by that name.
        program("Velantrimox-client", recorder("client"));
    }
    stdfs::path root() const { return dir_ / "root"; }
    // The leading slash is cut off, because joining an absolute path to root() would discard
    // root().
    std::string on(const std::string& path) const { return (root() / path.substr(1)).string(); }

    std::string release_;
    // The base class is built first, so dir_ exists when the scope is made. The folder itself is
    // created later in SetUp.
    common::HostRootScope scope_{dir_ / "root"};
};

TEST_F(HostActorsTest, SuseRollbackLeavesThePairInTheStoreAndNoHookOrBootFile) {
    // The fake mkinitrd writes what follows -i.
    ActorLogCapture log;
    // Linux shows this folder on a host that was booted through EFI. The module list expected
    // below holds vfat and two character sets beside the types from fstab.
    stdfs::create_directories(root() / "sys/firmware/efi");
    CreateRollbackInitrdActor actor(args("{}", "SUSE11"));
    EXPECT_TRUE(actor.run()) << base::text::join("\n", log.lines());
    EXPECT_EQ(vx::test::read_file(dir_ / "store/boot/vmlinuz-rollback"), "kernel");
    EXPECT_TRUE(stdfs::exists(dir_ / "store/boot/initrd-rollback"));
    // The pair is built in /boot and belongs in the store, so neither file may stay in /boot.
    EXPECT_FALSE(stdfs::exists(root() / "boot/vmlinuz-rollback"));
    EXPECT_FALSE(stdfs::exists(root() / "boot/initrd-rollback"));
    EXPECT_FALSE(stdfs::exists(root() / "lib/mkinitrd/scripts/boot-rollback.sh"));
    EXPECT_EQ(calls("mkinitrd_setup").size(), 2u);
    // The modules are one argument with blanks in it: the recorder would have put "|" between
    // separate ones.
    EXPECT_EQ(calls("mkinitrd"), Lines{"-k|" + on("/boot/vmlinuz-rollback") + "|-i|" + on("/boot/initrd-rollback") +
                                       "|-m|ext4 xfs nls_cp437 nls_iso8859-1 vfat|-B"});

    // A failed build: false, no /boot rollback file, no hook.
    vx::test::write_file(dir_ / "mkinitrd_status", "1");
    ActorLogCapture failed;
    // The fake has already written the image when it reports the failure, so the absence of boot
    // files has to come from the actor's own cleaning up.
    EXPECT_FALSE(CreateRollbackInitrdActor(args("{}", "SUSE11")).run());
    EXPECT_EQ(failed.messages("ERROR").back(), "make rollback boot entry failed");
    EXPECT_FALSE(stdfs::exists(root() / "boot/vmlinuz-rollback"));
    EXPECT_FALSE(stdfs::exists(root() / "lib/mkinitrd/scripts/boot-rollback.sh"));
}

TEST_F(HostActorsTest, CentosRollbackRunsDracutAndRemovesItsModule) {
    stdfs::create_directories(root() / "usr/bin");
    // The lvm program is put into the host root, and the dracut call expected below adds the lvm
    // module.
    vx::test::write_file(root() / "usr/bin/lvm", "");
    ActorLogCapture log;
    // An older image is already in the store, so the test can see that a new build replaces it.
    vx::test::write_file(dir_ / "store/boot/initrd-rollback", "old");
    // The fake dracut writes nothing: the last-but-one argument is made here.
    program("dracut",
            "#!/bin/bash\n( IFS='|'; echo \"dracut|$*\" ) >> \"$VX_FAKE/calls\"\nargs=(\"$@\")\n"
            "echo new > \"${args[-2]}\"\n[ -f \"$VX_FAKE/dracut_status\" ] && exit 1\nexit 0\n");
    EXPECT_TRUE(CreateRollbackInitrdActor(args("{}", "CENTOS6")).run()) << base::text::join("\n", log.lines());
    EXPECT_EQ(calls("dracut"),
              Lines{"-f|-v|-a|lvm|--filesystems|ext4 xfs|" + on("/boot/initrd-rollback") + "|" + release_});
    // The text changed from "old", so the image of this run replaced the earlier one.
    EXPECT_EQ(vx::test::read_file(dir_ / "store/boot/initrd-rollback"), "new\n");
    EXPECT_FALSE(stdfs::exists(root() / "usr/share/dracut/modules.d/99pev"));
    EXPECT_FALSE(stdfs::exists(root() / "boot/initrd-rollback"));

    // Here too the fake writes its output before it fails, so the checks below show that files and
    // module are removed after a failed build.
    vx::test::write_file(dir_ / "dracut_status", "1");
    EXPECT_FALSE(CreateRollbackInitrdActor(args("{}", "CENTOS6")).run());
    EXPECT_FALSE(stdfs::exists(root() / "boot/vmlinuz-rollback"));
    EXPECT_FALSE(stdfs::exists(root() / "boot/initrd-rollback"));
    EXPECT_FALSE(stdfs::exists(root() / "usr/share/dracut/modules.d/99pev"));

    // Other types only log their opening lines.
    reset_calls();
    // A source type without a rollback build of its own is a success, not an error.
    EXPECT_TRUE(CreateRollbackInitrdActor(args("{}", "UBUNTU")).run());
    EXPECT_TRUE(calls("dracut").empty());
    EXPECT_TRUE(SyncUserDataActor(UpgradeActorArgs{}).run());
}

TEST_F(HostActorsTest, Suse11WritesTheBridgeMapWithEveryPortAndRunsNoApplication) {
    vx::test::write_file(root() / "etc/SuSE-release",
                         "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n");
    stdfs::create_directories(root() / "opt/Velantrimox-client/output/config-collect");
    // The mode expected for the map depends on the umask, so it is fixed here and not taken from
    // whoever starts the tests.
    vx::test::Umask umask(022);
    SyncRpmConfigActor actor(args("{}", "SUSE11"));
    // The system name comes from the SuSE-release file under the host root, not from the source
    // type in the arguments.
    EXPECT_EQ(actor.os_id, "sles");
    EXPECT_TRUE(actor.run());
    const stdfs::path map = root() / "opt/Velantrimox-client/output/config-collect/bridge_interface_mapping.json";
    // Both ports of br0 are there, the one from the line without a bridge name too, while br1 has
    // no port and therefore no entry.
    EXPECT_EQ(vx::test::read_file(map), R"({"eth0": "br0", "eth1": "br0"})");
    EXPECT_EQ(vx::test::mode_of(map) & 0777, 0644u);
    // The two separators after -o stand for an empty string passed as an argument of its own. The
    // level is file because the system is sles, and a single call means that SUSE11 collects but
    // does not apply.
    EXPECT_EQ(calls("client"), Lines{"rpm-config-collect|-o||-d|" + dir_.file("tree/pev-upgrade/rpms") + "|-t|file"});

    // OTHERS also applies, after the line that names the settings files the policy replaces (the
    // collection's record); a failed collection stops before the map.
    reset_calls();
    const stdfs::path record = root() / "opt/Velantrimox-client/output/config-collect/config_result.json";
    // Both files are in rpm_save, but /etc/gone.conf is marked "delete" and only sshd_config is
    // marked "overwrite", so the line expected below counts 1 file and names that one.
    vx::test::write_file(record, R"({"src_to_dest_information": [{"src_pkg": "openssh-server-7.4", "dest_pkg": "",
        "config_file": {"/etc/ssh/sshd_config": "overwrite", "/etc/gone.conf": "delete"},
        "noreplace_config_file": {}, "normal_file": {}}], "rpm_save": ["/etc/gone.conf", "/etc/ssh/sshd_config"]})");
    ActorLogCapture replaced;
    EXPECT_TRUE(SyncRpmConfigActor(args("{}", "OTHERS")).run());
    const std::string list = " (the list: rpm_save_replaced of " + record.string() + ")";
    const Lines info = replaced.messages("INFO");
    const std::string line =
        "1 changed settings files of the host will be replaced by the new system's defaults, "
        "each kept beside as .rpmsave" +
        list + ": ['/etc/ssh/sshd_config']";
    // The line is searched for in the whole log, so its place among the other lines is free.
    EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << base::text::join("\n", info);
    stdfs::remove(record);
    // Without the record the method returns a line that says so and does not fail. Asking rfind
    // for position 0 compares just the start, which leaves the reason in brackets open.
    EXPECT_EQ(SyncRpmConfigActor::replaced_settings_line(record.string())
                  .rfind("the settings files that the policy replaces are not known: " + record.string() +
                             " could not be read (",
                         0),
              0u);
    // Two calls are the collection followed by the application, so index 1 below is the
    // application.
    ASSERT_EQ(calls("client").size(), 2u);
    // The backup folder comes from store_path in the configuration. The result file is passed as
    // the path seen on the host, without the folder that stands for the host root in this test.
    EXPECT_EQ(calls("client")[1],
              "default-config-apply|--target_os_dir|" + dir_.file("tree") + "|--system_backup_dir|" +
                  dir_.file("store") +
                  "|--config_result|/opt/Velantrimox-client/output/config-collect/config_result.json");
    // The status file makes each later client call fail, and the first of them is the collection.
    // The single error expected below names that step.
    vx::test::write_file(dir_ / "client_status", "3");
    ActorLogCapture log;
    EXPECT_FALSE(SyncRpmConfigActor(args("{}", "SUSE11")).run());
    EXPECT_EQ(log.messages("ERROR"), Lines{"failed to execute default configuration policy collection"});
}

}  // namespace
}  // namespace vx::upgrade::prior_uplift
