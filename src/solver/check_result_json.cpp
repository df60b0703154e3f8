#include "solver/check_result_json.hpp"

#include <fmt/format.h>

namespace vx::solver {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 if none.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned min_second = 0x80;
    unsigned max_second = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            min_second = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            max_second = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            min_second = 0x90;
        } else if (lead == 0xF4) {
            max_second = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < min_second || byte(1) > max_second) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    out += json_escape(text);
    out += '"';
}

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
        append_string_list(out, lists[i].second, "        ", "      ");
        out += i + 1 < lists.size() ? ",\n" : "\n";
    }
    out += "  }";
}

}  // namespace

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const auto length = utf8_sequence_length(text.substr(i)); length > 0) {
                out += text.substr(i, length);
                i += length;
            } else {
                out += fmt::format("\\u{:04x}", c);
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out;
}

std::string render_check_result(const SolverCheckResult& r) {
    std::string out;
    out += "{\n";
    out += "  \"summary\": {\n";
    const char* summary_keys[] = {"ip_address", "src_os",        "target_os", "arch",
                                  "runtime",    "generate_time", "job_id",    "result"};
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
