// The collection side's entry for unpacking a file (the migration package): it checks the
// source, makes the destination folder and picks the decompressor by the end of the file name
// (".tar.gz": TarFileDecompressor).
#pragma once

#include <string>

namespace vx::collect {

class DecompressFactory {
  public:
    DecompressFactory() = delete;

    // Raises common::BaseCustomException "File <src> not exists" and "Read <src> failed,
    // permission denied" (before anything is made), "Decompress <src> failed" for a name of no
    // known kind (after the folder is made). A missing destination is made with its parents,
    // the folder itself with DIR_MODE; errors of that pass as base::fs::OsError. Errors of the
    // decompressor pass unchanged.
    static void decompress(const std::string& src_file, const std::string& dest_folder);
};

}  // namespace vx::collect
