/*
 * Passes on unchanged an identifier that can serve as a single path component and throws for any
 * other.
 */
#include "uplift_probe/compat/job_id.hpp"

#include "common/exception.hpp"

namespace vx::probe::compat {

std::string require_job_id(std::string_view job_id) {
    // "." and ".." consist of allowed characters, so they need their own test.
    bool valid = !job_id.empty() && job_id != "." && job_id != "..";
    for (char c : job_id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        valid = valid && allowed;
    }
    if (!valid)
        throw common::BaseCustomException("invalid job id: " + std::string(job_id));
    return std::string(job_id);
}

}  // namespace vx::probe::compat
