// Where the configuration sync finds the running host's own files (the netplan and interface
// files, /etc/lvm, the saved bridge map, the release files, the adapter unit folders), and the
// release of the running system.
#pragma once

#include "common/host_root.hpp"
#include "common/os_release.hpp"

namespace vx::collect::setting_mirror {

using common::host_root;
using common::HostRootScope;
using common::on_host;

// The running distribution below host_root(): its os-release file, else /etc/SuSE-release, else
// /etc/redhat-release.
inline common::os_release::Record running_release() {
    return common::os_release::running_release(host_root().string());
}

}  // namespace vx::collect::setting_mirror
