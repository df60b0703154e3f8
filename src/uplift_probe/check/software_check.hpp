#pragma once

// The software check of one source host: decides, against the metadata of the
// target repositories, what happens to every installed package. One instance
// per check; the driver constructs it with its options and calls run() once.
//
// This header holds the frame that every part of the check shares: the
// constants, the fixed values, the options and the working state, and the
// package-data operations (target package records, version parsing and
// ordering, reserved-package provides and files, the user's software names).

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/record.hpp"
#include "common/constants/paths.hpp"
#include "common/json_file.hpp"
#include "uplift_probe/check/package_data.hpp"
#include "uplift_probe/check/version_rules.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"
#include "uplift_probe/datastruct/char_trie.hpp"
#include "uplift_probe/datastruct/dest_database_operate.hpp"
#include "uplift_probe/datastruct/package_kinship.hpp"
#include "uplift_probe/datastruct/probe_outcome_record.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"

namespace vx::probe::check {

class SoftwareCheck {
  public:
    // ---- constants ----
    static constexpr std::string_view LOW_VERSION = "LOW_VERSION";
    static constexpr std::string_view NOT_FOUND = "NOT_FOUND";
    static constexpr std::string_view KERNEL = "kernel";
    static constexpr std::string_view IF = " if ";
    static constexpr std::string_view WITH = " with ";
    static constexpr std::string_view OR = " or ";
    static constexpr std::string_view SUPPLEMENTS = "supplements";
    static constexpr std::string_view RECOMMENDS = "recommends";
    static constexpr std::string_view LOW_VERSION_REASON = "low_version";
    static constexpr std::string_view SOLV_CHECK_RESULT_JSON = "check_result.json";
    static constexpr std::string_view DNF = "dnf";
    static constexpr std::string_view LIBSOLV = "libsolv";

    // ---- fixed values ----
    // Keys of a collected package's information map, with the value read when absent.
    static constexpr std::pair<std::string_view, std::string_view> PKG_INFO_NAME{"Name", ""};
    static constexpr std::pair<std::string_view, std::string_view> PKG_INFO_VERSION{"Version", ""};
    static constexpr std::pair<std::string_view, std::string_view> PKG_INFO_EPOCH{"Epoch", "0"};
    static constexpr std::pair<std::string_view, std::string_view> PKG_INFO_RELEASE{"Release", ""};
    // Key of a target package's information map that holds its short name.
    static constexpr std::pair<std::string_view, std::string_view> DEST_PKG_INFO_NAME{"name", ""};
    // A package with a file below one of these is an application package (a plain prefix test).
    static constexpr std::string_view COMMAND_DIRS[] = {"/bin",  "/usr/bin",  "/usr/local/bin",
                                                        "/sbin", "/usr/sbin", "/usr/local/sbin"};
    // Passes of one package's requirement resolution that may leave the waiting set unchanged.
    static constexpr int MAX_UNCHANGED_RESOLVE_PASSES = 5;
    // Creation modes of the package requirement list and of the upgrade list.
    static constexpr mode_t REQUIRE_LIST_FILE_MODE = 0640;
    static constexpr mode_t UPGRADE_LIST_FILE_MODE = 0660;

    // The keywords of the constructor; a keyword not given keeps its default.
    struct Options {
        std::string repo_sources{};
        std::optional<CollectTypeData> src_base_info{};
        PackageDataMap src_collect_results{};
        std::string target_os_name{};
        std::string arch = "x86_64";
        int schema = 1;
        std::optional<std::string> os_name{};
        std::optional<std::string> src_solv_path{};
        std::string keep_bundles{};
        std::string business_packages{};
        // Where the fixed places are: the installed ones unless a test or tool
        // points elsewhere.
        std::optional<StoreSettings> store_settings{};
        // Target sources fetched ahead of the store's download, which takes from there what it can.
        StoreAhead* store_ahead = nullptr;
        std::string uplift_probe_dir = std::string(common::UPLIFT_PROBE_DIR);
        std::string uplift_probe_debug_dir = std::string(common::UPLIFT_PROBE_DEBUG_DIR);
        // Folder of the package mapping folder, and the knowledge databases (the extra repository).
        std::string config_dir = std::string(common::VL_CONFIG_CONFIG_DIR);
        std::string database_dir = std::string(common::DATABASE_DIR);
    };

