/*
 * Turns files, folders, patterns and commands into entries of the shared collect_result. Patterns
 * are expanded to paths and go through the file operation, so both follow the same checks;
 * commands build their entries directly. Files are keyed by path and commands by their words, and
 * a later entry replaces an earlier one under the same key.
 */
#include "collect/collector/config/setting_gather_core.hpp"

#include <glob.h>
#include <sys/stat.h>

#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/collect_tool/utils.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect {

namespace text = base::text;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

enum class Kind { Missing, File, Folder, Other };

// stat follows links, so a link to a regular file counts as File and a dangling link as Missing.
// Any other stat failure, such as a denied folder, is Missing too.
Kind kind_of(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return Kind::Missing;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

}  // namespace

// The lookup is a replaceable member, so a caller can set another function before collecting.
SettingGatherCore::SettingGatherCore(std::string os_name, std::string arch)
    : ConfigCollectBase(std::move(os_name), std::move(arch)),
      package_of_file([](const std::string& path) { return get_pkg_name_by_file_path(path); }) {}

void SettingGatherCore::_get_conf_by_file(const std::vector<std::string>& file_paths) {
    for (const std::string& entry : file_paths) {
        std::vector<std::string> work_list;
        const Kind kind = kind_of(entry);
        if (kind == Kind::File) {
            work_list.push_back(entry);
        } else if (kind == Kind::Folder) {
            work_list = walk_dir(entry);
        } else {
            // Reached for missing paths and for special files such as devices or sockets; the loop
            // goes on with the next entry.
            LOG().info("can not read content for file " + entry);
            continue;
        }
        for (const std::string& file : work_list) {
            const std::string rpm_name = package_of_file(file);
            const std::string path = text::strip(file);
            // Checked again because a file can vanish after the folder was listed, and because the
            // stripped path may differ from the listed one.
            if (path.empty() || kind_of(path) == Kind::Missing)
                continue;
            ConfigDataArgs args{rpm_name, path, os_name, arch, get_content_by_cat(path), "", ""};
            collect_result.insert_or_assign(path, ConfigData(args));
        }
    }
}

std::vector<std::string> SettingGatherCore::expand_pattern(const std::string& pattern) {
    std::vector<std::string> matches;
    glob_t found{};
    // GLOB_NOESCAPE makes a backslash an ordinary character. No match is a non-zero result like a
    // read error, so both give an empty list.
    if (::glob(pattern.c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &found) == 0) {
        // The paths are copied into strings because globfree releases the originals.
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
            matches.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
    return matches;
}

void SettingGatherCore::_get_conf_by_glob(const std::vector<std::string>& file_paths) {
    for (const std::string& pattern : file_paths) {
        const std::vector<std::string> matches = expand_pattern(pattern);
        if (!matches.empty())
            _get_conf_by_file(matches);
    }
}

void SettingGatherCore::_get_conf_by_cmd(const std::vector<std::string>& cmds) {
    for (const std::string& command : cmds) {
        const std::vector<std::string> argv = text::split(command);
        const std::string output = argv.empty() ? std::string() : Command::run_single_cmd(argv);
        // Joining the split words evens out the spacing: "sysctl   -a" is stored under "sysctl
        // -a". With no file or package to name, the key also fills those two places of the entry.
        const std::string key = text::join(" ", argv);
        ConfigDataArgs args{key, key, os_name, arch, text::split(output, "\n"), "", key};
        collect_result.insert_or_assign(key, ConfigData(args));
    }
}

}  // namespace vx::collect
