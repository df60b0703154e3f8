/*
 * Words the reasons for refusing a configuration value, as plain strings that callers can join
 * into one line. The path checks run from the broadest fault to the narrowest and return the first
 * that applies, an empty string meaning no fault.
 */
#include "common/setting_fault.hpp"

#include "base/fs.hpp"

namespace vx::common {

std::string setting_fault(const std::string& conf, std::string_view section, std::string_view key,
                          const std::string& value, std::string_view fault, std::string_view rule) {
    return conf + ": [" + std::string(section) + "] " + std::string(key) + " = " + value + " " + std::string(fault) +
           ": " + std::string(rule);
}

std::string path_fault(const std::string& path) {
    // Tested before existence, which for a relative path would depend on the working directory.
    if (!base::fs::isabs(path))
        return "is not an absolute path";
    if (!base::fs::exists(path))
        return "does not exist";
    return {};
}

std::string filled_folder_fault(const std::string& path) {
    if (!base::fs::exists(path))
        return "does not exist";
    if (!base::fs::isdir(path))
        return "is no folder";
    try {
        if (!base::fs::listdir(path).empty())
            return {};
    } catch (const base::fs::OsError&) {
    }
    return "is an empty folder";
}

std::string in_words(std::span<const std::string_view> items, std::string_view last) {
    std::string words;
    // With "or" as the last word, one item gives "a", two give "a or b" and three "a, b or c"; no
    // items give an empty string.
    for (std::size_t i = 0; i < items.size(); ++i)
        words += std::string(i == 0                  ? ""
                             : i + 1 == items.size() ? " " + std::string(last) + " "
                                                     : ", ") +
                 std::string(items[i]);
    return words;
}

}  // namespace vx::common