    // The answer of _search_pkg_info_by_pkg_name: package file name, key and
    // primary database; all empty when nothing matches.
    struct PackageLocation {
        std::string pkg_name{};
        std::optional<std::int64_t> pkg_key{};
        std::string primary_db_path{};
        bool found() const noexcept { return !pkg_name.empty(); }
    };
    // A target record's provides as they were read: the base name they are filed under, and version.
    using ParsedOffers = std::vector<std::pair<std::string, VersionMap>>;

    // One row of a target repository's packages table with its database.
    using RowAndDatabase = std::pair<database::PrimaryPackages, std::string>;
    // All rows of one name found in one primary database.
    using RowsAndDatabase = std::pair<std::vector<database::PrimaryPackages>, std::string>;

    // The version columns of any repository row.
    struct RowVersion {
        std::optional<std::string> epoch{};
        std::optional<std::string> version{};
        std::optional<std::string> release{};
        std::optional<std::int64_t> pkgKey{};

        template <class Row>
        static RowVersion of(const Row& row) {
            return {row.epoch(), row.version(), row.release(), row.pkgKey()};
        }
    };

    // The answer of the provider search. A miss has an empty pkg_name; then
    // find_require tells whether any row provided the name at all and
    // primary_db_path names the file of the last valid candidate (a provider
    // in an unsuitable version), "" when there was none.
    struct ProviderMatch {
        bool find_require = false;
        std::string pkg_name{};
        std::optional<std::int64_t> pkg_key{};
        std::string primary_db_path{};
        // The version of the chosen (on a miss: the last examined) row; none without candidates.
        std::optional<VersionMap> provide_version{};
        // A conditional require whose condition the plan does not meet: nothing has to provide it.
        bool condition_unmet = false;

        bool found() const noexcept { return !pkg_name.empty(); }
    };

    // The short form of a provider match: package file name, key and primary database.
    struct ExtraInstall {
        std::string pkg_name{};
        std::optional<std::int64_t> pkg_key{};
        std::string primary_db_path{};
        bool condition_unmet = false;
    };

    // One row of a provides table with its database.
    using ProvideCandidate = std::pair<database::PrimaryProvides, std::string>;
    // (relation symbol, version) conditions that one provide version must meet together.
    using VersionConditions = std::vector<std::pair<std::string, VersionMap>>;

    // The first require of a closure that nothing provides, and the package that has it.
    struct UnmetRequire {
        std::string pkg_name{};
        std::string require{};
    };

    // Named values of _compare_name_and_version.
    struct NameAndVersion {
        std::string require_name{};
        std::string provide_name{};
        std::string require_symbol{};
        VersionMap require_version{};
        VersionMap provide_version{};
    };

    explicit SoftwareCheck(Options options);
    SoftwareCheck() : SoftwareCheck(Options{}) {}

    // ---- inputs ----
    std::string repo_sources;
    std::optional<CollectTypeData> src_base_info;
    std::string job_id;
    std::string output_path;
    std::string output_debug_path;
    PackageDataMap src_collect_results;
    std::string target_os_name;
    // The host's architecture, then "noarch".
    std::vector<std::string> arch;
    int schema = 1;
    std::optional<std::string> os_name;
    std::optional<std::string> src_solv_path;

    // ---- working state ----
    DestDatabaseOperate dest_data;
    DestDatabaseOperate dest_qzpkgs_data;
    StoreAhead* store_ahead = nullptr;
    outcome::CheckResultData check_result;
    outcome::CheckResultData libsolv_check_result;
    std::vector<std::string> official_packages;
    std::vector<std::string> application_packages;
    // Paths of the packages that will be on the target system.
    Trie files;
    // Provides of the packages that will be on the target system.
    ProvidesMap provides;
    // Target package file name -> its record, in recording order.
    PackageDataMap dest_package_info;
    // Target records read ahead of their turn: what _collect_dest_package_info would read.
    struct ReadAhead {
        PackageLocation location;
        SoftwareCollectData record;
        ParsedOffers offers;
    };
    std::unordered_map<std::string, ReadAhead> read_ahead;
    // Short name of a recorded target package -> its file name.
    base::OrderedMap<std::string> dest_pkg_short_names;
    // Name -> reasons for installing or looking for target packages.
    base::json::Value extract_package_info = base::json::Value::object();
    std::vector<std::string> require_missing;
    std::vector<std::string> require_conflict;
    base::json::Value rpm_deps = base::json::Value::array();
    std::set<std::string> src_reserved_pkg;
    std::set<std::string> src_residual_pkg;
    std::set<std::string> src_pre_delete_pkg;
    std::set<std::string> src_delete_pkg;
    std::set<std::string> kernel_packages;
    std::set<std::string> dnf_remove_packages;
    std::vector<std::string> libsolv_pre_delete_packages;
    // Path items of the reserved and business inputs.
    std::set<std::string> src_reserved_path;
    // Source package -> its configured target packages.
    base::json::Value package_mapping = base::json::Value::object();
    std::vector<std::string> extra_pkg;
    std::vector<std::string> keep_bundles;
    std::vector<std::string> business_packages;
    bool enable_libsolv = true;
    // The configuration folder (holds package_mapping/) and the knowledge databases.
    std::string config_dir;
    std::string database_dir;

