// The adapt actor of the nobarrier scene: removes the mount option nobarrier (also nobarrier=...)
// from the options field of every /etc/fstab entry; an entry whose only option it was gets
// "defaults". Only the options field changes: the other fields and every separator stay, comment
// lines stay. The table is replaced through a temporary file and a rename after a backup copy
// (FSTAB_FILE_NAME + BACKUP_SUFFIX) was written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct NobarrierAdaptActor : BaseCheckActor {
    static constexpr std::string_view class_name = "NobarrierAdaptActor";
    static inline const std::string name = "NobarrierAdaptActor";
    static inline const std::string description = "删除'/etc/fstab'文件中的挂载选项nobarrier";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "1";
    static inline const std::string priority = "un_reboot_post_script";
    static inline const std::vector<std::string> task_type{"nobarrier_adapt"};
    static constexpr auto reads = flow::NOTHING;
    static constexpr auto writes = flow::NOTHING;

    static inline std::string FSTAB_FILE_NAME = "/etc/fstab";
    static constexpr std::string_view BACKUP_SUFFIX = ".Velantrimox-upgrade.bak";

    static ReturnMessage run(Node& node);
    // False after an error line when the table cannot be read or replaced (it is then unchanged).
    static bool remove_nobarrier_in_fstab();
    // One line with its line end; lines with fewer than four fields come back unchanged.
    static std::string remove_nobarrier_in_line(const std::string& line);
};

}  // namespace vx::env_check
