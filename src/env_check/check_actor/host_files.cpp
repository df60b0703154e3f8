#include "env_check/check_actor/host_files.hpp"

#include "common/constants/paths.hpp"

namespace vx::env_check {

std::filesystem::path& host_root() {
    static std::filesystem::path root;
    return root;
}

std::string on_host(std::string_view absolute_path) {
    return common::rooted(host_root(), absolute_path).string();
}

HostRootScope::HostRootScope(std::filesystem::path root) : old_(host_root()) {
    host_root() = std::move(root);
}

HostRootScope::~HostRootScope() {
    host_root() = old_;
}

common::os_release::Record host_release() {
    return common::os_release::platform_release(on_host(common::os_release::OS_RELEASE_PATH));
}

std::string distribution_id() {
    return host_release().id;
}

std::string distribution_version() {
    return host_release().version_id;
}

}  // namespace vx::env_check