    // ---- set-up ----
    // Target metadata folder, the target and extra repository stores, the solver
    // switch and, under the rsync scheme, the package mapping.
    void _init_database();
    // Reads <config_dir>/package_mapping/<OS_NAME> under the rsync scheme.
    void _read_package_mapping();
    // `data`: the file's lines; adds to package_mapping and extra_pkg.
    void _parse_package_mapping(const std::vector<std::string>& data);

    // ---- name primitives and working sets ----
    // The name without its last "."-separated part ("" without a ".").
    static std::string _remove_arch_in_name(const std::string& name);
    // "name symbol [epoch:]version[-release]", or the name alone for an empty version.
    static std::string _merge_name_symbol_and_version(const std::string& name, const std::string& symbol,
                                                      const VersionMap& provide_version);
    // A new trie of the record's files (not its main_docs).
    static Trie _make_file_trie(const SoftwareCollectData& pkg_data);
    // One step of the walk over source package requires.
    static void _collect_requires(const SoftwareCollectData& pkg_data, std::set<std::string>& all_requires,
                                  std::vector<std::string>& collected_requires,
                                  std::vector<std::string>& wait_collected_requires);
    std::set<std::string> _collect_upgrade_package_names(bool collect_low_version = true,
                                                         bool collect_extra_install_pkg = true) const;
    bool _is_name_in_upgrade_packages(const std::string& name) const;
    std::vector<std::string> _search_src_pkg_name_by_dest_package_name(const std::string& pkg_name) const;
    // Takes a planned target package out of dest_package_info, provides, files and
    // dest_pkg_short_names (a path that another planned or reserved package owns stays).
    void _remove_dest_package_info(const std::string& pkg_name);

    // ---- provider search ----
    // Every provides row for the name in every primary database, newest first.
    std::vector<ProvideCandidate> _search_provide_by_require_name(const std::string& require_name);
    bool _compare_db_result(const VersionMap& require_version, const std::string& require_symbol,
                            const VersionMap& provide_version) const;
    // Every condition must hold (two empty lists hold).
    bool _compare_db_result(const VersionConditions& conditions, const VersionMap& provide_version) const;
    ProviderMatch _search_and_compare_require_version(const std::string& require_name,
                                                      const std::string& require_symbol,
                                                      const VersionMap& require_version,
                                                      const std::string& src_pkg_name);
    ExtraInstall _search_extra_install_pkg_for_require(const ParsedRequire& require, const std::string& src_pkg_name);
    std::string _get_package_name_from_dest_package_provides(const ParsedRequire& require) const;

    // ---- rich statements and the provides-set check ----
    bool _check_requires_in_provides(const ParsedRequire& require, const ProvidesLookup& all_provides,
                                     const std::string& src_pkg_name);
    bool _parse_require_statement_and_check_provides(const std::string& require_name,
                                                     const ProvidesLookup& all_provides,
                                                     const std::string& src_pkg_name);
    ProviderMatch _parse_require_statement_and_compare_version(const std::string& require_name,
                                                               const std::string& src_pkg_name);
    // Appends the reason (a JSON array) under pkg_name unless an equal one is there.
    void _add_extract_install_package_reason(const std::string& pkg_name, base::json::Value reason);

