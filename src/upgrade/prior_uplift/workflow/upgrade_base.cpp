/*
 * Prepares the workspace for a new system tree, runs a workflow's actors over it and records the
 * result. global_variable_init must come before run(), because the actors' record is built from
 * the paths it sets. The derived workflow supplies the actor list and the sync folder, while the
 * free functions hold the steps that a driver outside the class can share. Two records close a
 * successful run, the host's first and the tree's completion record last, so a run that stops
 * early writes no completion record.
 */
#include "upgrade/prior_uplift/workflow/upgrade_base.hpp"

#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/tree_record.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "upgrade/common/check_verdict.hpp"
#include "upgrade/common/host_record.hpp"
#include "upgrade/common/pev_conf.hpp"
#include "upgrade/common/upgrade_entry.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::prior_uplift {

namespace fs = base::fs;

UpgradeBase::UpgradeBase(const UpgradeStageArgs& args, UpgradeBasePaths paths)
    : check_result_path(args.check_result_path),
      rpm_dep_path(args.rpm_dep_path),
      src_os_type(args.src_os_type.value_or(std::string())),
      probe_outcome_record(std::make_shared<base::json::Value>(base::json::Value::object())),
      paths_(std::move(paths)) {}

base::json::Value load_check_result(const std::optional<std::string>& check_result_path) {
    if (!check_result_path)
        throw std::invalid_argument("no check result path is given");
    // Read before the stage touches anything; a file that is no check result (the two files of
    // the command line swapped) is named.
    const std::string order = "; pre-upgrade takes CHECK_RESULT RPM_DEP SRC_OS_TYPE, in this order";
    try {
        // Only a parse error is reworded, with the argument order added; a read error passes
        // through unchanged.
        return base::json::load_file(*check_result_path);
    } catch (const base::json::ParseError& e) {
        throw common::BaseCustomException("check result " + *check_result_path + " is not valid JSON: " + e.what() +
                                          order);
    }
}

bool refuses_check_result(const base::json::Value& record, const std::optional<std::string>& check_result_path) {
    // The target system check's own refusals come first, in its words, as it would give them
    // after the workspace was emptied and the host saved.
    if (const std::optional<SummaryFault> fault = check_result_summary_fault(record)) {
        log().error(fault->text);
        return true;
    }
    // The path serves the message alone here, as the record is already loaded, so an absent one
    // becomes empty text.
    const std::optional<std::string> refusal = check_result_refusal(record, check_result_path.value_or(""));
    if (!refusal)
        return false;
    log().error("upgrade check result failed, please check. Cause: " + *refusal + "; nothing was changed");
    return true;
}

// Fills the object behind the shared pointer instead of replacing the pointer, so whoever holds
// the same pointer sees the loaded result.
void UpgradeBase::_parse_check_result() {
    *probe_outcome_record = load_check_result(check_result_path);
}

// The check result is parsed first, so that a missing or malformed file raises while the old
// workspace still stands. The paths in between are only text; the folders can be made only after
// renew_workspace has emptied the tree.
void UpgradeBase::global_variable_init() {
    _parse_check_result();
    workspace = get_work_space_from_pev_conf(paths_.pev_conf);
    target_os_dir = workspace;
    workspace_in_target_os = fs::join(target_os_dir, "pev-upgrade");
    sync_files_dir = fs::join(workspace_in_target_os, "sync_files");
    rpm_dir = fs::join(workspace_in_target_os, "rpms");
    download_url_path = fs::join(workspace_in_target_os, "download_url.txt");
    renew_workspace(workspace, paths_);
    fs::makedirs(workspace_in_target_os, common::DIR_MODE, true);
    fs::makedirs(rpm_dir, common::DIR_MODE, true);
}

