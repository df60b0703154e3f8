#pragma once

// The package records and indexes that the software check works on: the
// shared collection records bound to the check side, provides maps and the
// package entries read from the repository databases.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_datastruct/collect_type_data.hpp"
#include "collect/collect_datastruct/software_collect_data.hpp"
#include "uplift_probe/check/version_rules.hpp"

namespace vx::probe::check {

// The check side's binding of the shared collection records.
struct ProbeSide {
    static constexpr std::string_view address_field = "ip_address";
    static base::json::Value load_json_file(const std::string& path);
};

using SoftwareCollectData = collect::BasicSoftwareCollectData<ProbeSide>;
using CollectTypeData = collect::BasicCollectTypeData<ProbeSide>;
// Package name -> record, in the order the packages were stored.
using PackageDataMap = SoftwareCollectData::Map;

// One provide of a package: its version and the package's src_pkg_name.
struct ProvideEntry {
    VersionMap version;
    std::string pkg_name;
};

// Provide base name (the part after the last "/") -> the provides filed under it.
using ProvidesMap = std::unordered_map<std::string, std::vector<ProvideEntry>>;

}  // namespace vx::probe::check
