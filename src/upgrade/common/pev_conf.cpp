#include "upgrade/common/pev_conf.hpp"

#include <exception>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"

namespace vx::upgrade::pev_conf {

std::vector<std::string> pev_conf_faults(const std::string& path) {
    if (!base::fs::isfile(path))
        return {};
    base::ini::ConfigParser config;
    try {
        const std::string data = base::fs::read_file(path);
        if (auto fault = base::text::utf8_error_text(data))
            throw base::ini::DecodeError(*fault);
        config.read_string(base::text::normalize_newlines(data), path);
    } catch (const std::exception& e) {
        return {base::ini::error_line(e, path)};
    }
    std::vector<std::string> lines;
    for (const base::ini::KeyFault& fault : base::ini::key_faults(config, {KEYS}))
        lines.push_back(base::ini::fault_line(path, fault));
    return lines;
}

}  // namespace vx::upgrade::pev_conf
