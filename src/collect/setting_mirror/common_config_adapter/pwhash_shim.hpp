// The password entries of the new system tree: the backup's etc/shadow merged into the new tree's,
// one line per user name, the old system's entry winning. Entries are copied whole and never
// logged. The backup's users come first in its order, then the new tree's own in theirs.
#pragma once

#include <string>
#include <vector>

#include "base/record.hpp"
#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::common_adapter {

class ShadowAdapter : public BaseConfigAdapter {
  public:
    ShadowAdapter(const std::string& target_os, const std::string& backup_dir);
    // No new file: the backup's is copied in; no backup file: nothing is written.
    void run() override;

    // User name (the text before the first ":") to its whole line, ended by a line feed; a later
    // line of a name wins in the earlier one's place. Blank lines are left out.
    static base::OrderedMap<std::string> _split_shadow(const std::vector<std::string>& contents);

    const std::string target_os;
    const std::string backup_dir;
    const std::string shadow = "etc/shadow";
};

}  // namespace vx::collect::setting_mirror::common_adapter
