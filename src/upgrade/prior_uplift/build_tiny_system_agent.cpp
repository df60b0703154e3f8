/*
 * Verifies the listed packages, then moves the whole process into rpm_dir so that the bare file
 * names of the list resolve there, and installs them through cat, xargs and rpm. A failed check
 * returns before the working folder changes.
 */
#include "upgrade/prior_uplift/build_tiny_system_agent.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/prior_uplift/package_digests.hpp"

namespace vx::upgrade::prior_uplift {

namespace {

// Changes the folder of the whole process, not of one command; child programs inherit it.
void change_dir(const std::string& path) {
    if (::chdir(path.c_str()) != 0)
        throw base::fs::OsError(errno, path);
}

}  // namespace

CreateMiniOsActor::CreateMiniOsActor(const UpgradeActorArgs& args)
    : BaseUpgradeActor(args), rpm_dep_path(UpgradeActorArgs::text(args.rpm_dep_path)) {}

bool CreateMiniOsActor::_check_rpm_sha256() {
    const std::vector<std::string> rpms = base::text::splitlines(base::fs::read_file(rpm_dep_path));
    // An empty list is a failure, as rpm would be started without a package.
    if (rpms.empty()) {
        log().error("get rpms fail from " + rpm_dep_path);
        return false;
    }
    if (!check_package_digests(*this, rpms))
        return false;
    log().info("rpms sha256 check success, num: " + std::to_string(rpms.size()));
    return true;
}

bool CreateMiniOsActor::run() {
    log_stage_start("create_mini_os", COMMON_CREATE_MINI_OS_STAGE);
    log().info("start to install rpm and its dependency to create mini os");
    if (!_check_rpm_sha256())
        return false;
    // cat opens rpm_dep_path after this change, so a relative list path would be looked up in
    // rpm_dir and no longer where the check read it.
    change_dir(rpm_dir);
    // One package file a line, each after "--": a name never splits at a blank or reads as an option.
    const int status = Command::run_mult_cmd_wirte_file(
        {{"cat", rpm_dep_path}, {"xargs", "-d", "\n", "rpm", "-ivh", "--root=" + target_os_dir, "--"}}, STDOUT);
    change_dir(workspace);
    if (status == 0) {
        log().info("create mini os done");
        return true;
    }
    log().error("create mini os failed");
    return false;
}

}  // namespace vx::upgrade::prior_uplift
