// The stage entrances over stub workflows: the opening lines (tag, banner, UTC start time under
// another time zone), the look-up on a table of source types, the record each workflow gets and the
// failure and success lines; and the rescue stage's checks and its script's arguments and statuses.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/backup_record.hpp"
#include "support/files.hpp"
#include "upgrade/host_salvage/system_rescue.hpp"
#include "upgrade/perform_uplift/workflow/workflow_entrance.hpp"
#include "upgrade/pre_rollback/workflow/rollback_entrance.hpp"
#include "upgrade/upgrade_test_support.hpp"

namespace vx::upgrade {
namespace {

namespace sfs = std::filesystem;
using Lines = std::vector<std::string>;
using test::TempDir;
using testing::ActorLogCapture;

// What the stub workflows saw and answer.
std::vector<std::string> g_seen;
// The answer that run() of both stubs hands back, set by each case before the entrance runs. An
// empty optional stands for a workflow that gives no result, and the tables expect it to fail with
// the same line as false.
std::optional<bool> g_answer;

// Writes down the base's three fields as "workspace|tool_path|src_os_type" while it is being
// constructed. One entry in g_seen therefore shows that the entrance made the workflow and what
// its record held, and an empty g_seen shows that it stopped before that.
struct StubDoUpgrade : perform_uplift::DoUpgradeBase {
    explicit StubDoUpgrade(const perform_uplift::DoUpgradeArgs& args) : DoUpgradeBase(args) {
        g_seen.push_back(workspace + "|" + tool_path + "|" + src_os_type);
    }
    std::optional<bool> run() override { return g_answer; }
};

// Notes the source type and then the name of every key the record holds, each followed by a comma,
// as in "OTHERS|src_os_type,". A further key put into the record would lengthen the text and fail
// the comparison.
struct StubRollback : pre_rollback::RollbackBase {
    explicit StubRollback(pre_rollback::RollbackArgs& args) : RollbackBase(args) {
        std::string keys;
        for (const auto& key : args.keys())
            keys += key + ",";
        // The dash keeps a record without a source type apart from one whose source type is the
        // empty text.
        g_seen.push_back(args.src_os_type.value_or("-") + "|" + keys);
    }
    std::optional<bool> run() override { return g_answer; }
};

// Lifts the level of each handler that is not a file handler above CRITICAL, so those handlers
// drop whatever is logged up to that level afterwards. File handlers keep their level.
void quiet_console() {
    for (const auto& handler : log().handlers())
        if (dynamic_cast<base::logging::FileHandler*>(handler.get()) == nullptr)
            handler->set_level(base::logging::CRITICAL + 1);
}

// The INFO and ERROR lines, "the stage start time is:..." checked as UTC and shown without its time.
Lines stage_lines(const ActorLogCapture& capture) {
    // The result keeps the order in which the lines were logged. Lines of other levels, such as
    // DEBUG, are left out, so the tables need not list them.
    Lines out;
    const std::regex start(R"(the stage start time is:(\d{4}-\d\d-\d\d) (\d\d):\d\d:\d\d)");
    for (const auto& line : capture.lines()) {
        // A reverse search that may start only at position 0 is a plain test for the beginning of
        // the line.
        if (line.rfind("INFO:the stage start time is:", 0) == 0) {
            // Drops the five characters of "INFO:", because regex_match needs the whole message to
            // fit the pattern.
            const std::string message = line.substr(5);
            std::smatch t;
            EXPECT_TRUE(std::regex_match(message, t, start)) << message;
            std::time_t now = std::time(nullptr);
            std::tm utc{};
            ::gmtime_r(&now, &utc);
            const int hour = std::stoi(t[2].str());
            // The clock may pass a full hour between the logging and this check, so the logged
            // hour may be one behind. A line logged at 23:59:59 and checked at 00:00:00 gives (23
            // + 1) % 24 == 0 and passes. The zones the tests set are off by more than that or lie
            // ahead of UTC, so a local time would fail.
            EXPECT_TRUE(hour == utc.tm_hour || (hour + 1) % 24 == utc.tm_hour) << message;
            out.push_back("INFO:the stage start time is:<UTC>");
        } else if (line.rfind("INFO:", 0) == 0 || line.rfind("ERROR:", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

const std::string kBoot = "INFO:====================== Rebuild-Boot Stage =====================";
const std::string kRollback = "INFO:====================== Pre Rollback Stage =====================";
const std::string kRescue = "INFO:====================== System Rescue Stage =====================";
// Has to equal the placeholder that stage_lines puts in place of the checked start time, with its
// level in front.
const std::string kStart = "INFO:the stage start time is:<UTC>";

// Each case runs the real entrance with only the workflows replaced, then compares three things:
// the returned flag, the logged lines and what the stub saw.
TEST(StageEntrances, BootRebuildOnATableOfSourceTypes) {
    // Los Angeles is seven or eight hours behind UTC, so a start line in local time would fail the
    // hour check. The C library takes over the changed variable with tzset.
    test::ScopedEnv tz("TZ", "America/Los_Angeles");
    ::tzset();
    TempDir dir("vx-entrance");
    const std::string conf = dir.file("pev.conf");
    // The folder is written with a needless "/./" and a slash at its end, while the stub is
    // expected to see it as "/ws". The case thus also covers the tidying of the path before it
    // enters the record.
    test::write_file(conf, "[workspace]\nworkspace = " + dir.str() + "/./ws/\n");
    const std::string empty = dir.file("empty.conf");
    test::write_file(empty, "[workspace]\nworkspace =\n");
    struct Case {
        std::string type;
        std::optional<bool> answer;
        // Picks the configuration file of the case: true for the one with a workspace, false for
        // the one whose workspace is empty.
        bool conf_ok;
        bool ok;
        // The lines expected after the opening ones, which are the same for each case.
        Lines tail;
    };
    // The illegal types come with the answer true, so their failure can only stem from the
    // look-up. "ubuntu" differs from a known type in case alone, and the empty text must not fall
    // back to OTHERS.
    const std::vector<Case> cases{
        {"SUSE11", true, true, true, {"INFO:rebuild boot done", "INFO:please reboot as soon as possible"}},
        {"UBUNTU", false, true, false, {"ERROR:upgrade failed"}},
        {"OTHERS", std::nullopt, true, false, {"ERROR:upgrade failed"}},
        {"CENTOS6",
         true,
         false,
         false,
         {"ERROR:workspace can't be null: [workspace] workspace in " + empty +
              " is empty or missing; set it to an absolute folder below /opt/Velantrimox, /opt/Velantrimox-upgrade, "
              "/opt/Velantrimox-client or /root, e.g. /opt/Velantrimox-upgrade/pev-workspace",
          "ERROR:get workspace failed"}},
        {"ubuntu", true, true, false, {"ERROR:the src os type is illegal"}},
        {"SUSE12", true, true, false, {"ERROR:the src os type is illegal"}},
        {"", true, true, false, {"ERROR:the src os type is illegal"}},
    };
    for (const auto& c : cases) {
        perform_uplift::WorkflowEntrance entrance(c.type);
        // The entrance's own map is checked before the next statement replaces it. Afterwards the
        // stubs would hide a type that was dropped, added or moved.
        EXPECT_EQ(entrance.src_os_map.keys(), (Lines{"SUSE11", "CENTOS6", "UBUNTU", "OTHERS"}));
        using Args = const perform_uplift::DoUpgradeArgs;
        // Only the makers are exchanged. The look-up, the reading of the workspace, the filling of
        // the record and the logging stay those of the entrance.
        entrance.src_os_map = {{"SUSE11", make_workflow<StubDoUpgrade, perform_uplift::DoUpgradeBase, Args>},
                               {"CENTOS6", make_workflow<StubDoUpgrade, perform_uplift::DoUpgradeBase, Args>},
                               {"UBUNTU", make_workflow<StubDoUpgrade, perform_uplift::DoUpgradeBase, Args>},
                               {"OTHERS", make_workflow<StubDoUpgrade, perform_uplift::DoUpgradeBase, Args>}};
        entrance.pev_conf = c.conf_ok ? conf : empty;
        // The two globals outlive a case, so what an earlier stub noted has to go before the next
        // run.
        g_seen.clear();
        g_answer = c.answer;
        bool ok = false;
        Lines lines;
        {
            // The lines are taken while the capture still exists. The block ends it before the
            // expectations below are checked.
            ActorLogCapture capture;
            ok = entrance.run();
            quiet_console();
            lines = stage_lines(capture);
        }
        EXPECT_EQ(ok, c.ok) << c.type;
        // The "start to rebuild boot" line is expected in each case, so it has to be logged before
        // the source type and the workspace are judged.
        Lines expected{kBoot, kStart, "INFO:start to rebuild boot"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lines, expected) << c.type;
        // CENTOS6 is missing from this list because its single case has no workspace and stops
        // before a workflow is made. UBUNTU and OTHERS do get one: they fail later, through the
        // stub's answer.
        const bool built = c.conf_ok && (c.type == "SUSE11" || c.type == "UBUNTU" || c.type == "OTHERS");
        // For SUSE11 the expected entry is the temporary folder followed by "/ws|/tools|SUSE11".
        // When nothing was built the list must be empty, not merely different.
        EXPECT_EQ(g_seen, built ? Lines{dir.str() + "/ws|/tools|" + c.type} : Lines{}) << c.type;
    }
}

// The same pattern as the boot-rebuild test, with the pre-rollback map and record. This entrance
// needs no configuration file here.
TEST(StageEntrances, PreRollbackOnATableOfSourceTypes) {
    // Kolkata is five and a half hours ahead of UTC, which puts a local hour outside what
    // stage_lines accepts.
    test::ScopedEnv tz("TZ", "Asia/Kolkata");
    ::tzset();
    struct Case {
        std::string type;
        std::optional<bool> answer;
        bool ok;
        Lines tail;
    };
    // UBUNTU is a known type for the boot rebuild but has no pre-rollback workflow, so here it is
    // as illegal as the lower-case "others".
    const std::vector<Case> cases{
        {"OTHERS", true, true, {"INFO:please reboot as soon as possible"}},
        {"SUSE11", false, false, {"ERROR:pre rollback failed"}},
        {"CENTOS6", std::nullopt, false, {"ERROR:pre rollback failed"}},
        {"UBUNTU", true, false, {"ERROR:the src os type is illegal"}},
        {"others", true, false, {"ERROR:the src os type is illegal"}},
    };
    for (const auto& c : cases) {
        pre_rollback::RollbackEntrance entrance(c.type);
        EXPECT_EQ(entrance.src_os_map.keys(), (Lines{"SUSE11", "CENTOS6", "OTHERS"}));
        using pre_rollback::RollbackArgs;
        using pre_rollback::RollbackBase;
        // The argument type is not const here, unlike in the boot-rebuild map, because
        // RollbackBase takes its record by a changeable reference.
        entrance.src_os_map = {{"SUSE11", make_workflow<StubRollback, RollbackBase, RollbackArgs>},
                               {"CENTOS6", make_workflow<StubRollback, RollbackBase, RollbackArgs>},
                               {"OTHERS", make_workflow<StubRollback, RollbackBase, RollbackArgs>}};
        g_seen.clear();
        g_answer = c.answer;
        bool ok = false;
        Lines lines;
        {
            ActorLogCapture capture;
            ok = entrance.run();
            quiet_console();
            lines = stage_lines(capture);
        }
        EXPECT_EQ(ok, c.ok) << c.type;
        // This stage logs no line of its own between the start time and the outcome.
        Lines expected{kRollback, kStart};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lines, expected) << c.type;
        // SUSE11 and CENTOS6 fail only after their workflow was made, so the stub must have been
        // seen for them too.
        const bool built = c.type != "UBUNTU" && c.type != "others";
        EXPECT_EQ(g_seen, built ? Lines{c.type + "|src_os_type,"} : Lines{}) << c.type;
    }
}

// Runs the rescue stage against a small shell script in place of the real one. Refused cases must
// never reach the script, while the others must hand it the right arguments and turn its exit
// status into the stage's result.
TEST(SystemRescue, ChecksTheScriptsArgumentsAndItsStatus) {
    // Berlin is one or two hours ahead of UTC. The hour check allows a logged hour that is behind
    // but none that is ahead, so even this small offset is noticed.
    test::ScopedEnv tz("TZ", "Europe/Berlin");
    ::tzset();
    TempDir dir("vx-rescue");
    // The subfolder matters: a root without any entry would be refused as an empty folder.
    sfs::create_directories(dir / "root/etc");
    sfs::create_directories(dir / "store/etc/pev");
    sfs::create_directories(dir / "empty");
    test::write_file(dir / "file", "x");
    // The backup's marks: the store's copy of pev.conf names it as the running system sees it; on
    // the system disk mounted at disk, the copy of kiv.conf in disk/backup names it as /backup.
    test::write_file(dir / "store/etc/pev/pev.conf", "[backup]\nstore_path = " + dir.file("store") + "/\n");
    // This layout keeps the backup on the system disk itself, so the root path contains the store
    // path.
    sfs::create_directories(dir / "disk/backup/etc/kiv");
    sfs::create_directories(dir / "disk/etc/kiv");
    test::write_file(dir / "disk/backup/etc/kiv/kiv.conf", "[backup]\nstore_path=/backup\n");
    sfs::copy_file(dir / "disk/backup/etc/kiv/kiv.conf", dir / "disk/etc/kiv/kiv.conf");
    // Both backups finished; the one in cut was stopped during its copy (its mark, no record).
    test::write_file(dir / "store/.backup-complete", "backup-complete 1\n");
    test::write_file(dir / "disk/backup/.backup-complete", "backup-complete 1\n");
    // This folder names itself as the store but lacks .backup-complete, so it gets past the check
    // of the mark and fails on the missing completion record.
    sfs::create_directories(dir / "cut/etc/pev");
    test::write_file(dir / "cut/etc/pev/pev.conf", "[backup]\nstore_path = " + dir.file("cut") + "\n");
    sfs::create_directory_symlink("/", dir / "to-root");
    const std::string calls = dir.file("calls");
    const std::string script = dir.file("pev.sh");
    // It reports what it left alone where the stage's report variable says.
    test::write_file(script, "printf '%s|' \"$@\" > " + calls +
                                 "\necho '/r/run (a tmpfs)' >> \"$PEV_RESTORE_REPORT\"\nexit \"$(cat " +
                                 dir.file("status") + ")\"\n");
    sfs::permissions(script, sfs::perms(0755));
    const std::string root = dir.file("root"), store = dir.file("store");
    struct Case {
        // A missing value and an empty text are both possible, and both must lead to the "must be
        // specified" line.
        std::optional<std::string> root;
        std::optional<std::string> store;
        std::string status;  // the script's; "" when it must not run
        // With 0644 the script exists but has no execute bit, which has to be noticed before it is
        // started.
        mode_t mode;
        bool ok;
        Lines tail;
    };
    // Where both arguments are empty or missing, the root is the one reported, which fixes the
    // order of the checks. A refused case ends in a single ERROR line and has no "start to do
    // system rescue" line.
    const std::vector<Case> cases{
        {root,
         store,
         "0",
         0755,
         true,
         {"INFO:start to do system rescue", "INFO:system rescue done,please reboot as soon as possible"}},
        {root, store, "1", 0755, false, {"INFO:start to do system rescue", "ERROR:failed to rescue system"}},
        // The script's refusal: nothing was written.
        {root, store, "3", 0755, false, {"INFO:start to do system rescue", "ERROR:failed to rescue system"}},
        {root, store, "", 0644, false, {"ERROR:can not find pev.sh or access error"}},
        {std::nullopt, store, "", 0755, false, {"ERROR:root path must be specified, can not be null"}},
        {"", "", "", 0755, false, {"ERROR:root path must be specified, can not be null"}},
        {dir.file("missing"),
         dir.file("missing"),
         "",
         0755,
         false,
         {"ERROR:root path " + dir.file("missing") +
          " is not exists, not a directory or empty: it does not exist; ROOT is the folder where the system disk is "
          "mounted, e.g. /mnt/sysroot"}},
        {dir.file("empty"),
         store,
         "",
         0755,
         false,
         {"ERROR:root path " + dir.file("empty") +
          " is not exists, not a directory or empty: it is an empty folder; ROOT is the folder where the system disk "
          "is mounted, e.g. /mnt/sysroot"}},
        {dir.file("file"),
         store,
         "",
         0755,
         false,
         {"ERROR:root path " + dir.file("file") +
          " is not exists, not a directory or empty: it is no folder; ROOT is the folder where the system disk is "
          "mounted, e.g. /mnt/sysroot"}},
        {root, "", "", 0755, false, {"ERROR:store_path must be specified, can not be null"}},
        {root,
         dir.file("empty"),
         "",
         0755,
         false,
         {"ERROR:store path " + dir.file("empty") +
          " is not exists, not a directory or empty: it is an empty folder; STORE is the folder the host was saved "
          "into"}},
        {dir.file("disk"),
         dir.file("disk/backup"),
         "0",
         0755,
         true,
         {"INFO:start to do system rescue", "INFO:system rescue done,please reboot as soon as possible"}},
        // Swapped arguments, the store beside the root or on it: the root holds the mark.
        {store,
         root,
         "",
         0755,
         false,
         {"ERROR:root path " + store +
          " holds a backup (its etc/pev/pev.conf names it as the store): the arguments are ROOT then STORE; "
          "nothing is restored"}},
        {dir.file("disk/backup"),
         dir.file("disk"),
         "",
         0755,
         false,
         {"ERROR:root path " + dir.file("disk/backup") +
          " holds a backup (its etc/kiv/kiv.conf names it as the store): the arguments are ROOT then STORE; "
          "nothing is restored"}},
        // A store without the mark.
        {dir.file("disk"),
         root,
         "",
         0755,
         false,
         {"ERROR:store path " + root +
          " holds no backup (no etc/pev/pev.conf or etc/kiv/kiv.conf in it whose store_path names it, seen from / "
          "or from the root path " +
          dir.file("disk") + "): the arguments are ROOT then STORE; nothing is restored"}},
        // Only a whole backup is restored, never onto the running system nor into the store.
        {root, dir.file("cut"), "", 0755, false, {"ERROR:" + base::backup_record::refusal(dir.file("cut"))}},
        {dir.file("to-root"),
         store,
         "",
         0755,
         false,
         {"ERROR:root path " + dir.file("to-root") +
          " is the running system's root (seen again through a link, a bind mount or a second mount of its file "
          "system): a restore never writes onto the running system; name the folder where the system disk is "
          "mounted; nothing is restored"}},
        {dir.file("store/etc"),
         store,
         "",
         0755,
         false,
         {"ERROR:root path " + dir.file("store/etc") + " is the store path " + store +
          " or lies inside it: a restore would copy the backup into itself; nothing is restored"}},
    };
    for (const auto& c : cases) {
        // Without this a refused case would find the arguments that the script wrote in an earlier
        // case.
        sfs::remove(calls);
        // A case that must not start the script still gets the status 0. If the script ran by
        // mistake it would succeed, and the result and the calls file would both show it.
        test::write_file(dir / "status", c.status.empty() ? "0" : c.status);
        // The mode is set anew for each case, since the 0644 of one case would otherwise stop the
        // script in those after it.
        sfs::permissions(script, sfs::perms(c.mode));
        host_salvage::SystemRescue rescue(c.root, c.store);
        rescue.pev_shell = script;
        bool ok = false;
        Lines lines;
        {
            ActorLogCapture capture;
            ok = rescue.run();
            quiet_console();
            lines = stage_lines(capture);
        }
        EXPECT_EQ(ok, c.ok);
        // Status 1 counts as a restore that began and then failed. Status 3 and a script that
        // never ran leave the flag false.
        EXPECT_EQ(rescue.restore_began, !c.status.empty() && c.status != "3");
        // The report is read back whatever the exit status, so the entry is expected for 0, 1 and
        // 3 alike.
        EXPECT_EQ(rescue.left_alone, c.status.empty() ? Lines{} : Lines{"/r/run (a tmpfs)"});
        Lines expected{kRescue, kStart};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lines, expected);
        // The script gets the store before the root, the reverse of the constructor's order. The
        // optionals are dereferenced only when a status is set, and those cases have both paths.
        EXPECT_EQ(test::read_file(calls), c.status.empty() ? "" : "rescue|" + *c.store + "|" + *c.root + "|");
    }
}

}  // namespace
}  // namespace vx::upgrade
