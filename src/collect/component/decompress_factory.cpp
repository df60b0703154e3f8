#include "collect/component/decompress_factory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/component/decompress/tar_decompressor.hpp"
#include "collect/gather_setting.hpp"
#include "common/exception.hpp"

namespace vx::collect {

namespace bfs = base::fs;
using common::BaseCustomException;

namespace {

using Maker = std::function<std::unique_ptr<BaseDecompressor>()>;

const std::vector<std::pair<std::string_view, Maker>>& suffix_table() {
    static const std::vector<std::pair<std::string_view, Maker>> table{
        {".tar.gz", [] { return std::make_unique<TarFileDecompressor>(); }},
    };
    return table;
}

bool lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// os.makedirs(path, mode): the missing parents with the default mode, the folder itself with
// `mode`, both less the umask.
void make_dirs(const std::string& path, mode_t mode) {
    const std::string parent = bfs::dirname(bfs::normpath(path));
    if (!parent.empty() && parent != path && !lexists(parent)) make_dirs(parent, 0777);
    if (::mkdir(path.c_str(), mode) != 0) throw bfs::OsError(errno, path);
}

}  // namespace

void DecompressFactory::decompress(const std::string& src_file, const std::string& dest_folder) {
    struct stat st {};
    if (::stat(src_file.c_str(), &st) != 0) throw BaseCustomException(fmt::format("File {} not exists", src_file));
    if (::access(src_file.c_str(), R_OK) != 0) {
        throw BaseCustomException(fmt::format("Read {} failed, permission denied", src_file));
    }
    if (::stat(dest_folder.c_str(), &st) != 0) make_dirs(dest_folder, DIR_MODE);

    for (const auto& [suffix, make] : suffix_table()) {
        if (base::text::endswith(src_file, suffix)) {
            make()->decompress(src_file, dest_folder);
            return;
        }
    }
    throw BaseCustomException(fmt::format("Decompress {} failed", src_file));
}

}  // namespace vx::collect
