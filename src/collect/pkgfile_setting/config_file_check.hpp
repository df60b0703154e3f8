// The common base of the configuration checks (file level and package level): it gathers once,
// at construction, every fact about configuration files that both levels need to give each file
// its default policy, and writes the result record as config_result.json.
//
// Two rpm queries give all package facts: one over the installed packages and one over the
// package files in the target folder (in batches of TARGET_QUERY_BATCH files), each listing every package with its
// files' flags, recorded digests and paths (the path last, so blanks, quotes and ": " in it stay). On-disk digests are
// computed in-process in the algorithm of the recorded digest; links, folders and permissions come from lstat.
//
// Errors: a query that cannot start, times out or ends with a non-zero status, an empty or
// missing target folder, one without package files, and a software check result that cannot
// be read or parsed throw ConfigCheckError; nothing is written then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "base/record.hpp"
#include "collect/pkgfile_setting/config_check_data.hpp"
#include "common/exception.hpp"
#include "common/rpm_query.hpp"

namespace vx::collect::pkgfile_setting {

// A failure that ends the configuration check before its result is written.
class ConfigCheckError : public common::BaseCustomException {
  public:
    using common::BaseCustomException::BaseCustomException;
};

// The digest the package queries give an entry without content (folders, links, ghosts).
inline constexpr std::string_view SHA256_EQUALS_ZERO =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Where the facts come from and where the result goes.
struct CheckPlaces {
    // rpm and the options before each query ({"rpm"}, or {"rpm", "--root", R, "--dbpath", D}).
    common::rpm::Argv rpm = common::rpm::RPM;
    // The folder that stands for "/" in the on-disk facts; empty: the host's own root.
    std::string root;
    // The folder of config_result.json.
    std::string output_path = default_output_path();

    static std::string default_output_path();
};

struct PackageFile {
    std::string path;
    std::uint32_t flags = 0;
    // As the package records it; SHA256_EQUALS_ZERO for an entry without content.
    std::string digest;
};

struct PackageFiles {
    // name-version-release.arch
    std::string label;
    // The package file it was read from (target side only).
    std::string file;
    std::vector<PackageFile> files;
};

// A list of paths with a membership test.
class PathSet {
  public:
    PathSet() = default;
    explicit PathSet(const std::vector<std::string>& paths) : set_(paths.begin(), paths.end()) {}
    bool contains(const std::string& path) const { return set_.count(path) != 0; }

  private:
    std::unordered_set<std::string> set_;
};

class ConfigFileCheck {
  public:
    static constexpr std::uint32_t RPMFILE_NONE = 0;
    static constexpr std::uint32_t RPMFILE_CONFIG = 1;
    static constexpr std::uint32_t RPMFILE_DOC = 2;
    static constexpr std::uint32_t RPMFILE_ICON = 4;
    static constexpr std::uint32_t RPMFILE_MISSINGOK = 8;
    static constexpr std::uint32_t RPMFILE_NOREPLACE = 16;
    static constexpr std::uint32_t RPMFILE_SPECFILE = 32;
    static constexpr std::uint32_t RPMFILE_GHOST = 64;
    static constexpr std::uint32_t RPMFILE_LICENSE = 128;
    static constexpr std::uint32_t RPMFILE_README = 256;
    static constexpr std::uint32_t RPMFILE_PUBKEY = 2048;
    static constexpr std::uint32_t RPMFILE_ARTIFACT = 4096;

    // The query format of both package queries: a header line "######" and the label per
    // package, then a line "FLAGS DIGEST PATH" per file (DIGEST empty for entries without content).
    static constexpr std::string_view PACKAGE_FILES_FORMAT =
        "######%{name}-%{version}-%{release}.%{arch}\n[%{fileflags} %{filedigests} %{filenames}\n]";

    // Package files per target query (one query for a folder of up to this many).
    static constexpr std::size_t TARGET_QUERY_BATCH = 1024;

    // Gathers every fact (see the header comment for the errors).
    ConfigFileCheck(std::string check_result_path, std::string pkg_dir, CheckPlaces places = {});
    virtual ~ConfigFileCheck() = default;
    ConfigFileCheck(const ConfigFileCheck&) = delete;
    ConfigFileCheck& operator=(const ConfigFileCheck&) = delete;

    // Decides the policies and writes the result.
    virtual void run() = 0;

    // The packages of a query's output, in order; files before the first header go to a package
    // with the empty label. A flags text that is not a number counts as 0.
    static std::vector<PackageFiles> parse_package_files(std::string_view output);

    // The name of a name-version-release.arch label (version and release hold no "-").
    static std::string package_name_of(const std::string& label);
    // The installed packages of the tool itself (names beginning "Velantrimox-upgrade").
    static std::vector<std::string> _get_upgrade_pkg(const std::vector<PackageFiles>& installed);
    // Configuration path to recorded digest, the first package listing a path wins.
    static base::OrderedMap<std::string> _get_old_pkgfile_setting(const std::vector<PackageFiles>& installed);
    // Path to on-disk digest for the regular files (links followed) among the keys, each in the
    // algorithm of its recorded digest (SHA-256 when that has no known length); unreadable ones
    // are left out.
    base::OrderedMap<std::string> _get_disk_config(const base::OrderedMap<std::string>& old_config_256) const;
    // The ghost entries of the installed packages, in order, repeats kept.
    static std::vector<std::string> _get_old_ghost(const std::vector<PackageFiles>& installed);
    // The configuration paths that are links, and the links below configuration folders.
    std::vector<std::string> _collect_soft_link() const;
    // Source package to its "dest_pkg" value; the first entry of a package wins.
    base::OrderedMap<base::json::Value> get_src_to_dest() const;
    // One permission record per installed configuration path that exists (first listing wins).
    void get_config_permission();
    std::vector<std::string> get_changed_file_list() const;
    std::vector<std::string> get_same_file_list();
    // Writes config_result.json in output_path (made with DIR_MODE when missing).
    void _write_result() const;
    // Configuration path to digest in the target packages; entries without content that are no
    // links on the host are appended to RETAIN_LIST.
    base::OrderedMap<std::string> _get_new_config(const std::string& pkg_dir);

    // The configuration paths of the installed packages, each once, in query order.
    std::vector<std::string> installed_config_paths() const;
    // `path` as the on-disk facts see it (below places.root).
    std::string on_disk(const std::string& path) const;

    ConfigCheckData setting_probe;
    std::string check_result_path;
    base::json::Value check_result;
    base::json::Value src_to_dest_rpm;
    base::OrderedMap<base::json::Value> src_dest;
    std::string pkg_dir;
    std::vector<std::string> reserved_pkg;
    base::OrderedMap<std::string> old_config;
    std::string output_path;
    std::vector<std::string> soft_link_list;
    std::vector<std::string> same_config_list;
    std::vector<std::string> old_ghost;

    // The package files of pkg_dir (names ending ".rpm", in name order).
    std::vector<std::string> target_package_files;
    std::vector<PackageFiles> installed_packages;
    std::vector<PackageFiles> target_packages;
    CheckPlaces places;

  protected:
    // Runs one rpm query (rpm prefix and `options`; `what` names it in errors); its standard
    // output. ConfigCheckError when it cannot start, times out or ends with a non-zero status.
    std::string run_query(const common::rpm::Argv& options, std::string_view what) const;
};

// The mode column of a long listing for `st` (type letter and permission letters).
std::string mode_letters(unsigned mode);

}  // namespace vx::collect::pkgfile_setting
