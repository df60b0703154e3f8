#include "collect/config_migrate/config_migrate_base.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <thread>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/utils.hpp"
#include "collect/gather_setting.hpp"
#include "common/host_root.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::config_migrate {

namespace bfs = base::fs;
namespace json = base::json;
namespace text = base::text;
using common::on_host;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

constexpr std::string_view kSocketSuffix = ".socket";

std::string sysctl_conf() {
    return on_host(ETC_SYSCTL_CONF);
}

StepResult as_result(std::string error) {
    const bool ok = error.empty();
    return {ok, std::move(error)};
}

std::string sysctl_set(const std::string& key, const std::string& value) {
    return step_error({"sysctl", "-w", fmt::format("{}={}", key, value)});
}

// The text before the first "=" (the whole line when it holds none).
std::string name_of_line(const std::string& line) {
    return std::get<0>(text::partition(line, "="));
}

}  // namespace

std::string step_error(const Argv& cmd, bool own_session) {
    const Command::Outcome o =
        own_session ? Command::run_script_with_status(cmd) : Command::run_single_cmd_with_status(cmd);
    if (o.timed_out)
        return "timeout";
    if (o.failed_to_run())
        return "error";
    const std::string err = base::process::without_line_ends(text::strip(o.err));
    if (o.status != 0)
        return err.empty() ? fmt::format("exit status {}", o.status.value_or(-1)) : err;
    return text::startswith(err, "Warning:") ? std::string() : err;
}

ActivatingWait& activating_wait() {
    static ActivatingWait wait;
    return wait;
}

std::string base_name(const std::string& path) {
    return std::get<2>(text::rpartition(path, "/"));
}

bool is_regular_file(const std::string& path) {
    return bfs::isfile(path);
}

std::vector<std::string> unique_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        if (std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(path);
    }
    return out;
}

ConfigMigrateBase::ConfigMigrateBase(MigrateExecuteData& migrate_results, std::string output_path,
                                     std::string migrate_results_path)
    : migrate_results(migrate_results),
      output_path(std::move(output_path)),
      migrate_results_path(std::move(migrate_results_path)),
      sysctl_a_backup_path(bfs::join(on_host(BACKUP_DIR), KERNEL_CONFIG_MIGRATE, SYSCTL_A_JSON)) {}

TransferItems* ConfigMigrateBase::service_items() {
    return migrate_results.data.find(std::string(RPM_SERVICE_MIGRATE));
}

// ---- service units

StepResult ConfigMigrateBase::_reload_service_cmd(const std::string& service_file_name) {
    if (std::find(MANUAL_RESTART_SERVICES.begin(), MANUAL_RESTART_SERVICES.end(), service_file_name) !=
        MANUAL_RESTART_SERVICES.end()) {
        LOG().info(fmt::format("service {0} need start manually: systemctl restart {0}", service_file_name));
        return {true, ""};
    }
    std::string error = step_error({"systemctl", "restart", service_file_name});
    if (error.empty())
        return {true, ""};
    error = step_error({"service", service_file_name, "restart"});
    if (error.empty())
        return {true, ""};
    const auto parts = text::split(service_file_name, ".");
    if (parts.size() >= 2) {
        const std::string stem = std::get<0>(text::rpartition(service_file_name, "."));
        error = step_error({"service", stem, "restart"});
        if (error.empty())
            return {true, ""};
    }
    return {false, error};
}

StepResult ConfigMigrateBase::_reload_service(const std::string& service_path) {
    const std::string service_file_name = base_name(service_path);
    if (std::string error = step_error({"systemctl", "daemon-reload"}); !error.empty())
        return {false, error};
    StepResult restarted = _reload_service_cmd(service_file_name);
    if (restarted.first)
        return {true, ""};
    if (!bfs::exists(service_path))
        return restarted;
    // The unit its file names in the first "Service=" line.
    for (const std::string& line : get_content_by_cat(service_path)) {
        if (line.find("Service=") == std::string::npos)
            continue;
        const std::string stripped = text::strip(line);
        if (text::startswith(stripped, "Service=")) {
            restarted = _reload_service_cmd(stripped.substr(8));
            if (restarted.first)
                return {true, ""};
        }
        break;
    }
    return restarted;
}

