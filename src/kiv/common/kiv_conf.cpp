/*
 * Compares what a configuration file says with what the program's readers would take from it, and
 * returns each difference as a printable line. A file that the INI parser refuses, or that has an
 * unclosed section header, yields a single line at once, because the keys can no longer be
 * assigned to sections reliably. Otherwise the findings about keys, blanks and line-read keys are
 * gathered, sorted and formatted together.
 */
#include "kiv/common/kiv_conf.hpp"

#include <algorithm>
#include <climits>
#include <exception>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/text_readers.hpp"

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
        // Only a line without any "]" is reported: "[check" is, "[check] x" is not. The index
        // counts from zero, hence the added 1 in the message.
        if (base::text::startswith(line, "[") && line.find(']') == std::string::npos)
            return {path + ": line " + std::to_string(i + 1) + " " + base::text::repr(line) +
                    " opens a section header without its closing \"]\""};
    }
    std::vector<base::ini::KeyFault> found = base::ini::key_faults(config, {KEYS, PARTITION});
    for (base::ini::KeyFault& fault : base::ini::blank_faults(text))
        found.push_back(std::move(fault));
    // A key that its line reader reads otherwise than the INI reader shows it.
    const TextMap by_line = read_file_to_dict(path, "=");
    for (const base::ini::Key& key : LINE_KEYS) {
        const std::string section(key.section), name(key.name);
        // A key without a line in its own section may still get its value from the default
        // section, so its line is looked up there next.
        std::optional<int> line = config.line_of(section, name);
        if (!line)
            line = config.line_of(config.options().default_section, name);
        std::string value;
        try {
            if (!line || !config.has_section(section) || !config.has_option(section, name))
                continue;
            value = config.get(section, name);
        } catch (const base::ini::Error&) {
            continue;  // named by key_faults
        }
        const auto read = by_line.find(name);
        const std::string line_value = read == by_line.end() ? std::string() : read->second;
        // A key that the line reader did not find counts as empty, so it passes when the INI value
        // is empty too. Sections mean nothing to the line reader: with "save_rpm = a" in an
        // earlier section and "save_rpm = b" in [upgrade], it reads a where the INI reader gives
        // b, and the key is reported.
        if (line_value == value)
            continue;
        const std::string how =
            "the checks and the upgrade read this key from the first line of the file that "
            "starts \"" +
            name + " =\" (the name in lower case, then \"=\", the value as it stands there)";
        found.push_back({line, name + ": " + how + ", and so read " + base::text::repr(line_value) + " here; write \"" +
                                   name + " = " + value + "\" in [" + section + "]"});
    }
    // Puts the findings of the separate checks into file order. Those without a line count as
    // INT_MAX and go last, so 7, none, 3 becomes 3, 7, none; findings on the same line keep the
    // order in which they were added.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.line.value_or(INT_MAX) < b.line.value_or(INT_MAX); });
    std::vector<std::string> faults;
    for (const base::ini::KeyFault& fault : found)
        faults.push_back(base::ini::fault_line(path, fault));
    return faults;
}

}  // namespace vx::kiv::kiv_conf
