/*
 * Pins down the exact text rendered from a SolverCheckResult and the escaping of the strings in
 * it. Two tests compare the complete output, once for an empty result and once for a filled one,
 * so spacing and key order count. Another runs the quoting by itself on awkward bytes. The last
 * one parses a rendered result again, to show that such names remain valid JSON and that the keys
 * keep their order. Each test builds its own input, and they share nothing but the constant head.
 */
#include "solver/check_result_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vx::solver {
namespace {

// The part before the counts, the same in both layout tests because neither sets a summary field.
// It ends after the comma and a line break, so the text appended to it must begin with the
// indentation of "count_info".
constexpr const char* kHead = R"({
  "summary": {
    "ip_address": "",
    "src_os": "",
    "target_os": "",
    "arch": "",
    "runtime": "",
    "generate_time": "",
    "job_id": "",
    "result": ""
  },
)";

// Empty lists and maps stay on one line as [] or {}, and the text ends at the last brace without a
// line break.
TEST(CheckResultLayout, EmptyResultHasEveryKeyWithClosedBrackets) {
    const std::string expected = std::string(kHead) + R"(  "count_info": {
    "error_info_num": 0,
    "src_reserved_pkg_num": 0,
    "src_to_dest_pkg_num": 0,
    "src_post_delete_pkg_num": 0,
    "src_pre_delete_pkg_num": 0,
    "dest_extra_install_pkg_num": 0,
    "dest_pkg_num": 0,
    "src_pkg_num": 0
  },
  "error_information": [],
  "src_reserve_pkg": [],
  "src_pre_delete_pkg": {},
  "src_post_delete_pkg": [],
  "src_swap_pkg": [],
  "src_to_dest_pkg": {},
  "src_to_qzpkgs_pkg": {},
  "src_delete_pkg_reason": {},
  "dest_extra_install_pkg": [],
  "dest_low_version_pkg": {},
  "dest_pkg_url": {}
})";
    EXPECT_EQ(render_check_result({}), expected);
}

TEST(CheckResultLayout, EntriesFollowTheFileLayout) {
    SolverCheckResult r;
    // The counts are written as given, not derived from the lists: three are set for
    // src_post_delete_pkg while its list gets two names.
    r.src_to_dest_pkg_num = 2;
    r.src_post_delete_pkg_num = 3;
    r.src_pre_delete_pkg_num = 4;
    r.dest_extra_install_pkg_num = 5;
    r.dest_pkg_num = 6;
    r.src_pkg_num = 70000;
    // The separators differ between sections and are part of the layout: these pairs are written
    // with no space after the colon, those of dest_low_version_pkg with one.
    r.src_pre_delete_pkg = {{"a-1-1.x86_64", "text one"}, {"b-1-1.x86_64", "text two"}};
    r.src_post_delete_pkg = {"c-1-1.x86_64", "d-1-1.noarch"};
    // Lists inside a map indent their items by eight spaces and the closing bracket by six, unlike
    // the plain lists, which use four and two.
    r.src_to_dest_pkg = {{"e-1-1.x86_64", {"e-2-1.x86_64", "f-2-1.x86_64"}}, {"g-1-1.x86_64", {"g-2-1.x86_64"}}};
    r.src_to_qzpkgs_pkg = {{"h-1-1.x86_64", {"h-2-1.x86_64"}}};
    r.dest_extra_install_pkg = {"i-1-1.x86_64"};
    r.dest_low_version_pkg = {{"j-2-1.x86_64", "j-1-1.x86_64"}, {"k-2-1.x86_64", "k-2-1.x86_64"}};
    const std::string expected = std::string(kHead) + R"(  "count_info": {
    "error_info_num": 0,
    "src_reserved_pkg_num": 0,
    "src_to_dest_pkg_num": 2,
    "src_post_delete_pkg_num": 3,
    "src_pre_delete_pkg_num": 4,
    "dest_extra_install_pkg_num": 5,
    "dest_pkg_num": 6,
    "src_pkg_num": 70000
  },
  "error_information": [],
  "src_reserve_pkg": [],
  "src_pre_delete_pkg": {
    "a-1-1.x86_64":"text one",
    "b-1-1.x86_64":"text two"
  },
  "src_post_delete_pkg": [
    "c-1-1.x86_64",
    "d-1-1.noarch"
  ],
  "src_swap_pkg": [],
  "src_to_dest_pkg": {
    "e-1-1.x86_64": [
        "e-2-1.x86_64",
        "f-2-1.x86_64"
      ],
    "g-1-1.x86_64": [
        "g-2-1.x86_64"
      ]
  },
  "src_to_qzpkgs_pkg": {
    "h-1-1.x86_64": [
        "h-2-1.x86_64"
      ]
  },
  "src_delete_pkg_reason": {},
  "dest_extra_install_pkg": [
    "i-1-1.x86_64"
  ],
  "dest_low_version_pkg": {
    "j-2-1.x86_64": "j-1-1.x86_64",
    "k-2-1.x86_64": "k-2-1.x86_64"
  },
  "dest_pkg_url": {}
})";
    EXPECT_EQ(render_check_result(r), expected);
}

