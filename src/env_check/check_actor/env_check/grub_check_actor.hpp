// The GRUB 2 files of a host upgraded by the package manager: grub.cfg where the firmware type
// puts it, a grubenv that can take a variable, and a first boot entry (as grubby lists it) whose
// kernel and initial RAM disk exist. Other schemes pass without looking.
//
// The environment block is never edited: the real file must be writable in place, and the
// set-and-remove test of a variable runs on a copy in a temporary folder (with
// /usr/bin/grub2-editenv when the host has it, otherwise by the block's own rules).
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "env_check/actor_common_methods/scene_support.hpp"
#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

inline constexpr int OLD_UPGRADE_VERSION = 1;
inline constexpr std::string_view COMMON_OS_RELEASE_PATH = "/etc/os-release";

// A GRUB environment block: "# GRUB Environment Block\n", "name=value\n" lines, "#" padding to
// the file's size. Returns false when `block` is not one, or has no room for `assignment` + "\n"
// (the block keeps its size); otherwise the block with the variable set (replacing an existing
// one of the same name).
bool envblk_set(std::string& block, std::string_view assignment);
// Removes the variable `var_name`; false when `block` is not an environment block.
bool envblk_unset(std::string& block, std::string_view var_name);

struct GrubCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "GrubCheckActor";
    static inline const std::string name = "GrubCheckActor";
    static inline const MarkedKey description{"GrubCheckActor_description"};
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "11.7";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};

    static ReturnMessage run(Node& node);
    // (grub.cfg, grubenv, "") or, when the second is empty, (reason, "", solution).
    static std::tuple<std::string, std::string, std::string> get_grub_cfg_file();
    // (reason, solution), both empty when the block takes a variable.
    static std::pair<std::string, std::string> check_grubenv_format(const std::string& grub_env_path);
    // (reason, solution), both empty when the first entry is complete. grubby output without an
    // "index=0" line throws std::runtime_error.
    static std::pair<std::string, std::string> check_grub_cfg(const std::string& grub_file_path);
    // The value of `keyname` in a KEY=value file (read_file_to_dict with "="), read under
    // common::os_release::grub_key_reading ("" when missing or empty); ID "rhel" reads as "redhat".
    static std::string get_key_value_from_file(const std::string& path, const std::string& keyname);
};

}  // namespace vx::env_check
