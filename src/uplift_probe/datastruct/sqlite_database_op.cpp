/*
 * Answers package, dependency and file queries against SQLite metadata files, with an optional
 * cache per thread. Most lookups pass a query name, the database path and a value to cached(),
 * which returns a kept result or runs the query through a QuerySession. While a ReadCache lives on
 * the thread, each file has one shared session with a read transaction, so the answers come from
 * one snapshot of the file. The Keep value decides whether lookup results are kept too, or just
 * indexes and remembered facts. The end of the outermost ReadCache clears both sessions and
 * results.
 */
#include "uplift_probe/datastruct/sqlite_database_op.hpp"

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fs.hpp"
#include "base/side_by_side.hpp"
#include "base/text.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"
#include "uplift_probe/database/model/command.hpp"

namespace vx::probe {

namespace db = database;
namespace text = base::text;

namespace {

std::string text_or_empty(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

// The results kept while a ReadCache lives on this thread, and one session per
// database file, each holding a read transaction.
struct CacheState {
    // Number of ReadCache objects alive on this thread; sessions and results are cleared when it
    // returns to 0.
    int depth = 0;
    // Active spans that keep every lookup's result.
    int keeping_results = 0;
    std::unordered_map<std::string, std::any> results;
    // A QuerySession keeps a pointer to its mapped session. An unordered_map leaves its elements
    // in place when it rehashes, so opening the session of another file does not invalidate that
    // pointer.
    std::unordered_map<std::string, db::Session> sessions;
};

// One state per thread, so no lock is needed; a cache opened on one thread has no effect on
// another.
thread_local CacheState cache_state;

// The session of a query: the cache's session of the file while a cache is
// active, else one of its own that closes with this object.
class QuerySession {
  public:
    explicit QuerySession(const std::string& db_path) {
        if (cache_state.depth == 0) {
            own_.emplace(db::SqliteDBConnector(db_path).enter());
            // session_ points into own_, so a copied or moved QuerySession would still point at
            // the first object's session; use it where it is built.
            session_ = &*own_;
            return;
        }
        auto found = cache_state.sessions.find(db_path);
        if (found == cache_state.sessions.end()) {
            db::Session session = db::SqliteDBConnector(db_path).enter();
            // Comes before the session enters the map, so that an exception here leaves no session
            // without its transaction behind.
            session.hold_read_transaction();
            found = cache_state.sessions.emplace(db_path, std::move(session)).first;
        }
        session_ = &found->second;
    }
    db::Session& operator*() const noexcept { return *session_; }

  private:
    std::optional<db::Session> own_;
    db::Session* session_ = nullptr;
};

// The length of the path keeps path and value apart: path "/a" with value "bc" ends in "2:/abc",
// path "/ab" with value "c" in "3:/abc". The NUL byte closes the query name. The 24 extra bytes
// cover the NUL, the colon and the up to 20 digits of a 64-bit length.
std::string cache_key(std::string_view query, const std::string& db_path, std::string_view value) {
    std::string key;
    key.reserve(query.size() + db_path.size() + value.size() + 24);
    key.append(query).append(1, '\0').append(std::to_string(db_path.size())).append(1, ':');
    key.append(db_path).append(value);
    return key;
}

// The result of `run()` for this query, file and value: kept while a cache is
// active (a per-file index or remembered fact: any cache; a lookup's result: one
// that keeps results), asked for every time otherwise. Errors are not kept.
template <class T, class Run>
T cached(std::string_view query, const std::string& db_path, std::string_view value, Run&& run, bool index = false) {
    if (cache_state.depth == 0 || (!index && cache_state.keeping_results == 0))
        return run();
    std::string key = cache_key(query, db_path, value);
    // A query name must stand for one result type: any_cast throws std::bad_any_cast when the kept
    // type is not T.
    const auto found = cache_state.results.find(key);
    if (found != cache_state.results.end())
        return std::any_cast<const T&>(found->second);
    // run() may call cached() itself and add entries, as the file name lookup does for its index,
    // so the insertion comes afterwards and uses no iterator from before.
    T result = run();
    cache_state.results.emplace(std::move(key), result);
    return result;
}

// Package file name -> key of the one row with that file name, from one pass over
// the packages table. Only unambiguous facts are kept: a file name on several rows
// maps to nothing (and is looked up row by row), and a table whose keys are not
// distinct integers is not indexed at all.
struct FileNameIndex {
    bool usable = true;
    // Rows with key 1 at "Packages/a.rpm", key 2 at "Packages/b.rpm" and key 3 at "old/a.rpm" map
    // "b.rpm" to 2 and "a.rpm" to an empty optional. That differs from a missing entry, which
    // means that no row has the file name.
    std::unordered_map<std::string, std::optional<std::int64_t>> keys;
};

// The shared_ptr lets cached() copy a pointer, not the whole map, on each lookup; the closing
// `true` keeps the index in either kind of cache span.
std::shared_ptr<const FileNameIndex> file_name_index(db::Session& session, const std::string& db_path) {
    return cached<std::shared_ptr<const FileNameIndex>>(
        "packages.file_name_index", db_path, "",
        [&]() -> std::shared_ptr<const FileNameIndex> {
            auto index = std::make_shared<FileNameIndex>();
            std::unordered_set<std::int64_t> seen_keys;
            for (const db::Row& row : session.query_columns<PrimaryPackages>({"pkgKey", "location_href"}).all()) {
                const db::FieldValue& key = row[0];
                const db::FieldValue& href = row[1];
                if (!key.is_int() || !(href.is_null() || href.is_text()) || !seen_keys.insert(key.as_int()).second) {
                    // The unusable index is kept in the cache as well, so the pass over the table
                    // is not repeated for each lookup.
                    index->usable = false;
                    index->keys.clear();
                    break;
                }
                // A row without a location matches no file name.
                if (href.is_null())
                    continue;
                const auto [entry, added] = index->keys.emplace(base::fs::basename(href.as_text()), key.as_int());
                // A third row with the same file name resets the entry again, so it stays
                // ambiguous.
                if (!added)
                    entry->second.reset();
            }
            return index;
        },
        true);
}

}  // namespace

SqliteDatabaseOp::ReadCache::ReadCache(Keep keep) : keep_(keep) {
    ++cache_state.depth;
    if (keep_ == Keep::results)
        ++cache_state.keeping_results;
}

// The end of an inner span leaves sessions and results to the outer one. Results that an inner
// results span kept inside an indexes span stay in the map until the outer span ends, but lookups
// consult them again just when another results span opens.
SqliteDatabaseOp::ReadCache::~ReadCache() {
    if (keep_ == Keep::results)
        --cache_state.keeping_results;
    if (--cache_state.depth == 0) {
        cache_state.sessions.clear();
        cache_state.results.clear();
        // The span's connections wait in their pools: their page caches are not kept for the next one.
        db::SqliteDBConnector::release_idle_memory();
    }
}

std::string SqliteDatabaseOp::ReadCache::remember(std::string_view what, const std::string& key,
                                                  const std::function<std::string()>& run) {
    // `key` takes the place of the database path and the value stays empty; `true` keeps the
    // string in either kind of span. `what` shares one key space with the query names of this
    // class, so it must not equal one of them. Outside a span, run() is called each time.
    return cached<std::string>(what, key, "", run, true);
}

std::vector<std::exception_ptr> SqliteDatabaseOp::side_by_side(std::size_t count, std::size_t width,
                                                               const std::function<void(std::size_t)>& work) {
    std::vector<std::exception_ptr> raised(count);
    std::atomic<std::size_t> next{0};
    base::side_by_side(width, width, [&](std::size_t) {
        // The cache state belongs to a thread, so each worker opens a span of its own; its
        // sessions then serve the successive items that this worker takes.
        const ReadCache sessions(ReadCache::Keep::indexes);
        // The shared counter hands out each index once, so raised[i] has a single writer and needs
        // no lock. With a count of 3 and two workers, indexes 0 to 2 are worked on, and 3 and 4
        // end the two loops.
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                // The error is noted at its index and the worker goes on with the next item; a
                // null entry means that the item succeeded.
                raised[i] = std::current_exception();
            }
        }
    });
    return raised;
}

