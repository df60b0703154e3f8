// Loads the adapter units and runs every registered adapter in registration order; an adapter
// that fails is logged and the next one runs.
#pragma once

#include <string>
#include <vector>

#include "collect/setting_mirror/base_config_adapter/shim_planner/ingest_every_shim.hpp"
#include "collect/setting_mirror/base_config_adapter/shim_planner/register.hpp"

namespace vx::collect::setting_mirror {

class AdapterScheduler {
  public:
    AdapterScheduler(std::string target_os_dir, std::string os_back_dir, std::string default_config_result,
                     Register& registry = register_func(), const std::vector<AdapterUnit>& units = adapter_units());

    // ingest_every_shim(), then _run_adapter().
    void start();
    // Makes and runs each registered adapter: "Running Adapter:NAME", then "Successfully executed
    // Adapter:NAME" or, for a failure, the error "Adapter NAME running error,reason is ....".
    void _run_adapter();

    // The registry names of the adapters that failed, in the order they ran.
    const std::vector<std::string>& failed() const { return failed_; }

    const std::string target_os_dir;
    const std::string os_back_dir;
    const std::string default_config_result;

  private:
    Register& registry_;
    const std::vector<AdapterUnit>& units_;
    std::vector<std::string> failed_;
};

}  // namespace vx::collect::setting_mirror
