/*
 * Flattens the three optional keys into plain strings, so an absent key and an empty one look the
 * same to derived workflows.
 */
#include "upgrade/perform_uplift/workflow/do_upgrade_base.hpp"

namespace vx::upgrade::perform_uplift {

DoUpgradeBase::DoUpgradeBase(const DoUpgradeArgs& kwagrs)
    : workspace(kwagrs.workspace.value_or(std::string())),
      tool_path(kwagrs.tool_path.value_or(std::string())),
      src_os_type(kwagrs.src_os_type.value_or(std::string())) {}

}  // namespace vx::upgrade::perform_uplift
