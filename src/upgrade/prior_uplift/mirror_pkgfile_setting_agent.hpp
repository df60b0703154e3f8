// The pre-upgrade actor, last on every source type, that starts the client's package
// configuration collection and application for the new tree, and on SUSE Linux Enterprise 11
// saves the map of network bridges to their ports.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

struct CollectByPackageRow {
    std::string_view os_id;
    std::array<std::string_view, 2> version_prefixes;
};
// Release id -> version prefixes whose configuration check runs per package.
inline constexpr std::array<CollectByPackageRow, 1> COLLECT_BY_PACKAGE_SYSTEM{{{"centos", {"7", "8"}}}};

// The configuration check's level for a source release: "package" where os_id has a row above and
// os_version begins with one of its prefixes, "file" elsewhere.
std::string config_check_level(const std::string& os_id, const std::string& os_version);

class SyncRpmConfigActor : public BaseUpgradeActor {
  public:
    // os_id and os_version from the running system's release files (os-release, else
    // /etc/SuSE-release or /etc/redhat-release).
    explicit SyncRpmConfigActor(const UpgradeActorArgs& args);

    // (interface, bridge) of every port that `brctl show` lists, in output order; empty after
    // "brctl show fail, failed reason: <error>".
    static std::vector<std::pair<std::string, std::string>> get_bridge_interface_mapping();
    // "package" where os_id has a row above and os_version begins with one of its prefixes,
    // "file" elsewhere.
    std::string get_config_policy_collect_type() const;
    // The map as its file holds it: one compact JSON object, ASCII, no line end.
    static std::string bridge_map_text(const std::vector<std::pair<std::string, std::string>>& mapping);

    // The line that names, before the policy is applied, how many changed settings files of the
    // host it replaces by the new system's defaults and which (pkgfile_setting::replaced_by_default
    // of the policy record at `record_path`), or why that is not known.
    static std::string replaced_settings_line(const std::string& record_path);

    bool run() override;

    std::string check_result_path;
    std::string os_id;
    std::string os_version;
};

}  // namespace vx::upgrade::prior_uplift
