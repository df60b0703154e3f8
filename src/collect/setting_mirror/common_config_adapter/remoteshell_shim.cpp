#include "collect/setting_mirror/common_config_adapter/remoteshell_shim.hpp"

#include <stdexcept>
#include <vector>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "common/host_root.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::common_adapter {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

SshdAdapter::SshdAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_), backup_dir(backup_dir_) {}

void SshdAdapter::run() {
    const std::string wants = base::fs::resolve_below(target_os, MULTI_USER);
    const std::string sshd_service_path = base::fs::join(wants, "sshd.service");
    // A link that resolves inside the new root (the running system's files play no part).
    if (base::fs::exists(base::fs::resolve_below(target_os, std::string(MULTI_USER) + "sshd.service")))
        return;
    if (!base::fs::exists(base::fs::resolve_below(target_os, SSHD_SERVICE))) {
        const std::string missing = std::string(SSHD_SERVICE) +
                                    " does not exist in the target system. Check whether openssh-server is installed.";
        // The running system starts sshd: without it the new one would come up unreachable.
        const std::string enabled = common::on_host("/" + std::string(MULTI_USER) + "sshd.service");
        if (!base::fs::lexists(enabled)) {
            // Nothing is lost that the host has now; the stage's closing line warns about it too.
            LOG().warning(missing);
            return;
        }
        LOG().error(missing);
        throw std::runtime_error("sshd is enabled on this system (" + enabled +
                                 ") but the new system has no sshd.service: it would start without SSH; "
                                 "install openssh-server in the new system");
    }
    if (!base::fs::exists(wants))
        base::fs::make_dirs(wants, 0755);
    const std::vector<std::string> cmd{"ln", "-sf", std::string(SSHD_SERVICE), sshd_service_path};
    const Command::Outcome outcome = Command::run_single_cmd_with_status(cmd, false);
    if (outcome.start_failed || outcome.timed_out || outcome.wait_failed || !outcome.status || *outcome.status != 0) {
        const std::string detail = base::text::strip(outcome.err);
        throw std::runtime_error("The link " + sshd_service_path + " of the SSH service could not be made" +
                                 (detail.empty() ? std::string(".") : ": " + detail));
    }
    LOG().info("sync sshd service success");
}

}  // namespace vx::collect::setting_mirror::common_adapter
