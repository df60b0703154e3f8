// The folders the solver programs may read from and write to.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx::solver {

// Paths longer than this are refused, and texts built from paths are held to it.
inline constexpr std::size_t kMaxPathLength = 4096;

struct Workspace {
    // Folders without a trailing "/"; a path lies in the workspace when it
    // resolves to one of them or to something below one of them.
    std::vector<std::string> roots;

    // The tool's own workspace: /opt/Velantrimox, /opt/Velantrimox-upgrade,
    // /opt/Velantrimox-client and /root, each also at its real path.
    static const Workspace& tool();
};

// Resolves `path` the way the workspace check does and gives the resolved
// location of the path itself (for a path whose last component does not
// exist yet: its resolved folder joined with that component), or no value
// with a message on standard error when the path is refused.
std::optional<std::string> resolve_in_workspace(const char* path, const Workspace& workspace);

// true when the path resolves inside the workspace; otherwise false, with a
// message on standard error.
bool CheckPathValid(const char* path, const Workspace& workspace = Workspace::tool());

}  // namespace vx::solver
