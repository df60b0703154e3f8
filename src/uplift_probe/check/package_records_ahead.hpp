// The package records of a collection archive, read from the unpacked file while the rest of the
// archive is still being unpacked.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "uplift_probe/check/package_data.hpp"

namespace vx::probe::check {

class PackageRecordsAhead {
  public:
    // A member written by the unpacking (common::secure_tar::MemberWritten): the first plain
    // package_gather_result.json is read at once, on a thread of its own and logging nothing.
    void written(const std::string& rel, const std::string& staged, bool regular);
    // The records read ahead, when they are those of `path` below `unpack`: the member read was
    // written to that path and nothing else was written there after it. Otherwise (and when the
    // reading failed) nothing: the file is read in its turn, where its errors are reported.
    std::optional<PackageDataMap> take(const std::string& unpack, const std::string& path);

  private:
    std::string rel_;
    bool again_ = false;
    std::future<PackageDataMap> parsed_;
};

}  // namespace vx::probe::check
