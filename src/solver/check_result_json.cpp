/*
 * Renders a finished check result as JSON by appending to one string, with layout, key order and
 * separators spelled out by hand. The helpers write one value each and end without a newline, so
 * the text that follows a helper call supplies the comma and line break. Values that the record
 * has no field for are written as fixed empty strings, lists, objects or zeros.
 */
#include "solver/check_result_json.hpp"

#include <fmt/format.h>

namespace vx::solver {
namespace {

void append_string(std::string& out, std::string_view text) {
    out += base::json::quote(text, kCheckResultStrings);
}

// `indent` goes before each item and `closing_indent` before the bracket, since the caller knows
// how deep the list sits. Items a and b with four and two spaces give "[", then "a", and "b"
// indented by four, then "]" by two; only the last item has no comma.
void append_string_list(std::string& out, const std::vector<std::string>& items, std::string_view indent,
                        std::string_view closing_indent) {
    if (items.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += indent;
        append_string(out, items[i]);
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    out += closing_indent;
    out += ']';
}

// The separator is the caller's because two sections differ: ":" gives "a":"b", while ": " gives
// "a": "b". Pairs keep their order and are not merged, so a repeated first element would repeat
// the key.
void append_pairs(std::string& out, const SolverCheckResult::Pairs& pairs, std::string_view separator) {
    if (pairs.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out += "    ";
        append_string(out, pairs[i].first);
        out += separator;
        append_string(out, pairs[i].second);
        out += i + 1 < pairs.size() ? ",\n" : "\n";
    }
    out += "  }";
}

void append_lists(std::string& out, const SolverCheckResult::Lists& lists) {
    if (lists.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    for (std::size_t i = 0; i < lists.size(); ++i) {
        out += "    ";
        append_string(out, lists[i].first);
        out += ": ";
        // Items sit eight spaces deep and the closing bracket six, although the key itself has
        // four.
        append_string_list(out, lists[i].second, "        ", "      ");
        out += i + 1 < lists.size() ? ",\n" : "\n";
    }
    out += "  }";
}

}  // namespace

std::string render_check_result(const SolverCheckResult& r) {
    std::string out;
    out += "{\n";
    out += "  \"summary\": {\n";
    const char* summary_keys[] = {"ip_address", "src_os",        "target_os", "arch",
                                  "runtime",    "generate_time", "job_id",    "result"};
    // All values are empty here; the comma is left out after the eighth key, at i = 7.
    for (std::size_t i = 0; i < std::size(summary_keys); ++i) {
        out += fmt::format("    \"{}\": \"\"{}\n", summary_keys[i], i + 1 < std::size(summary_keys) ? "," : "");
    }
    out += "  },\n";
    out += "  \"count_info\": {\n";
    out += "    \"error_info_num\": 0,\n";
    out += "    \"src_reserved_pkg_num\": 0,\n";
    out += fmt::format("    \"src_to_dest_pkg_num\": {},\n", r.src_to_dest_pkg_num);
    out += fmt::format("    \"src_post_delete_pkg_num\": {},\n", r.src_post_delete_pkg_num);
    out += fmt::format("    \"src_pre_delete_pkg_num\": {},\n", r.src_pre_delete_pkg_num);
    out += fmt::format("    \"dest_extra_install_pkg_num\": {},\n", r.dest_extra_install_pkg_num);
    out += fmt::format("    \"dest_pkg_num\": {},\n", r.dest_pkg_num);
    out += fmt::format("    \"src_pkg_num\": {}\n", r.src_pkg_num);
    out += "  },\n";
    out += "  \"error_information\": [],\n";
    out += "  \"src_reserve_pkg\": [],\n";
    out += "  \"src_pre_delete_pkg\": ";
    append_pairs(out, r.src_pre_delete_pkg, ":");
    out += ",\n  \"src_post_delete_pkg\": ";
    append_string_list(out, r.src_post_delete_pkg, "    ", "  ");
    out += ",\n  \"src_swap_pkg\": [],\n";
    out += "  \"src_to_dest_pkg\": ";
    append_lists(out, r.src_to_dest_pkg);
    out += ",\n  \"src_to_qzpkgs_pkg\": ";
    append_lists(out, r.src_to_qzpkgs_pkg);
    out += ",\n  \"src_delete_pkg_reason\": {},\n";
    out += "  \"dest_extra_install_pkg\": ";
    append_string_list(out, r.dest_extra_install_pkg, "    ", "  ");
    out += ",\n  \"dest_low_version_pkg\": ";
    append_pairs(out, r.dest_low_version_pkg, ": ");
    out += ",\n  \"dest_pkg_url\": {}\n";
    out += "}";
    return out;
}

}  // namespace vx::solver