    // ---- require closure ----
    void _check_requires_and_add_packages(std::int64_t pkg_key, const std::string& db_path,
                                          const std::string& src_pkg_name, const std::vector<base::json::Value>& args);
    // True when every require of the closure is met or has a provider; `unmet`
    // receives the require that stopped it. Requires are looked up in the
    // provides of `under` (left unchanged) and of `all_provides`, which gains
    // those of the packages brought in.
    bool _check_and_resolve_package_require(PackageDataMap& pkg_info, const ProvidesMap& under,
                                            ProvidesMap& all_provides, UnmetRequire* unmet = nullptr);
    bool _check_package_requires(const SoftwareCollectData& pkg_data,
                                 std::vector<std::string>& waiting_analyse_recommends, const ProvidesMap& under,
                                 ProvidesMap& recommend_all_provides, PackageDataMap& recommends_pkg_info,
                                 UnmetRequire* unmet = nullptr);
    void _check_recommends(const SoftwareCollectData& pkg_data,
                           std::vector<std::pair<std::string, std::string>>& recommend_error);

    // ---- supplements ----
    void _check_supplements();
    void _check_supplements_version_and_name(const PrimarySupplements& item, const std::string& db_path);
    bool _check_supplements_name(const PrimarySupplements& item);
    bool _compare_supplement_name_and_version(const std::string& name, const std::string& symbol,
                                              const VersionMap& version) const;
    // The truth of a text of the words True, False, and, or, ( and ) ("and" binds
    // tighter); std::invalid_argument describing the fault for any other text.
    static bool _evaluate_supplement_str(const std::string& supplement_str);

    // ---- requires of planned target packages ----
    void _check_upgrade_require();
    // The requires (`rpm_requires` of its record) of the planned package `src_pkg_name`.
    std::vector<std::pair<std::string, std::string>> _check_dest_requires(
        const std::string& src_pkg_name, const base::json::Value& rpm_requires,
        std::vector<std::string>& waiting_analyse_required);
    std::string _check_require_error(const std::vector<std::pair<std::string, std::string>>& require_error,
                                     bool add_error_info = true);
    // At a stall: takes the extra installs among `require_error` out of the plan (an extra
    // install whose requires cannot be met is not proposed), appends their pairs to
    // `dropped_errors` and returns what the next pass looks at again (empty: none dropped).
    std::vector<std::string> _drop_unresolvable_extra_installs(
        const std::vector<std::pair<std::string, std::string>>& require_error,
        std::vector<std::pair<std::string, std::string>>& dropped_errors);
    // The source packages whose planned targets lead to a target package: those that map to
    // it, or for an extra install taken out of the plan those whose targets asked for it.
    std::vector<std::string> _sources_leading_to(const std::string& pkg_name) const;
    // Extra installs taken out of the plan by the last _check_upgrade_require.
    std::set<std::string> unresolvable_extra_;

    // While the requires are resolved the package mapping holds still: the names
    // it plans and the extra installs are then kept in sets, so that adding an
    // extra install does not search the lists. Scopes nest.
    class PlannedNamesScope {
      public:
        explicit PlannedNamesScope(SoftwareCheck& check);
        ~PlannedNamesScope();
        PlannedNamesScope(const PlannedNamesScope&) = delete;
        PlannedNamesScope& operator=(const PlannedNamesScope&) = delete;

      private:
        SoftwareCheck& check_;
        bool outer_;
    };
    // check_result.add_dest_extra_install_pkg, through the sets while a scope is open.
    void _add_dest_extra_install_pkg(const std::string& pkg_name);
    // Takes the first equal entry off the extra installs.
    void _remove_dest_extra_install_pkg(const std::string& pkg_name);

    // ---- reserved and configured requires ----
    void _check_reserved_require();
    ExtraInstall _search_require_in_dest_database_provide(const std::string& require, const std::string& src_pkg_name,
                                                          const std::string& require_provide_pkg);
    void _check_reserved_summary(const std::string& pkg_name, const SoftwareCollectData& pkg_data);
    static bool _check_conflict_database() { return true; }
    void _check_config_require();

    // ---- package requirement list ----
    void _collect_rpm_requires();
    void _find_requires_for_item(const database::PrimaryPackages& data, const std::string& db_path);

    // Require triples as records hold them: [name, symbol, version map].
    static ParsedRequire require_from_json(const base::json::Value& value);
    static base::json::Value require_to_json(const ParsedRequire& require);

