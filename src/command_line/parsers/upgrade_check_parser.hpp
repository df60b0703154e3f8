// The front end of the program Velantrimox-upgrade-check: the pre-upgrade check, the package
// download, the environment checks and the integrity check after the upgrade. Before parsing it
// checks the free space of the upgrade output folder, and (for every sub-command but env-check)
// that bzip2 and tar are installed; after a sub-command that returned normally the log files
// become read-only.
//
// upgrade-check (uc) hands its options unchanged to the upgrade-check driver, after it refused a
// host on which no pre-upgrade can lay its workspace (upgrade::workspace_roots_refusal); its nested
// download-upgrade-pkg (dup) downloads the packages a check result names and then runs the file
// conflict check: a download folder whose real path lies outside base::guard::SOLVER_WORK_ROOTS
// is refused before anything is fetched, and a failed download ends with its fixed failure text
// ("download upgrade pkg failed"), then the line "download failed: CAUSE; next: ..." (logged by
// after_failure); integrity-check (ic) compares an upgraded host with its check result.
//
// The environment-check sub-commands run EnvCheckScheduler on a node and write its report to
//   <report root>/<job id>/<report type>-<job id>.json
// (report root UPLIFT_PROBE_DIR): env-check (post-ec) with a new job id and the node
// {"task_type": -t}; pre-env-check (pre-ec) and config-migrate (cm) with the node read from the
// file -er, whose "report_uuid" is the job id (config-migrate sets "dst" from -tp). A node file
// that cannot be read, is not a JSON object, or whose report_uuid cannot name a folder is
// refused before any check runs, and nothing is written.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "command_line/argparse.hpp"
#include "command_line/parsers/base_parser.hpp"
#include "uplift_probe/upgrade_check.hpp"

namespace vx::cli {

class UpgradeCheckParser : public BaseParser {
  public:
    // The programs checked before every sub-command but env-check, in this order.
    static const std::vector<std::string>& required_commands();

    // Runs the checks on a node and returns the report (EnvCheckScheduler unless replaced).
    using SchedulerRun = std::function<base::json::Value(base::json::Value& node)>;
    // The work the other sub-commands hand on; the real classes unless replaced.
    using UpgradeCheckRun = std::function<void(probe::UpgradeCheck::Options options)>;
    // No value: every package was fetched and proved; else why not, as one clause.
    using DownloadRun =
        std::function<std::optional<std::string>(const std::string& check_result, const std::string& download_dir)>;
    using FileConflictRun = std::function<void(const std::string& check_result, const std::string& download_dir)>;
    using IntegrityRun = std::function<void(const std::string& check_result)>;
    // After the download: the clause that names the host's changed settings files that the policy
    // will replace by the new system's defaults, its record written in `job_dir`.
    using SettingsCheckRun = std::function<std::string(const std::string& check_result, const std::string& download_dir,
                                                       const std::string& job_dir)>;
    // The target system names, the first being the default of -target_os_name.
    using TargetNames = std::function<std::vector<std::string>()>;

    UpgradeCheckParser();
    // With the target names from `target_names` instead of the knowledge databases.
    explicit UpgradeCheckParser(const TargetNames& target_names);

    // Free-space check, command check (skipped for env-check), parse and run, then the log files
    // read-only.
    void execute() override;
    // The verdict of a download that failed, as its last line.
    void after_failure() override;

    void _add_uplift_probe_decoder();
    void _add_download_upgrade_pkg_parser(argparse::ArgumentParser& upgrade_check_parser);
    void _add_env_check_parser();
    void _add_pre_env_check_parser();
    void _add_config_migrate_parser();
    void _add_integrity_check_parser();

    void _run_uplift_probe(const argparse::Namespace& args);
    void _run_uplift_bundle_fetch(const argparse::Namespace& args);
    void _run_uplift_soundness_probe(const argparse::Namespace& args);

    void _run_env_check(const argparse::Namespace& args);
    void _run_pre_env_check(const argparse::Namespace& args);
    void _run_config_migrate_env_check(const argparse::Namespace& args);

    // Runs the checks on `node` and writes the report. `job_id` must be one plain name (letters,
    // digits, ".", "_", "-"; not "." or ".."): BaseCustomException otherwise, before anything runs.
    static void _generate_env_check_report(base::json::Value& node, const std::string& report_type,
                                           const std::string& job_id);
    static void _generate_env_check_report(base::json::Value& node, const std::string& report_type,
                                           const std::string& job_id, const std::filesystem::path& report_root,
                                           const SchedulerRun& run_checks);

    // The node of a node file with its job id checked; BaseCustomException with the reason.
    static base::json::Value read_node_file(const std::string& node_data);
    // The node's "report_uuid" when it can name the job folder; BaseCustomException otherwise.
    static std::string report_uuid_of(const base::json::Value& node, const std::string& node_data);

    argparse::SubParsers* action = nullptr;
    // Where the reports go and what runs the checks; tests change them.
    std::filesystem::path report_root;
    SchedulerRun run_checks;
    UpgradeCheckRun run_upgrade_check;
    DownloadRun run_download;
    FileConflictRun run_file_conflict_check;
    SettingsCheckRun run_settings_check;
    IntegrityRun run_integrity_check;
    // The host-facts file that the pre-upgrade actors fill; pre-env-check starts it anew once per
    // run, before its checks (a regular file only: a link or folder there is left alone).
    std::filesystem::path check_facts_path;
    // The space and command checks of execute(); tests switch them off.
    bool check_host = true;

  private:
    TargetNames target_names_;
    // "download failed: ...; next: ..." once a download failed, else empty.
    std::string failed_download_line_;
    // The handler of env-check, recognisable in a parsed record.
    struct RunEnvCheck {
        UpgradeCheckParser* self;
        void operator()(const argparse::Namespace& args) const { self->_run_env_check(args); }
    };
    bool is_env_check_handler(const argparse::Handler* func) const;
};

}  // namespace vx::cli
