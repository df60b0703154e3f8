// The target system check: the target repository, whose metadata the upgrade check of the job
// left on disk, must hold Tessarion or a distribution built on it that the white list names. The
// evidence is the dist tag that the repository's package files carry in their names and the NAME
// of the os-release file inside the release packages of the white-listed distributions that the
// repository holds; one white-list row must admit both.
//
// A release package comes from the network unverified: it is fetched into a private temporary
// folder of its own (removed when its attempt ends, on an interrupt too) and its payload is
// unpacked there under the rules of common::secure_tar, so a member that is absolute, holds "..",
// or is a link or device leading out of that folder is refused before anything is written. A
// release package that fails never drops the names that others gave. The user part of every URL
// logged is masked.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/constants/paths.hpp"
#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

// One distribution: the name of its release package, the NAME of that package's os-release and
// the dist tag its package file names carry.
struct WhiteListRow {
    std::string_view rpm_name;
    std::string_view name;
    std::string_view dist;
};

// Tessarion first, then the distributions of other vendors built on it.
extern const std::array<WhiteListRow, 21> WHITE_LIST;

// "Verifying the Upgrade Compliance of the Target System"
class TargetOsCheckActor : public BaseUpgradeActor {
  public:
    // The installed places unless a test points elsewhere; temp_dir empty: the system's
    // temporary folder ($TMPDIR, else /tmp).
    struct Places {
        std::string uplift_probe_debug_dir{common::UPLIFT_PROBE_DEBUG_DIR};
        std::filesystem::path config_dir{common::VL_CONFIG_CONFIG_DIR};
        std::filesystem::path temp_dir{};
    };

    explicit TargetOsCheckActor(const UpgradeActorArgs& args);
    TargetOsCheckActor(const UpgradeActorArgs& args, Places places);

    // The whole check; false after the reason is logged. Errors of the database layer, of
    // url_path.json and of const.conf pass.
    bool run() override;

    // True when one row's tag begins `dist` (or else `dist_standby`) and its name is one of
    // `release_name_list` exactly.
    bool is_compliance(const std::vector<std::string>& release_name_list, const std::string& dist,
                       const std::string& dist_standby) const;

    // ---- the dist tags of the repository's packages
    // <debug dir>/<job_id>/dest_data/source when it is a folder, else "" after the reason.
    std::string get_repo_data_base_dir() const;
    // Every entry named "*primary.sqlite" below repo_data_base_dir (a folder's own before those
    // of its sub-folders, links to folders not entered), absolute; empty after an error line.
    std::vector<std::string> get_all_primary_sqlite_path() const;
    static std::vector<std::string> get_all_target_os_rpm_name(
        const std::vector<std::string>& primary_sqlite_path_list);
    // The most frequent third and fourth "."-separated fields from the end.
    std::pair<std::string, std::string> get_pkg_dist(const std::vector<std::string>& all_rpm_name_list) const;
    using DistPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
    static DistPair get_single_pkg_dist(const std::string& pkg_name);
    // A value with the most occurrences (of several, the one seen first); "" for none.
    static std::string get_largest_dist(const std::vector<std::string>& dists);

    // ---- the names of the release packages
    // The distinct NAME values of the white-listed release packages that the repositories hold.
    std::vector<std::string> get_release_package_os_release_name(
        const std::vector<std::string>& primary_sqlite_path_list);
    std::vector<std::string> get_release_package_download_url(
        const std::vector<std::string>& primary_sqlite_path_list) const;
    static std::string get_download_url(const std::string& primary_sqlite_path, const std::string& rpm_short_name,
                                        const base::json::Value& repo_url_json_data);
    // wget into `download_dir` (1000 s); false after a warning that names the cause as
    // upgrade-check names it ("connection refused by HOST: ..."). A run whose every release
    // package failed says the first cause in its white-list line.
    bool download_release_package(const std::string& download_url, const std::string& download_dir) const;
    using NamePair = std::pair<bool, std::optional<std::string>>;
    // The package's payload unpacked securely beside it, then its etc/os-release read.
    static NamePair get_release_pkg_os_release_name(const std::string& release_pkg_path);
    // The first `NAME="..."` of the file, up to the line's last double quote.
    static NamePair get_release_name_value(const std::string& os_release_path);

    std::vector<WhiteListRow> white_list;
    std::string repo_data_base_dir;
    std::string repo_url_json_path;

  private:
    Places places_;
    // The causes of the failed release package fetches of this run.
    mutable std::vector<std::string> fetch_failures_;
};

}  // namespace vx::upgrade::prior_uplift