    // ---- small name and version operations ----
    // [epoch stripped], or nothing for no value, "" or blanks.
    static Segments _split_epoch(const std::optional<std::string>& epoch);
    // The name without its last two "-"-separated parts; unchanged without two.
    static std::string _get_package_short_name(const std::string& pkg_name);
    // Whether `target symbol src` holds; an empty (or blank) symbol always does.
    // An epoch of "0" counts as none, and releases count only when both sides
    // have one. The maps given are not changed.
    static bool _compare_version(const VersionMap& target_version, std::string_view symbol,
                                 const VersionMap& src_version);
    // The two maps as _compare_version compares them (unchanged for a blank symbol): the
    // texts of a failed comparison ("provide: ...") are built from these forms.
    static void _normalise_compared(VersionMap& target_version, std::string_view symbol, VersionMap& src_version);
    // Appends [version, src_pkg_name] of every provide of a target record under its base name.
    static void _update_provides(ProvidesMap& all_provides, const SoftwareCollectData& pkg_data);
    // The same from the record's provides as they were read (base name, version), not parsed again.
    static void _update_provides(ProvidesMap& all_provides, const std::string& pkg_name, ParsedOffers&& offers);
    // A source package row, or one of another architecture.
    bool _check_package_invalid(const database::PrimaryPackages& pkg_info) const;

    // ---- the user's software names ----
    // Collected names of the comma-separated input; path items go to src_reserved_path.
    std::vector<std::string> _process_input_software_names(const std::string& input_packages);
    // The collected name of the first package one of whose name forms is the input; "" when none.
    std::string _get_package_name_from_input(const std::string& input_name) const;

    // ---- version parsing, ordering and comparison ----
    Segments _split_version(const std::optional<std::string>& version) const;
    ParsedRequire _parse_require(const std::string& require) const;
    // The row's version map; with a database, empty parts come from the owning package.
    VersionMap _parse_db_result(const RowVersion& item, const std::string& primary_db_path = "") const;
    template <class Row>
    VersionMap _parse_db_result(const Row& item, const std::string& primary_db_path = "") const {
        return _parse_db_result(RowVersion::of(item), primary_db_path);
    }
    bool _compare_name_and_version(const NameAndVersion& values) const;
    // Every row of every database, newest version first; equal versions keep their order.
    std::vector<RowAndDatabase> _sort_package_info(const std::vector<RowsAndDatabase>& db_results) const;

    // ---- reserved-package provides and files ----
    // Provides of the named source packages added to `result` (which is returned).
    ProvidesMap& _collect_package_provides(const base::json::Value& packages, ProvidesMap& result) const;
    ProvidesMap _collect_package_provides(const base::json::Value& packages) const;
    // A new trie of the files of the named source (else target) packages.
    Trie _collect_files(const base::json::Value& packages) const;
    // Whether a requirement of a reserved package stays met.
    bool _check_reserve_filelist_and_provide_require(const std::string& require,
                                                     const std::optional<std::string>& require_pkg_name) const;

    // ---- target package data ----
    PackageLocation _search_pkg_info_by_pkg_name(const std::string& ori_pkg_name);
    PackageLocation _search_pkg_info_by_pkg_name(const std::string& ori_pkg_name,
                                                 const std::vector<std::string>& primaries) const;
    // The file name of the newest valid row of `short_name` in these databases; "" when none.
    std::string _newest_target_file(const std::string& short_name, const std::vector<std::string>& primaries) const;
    // The records of the files file_of(i) names (i below `count`; "" names none), as
    // _collect_dest_package_info reads them, by `width` readers side by side: each slot holds
    // the record of a file found and read, and is empty otherwise.
    std::vector<std::optional<ReadAhead>> _read_records_side_by_side(
        std::size_t count, const std::function<std::string(std::size_t)>& file_of,
        const std::vector<std::string>& primaries, std::size_t width) const;
    // The records of these target files (found by file name), read side by side into read_ahead
    // by `width` readers (0: one per usable core up to eight, and per 16 files; none below two);
    // a file that cannot be read there is read in its turn.
    void _read_ahead_dest_package_info(const std::vector<std::string>& file_names, std::size_t width = 0);
    void _collect_dest_package_info(const std::string& pkg_name, std::optional<std::int64_t> pkg_key = std::nullopt,
                                    const std::string& primary_db_path = "");
    // With `offers`, also the record's provides as they were read, for _update_provides.
    SoftwareCollectData _collect_package_data_from_database(const std::string& pkg_name, std::int64_t pkg_key,
                                                            const std::string& primary_db_path,
                                                            ParsedOffers* offers = nullptr) const;