TransferData ConfigMigrateBase::_get_service_status(const std::string& service_name) {
    Command::run_single_cmd({"systemctl", "daemon-reload"});
    const std::string output = Command::run_single_cmd({"systemctl", "status", service_name});
    TransferData status;
    for (const std::string& piece : text::split(output, "\n")) {
        const std::string line = text::strip(piece);
        if (line.empty())
            continue;
        if (text::startswith(line, "Active:"))
            status.set("active", text::strip(std::get<0>(text::partition(line, "since"))));
        if (text::startswith(line, "Loaded:"))
            status.set("loaded", line);
        if (text::startswith(line, "Active: activ"))
            status.set("is_running", true);
        if (line.find("Service has no") != std::string::npos && line.find("Refusing") != std::string::npos)
            status.set_details(status.details() + line);
    }
    return status;
}

bool ConfigMigrateBase::_compare_service_status(const TransferData& service_status,
                                                const TransferData& current_status) {
    if (service_status.loaded() != current_status.loaded())
        return false;
    const std::string active = current_status.active();
    if (active == "Active: active (running)" || active == "Active: active (listening)")
        return true;
    return active == service_status.active();
}

void ConfigMigrateBase::_restart_rpm_socket() {
    TransferItems* items = service_items();
    if (!items)
        return;
    for (auto& [socket_path, service_data] : *items) {
        if (!text::endswith(socket_path, kSocketSuffix))
            continue;
        const std::string companion = socket_path.substr(0, socket_path.size() - 6) + "service";
        if (!service_data.is_running())
            continue;
        _reload_service(socket_path);
        _reload_service(companion);
    }
}

std::vector<std::string> ConfigMigrateBase::_reload_rpm_service() {
    std::vector<std::string> results;
    TransferItems* items = service_items();
    if (!items)
        return results;
    const ActivatingWait wait = activating_wait();
    for (auto& [key, service_data] : *items) {
        if (service_data.is_running())
            _reload_service(service_data.service_path());
        const std::string service_file_name = base_name(service_data.service_path());
        TransferData current_status = _get_service_status(service_file_name);
        for (int poll = 0; poll < wait.max_polls && current_status.active().find("activating") != std::string::npos;
             ++poll) {
            std::this_thread::sleep_for(wait.interval);
            base::interrupt::checkpoint();
            current_status = _get_service_status(service_file_name);
        }
        if (_compare_service_status(service_data, current_status))
            continue;
        std::string details;
        if (current_status.loaded() != service_data.loaded())
            details += fmt::format("{}; ", current_status.loaded());
        if (current_status.active() != service_data.active())
            details += fmt::format("{}; ", current_status.active());
        service_data.set_details(text::strip(text::strip(details), ";"));
        service_data.set_result(MigrateExecuteData::FAILED);
        _rollback_service(service_data.service_path(), service_data.backup_path(), service_data.is_running());
        results.push_back(service_data.transfer_path());
    }
    return results;
}

void ConfigMigrateBase::_replace_file(const std::string& config_path, const std::string& backup_path) {
    if (!bfs::exists(backup_path))
        return;
    struct stat st {};
    if (::stat(backup_path.c_str(), &st) != 0)
        throw bfs::OsError(errno, backup_path);
    bfs::write_file_atomic(config_path, bfs::read_file(backup_path), st.st_mode & 0777, bfs::Symlink::replace);
}

void ConfigMigrateBase::_rollback_service(const std::string& service_path, const std::string& backup_path,
                                          bool is_running) {
    if (!bfs::exists(backup_path))
        return;
    _replace_file(service_path, backup_path);
    if (is_running)
        _reload_service(base_name(service_path));
}

