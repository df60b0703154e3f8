/*
 * Decides a policy for each installed file by comparing it with the pooled files of all target
 * packages, whichever package ships them. The target pass sorts the target paths into lists by
 * flag and turns these and the gathered facts into lookup sets. The source pass then walks the
 * installed packages, asks those sets about each path and appends one entry per package to the
 * shared record. The sets are built once, between the passes, so a list changed later has no
 * effect on the decisions.
 */
#include "collect/pkgfile_setting/config_check_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "collect/pkgfile_setting/rule_lists.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::pkgfile_setting {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// Items that are no text are skipped, and a value that is no array gives an empty list.
std::vector<std::string> text_list(const json::Value& value) {
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (const json::Value& item : value) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

ConfigCheckFile::ConfigCheckFile(std::string check_result_path, std::string pkg_dir, CheckPlaces places)
    : ConfigFileCheck(std::move(check_result_path), std::move(pkg_dir), std::move(places)),
      deleted_list(DELETED_LIST()) {}

// The source pass reads only what the target pass indexed. Run first, it would find no path
// shipped by any target and mark configuration files "delete".
void ConfigCheckFile::run() {
    LOG().info("collect dest pkg config fileflags");
    collect_dest_pkg_config_information();
    LOG().info("collect dest pkg config policy");
    collect_src_pkg_config_policy();
    _write_result();
}

void ConfigCheckFile::collect_dest_pkg_config_information() {
    for (const PackageFiles& package : target_packages) {
        for (const PackageFile& file : package.files) {
            if (file.flags == RPMFILE_NONE)
                dest_pkg_info.normal_file.push_back(file.path);
            else if ((file.flags & RPMFILE_GHOST) != 0)
                new_ghost.push_back(file.path);
            else if ((file.flags & RPMFILE_NOREPLACE) != 0)
                dest_pkg_info.noreplace_config_file.push_back(file.path);
            else if ((file.flags & RPMFILE_CONFIG) != 0)
                dest_pkg_info.config_file.push_back(file.path);
        }
    }
    index_facts();
}

void ConfigCheckFile::index_facts() {
    // Needs the plain list form of src_changed_config. The map form would give an empty list, and
    // no file would count as changed.
    index_.changed = PathSet(text_list(setting_probe.src_changed_config));
    index_.same = PathSet(same_config_list);
    index_.soft_links = PathSet(soft_link_list);
    index_.old_ghost = PathSet(old_ghost);
    index_.new_ghost = PathSet(new_ghost);
    index_.config = PathSet(dest_pkg_info.config_file);
    index_.noreplace = PathSet(dest_pkg_info.noreplace_config_file);
    index_.normal = PathSet(dest_pkg_info.normal_file);
}

void ConfigCheckFile::collect_src_pkg_config_policy() {
    for (const PackageFiles& package : installed_packages) {
        json::Value file_list = new_file_list();
        for (const PackageFile& file : package.files) {
            // stat follows links, so a link to a folder is left out like a folder. When stat
            // fails, for example because the file is gone, the path still gets a policy.
            struct stat st {};
            if (::stat(on_disk(file.path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            get_config_policy(file.path, file_list, file.flags);
        }
        add_src_config_file_info(package.label, file_list);
    }
}

// The first matching case decides: the deleted list beats the retain list, and both beat the
// flags. Only the last two cases can add to rpm_save, through get_config_default_info. A file with
// both configuration flags is filed as no-replace.
void ConfigCheckFile::get_config_policy(const std::string& filepath, json::Value& file_list, std::uint32_t fileflags) {
    const auto& retained = initial_retain_list();
    if (matches_deleted_list(filepath)) {
        file_list["noreplace_config_file"][filepath] = std::string(ConfigCheckData::DELETE);
    } else if (std::find(retained.begin(), retained.end(), filepath) != retained.end()) {
        // The old system's own version of these system files is the new system's: no save copy.
        file_list["noreplace_config_file"][filepath] = std::string(ConfigCheckData::RETAIN);
    } else if (fileflags == RPMFILE_NONE) {
        // An empty policy means no decision, and the path is then left out of the map altogether.
        const std::string policy = get_normal_default_info(filepath);
        if (!policy.empty())
            file_list["normal_file"][filepath] = policy;
    } else if ((fileflags & RPMFILE_NOREPLACE) != 0) {
        file_list["noreplace_config_file"][filepath] = get_config_default_info(filepath);
    } else if ((fileflags & RPMFILE_CONFIG) != 0) {
        file_list["config_file"][filepath] = get_config_default_info(filepath);
    }
}

// For a changed file that targets ship only as configuration file, an equal default gives "retain"
// and a new default gives "overwrite" with the path in rpm_save. An unchanged file is overwritten
// without being listed, as its content is the old default.
std::string ConfigCheckFile::get_config_default_info(const std::string& rpm_file) {
    const bool changed = index_.changed.contains(rpm_file);
    // A path that an installed package flags as ghost is never listed, whatever policy it gets.
    auto save = [&] {
        if (!index_.old_ghost.contains(rpm_file))
            setting_probe.rpm_save.push_back(rpm_file);
    };
    // Has to come before the next test: ghost paths are in none of the three shipped sets unless
    // another target package ships them too, and would otherwise be "delete".
    if (index_.new_ghost.contains(rpm_file))
        return std::string(ConfigCheckData::RETAIN);
    if (!index_.config.contains(rpm_file) && !index_.noreplace.contains(rpm_file) &&
        !index_.normal.contains(rpm_file)) {
        if (changed)
            save();
        return std::string(ConfigCheckData::DELETE);
    }
    // A link is overwritten even when it counts as changed, and is not listed in rpm_save.
    if (index_.soft_links.contains(rpm_file))
        return std::string(ConfigCheckData::OVERWRITE);
    // When some target also ships the path as a file without flags, the equal default does not
    // help: the file is overwritten and listed.
    if (changed && index_.same.contains(rpm_file) && !index_.normal.contains(rpm_file))
        return std::string(ConfigCheckData::RETAIN);
    if (changed)
        save();
    return std::string(ConfigCheckData::OVERWRITE);
}

// Covers files that were plain before and are configuration files in the target. A changed one is
// kept if a target ships it as no-replace, whatever its default, or as configuration file with the
// same default.
std::string ConfigCheckFile::get_normal_default_info(const std::string& filepath) const {
    const bool in_config = index_.config.contains(filepath);
    const bool in_noreplace = index_.noreplace.contains(filepath);
    if (!in_config && !in_noreplace)
        return "";
    if (!index_.changed.contains(filepath))
        return "";
    if (in_noreplace)
        return std::string(ConfigCheckData::RETAIN);
    if (in_config && index_.same.contains(filepath))
        return std::string(ConfigCheckData::RETAIN);
    return "";
}

void ConfigCheckFile::add_src_config_file_info(const std::string& src_rpm_name, const json::Value& file_list) {
    if (src_rpm_name.empty())
        return;
    // Reserved packages get no entry, even when policies were decided for their files.
    for (const std::string& reserved : reserved_pkg) {
        if (reserved == src_rpm_name)
            return;
    }
    // A package whose three maps are all empty is left out of the record.
    bool any = false;
    for (const std::string_view key : FILE_LIST_KEYS) {
        const auto it = file_list.find(std::string(key));
        if (it != file_list.end() && !it->empty())
            any = true;
    }
    if (!any)
        return;
    setting_probe.add_src_to_dest_information(src_rpm_name, json::Value(""), file_list);
}

}  // namespace vx::collect::pkgfile_setting
