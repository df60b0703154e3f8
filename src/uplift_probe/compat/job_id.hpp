#pragma once

#include <string>
#include <string_view>

namespace vx::probe::compat {

// The identifier when it can name a result folder (letters, digits, ".", "_",
// "-"; not "." or ".."); otherwise BaseCustomException.
std::string require_job_id(std::string_view job_id);

}  // namespace vx::probe::compat
