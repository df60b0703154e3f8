#pragma once

// The family of decompressors of the check side. Each one first checks the
// archive against fixed limits (member count, total unpacked size, free space
// of the destination) without unpacking it, then unpacks it into the
// destination folder. The process's working folder is never changed.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/secure_tar.hpp"

namespace vx::probe {

using common::ArchiveError;

class BaseDecompressor {
  public:
    BaseDecompressor();
    virtual ~BaseDecompressor() = default;

    // _verify, then unpack `src` into the existing folder `dest_folder`.
    // A refusal of the check raises BaseCustomException before anything is
    // written; a failing unpacking tool raises BaseCustomException too.
    virtual void decompress(const std::string& src, const std::string& dest_folder);

    // The check before unpacking; this one logs the limits and refuses.
    virtual void _verify(const std::string& src, const std::string& dest_folder);

    std::int64_t max_file_count;
    std::int64_t max_size;
    // The unpacking command, without the archive path.
    std::vector<std::string> cmd;

  protected:
    // Bytes available to unprivileged users on the file system of `folder`
    // (f_bavail * f_frsize). Throws vx::base::fs::OsError.
    virtual std::uint64_t free_space(const std::string& folder) const;

    // Unpacks after a successful check: runs `cmd` with the absolute path of
    // `src` appended, inside `dest_folder`; a status other than 0 is an error.
    virtual void extract(const std::string& src, const std::string& dest_folder);

    // Runs `argv` inside `cwd` (the caller's folder when not given) through
    // the check-side runner. A failure to start or a time-out passes on; a
    // status other than 0 raises BaseCustomException naming `src`.
    static void run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& cwd,
                         const std::string& src);
};

}  // namespace vx::probe
