/*
 * Loads the adapter units into a registry, then makes and runs one adapter for each entry. The
 * registry and the unit list are held by reference, so both must outlive the scheduler.
 */
#include "collect/setting_mirror/base_config_adapter/shim_planner/shim_planner.hpp"

#include <exception>

#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

AdapterScheduler::AdapterScheduler(std::string target_os_dir_, std::string os_back_dir_,
                                   std::string default_config_result_, Register& registry,
                                   const std::vector<AdapterUnit>& units)
    : target_os_dir(std::move(target_os_dir_)),
      os_back_dir(std::move(os_back_dir_)),
      default_config_result(std::move(default_config_result_)),
      registry_(registry),
      units_(units) {}

void AdapterScheduler::start() {
    ingest_every_shim(registry_, units_);
    _run_adapter();
}

void AdapterScheduler::_run_adapter() {
    // The loop walks the registry's own vector, so an adapter must not register a new name while
    // it runs.
    for (const auto& [name, adapter_class] : registry_.items()) {
        LOG().info("Running Adapter:" + name);
        try {
            // Making the adapter is inside the try as well, so a constructor that throws counts as
            // a failure of that adapter.
            adapter_class.make(target_os_dir, os_back_dir)->run();
        } catch (const std::exception& e) {
            LOG().error("Adapter " + name + " running error,reason is " + e.what() + ".");
            failed_.push_back(name);
            continue;
        }
        LOG().info("Successfully executed Adapter:" + name);
    }
}

}  // namespace vx::collect::setting_mirror
