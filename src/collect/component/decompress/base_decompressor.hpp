// The decompressor family, for the collection and the check side: each checks an archive against
// fixed limits (member count, total recorded size, free space of the destination, member paths)
// without writing anything, then unpacks it into the destination. The process's working folder
// is never changed. The tar decompressor (tar_decompressor.hpp) serves both sides; the check side
// adds its base check, its runner and its single-file decompressors
// (uplift_probe/component/decompress/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx::collect {

class BaseDecompressor {
  public:
    BaseDecompressor();
    virtual ~BaseDecompressor() = default;

    // _verify, then the unpacking. A refused archive raises common::BaseCustomException before
    // anything is written; a failing unpacking raises BaseCustomException too (what it wrote
    // up to then stays in the destination).
    virtual void decompress(const std::string& src, const std::string& dest_folder);

    // Raises BaseCustomException when `src` may not be unpacked into `dest_folder`; the base
    // always raises "This function must be overridden".
    virtual void _verify(const std::string& src, const std::string& dest_folder);

    std::int64_t max_file_count;  // MAX_FILES_NUMS
    std::int64_t max_size;        // MAX_FILES_SIZE, bytes
    // The unpacking command this decompressor stands for, without the archive path.
    std::vector<std::string> cmd;

  protected:
    // Unpacks after a successful check; the base raises "This function must be overridden".
    virtual void extract(const std::string& src, const std::string& dest_folder);

    // Bytes available to unprivileged users on the file system of `folder`
    // (base::fs::fs_usage). Throws base::fs::OsError; tests put a figure of their own.
    virtual std::uint64_t free_space(const std::string& folder) const;
};

}  // namespace vx::collect
