// The entry of conf-migrate: from the package ("-m"), an earlier result file ("-i") and the
// rollback flag ("-r") it makes the job record (a new job from an unpacked migration package, or
// an earlier one read back) and runs the first migration, the retry or the rollback on it.
//
// A migration package is a .tar.gz archive with the folders "rpm_service" (transfer scripts
// "*_transfer.sh", each with its "*_reload.sh" beside it, whose header lines "# service_path: P",
// "# backup_path: P", "# rpm_name: N", ... describe the item) and "kernel_config" (the parameter
// file "sysctl_a.json"). It is unpacked into the job folder, the output folder joined with the
// job id: checked whole and extracted into a staging folder beside it first, so that the job
// folder is replaced by a rename only once the package has been unpacked completely.
#pragma once

#include <optional>
#include <string>

#include "collect/collect_datastruct/migrate_execute_data.hpp"

namespace vx::collect::config_migrate {

class ConfMigrate {
  public:
    // An empty text counts as not given. Paths: OUTPUT_DIR/cfgfile_transfer and
    // MIGRATE_RESULTS_PATH (below common::host_root()).
    ConfMigrate(std::optional<std::string> migrate, std::optional<std::string> input_path, bool rollback);

    // -r: rollback; else -m with -i: retry; -m alone: a new job; -i alone: the file is only read.
    // Throws common::BaseCustomException for a refused package or an unreadable result file, the
    // reader's errors for a malformed one, and what the engine lets pass.
    void run();

    // The value of a "# prefix: value" header line (three words, the line beginning with
    // `start`), else "".
    static std::string _parse_transfer_line(const std::string& line, const std::string& start);
    // Adds the "sysctl_a.json" item of the folder `migrate_dir_path` under `migrate_dir`; makes
    // the kernel backup folder.
    static void _parse_kernel_config_data(OrderedMap<TransferItems>& migrate_data, const std::string& migrate_dir_path,
                                          const std::string& migrate_dir);

    void _migrate();
    void _retry();
    void _rollback();
    void _load_migrate_data();
    // Checks the job id and the package (suffix, existence, readability, limits, member paths),
    // unpacks it into a staging folder ".<job>.unpacking", locked while it is in use, and only then
    // puts it in place of the job folder. Staging folders of runs that ended before their end are
    // removed first. A refused package leaves an earlier job folder as it was. Throws
    // BaseCustomException.
    void _decompress_and_load_migrate_data(const std::string& job_id);
    void _parse_rpm_service_data(OrderedMap<TransferItems>& migrate_data, const std::string& migrate_dir_path,
                                 const std::string& migrate_dir);
    // A new job record of the job folder's top-level folders, in listing order.
    void _parse_migrate_data(const std::string& job_id);
    // Adds at most one item (keyed by its service_path); a script without service and backup
    // paths is warned about ("parse file <path> error").
    static void _parse_rpm_service_transfer_data(const std::string& transfer_path, TransferItems& migrate_results);

    std::optional<std::string> migrate;
    std::optional<std::string> input_path;
    bool rollback;
    std::optional<MigrateExecuteData> migrate_results;
    std::string output_path;
    std::string migrate_results_path;
};

// Whether a job id is one path component: letters, digits, ".", "_", "-", not "." or "..", at
// most NAME_MAX bytes.
bool is_job_id(const std::string& job_id);

}  // namespace vx::collect::config_migrate
