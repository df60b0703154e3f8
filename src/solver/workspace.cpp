#include "solver/workspace.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/folder_guard.hpp"
#include "base/fs.hpp"

namespace vx::solver {
namespace {

std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

}  // namespace

const Workspace& Workspace::tool() {
    // The tool's own folders under /opt (the check writes below /opt/Velantrimox-upgrade,
    // the collection below /opt/Velantrimox-client) and root's home, also at their real paths
    // (an /opt that is a link to another folder); a sibling that only shares the name's
    // beginning (/opt/VelantrimoxEvil, /rootfs) is not part of it.
    static const Workspace workspace{base::guard::solver_work_roots()};
    return workspace;
}

std::optional<std::string> resolve_in_workspace(const char* path, const Workspace& workspace) {
    if (path == nullptr || std::strlen(path) > kMaxPathLength) {
        std::fprintf(stderr, "invalid path %s\n", path != nullptr ? path : "(null)");
        return std::nullopt;
    }
    const std::string text(path);
    std::string compared;  // the resolved text held against the workspace
    std::string location;  // where the path itself lies
    if (auto resolved = real_path(text)) {
        compared = *resolved;
        location = *resolved;
    } else {
        const auto slash = text.rfind('/');
        if (slash == std::string::npos) {
            std::fprintf(stderr, "check the dir for path %s failed\n", path);
            return std::nullopt;
        }
        const std::string last = text.substr(slash + 1);
        auto folder = real_path(text.substr(0, slash));
        if (!folder || last.empty() || last == "." || last == "..") {
            std::fprintf(stderr, "path %s is invalid\n", path);
            return std::nullopt;
        }
        compared = *folder;
        location = (*folder == "/" ? std::string() : *folder) + "/" + last;
    }
    for (const auto& root : workspace.roots) {
        if (base::fs::is_within(compared, root)) {
            return location;
        }
    }
    std::fprintf(stderr, "realpath: %s for path: %s not in the workspace\n", path, compared.c_str());
    return std::nullopt;
}

bool CheckPathValid(const char* path, const Workspace& workspace) {
    return resolve_in_workspace(path, workspace).has_value();
}

}  // namespace vx::solver
