#include "collect/component/decompress_factory.hpp"

#include <unistd.h>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/utils.hpp"
#include "collect/component/decompress/tar_decompressor.hpp"
#include "collect/gather_setting.hpp"
#include "common/exception.hpp"

namespace vx::collect {

using common::BaseCustomException;

namespace {

using Maker = std::function<std::unique_ptr<BaseDecompressor>()>;

const std::vector<std::pair<std::string_view, Maker>>& suffix_table() {
    static const std::vector<std::pair<std::string_view, Maker>> table{
        {".tar.gz", [] { return std::make_unique<TarFileDecompressor>(); }},
    };
    return table;
}

}  // namespace

void DecompressFactory::decompress(const std::string& src_file, const std::string& dest_folder) {
    if (!base::fs::exists(src_file))
        throw BaseCustomException(fmt::format("File {} not exists", src_file));
    if (::access(src_file.c_str(), R_OK) != 0) {
        throw BaseCustomException(fmt::format("Read {} failed, permission denied", src_file));
    }
    if (!base::fs::exists(dest_folder))
        base::fs::makedirs(dest_folder, DIR_MODE);

    for (const auto& [suffix, make] : suffix_table()) {
        if (base::text::endswith(src_file, suffix)) {
            make()->decompress(src_file, dest_folder);
            return;
        }
    }
    throw BaseCustomException(fmt::format("Decompress {} failed", src_file));
}

}  // namespace vx::collect
