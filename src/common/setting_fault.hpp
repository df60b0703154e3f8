// The cause after a fixed refusal of a configuration setting, in one line that names the file,
// the section and key, the value as written and the rule it breaks. Pure text helpers; path_fault
// looks at the file system only to tell why a path is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vx::common {

// "FILE: [SECTION] KEY = VALUE FAULT: RULE".
std::string setting_fault(const std::string& conf, std::string_view section, std::string_view key,
                          const std::string& value, std::string_view fault, std::string_view rule);

// Why a path that must be an existing absolute one is not ("is not an absolute path", "does not
// exist"); "" when it is.
std::string path_fault(const std::string& path);

// Why `path` is no folder with entries, following links: "does not exist", "is no folder" or
// "is an empty folder"; "" when it is one. A folder that cannot be listed counts as empty.
std::string filled_folder_fault(const std::string& path);

// The items in words: "a, b and c" (`last` is the word before the last item: "and", "or").
std::string in_words(std::span<const std::string_view> items, std::string_view last);

}  // namespace vx::common
