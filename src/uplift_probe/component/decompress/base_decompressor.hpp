#pragma once

// The check side's base of the decompressors. Limits, free space and the tar decompressor are
// the family's (collect/component/decompress/: collect::BaseDecompressor and
// collect::TarFileDecompressor, which the check side's factory uses as it is). What this base
// adds is the check side's own: its base check logs the limits on the upgrade-check log before
// it refuses, and its unpacking runs `cmd` through the check-side runner. The bzip2 and gzip
// decompressors (file_decompressors.hpp) derive from it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "collect/component/decompress/base_decompressor.hpp"
#include "common/secure_tar.hpp"

namespace vx::probe {

using common::ArchiveError;

// A tool that reached the size bound of its output (the kernel ended it with SIGXFSZ).
class ExpansionTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BaseDecompressor : public collect::BaseDecompressor {
  public:
    // Logs "max file size: <max_size>, max file count: <max_file_count>" and refuses.
    void _verify(const std::string& src, const std::string& dest_folder) override;

  protected:
    // Unpacks after a successful check: runs `cmd` with the absolute path of
    // `src` appended, inside `dest_folder`; a status other than 0 is an error.
    void extract(const std::string& src, const std::string& dest_folder) override;

    // Runs `argv` inside `cwd` (the caller's folder when not given) through
    // the check-side runner, each file it writes bounded by `file_size_limit` when given. A
    // failure to start or a time-out passes on; a tool ended at the bound raises
    // ExpansionTooLarge; another status than 0 raises BaseCustomException naming `src`.
    static void run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& cwd,
                         const std::string& src, std::optional<std::uint64_t> file_size_limit = std::nullopt);
};

}  // namespace vx::probe
