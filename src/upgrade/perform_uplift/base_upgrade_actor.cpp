/*
 * Fills the actor's own strings from the record once, at construction, so derived actors can read
 * plain members.
 */
#include "upgrade/perform_uplift/base_upgrade_actor.hpp"

namespace vx::upgrade::perform_uplift {

BaseUpgradeActor::BaseUpgradeActor(const UpgradeArgs& args)
    : target_os_dir(UpgradeArgs::text_or_empty(args.target_os_dir)),
      tool_path(UpgradeArgs::text_or_empty(args.tool_path)),
      src_os_type(UpgradeArgs::text_or_empty(args.src_os_type)) {}

}  // namespace vx::upgrade::perform_uplift
