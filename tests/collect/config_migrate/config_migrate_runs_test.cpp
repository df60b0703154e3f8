// The three runs of a job over the recording fakes: the first run (scripts that succeed, write
// an error or fail silently, a missing reload script, the kernel-parameter merge), the retry of
// what failed, and the rollback, which leaves the result file as it was.
#include <gtest/gtest.h>

#include "collect/config_migrate/config_migrate_migrate.hpp"
#include "collect/config_migrate/config_migrate_retry.hpp"
#include "collect/config_migrate/config_migrate_rollback.hpp"
#include "collect/config_migrate/config_migrate_test_support.hpp"

namespace vx::collect::config_migrate {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;
namespace json = base::json;

class RunsTest : public MigrationTest {
  protected:
    // ok: converts; err: writes an error (status 0); silent: exits 4 without a word; noreload:
    // its reload script is missing. The kernel item sets one accepted and one refused value.
    RunsTest() {
        auto& services = job.data.insert_or_assign("rpm_service", TransferItems{});
        services.insert_or_assign(unit_file("ok.service"), service_item("ok.service", "echo converted"));
        services.insert_or_assign(unit_file("err.service"),
                                  service_item("err.service", "echo 'ExecStart not found' >&2"));
        services.insert_or_assign(unit_file("silent.service"),
                                  service_item("silent.service", "exit 4", "inactive (dead)"));
        services.insert_or_assign(unit_file("noreload.service"),
                                  service_item("noreload.service", "", kRunning, /*with_reload=*/false));
        TransferData kernel;
        kernel.set("transfer_path", kernel_file());
        kernel.set("backup_path", fakes.on_root("/opt/Velantrimox-client/output/backup/kernel_config/sysctl.conf"));
        job.data.insert_or_assign("kernel_config", TransferItems{}).insert_or_assign("sysctl_a.json", kernel);
        write_text(kernel_file(), R"({"data": {"vm.swappiness": "10", "kernel.shmmax": "1"}})");
        write_text(conf(), "vm.swappiness=60\nkernel.shmmax=4\n", 0644);
        fakes.parameter("vm.swappiness", "60");
        fakes.parameter("kernel.shmmax", "4");
        fakes.refuse("kernel.shmmax=1\n");
        fakes.sysctl_a("vm.swappiness = 60\nkernel.shmmax = 4\n");
        job.uuid = "job";
    }
    std::string kernel_file() const { return job_dir() + "/kernel_config/sysctl_a.json"; }
    std::string conf() const { return fakes.on_root("/etc/sysctl.conf"); }
    const TransferData& item(const std::string& unit) const { return job.data.at("rpm_service").at(unit_file(unit)); }
    // result and details of every item, in order.
    Lines outcomes() const {
        Lines out;
        for (const auto& [type, items] : job.data)
            for (const auto& [key, value] : items)
                out.push_back(base_name(key) + " " + value.result() + " " + value.details());
        return out;
    }

    MigrateExecuteData job;
};

TEST_F(RunsTest, FirstRunRecordsTheUnitsAppliesEveryItemAndSavesTwice) {
    ConfigMigrateMigrate(job, output_path(), results_path()).run();
    EXPECT_EQ(outcomes(),
              (Lines{
                  "ok.service success ",
                  "err.service failed ExecStart not found",
                  "silent.service failed exit status 4",
                  "noreload.service failed file " + job_dir() + "/rpm_service/noreload.service_reload.sh not exists",
                  "sysctl_a.json success ",
              }));
    EXPECT_EQ(read_text(unit_file("ok.service")), "[Unit] new\n");
    EXPECT_EQ(read_text(unit_file("err.service")), "[Unit] old\n");
    EXPECT_EQ(read_text(unit_file("silent.service")), "[Unit] old\n");
    EXPECT_EQ(read_text(unit_file("noreload.service")), "[Unit] old\n");
    EXPECT_EQ(read_text(conf()), "kernel.shmmax=4\nvm.swappiness=10");
    EXPECT_EQ(fakes.active_of("silent.service"), "inactive (dead)\n");  // not running: never started

    const json::Value saved = json::load_file(results_path());
    EXPECT_EQ(json::dumps(saved["summary"]), R"({"failed_num": 3, "success_num": 2, "migrate_num": 5})");
    EXPECT_EQ(json::dumps(saved["data"]["rpm_service"][unit_file("silent.service")]),
              json::dumps(json::Value{
                  {"transfer_path", transfer_script("silent.service")},
                  {"reload_path", job_dir() + "/rpm_service/silent.service_reload.sh"},
                  {"backup_path", backup_file("silent.service")},
                  {"service_path", unit_file("silent.service")},
                  {"details", "exit status 4"},
                  {"rpm_name", ""},
                  {"target_rpm_name", ""},
                  {"filename", ""},
                  {"src_os", ""},
                  {"target_os", ""},
                  {"result", "failed"},
                  {"is_running", false},
                  {"loaded", "Loaded: " + loaded_line("silent.service")},
                  {"active", "Active: inactive (dead)"},
              }));
    EXPECT_EQ(mode_of(results_path()), 0640u);
    EXPECT_EQ(mode_of(output_path()), 0755u);  // it was there (the job folder is in it): left as it was

    const Lines errors = log.messages("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "migrate rpm service failed: " + transfer_script("err.service") + ", " +
                            transfer_script("silent.service") + ", " + transfer_script("noreload.service")),
              errors.end());
    EXPECT_EQ(errors.back(), "migrate failed");
    const Lines warnings = log.messages("WARNING");
    EXPECT_EQ(warnings, (Lines{"migrate failed for " + job_dir() + "/rpm_service/noreload.service_reload.sh, file " +
                                   job_dir() + "/rpm_service/noreload.service_reload.sh not exists",
                               "can not write to kernel.shmmax, Unknown error"}));
    const Lines infos = log.messages("INFO");
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "migrate results are saved: " + results_path()), 2);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "error command: bash " + transfer_script("err.service")),
              infos.end());
}

