#pragma once

// Read-only queries of the upgrade check on the metadata databases of one
// target repository (primary.sqlite, filelists.sqlite) and on the knowledge
// databases of the same layout. Every query opens its own session on the file
// that it is given (on the connection pool of that file, whose statements are
// prepared once), closes it on every way out and returns values that belong to
// the caller. Nothing is ever written.
//
// While a SqliteDatabaseOp::ReadCache lives on the calling thread, the results
// of the lookups by key or name are kept by query, file and bound values, and a
// repeated lookup returns a copy of the kept result without asking the
// database. It is meant for a span of work during which no database that it
// reads is written.
//
// A query that matches nothing gives the empty value of its result. A file that
// does not exist gives the connector's BaseCustomException ("file <path> not
// exists"); database errors (a missing table where none is tested for, a file
// that is no database) pass as vx::probe::database::DatabaseError.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"
#include "uplift_probe/database/model/primary_provides.hpp"
#include "uplift_probe/datastruct/model/filelist_filelist.hpp"
#include "uplift_probe/datastruct/model/primary_conflicts.hpp"
#include "uplift_probe/datastruct/model/primary_files.hpp"
#include "uplift_probe/datastruct/model/primary_obsoletes.hpp"
#include "uplift_probe/datastruct/model/primary_recommends.hpp"
#include "uplift_probe/datastruct/model/primary_requires.hpp"
#include "uplift_probe/datastruct/model/primary_supplements.hpp"

namespace vx::probe {

using database::PrimaryPackages;
using database::PrimaryProvides;
using datastruct::FilelistFilelist;
using datastruct::PrimaryConflicts;
using datastruct::PrimaryFiles;
using datastruct::PrimaryObsoletes;
using datastruct::PrimaryRecommends;
using datastruct::PrimaryRequires;
using datastruct::PrimarySupplements;

// One requires, conflicts or recommends row: its name (NULL reads as ""), the
// operator text of its flag, and the row itself with the stored flag.
template <class Row>
struct DependencyEntry {
    std::string name;
    std::string op;
    Row row;
};

// One provides row of a package: its name and the row.
struct ProvidesEntry {
    std::string name;
    PrimaryProvides row;
};

class SqliteDatabaseOp {
  public:
    SqliteDatabaseOp() = delete;

    // Keeps lookup results on this thread while it lives; scopes nest, and the
    // results go with the outermost one.
    class ReadCache {
      public:
        // What a span keeps: every lookup's result, or (for a pass that asks for each value
        // once) only its sessions, the per-file indexes and the remembered facts. Results
        // are kept while any active span keeps them.
        enum class Keep { results, indexes };
        explicit ReadCache(Keep keep = Keep::results);
        ~ReadCache();
        ReadCache(const ReadCache&) = delete;
        ReadCache& operator=(const ReadCache&) = delete;

      private:
        Keep keep_;

      public:
        // Whether a cache is active on this thread, and the results it keeps.
        static bool active();
        static std::size_t size();
        // The result of `run` for `what` of `key`, kept like a lookup's while a
        // cache is active (for a fact about the files that the span does not change).
        static std::string remember(std::string_view what, const std::string& key,
                                    const std::function<std::string()>& run);
    };

    // work(i) for each i below `count`, by up to `width` threads that each take the next i as
    // they are free and hold one ReadCache (Keep::indexes) for all their calls. What a call
    // throws is kept at its index; the other calls still run.
    static std::vector<std::exception_ptr> side_by_side(std::size_t count, std::size_t width,
                                                        const std::function<void(std::size_t)>& work);

    // rpm-md comparison flag -> operator text; no flag (NULL) and unknown flags give "".
    static const std::vector<std::pair<std::optional<std::string>, std::string>>& flags_map();
    static std::string operator_of(const std::optional<std::string>& flag);

    // ---- package queries ----

