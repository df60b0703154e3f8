// Fails the pre-upgrade check when a file or folder of the backup path set carries the
// immutable ("i") or append-only ("a") attribute, as `lsattr -aR` lists them. A listing that
// cannot be completed (a non-zero status or the time limit) fails the check too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

struct PathAttributeScanCheckActor : BaseCheckActor {
    static constexpr std::string_view class_name = "PathAttributeScanCheckActor";
    static inline const std::string name = "PathAttributeScanCheckActor";
    static inline const std::string level = "High";
    static constexpr std::string_view sort = "6.1";
    static inline const std::string priority = "mandatory";
    static inline const std::vector<std::string> task_type{std::string(TaskType::PRE_SYSTEM_UPGRADE)};
    static constexpr std::array reads{flow::optional("upgrade_scheme"), flow::optional("bak_dir"),
                                      flow::optional("ignored_dir")};
    static constexpr auto writes = flow::NOTHING;

    static ReturnMessage run(Node& node);

    struct Scan {
        // "[<attrs> <real path>]," entries in ascending order, joined.
        std::string failing_entries;
        // Scan paths whose listing did not end with status 0.
        std::vector<std::string> unlisted;
        bool passed() const { return failing_entries.empty() && unlisted.empty(); }
    };
    static Scan _check_attribute(const std::vector<std::string>& scan_path_list);

    // The attribute field and the path of one listing line, or nothing for a heading, a blank
    // line or a line without a path.
    static std::optional<std::pair<std::string, std::string>> parse_line(const std::string& line);
};

}  // namespace vx::env_check
