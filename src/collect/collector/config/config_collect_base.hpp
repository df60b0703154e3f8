// The base of the configuration collectors: the source OS name and architecture recorded in
// every item, the collected map and the inputs (files, glob patterns, commands) of a collector.
// Each collector supplies get_conf_change(), which fills and returns collect_result.
#pragma once

#include <string>
#include <vector>

#include "collect/collect_datastruct/config_collect_data.hpp"

namespace vx::collect {

class ConfigCollectBase {
  public:
    ConfigCollectBase(std::string os_name, std::string arch) : os_name(std::move(os_name)), arch(std::move(arch)) {}
    virtual ~ConfigCollectBase() = default;

    virtual ConfigDataMap& get_conf_change() = 0;

    std::string os_name;
    std::string arch;
    ConfigDataMap collect_result;
    std::vector<std::string> file_paths;
    std::vector<std::string> glob_files;
    std::vector<std::string> cmd_list;
};

}  // namespace vx::collect
