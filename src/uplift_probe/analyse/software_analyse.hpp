#pragma once

// Per-package conclusions of the compatibility report: the dependency records
// of one software grouped by (source package, target package) with the most
// severe conclusion of each group, the records naming neither, the Java data,
// and the rebuild / use-target / missing suggestions.

#include <filesystem>
#include <string>
#include <vector>

#include "uplift_probe/compat/compat_analysers.hpp"
#include "uplift_probe/datastruct/nested_reliant_record.hpp"
#include "uplift_probe/datastruct/summary_record.hpp"

namespace vx::probe::analyse {

class SoftwareAnalyse : public compat::PackageDataBuilder {
  public:
    static SoftwareReportData gen_package_data_of(std::vector<SubDependentData>& result,
                                                  const std::string& software_name);
    static Suggestion _get_suggestion_data(const SoftwareReportData& package_data);

    SoftwareReportData gen_package_data(std::vector<SubDependentData>& result,
                                        const std::string& software_name) override {
        return gen_package_data_of(result, software_name);
    }
};

// The real analysers of the compatibility check; the standard-library list
// from <config_dir>/python/stdlib (its read failure passes on).
compat::CompatAnalysers make_compat_analysers();
compat::CompatAnalysers make_compat_analysers(const std::filesystem::path& config_dir);

}  // namespace vx::probe::analyse
