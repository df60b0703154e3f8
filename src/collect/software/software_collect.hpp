// The frame of the two package collectors of the client (all installed packages for the upgrade
// check, named packages and paths for the compatibility check): the package map and its result
// file, the batched rpm queries, and the analyses both share: requirements resolved to the
// installed packages that satisfy them, shared-library needs resolved to the packages that own
// the libraries, the packages each package requires and is required by, and the imports and
// modules of Python scripts.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collect/collect_datastruct/collect_backup_data.hpp"
#include "collect/collect_datastruct/rpm_provides.hpp"
#include "collect/collect_datastruct/software_collect_data.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/collector/collect_base.hpp"
#include "collect/software/elf_file.hpp"
#include "collect/software/package_version.hpp"
#include "common/command_executor.hpp"
#include "common/constants/paths.hpp"
#include "common/rpm_query.hpp"

namespace vx::collect {

// How a software collection reaches the host's package tools and files. The defaults are the
// host's own; tests point them at sample databases and stand-ins.
struct SoftwareHost {
    // Program and leading options of every rpm run ("rpm", or "rpm", "--dbpath", ...).
    Argv rpm{"rpm"};
    // The package database folder that the upgrade-check collection copies.
    std::string rpmdb_dir{"/var/lib/rpm"};
    // The solver-file tool and its leading options; the first word must be an existing file.
    Argv rpmdb2solv{std::string(common::RPMDB2SOLV)};
    Argv yum{"yum"};
    // The shell that lists what a script requires (--rpm-requires).
    std::string bash{"bash"};
    Argv dpkg{"dpkg"};
    // The folder of const.conf.
    std::string config_dir{common::VL_CONFIG_CONFIG_DIR};
    // Searched (recursively, in order) for a library that nothing else locates.
    std::vector<std::string> system_lib_dirs{"/lib64/", "/lib/", "/usr/"};
};

// Output lines of a batched query, per package label, in the order rpm printed the packages.
using RpmQueryResult = OrderedMap<std::vector<std::string>>;

// One run of a batched query: the runner's result, and its output cut at the block markers into
// the label of each marker with the lines after it (stripped, empty ones dropped), in output
// order; lines before the first marker belong to no block.
struct RpmQueryRun {
    common::CommandResult result;
    std::vector<std::pair<std::string, std::vector<std::string>>> blocks;
};

// The provides map: provide name -> the installed packages that provide it, with versions.
using ProvidesMap = std::unordered_map<std::string, std::vector<RpmProvides>>;

class SoftwareCollect : public CollectBase {
  public:
    static constexpr std::string_view SITE_PACKAGES = "site-packages";
    // Epoch, Version and Release lines of `rpm -qi` ("Epoch(.*):(.*)\n" and so on).
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> VERSION_PATTERN{{
        {"epoch", "Epoch"},
        {"version", "Version"},
        {"release", "Release"},
    }};
    // Packages per rpm process in the queries of a named package list.
    static constexpr std::size_t kRequiresSlice = 200;
    // Paths per `file` run.
    static constexpr std::size_t kFileChunk = 5000;

    SoftwareCollectData::Map& get_package_gather_result() { return package_gather_result; }
    const SoftwareHost& host() const { return host_; }

    // ---- collected data of one run ----
    SoftwareCollectData::Map package_gather_result;
    std::vector<std::string> rpm_list;
    ProvidesMap pkgfile_offers;
    // Marks the first line of each package's block in rpm's query output: "######", a random
    // token new for each collector, "######". Package text cannot forge it.
    std::string end_flag = new_end_flag();
    static std::string new_end_flag();
    CollectBackupData gather_safekeep_record;
    std::vector<std::string> encoding_list{"utf-8"};

    // ---- frame ----
    // Appends the encodings of const.conf [encoding] encoding (comma-separated) not yet listed.
    void _read_encoding_config();
    // package_gather_result.json into the task directory, then the archive.
    void _save_result();

    // The lines rpm prints for each package of rpm_list under the query options `rpm_cmd`.
    // Each package's block starts with a line made of end_flag and the package's label (the raw
    // line, recognised before any stripping), and a block is attributed by that label alone
    // (never by its position). When rpm_list is the
    // whole installed set (whole_host_list), one `rpm -qa` run answers for every package as
    // long as its output decodes in the first encoding of encoding_list; otherwise (and for
    // any other list) each run covers at most `max_slice` labels. A run that ends with a non-zero
    // status, or that leaves a listed package without its block, raises BaseCustomException;
    // error output of a successful run is logged. Output that no encoding of encoding_list
    // decodes raises BaseCustomException; a run that cannot start or times out raises the
    // executor's error.
    RpmQueryResult _run_rpm_cmd(const Argv& rpm_cmd, std::size_t max_slice);
    // Starts the whole-host runs of these query options at once, side by side, each on a thread
    // of its own: the commands _run_rpm_cmd runs for a whole-host list, in the first encoding of
    // encoding_list. When _run_rpm_cmd comes to one of them it takes the started run's outcome
    // (an error it raised included) instead of running it again, and logs what it logs for a run
    // of its own. Runs that nothing takes are waited for when the collector ends. For a database
    // that does not change until the queries are taken.
    void _start_whole_host_queries(const std::vector<Argv>& queries);
    // Until every started whole-host run has ended; their outcomes stay to be taken.
    void _wait_whole_host_queries();

