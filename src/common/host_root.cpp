/*
 * Maps fixed absolute paths below one process-wide root, which a HostRootScope swaps for its
 * lifetime.
 */
#include "common/host_root.hpp"

#include "common/constants/paths.hpp"

namespace vx::common {

std::filesystem::path& host_root() {
    static std::filesystem::path root;
    return root;
}

std::string on_host(std::string_view absolute_path) {
    std::string path = rooted(host_root(), absolute_path).string();
    if (!absolute_path.empty() && absolute_path.back() == '/' && (path.empty() || path.back() != '/'))
        path += '/';
    return path;
}

// The old root is saved before the body replaces it, so nested scopes unwind correctly.
HostRootScope::HostRootScope(std::filesystem::path root) : old_(host_root()) {
    host_root() = std::move(root);
}

HostRootScope::~HostRootScope() {
    host_root() = old_;
}

}  // namespace vx::common
