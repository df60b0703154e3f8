#include "collect/config_migrate/config_migrate_retry.hpp"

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

void ConfigMigrateRetry::run() {
    const bool flag = each_type([this](TransferItems& data) { return _retry_rpm_service(data); },
                                [this](TransferItems& data) { return _retry_kernel_config(data); });
    _save_migrate_results();
    if (flag)
        LOG().info("Retry succeeded");
    else
        LOG().error("Retry failed");
}

bool ConfigMigrateRetry::_retry_rpm_service(TransferItems& data) {
    bool flag = true;
    std::vector<std::string> error_service;
    for (auto& [key, item] : data) {
        const std::string transfer_path = item.transfer_path();
        const std::string reload_path = item.reload_path();
        const std::string service_path = item.service_path();
        if (item.result() != MigrateExecuteData::FAILED)
            continue;
        if (!_execution(transfer_path, reload_path, service_path, key, item)) {
            error_service.push_back(transfer_path);
            flag = false;
        }
    }
    error_service = restart_and_recheck(std::move(error_service));
    if (!error_service.empty()) {
        LOG().error(fmt::format("retry rpm service failed: {}", base::text::join(", ", error_service)));
        flag = false;
    } else {
        LOG().info("retry rpm service succeeded");
    }
    return flag;
}

bool ConfigMigrateRetry::_execution(const std::string& transfer_path, const std::string& reload_path,
                                    const std::string& service_path, const std::string& key, TransferData& item) {
    const std::string backup_path = item.backup_path();
    if (!is_regular_file(transfer_path)) {
        LOG().warning(fmt::format("retry failed for {}, transfer file {} error", key, transfer_path));
        return false;
    }
    if (!is_regular_file(reload_path)) {
        LOG().warning(fmt::format("retry failed for {}, reload file {} not exists", key, reload_path));
        return false;
    }
    const std::string error = _run_transfer_script(transfer_path, item);
    if (!error.empty()) {
        LOG().info(fmt::format("transfer error command: bash {}", transfer_path));
        LOG().error(error);
        item.set_result(MigrateExecuteData::FAILED);
        item.set_details(error);
        _rollback_service(service_path, backup_path, item.is_running());
        return false;
    }
    item.set_result(MigrateExecuteData::SUCCESS);
    item.set_details("");
    if (item.is_running())
        _reload_service(base_name(service_path));
    return true;
}

bool ConfigMigrateRetry::_retry_kernel_config(TransferItems& data) {
    bool flag = true;
    std::vector<std::string> error_service;
    for (auto& [key, item] : data) {
        if (key != SYSCTL_A_JSON || item.result() != MigrateExecuteData::FAILED)
            continue;
        const std::string transfer_path = item.transfer_path();
        if (!is_regular_file(transfer_path)) {
            // Like a missing script: the item stays failed and the retry goes on.
            LOG().warning(fmt::format("retry failed for {}, transfer file {} error", key, transfer_path));
            flag = false;
            error_service.push_back(transfer_path);
            continue;
        }
        _load_sysctl_a_by_file();
        const auto [sysctl_flag, error] = _migrate_sysctl_a(transfer_path, item.backup_path());
        if (!sysctl_flag) {
            flag = false;
            item.set_result(MigrateExecuteData::FAILED);
            item.set_details(error);
            error_service.push_back(transfer_path);
        } else {
            item.set_result(MigrateExecuteData::SUCCESS);
            item.set_details("");
        }
    }
    if (!error_service.empty())
        LOG().error(fmt::format("retry kernel config: {} failed", base::text::join(", ", error_service)));
    else
        LOG().info("retry kernel config succeeded");
    return flag;
}

}  // namespace vx::collect::config_migrate
