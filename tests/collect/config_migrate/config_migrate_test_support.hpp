#pragma once
// The migration engine's tests: the recording fakes, a host root in a temporary folder, the
// activating wait shortened, and service items made of a unit file, its saved copy and the
// transfer and reload scripts of a job folder.
#include <string>

#include <gtest/gtest.h>

#include "collect/collect_test_support.hpp"
#include "collect/config_migrate/config_migrate_base.hpp"
#include "support/migration_fakes.hpp"

namespace vx::collect::config_migrate::testing {

using collect::testing::LogCapture;
using collect::testing::mode_of;
using collect::testing::read_text;
using collect::testing::write_text;

// The base's operations on their own.
class Engine : public ConfigMigrateBase {
  public:
    using ConfigMigrateBase::ConfigMigrateBase;
    void run() override {}
};

inline std::string loaded_line(const std::string& unit) {
    return "loaded (/etc/systemd/system/" + unit + "; enabled; vendor preset: disabled)";
}
inline constexpr const char* kRunning = "active (running) since Sun 2026-12-27 09:00:00 UTC; 1h ago";

class MigrationTest : public ::testing::Test {
  protected:
    MigrationTest() {
        saved_wait_ = activating_wait();
        activating_wait() = {.interval = std::chrono::milliseconds(1), .max_polls = 3};
    }
    ~MigrationTest() override { activating_wait() = saved_wait_; }

    std::string unit_file(const std::string& unit) const { return fakes.on_root("/etc/systemd/system/" + unit); }
    std::string backup_file(const std::string& unit) const { return fakes.on_root("/var/backup/" + unit); }
    std::string job_dir() const { return fakes.on_root("/opt/Velantrimox-client/output/cfgfile_transfer/job"); }
    std::string transfer_script(const std::string& unit) const {
        return job_dir() + "/rpm_service/" + unit + "_transfer.sh";
    }
    std::string results_path() const {
        return fakes.on_root("/opt/Velantrimox-client/output/cfgfile_transfer/migrate_result.json");
    }
    std::string output_path() const { return fakes.on_root("/opt/Velantrimox-client/output/cfgfile_transfer"); }

    // A unit "NAME" known to systemctl (running unless `active` says otherwise), its unit file
    // "[Unit] old", the saved copy, and the transfer script `script` (which rewrites the unit
    // file to "[Unit] new" first) with its reload script.
    TransferData service_item(const std::string& unit, const std::string& script, const std::string& active = kRunning,
                              bool with_reload = true) const {
        fakes.unit(unit, loaded_line(unit), active);
        write_text(unit_file(unit), "[Unit] old\n");
        write_text(backup_file(unit), "[Unit] old\n", 0640);
        const std::string transfer = transfer_script(unit);
        write_text(transfer, "# service_path: " + unit_file(unit) + "\n# backup_path: " + backup_file(unit) +
                                 "\necho '[Unit] new' > " + unit_file(unit) + "\n" + script + "\n");
        const std::string reload = job_dir() + "/rpm_service/" + unit + "_reload.sh";
        if (with_reload)
            write_text(reload, "true\n");
        TransferData item;
        item.set("transfer_path", transfer);
        item.set("reload_path", reload);
        item.set("backup_path", backup_file(unit));
        item.set("service_path", unit_file(unit));
        return item;
    }

    vx::test::MigrationFakes fakes;
    LogCapture log;

  private:
    ActivatingWait saved_wait_;
};

}  // namespace vx::collect::config_migrate::testing
