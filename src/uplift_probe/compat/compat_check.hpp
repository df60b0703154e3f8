#pragma once

// The software compatibility check of a compatibility collection: for every
// collected software, its ELF libraries and symbols, package requirements and
// non-standard Python imports are mapped to the source and target packages and
// to the interface changes it uses (from the knowledge database); one report
// per software goes to <output>/software_report/<name, "/" -> "#">.json, and
// the relationship files named by the user are copied to
// <output>/software_relation/ with each analysed software's is_uncompatible set.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/check/package_data.hpp"
#include "uplift_probe/compat/compat_analysers.hpp"
#include "uplift_probe/database/knowledge/local_db_handler.hpp"
#include "uplift_probe/datastruct/nested_reliant_record.hpp"

namespace vx::probe::compat {

using check::CollectTypeData;
using check::SoftwareCollectData;

class CompatCheck {
  public:
    // The handler is the process's "local_db" handler; the results go below
    // UPLIFT_PROBE_DIR/<uuid> (or `output_root`/<uuid>).
    CompatCheck(std::string relationship_files, const SoftwareCollectData::Map& src_collect_results,
                const CollectTypeData& src_base_info, CompatAnalysers analysers);
    CompatCheck(std::string relationship_files, const SoftwareCollectData::Map& src_collect_results,
                const CollectTypeData& src_base_info, CompatAnalysers analysers, const std::string& output_root);

    // The whole check; every failure passes on (the database check first).
    void run();

    std::vector<SubDependentData> _analyse_elf_file(const SoftwareCollectData& software_info,
                                                    const std::vector<std::string>& legacy_packages);
    // (source package, target package, interface changes).
    std::tuple<std::string, std::string, base::json::Value> _search_lib_dep_info(const std::string& lib_name);
    static void _get_different_extra_interface(const std::string& lib_name, SubDependentData& dependent,
                                               const base::json::Value& elf_symbol,
                                               const base::json::Value& different_interface);
    std::vector<SubDependentData> _analyse_rpm_require(const SoftwareCollectData& software_info,
                                                       const std::vector<std::string>& legacy_packages);
    std::vector<SubDependentData> _analyse_python_import(const SoftwareCollectData& software_info);
    std::vector<std::string> _parse_relationship_files() const;
    void _write_relationship(const std::vector<std::pair<std::string, bool>>& software_uncompatible) const;

    knowledge::LocalDbHandler& db_handler;
    std::string relationship_files;
    const SoftwareCollectData::Map& src_collect_results;
    const CollectTypeData& src_base_info;
    std::string job_id;
    std::string output_path;
    std::unique_ptr<RequireAnalyser> pkgfile_need_examiner;
    std::unique_ptr<PackageDataBuilder> package_data_builder;
    std::set<std::string> python_std_import;
};

// The report file name of a software: every "/" turned into "#", then ".json".
std::string report_file_name(const std::string& software_name);

}  // namespace vx::probe::compat