bool SqliteDatabaseOp::ReadCache::active() {
    return cache_state.depth > 0;
}

std::size_t SqliteDatabaseOp::ReadCache::size() {
    return cache_state.results.size();
}

const std::vector<std::pair<std::optional<std::string>, std::string>>& SqliteDatabaseOp::flags_map() {
    static const std::vector<std::pair<std::optional<std::string>, std::string>> map = {
        {"EQ", "="}, {"GE", ">="}, {"GT", ">"}, {"LT", "<"}, {"LE", "<="}, {"NE", "!="}, {std::nullopt, ""},
    };
    return map;
}

// "GE" gives ">=". A null flag matches the last entry of the map and gives an empty string, and so
// does a flag that the map does not hold.
std::string SqliteDatabaseOp::operator_of(const std::optional<std::string>& flag) {
    for (const auto& [key, op] : flags_map()) {
        if (key == flag)
            return op;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Package queries

bool SqliteDatabaseOp::search_package_by_name_from_command_table(const std::string& pkg_name,
                                                                 const std::string& db_path) {
    // Takes the name without its suffix: "bash-5.1-1.x86_64" is compared with
    // "bash-5.1-1.x86_64.rpm" in the table.
    return cached<bool>("command.pkg_name", db_path, pkg_name, [&]() -> bool {
        QuerySession query_session(db_path);
        db::Session& session = *query_session;
        return !session.query_columns<db::Command>({"command_id"})
                    .filter(db::equal("pkg_name", pkg_name + ".rpm"))
                    .all()
                    .empty();
    });
}

std::optional<PrimaryPackages> SqliteDatabaseOp::search_package_by_pkg_name(const std::string& pkg_name,
                                                                            const std::string& db_path) {
    return cached<std::optional<PrimaryPackages>>(
        "packages.file_name", db_path, pkg_name, [&]() -> std::optional<PrimaryPackages> {
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            // In a cache span (many lookups in one file) one pass over the table answers
            // every file name that only one row holds.
            if (cache_state.depth > 0) {
                const std::shared_ptr<const FileNameIndex> index = file_name_index(session, db_path);
                if (index->usable) {
                    // A missing name is a final answer, since a usable index has seen the whole
                    // table. An empty optional means that several rows share the name, and the
                    // search goes on to the row-by-row path below, as it does with an unusable
                    // index.
                    const auto found = index->keys.find(pkg_name);
                    if (found == index->keys.end())
                        return std::nullopt;
                    if (found->second)
                        return session.query<PrimaryPackages>().filter(db::equal("pkgKey", *found->second)).first();
                }
            }
            // The pattern only narrows the rows; the file name decides. Its wildcards
            // are escaped, so that "_" in a package name stands for itself.
            for (PrimaryPackages& row :
                 session.query<PrimaryPackages>().filter(db::contains("location_href", pkg_name)).all()) {
                // A search for "a-1.rpm" also brings up "Packages/aa-1.rpm", which this comparison
                // drops. Of several exact matches the first one returned wins.
                if (base::fs::basename(text_or_empty(row.location_href())) == pkg_name)
                    return std::move(row);
            }
            return std::nullopt;
        });
}

std::optional<PrimaryPackages> SqliteDatabaseOp::search_software_info_by_pkg_key(std::int64_t pkg_key,
                                                                                 const std::string& db_path) {
    return cached<std::optional<PrimaryPackages>>(
        "packages.by_key", db_path, std::to_string(pkg_key), [&]() -> std::optional<PrimaryPackages> {
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            return session.query<PrimaryPackages>().filter(db::equal("pkgKey", pkg_key)).first();
        });
}

// Empty when no row has the key, and also when the row has no location; the caller cannot tell the
// two apart.
std::string SqliteDatabaseOp::search_software_name_by_pkg_key(std::int64_t pkg_key, const std::string& db_path) {
    return cached<std::string>("packages.file_name_by_key", db_path, std::to_string(pkg_key), [&]() -> std::string {
        QuerySession query_session(db_path);
        db::Session& session = *query_session;
        const auto row =
            session.query_columns<PrimaryPackages>({"location_href"}).filter(db::equal("pkgKey", pkg_key)).first();
        if (!row)
            return {};
        return base::fs::basename(text_or_empty((*row)[0].text_or_null()));
    });
}

// Reads the name column, not the file name cut from location_href; a missing row and a null name
// both give an empty string.
std::string SqliteDatabaseOp::search_software_shortname_by_pkg_key(std::int64_t pkg_key, const std::string& db_path) {
    return cached<std::string>("packages.name_by_key", db_path, std::to_string(pkg_key), [&]() -> std::string {
        QuerySession query_session(db_path);
        db::Session& session = *query_session;
        const auto row = session.query_columns<PrimaryPackages>({"name"}).filter(db::equal("pkgKey", pkg_key)).first();
        if (!row)
            return {};
        return text_or_empty((*row)[0].text_or_null());
    });
}

std::vector<PrimaryPackages> SqliteDatabaseOp::search_all_packages_by_sourcerpm_shortname(const std::string& shortname,
                                                                                          const std::string& db_path) {
    return cached<std::vector<PrimaryPackages>>(
        "packages.sourcerpm_prefix", db_path, shortname, [&]() -> std::vector<PrimaryPackages> {
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            // The dash keeps "bash" from matching "bashful-1.0-1.src.rpm", but "gcc" still matches
            // "gcc-toolset-12-1.src.rpm", so a caller that needs one exact source name has to
            // compare further.
            return session.query<PrimaryPackages>().filter(db::starts_with("rpm_sourcerpm", shortname + "-")).all();
        });
}

std::vector<PrimaryPackages> SqliteDatabaseOp::search_all_packages_by_rpm_sourcerpm(const std::string& rpm_sourcerpm,
                                                                                    const std::string& db_path) {
    return cached<std::vector<PrimaryPackages>>(
        "packages.sourcerpm", db_path, rpm_sourcerpm, [&]() -> std::vector<PrimaryPackages> {
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            // Compares the whole column, so version, release and suffix must be part of the
            // argument, while the prefix search above takes the bare name.
            return session.query<PrimaryPackages>().filter(db::equal("rpm_sourcerpm", rpm_sourcerpm)).all();
        });
}

std::vector<PrimaryPackages> SqliteDatabaseOp::search_all_packages_by_name(const std::string& shortname,
                                                                           const std::string& db_path) {
    return cached<std::vector<PrimaryPackages>>(
        "packages.name", db_path, shortname, [&]() -> std::vector<PrimaryPackages> {
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            return session.query<PrimaryPackages>().filter(db::equal("name", shortname)).all();
        });
}

base::json::Value SqliteDatabaseOp::collect_packages_by_key(std::int64_t pkg_key, const std::string& db_path) {
    return cached<base::json::Value>(
        "packages.columns_by_key", db_path, std::to_string(pkg_key), [&]() -> base::json::Value {
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            base::json::Value info = base::json::Value::object();
            // A key without a row gives an empty object, not null; a found row gives one member
            // for each column except pkgKey.
            const auto row = session.query<PrimaryPackages>().filter(db::equal("pkgKey", pkg_key)).first();
            if (!row)
                return info;
            for (const auto& [column, value] : row->field_map()) {
                if (column != "pkgKey")
                    info[column] = value.to_json();
            }
            return info;
        });
}

// Asks the database each time, even inside a cache span, where it still shares the span's session.
// The argument is the path below "Packages/": "x/foo.rpm" finds the row at "Packages/x/foo.rpm". A
// missing row and a null size both give no value.
std::optional<double> SqliteDatabaseOp::find_pkg_size_by_location_href(const std::string& db_path,
                                                                       const std::string& location_href) {
    QuerySession query_session(db_path);
    db::Session& session = *query_session;
    const auto row = session.query_columns<PrimaryPackages>({"size_package"})
                         .filter(db::equal("location_href", "Packages/" + location_href))
                         .one_or_none();
    if (!row)
        return std::nullopt;
    const auto size = (*row)[0].int_or_null();
    if (!size)
        return std::nullopt;
    // Bytes to KiB with the fraction kept: 1536 gives 1.5, where an integer division would give 1.
    return static_cast<double>(*size) / 1024.0;
}

// ---------------------------------------------------------------------------
// Dependency queries

template <class Table>
std::vector<DependencyEntry<Table>> SqliteDatabaseOp::_collect_all_for_table(std::int64_t pkg_key,
                                                                             const std::string& db_path) {
    // The table name is part of the query name because each table yields its own result type.
    // Under one shared name, two dependency lookups for the same package would meet at one key and
    // any_cast would throw.
    return cached<std::vector<DependencyEntry<Table>>>(
        std::string(Table::kTableName) + ".by_key", db_path, std::to_string(pkg_key),
        [&]() -> std::vector<DependencyEntry<Table>> {
            std::vector<DependencyEntry<Table>> result;
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            // A database without this table gives an empty list, not an error.
            if (!session.has_table(Table::kTableName))
                return result;
            for (Table& row : session.query<Table>().filter(db::equal("pkgKey", pkg_key)).all()) {
                // Name and operator are read before the row is moved into the entry; afterwards
                // they would come from a moved-from row.
                std::string name = text_or_empty(row.name());
                std::string op = operator_of(row.flags());
                result.push_back(DependencyEntry<Table>{std::move(name), std::move(op), std::move(row)});
            }
            return result;
        });
}

// The template's body is in this source file, so a table that callers in other translation units
// ask for needs its instantiation here.
template std::vector<DependencyEntry<PrimaryRequires>> SqliteDatabaseOp::_collect_all_for_table<PrimaryRequires>(
    std::int64_t, const std::string&);
template std::vector<DependencyEntry<PrimaryConflicts>> SqliteDatabaseOp::_collect_all_for_table<PrimaryConflicts>(
    std::int64_t, const std::string&);
template std::vector<DependencyEntry<PrimaryRecommends>> SqliteDatabaseOp::_collect_all_for_table<PrimaryRecommends>(
    std::int64_t, const std::string&);

std::vector<DependencyEntry<PrimaryRequires>> SqliteDatabaseOp::collect_requires(std::int64_t pkg_key,
                                                                                 const std::string& db_path) {
    return _collect_all_for_table<PrimaryRequires>(pkg_key, db_path);
}

std::vector<DependencyEntry<PrimaryConflicts>> SqliteDatabaseOp::collect_conflict_by_key(std::int64_t pkg_key,
                                                                                         const std::string& db_path) {
    return _collect_all_for_table<PrimaryConflicts>(pkg_key, db_path);
}

std::vector<DependencyEntry<PrimaryRecommends>> SqliteDatabaseOp::collect_recommends(std::int64_t pkg_key,
                                                                                     const std::string& db_path) {
    return _collect_all_for_table<PrimaryRecommends>(pkg_key, db_path);
}

std::vector<ProvidesEntry> SqliteDatabaseOp::collect_provides_by_key(std::int64_t pkg_key, const std::string& db_path) {
    return cached<std::vector<ProvidesEntry>>(
        "provides.by_key", db_path, std::to_string(pkg_key), [&]() -> std::vector<ProvidesEntry> {
            std::vector<ProvidesEntry> result;
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            for (PrimaryProvides& row : session.query<PrimaryProvides>().filter(db::equal("pkgKey", pkg_key)).all()) {
                std::string name = text_or_empty(row.name());
                result.push_back(ProvidesEntry{std::move(name), std::move(row)});
            }
            return result;
        });
}

std::vector<PrimaryObsoletes> SqliteDatabaseOp::search_all_by_name_from_obsoletes(const std::string& name,
                                                                                  const std::string& db_path) {
    return cached<std::vector<PrimaryObsoletes>>(
        "obsoletes.name", db_path, name, [&]() -> std::vector<PrimaryObsoletes> {
            std::vector<PrimaryObsoletes> result;
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            for (const PrimaryObsoletes& row :
                 session.query<PrimaryObsoletes>().filter(db::equal("name", name)).all()) {
                // The operator replaces the flag in the returned row, so "LT" comes back as "<".
                // Passing such a row through operator_of again would give an empty string.
                result.push_back(row.with_flags(operator_of(row.flags())));
            }
            return result;
        });
}

// Takes no package key: the list holds the rows of the whole table, with flags turned into
// operators, and is empty when the database has no such table.
std::vector<PrimarySupplements> SqliteDatabaseOp::collect_all_supplements(const std::string& db_path) {
    return cached<std::vector<PrimarySupplements>>(
        "supplements.all", db_path, "", [&]() -> std::vector<PrimarySupplements> {
            std::vector<PrimarySupplements> result;
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            if (!session.has_table(PrimarySupplements::kTableName))
                return result;
            for (const PrimarySupplements& row : session.query<PrimarySupplements>().all()) {
                result.push_back(row.with_flags(operator_of(row.flags())));
            }
            return result;
        });
}

// ---------------------------------------------------------------------------
// File and provider queries

template <class Table>
std::vector<Table> SqliteDatabaseOp::_search_all_for_table(const std::string& require_name,
                                                           const std::string& db_path) {
    return cached<std::vector<Table>>(std::string(Table::kTableName) + ".name_lookup", db_path, require_name,
                                      [&]() -> std::vector<Table> {
                                          // The query uses the trimmed name, while the cache key
                                          // holds the text as given, so " sh" and "sh" are kept as
                                          // two entries with the same rows.
                                          const std::string name = text::strip(require_name);
                                          if (name.empty())
                                              return {};
                                          QuerySession query_session(db_path);
                                          db::Session& session = *query_session;
                                          auto named = [&](const std::string& value) {
                                              return session.query<Table>().filter(db::equal("name", value)).all();
                                          };

                                          // Up to three forms are tried, and the first that finds
                                          // rows wins; the results are not merged. "/bin/sh" is
                                          // tried as it stands, then as "sh", then as
                                          // "/usr/bin/sh"; "bin/sh" ends at the same last form.
                                          // The name is not empty here, so front() is valid.
                                          std::vector<Table> rows = named(name);
                                          if (!rows.empty())
                                              return rows;
                                          rows = named(base::fs::basename(name));
                                          if (!rows.empty())
                                              return rows;
                                          return named(name.front() == '/' ? "/usr" + name : "/usr/" + name);
                                      });
}

template std::vector<PrimaryProvides> SqliteDatabaseOp::_search_all_for_table<PrimaryProvides>(const std::string&,
                                                                                               const std::string&);
template std::vector<PrimaryFiles> SqliteDatabaseOp::_search_all_for_table<PrimaryFiles>(const std::string&,
                                                                                         const std::string&);

std::vector<PrimaryProvides> SqliteDatabaseOp::search_all_provide_by_provide_name(const std::string& require_name,
                                                                                  const std::string& db_path) {
    return _search_all_for_table<PrimaryProvides>(require_name, db_path);
}

std::vector<PrimaryFiles> SqliteDatabaseOp::_search_all_files_by_file_name(const std::string& name,
                                                                           const std::string& db_path) {
    return _search_all_for_table<PrimaryFiles>(name, db_path);
}

std::vector<PrimaryProvides> SqliteDatabaseOp::search_all_provide_by_file_name(const std::string& require_name,
                                                                               const std::string& db_path) {
    return cached<std::vector<PrimaryProvides>>(
        "provides.by_file_name", db_path, require_name, [&]() -> std::vector<PrimaryProvides> {
            std::vector<PrimaryProvides> result;
            // Goes from the file name to the packages that own such a file, then to everything
            // those packages provide, whether or not it resembles the name. Rows are not made
            // distinct: two matching file rows of one package add its provides twice.
            for (const PrimaryFiles& file : _search_all_files_by_file_name(require_name, db_path)) {
                QuerySession query_session(db_path);
                db::Session& session = *query_session;
                const auto key = file.pkgKey();
                for (PrimaryProvides& row :
                     session.query<PrimaryProvides>()
                         .filter(db::equal("pkgKey", key ? db::FieldValue(*key) : db::FieldValue()))
                         .all()) {
                    result.push_back(std::move(row));
                }
            }
            return result;
        });
}

// Each row packs one folder: the names joined by "/", and one type letter per name in the same
// order. With dirname "/usr/bin", filenames "a/b/c" and filetypes "fdf" the result is "/usr/bin/a"
// and "/usr/bin/c".
std::vector<std::string> SqliteDatabaseOp::_filter_file(const std::vector<FilelistFilelist>& row) {
    std::vector<std::string> paths;
    for (const FilelistFilelist& entry : row) {
        const std::string dirname = text_or_empty(entry.dirname());
        const std::string types = text_or_empty(entry.filetypes());
        const std::vector<std::string> names = text::split(text_or_empty(entry.filenames()), "/");
        // When the two lists differ in length, the surplus of the longer one is ignored, which
        // keeps the index within both.
        const std::size_t pairs = std::min(names.size(), types.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            if (types[i] != 'f')
                continue;
            // A dirname of "/" gives "/a", not "//a", and an empty dirname leaves the name
            // relative.
            if (dirname.empty() || dirname.back() == '/') {
                paths.push_back(dirname + names[i]);
            } else {
                paths.push_back(dirname + "/" + names[i]);
            }
        }
    }
    return paths;
}

std::vector<std::string> SqliteDatabaseOp::collect_file_list_by_key(std::int64_t pkg_key, const std::string& db_path) {
    return cached<std::vector<std::string>>(
        "filelist.by_key", db_path, std::to_string(pkg_key), [&]() -> std::vector<std::string> {
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            const std::vector<FilelistFilelist> rows =
                session.query<FilelistFilelist>().filter(db::equal("pkgKey", pkg_key)).all();
            if (rows.empty())
                return {};
            return _filter_file(rows);
        });
}

// Returns the names that the files table holds for the package, without looking at the kind of
// file. A missing table gives an empty list, and a null name becomes an empty string in its place.
std::vector<std::string> SqliteDatabaseOp::collect_main_docs(std::int64_t pkg_key, const std::string& db_path) {
    return cached<std::vector<std::string>>(
        "files.names_by_key", db_path, std::to_string(pkg_key), [&]() -> std::vector<std::string> {
            std::vector<std::string> names;
            QuerySession query_session(db_path);
            db::Session& session = *query_session;
            if (!session.has_table(PrimaryFiles::kTableName))
                return names;
            for (const db::Row& row :
                 session.query_columns<PrimaryFiles>({"name"}).filter(db::equal("pkgKey", pkg_key)).all()) {
                names.push_back(text_or_empty(row[0].text_or_null()));
            }
            return names;
        });
}

}  // namespace vx::probe
