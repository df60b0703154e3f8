/*
 * Decides a policy for each file of the source packages named in the software check result,
 * comparing it only with that package's own targets. The constructor validates the names first, so
 * the later passes read them without further type tests. The target pass builds per-package path
 * sets, the source pass turns each path into a set of facts, and a pure function maps those facts
 * to a policy, a file list key and an optional kept copy. A last pass adds the packages with a
 * lower target version, after which the record is written.
 */
#include "collect/pkgfile_setting/config_check_package.hpp"

#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "collect/collect_datastruct/record.hpp"
#include "collect/pkgfile_setting/rule_lists.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::pkgfile_setting {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

constexpr std::string_view CONFIG_KEY = "config_file";
constexpr std::string_view NOREPLACE_KEY = "noreplace_config_file";
constexpr std::string_view NORMAL_KEY = "normal_file";

// A name such as "a-1.rpm" passes and "../a.rpm" fails on the slash. A zero byte is refused
// because a C string call would end the name there.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && !name.starts_with("-");
}

}  // namespace

// Reads nothing but its argument, so each case can be checked on its own. A changed no-replace
// file that a target ships as no-replace with a new default gives "retain" under
// "noreplace_config_file" with copy rpm_new; the same file unchanged gives "overwrite" without a
// copy.
PolicyDecision decide_default_policy(const PolicyFacts& f) {
    using D = ConfigCheckData;
    // Comes before the flags, so even a file without flags is filed under the no-replace key here.
    if (f.retained)
        return {D::RETAIN, NOREPLACE_KEY};
    if (f.flags == ConfigFileCheck::RPMFILE_NONE) {
        if (f.has_target && f.changed && (f.ships_noreplace || (f.ships_config && f.same_default)))
            return {D::RETAIN, NORMAL_KEY};
        return {};
    }
    std::string_view key;
    // The no-replace bit is tested first, so a file with both bits is filed as no-replace.
    if ((f.flags & ConfigFileCheck::RPMFILE_NOREPLACE) != 0)
        key = NOREPLACE_KEY;
    else if ((f.flags & ConfigFileCheck::RPMFILE_CONFIG) != 0)
        key = CONFIG_KEY;
    else
        return {};
    // Missing target information is not the same as a target that ships nothing: here no policy is
    // given, while the next case gives "delete".
    if (!f.has_target)
        return {};
    const KeptCopy unless_ghost_save = f.ghost ? KeptCopy::none : KeptCopy::rpm_save;
    if (!f.ships_config && !f.ships_noreplace && !f.ships_normal)
        return {D::DELETE, key, f.changed ? unless_ghost_save : KeptCopy::none};
    // An unchanged file holds only the old default, so there is no host content to keep aside.
    if (f.link || !f.changed)
        return {D::OVERWRITE, key};
    // The host's file stays in place and the new default goes beside it. With an equal default
    // there is no second version, so the next case keeps no copy.
    if (f.ships_noreplace && !f.same_default)
        return {D::RETAIN, key, f.ghost ? KeptCopy::none : KeptCopy::rpm_new};
    if ((f.ships_config || f.ships_noreplace) && f.same_default)
        return {D::RETAIN, key};
    // Left here are changed files that a target ships as configuration file with a new default, or
    // only as a file without flags.
    return {D::OVERWRITE, key, unless_ghost_save};
}

ConfigCheckPackage::ConfigCheckPackage(std::string check_result_path_, std::string pkg_dir_, CheckPlaces places_)
    : ConfigFileCheck(std::move(check_result_path_), std::move(pkg_dir_), std::move(places_)),
      retain_list(RETAIN_LIST()) {
    src_dest = {};
    const std::string where = base::text::repr(check_result_path);
    for (const json::Value& record : src_to_dest_rpm.is_array() ? src_to_dest_rpm : json::Value::array()) {
        // get_src_to_dest has already refused entries without the two keys.
        const json::Value& src = record["src_pkg"];
        const json::Value& dest = record["dest_pkg"];
        // An empty "dest_pkg" list passes. The inner loop runs over an empty array when the first
        // test fails, so it never walks a value that is no list.
        bool names_ok = src.is_string() && dest.is_array();
        for (const json::Value& name : names_ok ? dest : json::Value::array())
            names_ok = names_ok && name.is_string();
        if (!names_ok) {
            throw ConfigCheckError(fmt::format(
                "The software check result {} holds an entry of \"src_to_dest_pkg\" whose \"src_pkg\" is no text "
                "or whose \"dest_pkg\" is no list of texts; config_result.json is not written.",
                where));
        }
        for (const json::Value& name : dest) {
            if (!plain_file_name(name.get<std::string>())) {
                throw ConfigCheckError(fmt::format(
                    "The software check result {} names the target package file {}, which is no plain file name "
                    "inside the package folder; config_result.json is not written.",
                    where, base::text::repr(name.get<std::string>())));
            }
        }
    }
    // A missing key, or a value that is no list, counts as no such packages. Only a malformed
    // entry inside a list is an error.
    const json::Value low = member_or(check_result, "dest_low_version_pkg", json::Value::array());
    for (const json::Value& entry : low.is_array() ? low : json::Value::array()) {
        // The order matters: the first element is read only once the entry is known to be a list
        // that is not empty.
        if (!entry.is_array() || entry.empty() || !entry[0].is_string()) {
            throw ConfigCheckError(fmt::format(
                "The software check result {} holds an entry of \"dest_low_version_pkg\" that is no list beginning "
                "with a package name; config_result.json is not written.",
                where));
        }
        high_version_pkg_list.push_back(entry[0].get<std::string>());
    }
}

