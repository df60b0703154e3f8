// The pre-rollback actor that clears the immutable ('i') and append-only ('a') attributes of the
// live system's paths inside the trees the backup store holds (the store's entry N stands for
// /N), the excluded folders cut out: lsattr -aR lists them, chattr -i and chattr -a clear them.
// It reads store_path and exclude_dir_list ("" / an empty list when absent) and writes no key.
//
// The class and its operations are declared here; the scan itself is not built yet: run()
// answers (false, kwargs) after an error line, so that no workflow goes on as if the attributes
// had been cleared, and the other operations have no definition (a caller fails to link).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

class ImmutablePermissionScanActor : public BaseRollbackActor {
  public:
    explicit ImmutablePermissionScanActor(RollbackArgs& kwargs);

    // chattr -i, then chattr -a on `file_path`.
    static void delete_immutable_permission(const std::string& file_path);
    // (ok, the paths below `scan_dir` that carry 'a' or 'i').
    static std::pair<bool, std::vector<std::string>> scan_dir_immutable_permission(const std::string& scan_dir);
    // Removes from `sub_dir_list` every path at or below a folder of `exclude_dir_list`.
    static void filter_sub_dir(const std::vector<std::string>& exclude_dir_list,
                               std::vector<std::string>& sub_dir_list);

    std::optional<RollbackActorResult> run() override;

    // The trees to scan: "/" + each entry of the store, the excluded folders cut out.
    std::vector<std::string> get_scan_dir_list(const std::string& store_path,
                                               const std::vector<std::string>& exclude_dir_list);
    // The paths that replace `base_dir` in the scan so that `exclude_dir` below it is left out.
    std::vector<std::string> get_all_sub_dir(const std::string& base_dir, const std::string& exclude_dir);
    void back_track_sub_dir(std::vector<std::string>& sub_dir_result_list, const std::string& root_dir,
                            const std::vector<std::string>& sub_dir_name_list, std::size_t index);

    RollbackArgs& actor_kwargs;
};

}  // namespace vx::upgrade::pre_rollback
