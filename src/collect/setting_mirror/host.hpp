// Where the configuration sync finds the running host's own files (the netplan and interface
// files, /etc/lvm, the saved bridge map, the release files, the adapter unit folders), and the
// release of the running system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx::collect::setting_mirror {

// The folder that stands for "/" when the host's fixed files are read (empty: "/" itself). Tests
// set it; nothing else does.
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

// The identifier ("ubuntu", "sles", "centos", ...) and version of the running distribution; both
// empty when no release file names them.
struct Release {
    std::string id;
    std::string version;
};
Release running_release();

}  // namespace vx::collect::setting_mirror