// The source pass depends on the sets made in the target pass. The lower-version packages come
// last and append entries of their own, so a package met in both passes has two entries.
void ConfigCheckPackage::run() {
    LOG().info("collect dest package information");
    get_dest_config_file_info();
    LOG().info("collect config file information");
    get_src_config_file_info();
    get_high_version_pkg_info();
    _write_result();
    LOG().info("Check finished!");
}

void ConfigCheckPackage::get_dest_config_file_info() {
    std::unordered_map<std::string, DestPkgInformation> table;
    for (const PackageFiles& package : target_packages) {
        // The names in "dest_pkg" are package file names, so the label gets the ending:
        // "a-1-1.noarch" is found as "a-1-1.noarch.rpm".
        const std::string key = package.label + ".rpm";
        // A package file whose name is not its own label gives nothing.
        if (!package.file.empty() && package.file != key)
            continue;
        // Starts from an empty entry, so a second package with the same label replaces the first
        // instead of adding to it.
        DestPkgInformation& entry = table[key] = DestPkgInformation{};
        for (const PackageFile& file : package.files) {
            // Ghost has no case of its own here: a ghost file that also has a configuration flag
            // counts as shipped configuration.
            if (file.flags == RPMFILE_NONE)
                entry.normal_file.push_back(file.path);
            else if ((file.flags & RPMFILE_NOREPLACE) != 0)
                entry.noreplace_config_file.push_back(file.path);
            else if ((file.flags & RPMFILE_CONFIG) != 0)
                entry.config_file.push_back(file.path);
        }
    }
    get_dest_pkg_info(table);
}

void ConfigCheckPackage::get_dest_pkg_info(const std::unordered_map<std::string, DestPkgInformation>& dest_file_list) {
    for (const json::Value& record : src_to_dest_rpm.is_array() ? src_to_dest_rpm : json::Value::array()) {
        const std::string src = record["src_pkg"].get<std::string>();
        // The first record of a source package decides; later records with the same name are
        // ignored here.
        if (dest_pkg_info.contains(src))
            continue;
        DestPkgInformation info;
        for (const json::Value& name : record["dest_pkg"]) {
            const auto it = dest_file_list.find(name.get<std::string>());
            // A target name without a listed package adds no paths. The source package still gets
            // its entry below and so counts as having a target, with configuration files found in
            // no list becoming "delete".
            if (it == dest_file_list.end())
                continue;
            const DestPkgInformation& found = it->second;
            info.normal_file.insert(info.normal_file.end(), found.normal_file.begin(), found.normal_file.end());
            info.noreplace_config_file.insert(info.noreplace_config_file.end(), found.noreplace_config_file.begin(),
                                              found.noreplace_config_file.end());
            info.config_file.insert(info.config_file.end(), found.config_file.begin(), found.config_file.end());
        }
        dest_pkg_info.insert_or_assign(src, std::move(info));
    }
    index_facts();
}

// Runs after dest_pkg_info is complete, because facts_of consults only these sets and not the
// lists behind them.
void ConfigCheckPackage::index_facts() {
    index_.retained = PathSet(retain_list);
    std::vector<std::string> changed;
    for (const json::Value& path : setting_probe.src_changed_config) {
        if (path.is_string())
            changed.push_back(path.get<std::string>());
    }
    index_.changed = PathSet(changed);
    index_.same = PathSet(same_config_list);
    index_.ghost = PathSet(old_ghost);
    index_.links = PathSet(soft_link_list);
    // emplace leaves an existing key alone, so without clearing, a second run would keep the old
    // sets.
    index_.dest.clear();
    for (const auto& [src, info] : dest_pkg_info) {
        index_.dest.emplace(
            src, DestIndex{PathSet(info.config_file), PathSet(info.noreplace_config_file), PathSet(info.normal_file)});
    }
}

