// Where the boot, kernel and post-upgrade actors find the host's fixed files, and the host's
// release as they read it.
//
// Every fixed absolute path these actors read or write ("/boot", "/opt/pev", "/etc/os-release",
// "/usr/sbin/grubby", ...) goes through on_host(), which places it below host_root(). The root is
// empty (the real paths) except in tests, which point it at a temporary folder.
#pragma once

#include <string>

#include "common/host_root.hpp"
#include "common/os_release.hpp"

namespace vx::env_check {

// The host root of common (host_root, on_host, HostRootScope), under this area's names.
using common::host_root;
using common::HostRootScope;
using common::on_host;

// The running distribution as the platform reader (common::os_release::platform_release) reads
// on_host("/etc/os-release"): the id in lower case with blanks as "_" ("" when unknown) and the
// version ("VERSION_ID", "" when unknown).
common::os_release::Record host_release();
std::string distribution_id();
std::string distribution_version();

}  // namespace vx::env_check
