// The base of the upgrade stage's four boot-rebuild workflows. The stage entrance makes the
// workflow of the source type from one record (workspace, tool_path, src_os_type) and calls its
// run() once.
#pragma once

#include <optional>
#include <string>

namespace vx::upgrade::perform_uplift {

// What the boot-rebuild entrance hands its workflow; a key is absent until set.
struct DoUpgradeArgs {
    std::optional<std::string> workspace;
    std::optional<std::string> tool_path;
    std::optional<std::string> src_os_type;
};

class DoUpgradeBase {
  public:
    // The three keys into the fields of the same names, "" for an absent one; keeps nothing else.
    explicit DoUpgradeBase(const DoUpgradeArgs& kwagrs);
    virtual ~DoUpgradeBase() = default;
    DoUpgradeBase(const DoUpgradeBase&) = delete;
    DoUpgradeBase& operator=(const DoUpgradeBase&) = delete;

    // The base does nothing and gives no result, which the entrance takes for failure; every
    // workflow answers true or false.
    virtual std::optional<bool> run() { return std::nullopt; }

    std::string workspace;
    std::string tool_path;
    std::string src_os_type;
};

}  // namespace vx::upgrade::perform_uplift
