/*
 * Fetches one option from const.conf as trimmed text, and raises BaseCustomException when the file
 * is absent or cannot be read.
 */
#include "common/const_conf.hpp"

#include <unistd.h>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "common/constants/paths.hpp"
#include "common/exception.hpp"

namespace vx::common {

namespace bfs = base::fs;
namespace text = base::text;

std::string read_config(std::string_view section, std::string_view option) {
    return read_config(section, option, std::filesystem::path(common::VL_CONFIG_CONFIG_DIR));
}

std::string read_config(std::string_view section, std::string_view option, const std::filesystem::path& config_dir) {
    const std::string config_path = bfs::realpath(bfs::join(config_dir.string(), "const.conf"));
    if (!bfs::exists(config_path))
        throw BaseCustomException("config file " + config_path + " not exists");
    // access asks with the real user and group ids, not the effective ones.
    if (::access(config_path.c_str(), R_OK) != 0) {
        throw BaseCustomException("can not read config file " + config_path + ": Permission denied");
    }
    base::ini::ConfigParser parser;
    parser.read(config_path);
    const std::optional<std::string> value = parser.get_optional(section, option);
    // An option without a value and one holding only blanks both give empty text, so callers
    // cannot tell them apart.
    return value ? text::strip(*value) : std::string();
}

}  // namespace vx::common
