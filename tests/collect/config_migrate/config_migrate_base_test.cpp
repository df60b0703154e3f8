// The engine's base: how a step is judged, unit status and comparison, restarts, the bounded
// activating wait, unit file restores and the kernel-parameter merge and rollback, over the
// recording fakes.
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/config_migrate/config_migrate_test_support.hpp"

namespace vx::collect::config_migrate {
namespace {

using namespace testing;
using Calls = std::vector<std::string>;

// Exercises the parts of the migration engine one by one against fake systemctl, service and
// sysctl commands. State files make the fakes fail or answer as a test needs, and the fakes record
// their calls, so tests can check the exact order of commands as well as the result. Recorded
// calls and state files last for a whole test: forget() drops the calls made during preparation,
// and a failure set for one part has to be removed before the next. The kernel tests follow one
// parameter file through snapshot, merge and rollback.
struct StepCase {
    const char* name;
    Argv cmd;
    const char* error;
};

TEST_F(MigrationTest, AStepFailsOnItsStatusOrOnErrorTextThatIsNoWarning) {
    const StepCase cases[] = {
        {"silent success", {"bash", "-c", "echo out"}, ""},
        {"a warning", {"bash", "-c", "echo 'Warning: unit changed on disk' >&2"}, ""},
        {"error text, status 0", {"bash", "-c", "echo 'bad line 3' >&2; echo second >&2"}, "bad line 3second"},
        {"silent failure", {"bash", "-c", "exit 3"}, "exit status 3"},
        {"a warning, then failure", {"bash", "-c", "echo 'Warning: x' >&2; exit 1"}, "Warning: x"},
        {"cannot start", {"/nonexistent/program"}, "error"},
    };
    for (const StepCase& c : cases) {
        EXPECT_EQ(step_error(c.cmd), c.error) << c.name;
        // Running the command in a session of its own must not change how it is judged.
        EXPECT_EQ(step_error(c.cmd, /*own_session=*/true), c.error) << c.name;
    }
    // The limit holds until the end of the scope, so it is set after the table has run; 200 ms
    // against a sleep of 30 s leaves no doubt about which ends first.
    ScopedCommandTimeLimit limit(std::chrono::milliseconds(200));
    EXPECT_EQ(step_error({"sleep", "30"}, true), "timeout");
}

TEST_F(MigrationTest, StatusReadsTheLoadedAndActiveLines) {
    // The fake prints the "since ..." tail with its changing times. The parsed text stops before
    // it, since otherwise two reads of an unchanged unit would differ.
    fakes.unit("a.service", loaded_line("a.service"), "activating (start) since Sun 2026-12-27 10:00:00 UTC; 2s ago");
    const TransferData status = ConfigMigrateBase::_get_service_status("a.service");
    EXPECT_EQ(status.loaded(), "Loaded: " + loaded_line("a.service"));
    EXPECT_EQ(status.active(), "Active: activating (start)");
    // A unit that is still activating counts as running.
    EXPECT_TRUE(status.is_running());
    // daemon-reload comes first, so that the status reflects the unit file now on disk.
    EXPECT_EQ(fakes.calls(), (Calls{"systemctl daemon-reload", "systemctl status a.service"}));

    // An unknown unit gives an empty record, not an exception.
    const TransferData unknown = ConfigMigrateBase::_get_service_status("none.service");
    EXPECT_EQ(unknown.loaded(), "");
    EXPECT_FALSE(unknown.is_running());
}

TEST_F(MigrationTest, ComparisonWantsTheSameLoadedLineAndARunningOrUnchangedUnit) {
    struct Case {
        const char* recorded_loaded;
        const char* recorded_active;
        const char* loaded;
        const char* active;
        bool same;
    };
    // The loaded lines must be equal in any case. After that "active (running)" and "active
    // (listening)" pass whatever was recorded, and another state passes only if it equals the
    // recorded one: dead before and dead now is the same, running before and failed now is not.
    const Case cases[] = {
        {"Loaded: x", "Active: inactive (dead)", "Loaded: x", "Active: active (running)", true},
        {"Loaded: x", "Active: inactive (dead)", "Loaded: x", "Active: active (listening)", true},
        {"Loaded: x", "Active: inactive (dead)", "Loaded: x", "Active: inactive (dead)", true},
        {"Loaded: x", "Active: active (running)", "Loaded: x", "Active: failed (Result: exit-code)", false},
        {"Loaded: x", "Active: active (running)", "Loaded: y", "Active: active (running)", false},
    };
    for (const Case& c : cases) {
        TransferData recorded, current;
        recorded.set("loaded", c.recorded_loaded);
        recorded.set("active", c.recorded_active);
        current.set("loaded", c.loaded);
        current.set("active", c.active);
        EXPECT_EQ(ConfigMigrateBase::_compare_service_status(recorded, current), c.same) << c.loaded << c.active;
    }
}

TEST_F(MigrationTest, RestartsTrySystemctlThenServiceThenTheStem) {
    struct Case {
        const char* name;
        bool systemctl_fails;
        bool service_fails;
        bool stem_fails;
        // The pair holds success and the error text; the text is empty on success.
        StepResult result;
        Calls calls;
    };
    // The stem drops only the last suffix, so "a.b.service" is tried as "a.b", not "a". "plain"
    // has no suffix and gets no third try. When all tries fail, the error is that of the last one,
    // so "Job failed" from systemctl never shows up here.
    const Case cases[] = {
        {"a.b.service", false, false, false, {true, ""}, {"systemctl restart a.b.service"}},
        {"a.b.service",
         true,
         false,
         false,
         {true, ""},
         {"systemctl restart a.b.service", "service a.b.service restart"}},
        {"a.b.service",
         true,
         true,
         false,
         {true, ""},
         {"systemctl restart a.b.service", "service a.b.service restart", "service a.b restart"}},
        {"a.b.service",
         true,
         true,
         true,
         {false, "no stem"},
         {"systemctl restart a.b.service", "service a.b.service restart", "service a.b restart"}},
        {"plain", true, true, false, {false, "no plain"}, {"systemctl restart plain", "service plain restart"}},
    };
    for (const Case& c : cases) {
        // Failures live in files that would outlast their row, so units and error files are
        // cleared before each case is set up.
        std::filesystem::remove_all(fakes.state() + "/units");
        std::filesystem::remove(fakes.state() + "/service." + std::string(c.name) + ".err");
        std::filesystem::remove(fakes.state() + "/service.a.b.err");
        fakes.unit(c.name, "x", "inactive (dead)");
        if (c.systemctl_fails)
            fakes.failing_restart(c.name, "Job failed");
        if (c.service_fails)
            fakes.state_file("service." + std::string(c.name) + ".err", "no plain\n");
        if (c.stem_fails)
            fakes.state_file("service.a.b.err", "no stem\n");
        // Called last in the preparation, so that the list compared below holds the calls of the
        // restart alone.
        fakes.forget();
        EXPECT_EQ(ConfigMigrateBase::_reload_service_cmd(c.name), c.result) << c.name;
        EXPECT_EQ(fakes.calls(), c.calls) << c.name;
    }
}

TEST_F(MigrationTest, ReloadStopsAtAFailedDaemonReloadAndFallsBackToTheServiceLine) {
    // With this file the fake daemon-reload fails. The step must return its text at once, without
    // trying a restart.
    fakes.state_file("daemon-reload.err", "Failed to reload daemon: Access denied\n");
    EXPECT_EQ(ConfigMigrateBase::_reload_service(unit_file("a.socket")),
              (StepResult{false, "Failed to reload daemon: Access denied"}));
    EXPECT_EQ(fakes.calls(), (Calls{"systemctl daemon-reload"}));
    // Left in place, it would also stop both calls below at their first command.
    std::filesystem::remove(fakes.state() + "/daemon-reload.err");

    // The search for "Service=" stops at the first line that contains it. That line is a comment
    // here, so no fallback unit is found.
    write_text(unit_file("a.socket"), "[Socket]\n# Service=commented.service\nService=real.service\n");
    fakes.failing_restart("a.socket", "Job for a.socket failed.");
    fakes.state_file("service.a.socket.err", "unrecognized service\n");
    fakes.state_file("service.a.err", "unrecognized service\n");
    fakes.forget();
    EXPECT_EQ(ConfigMigrateBase::_reload_service(unit_file("a.socket")), (StepResult{false, "unrecognized service"}));
    // The four calls are daemon-reload, systemctl restart, service a.socket and service a; a fifth
    // would mean that a fallback was tried.
    EXPECT_EQ(fakes.calls().size(), 4u);  // the first line holding Service= is a comment

    // With two usable lines the first one counts: real.service is restarted, other.service is not.
    write_text(unit_file("a.socket"), "[Socket]\nService=real.service\nService=other.service\n");
    // The failures set for a.socket are still in force, so success can come only from this unit.
    fakes.unit("real.service", "x", "inactive (dead)");
    fakes.forget();
    EXPECT_EQ(ConfigMigrateBase::_reload_service(unit_file("a.socket")), (StepResult{true, ""}));
    EXPECT_EQ(fakes.calls().back(), "systemctl restart real.service");
}

TEST_F(MigrationTest, RunningSocketsAreRestartedWithTheirServiceUnits) {
    MigrateExecuteData job;
    auto& items = job.data.insert_or_assign("rpm_service", TransferItems{});
    // Only a.socket qualifies: b.socket was not running and c.service is no socket, so neither may
    // appear among the calls.
    for (const auto& [key, running] : std::vector<std::pair<std::string, bool>>{
             {"/u/a.socket", true}, {"/u/b.socket", false}, {"/u/c.service", true}}) {
        TransferData item;
        item.set("service_path", key);
        item.set("is_running", running);
        items.insert_or_assign(key, item);
    }
    // All three ways of restarting the socket are made to fail, and no unit file exists that could
    // name a service, so the engine has to go on to a.service, the unit with the same stem.
    fakes.failing_restart("a.socket", "Job for a.socket failed.");
    fakes.state_file("service.a.socket.err", "no such service\n");
    fakes.state_file("service.a.err", "no such service\n");
    fakes.unit("a.service", "x", "inactive (dead)");
    Engine(job, output_path(), results_path())._restart_rpm_socket();
    // The second daemon-reload is there because the service unit goes through the whole reload
    // step again, not just a restart.
    EXPECT_EQ(fakes.calls(), (Calls{"systemctl daemon-reload", "systemctl restart a.socket", "service a.socket restart",
                                    "service a restart", "systemctl daemon-reload", "systemctl restart a.service"}));
}

TEST_F(MigrationTest, TheActivatingWaitIsBoundedAndTheUnitThenFailsAndIsRestored) {
    MigrateExecuteData job;
    TransferData item = service_item("stuck.service", "");
    // The record says that the unit was running with this same loaded line, so only the active
    // state can make the comparison fail.
    item.set("loaded", "Loaded: " + loaded_line("stuck.service"));
    item.set("active", "Active: active (running)");
    item.set("is_running", true);
    item.set_result(MigrateExecuteData::SUCCESS);
    job.data.insert_or_assign("rpm_service", TransferItems{}).insert_or_assign(unit_file("stuck.service"), item);
    // Differs from the backup's "[Unit] old", so that the restore can be seen in the file.
    write_text(unit_file("stuck.service"), "[Unit] new\n");
    const std::string activating = "activating (start) since Sun 2026-12-27 10:00:00 UTC; 2s ago";
    // Both status texts are the same, so the unit is still activating at every read and only the
    // bound on the polls ends the wait.
    fakes.unit("stuck.service", loaded_line("stuck.service"), activating, activating);

    Engine engine(job, output_path(), results_path());
    // The return value lists the transfer scripts of the units that failed.
    EXPECT_EQ(engine._reload_rpm_service(), (std::vector<std::string>{transfer_script("stuck.service")}));
    // The engine works on the caller's job, not on a copy, so the outcome can be read from `job`.
    const TransferData& after = job.data.at("rpm_service").at(unit_file("stuck.service"));
    EXPECT_EQ(after.result(), "failed");
    // The details hold the last active state seen, again without the "since" part.
    EXPECT_EQ(after.details(), "Active: activating (start)");
    EXPECT_EQ(read_text(unit_file("stuck.service")), "[Unit] old\n");
    Calls statuses;
    // Only status reads are counted; daemon-reload and restart are in the list too.
    for (const std::string& call : fakes.calls())
        if (call == "systemctl status stuck.service")
            statuses.push_back(call);
    EXPECT_EQ(statuses.size(), 4u);  // the first read and three polls
}

TEST_F(MigrationTest, ReplacingAFileKeepsTheCopysModeAndReplacesALinkItself) {
    // 0604 is a mode that no usual default gives, so finding it later shows that it came from the
    // copy.
    write_text(fakes.on_root("/saved"), "saved\n", 0604);
    write_text(fakes.on_root("/target-of-link"), "elsewhere\n");
    std::filesystem::create_symlink(fakes.on_root("/target-of-link"), fakes.on_root("/unit"));
    // The link itself gives way to a regular file. Writing through it would have changed the
    // target, which is checked below.
    ConfigMigrateBase::_replace_file(fakes.on_root("/unit"), fakes.on_root("/saved"));
    EXPECT_EQ(read_text(fakes.on_root("/unit")), "saved\n");
    EXPECT_EQ(mode_of(fakes.on_root("/unit")), 0604u);
    EXPECT_EQ(read_text(fakes.on_root("/target-of-link")), "elsewhere\n");
    // A missing copy is no error and leaves the present file alone.
    ConfigMigrateBase::_replace_file(fakes.on_root("/unit"), fakes.on_root("/no-copy"));
    EXPECT_EQ(read_text(fakes.on_root("/unit")), "saved\n");
}

// ---- kernel parameters

class KernelTest : public MigrationTest {
  protected:
    std::string conf() const { return fakes.on_root("/etc/sysctl.conf"); }
    // The copy lies in the shared backup folder and not in the job folder, so later jobs find the
    // one made first.
    std::string copy() const {
        return fakes.on_root("/opt/Velantrimox-client/output/backup/kernel_config/sysctl.conf");
    }
    std::string package() const { return job_dir() + "/kernel_config/sysctl_a.json"; }
};

TEST_F(KernelTest, SnapshotRecordsEveryValueAndIsWrittenOnce) {
    // "fs.x = a = b" and "noequals" do not split into one name and one value and are left out. The
    // repeated dev.multi collects both values in order, and the tab inside the port range is kept.
    fakes.sysctl_a(
        "kernel.pid_max = 32768\nnet.ipv4.ip_local_port_range = 32768\t60999\nfs.x = a = b\nnoequals\n"
        "dev.multi = 1\ndev.multi = 2\n");
    MigrateExecuteData job;
    Engine engine(job, output_path(), results_path());
    engine._load_sysctl_a_by_cmd();
    const std::string snapshot = read_text(engine.sysctl_a_backup_path);
    // The keys keep the order of the command's output; they are not sorted.
    EXPECT_EQ(snapshot,
              "{\n  \"kernel.pid_max\": [\n    \"32768\"\n  ],\n  \"net.ipv4.ip_local_port_range\": [\n    "
              "\"32768\\t60999\"\n  ],\n  \"dev.multi\": [\n    \"1\",\n    \"2\"\n  ]\n}");
    // An existing snapshot file must not be overwritten, as it holds the values from before the
    // first migration. The second engine still keeps the fresh values in memory, which is why it
    // answers 4194304 while the file says 32768.
    fakes.sysctl_a("kernel.pid_max = 4194304\n");
    Engine later(job, output_path(), results_path());
    later._load_sysctl_a_by_cmd();
    EXPECT_EQ(read_text(engine.sysctl_a_backup_path), snapshot);
    EXPECT_EQ(later.snapshot_values("kernel.pid_max"), (std::vector<std::string>{"4194304"}));
}

TEST_F(KernelTest, MergeKeepsTheLinesOfParametersThatTookNoNewValue) {
    write_text(conf(),
               "\n# kernel settings\nnet.ipv4.ip_forward=0\nvm.swappiness = 30\nkernel.refused=1\n"
               "vm.dirty_ratio=20\nbad/name=1\n\n",
               0600);
    // Only parameters made here exist for the engine; kernel.absent has none and ends in
    // "Permission denied".
    fakes.parameter("net.ipv4.ip_forward", "0");
    fakes.parameter("vm.swappiness", "30");
    fakes.parameter("kernel.refused", "1");
    fakes.parameter("vm.dirty_ratio", "20");
    // A bare name refuses every value, name=value only that one: vm.dirty_ratio takes 15 but not
    // 99.
    fakes.refuse("kernel.refused\nvm.dirty_ratio=99\n");
    // A value may hold several lines, each tried in turn: "99\n15" is two attempts. The names with
    // a slash or with ".." must be refused before any command is run.
    write_text(package(), R"({"data": {"net.ipv4.ip_forward": "1", "vm.swappiness": "10", "kernel.refused": "2",
        "vm.dirty_ratio": "99\n15", "kernel.absent": "1", "bad/name": "2", "../../x": "1", "a..b": "1"}})");
    MigrateExecuteData job;
    Engine engine(job, output_path(), results_path());
    fakes.sysctl_a("vm.dirty_ratio = 20\nkernel.refused = 1\n");
    engine._load_sysctl_a_by_cmd();
    // Drops the call made by the snapshot, so that the list below starts with the first write.
    fakes.forget();

