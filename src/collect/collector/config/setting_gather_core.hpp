// The collecting operations of the configuration collectors, over the lists of
// ConfigCollectBase: named files and folders, wildcard patterns and commands, each turned into
// ConfigData entries of collect_result (a key written again keeps its place and takes the new
// entry). Nothing here stops for a single path or command: problems are logged or skipped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "collect/collector/config/config_collect_base.hpp"

namespace vx::collect {

class SettingGatherCore : public ConfigCollectBase {
  public:
    // The installed package that owns a file, else the path itself.
    using PackageOfFile = std::function<std::string(const std::string& path)>;

    SettingGatherCore(std::string os_name, std::string arch);

    // Every existing file that `file_paths` names, directly or below a named folder (all
    // depths); an entry that is neither a file nor a folder gives the info line
    // "can not read content for file <entry>".
    void _get_conf_by_file(const std::vector<std::string>& file_paths);
    // Each pattern's matches (wildcards within one path component, hidden names only for
    // patterns that spell the dot, in file-system order) handed to _get_conf_by_file.
    void _get_conf_by_glob(const std::vector<std::string>& file_paths);
    // Each command line run (split at white space, no shell); its standard output split at
    // line feeds, under the words joined by single blanks.
    void _get_conf_by_cmd(const std::vector<std::string>& cmds);

    // The paths of a pattern's matches.
    static std::vector<std::string> expand_pattern(const std::string& pattern);

    // Defaults to the rpm lookup of the collection tools.
    PackageOfFile package_of_file;
};

}  // namespace vx::collect
