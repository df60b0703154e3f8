#include "common/json_file.hpp"

#include <sys/stat.h>

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::common {

namespace json = base::json;
namespace bfs = base::fs;

namespace {

template <class Data>
void save_json(const std::string& result_path, const Data& result_data, std::optional<int> indent,
               const JsonFileStyle& style) {
    // A bare file name lies in the current folder, which is never made here.
    const std::string folder = bfs::dirname(result_path);
    if (!folder.empty() && !bfs::exists(folder)) {
        bfs::makedirs(folder);  // the process's default mode; only the last level is set below
        bfs::chmod(folder, DIR_MODE);
    }

    std::string content;
    try {
        content = json::dumps(result_data, {.indent = indent, .ensure_ascii = style.ensure_ascii});
    } catch (const std::exception& e) {
        style.log().error(fmt::format("Dumps json file {} failed, please check your raw data!", result_path));
        std::throw_with_nested(BaseCustomException(e.what()));
    }

    try {
        if (style.encode)
            content = style.encode(content, result_path);
        bfs::write_file_atomic(result_path, content, FILE_MODE);
    } catch (const std::exception& e) {
        style.log().error(fmt::format("Generate json file {} failed, please check your raw data!", result_path));
        std::throw_with_nested(BaseCustomException(e.what()));
    }
}

}  // namespace

void save_data_to_json_file(const std::string& result_path, const json::Value& result_data, std::optional<int> indent,
                            const JsonFileStyle& style) {
    save_json(result_path, result_data, indent, style);
}

void save_data_to_json_file(const std::string& result_path, const json::Members& members, std::optional<int> indent,
                            const JsonFileStyle& style) {
    save_json(result_path, members, indent, style);
}

json::Value load_json_file(const std::string& file_path, const JsonFileStyle& style) {
    try {
        return json::load_file(file_path);
    } catch (const bfs::OsError& e) {
        style.log().error(e.what());
        std::throw_with_nested(BaseCustomException(fmt::format("file {} not exists", file_path)));
    }
}

void recurse_chmod(const std::string& path, mode_t dir_mode, mode_t file_mode, base::logging::Logger& log) {
    if (!bfs::exists(path)) {
        log.error(BaseCustomException(fmt::format("{} not exists", path)).what());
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

}  // namespace vx::common
