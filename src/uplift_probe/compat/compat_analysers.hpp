#pragma once

// What the software compatibility check needs of the software analysis: a
// requirement analyser that parses a package requirement and names the target
// package that satisfies it, and the builder of a software's package data from
// its dependency records. The software analysis provides the real ones; the
// check holds them through these interfaces.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/datastruct/nested_reliant_record.hpp"
#include "uplift_probe/datastruct/summary_record.hpp"

namespace vx::probe::compat {

class RequireAnalyser {
  public:
    static constexpr std::pair<std::string_view, std::string_view> analyser_type = {"rpm_require", "build_require"};

    virtual ~RequireAnalyser() = default;
    // The parsed form of a requirement text, as get_software takes it.
    virtual base::json::Value parse_require(const std::string& require) = 0;
    // A package that satisfies the requirement on the target system (on the
    // source system with `is_src_os_software`); "" when none.
    virtual std::string get_software(const base::json::Value& require, const std::string& analyser_type,
                                     bool is_src_os_software = false) = 0;
};

class PackageDataBuilder {
  public:
    virtual ~PackageDataBuilder() = default;
    // The package data of one software from its dependency records.
    virtual SoftwareReportData gen_package_data(std::vector<SubDependentData>& result,
                                                const std::string& software_name) = 0;
};

// Dependency type of the import records.
inline constexpr std::string_view PYTHON_IMPORT_ANALYSER_TYPE = "python_import";

struct CompatAnalysers {
    std::unique_ptr<RequireAnalyser> require_analyser;
    std::unique_ptr<PackageDataBuilder> package_data_builder;
    // Module names of the Python standard library.
    std::set<std::string> python_std_import;
};

}  // namespace vx::probe::compat
