#include "kiv/check/check_stage.hpp"

#include "kiv/check/check_chroot_path_space.hpp"
#include "kiv/check/check_ipaddr.hpp"
#include "kiv/check/check_key_file.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/workflow/run_state.hpp"

namespace vx::kiv {

std::vector<HostCheck> check_stage_checks() {
    const std::string facts(COMMON_CHECK_RESULT_PATH);
    return {
        {"network", [facts](const Args&) { return check_network_config(facts); }},
        {"key file", [facts](const Args&) { return check_key_file(facts); }},
        {"fstab nesting", [](const Args&) { return check_dir_in_fstab(); }},
        {"chroot path", [](const Args& args) { return args.chroot != "install" || get_chroot_path_space(args); }},
    };
}

bool run_check_stage(const Args& args, const std::vector<HostCheck>& checks) {
    run_state().start_check_time = now_seconds();
    log().info(std::string(COMMON_CHECK_STAGE));
    bool passed = true;
    for (const HostCheck& check : checks) {
        if (!check.run(args)) {
            log().error("%s check failed", check.name);
            passed = false;
        }
    }
    return passed;
}

}  // namespace vx::kiv
