#pragma once

// The rpm requirement analyser: requirement texts cut into (name, operator,
// version map) and compared by the check side's version rules
// (check/version_rules.hpp, one set of rules for the checks and the
// analysers), and a requirement resolved to the package that satisfies it, in
// the knowledge database of the source or target distribution, or, for the
// source side of an analyser type ending in "True", in the host's rpm database.
//
// Host queries run `rpm` with "--" before the operand and a time limit of
// HOST_QUERY_TIMEOUT_SECONDS; a package's provides are matched to the
// requirement by exact name in this process.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/analyse/base_analyser.hpp"
#include "uplift_probe/check/version_rules.hpp"
#include "uplift_probe/compat/compat_analysers.hpp"
#include "uplift_probe/datastruct/nested_reliant_record.hpp"

namespace vx::probe::analyse {

using check::ParsedRequire;
using check::Segments;
using check::VersionMap;

class RpmRequireAnalyser : public BaseAnalyser, public compat::RequireAnalyser {
  public:
    static constexpr double HOST_QUERY_TIMEOUT_SECONDS = 120;

    static bool is_owner(std::string_view analyser_type);
    static Segments split_version(std::optional<std::string_view> version);
    static std::pair<bool, bool> _compare_single_version(std::string_view target_version, std::string_view symbol,
                                                         std::string_view src_version);

    // A new list: one record per requirement (those naming "rpmlib(" skipped),
    // then the elements of `result`; `result` itself when `require_texts` is empty.
    std::vector<SubDependentData> analyse(const std::string& analyser_type,
                                          const std::vector<std::string>& require_texts,
                                          const std::vector<SubDependentData>& result);
    bool compare_version(const VersionMap& target_version, std::string_view symbol,
                         const VersionMap& src_version) const;
    std::string get_software(const ParsedRequire& require, const std::string& analyser_type,
                             bool is_src_os_software = false);
    ParsedRequire parse_require_triple(std::string_view require) const;
    VersionMap parse_version(std::string_view spec_version) const;
    VersionMap _get_software_provide_require_version(const std::string& software_name, const std::string& require_name);
    VersionMap _get_software_version(const std::string& software_name);

    // compat::RequireAnalyser: the triple as JSON [name, operator, version map].
    base::json::Value parse_require(const std::string& require) override;
    std::string get_software(const base::json::Value& require, const std::string& analyser_type,
                             bool is_src_os_software = false) override;

    static base::json::Value to_json(const ParsedRequire& require);
    // std::invalid_argument unless `value` is a triple of text, text and version map.
    static ParsedRequire from_json(const base::json::Value& value);
};

}  // namespace vx::probe::analyse
