#include "uplift_probe/component/decompress_factory.hpp"

#include <cerrno>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "uplift_probe/component/decompress/file_decompressors.hpp"
#include "uplift_probe/component/decompress/tar_decompressor.hpp"

namespace vx::probe {

using common::BaseCustomException;

namespace {

using Maker = std::function<std::unique_ptr<BaseDecompressor>()>;

template <class T>
std::pair<std::string, Maker> entry(std::string suffix) {
    return {std::move(suffix), [] { return std::make_unique<T>(); }};
}

// os.makedirs(path, mode): the innermost folder gets `mode` less the umask,
// missing parents full rights less the umask; an existing folder is fine.
void make_folder(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw base::fs::OsError(EEXIST, path);
    }
    const std::string parent = base::fs::dirname(base::text::rstrip(path, "/"));
    if (!parent.empty() && parent != path) make_folder(parent, 0777);
    if (::mkdir(path.c_str(), mode) != 0) {
        const int err = errno;  // saved before the path is copied
        if (err != EEXIST) throw base::fs::OsError(err, path);
    }
}

}  // namespace

void DecompressFactory::decompress(const std::string& src_file, const std::string& dest_folder) {
    struct stat st {};
    if (::stat(src_file.c_str(), &st) != 0) throw BaseCustomException("File " + src_file + " not exists");
    if (::access(src_file.c_str(), R_OK) != 0) {
        throw BaseCustomException("Read " + src_file + " failed, permission denied");
    }
    const std::vector<std::pair<std::string, Maker>> file_decompressor = {
        entry<TarFileDecompressor>(".tar.gz"),
        entry<Bz2FileDecompressor>(".bz2"),
    };
    make_folder(dest_folder, common::DIR_MODE);
    for (const auto& [suffix, make] : file_decompressor) {
        if (base::text::endswith(src_file, suffix)) {
            make()->decompress(src_file, dest_folder);
            return;
        }
    }
    throw BaseCustomException("Decompress " + src_file + " failed");
}

}  // namespace vx::probe
