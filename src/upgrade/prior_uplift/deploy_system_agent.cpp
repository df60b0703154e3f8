/*
 * Checks the packages from outside the new tree through rpm_dir, then has rpm install them from
 * inside it, where the same step is addressed as /pev-upgrade/rpms.
 */
#include "upgrade/prior_uplift/deploy_system_agent.hpp"

#include "base/fs.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/prior_uplift/package_digests.hpp"
#include "uplift_probe/download/package_folder.hpp"

namespace vx::upgrade::prior_uplift {

bool InstallOsActor::_check_rpm_sha256() {
    std::vector<std::string> names;
    try {
        names = probe::download::PackageFolder(rpm_dir).package_names();
    } catch (const base::fs::OsError& e) {
        // The error is logged and names stays empty, so the empty-list test below turns it into a
        // failure.
        log().error(std::string("cannot read the package folder: ") + e.what());
    }
    if (!check_package_digests(*this, names))
        return false;
    if (names.empty()) {
        log().error("get rpm list fail");
        return false;
    }
    log().info("rpms sha256 check success, num: " + std::to_string(names.size()));
    return true;
}

bool InstallOsActor::run() {
    log_stage_start("install_os", COMMON_INSTALL_OS_STAGE);
    log().info("start to install all rpm exclude rpm");
    if (!_check_rpm_sha256())
        return false;
    // The shell inside the new tree expands the *, so that tree must already hold bash and rpm. A
    // missing status compares unequal to 0 and counts as a failure.
    const std::optional<int> status = Command::run_single_cmd_wirte_file(
        {"chroot", target_os_dir, "/usr/bin/bash", "-c", "rpm -ivh --reinstall /pev-upgrade/rpms/*"}, STDOUT);
    if (status == 0) {
        log().info("install os done");
        return true;
    }
    log().error("install os failed");
    return false;
}

}  // namespace vx::upgrade::prior_uplift
