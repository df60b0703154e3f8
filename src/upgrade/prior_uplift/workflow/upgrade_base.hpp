// The base of the pre-upgrade workflows. A workflow is made from the stage entry's record
// (check_result_path, rpm_dep_path, src_os_type); its constructor runs global_variable_init()
// right after this base's, which loads the check result, takes the workspace of
// /etc/pev/pev.conf as the root of the new tree and empties it: the workspace is removed whole
// (after the guard of upgrade/common/workspace_guard.hpp, its completion record first) and made
// again with pev-upgrade and pev-upgrade/rpms in it. run() then makes each actor of the workflow's
// list from one record and stops at the first that answers false, naming none; after the last it
// writes the tree's completion record.
//
// Errors are not caught: a check result that is not named (std::invalid_argument) or cannot be
// read or parsed (base::fs::OsError, base::json::ParseError; nothing touched), a workspace that
// is refused (also one the configuration does not name) or that the removal left holding
// something (WorkspaceError; named), a folder that cannot be made (base::fs::OsError), and
// whatever an actor raises.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

// What the pre-upgrade stage entry hands its workflow; a key is absent until set.
struct UpgradeStageArgs {
    std::optional<std::string> check_result_path;
    std::optional<std::string> rpm_dep_path;
    std::optional<std::string> src_os_type;
};

// The fixed files the base reads; tests name their own.
struct UpgradeBasePaths {
    std::string pev_conf{COMMON_PEV_CONF_PATH};
    std::string mountinfo{"/proc/self/mountinfo"};
};

// One actor of a workflow's list: made from the record and run once; its truth value.
using UpgradeStep = bool (*)(const UpgradeActorArgs&);
template <class Actor>
bool upgrade_step(const UpgradeActorArgs& args) {
    Actor actor(args);
    return actor.run();
}

class UpgradeBase {
  public:
    // Takes the three keys (src_os_type "" when absent); the paths empty, the check result an
    // empty object. Touches no file.
    explicit UpgradeBase(const UpgradeStageArgs& args, UpgradeBasePaths paths = {});
    virtual ~UpgradeBase() = default;
    UpgradeBase(const UpgradeBase&) = delete;
    UpgradeBase& operator=(const UpgradeBase&) = delete;

    // The check result loaded, then the workspace read, guarded, removed and made again (0750)
    // with pev-upgrade and pev-upgrade/rpms; sync_files and download_url.txt are only named.
    void global_variable_init();
    // The whole file at check_result_path, parsed as JSON, into probe_outcome_record.
    void _parse_check_result();

    // The workflow's actors, in order.
    virtual std::vector<UpgradeStep> actors() const = 0;
    // The record's sync_files_dir: the base's sync_files_dir (SUSE 11, CentOS 6) or target_os_dir.
    virtual std::string actor_sync_files_dir() const = 0;

    // The record every actor of one run is made from (nine keys; sync_files_dir as above).
    UpgradeActorArgs actor_args() const;
    // Each actor of actors() made and run in turn; false at the first that answers false (the
    // later ones are not made); after the last, the tree's completion record (record_new_tree).
    virtual bool run();

    std::optional<std::string> check_result_path;
    std::optional<std::string> rpm_dep_path;
    std::string src_os_type;
    std::string workspace;
    std::string target_os_dir;
    std::string workspace_in_target_os;
    std::string sync_files_dir;
    std::string rpm_dir;
    std::string download_url_path;
    std::shared_ptr<base::json::Value> probe_outcome_record;

  protected:
    UpgradeBasePaths paths_;
};

// The record of one pre-upgrade run over the tree at `workspace`: workspace and target_os_dir the
// tree, rpm_dir and download_url_path in its pev-upgrade folder, the rest as given (src_os_type
// absent when not given).
UpgradeActorArgs pre_upgrade_record(const std::string& workspace, const std::optional<std::string>& rpm_dep_path,
                                    const std::shared_ptr<base::json::Value>& probe_outcome_record,
                                    const std::optional<std::string>& check_result_path,
                                    const std::string& sync_files_dir, const std::optional<std::string>& src_os_type);

// The whole file at `check_result_path` parsed as JSON. std::invalid_argument when no path is
// given, base::fs::OsError when it cannot be read, common::BaseCustomException for bad content
// ("check result X is not valid JSON: ...; pre-upgrade takes CHECK_RESULT RPM_DEP SRC_OS_TYPE, in
// this order").
base::json::Value load_check_result(const std::optional<std::string>& check_result_path);

// Whether the loaded check result `record` of `check_result_path` is refused: first by the target
// system check's own refusals of its summary (check_result_summary_fault, its text as the ERROR
// line), then because its verdict is not "success": after the ERROR line "upgrade check result
// failed, please check. Cause: ..." that names the file, its verdict and its findings
// (check_result_refusal) and says that nothing was changed. Every pre-upgrade asks this before it
// touches the host.
bool refuses_check_result(const base::json::Value& record, const std::optional<std::string>& check_result_path);

// The last step of every pre-upgrade: the completion record of the new system tree in `workspace`
// (base/tree_record.hpp, source `src_os_type`) written through the folder, opened without
// following a link, and an INFO line saying so; false after an ERROR line when it cannot be
// written.
bool record_new_tree(const std::string& workspace, const std::string& src_os_type);

// The configured store path (store_path of [backup], normalised) for the workspace guard; empty
// when it is not set or not absolute. No line is logged for a missing one.
std::string configured_store_path(const std::string& pev_conf);

// The pre-upgrade steps on the workspace shared by the workflows and the single-list driver:
// `workspace` guarded, the boot entry that starts its tree retired (retire_upgrade_entry), then
// the workspace removed and made again (0750, missing parents with the default mode).
void renew_workspace(const std::string& workspace, const UpgradeBasePaths& paths);

}  // namespace vx::upgrade::prior_uplift
