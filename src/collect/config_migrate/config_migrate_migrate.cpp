#include "collect/config_migrate/config_migrate_migrate.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "collect/gather_setting.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::config_migrate {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

void ConfigMigrateMigrate::run() {
    if (TransferItems* items = service_items()) {
        for (auto& [key, item] : *items) {
            const TransferData status = _get_service_status(base_name(item.service_path()));
            item.set("loaded", status.loaded());
            item.set("active", status.active());
            item.set("is_running", status.is_running());
        }
    }
    _save_migrate_results();
    const bool migrate_flag = each_type([this](TransferItems& data) { return _migrate_rpm_service(data); },
                                        [this](TransferItems& data) { return _migrate_kernel_config(data); });
    _save_migrate_results();
    if (migrate_flag)
        LOG().info("migrate succeeded");
    else
        LOG().error("migrate failed");
}

bool ConfigMigrateMigrate::_migrate_rpm_service(TransferItems& data) {
    std::vector<std::string> error_service;
    for (auto& [key, results] : data) {
        const std::string transfer_path = results.transfer_path();
        const std::string reload_path = results.reload_path();
        const std::string service_path = results.service_path();
        if (!_check_migrate_file(transfer_path, results) || !_check_migrate_file(reload_path, results)) {
            error_service.push_back(transfer_path);
            continue;
        }
        const std::string error = _run_transfer_script(transfer_path, results);
        results.set_details(error);
        if (!error.empty()) {
            LOG().info(fmt::format("error command: bash {}", transfer_path));
            LOG().error(error);
            _rollback_service(service_path, results.backup_path(), results.is_running());
            results.set_result(MigrateExecuteData::FAILED);
            error_service.push_back(transfer_path);
            continue;
        }
        results.set_result(MigrateExecuteData::SUCCESS);
        results.set_details("");
        if (results.is_running())
            _reload_service(base_name(service_path));
    }
    error_service = restart_and_recheck(std::move(error_service));
    if (!error_service.empty()) {
        LOG().error(fmt::format("migrate rpm service failed: {}", base::text::join(", ", error_service)));
        return false;
    }
    LOG().info("migrate rpm service succeeded");
    return true;
}

bool ConfigMigrateMigrate::_migrate_kernel_config(TransferItems& data) {
    bool flag = true;
    std::vector<std::string> error_service;
    for (auto& [rpm_name, results] : data) {
        if (rpm_name != SYSCTL_A_JSON)
            continue;
        _load_sysctl_a_by_cmd();
        const auto [sysctl_flag, error] = _migrate_sysctl_a(results.transfer_path(), results.backup_path());
        results.set_details(error);
        if (!sysctl_flag) {
            flag = false;
            results.set_result(MigrateExecuteData::FAILED);
            error_service.push_back(results.transfer_path());
        } else {
            results.set_result(MigrateExecuteData::SUCCESS);
        }
    }
    if (!error_service.empty())
        LOG().error(fmt::format("kernel config: {} failed", base::text::join(", ", error_service)));
    else
        LOG().info("migrate kernel config succeeded");
    return flag;
}

bool ConfigMigrateMigrate::_check_migrate_file(const std::string& transfer_path, TransferData& results) {
    if (is_regular_file(transfer_path))
        return true;
    const std::string error = fmt::format("file {} not exists", transfer_path);
    LOG().warning(fmt::format("migrate failed for {}, {}", transfer_path, error));
    results.set_result(MigrateExecuteData::FAILED);
    results.set_details(error);
    return false;
}

}  // namespace vx::collect::config_migrate