    // Refused parameters only give warnings; the step as a whole still succeeds.
    EXPECT_EQ(engine._migrate_sysctl_a(package(), copy()), (StepResult{true, ""}));
    // A parameter that took its value loses its old name=value line and gets a new one at the end:
    // "net.ipv4.ip_forward=0" goes and "net.ipv4.ip_forward=1" is appended. The line of
    // kernel.refused stays as it was. Blank lines are dropped and the last line has no newline.
    EXPECT_EQ(read_text(conf()),
              "# kernel settings\nvm.swappiness = 30\nkernel.refused=1\nbad/name=1\n"
              "net.ipv4.ip_forward=1\nvm.swappiness=10\nvm.dirty_ratio=15");
    // The rewritten file keeps its 0600 instead of taking the mode of a newly made one.
    EXPECT_EQ(mode_of(conf()), 0600u);
    EXPECT_EQ(fakes.parameter_value("net.ipv4.ip_forward"), "1\n");
    EXPECT_EQ(fakes.parameter_value("vm.dirty_ratio"), "15\n");
    // After each refused write the old value is written back: 2 then 1 for kernel.refused, 99 then
    // 20 for vm.dirty_ratio, before 15 is tried. The file is loaded once, at the end.
    EXPECT_EQ(fakes.calls(),
              (Calls{"sysctl -w net.ipv4.ip_forward=1", "sysctl -w vm.swappiness=10", "sysctl -w kernel.refused=2",
                     "sysctl -w kernel.refused=1", "sysctl -w vm.dirty_ratio=99", "sysctl -w vm.dirty_ratio=20",
                     "sysctl -w vm.dirty_ratio=15", "sysctl -p " + conf()}));
    const auto warnings = log.messages("WARNING");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "can not write to kernel.refused, Unknown error",
                            "can not write to vm.dirty_ratio, Unknown error",
                            "can not write to kernel.absent, Permission denied",
                            "can not write to bad/name, Permission denied",
                            "can not write to ../../x, Permission denied",
                            "can not write to a..b, Permission denied",
                        }));

    // A second merge keeps the first copy and does not grow the file.
    const std::string first_copy = read_text(copy());
    const std::string merged = read_text(conf());
    EXPECT_EQ(engine._migrate_sysctl_a(package(), copy()).first, true);
    EXPECT_EQ(read_text(conf()), merged);
    EXPECT_EQ(read_text(copy()), first_copy);
    // The copy holds the original text byte for byte, with the blank lines that the merge drops.
    EXPECT_EQ(first_copy,
              "\n# kernel settings\nnet.ipv4.ip_forward=0\nvm.swappiness = 30\nkernel.refused=1\n"
              "vm.dirty_ratio=20\nbad/name=1\n\n");
}

