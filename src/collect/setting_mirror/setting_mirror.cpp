/*
 * Applies the default configuration to an upgraded system tree in two phases: the package
 * configuration policy, or just the retained system files on Ubuntu, and then the configuration
 * adapters. Both phases get the same three paths. Problems that need not stop the work are
 * collected as text and raised together at the end, so one unreadable policy file does not keep
 * the adapters from running.
 */
#include "collect/setting_mirror/setting_mirror.hpp"

#include <exception>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/base_config_adapter/shim_planner/shim_planner.hpp"
#include "collect/setting_mirror/host.hpp"
#include "collect/setting_mirror/plain_setting_mirror.hpp"
#include "collect/setting_mirror/replaced_settings.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

ConfigSync::ConfigSync(std::string target_os_dir_, std::string os_back_dir_, std::string default_config_result_)
    : target_os_dir(std::move(target_os_dir_)),
      os_back_dir(std::move(os_back_dir_)),
      default_config_result(std::move(default_config_result_)) {}

bool ConfigSync::run() {
    if (!base::fs::isdir(target_os_dir))
        throw common::BaseCustomException("The new system directory " + target_os_dir + " is not a directory.");
    // realpath follows symbolic links, so a directory that merely links to / is refused as well as
    // / itself.
    if (base::fs::realpath(target_os_dir) == "/")
        throw common::BaseCustomException("The new system directory " + target_os_dir +
                                          " is the running system's root; nothing is applied.");
    std::vector<std::string> failures;
    if (running_release().id != common::UBUNTU) {
        NormalConfigSync policy(target_os_dir, os_back_dir, default_config_result);
        policy.run();
        if (policy.load_error())
            failures.push_back("the default configuration policy file could not be read (" + *policy.load_error() +
                               ")");
        // The first boot of the new system and pre-upgrade's closing line name what was replaced.
        try {
            // The record needs policy.saved(), so it comes after policy.run(). A failure here
            // joins the list instead of leaving run(), and the adapters still get their turn.
            replaced_settings::write_record(target_os_dir, policy.saved(), default_config_result);
        } catch (const std::exception& e) {
            failures.push_back(std::string("the record of the replaced settings files could not be written (") +
                               e.what() + ")");
        }
    } else {
        NormalConfigSync(target_os_dir, os_back_dir, default_config_result).keep_retained_system_files();
    }
    AdapterScheduler scheduler(target_os_dir, os_back_dir, default_config_result);
    scheduler.start();
    // start() has to come first, since failed() is read for what went wrong during it.
    if (!scheduler.failed().empty())
        failures.push_back("adapters failed: " + base::text::join(", ", scheduler.failed()));
    if (!failures.empty()) {
        const std::string message =
            "The default configuration was applied incompletely: " + base::text::join("; ", failures) + ".";
        LOG().error(message);
        throw common::BaseCustomException(message);
    }
    return true;
}

}  // namespace vx::collect::setting_mirror
