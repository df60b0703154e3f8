#pragma once

// Helpers that several knowledge lookups share: package file names, the most
// frequent candidate, and plain texts from the marked-up API difference data.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::probe::knowledge {

// The difference text lacks the markers that its markup form requires.
class MarkupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "" for an absent or blank name; the trimmed name when it ends with ".rpm";
// otherwise the trimmed name followed by ".rpm".
std::string decorate_software(const std::optional<std::string>& software);
inline std::string decorate_software(const char* software) {
    return decorate_software(std::optional<std::string>(software));
}

// The element seen most often; a tie goes to the one that reached the top count
// first. std::out_of_range for an empty list.
std::int64_t get_max_count_element(const std::vector<std::int64_t>& obj_list);

// The difference text without its HTML markup (span and bold elements, the
// "&#160" entity) and with Java type descriptors written as source names.
// A text with "<span" but without "</b>", "&#160" or "</span>" is MarkupError.
std::string remove_html_label(std::string_view content);

}  // namespace vx::probe::knowledge
