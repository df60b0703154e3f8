// Where the boot, kernel and post-upgrade actors find the host's fixed files, and the host's
// release as they read it.
//
// Every fixed absolute path these actors read or write ("/boot", "/opt/pev", "/etc/os-release",
// "/usr/sbin/grubby", ...) goes through on_host(), which places it below host_root(). The root is
// empty (the real paths) except in tests, which point it at a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/os_release.hpp"

namespace vx::env_check {

// The folder that stands for "/" (empty: "/" itself). Tests set it; nothing else does.
std::filesystem::path& host_root();
// `absolute_path` below host_root(), as text.
std::string on_host(std::string_view absolute_path);

// Sets host_root() for the life of the object and puts the old value back afterwards.
class HostRootScope {
  public:
    explicit HostRootScope(std::filesystem::path root);
    ~HostRootScope();
    HostRootScope(const HostRootScope&) = delete;
    HostRootScope& operator=(const HostRootScope&) = delete;

  private:
    std::filesystem::path old_;
};

// The running distribution as the platform reader (common::os_release::platform_release) reads
// on_host("/etc/os-release"): the id in lower case with blanks as "_" ("" when unknown) and the
// version ("VERSION_ID", "" when unknown).
common::os_release::Record host_release();
std::string distribution_id();
std::string distribution_version();

}  // namespace vx::env_check
