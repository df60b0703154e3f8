/*
 * Reads the check side's collection records through the probe tool's JSON loader.
 */
#include "uplift_probe/check/package_data.hpp"

#include "uplift_probe/tool/json_file.hpp"

namespace vx::probe::check {

base::json::Value ProbeSide::load_json_file(const std::string& path) {
    // The qualifier is needed: the bare name would find this member and recurse.
    return probe::load_json_file(path);
}

}  // namespace vx::probe::check