// For the workspace /w, rpm_dir is /w/pev-upgrade/rpms and download_url_path is
// /w/pev-upgrade/download_url.txt. Nothing is created here, and the check result is shared by
// pointer, not copied.
UpgradeActorArgs pre_upgrade_record(const std::string& workspace, const std::optional<std::string>& rpm_dep_path,
                                    const std::shared_ptr<base::json::Value>& probe_outcome_record,
                                    const std::optional<std::string>& check_result_path,
                                    const std::string& sync_files_dir, const std::optional<std::string>& src_os_type) {
    const std::string in_tree = fs::join(workspace, "pev-upgrade");
    UpgradeActorArgs args;
    args.workspace = workspace;
    args.rpm_dep_path = rpm_dep_path;
    args.probe_outcome_record = probe_outcome_record;
    args.check_result_path = check_result_path;
    args.target_os_dir = workspace;
    args.sync_files_dir = sync_files_dir;
    args.rpm_dir = fs::join(in_tree, "rpms");
    args.download_url_path = fs::join(in_tree, "download_url.txt");
    args.src_os_type = src_os_type;
    return args;
}

// The sync folder comes from the derived workflow, so this cannot be called from the base's
// constructor.
UpgradeActorArgs UpgradeBase::actor_args() const {
    return pre_upgrade_record(workspace, rpm_dep_path, probe_outcome_record, check_result_path, actor_sync_files_dir(),
                              src_os_type);
}

bool UpgradeBase::run() {
    const UpgradeActorArgs args = actor_args();
    // The host as the steps find it, taken before they read it: a change while they run shows as
    // one at the upgrade stage and at the switch.
    host_record::Record host;
    // Without this record a later change to the host could not be told, so a failure ends the run
    // before the first actor is made.
    try {
        host = host_record::read_host();
    } catch (const std::exception& e) {
        log().error(std::string("the host's settings and packages cannot be recorded (") + e.what() +
                    "), so no upgrade could tell a change to them after this pre-upgrade; nothing is laid");
        return false;
    }
    for (const UpgradeStep step : actors())
        if (!step(args))
            return false;
    // Writes the state read before the actors ran, not a fresh reading, which would hide a change
    // made meanwhile. It comes before the completion record, so that a tree this run marks as
    // whole also holds its host record.
    try {
        host_record::write(workspace, host);
    } catch (const std::exception& e) {
        log().error(std::string(e.what()) + ": the record of the host " +
                    fs::join(workspace, std::string(host_record::kName)) +
                    " cannot be written, so no upgrade takes the new system; mend the cause and run pre-upgrade again");
        return false;
    }
    return record_new_tree(workspace, src_os_type);
}

bool record_new_tree(const std::string& workspace, const std::string& src_os_type) {
    // Only an OsError becomes false; another exception leaves the function.
    try {
        base::tree_record::write(workspace, "pev", src_os_type);
    } catch (const fs::OsError& e) {
        log().error(std::string(e.what()) + ": the completion record of the new system in " + workspace +
                    " cannot be written, so no upgrade takes it; mend the cause and run pre-upgrade again");
        return false;
    }
    log().info("the new system in " + workspace + " is whole: its completion record " +
               fs::join(workspace, std::string(base::tree_record::kName)) + " is written");
    return true;
}

// Empty stands for a missing file, an unset value and a relative path alike. Normalising works on
// the text: /data//pev/../store becomes /data/store.
std::string configured_store_path(const std::string& pev_conf) {
    if (!fs::isfile(pev_conf))
        return {};
    const std::string value = base::text::strip(_get_item_value(pev_conf, pev_conf::STORE_PATH));
    return fs::isabs(value) ? fs::normpath(value) : std::string();
}

// The steps depend on their order: the boot entry is retired while the tree still exists, so that
// it is not left pointing at an emptied one. For a refused workspace the entry is left alone, and
// remove_workspace, given the same guard, raises the refusal before the folder is made again.
void renew_workspace(const std::string& workspace, const UpgradeBasePaths& paths) {
    const WorkspaceGuardPaths guard{configured_store_path(paths.pev_conf), paths.mountinfo, nullptr, paths.pev_conf};
    // A tree that a boot entry starts is no longer started once it is emptied.
    if (!workspace_refusal(workspace, guard))
        retire_upgrade_entry(workspace);
    remove_workspace(workspace, guard);
    fs::makedirs(workspace, common::DIR_MODE, true);
}

}  // namespace vx::upgrade::prior_uplift
