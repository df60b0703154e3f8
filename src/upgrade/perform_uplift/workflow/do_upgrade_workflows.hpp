// The four boot-rebuild workflows of the upgrade stage, made by the stage entrance from one
// DoUpgradeArgs record (upgrade/common/stage_flow.hpp runs their actors):
//   SUSE11, CENTOS6  RebuildInitramfsActor, UpdateGrubActor, RunLevelActor, each made from the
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
// actor, a workspace with no new system (no folder, no pev-upgrade folder, no kernel below
// lib/modules) ends it with "<why>: run pre-upgrade first; nothing is changed" and
// "rebuild boot failed", the workspace untouched; so does a store without a whole backup
// (store_holds_whole_backup): the switch always has one to go back to.
bool rebuild_boot_in_tree(std::string& target_os_dir, const std::string& tool_path);

// Why the workspace holds no new system that a pre-upgrade laid out, or nothing: a workspace that
// is no folder, holds no pev-upgrade folder, or no kernel below lib/modules. Reads only.
std::optional<std::string> no_new_tree(const std::string& workspace);

}  // namespace vx::upgrade::perform_uplift
