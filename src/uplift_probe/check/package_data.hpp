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

// Provides looked up as one map: under each name the list of `first` and then
// that of `second`, as if the second map's entries were appended to a copy of
// the first (a closure's provides over the plan's, without copying the plan).
class ProvidesLookup {
  public:
    ProvidesLookup(const ProvidesMap& first) : first_(&first) {}  // NOLINT: a plain map converts
    ProvidesLookup(const ProvidesMap& first, const ProvidesMap& second) : first_(&first), second_(&second) {}

    // The first entry under `name`, in that order, for which `match` holds.
    template <class Match>
    const ProvideEntry* find_if(const std::string& name, Match&& match) const {
        for (const ProvidesMap* map : {first_, second_}) {
            if (map == nullptr)
                continue;
            const auto entries = map->find(name);
            if (entries == map->end())
                continue;
            for (const ProvideEntry& entry : entries->second) {
                if (match(entry))
                    return &entry;
            }
        }
        return nullptr;
    }

  private:
    const ProvidesMap* first_;
    const ProvidesMap* second_ = nullptr;
};

}  // namespace vx::probe::check