TEST(CheckResultLayout, EscapesTextsForJson) {
    struct Case {
        // Held as std::string with an explicit length where needed, since a plain C string would
        // end at the NUL of one case.
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain text", "plain text"},
        {"nothing provides a\"b needed by c", "nothing provides a\\\"b needed by c"},
        {"back\\slash", "back\\\\slash"},
        {"line\nbreak\ttab\r\b\f", "line\\nbreak\\ttab\\r\\b\\f"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},  // valid UTF-8 kept
        {"latin1 caf\xe9", "latin1 caf\\u00e9"},                                                     // a stray byte
        {"cut \xe2\x82", "cut \\u00e2\\u0082"},            // a cut-off sequence
        {"overlong \xc0\x80", "overlong \\u00c0\\u0080"},  // no overlong forms
        {"surrogate \xed\xa0\x80", "surrogate \\u00ed\\u00a0\\u0080"},
        {"too high \xf4\x90\x80\x80", "too high \\u00f4\\u0090\\u0080\\u0080"},
    };
    // The last two cases are well formed in their bit pattern but outside Unicode's rules: ed a0
    // 80 would be the surrogate U+D800, and f4 90 80 80 would be U+110000, beyond the limit
    // U+10FFFF.
    for (const auto& c : cases) {
        EXPECT_EQ(base::json::quote(c.text, kCheckResultStrings), '"' + c.escaped + '"') << c.text;
    }
}

TEST(CheckResultLayout, TextWithAwkwardNamesStillParses) {
    SolverCheckResult r;
    r.src_pre_delete_pkg = {{"a\"b-1-1.x86_64", "nothing provides x(\"y\\z\")\n needed by a"},
                            {"latin\xe9-1-1.x86_64", "t"}};
    r.dest_low_version_pkg = {{"c\\d-1-1.x86_64", "c-0-1.x86_64"}};
    // The ordered type is needed for the key comparison below; the default nlohmann type would
    // sort the keys.
    const auto parsed = nlohmann::ordered_json::parse(render_check_result(r));
    EXPECT_EQ(parsed.size(), 13u);
    EXPECT_EQ(parsed["src_pre_delete_pkg"]["a\"b-1-1.x86_64"], "nothing provides x(\"y\\z\")\n needed by a");
    EXPECT_EQ(parsed["src_pre_delete_pkg"]["latin\xc3\xa9-1-1.x86_64"], "t");
    EXPECT_EQ(parsed["dest_low_version_pkg"]["c\\d-1-1.x86_64"], "c-0-1.x86_64");
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"summary", "count_info", "error_information", "src_reserve_pkg",
                                              "src_pre_delete_pkg", "src_post_delete_pkg", "src_swap_pkg",
                                              "src_to_dest_pkg", "src_to_qzpkgs_pkg", "src_delete_pkg_reason",
                                              "dest_extra_install_pkg", "dest_low_version_pkg", "dest_pkg_url"}));
}

}  // namespace
}  // namespace vx::solver
