/*
 * Parses the file and gathers faults from two passes, one over the parsed keys and one over the
 * raw text, into one list ordered by line; a file that cannot be read, decoded or parsed yields a
 * single line instead.
 */
#include "upgrade/common/pev_conf.hpp"

#include <algorithm>
#include <climits>
#include <exception>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"

namespace vx::upgrade::pev_conf {

std::vector<std::string> pev_conf_faults(const std::string& path) {
    if (!base::fs::isfile(path))
        return {};
    base::ini::ConfigParser config;
    std::string data;
    try {
        data = base::fs::read_file(path);
        if (auto fault = base::text::utf8_error_text(data))
            throw base::ini::DecodeError(*fault);
        config.read_string(base::text::normalize_newlines(data), path);
    } catch (const std::exception& e) {
        return {base::ini::error_line(e, path)};
    }
    std::vector<base::ini::KeyFault> found = base::ini::key_faults(config, {KEYS});
    for (base::ini::KeyFault& fault : base::ini::blank_faults(data))
        found.push_back(std::move(fault));
    // Faults without a line number go last, and the stable sort keeps a key fault ahead of a blank
    // fault on the same line.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.line.value_or(INT_MAX) < b.line.value_or(INT_MAX); });
    std::vector<std::string> lines;
    for (const base::ini::KeyFault& fault : found)
        lines.push_back(base::ini::fault_line(path, fault));
    return lines;
}

}  // namespace vx::upgrade::pev_conf
