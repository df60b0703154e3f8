// The backup path set: the system folders of the upgrade scheme plus the user's backup folders
// (bak_dir), less the folders to leave out (ignored_dir), reduced to the fewest existing real
// paths, in ascending order.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr std::array<std::string_view, 5> BASE_CHECK_PATH_LIST_SCHEME_1{"/boot", "/etc", "/usr", "/var", "/run"};
inline constexpr std::array<std::string_view, 9> BASE_CHECK_PATH_LIST_SCHEME_2{
    "/boot", "/etc", "/usr", "/var", "/opt", "/lib", "/lib64", "/bin", "/sbin"};

// Throws std::invalid_argument when bak_dir or ignored_dir is present but not a text (null
// counts as absent), and the path reduction's file-system errors.
std::vector<std::string> backup_path_set(const Node& node);

}  // namespace vx::env_check
