/*
 * Registers configuration adapters by comparing the files found in the adapter folders with a
 * compiled-in table of units. A folder's entries act as switches: a unit is loaded when its folder
 * holds a root-owned entry of its name that is not on the black list. ingest_every_shim() runs
 * this for the common folder and then for the folder of the running distribution, and each unit
 * found adds its adapter class to the same Register.
 */
#include "collect/setting_mirror/base_config_adapter/shim_planner/ingest_every_shim.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/common_config_adapter/account_steward_shim.hpp"
#include "collect/setting_mirror/common_config_adapter/bootmenu_shim.hpp"
#include "collect/setting_mirror/common_config_adapter/mounttable_shim.hpp"
#include "collect/setting_mirror/common_config_adapter/pwhash_shim.hpp"
#include "collect/setting_mirror/common_config_adapter/remoteshell_shim.hpp"
#include "collect/setting_mirror/deb_config_adapter/net_setting_shim.hpp"
#include "collect/setting_mirror/deb_config_adapter/remoteshell_setting_shim.hpp"
#include "collect/setting_mirror/deb_config_adapter/volgroup_shim.hpp"
#include "collect/setting_mirror/host.hpp"
#include "collect/setting_mirror/pkgfile_setting_adapter/net_setting_shim.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

std::string unit_dir(std::string_view name) {
    return base::fs::join(on_host(ADAPTER_BASE_DIR), name);
}

// The user name of the owner of `path`, links followed.
std::string owner_name(const std::string& path) {
    struct stat st {};
    // stat follows links, so for a link the owner of its target counts, and a dangling link
    // throws.
    if (::stat(path.c_str(), &st) != 0)
        throw base::fs::OsError(errno, path);
    // getpwuid returns a pointer to static storage that a later call may overwrite; the returned
    // string is a copy of the name.
    const passwd* pw = ::getpwuid(st.st_uid);
    if (pw == nullptr)
        throw std::runtime_error("getpwuid(): uid not found: " + std::to_string(st.st_uid));
    return pw->pw_name;
}

bool black_listed(std::string_view name) {
    for (std::string_view entry : BLACK_LIST) {
        // The entry's full name has to match, suffix included, since the caller asks before
        // cutting the suffix off.
        if (entry == name)
            return true;
    }
    return false;
}

std::string set_text(const std::set<std::string>& names) {
    // An empty set is written like Python's, since "{}" would read as an empty dictionary there.
    if (names.empty())
        return "set()";
    std::vector<std::string> parts;
    for (const std::string& name : names)
        parts.push_back(base::text::repr(name));
    return "{" + base::text::join(", ", parts) + "}";
}

}  // namespace

std::string COMMON_ADAPTER_DIR() {
    return unit_dir(COMMON_ADAPTER_DIR_NAME);
}
std::string DEB_ADAPTER_DIR() {
    return unit_dir(DEB_ADAPTER_DIR_NAME);
}
std::string RPM_ADAPTER_DIR() {
    return unit_dir(RPM_ADAPTER_DIR_NAME);
}