    // Positions of `versions`, newest first; equal versions keep their order.
    static std::vector<std::size_t> newest_first_order(const std::vector<VersionMap>& versions);

  private:
    static DestDatabaseOperate make_store(const Options& options);
    struct PlannedNames {
        std::unordered_set<std::string> mapped;
        std::unordered_set<std::string> extra;
    };
    std::optional<PlannedNames> planned_names_;
    // Key of extract_package_info -> its position there.
    std::unordered_map<std::string, std::size_t> extract_reason_index_;

    // ==== target selection, removal decisions and result files ====
  public:
    // The solver program that _libsolv_check runs (a test points it at a stand-in).
    std::string depsat_uplift_probe = std::string(common::DEPSAT_UPLIFT_PROBE);
    // The longest reserved-name argument the solver reads; a longer one fails the check.
    static constexpr std::size_t MAX_RESERVED_NAMES_LENGTH = 1024;

    // One planned target: source package, target file name, row key, primary database.
    struct TargetEntry {
        std::string src_pkg_name{};
        std::string pkg_name{};
        std::optional<std::int64_t> pkg_key{};
        std::string primary_db_path{};
    };
    // Named values of the extra-repository searches.
    struct QzpkgsQuery {
        std::string src_pkg_name{};
        std::string src_short_name{};
        VersionMap provide_version{};
        std::vector<std::string> primary_db_paths{};
    };

    // ---- solver run and verdict ----
    void _libsolv_check();
    // The solver's arguments after the program: arch, result path, reserved names, solver files.
    std::vector<std::string> _libsolv_command(const std::string& result_path);
    void _convert_libsolv_check_result();
    base::json::Value _remove_arch_for_data_dict(const base::json::Value& data) const;
    base::json::Value _remove_arch_for_data_list(const base::json::Value& data) const;
    void _process_libsolv_check_result();
    std::pair<std::string, std::string> _find_low_version_libsolv() const;
    void _check_dnf_upgrade();

    // ---- per-package targets ----
    void _check_dest_pkg_for_src();
    void _check_upgrade_package(const SoftwareCollectData& src_pkg_data,
                                const std::vector<std::string>& business_and_requires,
                                const std::vector<std::string>& reserve_and_requires);
    void _collect_pkg_info(const std::vector<TargetEntry>& entries);
    std::vector<std::string> _collect_software_and_requires(const std::vector<std::string>& packages,
                                                            bool check_upgrade = false);
    std::vector<std::string> _collect_src_require_packages(const std::string& pkg_name, bool check_upgrade = false);
    void _collect_reserved_requires(const SoftwareCollectData& pkg_data, std::set<std::string>& all_requires,
                                    std::vector<std::string>& collected_requires,
                                    std::vector<std::string>& wait_collected_requires);
    void _filter_reserved_package();
    void _classification();
    bool _check_package_mapping_upgrade(const SoftwareCollectData& src_pkg_data);
    void _add_addition_packages();
    // The exact-file then by-name lookup shared by the mapping and the addition packages.
    std::optional<TargetEntry> _find_configured_target(const std::string& name,
                                                       const std::vector<std::string>& primary_db_paths, bool& any_row);

    // ---- low-version, kernel, Ubuntu and extra-repository targets ----
    void _analyse_low_version_packages();
    void _check_kernel();
    void _check_for_ubuntu();
    std::string _search_upgrade_packages(const std::vector<std::string>& primary_db_paths, const std::string& pkg_name);
    std::vector<std::string> _search_upgrade_packages_by_sourcerpm(const std::vector<std::string>& primary_db_paths,
                                                                   const std::string& pkg_name);
    void _check_qzpkgs();
    bool _check_obsoletes(const QzpkgsQuery& query, std::vector<TargetEntry>& check_result);
    bool _check_packages(const QzpkgsQuery& query, std::vector<TargetEntry>& check_result);
    void _collect_qzpkgs_info(const std::vector<TargetEntry>& check_result);

