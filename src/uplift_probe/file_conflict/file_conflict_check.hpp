#pragma once

// The file conflict check: after the target packages are downloaded, runs the
// file-conflict solver over the installed system (as the collection recorded
// it) and the downloads, turns its findings into errors and pre-/post-delete
// decisions of the saved check result, moves downloads no longer needed into
// the job's debug folder, raises the errors of packages that must never be
// deleted before the upgrade, and saves the check result and the upgrade lists
// again.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/logging.hpp"
#include "base/record.hpp"
#include "common/constants/paths.hpp"
#include "uplift_probe/check/package_data.hpp"
#include "uplift_probe/datastruct/probe_outcome_record.hpp"

namespace vx::probe::file_conflict {

using check::CollectTypeData;
using check::PackageDataMap;

class FileConflictCheck {
  public:
    static constexpr std::string_view KERNEL = "kernel";
    static constexpr std::string_view YUM = "yum";

    struct Options {
        std::optional<std::string> check_result{};
        std::optional<std::string> download_dir{};
        base::logging::Logger* logger = nullptr;
        // The fixed places: the installed ones unless a test points elsewhere.
        std::string uplift_probe_dir = std::string(common::UPLIFT_PROBE_DIR);
        std::string uplift_probe_debug_dir = std::string(common::UPLIFT_PROBE_DEBUG_DIR);
        std::string client_output_dir = std::string(common::VL_CLIENT_OUTPUT_DIR);
        // Where archives are unpacked; the process's scratch folder when empty.
        std::string data_dir{};
    };

    // Source package -> target package -> conflicting paths, in first-seen order.
    using ConflictInfo = base::OrderedMap<base::OrderedMap<std::vector<std::string>>>;

    explicit FileConflictCheck(Options options);

    static bool _check_pkg_in_pre_delete_blacklist(std::string_view pkg);
    void run();
    void _process_pre_delete_blacklist_packages();
    void _extract_and_save_upgrade_info();
    void _process_libdepsat_doc_clash_results(const std::string& file_conflict_path);
    void _write_file_conflict(const ConflictInfo& file_conflict_info, const std::set<std::string>& upgrade_pkg,
                              const std::set<std::string>& delete_pkg);
    // Fails with a BaseCustomException when a key of dest_pkg_url is no plain file name
    // (holds "/", or is "." or "..").
    void _check_package_file_names();
    void _check_and_remove_download_pkg(const std::set<std::string>& upgrade_pkg,
                                        const std::set<std::string>& delete_pkg);
    bool _check_low_version_pkg_conflict(const std::string& src_pkg, const std::string& target_pkg,
                                         const std::vector<std::string>& conflict_files);
    void _add_require_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                               const std::string& conflict_details);
    void _add_file_conflict(const std::vector<std::string>& src_pkgs, const std::string& target_pkg,
                            const std::string& conflict);
    void _check_require_missing(const std::string& pre_delete_pkg);
    void _load_error_information();
    void _init_libsolv_check_result();
    std::string _init_data();

    // The package name of a package text: its last two "-"-separated parts dropped.
    static std::string package_name_of(const std::string& pkg_text);
    // A member of the solver's verdict as a map (an empty list or no member: an empty map).
    const base::json::Value& libsolv_map(std::string_view name) const;

    // The solver program that run starts (a test points it at a build).
    std::string depsat_doc_clash = std::string(common::DEPSAT_DOC_CLASH);

    std::string check_result_path;
    std::string download_dir;
    base::logging::Logger& log;
    outcome::CheckResultData check_result;
    // The upgrade solver's own verdict of the job, as it stored it.
    base::json::Value libsolv_check_result = base::json::Value::object();
    std::optional<std::string> job_id;
    std::optional<std::string> output_path;
    std::optional<std::string> output_debug_path;
    std::optional<CollectTypeData> src_base_info;
    PackageDataMap src_collect_results;
    // Source package -> the details of its low-level missing requires, one entry each.
    std::map<std::string, std::vector<std::string>> dnf_remove_pkgs;
    std::vector<std::string> upgrade_pkgs;
    std::vector<std::string> libsolv_src_pkgs;

  private:
    Options options_;
};

}  // namespace vx::probe::file_conflict

namespace vx::probe {
using file_conflict::FileConflictCheck;
}  // namespace vx::probe
