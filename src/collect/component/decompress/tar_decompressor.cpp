/*
 * Applies the inherited limits to tar archives and leaves the checking and unpacking to
 * common::secure_tar.
 */
#include "collect/component/decompress/tar_decompressor.hpp"

#include "common/secure_tar.hpp"

namespace vx::collect {

TarFileDecompressor::TarFileDecompressor() {
    cmd = {"tar", "xf"};
}

void TarFileDecompressor::decompress(const std::string& src, const std::string& dest_folder) {
    // Check and unpacking are one call here, so an override of _verify or extract in a derived
    // class is not used by decompress(). The first limits, for the check, include the free space
    // measured just before; the second, for the unpacking, carry none.
    common::secure_tar::verify_and_extract(src, dest_folder, {max_file_count, max_size, free_space(dest_folder)},
                                           {max_file_count, max_size, std::nullopt}, common::secure_tar::Format::tar,
                                           on_member_written);
}

void TarFileDecompressor::_verify(const std::string& src, const std::string& dest_folder) {
    common::secure_tar::verify(src, dest_folder, {max_file_count, max_size, free_space(dest_folder)});
}

void TarFileDecompressor::extract(const std::string& src, const std::string& dest_folder) {
    common::secure_tar::extract(src, dest_folder, {max_file_count, max_size, std::nullopt});
}

}  // namespace vx::collect
