// The four boot-rebuild workflows of the upgrade stage, made by the stage entrance from one
// DoUpgradeArgs record (upgrade/common/stage_flow.hpp runs their actors):
//   SUSE11, CENTOS6  a workspace that a finished pre-upgrade laid out (refuses_workspace, no
//                    kernel needed) and a whole backup, then
//                    RebuildInitramfsActor, UpdateGrubActor, RunLevelActor, each made from the
//                    record the previous one handed back: target_os_dir (the entrance's workspace),
//                    tool_path, src_os_type and target_os_name of /etc/pev/pev.conf.
//   UBUNTU, OTHERS   UpgradePrepareActor, BootCheckActor, DoRebuildBoot, all made from one record:
//                    target_os_dir (the workspace of /etc/pev/pev.conf, read by run() itself) and
//                    tool_path "/tools".
// run() is false after "<action_name> failed" and "rebuild boot failed" at the first failing actor,
// or after "get target os name from pev.conf failed" / "get workspace failed" before any actor.
#pragma once

#include <optional>
#include <string>

#include "upgrade/perform_uplift/workflow/do_upgrade_base.hpp"

namespace vx::upgrade::perform_uplift {

// The SUSE 11 and CentOS 6 shape.
class DoUpgradeWithRecord : public DoUpgradeBase {
  public:
    explicit DoUpgradeWithRecord(const DoUpgradeArgs& kwargs) : DoUpgradeBase(kwargs) {}
    std::optional<bool> run() override;
};

// The Ubuntu and other sources' shape.
class DoUpgradeInTree : public DoUpgradeBase {
  public:
    explicit DoUpgradeInTree(const DoUpgradeArgs& kwargs);
    std::optional<bool> run() override;

    std::string target_os_dir;
};

class DoUpgradeForSuse11 : public DoUpgradeWithRecord {
  public:
    using DoUpgradeWithRecord::DoUpgradeWithRecord;
};
class DoUpgradeForCentos6 : public DoUpgradeWithRecord {
  public:
    using DoUpgradeWithRecord::DoUpgradeWithRecord;
};
class DoUpgradeForUbuntu : public DoUpgradeInTree {
  public:
    using DoUpgradeInTree::DoUpgradeInTree;
};
class DoUpgradeForOthers : public DoUpgradeInTree {
  public:
    using DoUpgradeInTree::DoUpgradeInTree;
};

// UpgradePrepareActor, BootCheckActor and DoRebuildBoot over `target_os_dir` (the workspace of
// /etc/pev/pev.conf, set here; "get workspace failed" when there is none) and `tool_path`; false
// after "<action_name> failed" and "rebuild boot failed" at the first failing actor. Before any
// actor, a workspace with no whole new system (refuses_workspace) ends it with "rebuild boot
// failed", the workspace untouched; so does a store without a whole backup
// (store_holds_whole_backup): the switch always has one to go back to.
bool rebuild_boot_in_tree(std::string& target_os_dir, const std::string& tool_path);

// Why the workspace holds no whole new system that a pre-upgrade laid out: `why`, and whether a
// pre-upgrade began there and did not finish (`unfinished`: run it again, not first), and what that
// run must be given instead (`with`: " with the workspace in ... set to ...", or empty).
struct NoNewTree {
    std::string why;
    bool unfinished = false;
    std::string with;
};

// Why the workspace holds no whole new system, in this order: it is no folder, it holds no
// pev-upgrade folder, it holds no completion record of a pre-upgrade that finished
// (base/tree_record.hpp; unfinished), the workspace, a folder above it or that record is not
// root's alone (base::store_owner::tree_refusal; unfinished), or, with `needs_kernel` (a tree that
// the switch at boot takes), it lies on another file system than the root (unfinished, `with` a
// workspace on the root's file system: an upgrade cannot mend that), or no kernel below lib/modules.
// Nothing when it holds one. Reads only.
std::optional<NoNewTree> no_new_tree(const std::string& workspace, bool needs_kernel = true);

// no_new_tree as the upgrade stage refuses with it: false when the workspace holds a whole new
// system, else true after the ERROR line "<why>: run pre-upgrade first (again, when unfinished)<with>;
// nothing is changed".
bool refuses_workspace(const std::string& workspace, bool needs_kernel);

}  // namespace vx::upgrade::perform_uplift