std::string ConfigMigrateBase::_run_transfer_script(const std::string& transfer_path, const TransferData& item) {
    const std::string service_path = item.service_path();
    const std::string backup_path = item.backup_path();
    const bool is_running = item.is_running();
    base::interrupt::Cleanup put_back(
        [this, service_path, backup_path, is_running] { _rollback_service(service_path, backup_path, is_running); });
    return step_error({"bash", transfer_path}, /*own_session=*/true);
}

bool ConfigMigrateBase::each_type(const std::function<bool(TransferItems&)>& on_services,
                                  const std::function<bool(TransferItems&)>& on_kernel) {
    bool flag = true;
    for (auto& [migrate_type, data] : migrate_results.data) {
        bool type_flag = true;
        if (migrate_type == RPM_SERVICE_MIGRATE)
            type_flag = on_services(data);
        else if (migrate_type == KERNEL_CONFIG_MIGRATE)
            type_flag = on_kernel(data);
        flag = flag && type_flag;
    }
    return flag;
}

std::vector<std::string> ConfigMigrateBase::restart_and_recheck(std::vector<std::string> failed) {
    _restart_rpm_socket();
    const std::vector<std::string> rechecked = _reload_rpm_service();
    failed.insert(failed.end(), rechecked.begin(), rechecked.end());
    _restart_rpm_socket();
    return unique_paths(failed);
}

// ---- result file

void ConfigMigrateBase::_save_migrate_results() {
    if (!bfs::exists(output_path))
        bfs::make_dirs(output_path, DIR_MODE);
    migrate_results.write_summary();
    save_data_to_json_file(migrate_results_path, migrate_results);
    LOG().info(fmt::format("migrate results are saved: {}", migrate_results_path));
}

// ---- kernel parameters

StepResult ConfigMigrateBase::_reload_sysctl_a_and_get_error() {
    return as_result(step_error({"sysctl", "-p", sysctl_conf()}));
}

bool ConfigMigrateBase::_reload_sysctl_a() {
    return _reload_sysctl_a_and_get_error().first;
}

std::vector<std::string> ConfigMigrateBase::_parse_and_filter_etc_sysctl_conf(const std::set<std::string>& replaced) {
    std::vector<std::string> kept;
    for (const std::string& raw : get_content_by_cat(sysctl_conf())) {
        const std::string line = text::strip(raw);
        if (line.empty() || text::startswith(line, "#") || replaced.count(name_of_line(line)) == 0)
            kept.push_back(line);
    }
    return kept;
}

