/*
 * Runs the boot-rebuild actors behind a chain of checks: configuration first, then the new system
 * in the workspace, then the backup. The two workflow shapes differ in their actors and in whether
 * a kernel must already be in the tree. Both refuse a workspace through refuses_workspace, which
 * turns the reason found by no_new_tree into one log line. The record lives in the running
 * function, and the actors work on it only after the checks have passed.
 */
#include "upgrade/perform_uplift/workflow/do_upgrade_workflows.hpp"

#include <optional>
#include <string>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/store_owner.hpp"
#include "base/tree_record.hpp"

#include "upgrade/common/constant.hpp"
#include "upgrade/common/host_record.hpp"
#include "upgrade/common/stage_flow.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/perform_uplift/boot_check_actor.hpp"
#include "upgrade/perform_uplift/do_rebuild_boot.hpp"
#include "upgrade/perform_uplift/rebuild_initramfs_actor.hpp"
#include "upgrade/perform_uplift/run_level_actor.hpp"
#include "upgrade/perform_uplift/update_grub_actor.hpp"
#include "upgrade/perform_uplift/upgrade_prepare_actor.hpp"

namespace vx::upgrade::perform_uplift {

namespace fs = base::fs;

namespace {

// Hands back false so that a caller can log and leave in one return statement.
bool rebuild_boot_failed() {
    log().error("rebuild boot failed");
    return false;
}

}  // namespace

// The workspace is the one given to the constructor; only the target OS name is read here. With
// needs_kernel false, an empty lib/modules does not stop this path.
std::optional<bool> DoUpgradeWithRecord::run() {
    const std::string target_os_name = get_target_os_name_from_pev_conf(std::string(COMMON_PEV_CONF_PATH));
    if (target_os_name.empty()) {
        log().error("get target os name from pev.conf failed");
        return false;
    }
    // The files the boot carries over come from a pre-upgrade that finished; the switch needs a
    // whole backup to go back to.
    if (refuses_workspace(workspace, false) || !store_holds_whole_backup(std::string(COMMON_PEV_CONF_PATH)))
        return rebuild_boot_failed();
    // The record cannot be copied, so the actors share this local. initrd_name and vmlinuz_name
    // stay absent until RebuildInitramfsActor writes them for UpdateGrubActor.
    UpgradeArgs record;
    record.target_os_dir = workspace;
    record.tool_path = tool_path;
    record.src_os_type = src_os_type;
    record.target_os_name = target_os_name;
    if (!run_pair_steps<UpgradeArgs>(record, {run_pair_actor<RebuildInitramfsActor>, run_pair_actor<UpdateGrubActor>,
                                              run_pair_actor<RunLevelActor>}))
        return rebuild_boot_failed();
    return true;
}

// Overrides the tool_path that the base took from kwargs, so a caller's value has no effect in
// this workflow.
DoUpgradeInTree::DoUpgradeInTree(const DoUpgradeArgs& kwargs) : DoUpgradeBase(kwargs) {
    tool_path = std::string(COMMON_TOOL_PATH);
}

// target_os_dir is an output of this call: it is overwritten with the configured workspace, even
// if that turns out empty and the run fails.
std::optional<bool> DoUpgradeInTree::run() {
    return rebuild_boot_in_tree(target_os_dir, tool_path);
}

// The first failing check decides the advice: without a pev-upgrade folder it is to run
// pre-upgrade "first", while a folder lacking its completion record means "again".
std::optional<NoNewTree> no_new_tree(const std::string& workspace, bool needs_kernel) {
    if (!fs::isdir(workspace))
        return NoNewTree{"the workspace " + workspace + " is no folder", false, {}};
    if (!fs::isdir(fs::join(workspace, "pev-upgrade")))
        return NoNewTree{"the workspace " + workspace + " holds no pev-upgrade folder of a pre-upgrade", false, {}};
    if (!base::tree_record::present(workspace))
        return NoNewTree{base::tree_record::state("the workspace", workspace), true, {}};
    if (std::optional<std::string> refused = base::store_owner::tree_refusal("the workspace", workspace))
        return NoNewTree{*refused, true, {}};
    // Another file system is refused when a kernel is needed, and also without that need if bind
    // is not empty; with needs_kernel false and an empty bind the checks go on.
    if (const std::optional<OtherFileSystem> other = workspace_file_system_refusal(workspace))
        if (needs_kernel || !other->bind.empty())
            return NoNewTree{
                "the workspace " + workspace + " " + other->why(), true,
                " with the workspace in " + std::string(COMMON_PEV_CONF_PATH) + " set to " + other->instead};
    if (needs_kernel) {
        const std::string modules = fs::resolve_below(fs::abspath(workspace), "lib/modules");
        // An existing but empty folder counts as no kernel, the same as a missing one. isdir comes
        // first so that listdir is not called on a path that is no folder.
        if (!fs::isdir(modules) || fs::listdir(modules).empty())
            return NoNewTree{
                "the new system in " + workspace + " has no kernel in " + fs::join(workspace, "lib/modules"),
                false,
                {}};
    }
    // The new system was laid from the host as pre-upgrade read it.
    if (std::optional<std::string> changed = host_record::changes(workspace))
        return NoNewTree{*changed, true, {}};
    return std::nullopt;
}

bool refuses_workspace(const std::string& workspace, bool needs_kernel) {
    const std::optional<NoNewTree> missing = no_new_tree(workspace, needs_kernel);
    if (!missing)
        return false;
    // For a workspace /ws that is no folder the line reads "the workspace /ws is no folder: run
    // pre-upgrade first; nothing is changed".
    log().error("%s: run pre-upgrade %s%s; nothing is changed", missing->why, missing->unfinished ? "again" : "first",
                missing->with);
    return true;
}

bool rebuild_boot_in_tree(std::string& target_os_dir, const std::string& tool_path) {
    target_os_dir = get_work_space_from_pev_conf(std::string(COMMON_PEV_CONF_PATH));
    if (target_os_dir.empty()) {
        log().error("get workspace failed");
        return false;
    }
    // Nothing is made in the workspace before a whole new system is known to be there.
    if (refuses_workspace(target_os_dir, true))
        return rebuild_boot_failed();
    // The backup is tested before the first actor because UpgradePrepareActor already removes and
    // rewrites a folder in the tree.
    if (!store_holds_whole_backup(std::string(COMMON_PEV_CONF_PATH)))
        return rebuild_boot_failed();
    // Only two keys are set; src_os_type and target_os_name stay absent on this path.
    UpgradeArgs record;
    record.target_os_dir = target_os_dir;
    record.tool_path = tool_path;
    if (!run_steps<UpgradeArgs>(record, {run_flag_actor<UpgradePrepareActor>, run_flag_actor<BootCheckActor>,
                                         run_flag_actor<DoRebuildBoot>}))
        return rebuild_boot_failed();
    return true;
}

}  // namespace vx::upgrade::perform_uplift