TEST_F(KernelTest, AFileThatTakesNoValueIsLeftAsItWas) {
    // Leading blanks, an empty line and the missing final newline would not all survive a rewrite,
    // so equal text shows that the file was not rewritten.
    const std::string original = "  # kernel settings\nvm.swappiness = 30\n\nkernel.refused=1";
    write_text(conf(), original, 0600);
    fakes.parameter("kernel.refused", "1");
    fakes.refuse("kernel.refused\n");
    // A name far longer than any path is refused before anything reads it.
    const std::string long_name(30000, 'k');
    write_text(package(), R"({"data": {"kernel.refused": "2", "bad/name": "1", ")" + long_name + R"(": "1"}})");
    MigrateExecuteData job;
    Engine engine(job, output_path(), results_path());
    EXPECT_EQ(engine._migrate_sysctl_a(package(), copy()), (StepResult{true, ""}));
    EXPECT_EQ(read_text(conf()), original);
    // A long name is cut to 300 characters and followed by its full length, which keeps the log
    // line readable.
    EXPECT_EQ(log.messages("WARNING"),
              (std::vector<std::string>{
                  "can not write to kernel.refused, Unknown error", "can not write to bad/name, Permission denied",
                  "can not write to " + std::string(300, 'k') + "... (30000 bytes), Permission denied"}));
}