bool ConfigMigrateBase::is_parameter_name(const std::string& key) {
    // Dot-separated parts of letters, digits, "_" and "-", checked by hand (a package may hold a
    // name of any length); the file under /proc/sys must fit in a path.
    if (key.empty() || key.size() >= PATH_MAX - PROC_SYS.size() - 1 || key.front() == '.' || key.back() == '.' ||
        key.find("..") != std::string::npos)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

bool ConfigMigrateBase::_check_sysctl_a_permission(const std::string& key) {
    const std::string name = text::strip(key);
    if (name.empty() || !is_parameter_name(name))
        return false;
    const std::string path = on_host(PROC_SYS) + "/" + text::replace(name, ".", "/");
    return ::access(path.c_str(), W_OK) == 0;
}

void ConfigMigrateBase::_load_sysctl_a_by_cmd() {
    const std::string output = Command::run_single_cmd({"sysctl", "-a"});
    for (const std::string& raw : text::split(output, "\n")) {
        const std::string line = text::strip(raw);
        if (line.empty() || line.find('=') == std::string::npos)
            continue;
        const auto parts = text::split(line, "=");
        if (parts.size() != 2)
            continue;
        const std::string key = text::strip(parts[0]);
        if (!sysctl_a_data.contains(key))
            sysctl_a_data[key] = json::Value::array();
        sysctl_a_data[key].push_back(text::strip(parts[1]));
    }
    if (!bfs::exists(sysctl_a_backup_path))
        save_data_to_json_file(sysctl_a_backup_path, sysctl_a_data);
}

void ConfigMigrateBase::_load_sysctl_a_by_file() {
    if (!bfs::exists(sysctl_a_backup_path))
        return;
    json::Value loaded = load_json_file(sysctl_a_backup_path);
    if (!loaded.is_object())
        throw RecordShapeError(
            fmt::format("{} holds a JSON {}, not an object", sysctl_a_backup_path, loaded.type_name()));
    sysctl_a_data = std::move(loaded);
}

std::vector<std::string> ConfigMigrateBase::snapshot_values(const std::string& key) const {
    std::vector<std::string> values;
    const auto it = sysctl_a_data.find(key);
    if (it == sysctl_a_data.end() || !it->is_array())
        return values;
    for (const json::Value& value : *it) {
        if (value.is_string())
            values.push_back(value.get<std::string>());
    }
    return values;
}

bool ConfigMigrateBase::_check_sysctl_item(const std::string& key, const std::string& value) {
    if (sysctl_set(key, value).empty())
        return true;
    for (const std::string& old : snapshot_values(key))
        sysctl_set(key, old);
    return false;
}

StepResult ConfigMigrateBase::_migrate_sysctl_a(const std::string& transfer_path, const std::string& backup_path) {
    const std::string conf = sysctl_conf();
    if (!bfs::exists(backup_path)) {
        if (!bfs::exists(conf))
            throw bfs::OsError(ENOENT, conf);
        bfs::make_dirs(bfs::dirname(backup_path), DIR_MODE);
        _replace_file(backup_path, conf);
    }
    const json::Value file = load_json_file(transfer_path);
    const json::Value parameters = file.is_object() ? member_or(file, "data", json::Value::object()) : json::Value();
    if (!parameters.is_object())
        throw RecordShapeError(fmt::format("the data of {} is not a JSON object", transfer_path));

    std::set<std::string> replaced;
    std::vector<std::string> added;
    for (const auto& parameter : parameters.items()) {
        const std::string& name = parameter.key();
        if (!_check_sysctl_a_permission(name)) {
            LOG().warning(fmt::format("can not write to {}, Permission denied", text::cut_for_log(name)));
            continue;
        }
        const std::string value =
            parameter.value().is_string() ? parameter.value().get<std::string>() : json::dumps(parameter.value());
        for (const std::string& line : text::split(value, "\n")) {
            if (!_check_sysctl_item(name, line)) {
                LOG().warning(fmt::format("can not write to {}, Unknown error", name));
                continue;
            }
            replaced.insert(name);
            added.push_back(fmt::format("{}={}", name, line));
        }
    }
    // A file that takes no new value stays as it is, byte for byte.
    if (!added.empty() || !bfs::lexists(conf)) {
        std::vector<std::string> lines = _parse_and_filter_etc_sysctl_conf(replaced);
        lines.insert(lines.end(), added.begin(), added.end());
        const std::optional<mode_t> mode = bfs::lexists(conf) ? std::nullopt : std::optional<mode_t>(0640);
        bfs::write_file_atomic(conf, text::join("\n", lines), mode);
    }
    return _reload_sysctl_a_and_get_error();
}

StepResult ConfigMigrateBase::_rollback_sysctl_a(const std::string& config_path, const std::string& backup_path) {
    _load_sysctl_a_by_file();
    for (const std::string& raw : get_content_by_cat(config_path)) {
        const std::string line = text::strip(raw);
        if (line.empty() || text::startswith(line, "#"))
            continue;
        for (const std::string& value : snapshot_values(name_of_line(line)))
            sysctl_set(name_of_line(line), value);
    }
    _replace_file(config_path, backup_path);
    return _reload_sysctl_a_and_get_error();
}

}  // namespace vx::collect::config_migrate
