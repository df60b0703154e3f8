// Decompressor of tar archives (compression recognised from the content). The listing refuses,
// before anything is written, in this order per member: more than max_file_count members
// ("decompress files count exceeds the maximum"); a path that is absolute, holds "..", passes
// through a link or leaves the destination, a link whose target leaves it, a hard link to
// anything but an earlier member ("decompress files path is illegal."); device, fifo and socket
// members ("decompress files type is illegal."); a running size total above max_size
// ("decompress files size exceeds the maximum.") or above the destination's free space
// ("decompress files size exceeds remain target disk space."). Unpacking repeats the checks,
// uses libarchive's secure-extract flags and restores neither owners nor set-id and sticky bits.
//
// The checks and the unpacking are common::secure_tar's. The check side unpacks collection
// archives with this class too (uplift_probe/component/decompress_factory).
#pragma once

#include <string>

#include "collect/component/decompress/base_decompressor.hpp"
#include "common/secure_tar.hpp"

namespace vx::collect {

class TarFileDecompressor : public BaseDecompressor {
  public:
    // cmd is "tar" "xf".
    TarFileDecompressor();

    // The check and the unpacking side by side (common::secure_tar::verify_and_extract): the same
    // refusals and result as _verify then extract.
    void decompress(const std::string& src, const std::string& dest_folder) override;

    void _verify(const std::string& src, const std::string& dest_folder) override;

    // Told of each member as decompress writes it (common::secure_tar::MemberWritten).
    common::secure_tar::MemberWritten on_member_written;

  protected:
    void extract(const std::string& src, const std::string& dest_folder) override;
};

}  // namespace vx::collect
