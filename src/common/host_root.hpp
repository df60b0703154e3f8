// Where the programs find the host's fixed files. Every fixed absolute path that a part reads or
// writes on the running host ("/boot", "/opt/pev", "/etc/os-release", "/etc/netplan/", ...) can go
// through on_host(), which places it below host_root(). The root is empty (the real paths) except
// in tests, which point it at a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx::common {

// The folder that stands for "/" (empty: "/" itself). Tests set it; nothing else does.
std::filesystem::path& host_root();
// `absolute_path` below host_root(), as text; a trailing "/" is kept.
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

}  // namespace vx::common