    // ---- requirements ----
    // The query options of the requirements step.
    inline static const Argv REQUIRES_QUERY{"-qR"};
    void _get_rpm_requires();
    std::string _collect_rpm_require(const std::string& require);
    std::string _search_require_by_provide(const std::string& require) const;
    std::string _search_require_by_file(const std::string& require) const;
    // Database search: the first installed package that provides `name` (and whose provide of
    // that exact name, or else whose own version, satisfies the relation when one is given).
    std::string _get_software(const std::string& name, const std::optional<std::string>& symbol,
                              const std::optional<ParsedVersion>& version) const;
    // The version with which `software_name` provides exactly `require_name` (empty when it
    // provides it without version, or not at all).
    ParsedVersion _get_software_provide_require_version(const std::string& software_name,
                                                        const std::string& require_name) const;
    ParsedVersion _get_software_version(const std::string& software_name) const;
    // The version of a "name op version" provides text; empty lists without a relation.
    static ParsedVersion _parse_require(std::string_view require);
    // The fields of `rpm -qi` output as _get_software_version reads them.
    static ParsedVersion version_of_info(const std::string& info_output);

    // ---- versions ----
    static VersionSegments _split_version(std::optional<std::string_view> version) { return split_version(version); }
    static std::pair<bool, bool> _compare_single_version(std::string_view t, std::string_view s, std::string_view r) {
        return compare_single_version(t, s, r);
    }
    ParsedVersion _parse_version(std::string_view spec_version) const { return parse_version(spec_version); }
    bool _compare_version(const ParsedVersion& target, std::string_view symbol, const ParsedVersion& src) const {
        return compare_version(target, symbol, src);
    }

    // ---- shared libraries ----
    void _get_so_requires();
    // The dynamically linked 64-bit ELF files among the record's files, as `file` names them.
    static std::vector<std::string> _find_elf_files(const SoftwareCollectData& collect_data);
    // The libraries the ELF file needs (DT_NEEDED), cached per path.
    std::vector<std::string> _get_elf_require_so_name(const std::string& elf_path);
    // The real folder of the ELF file, then its RUNPATH and RPATH texts.
    std::vector<std::string> get_elf_library_rpath(const std::string& elf_path);
    // A file of the library that fits `kind`: through the linker cache (exact soname), then
    // `find` over the search path and system_lib_dirs; "" when none.
    std::string find_lib_path(const std::string& lib_name, const std::vector<std::string>& library_rpath,
                              const ElfKind& kind);
    // The package owning the library `so_name` of kind `kind`, "" when none; cached per name
    // and kind.
    std::string _find_pkg_name_for_so(const std::string& so_name, const std::vector<std::string>& library_rpath,
                                      const ElfKind& kind);

    // ---- relations ----
    void _get_require_pkg();
    void _set_provide_pkg();

    // ---- scripts ----
    void _get_python_import();
    void _get_python_map();
    std::vector<std::string> _get_imports(const std::string& py_file);
    // [file text, import-line text]; throws base::fs::OsError or base::process::DecodeError.
    static std::array<std::string, 2> _get_contents_list(const std::string& file_name);
    // Module names as written, no value for `from . import x`.
    std::set<std::optional<std::string>> _get_raw_imports(const std::array<std::string, 2>& contents_list,
                                                          const std::string& py_file);

    // ---- rpm helpers ----
    // The host's rpm program and leading options followed by `args`.
    Argv rpm_cmd(const Argv& args) const;
    // Whether `rpm -q name` prints exactly `name` back.
    // The host's rpm (host_.rpm) through the collection runner.
    common::rpm::Query rpm_query() const;
    bool check_package_name(const std::string& pkg_name) const;
    // The first package that owns the file (confirmed by check_package_name), else the path.
    std::string get_pkg_name_by_file_path(const std::string& file_path) const;
    // The query format of the labels that `rpm -qa` prints.
    const std::string& label_format();
    // Asks rpm for it on a thread of its own; label_format() takes the answer.
    void _start_label_format();

  protected:
    SoftwareCollect(std::string_view collect_type_name, const CollectLocations& locations, SoftwareHost host);

    // Set by a collector whose rpm_list is exactly what `rpm -qa` listed.
    bool whole_host_list = false;

  private:
    struct ElfDynamic {
        std::vector<std::string> needed, runpath, rpath;
    };
    const ElfDynamic& elf_dynamic(const std::string& elf_path);
    const std::vector<LdCacheEntry>& ld_cache();
    // No value when the whole host's output (all_packages) does not decode in the first encoding.
    std::optional<RpmQueryResult> run_query(const Argv& rpm_cmd, const std::vector<std::string>& labels,
                                            bool all_packages, std::size_t total, std::size_t& processed);
    // The rpm command of a batched query: the whole host, or the labels.
    Argv query_command(const Argv& query, const std::vector<std::string>& labels, bool all_packages);
    // The started run of `cmd` in `encoding` when there is one (taken once), else a run now.
    RpmQueryRun take_or_run(const Argv& cmd, const std::string& encoding);

    struct StartedQuery {
        Argv cmd;
        std::string encoding;
        std::future<RpmQueryRun> run;
    };

    SoftwareHost host_;
    std::optional<std::string> label_format_;
    std::future<std::string> label_format_pending_;
    std::optional<std::vector<LdCacheEntry>> ld_cache_;
    std::unordered_map<std::string, ElfDynamic> elf_dynamic_;
    // Last, so that the runs end before anything else of the collector goes.
    std::vector<StartedQuery> started_queries_;
};

// The package name of a label: the label without its last two "-" pieces ("" for fewer than
// three pieces).
std::string package_name_of_label(std::string_view label);

}  // namespace vx::collect
