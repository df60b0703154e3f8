// The software collection's cache of repeated lookups, kept for one collection: requirement ->
// package, ELF file -> shared objects it needs, shared-object name -> package. Membership of a
// key makes a hit, whatever its value. Never written.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace vx::collect {

class CollectBackupData {
  public:
    std::unordered_map<std::string, std::string> rpm_require_pkg_name_map;
    std::unordered_map<std::string, std::vector<std::string>> elf_map_so_require;
    std::unordered_map<std::string, std::string> so_name_map_pkg_name;

    void add_rpm_require_map_pkg_name(const std::string& require, std::string pkg_name) {
        rpm_require_pkg_name_map[require] = std::move(pkg_name);
    }
    void add_so_name_map_pkg_name(const std::string& so_name, std::string pkg_name) {
        so_name_map_pkg_name[so_name] = std::move(pkg_name);
    }
    void add_elf_map_so_require(const std::string& elf_path, std::vector<std::string> requires_) {
        elf_map_so_require[elf_path] = std::move(requires_);
    }
};

}  // namespace vx::collect