TEST_F(RunsTest, AllGoodLogsSucceeded) {
    job.data.at("rpm_service").erase(unit_file("err.service"));
    job.data.at("rpm_service").erase(unit_file("silent.service"));
    job.data.at("rpm_service").erase(unit_file("noreload.service"));
    fakes.refuse("");
    ConfigMigrateMigrate(job, output_path(), results_path()).run();
    EXPECT_EQ(log.messages("INFO").back(), "migrate succeeded");
    EXPECT_EQ(read_text(conf()), "vm.swappiness=10\nkernel.shmmax=1");
}

TEST_F(RunsTest, RetryRunsTheFailedItemsAgainAndRollbackPutsEverythingBack) {
    ConfigMigrateMigrate(job, output_path(), results_path()).run();
    // The package is mended: err converts now, noreload has its reload script.
    write_text(transfer_script("err.service"), "# fixed\necho '[Unit] new' > " + unit_file("err.service") + "\n");
    write_text(job_dir() + "/rpm_service/noreload.service_reload.sh", "true\n");
    fakes.forget();
    log.clear();

    MigrateExecuteData loaded = MigrateExecuteData::load(results_path());
    ConfigMigrateRetry(loaded, output_path(), results_path()).run();
    job = loaded;
    EXPECT_EQ(outcomes(), (Lines{
                              "ok.service success ",
                              "err.service success ",
                              "silent.service failed exit status 4",
                              "noreload.service success ",
                              "sysctl_a.json success ",
                          }));
    const Lines calls = fakes.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sysctl -w vm.swappiness=10"), 0);  // already applied
    EXPECT_EQ(log.messages("ERROR").back(), "Retry failed");
    EXPECT_EQ(json::dumps(json::load_file(results_path())["summary"]),
              R"({"failed_num": 1, "success_num": 4, "migrate_num": 5})");

    const std::string saved = read_text(results_path());
    fakes.forget();
    log.clear();
    MigrateExecuteData again = MigrateExecuteData::load(results_path());
    ConfigMigrateRollback(again, output_path(), results_path()).run();
    for (const char* unit : {"ok.service", "err.service", "silent.service", "noreload.service"})
        EXPECT_EQ(read_text(unit_file(unit)), "[Unit] old\n") << unit;
    EXPECT_EQ(read_text(conf()), "vm.swappiness=60\nkernel.shmmax=4\n");
    EXPECT_EQ(read_text(results_path()), saved);
    EXPECT_EQ(log.messages("INFO").back(), "Rollback succeeded");
    const Lines rollback_calls = fakes.calls();
    EXPECT_NE(std::find(rollback_calls.begin(), rollback_calls.end(), "sysctl -w vm.swappiness=60"),
              rollback_calls.end());
}

TEST_F(RunsTest, RetryOfAKernelItemWithoutItsFileFailsTheItemAndStillSaves) {
    ConfigMigrateMigrate(job, output_path(), results_path()).run();
    MigrateExecuteData loaded = MigrateExecuteData::load(results_path());
    loaded.data.at("kernel_config").at("sysctl_a.json").set_result(MigrateExecuteData::FAILED);
    std::filesystem::remove(kernel_file());
    log.clear();
    ConfigMigrateRetry(loaded, output_path(), results_path()).run();
    EXPECT_EQ(loaded.data.at("kernel_config").at("sysctl_a.json").result(), "failed");
    const Lines errors = log.messages("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "retry kernel config: " + kernel_file() + " failed"),
              errors.end());
    EXPECT_EQ(errors.back(), "Retry failed");
    EXPECT_EQ(json::load_file(results_path())["data"]["rpm_service"][unit_file("err.service")]["result"], "failed");
}

TEST_F(RunsTest, RollbackOfAChangedUnitFailsByItsLoadedLine) {
    ConfigMigrateMigrate(job, output_path(), results_path()).run();
    fakes.unit("ok.service", "bad-setting (Reason: Unit ok.service has a bad unit file setting.)", kRunning);
    log.clear();
    MigrateExecuteData loaded = MigrateExecuteData::load(results_path());
    ConfigMigrateRollback(loaded, output_path(), results_path()).run();
    const Lines errors = log.messages("ERROR");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "rollback rpm service: " + transfer_script("ok.service") + " failed");
    EXPECT_EQ(log.messages("INFO").back(), "Rollback failed");
}

}  // namespace
}  // namespace vx::collect::config_migrate
