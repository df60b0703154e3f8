// Finds and loads the configuration adapter units. A unit is an adapter compiled into the program
// and named in adapter_units(); it loads (registers its class) only when its unit folder holds a
// root-owned file of its name ("<unit>.unit"), so the files installed decide which adapters run.
// The common folder is loaded first, then the folder of the running system's family.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/setting_mirror/base_config_adapter/shim_planner/register.hpp"

namespace vx::collect::setting_mirror {

// The installed folder that holds the three unit folders (below host_root()).
inline constexpr std::string_view ADAPTER_BASE_DIR =
    "/usr/lib/Velantrimox-upgrade/collect/setting_mirror/base_config_adapter";
inline constexpr std::string_view COMMON_ADAPTER_DIR_NAME = "common_config_adapter";
inline constexpr std::string_view DEB_ADAPTER_DIR_NAME = "deb_config_adapter";
inline constexpr std::string_view RPM_ADAPTER_DIR_NAME = "pkgfile_setting_adapter";
// The ending of a unit file's name.
inline constexpr std::string_view UNIT_SUFFIX = ".unit";
// Names in a unit folder that are never loaded: the boot-loader adapter's template.
inline constexpr std::string_view BLACK_LIST[] = {"grub_template"};

std::string COMMON_ADAPTER_DIR();
std::string DEB_ADAPTER_DIR();
std::string RPM_ADAPTER_DIR();

// One adapter unit: its folder's last name, its own name, and what loading it does.
struct AdapterUnit {
    std::string_view directory;
    std::string_view name;
    std::function<void(Register&)> load;
};

// Every unit the program holds.
const std::vector<AdapterUnit>& adapter_units();

// "src.collect.setting_mirror.base_config_adapter.<folder>.<unit>".
std::string qualified_unit_name(std::string_view dir_path, std::string_view unit);

// Loads the units of one folder, names sorted, into `registry`. Entries black-listed or not
// owned by root are skipped with a warning; a name without a unit gives the warning "import
// module ... error,because No module named '...'.". A missing folder is skipped silently. An entry
// whose owner cannot be read (a dangling link, an unknown owner id) throws.
void import_adapter(const std::string& dir_path, Register& registry = register_func(),
                    const std::vector<AdapterUnit>& units = adapter_units());

// The common folder, then the Ubuntu folder on an Ubuntu host or the rpm-family folder elsewhere.
void ingest_every_shim(Register& registry = register_func(), const std::vector<AdapterUnit>& units = adapter_units());

}  // namespace vx::collect::setting_mirror
