// The system's settings file const.conf.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx::common {

// The trimmed value of `option` in `section` of <config_dir>/const.conf (the
// DEFAULT section and %(name)s references apply); "" for a missing section or
// option. A missing or unreadable file raises BaseCustomException; errors of
// the INI reader pass as vx::base::ini errors.
std::string read_config(std::string_view section, std::string_view option);
std::string read_config(std::string_view section, std::string_view option, const std::filesystem::path& config_dir);

}  // namespace vx::common
