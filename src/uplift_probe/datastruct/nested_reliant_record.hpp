#pragma once

// One dependency of an analysed software (a shared library, a package
// requirement, an imported module) with the source package that satisfies it
// today and the target package that will satisfy it after the migration. The
// record judges its dependency and gives its map for the software report.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "base/json.hpp"

namespace vx::probe {

class SubDependentData {
  public:
    // Conclusion levels; lower is more serious.
    static constexpr std::int64_t missing = 1;
    static constexpr std::int64_t abi_diff = 2;
    static constexpr std::int64_t pkg_name_change = 3;
    static constexpr std::int64_t pkg_version_change = 4;
    static constexpr std::int64_t no_diff = 5;

    static constexpr std::string_view INITIAL_CONCLUSION = "package provide the corresponding dependency";

    // Level -> conclusion text.
    static const std::map<std::int64_t, std::string>& conclusion_msg();

    // The named values the constructor reads; the others are empty.
    struct Args {
        std::string name{};
        std::string dep_type{};
        std::string dep_from{};
        std::string target_package{};
        std::string src_package{};
        std::string path{};
    };

    SubDependentData() : SubDependentData(Args{}) {}
    explicit SubDependentData(Args args);

    // (name, version) of a package or package file name.
    static std::pair<std::string, std::string> parse_name(const std::string& package_name);

    void get_conclusion();
    bool _check_c_interface() const;
    // Judges the record and gives {"name", "type", "from", "C/C++", "conclusion"}.
    base::json::Value generate_dict();

    // All fields in the order the constructor creates them.
    base::json::Value to_json() const;

    std::string name;
    std::string dep_type;
    std::string dep_from;
    std::string target_package;
    std::string src_package;
    std::int64_t conclusion_level = no_diff;
    std::string conclusion = std::string(INITIAL_CONCLUSION);
    std::string path;
    // Findings, each an array whose first element is its kind.
    base::json::Value c_interface = base::json::Value::array();
    base::json::Value java_interface = base::json::Value::array();
    base::json::Value java_dependency = base::json::Value::array();
};

}  // namespace vx::probe
