#include "collect/config_migrate/config_migrate_rollback.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "collect/gather_setting.hpp"
#include "common/host_root.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::config_migrate {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

void ConfigMigrateRollback::run() {
    const bool flag = each_type([this](TransferItems& data) { return _rollback_rpm_service(data); },
                                [this](TransferItems& data) { return _rollback_kernel_config(data); });
    LOG().info(flag ? "Rollback succeeded" : "Rollback failed");
}

bool ConfigMigrateRollback::_rollback_rpm_service(TransferItems& data) {
    for (auto& [key, item] : data) {
        const std::string backup_path = item.backup_path();
        const std::string service_path = item.service_path();
        if (!is_regular_file(backup_path)) {
            LOG().warning(fmt::format("rollback failed for {}, file {} error", key, backup_path));
            continue;
        }
        if (!is_regular_file(service_path)) {
            LOG().warning(fmt::format("rollback failed for {}, service file {} not exists", key, service_path));
            continue;
        }
        _rollback_service(service_path, backup_path, item.is_running());
        item.set_result(MigrateExecuteData::SUCCESS);
        item.set_details("");
    }
    const std::vector<std::string> error_service = _check_service_status();
    if (!error_service.empty()) {
        LOG().error(fmt::format("rollback rpm service: {} failed", base::text::join(", ", error_service)));
        return false;
    }
    LOG().info("rollback rpm service succeeded");
    return true;
}

std::vector<std::string> ConfigMigrateRollback::_check_service_status() {
    std::vector<std::string> error_service;
    TransferItems* items = service_items();
    if (!items)
        return error_service;
    for (auto& [key, item] : *items) {
        if (item.is_running())
            _reload_service(item.service_path());
        const TransferData status = _get_service_status(base_name(item.service_path()));
        if (status.loaded() != item.loaded())
            error_service.push_back(item.transfer_path());
    }
    return error_service;
}

bool ConfigMigrateRollback::_rollback_kernel_config(TransferItems& data) {
    bool flag = true;
    std::vector<std::string> error_service;
    for (auto& [key, item] : data) {
        if (key != SYSCTL_A_JSON)
            continue;
        const auto [sysctl_flag, error] = _rollback_sysctl_a(common::on_host(ETC_SYSCTL_CONF), item.backup_path());
        item.set_details(error);
        if (!sysctl_flag) {
            error_service.push_back(item.transfer_path());
            flag = false;
            item.set_result(MigrateExecuteData::FAILED);
        } else {
            item.set_result(MigrateExecuteData::SUCCESS);
        }
    }
    if (!error_service.empty())
        LOG().error(fmt::format("rollback kernel config: {} failed", base::text::join(", ", error_service)));
    else
        LOG().info("rollback kernel config succeeded");
    return flag;
}

}  // namespace vx::collect::config_migrate
