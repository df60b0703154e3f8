#include "kiv/common/kiv_conf.hpp"

#include <exception>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "kiv/common/config_access.hpp"

namespace vx::kiv::kiv_conf {

std::vector<std::string> kiv_conf_faults(const std::string& path) {
    if (!base::fs::isfile(path))
        return {};
    base::ini::ConfigParser config(ini_options());
    std::string text;
    try {
        text = base::fs::read_file(path);
        config.read_string(text, path);
    } catch (const std::exception& e) {
        return {path + ": " + e.what()};
    }
    // The reader takes keys without values, so "[check" would become a key of the section before
    // it and the keys below it would move there.
    const std::vector<std::string> lines = base::text::splitlines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = base::text::strip(lines[i]);
        if (base::text::startswith(line, "[") && line.find(']') == std::string::npos)
            return {path + ": line " + std::to_string(i + 1) + " " + base::text::repr(line) +
                    " opens a section header without its closing \"]\""};
    }
    std::vector<std::string> faults;
    for (const base::ini::KeyFault& fault : base::ini::key_faults(config, {KEYS, PARTITION}))
        faults.push_back(base::ini::fault_line(path, fault));
    return faults;
}

}  // namespace vx::kiv::kiv_conf
