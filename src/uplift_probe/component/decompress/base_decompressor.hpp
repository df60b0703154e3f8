#pragma once

// The check side's base of the decompressors. Limits, free space and the tar decompressor are
// the family's (collect/component/decompress/: collect::BaseDecompressor and
// collect::TarFileDecompressor, which the check side's factory uses as it is). What this base
// adds is the check side's own: its base check logs the limits on the upgrade-check log before
// it refuses, and its unpacking runs `cmd` through the check-side runner. The bzip2 and gzip
// decompressors (file_decompressors.hpp) derive from it.

#include <optional>
#include <string>
#include <vector>

#include "collect/component/decompress/base_decompressor.hpp"
#include "common/secure_tar.hpp"

namespace vx::probe {

using common::ArchiveError;

class BaseDecompressor : public collect::BaseDecompressor {
  public:
    // Logs "max file size: <max_size>, max file count: <max_file_count>" and refuses.
    void _verify(const std::string& src, const std::string& dest_folder) override;

  protected:
    // Unpacks after a successful check: runs `cmd` with the absolute path of
    // `src` appended, inside `dest_folder`; a status other than 0 is an error.
    void extract(const std::string& src, const std::string& dest_folder) override;

    // Runs `argv` inside `cwd` (the caller's folder when not given) through
    // the check-side runner. A failure to start or a time-out passes on; a
    // status other than 0 raises BaseCustomException naming `src`.
    static void run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& cwd,
                         const std::string& src);
};

}  // namespace vx::probe
