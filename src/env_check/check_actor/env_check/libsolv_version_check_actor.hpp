// The pre-upgrade check that on CentOS and RHEL 8 hosts the target repository's newest libsolv
// is at least the installed one. The repository's primary databases are fetched into the node's
// scratch folder; a source that yields no primary database fails the check.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"
#include "uplift_probe/check/version_rules.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"

namespace vx::env_check {

// Distribution identifier -> version prefix that needs the check.
inline const std::map<std::string, std::string> BLACKLIST{{"centos", "8"}, {"rhel", "8"}};

struct LibsolvUpgradeCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "LibsolvUpgradeCheckActor";
    static inline const std::string name = "LibsolvUpgradeCheckActor";
    static constexpr MarkedKey description{"LibsolvUpgradeCheckActor"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "98";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::node("repo_info.baseurl"), flow::optional("id"),
                                      flow::optional("ip_address")};
    static constexpr auto writes = flow::NOTHING;

    // An empty map stands for no version.
    using VersionRecord = std::optional<probe::check::VersionMap>;

    static ReturnMessage run(Node& node);
    static std::pair<VersionRecord, ReturnMessage> get_local_libsolv_version();
    static std::pair<VersionRecord, ReturnMessage> get_libsolv_version_by_repodata(
        const std::vector<std::string>& baseurl_lists, const std::string& repodata_file_path);
    static std::vector<probe::database::PrimaryPackages> search_all_packages_by_name(const std::string& shortname,
                                                                                     const std::string& db_path);
    static probe::check::VersionMap get_max_pkg_version(const VersionRecord& max_pkg_version,
                                                        const probe::database::PrimaryPackages& item);

    static std::pair<std::string, ReturnMessage> create_store_repodata_path(const Node& node);
    static void delete_store_repodata_path(const std::string& repodata_file_path);

    static std::vector<std::string> split_epoch(const std::optional<std::string>& epoch);
    static std::vector<std::string> split_version(const std::optional<std::string>& version);
    // Normalises both records (an epoch of "0" alone goes; a release missing on one side clears
    // both) and compares them.
    static bool compare_version(probe::check::VersionMap& target_version, std::string_view symbol,
                                probe::check::VersionMap& src_version);
};

// {'epoch': [...], 'version': [...], 'release': [...]} for log lines; {} for no version.
std::string version_record_text(const LibsolvUpgradeCheckActor::VersionRecord& record);

}  // namespace vx::env_check
