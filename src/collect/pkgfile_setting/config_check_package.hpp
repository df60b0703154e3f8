// The package-level configuration check: every file of each installed package that the upgrade
// replaces gets its default policy ("retain", "overwrite", "delete" or none) from how that
// package's own target packages ship the path and from whether the file changed on disk. Changed
// files whose other version is kept beside the chosen one are listed in rpm_save (the old content)
// or rpm_new (the new packaged default). The configuration files of the packages whose target has a
// lower version are all overwritten. The record is written as config_result.json.
//
// Both sides come from the facts that ConfigFileCheck gathered (one listing of the installed
// packages, one of the target package files); the names of the software check result are checked
// first: a target file name must be a plain name inside the package folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "collect/pkgfile_setting/config_file_check.hpp"

namespace vx::collect::pkgfile_setting {

// What the default policy of one file of a source package depends on.
struct PolicyFacts {
    std::uint32_t flags = 0;       // the source package's flags for the file
    bool retained = false;         // the path is in the retain list
    bool has_target = false;       // the source package has target information
    bool ships_config = false;     // a target package ships it as configuration file (no no-replace flag)
    bool ships_noreplace = false;  // ... as configuration file with the no-replace flag
    bool ships_normal = false;     // ... as file without any flag
    bool changed = false;          // its content on disk differs from the recorded digest
    bool same_default = false;     // the target's recorded digest equals the installed one
    bool ghost = false;            // an installed package flags it as ghost
    bool link = false;             // a configuration path that is a symbolic link
};

// The copy that the synchronisation keeps beside the file the policy chooses.
enum class KeptCopy { none, rpm_save, rpm_new };

struct PolicyDecision {
    std::string_view policy;       // "retain", "overwrite", "delete"; empty: no policy
    std::string_view filed_under;  // the file list key; empty when there is no policy
    KeptCopy copy = KeptCopy::none;

    bool operator==(const PolicyDecision&) const = default;
};

// The whole decision for one file (the first matching case decides): a retain-list path is
// "retain" under "noreplace_config_file"; a file without flags is "retain" under "normal_file" only
// when it changed and a target ships it as no-replace configuration file, or as configuration file
// with the same default; a configuration file (filed under "noreplace_config_file" when it has the
// no-replace flag, else "config_file") with a target is "delete" when no target ships it,
// "overwrite" when it is a link or unchanged, "retain" when a target ships it as no-replace file
// (with a new default: rpm_new) or with the same default, else "overwrite" with rpm_save. Ghost
// files never get a kept copy; other flag words get nothing.
PolicyDecision decide_default_policy(const PolicyFacts& facts);

class ConfigCheckPackage : public ConfigFileCheck {
  public:
    // Gathers the facts (ConfigFileCheck; its errors pass out) and empties src_dest, so that no
    // package entry names its target (written as null). Then it checks the package names of
    // the software check result: ConfigCheckError for an entry without a text "src_pkg" and a list
    // of texts "dest_pkg", a target name that is no plain file name (empty, ".", "..", holding "/",
    // or beginning with "-"), or a "dest_low_version_pkg" entry that is no list beginning with a text.
    ConfigCheckPackage(std::string check_result_path, std::string pkg_dir, CheckPlaces places = {});

    // Target side, source side, the high-version packages, then the result file.
    void run() override;

    // Overwrites the configuration files of the packages whose target has a lower version.
    void get_high_version_pkg_info();
    // The target packages' paths by class for each package file label + ".rpm"; then dest_pkg_info.
    void get_dest_config_file_info();
    void get_dest_pkg_info(const std::unordered_map<std::string, DestPkgInformation>& dest_file_list);
    // Every file (folders on the host left out) of each source package, in the software check
    // result's order; names beginning "rpm-" are left out.
    void get_src_config_file_info();
    // Enters the policy of `filepath` into `file_list` and the kept copy into the record.
    void get_config_policy(const std::string& filepath, base::json::Value& file_list, std::uint32_t fileflags,
                           const std::string& src_rpm_name);
    // Records a package's file list unless the name is empty or all three maps are.
    void add_src_config_file_info(const std::string& src_rpm_name, const base::json::Value& file_list);

    // The facts of one file of `src_rpm_name` as the decision sees them.
    PolicyFacts facts_of(const std::string& filepath, std::uint32_t fileflags, const std::string& src_rpm_name) const;

    base::OrderedMap<DestPkgInformation> dest_pkg_info;
    std::vector<std::string>& retain_list;
    // The source package names of "dest_low_version_pkg", in order.
    std::vector<std::string> high_version_pkg_list;

  private:
    struct DestIndex {
        PathSet config, noreplace, normal;
    };
    void index_facts();

    struct Index {
        PathSet retained, changed, same, ghost, links;
        std::unordered_map<std::string, DestIndex> dest;
    } index_;
};

}  // namespace vx::collect::pkgfile_setting
