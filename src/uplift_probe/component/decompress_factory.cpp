/*
 * Picks an unpacker from a table of suffix and maker pairs and lets it do the work. The source is
 * checked before the destination folder is made, and a decompressor is built only once its suffix
 * has matched.
 */
#include "uplift_probe/component/decompress_factory.hpp"

#include <unistd.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/component/decompress/tar_decompressor.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"
#include "uplift_probe/component/decompress/file_decompressors.hpp"

namespace vx::probe {

using common::BaseCustomException;

namespace {

using Maker = std::function<std::unique_ptr<collect::BaseDecompressor>()>;

// Building waits until the maker is called; Bz2FileDecompressor, for one, searches PATH in its
// constructor.
template <class T>
std::pair<std::string, Maker> entry(std::string suffix) {
    return {std::move(suffix), [] { return std::make_unique<T>(); }};
}

}  // namespace

void DecompressFactory::decompress(const std::string& src_file, const std::string& dest_folder,
                                   const common::secure_tar::MemberWritten& on_written) {
    if (!base::fs::exists(src_file))
        throw BaseCustomException("File " + src_file + " not exists");
    if (::access(src_file.c_str(), R_OK) != 0) {
        throw BaseCustomException("Read " + src_file + " failed, permission denied");
    }
    // Built anew on each call, because the first maker holds a reference to this call's
    // `on_written`.
    const std::vector<std::pair<std::string, Maker>> file_decompressor = {
        {".tar.gz",
         [&on_written]() -> std::unique_ptr<collect::BaseDecompressor> {
             auto tar = std::make_unique<collect::TarFileDecompressor>();
             tar->on_member_written = on_written;
             return tar;
         }},
        entry<Bz2FileDecompressor>(".bz2"),
    };
    base::fs::makedirs(dest_folder, common::DIR_MODE, true);
    // Only the end of the name counts: "a.tar.bz2" goes to Bz2FileDecompressor, which leaves
    // "a.tar" still packed.
    for (const auto& [suffix, make] : file_decompressor) {
        if (base::text::endswith(src_file, suffix)) {
            make()->decompress(src_file, dest_folder);
            return;
        }
    }
    throw BaseCustomException("Decompress " + src_file + " failed");
}

}  // namespace vx::probe