TEST_F(KernelTest, ANewFileIsMadeWithMode0640AndAFailedReloadIsReported) {
    // A copy from an earlier run exists while sysctl.conf does not, so the merge has nothing to
    // copy and starts from an empty file.
    write_text(copy(), "old\n");
    write_text(package(), R"({"data": {}})");
    std::filesystem::create_directories(fakes.on_root("/etc"));
    // Makes "sysctl -p" fail. Unlike a refused parameter, this fails the whole step and its text
    // is returned.
    fakes.state_file("sysctl-p.err", "sysctl: cannot stat /etc/sysctl.conf\n");
    MigrateExecuteData job;
    Engine engine(job, output_path(), results_path());
    EXPECT_EQ(engine._migrate_sysctl_a(package(), copy()), (StepResult{false, "sysctl: cannot stat /etc/sysctl.conf"}));
    // The file has been created although the reload after it failed.
    EXPECT_EQ(read_text(conf()), "");
    EXPECT_EQ(mode_of(conf()), 0640u);
}

TEST_F(KernelTest, RollbackWritesTheSnapshotBackAndRestoresTheFile) {
    // unknown.key is not in the snapshot, so there is no old value to write and no "sysctl -w" for
    // it.
    write_text(conf(), "# merged\nvm.swappiness=10\nunknown.key=3\n");
    write_text(copy(), "vm.swappiness=60\n", 0644);
    MigrateExecuteData job;
    Engine engine(job, output_path(), results_path());
    // Written by hand and never loaded by the test: the rollback has to read the snapshot file
    // itself, as it must when it runs in a later process than the migration.
    write_text(engine.sysctl_a_backup_path, R"({"vm.swappiness": ["60"]})");
    EXPECT_EQ(engine._rollback_sysctl_a(conf(), copy()), (StepResult{true, ""}));
    // Setting the live values and loading the file are separate steps, and the values from the
    // snapshot come first.
    EXPECT_EQ(fakes.calls(), (Calls{"sysctl -w vm.swappiness=60", "sysctl -p " + conf()}));
    EXPECT_EQ(read_text(conf()), "vm.swappiness=60\n");
    // The mode comes from the copy along with the text.
    EXPECT_EQ(mode_of(conf()), 0644u);
}

}  // namespace
}  // namespace vx::collect::config_migrate
