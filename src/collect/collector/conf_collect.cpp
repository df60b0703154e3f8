/*
 * Runs four configuration collectors in a fixed order, for service units, kernel, network and
 * mount table, and saves their maps together as one result. The base constructor has already made
 * the task and its directory, so collect() only fills cfgfile_gather_results and hands it over at
 * the end. An exception from one of the collectors leaves collect() before the result is saved.
 */
#include "collect/collector/conf_collect.hpp"

#include "collect/collector/config/rpm_service_collect.hpp"
#include "collect/collector/config/setting_collectors.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

template <class C>
ConfCollect::CollectorFactory factory_of() {
    return [](const std::string& os_name, const std::string& arch) -> std::unique_ptr<ConfigCollectBase> {
        return std::make_unique<C>(os_name, arch);
    };
}

}  // namespace

ConfCollect::Collectors ConfCollect::Collectors::defaults() {
    return {factory_of<RpmServiceCollect>(), factory_of<KernelConfigCollect>(), factory_of<NetworkConfigCollect>(),
            factory_of<FstabConfigCollect>()};
}

ConfCollect::ConfCollect(const std::string& os_name_, const CollectLocations& locations, Collectors collectors)
    : CollectBase(COLLECT_TYPE, locations), collectors_(std::move(collectors)) {
    // The base has filled collect_type by now, so the detected name is at hand when the caller
    // gives none.
    if (!os_name_.empty()) {
        os_name = os_name_;
        collect_type.add_os_name(os_name_);
    } else {
        os_name = collect_type.os_name();
    }
    arch = collect_type.arch();
}

void ConfCollect::collect() {
    cfgfile_gather_results.set_uuid(collect_type.uuid());
    LOG().info("collect rpm service ...");
    // The returned map lives inside a temporary collector that is destroyed at the end of this
    // statement, so the reference must not be kept beyond the setter call. The three statements
    // below work the same way.
    cfgfile_gather_results.set_rpm_service(collectors_.rpm_service(os_name, arch)->get_conf_change());
    LOG().info("collect kernel config ...");
    cfgfile_gather_results.set_kernel_config(collectors_.kernel(os_name, arch)->get_conf_change());
    LOG().info("collect network config ...");
    cfgfile_gather_results.set_network_config(collectors_.network(os_name, arch)->get_conf_change());
    LOG().info("collect fstab config ...");
    cfgfile_gather_results.set_fstab_config(collectors_.fstab(os_name, arch)->get_conf_change());
    _save_result();
}

void ConfCollect::_save_result() {
    _save_collect_result(cfgfile_gather_results, std::string(RESULT_FILE));
}

}  // namespace vx::collect
