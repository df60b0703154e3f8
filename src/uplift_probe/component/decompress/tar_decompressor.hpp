#pragma once

// Decompressor of the gzip-compressed tar archive of a client collection. The checks and the
// unpacking are common::secure_tar's, with this decompressor's limits and the destination's free
// space.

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