    // ---- removal decisions ----
    void _check_business_software();
    std::set<std::string> _check_pre_delete_pkg(const std::set<std::string>& delete_pkg,
                                                const std::set<std::string>& conflict_pkg);
    std::set<std::string> _check_pre_conflict();
    std::vector<std::pair<std::string, std::string>> _compare_conflict_and_provides(
        const SoftwareCollectData& src_pkg_data, const SoftwareCollectData& dest_pkg_data) const;
    void _filter_delete_pkg();
    void _check_residual_require();
    bool _check_require_in_swap_pkg(const std::string& pkg_name) const;
    void _add_delete_pkg_reason();

    // ---- result files ----
    void _write_result();
    // The closing line after "Check finished!": the verdict, the entries of error_information
    // per level, the packages removed before and after the upgrade, and the result file.
    static std::string verdict_line(const outcome::CheckResultData& result, const std::string& result_path);
    void _extract_and_save_upgrade_info();

    // ---- package conflict checks ----
    void _check_conflict_pkg();
    void _check_files_conflict(const SoftwareCollectData& src_pkg_data, const Trie& trie,
                               const std::string& dest_pkg_name);
    void _check_provide_provide_conflict(const SoftwareCollectData& src_pkg_data,
                                         const SoftwareCollectData& dest_pkg_data);
    void _check_provide_conflict_conflict(const SoftwareCollectData& src_pkg_data,
                                          const SoftwareCollectData& dest_pkg_data, bool exchange = false);

    // ==== the run, download addresses and relation files ====
  public:
    // Every step of the check in its fixed order, then the result files, under the job's lock
    // (JobLock in the job's debug folder): a second check of the job fails at once.
    void run();
    // run() for a process that ends after the check: then hands the package records, their
    // provides and their file paths to the process's end instead of freeing them one by one (a
    // tenth of the check on a server's records).
    void run_to_exit();
    // Raises the errors of a pre-deleted "kernel" package to HIGH (not called by run).
    void _analyse_pre_delete_pkg();

    // ---- download addresses ----
    // A planned package without an address (not found again, or its location refused) is a
    // HIGH finding of the result, which then fails.
    void _collect_upgrade_package_urls();
    // A location below the repository: relative, no "..", no scheme, no control character.
    static bool is_safe_location_href(std::string_view href);
    void _record_missing_download_address(const std::string& pkg_name, const std::string& reason);
    // The repository address taken as a folder, joined with the location.
    static std::string package_download_address(const std::string& url, const std::string& location_href);

    // ---- reserved-software relation files ----
    void _analyse_reserved_relation();
    void _collect_reserved_pkg(SoftwareRelationship& relation_ship, const std::string& pkg_name,
                               std::vector<std::string>& waiting_analysed_back);

    // ---- target records read while the solver file is made ----
    // A guess at the plan, the newest target of each installed name, read on spare cores while
    // the store makes the single source's solver file; taken into read_ahead once the verdict
    // is known, when the store's primary databases are still those it was read from.
    struct EarlyReadAhead {
        std::vector<std::string> primaries;
        std::vector<ReadAhead> records;
    };
    void _begin_early_read_ahead(const std::string& source_folder);
    void _take_early_read_ahead();
    // Last of the members: its reader uses the others, so it ends (and is waited for) first.
    std::future<EarlyReadAhead> early_read_ahead;

    // The text of the target records file, made while the last steps run: once the plan's
    // records are complete (after _check_qzpkgs) nothing changes them. Taken by _write_result
    // when the records are still as many as they were; written in turn as before otherwise.
    void _begin_dest_records_text();
    // Every target record as the file holds it, to `emit`, in recording order.
    void _emit_dest_records(const common::JsonMemberEmit& emit) const;
    std::size_t dest_records_counted = 0;
    std::future<std::string> dest_records_text;
};

// Writes the upgrade list (the six members, compact, every blank removed) to `path` through the
// check side's JSON writer (common/json_file): atomically with FILE_MODE; failures are logged as
// "Generate json file <path> failed, please check your raw data!" and raised as BaseCustomException.
void write_upgrade_list(const std::string& path, const outcome::CheckResultData& check_result);

}  // namespace vx::probe::check

namespace vx::probe {
using check::SoftwareCheck;
}  // namespace vx::probe
