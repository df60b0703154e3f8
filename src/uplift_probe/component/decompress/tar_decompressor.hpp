#pragma once

// Decompressor of the gzip-compressed tar archive of a client collection.
//
// The check refuses, before anything is written: more than max_file_count
// members; a member whose path is absolute, holds "..", passes through a link,
// or resolves outside the destination; a symbolic link whose target resolves
// outside the destination (also through other links of the archive); a hard
// link to anything but an earlier member; device, fifo and socket members; a
// running size total above max_size or above the destination's free space.
// Unpacking uses libarchive with its secure-extract flags and restores neither
// owners nor set-id and sticky bits.

#include <string>

#include "uplift_probe/component/decompress/base_decompressor.hpp"

namespace vx::probe {

class TarFileDecompressor : public BaseDecompressor {
  public:
    // cmd is "tar" "xf": the command this unpacking stands for.
    TarFileDecompressor();

    void _verify(const std::string& src, const std::string& dest_folder) override;

  protected:
    void extract(const std::string& src, const std::string& dest_folder) override;
};

}  // namespace vx::probe
