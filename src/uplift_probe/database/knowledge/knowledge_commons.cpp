/*
 * Normalises package file names, picks the most frequent candidate and turns marked-up difference
 * texts into plain ones. The last task has two stages: strip_markup removes the HTML, or throws
 * when its markers are missing, and remove_html_label then rewrites the Java descriptors in what
 * is left.
 */
#include "uplift_probe/database/knowledge/knowledge_commons.hpp"

#include <map>

#include "base/text.hpp"

namespace vx::probe::knowledge {

std::string decorate_software(const std::optional<std::string>& software) {
    if (!software || software->empty())
        return "";
    std::string trimmed = base::text::strip(*software);
    if (trimmed.empty())
        return "";
    if (base::text::endswith(trimmed, ".rpm"))
        return trimmed;
    return trimmed + ".rpm";
}

std::int64_t get_max_count_element(const std::vector<std::int64_t>& obj_list) {
    std::int64_t winner = obj_list.at(0);
    std::int64_t best = 1;
    std::map<std::int64_t, std::int64_t> counts;
    for (std::int64_t element : obj_list) {
        std::int64_t count = ++counts[element];
        // The strict comparison keeps the earlier winner on a tie: in 5, 7, 7, 5 the 7 reaches 2
        // first and the last 5 only equals it, so 7 is returned. If all elements differ, the first
        // one stands.
        if (count > best) {
            best = count;
            winner = element;
        }
    }
    return winner;
}

namespace {

// Joins the text before the span, the bold part, the text between "</b>" and "&#160", and the text
// after the span: "foo <span><b>int</b> bar&#160</span>(x)" becomes "foo int bar (x)".
std::string strip_markup(std::string_view content) {
    const std::string text(content);
    const std::size_t span_start = text.find("<span");
    if (span_start != std::string::npos) {
        std::string return_type;
        if (const auto bold = base::text::find_between(text, "<b>", "</b>"))
            return_type =
                " " + base::text::strip(std::string_view(text).substr(bold->first, bold->second - bold->first));
        const std::size_t bold_end = text.find("</b>");
        const std::size_t entity = text.find("&#160");
        const std::size_t span_end = text.rfind("</span>");
        if (bold_end == std::string::npos || entity == std::string::npos || span_end == std::string::npos)
            throw MarkupError("difference text without the markers of its markup: " + text);
        const std::size_t left = bold_end + 4;
        std::string method;
        if (entity > left) {
            std::string slice = text.substr(left, entity - left);
            method = " " + base::text::strip(slice);
        }
        const std::string tail = text.substr(span_end + 7);
        // Leaves out the one character before the span, since the parts that follow bring their
        // own leading blank.
        const std::string prefix = span_start == 0 ? "" : text.substr(0, span_start - 1);
        return prefix + return_type + method + " " + tail;
    }
    if (text.find("<b>") != std::string::npos)
        return base::text::replace(base::text::replace(text, "<b>", ""), "</b>", "");
    return text;
}

}  // namespace

std::string remove_html_label(std::string_view content) {
    std::string text = strip_markup(content);
    // A "/" right after an ASCII letter is a package separator of a descriptor.
    std::string dotted;
    dotted.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool after_letter =
            i > 0 && ((text[i - 1] >= 'a' && text[i - 1] <= 'z') || (text[i - 1] >= 'A' && text[i - 1] <= 'Z'));
        dotted.push_back(c == '/' && after_letter ? '.' : c);
    }
    // For example, "foo:(Ljava/lang/String;)I" leaves the loop as "foo:(Ljava.lang.String;)I" and
    // ends as "foo(java.lang.String)".
    text = base::text::replace(dotted, ";", "");
    text = base::text::replace(text, "Ljava", "java");
    text = base::text::replace(text, ":(", "(");
    text = base::text::replace(text, ")I", ")");
    return text;
}

}  // namespace vx::probe::knowledge
