/*
 * Cleans up strings for the analysers, without state or I/O: one function cuts a package label
 * down to its name, the other flattens an API entry. The second works in two passes, first taking
 * out the HTML, then rewriting JVM descriptors, so an entry without HTML still gets the second
 * pass.
 */
#include "uplift_probe/analyse/base_analyser.hpp"

#include <stdexcept>

#include "base/text.hpp"
#include "common/rpm_query.hpp"

namespace vx::probe::analyse {

namespace text = base::text;

// python3-libs-3.9-1 gives python3-libs; foo-1 has too few parts, so value_or hands the input
// back.
std::string BaseAnalyser::get_rpm_package_name(std::string_view rpm_package_name) {
    return common::rpm::name_of_label(rpm_package_name).value_or(std::string(rpm_package_name));
}

namespace {

std::size_t find_or_throw(const std::string& s, std::string_view what) {
    const std::size_t pos = s.find(what);
    // Keeps npos out of the caller's offset arithmetic, where npos + 4 would wrap to a small,
    // valid-looking position.
    if (pos == std::string::npos)
        throw std::out_of_range("substring not found");
    return pos;
}

}  // namespace

std::string BaseAnalyser::remove_html_label(std::string_view content) {
    std::string s(content);
    if (s.find("<span") != std::string::npos) {
        const std::size_t start = s.find("<span");
        std::string type_part;
        if (const auto bold = text::find_between(s, "<b>", "</b>"))
            type_part = " " + text::strip(std::string_view(s).substr(bold->first, bold->second - bold->first));
        const std::size_t left = find_or_throw(s, "</b>") + 4;
        const std::size_t right = find_or_throw(s, "&#160");
        std::string name_part;
        // Both searches start at the beginning of the text, so the entity may come before the
        // closing bold tag; the name part then stays empty and right - left cannot wrap.
        if (right > left) {
            const std::string inner = s.substr(left, right - left);
            name_part = " " + text::strip(inner);
            if (text::strip(inner).empty())
                name_part = " ";
        }
        const std::size_t close = s.rfind("</span>");
        const std::string tail = close == std::string::npos ? std::string() : s.substr(close + 7);
        // The one character before the span is dropped too, because the parts that follow bring
        // their own leading blank. A span at position 0 is handled apart, as 0 - 1 would wrap.
        const std::string head = start == 0 ? std::string() : s.substr(0, start - 1);
        s = head + type_part + name_part + " " + tail;
    } else if (s.find("<b>") != std::string::npos) {
        s = text::replace(text::replace(s, "<b>", ""), "</b>", "");
    }
    // Every "/" right after an ASCII letter becomes ".".
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool after_letter =
            i > 0 && ((s[i - 1] >= 'a' && s[i - 1] <= 'z') || (s[i - 1] >= 'A' && s[i - 1] <= 'Z'));
        out += c == '/' && after_letter ? '.' : c;
    }
    out = text::replace(out, ";", "");
    out = text::replace(out, "Ljava", "java");
    out = text::replace(out, ":(", "(");
    out = text::replace(out, ")I", ")");
    return out;
}

}  // namespace vx::probe::analyse
