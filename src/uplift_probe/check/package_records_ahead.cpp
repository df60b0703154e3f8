/*
 * Parses the first package_gather_result.json of an archive on a second thread while the unpacking
 * goes on. written() starts that reading and notes later writes to the same path, so take()
 * belongs after the last written(). take() waits for the thread and gives the records out once, or
 * nothing when they may not match the file.
 */
#include "uplift_probe/check/package_records_ahead.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "base/fs.hpp"
#include "base/held_log.hpp"

namespace vx::probe::check {

void PackageRecordsAhead::written(const std::string& rel, const std::string& staged, bool regular) {
    if (base::fs::basename(rel) != "package_gather_result.json")
        return;
    if (!rel_.empty()) {
        again_ = again_ || rel == rel_;
        return;
    }
    // Kept even for a member that is not regular, so that a later file of this name is not read in
    // its place.
    rel_ = rel;
    if (!regular)
        return;
    try {
        // The path is captured by copy, since the thread outlives this call.
        parsed_ = std::async(std::launch::async, [staged] {
            const base::logging::HoldScope quiet(std::make_shared<base::logging::HeldRecords>());
            return SoftwareCollectData::load(staged);
        });
    } catch (const std::system_error&) {
        // No thread to be had: read in turn.
    }
}

std::optional<PackageDataMap> PackageRecordsAhead::take(const std::string& unpack, const std::string& path) {
    if (!parsed_.valid())
        return std::nullopt;
    try {
        // get() empties the future, so a second take() returns nothing.
        PackageDataMap records = parsed_.get();
        if (!again_ && base::fs::join(unpack, rel_) == path)
            return records;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace vx::probe::check
