/*
 * Finds out which source and target systems are known, where a system's database file lies and
 * what the local system is called, and normalises package file names. Overloads without a path
 * fill in the default location and call the one that takes it. System names come from the database
 * folder when its listing yields both kinds, otherwise from the configuration. Files and rpm
 * queries are read through the check side's command runner.
 */
#include "uplift_probe/tool/utils.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "common/os_release.hpp"
#include "uplift_probe/component/command.hpp"

namespace vx::probe {

namespace bfs = base::fs;
namespace text = base::text;
using common::BaseCustomException;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

// Accepts a name that stays a single path step. A NUL is refused because system calls end a path
// there, so the path opened would differ from the one checked.
bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

OsNameLists get_src_and_target_os_name_form_config() {
    return get_src_and_target_os_name_form_config(std::filesystem::path(common::VL_CONFIG_CONFIG_DIR));
}

OsNameLists get_src_and_target_os_name_form_config(const std::filesystem::path& config_dir) {
    std::vector<std::string> sources = text::split(read_config("os_name", "src_os_name", config_dir), ",");
    std::vector<std::string> targets = text::split(read_config("os_name", "target_os_name", config_dir), ",");
    return {std::move(sources), std::move(targets)};
}

OsNameLists get_src_and_target_os_name() {
    return get_src_and_target_os_name(std::filesystem::path(common::DATABASE_DIR),
                                      std::filesystem::path(common::VL_CONFIG_CONFIG_DIR));
}

OsNameLists get_src_and_target_os_name(const std::filesystem::path& database_dir,
                                       const std::filesystem::path& config_dir) {
    const std::string folder = database_dir.string();
    if (!bfs::exists(folder)) {
        LOG().warning(folder + " does not exist, read os name from config file");
        return get_src_and_target_os_name_form_config(config_dir);
    }
    const OsNameLists found = _classify_os_names(bfs::listdir(folder));
    // When either list is empty both are taken from the configuration, so the two sources are
    // never mixed.
    if (found.first.empty() || found.second.empty())
        return get_src_and_target_os_name_form_config(config_dir);
    return found;
}

// A name is a source when a longer name starts with it and a target when a longer name ends with
// it. With "centos7", "tess" and "centos7-tess", the first is a source, the second a target, and
// the longest is neither. The first longer name that fits decides, so a name is not put in both
// lists.
OsNameLists _classify_os_names(const std::vector<std::string>& names) {
    OsNameLists found;
    for (const std::string& name : names) {
        for (const std::string& other : names) {
            // This also skips the name itself, which would otherwise count as its own prefix.
            if (other.size() <= name.size())
                continue;
            if (text::startswith(other, name)) {
                found.first.push_back(name);
                break;
            }
            if (text::endswith(other, name)) {
                found.second.push_back(name);
                break;
            }
        }
    }
    return found;
}

std::string get_db_path(std::string_view os_name, std::string_view os_arch, std::string_view db_kind) {
    static const std::filesystem::path default_root(common::DATABASE_DIR);
    return get_db_path(os_name, os_arch, db_kind, default_root);
}

std::string get_db_path(std::string_view os_name, std::string_view os_arch, std::string_view db_kind,
                        const std::filesystem::path& where) {
    const std::string folder = bfs::join(bfs::realpath(where.string()), os_name, os_arch, db_kind);
    // The names are tested before the folder is looked up, so one such as ".." ends in the same
    // "not exists" error without its path being probed.
    if (!is_plain_component(os_name) || !is_plain_component(os_arch) || !is_plain_component(db_kind) ||
        !bfs::exists(folder)) {
        throw BaseCustomException(
            text::percent_format("%s not exists, please check whether the database is imported", {folder}));
    }
    const std::vector<std::string> names = bfs::listdir(folder);
    // An empty folder fails here as well as one with several entries, so the entry taken below is
    // the only one.
    if (names.size() != 1) {
        throw BaseCustomException("There should be only one database file in \"" + folder +
                                  "\" directory, please check");
    }
    return bfs::join(folder, names.front());
}

std::string get_os_name_from_etc_os_release() {
    return get_os_name_from_etc_os_release(std::string(common::os_release::OS_RELEASE_PATH));
}

std::string get_os_name_from_etc_os_release(const std::filesystem::path& os_release) {
    if (!bfs::exists(os_release.string()))
        return {};
    const common::os_release::Record release =
        common::os_release::parse(get_content_by_cat(os_release.string()), common::os_release::release_name_reading())
            .record();
    return release.name + " " + release.version;
}

std::string process_local_os_name_centos() {
    return process_local_os_name_centos(std::string(common::os_release::REDHAT_RELEASE_PATH));
}

std::string process_local_os_name_centos(const std::filesystem::path& redhat_release) {
    return common::os_release::centos_name_of_file(redhat_release.string(), base::process::DecodeErrors::Ignore);
}

// Built once on first use and shared; its callback sends each rpm command through the same runner
// as the other commands here.
const common::rpm::Query& rpm_query() {
    static const common::rpm::Query query{
        .run = [](const std::vector<std::string>& argv) { return Command::run_single_cmd(argv); }};
    return query;
}

std::vector<std::string> get_content_by_cat(const std::string& file_path) {
    if (!bfs::exists(file_path))
        return {};
    // The "--" ends the options, so a path that begins with "-" is still read as a file.
    const std::string output = Command::run_single_cmd({"cat", "--", file_path});
    // Stripping first keeps the final newline from producing an extra empty line; it also removes
    // white space at the start of the first line.
    return text::split(text::strip(output), "\n");
}

// Repeating the call changes nothing: " bash-5.1 " gives "bash-5.1.rpm", which is returned as it
// is the next time. A blank name stays empty and does not become ".rpm".
std::string add_rpm_after_package_name(std::string_view rpm_name) {
    std::string name = text::strip(rpm_name);
    if (name.empty())
        return {};
    if (text::endswith(name, ".rpm"))
        return name;
    return name + ".rpm";
}

std::string remove_rpm_after_package_name(std::string_view rpm_name) {
    std::string name = text::strip(rpm_name);
    if (name.empty())
        return {};
    // Only one suffix of four characters is cut, so "a.rpm.rpm" becomes "a.rpm".
    if (text::endswith(name, ".rpm"))
        name.resize(name.size() - 4);
    return name;
}

}  // namespace vx::probe
