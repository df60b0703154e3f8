// The list of the old system's package paths that pre-upgrade leaves in the new tree for the boot
// switch (NEW_TREE/.pev_package_paths, first line "pev-package-paths 1", then one path a line).
// The switch carries into the new system, live and at boot, what the host holds that no path of
// the list names; where the new tree has an entry of its own at such a path, the new tree's wins.
// So the configuration sync lays no copy of such an entry of the host's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::collect::setting_mirror {

inline constexpr std::string_view PACKAGE_PATHS_NAME = ".pev_package_paths";
inline constexpr std::string_view PACKAGE_PATHS_HEADER = "pev-package-paths 1";

class SwitchPackagePaths {
  public:
    // The list in `target_os`; none when it is missing, a link, or does not begin with its header
    // line (no switch reads that tree as it is). Errors reading it are base::fs::OsError.
    static std::optional<SwitchPackagePaths> read(const std::string& target_os);

    // Whether `path` (absolute, normalized) lies in one of the trees that the switch leaves whole
    // where the host has them (/home, /root, /srv, /mnt, /media, /tmp): there the new tree's
    // entry stays in the workspace, and a copy stands in no one's way.
    static bool in_left_tree(const std::string& path);

    // Whether an old package owns the absolute path `path` (normalized), or a package path lies
    // below it (the switch goes into such a folder rather than carrying it whole).
    bool packaged(const std::string& path) const;

  private:
    std::vector<std::string> sorted_;
};

}  // namespace vx::collect::setting_mirror
