/*
 * Keeps no result here: id and version each call host_release anew, which resolves the release
 * path below the current host root.
 */
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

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
