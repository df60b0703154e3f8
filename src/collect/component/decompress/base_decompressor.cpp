/*
 * Fixes the order of an unpacking, check first and extraction second, and leaves both steps to
 * derived classes.
 */
#include "collect/component/decompress/base_decompressor.hpp"

#include "base/fs.hpp"
#include "collect/gather_setting.hpp"
#include "common/exception.hpp"

namespace vx::collect {

// The limits are copied into public members, so they can be changed for one object alone.
BaseDecompressor::BaseDecompressor() : max_file_count(MAX_FILES_NUMS), max_size(MAX_FILES_SIZE) {}

void BaseDecompressor::decompress(const std::string& src, const std::string& dest_folder) {
    // A refusal is reported only by an exception, so extract() runs whenever _verify returns.
    _verify(src, dest_folder);
    extract(src, dest_folder);
}

void BaseDecompressor::_verify(const std::string& /*src*/, const std::string& /*dest_folder*/) {
    throw common::BaseCustomException("This function must be overridden");
}

void BaseDecompressor::extract(const std::string& /*src*/, const std::string& /*dest_folder*/) {
    throw common::BaseCustomException("This function must be overridden");
}

std::uint64_t BaseDecompressor::free_space(const std::string& folder) const {
    return base::fs::fs_usage(folder).available();
}

}  // namespace vx::collect
