// The configuration migration engine's base: the job record and its paths, the service-unit
// operations (status, comparison, restarts, socket restarts, re-check, unit file restore), the
// kernel-parameter operations (snapshot, merge into /etc/sysctl.conf, rollback) and the save of
// migrate_result.json. The first run, the retry and the rollback derive from it.
//
// Every outside step (a transfer script, a restart, a daemon reload, a kernel-parameter set or
// reload) is judged by step_error: it fails when it cannot start, times out, ends with a status
// other than 0, or writes error output that does not begin with "Warning:". The fixed host files
// (/etc/sysctl.conf, /proc/sys, the backup folder) are reached through common::on_host.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_datastruct/migrate_execute_data.hpp"
#include "collect/collect_tool/command.hpp"

namespace vx::collect::config_migrate {

// (success, error text); the error text is empty on success.
using StepResult = std::pair<bool, std::string>;

// The error text of one outside step, "" when it succeeded: its error output (stripped, line ends
// removed) when it failed, else "exit status N"; "error" when it could not start, "timeout" at the
// runner's limit. Error output that begins with "Warning:" alone is no failure. With
// `own_session` the step leads a process group of its own, which an interrupt ends as a whole.
std::string step_error(const Argv& cmd, bool own_session = false);

// The wait for a unit that is still activating: a poll every `interval`, at most `max_polls`
// times, then the comparison runs on the last status read.
struct ActivatingWait {
    std::chrono::milliseconds interval{5000};
    int max_polls = 24;
};
// Process-wide; tests shorten it.
ActivatingWait& activating_wait();

class ConfigMigrateBase {
  public:
    // Keeps the job record (shared with the caller) and the two paths; the kernel-parameter
    // snapshot file is BACKUP_DIR/kernel_config/sysctl_a.json. Touches nothing.
    ConfigMigrateBase(MigrateExecuteData& migrate_results, std::string output_path, std::string migrate_results_path);
    virtual ~ConfigMigrateBase() = default;
    ConfigMigrateBase(const ConfigMigrateBase&) = delete;
    ConfigMigrateBase& operator=(const ConfigMigrateBase&) = delete;

    virtual void run() = 0;

    // ---- service units

    // systemctl daemon-reload, then the restarts of _reload_service_cmd by the last component of
    // `service_path`; when they all fail and a unit file is at `service_path`, the unit its first
    // "Service=" line names is restarted instead.
    static StepResult _reload_service(const std::string& service_path);
    // A name of MANUAL_RESTART_SERVICES is only logged. Otherwise "systemctl restart NAME",
    // "service NAME restart", "service STEM restart" (NAME without its last ".part"), the first
    // that succeeds wins; else the error of the last one.
    static StepResult _reload_service_cmd(const std::string& service_file_name);
    // The unit's Loaded line, its Active text up to "since", whether it is active or activating,
    // and "Service has no ... Refusing" lines in details. Never fails.
    static TransferData _get_service_status(const std::string& service_name);
    // The Loaded lines agree and the unit runs, listens or is as it was.
    static bool _compare_service_status(const TransferData& service_status, const TransferData& current_status);

    // Running socket items: the socket unit, then its service unit, restarted.
    void _restart_rpm_socket();
    // Restarts the running items, waits (bounded) while a unit is activating, compares every
    // item with its recorded state; a changed one is failed with what it shows now, gets its unit
    // file back, and its transfer_path is returned.
    std::vector<std::string> _reload_rpm_service();
    // Puts the unit file back from `backup_path` (nothing when there is no copy) and restarts
    // the unit by name when it was running.
    void _rollback_service(const std::string& service_path, const std::string& backup_path, bool is_running);
    // `config_path` replaced by a copy of `backup_path` (content and permission bits) in one
    // rename; a symbolic link at `config_path` is replaced, not followed. Nothing when the copy is
    // missing. Throws base::fs::OsError.
    static void _replace_file(const std::string& config_path, const std::string& backup_path);

    // Runs an item's transfer script ("bash" and the script) in its own process group and
    // returns its step_error. Should an interrupt end the program meanwhile, the script's group
    // is ended and the unit file put back (_rollback_service) before the program exits.
    std::string _run_transfer_script(const std::string& transfer_path, const TransferData& item);

    // Calls `on_services` with the "rpm_service" items and `on_kernel` with the "kernel_config"
    // items, in the job's order of types (others are passed over); every type runs also after one
    // that failed. True when none returned false.
    bool each_type(const std::function<bool(TransferItems&)>& on_services,
                   const std::function<bool(TransferItems&)>& on_kernel);
    // What follows the items of a first run or a retry: the socket restart, the re-check
    // (_reload_rpm_service) and the socket restart again. `failed` with the re-check's failures,
    // each path once.
    std::vector<std::string> restart_and_recheck(std::vector<std::string> failed);

    // ---- result file

    // Makes output_path (DIR_MODE) when missing, recounts the summary and replaces the result
    // file (FILE_MODE). Throws the writer's BaseCustomException.
    void _save_migrate_results();

    // ---- kernel parameters

    // "sysctl -p /etc/sysctl.conf" as a step.
    static StepResult _reload_sysctl_a_and_get_error();
    bool _reload_sysctl_a();
    // The lines of /etc/sysctl.conf, trimmed, without those whose text before the first "=" is
    // one of `replaced` (blank lines and comments kept).
    static std::vector<std::string> _parse_and_filter_etc_sysctl_conf(const std::set<std::string>& replaced);
    // A name of dot-separated parts of letters, digits, "_" and "-" whose file under /proc/sys
    // may be written.
    static bool _check_sysctl_a_permission(const std::string& key);
    // Valid as a parameter name (see _check_sysctl_a_permission).
    static bool is_parameter_name(const std::string& key);
    // "sysctl -a" into sysctl_a_data (values appended); the snapshot file written when absent.
    void _load_sysctl_a_by_cmd();
    // sysctl_a_data replaced by the snapshot file when there is one.
    void _load_sysctl_a_by_file();
    // "sysctl -w KEY=VALUE"; when it fails the snapshot's values are written back and false given.
    bool _check_sysctl_item(const std::string& key, const std::string& value);
    // Saves /etc/sysctl.conf to `backup_path` once, applies each parameter of the package's
    // "data" value by value, replaces /etc/sysctl.conf atomically (mode and owner kept, 0640 when
    // new) with its old lines (except those of parameters that took a new value) followed by the
    // accepted values, then reloads. Refused names and values are warnings.
    StepResult _migrate_sysctl_a(const std::string& transfer_path, const std::string& backup_path);
    // Writes the snapshot's values of each parameter named in `config_path` back, restores the
    // file from `backup_path`, reloads.
    StepResult _rollback_sysctl_a(const std::string& config_path, const std::string& backup_path);

    // The values the snapshot holds for `key`, in order.
    std::vector<std::string> snapshot_values(const std::string& key) const;

    MigrateExecuteData& migrate_results;
    std::string output_path;
    std::string migrate_results_path;
    base::json::Value sysctl_a_data = base::json::Value::object();
    std::string sysctl_a_backup_path;

  protected:
    // The items of "rpm_service"; null when the job has none.
    TransferItems* service_items();
};

// The last path component.
std::string base_name(const std::string& path);
// Whether `path` names a regular file, links followed.
bool is_regular_file(const std::string& path);
// Each path once, in the order first seen.
std::vector<std::string> unique_paths(const std::vector<std::string>& paths);

}  // namespace vx::collect::config_migrate
