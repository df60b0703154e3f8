#include "uplift_probe/tool/json_file.hpp"

#include <sys/stat.h>
#include <exception>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::probe {

namespace json = base::json;
namespace bfs = base::fs;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

}  // namespace

void save_data_to_json_file(const std::string& result_path, const json::Value& result_data, int indent) {
    // A bare file name lies in the current folder, which is never made here.
    const std::string folder = bfs::dirname(result_path);
    if (!folder.empty() && !bfs::exists(folder)) {
        bfs::makedirs(folder);  // the process's default mode; only the last level is set below
        bfs::chmod(folder, common::DIR_MODE);
    }

    std::string content;
    try {
        json::DumpOptions options;
        options.indent = indent;
        content = json::dumps(result_data, options);
    } catch (const std::exception& e) {
        LOG().error("Dumps json file " + result_path + " failed, please check your raw data!");
        std::throw_with_nested(common::BaseCustomException(e.what()));
    }

    try {
        bfs::write_file_atomic(result_path, content, common::FILE_MODE);
    } catch (const std::exception& e) {
        LOG().error(fmt::format("Generate json file {} failed, please check your raw data!", result_path));
        std::throw_with_nested(common::BaseCustomException(e.what()));
    }
}

json::Value load_json_file(const std::string& file_path) {
    std::string content;
    try {
        content = bfs::read_file(file_path);
    } catch (const bfs::OsError& e) {
        LOG().error(e.what());
        std::throw_with_nested(common::BaseCustomException(fmt::format("file {} not exists", file_path)));
    }
    return json::loads(content);
}

void recurse_chmod(const std::string& path, mode_t dir_mode, mode_t file_mode) {
    if (!bfs::exists(path)) {
        LOG().error(common::BaseCustomException(fmt::format("{} not exists", path)).what());
        return;
    }
    bfs::chmod(path, dir_mode);

    std::vector<std::string> entries;
    bfs::walk(path, [&](const std::string& dirpath, std::vector<std::string>& dirnames,
                        const std::vector<std::string>& filenames) {
        for (const std::string& name : dirnames)
            entries.push_back(bfs::join(dirpath, name));
        for (const std::string& name : filenames)
            entries.push_back(bfs::join(dirpath, name));
    });

    for (const std::string& entry : entries) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            bfs::chmod(entry, dir_mode);
        } else if (S_ISREG(st.st_mode)) {
            bfs::chmod(entry, file_mode);
        }
    }
}

std::vector<std::string> walk_dir(const std::string& dir_path) {
    return bfs::walk_files(dir_path);
}

}  // namespace vx::probe