const std::vector<AdapterUnit>& adapter_units() {
    // Building the table registers nothing; each function acts only when import_adapter() calls
    // load. net_setting_shim stands here twice, for the DEB and the RPM folder, so a unit is
    // identified by folder and name together.
    static const std::vector<AdapterUnit> units{
        {COMMON_ADAPTER_DIR_NAME, "account_steward_shim",
         [](Register& r) { r.register_(adapter_class<common_adapter::UserManagerAdapter>("UserManagerAdapter")); }},
        {COMMON_ADAPTER_DIR_NAME, "mounttable_shim",
         [](Register& r) { r.register_(adapter_class<common_adapter::FstabAdapter>("FstabAdapter")); }},
        {COMMON_ADAPTER_DIR_NAME, "bootmenu_shim",
         [](Register& r) { r.register_(adapter_class<common_adapter::GrubAdapter>("GrubAdapter")); }},
        {COMMON_ADAPTER_DIR_NAME, "remoteshell_shim",
         [](Register& r) { r.register_(adapter_class<common_adapter::SshdAdapter>("SshdAdapter")); }},
        {COMMON_ADAPTER_DIR_NAME, "pwhash_shim",
         [](Register& r) { r.register_(adapter_class<common_adapter::ShadowAdapter>("ShadowAdapter")); }},
        {DEB_ADAPTER_DIR_NAME, "net_setting_shim",
         [](Register& r) { r.register_(adapter_class<deb::NetworkAdapter>("NetworkAdapter")); }},
        {DEB_ADAPTER_DIR_NAME, "volgroup_shim",
         [](Register& r) { r.register_(adapter_class<deb::LVMAdapter>("LVMAdapter")); }},
        {DEB_ADAPTER_DIR_NAME, "remoteshell_setting_shim",
         [](Register& r) { r.register_(adapter_class<deb::SshdConfigAdapter>("SshdConfigAdapter")); }},
        {RPM_ADAPTER_DIR_NAME, "net_setting_shim",
         [](Register& r) { r.register_(adapter_class<rpm::NetworkAdapter>("NetworkAdapter")); }},
    };
    return units;
}

std::string qualified_unit_name(std::string_view dir_path, std::string_view unit) {
    // Only the last folder of the path enters the name: "/x/deb/" with unit "u" ends in ".deb.u".
    // Trailing slashes are cut first so that the folder name is what remains as the last part.
    return "src.collect.setting_mirror.base_config_adapter." + base::fs::basename(base::text::rstrip(dir_path, "/")) +
           "." + std::string(unit);
}

void import_adapter(const std::string& dir_path, Register& registry, const std::vector<AdapterUnit>& units) {
    // A folder that does not exist means no adapters from there, not an error.
    if (!base::fs::exists(dir_path))
        return;
    std::vector<std::string> entries = base::fs::listdir(dir_path);
    // Sorting gives the warnings below a stable order, whatever order the file system lists the
    // entries in.
    std::sort(entries.begin(), entries.end());
    std::set<std::string> names;
    for (const std::string& entry : entries) {
        // The black list is asked first, so the owner of a listed entry is not looked up. An
        // exception from owner_name() leaves before any unit of this folder is loaded, because
        // loading starts only after the whole scan.
        if (black_listed(entry) || owner_name(base::fs::join(dir_path, entry)) != "root") {
            LOG().warning("file will not import, cause file " + entry + " in black list or the owner is not root.");
            continue;
        }
        // The name is cut at the first occurrence of the suffix. An entry with the suffix and one
        // without it can give the same name; the set merges them, so the unit is loaded once.
        const std::size_t suffix = entry.find(UNIT_SUFFIX);
        names.insert(suffix == std::string::npos ? entry : entry.substr(0, suffix));
    }
    LOG().info("import model list is " + set_text(names) + ".");
    const std::string folder = base::fs::basename(base::text::rstrip(dir_path, "/"));
    for (const std::string& name : names) {
        const std::string qualified = qualified_unit_name(dir_path, name);
        const AdapterUnit* found = nullptr;
        for (const AdapterUnit& unit : units) {
            // The folder must match too, or the RPM folder could pick the DEB unit of the same
            // name.
            if (unit.directory == folder && unit.name == name) {
                found = &unit;
                break;
            }
        }
        // An entry without a table row is only warned about, and the remaining names are still
        // tried.
        if (found == nullptr) {
            LOG().warning("import module " + qualified + " error,because No module named " +
                          base::text::repr(qualified) + ".");
            continue;
        }
        found->load(registry);
        LOG().info("import " + qualified + " success.");
    }
}

void ingest_every_shim(Register& registry, const std::vector<AdapterUnit>& units) {
    // The common units are registered before those of the distribution. Any release id other than
    // Ubuntu's takes the RPM folder.
    import_adapter(COMMON_ADAPTER_DIR(), registry, units);
    if (running_release().id == common::UBUNTU)
        import_adapter(DEB_ADAPTER_DIR(), registry, units);
    else
        import_adapter(RPM_ADAPTER_DIR(), registry, units);
}

}  // namespace vx::collect::setting_mirror
