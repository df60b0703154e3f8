#pragma once

// The one entry through which the check side unpacks a file: it checks the
// source, makes the destination folder and picks the decompressor by the end
// of the file name (".tar.gz": the family's collect::TarFileDecompressor, ".bz2":
// Bz2FileDecompressor).

#include <string>

#include "common/secure_tar.hpp"

namespace vx::probe {

class DecompressFactory {
  public:
    DecompressFactory() = delete;

    // Raises BaseCustomException "File <src> not exists", "Read <src> failed,
    // permission denied" (both before anything is made) and "Decompress <src>
    // failed" for a name of no known kind (after the folder is made). A folder
    // that cannot be made raises vx::base::fs::OsError; errors of the
    // decompressor pass unchanged.
    // A tar archive's members are told to `on_written` as they are written
    // (common::secure_tar::MemberWritten).
    static void decompress(const std::string& src_file, const std::string& dest_folder,
                           const common::secure_tar::MemberWritten& on_written = {});
};

}  // namespace vx::probe
