#include "collect/setting_mirror/deb_config_adapter/rsync_copy.hpp"

#include <stdexcept>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/host.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::deb {

void rsync_into(const std::string& target_os, std::string_view source, std::string_view destination, bool into_folder,
                const std::string& success) {
    const std::string host_source = on_host(source);
    if (!base::fs::exists(host_source))
        return;
    std::string dest = base::fs::resolve_below(target_os, destination);
    if (into_folder) {
        base::fs::make_dirs(dest, 0755);
        dest += "/";
    }
    const std::vector<std::string> cmd{std::string(RSYNC), "-a", "-I", host_source, dest};
    if (const auto error = run_copy(cmd, dest))
        throw std::runtime_error("the copy " + argv_text(cmd) + " failed: " + *error);
    common::CLIENT_LOG().info(success);
}

}  // namespace vx::collect::setting_mirror::deb