    // Whether a row of the knowledge table "command" has pkg_name `pkg_name` + ".rpm".
    static bool search_package_by_name_from_command_table(const std::string& pkg_name, const std::string& db_path);
    // The first row whose package file name (last component of location_href) is
    // exactly `pkg_name`; nothing when none is.
    static std::optional<PrimaryPackages> search_package_by_pkg_name(const std::string& pkg_name,
                                                                     const std::string& db_path);
    static std::optional<PrimaryPackages> search_software_info_by_pkg_key(std::int64_t pkg_key,
                                                                          const std::string& db_path);
    // The package file name of the row with that key; "" when there is none.
    static std::string search_software_name_by_pkg_key(std::int64_t pkg_key, const std::string& db_path);
    // The short name (`name`) of the row with that key; "" when there is none.
    static std::string search_software_shortname_by_pkg_key(std::int64_t pkg_key, const std::string& db_path);
    // Rows whose rpm_sourcerpm begins with `shortname` + "-" (a literal prefix;
    // ASCII letters match without regard to case).
    static std::vector<PrimaryPackages> search_all_packages_by_sourcerpm_shortname(const std::string& shortname,
                                                                                   const std::string& db_path);
    static std::vector<PrimaryPackages> search_all_packages_by_rpm_sourcerpm(const std::string& rpm_sourcerpm,
                                                                             const std::string& db_path);
    static std::vector<PrimaryPackages> search_all_packages_by_name(const std::string& shortname,
                                                                    const std::string& db_path);
    // Every column of the row with that key but pkgKey, by column name; an empty
    // object when there is none.
    static base::json::Value collect_packages_by_key(std::int64_t pkg_key, const std::string& db_path);
    // size_package / 1024 of the one row at "Packages/" + `location_href`;
    // nothing when there is none; database::MultipleRowsError for several.
    static std::optional<double> find_pkg_size_by_location_href(const std::string& db_path,
                                                                const std::string& location_href);

    // ---- dependency queries ----

    static std::vector<DependencyEntry<PrimaryRequires>> collect_requires(std::int64_t pkg_key,
                                                                          const std::string& db_path);
    static std::vector<DependencyEntry<PrimaryConflicts>> collect_conflict_by_key(std::int64_t pkg_key,
                                                                                  const std::string& db_path);
    static std::vector<DependencyEntry<PrimaryRecommends>> collect_recommends(std::int64_t pkg_key,
                                                                              const std::string& db_path);
    static std::vector<ProvidesEntry> collect_provides_by_key(std::int64_t pkg_key, const std::string& db_path);
    // Obsoletes rows named exactly `name`, their flags turned into operator texts.
    static std::vector<PrimaryObsoletes> search_all_by_name_from_obsoletes(const std::string& name,
                                                                           const std::string& db_path);
    // All supplements rows, their flags turned into operator texts; empty without the table.
    static std::vector<PrimarySupplements> collect_all_supplements(const std::string& db_path);

    // ---- file and provider queries ----

    // Provides rows named after the capability (the name lookup below).
    static std::vector<PrimaryProvides> search_all_provide_by_provide_name(const std::string& require_name,
                                                                           const std::string& db_path);
    // The provides rows of every package that owns a "files" row found by the
    // name lookup, one block per file row.
    static std::vector<PrimaryProvides> search_all_provide_by_file_name(const std::string& require_name,
                                                                        const std::string& db_path);
    // Full paths of the plain files ("f") of a package in filelists.sqlite.
    static std::vector<std::string> collect_file_list_by_key(std::int64_t pkg_key, const std::string& db_path);
    // The names of a package's "files" rows; empty without the table.
    static std::vector<std::string> collect_main_docs(std::int64_t pkg_key, const std::string& db_path);

    // ---- shared steps ----

    // Name lookup on `Table` (PrimaryProvides or PrimaryFiles): the rows named
    // after the stripped name, else after its last component, else after the name
    // placed under "/usr". A blank name gives nothing without opening the file.
    template <class Table>
    static std::vector<Table> _search_all_for_table(const std::string& require_name, const std::string& db_path);
    static std::vector<PrimaryFiles> _search_all_files_by_file_name(const std::string& name,
                                                                    const std::string& db_path);
    // Paths of the "f" entries of filelist rows.
    static std::vector<std::string> _filter_file(const std::vector<FilelistFilelist>& row);
    // The requires, conflicts or recommends of one package; empty without the table.
    template <class Table>
    static std::vector<DependencyEntry<Table>> _collect_all_for_table(std::int64_t pkg_key, const std::string& db_path);
};

}  // namespace vx::probe
