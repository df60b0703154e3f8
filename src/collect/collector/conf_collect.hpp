// The collector behind conf-collect: the service units of installed packages, the kernel,
// network and mount-table configuration, saved as cfgfile_gather_result.json in the task
// directory and packed with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "collect/collect_datastruct/config_collect_data.hpp"
#include "collect/collector/collect_base.hpp"
#include "collect/collector/config/config_collect_base.hpp"

namespace vx::collect {

class ConfCollect : public CollectBase {
  public:
    static constexpr std::string_view COLLECT_TYPE = CFGFILE_GATHER;
    static constexpr std::string_view RESULT_FILE = "cfgfile_gather_result.json";

    // A collector of the given kind, made with the collection's OS name and architecture.
    using CollectorFactory =
        std::function<std::unique_ptr<ConfigCollectBase>(const std::string& os_name, const std::string& arch)>;
    struct Collectors {
        CollectorFactory rpm_service, kernel, network, fstab;
        // RpmServiceCollect, KernelConfigCollect, NetworkConfigCollect, FstabConfigCollect.
        static Collectors defaults();
    };

    // A non-empty `os_name` replaces the detected name in memory (base_info.json, written by
    // the base, keeps the detected one).
    explicit ConfCollect(const std::string& os_name, const CollectLocations& locations = {},
                         Collectors collectors = Collectors::defaults());

    void collect() override;
    void _save_result();

    ConfigCollectData cfgfile_gather_results;
    std::string os_name;
    std::string arch;

  private:
    Collectors collectors_;
};

}  // namespace vx::collect
