// The pre-rollback actor that clears the immutable ('i') and append-only ('a') attributes of the
// live system's paths inside the trees the backup store holds (the store's entry N stands for
// /N), the excluded folders cut out: the folders on the way down to an excluded folder are listed
// one level each and their other entries scanned on their own, so an excluded tree is never
// scanned. lsattr -aR lists each tree of the scan list (sorted); once every tree is scanned,
// chattr -i and chattr -a clear each path found, and each path still there is read back: one that
// still carries 'i' or 'a' (or whose attributes cannot be read) fails the step, named; one that
// vanished meanwhile is ignored. A failed scan clears nothing.
//
// It reads store_path and exclude_dir_list (an absent store path fails the step) and writes no
// key. A store or a folder on the way to an excluded folder that cannot be listed leaves run() as
// base::fs::OsError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

// The path of one lsattr output line that shows 'i' or 'a': the line's first word is the
// attribute field (it begins with "-"), the rest after the blanks is the path (it begins with
// "/"); nothing for any other line (a folder's heading, an empty line).
std::optional<std::string> frozen_path_of_line(std::string_view line);
// Whether what is at `path` (not followed when it is a link) carries 'i' or 'a'; false when
// nothing is there any more; nothing when its attributes cannot be read.
std::optional<bool> carries_frozen_attribute(const std::string& path);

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

    // The trees to scan: "/" + each entry of the store but its completion record, the excluded
    // folders cut out.
    std::vector<std::string> get_scan_dir_list(const std::string& store_path,
                                               const std::vector<std::string>& exclude_dir_list);
    // The paths that replace `base_dir` in the scan so that `exclude_dir` below it is left out.
    std::vector<std::string> get_all_sub_dir(const std::string& base_dir, const std::string& exclude_dir);
    void back_track_sub_dir(std::vector<std::string>& sub_dir_result_list, const std::string& root_dir,
                            const std::vector<std::string>& sub_dir_name_list, std::size_t index);

    RollbackArgs& actor_kwargs;
};

}  // namespace vx::upgrade::pre_rollback