void ConfigCheckPackage::get_src_config_file_info() {
    for (const json::Value& record : src_to_dest_rpm.is_array() ? src_to_dest_rpm : json::Value::array()) {
        const std::string src = record["src_pkg"].get<std::string>();
        if (src.starts_with("rpm-"))
            continue;
        // As a query naming the package prints it: each installed package of that label.
        for (const PackageFiles& package : installed_packages) {
            if (package.label != src)
                continue;
            // A fresh list for each installed package: two packages with the same label give two
            // entries, not one merged entry.
            json::Value file_list = new_file_list();
            for (const PackageFile& file : package.files) {
                struct stat st {};
                // Only an existing folder is left out. A path that cannot be examined goes on to
                // the decision, so files missing on the host can still get a policy.
                if (::stat(on_disk(file.path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    continue;
                get_config_policy(file.path, file_list, file.flags, src);
            }
            add_src_config_file_info(src, file_list);
        }
    }
}

// Translates set membership into flags and decides nothing itself. The three ships values stay
// false without target information, which is why has_target is passed along separately.
PolicyFacts ConfigCheckPackage::facts_of(const std::string& filepath, std::uint32_t fileflags,
                                         const std::string& src_rpm_name) const {
    PolicyFacts f;
    f.flags = fileflags;
    f.retained = index_.retained.contains(filepath);
    const auto dest = index_.dest.find(src_rpm_name);
    f.has_target = dest != index_.dest.end();
    if (f.has_target) {
        f.ships_config = dest->second.config.contains(filepath);
        f.ships_noreplace = dest->second.noreplace.contains(filepath);
        f.ships_normal = dest->second.normal.contains(filepath);
    }
    f.changed = index_.changed.contains(filepath);
    f.same_default = index_.same.contains(filepath);
    f.ghost = index_.ghost.contains(filepath);
    f.link = index_.links.contains(filepath);
    return f;
}

void ConfigCheckPackage::get_config_policy(const std::string& filepath, json::Value& file_list, std::uint32_t fileflags,
                                           const std::string& src_rpm_name) {
    const PolicyDecision decision = decide_default_policy(facts_of(filepath, fileflags, src_rpm_name));
    // No key is written for an undecided path, so a package with only such paths keeps three empty
    // maps and gets no entry.
    if (decision.policy.empty())
        return;
    file_list[std::string(decision.filed_under)][filepath] = std::string(decision.policy);
    // Each call adds the path once, so a file owned by two packages can be listed twice.
    // replaced_by_default drops such repeats when it reads the record.
    if (decision.copy == KeptCopy::rpm_save)
        setting_probe.rpm_save.push_back(filepath);
    else if (decision.copy == KeptCopy::rpm_new)
        setting_probe.rpm_new.push_back(filepath);
}

void ConfigCheckPackage::add_src_config_file_info(const std::string& src_rpm_name, const json::Value& file_list) {
    if (src_rpm_name.empty())
        return;
    bool any = false;
    // at needs all three keys to be present, which holds for lists that began as new_file_list.
    for (const std::string_view key : FILE_LIST_KEYS)
        any = any || !file_list.at(std::string(key)).empty();
    if (!any)
        return;
    const json::Value* dest = src_dest.find(src_rpm_name);
    setting_probe.add_src_to_dest_information(src_rpm_name, dest != nullptr ? *dest : json::Value(nullptr), file_list);
}

// Neither the changed state nor the target's files are consulted: each configuration file is
// "overwrite", and nothing is added to rpm_save or rpm_new.
void ConfigCheckPackage::get_high_version_pkg_info() {
    for (const std::string& name : high_version_pkg_list) {
        json::Value file_list = new_file_list();
        // As a configuration-file query names them: the label or the bare name of an installed package.
        for (const PackageFiles& package : installed_packages) {
            // Several installed packages can match one bare name. Their files then share one list
            // and end up in a single entry under that name.
            if (package.label != name && package_name_of(package.label) != name)
                continue;
            for (const PackageFile& file : package.files) {
                // A file that also has the no-replace flag is filed under "config_file" here,
                // unlike in the source pass.
                if ((file.flags & RPMFILE_CONFIG) != 0)
                    file_list[std::string(CONFIG_KEY)][file.path] = std::string(ConfigCheckData::OVERWRITE);
            }
        }
        add_src_config_file_info(name, file_list);
    }
}

}  // namespace vx::collect::pkgfile_setting
