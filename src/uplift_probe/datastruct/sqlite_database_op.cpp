#include "uplift_probe/datastruct/sqlite_database_op.hpp"

#include <tuple>
#include <utility>

#include "base/fs.hpp"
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

}  // namespace

const std::vector<std::pair<std::optional<std::string>, std::string>>& SqliteDatabaseOp::flags_map() {
    static const std::vector<std::pair<std::optional<std::string>, std::string>> map = {
        {"EQ", "="}, {"GE", ">="}, {"GT", ">"}, {"LT", "<"}, {"LE", "<="}, {"NE", "!="}, {std::nullopt, ""},
    };
    return map;
}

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
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    return !session.query_columns<db::Command>({"command_id"})
                .filter(db::equal("pkg_name", pkg_name + ".rpm"))
                .all()
                .empty();
}

std::optional<PrimaryPackages> SqliteDatabaseOp::search_package_by_pkg_name(const std::string& pkg_name,
                                                                            const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    // The pattern only narrows the rows; the file name decides. Its wildcards
    // are escaped, so that "_" in a package name stands for itself.
    for (PrimaryPackages& row :
         session.query<PrimaryPackages>().filter(db::contains("location_href", pkg_name)).all()) {
        if (base::fs::basename(text_or_empty(row.location_href())) == pkg_name)
            return std::move(row);
    }
    return std::nullopt;
}

std::optional<PrimaryPackages> SqliteDatabaseOp::search_software_info_by_pkg_key(std::int64_t pkg_key,
                                                                                 const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    return session.query<PrimaryPackages>().filter(db::equal("pkgKey", pkg_key)).first();
}

std::string SqliteDatabaseOp::search_software_name_by_pkg_key(std::int64_t pkg_key, const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    const auto row =
        session.query_columns<PrimaryPackages>({"location_href"}).filter(db::equal("pkgKey", pkg_key)).first();
    if (!row)
        return {};
    return base::fs::basename(text_or_empty((*row)[0].text_or_null()));
}

std::string SqliteDatabaseOp::search_software_shortname_by_pkg_key(std::int64_t pkg_key, const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    const auto row = session.query_columns<PrimaryPackages>({"name"}).filter(db::equal("pkgKey", pkg_key)).first();
    if (!row)
        return {};
    return text_or_empty((*row)[0].text_or_null());
}

std::vector<PrimaryPackages> SqliteDatabaseOp::search_all_packages_by_sourcerpm_shortname(const std::string& shortname,
                                                                                          const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    return session.query<PrimaryPackages>().filter(db::starts_with("rpm_sourcerpm", shortname + "-")).all();
}

std::vector<PrimaryPackages> SqliteDatabaseOp::search_all_packages_by_rpm_sourcerpm(const std::string& rpm_sourcerpm,
                                                                                    const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    return session.query<PrimaryPackages>().filter(db::equal("rpm_sourcerpm", rpm_sourcerpm)).all();
}

std::vector<PrimaryPackages> SqliteDatabaseOp::search_all_packages_by_name(const std::string& shortname,
                                                                           const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    return session.query<PrimaryPackages>().filter(db::equal("name", shortname)).all();
}

base::json::Value SqliteDatabaseOp::collect_packages_by_key(std::int64_t pkg_key, const std::string& db_path) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    base::json::Value info = base::json::Value::object();
    const auto row = session.query<PrimaryPackages>().filter(db::equal("pkgKey", pkg_key)).first();
    if (!row)
        return info;
    for (const auto& [column, value] : row->field_map()) {
        if (column != "pkgKey")
            info[column] = value.to_json();
    }
    return info;
}

std::optional<double> SqliteDatabaseOp::find_pkg_size_by_location_href(const std::string& db_path,
                                                                       const std::string& location_href) {
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    const auto row = session.query_columns<PrimaryPackages>({"size_package"})
                         .filter(db::equal("location_href", "Packages/" + location_href))
                         .one_or_none();
    if (!row)
        return std::nullopt;
    const auto size = (*row)[0].int_or_null();
    if (!size)
        return std::nullopt;
    return static_cast<double>(*size) / 1024.0;
}

// ---------------------------------------------------------------------------
// Dependency queries

template <class Table>
std::vector<DependencyEntry<Table>> SqliteDatabaseOp::_collect_all_for_table(std::int64_t pkg_key,
                                                                             const std::string& db_path) {
    std::vector<DependencyEntry<Table>> result;
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    if (!db::SqliteDBConnector::has_table(session.bind(), Table::kTableName))
        return result;
    for (Table& row : session.query<Table>().filter(db::equal("pkgKey", pkg_key)).all()) {
        std::string name = text_or_empty(row.name());
        std::string op = operator_of(row.flags());
        result.push_back(DependencyEntry<Table>{std::move(name), std::move(op), std::move(row)});
    }
    return result;
}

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
    std::vector<ProvidesEntry> result;
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    for (PrimaryProvides& row : session.query<PrimaryProvides>().filter(db::equal("pkgKey", pkg_key)).all()) {
        std::string name = text_or_empty(row.name());
        result.push_back(ProvidesEntry{std::move(name), std::move(row)});
    }
    return result;
}

std::vector<PrimaryObsoletes> SqliteDatabaseOp::search_all_by_name_from_obsoletes(const std::string& name,
                                                                                  const std::string& db_path) {
    std::vector<PrimaryObsoletes> result;
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    for (const PrimaryObsoletes& row : session.query<PrimaryObsoletes>().filter(db::equal("name", name)).all()) {
        result.push_back(row.with_flags(operator_of(row.flags())));
    }
    return result;
}

std::vector<PrimarySupplements> SqliteDatabaseOp::collect_all_supplements(const std::string& db_path) {
    std::vector<PrimarySupplements> result;
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    if (!db::SqliteDBConnector::has_table(session.bind(), PrimarySupplements::kTableName))
        return result;
    for (const PrimarySupplements& row : session.query<PrimarySupplements>().all()) {
        result.push_back(row.with_flags(operator_of(row.flags())));
    }
    return result;
}

// ---------------------------------------------------------------------------
// File and provider queries

template <class Table>
std::vector<Table> SqliteDatabaseOp::_search_all_for_table(const std::string& require_name,
                                                           const std::string& db_path) {
    const std::string name = text::strip(require_name);
    if (name.empty())
        return {};
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    auto named = [&](const std::string& value) {
        return session.query<Table>().filter(db::equal("name", value)).all();
    };

    std::vector<Table> rows = named(name);
    if (!rows.empty())
        return rows;
    rows = named(base::fs::basename(name));
    if (!rows.empty())
        return rows;
    return named(name.front() == '/' ? "/usr" + name : "/usr/" + name);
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
    std::vector<PrimaryProvides> result;
    for (const PrimaryFiles& file : _search_all_files_by_file_name(require_name, db_path)) {
        db::SqliteDBConnector connector(db_path);
        db::Session session = connector.enter();
        const auto key = file.pkgKey();
        for (PrimaryProvides& row : session.query<PrimaryProvides>()
                                        .filter(db::equal("pkgKey", key ? db::FieldValue(*key) : db::FieldValue()))
                                        .all()) {
            result.push_back(std::move(row));
        }
    }
    return result;
}

std::vector<std::string> SqliteDatabaseOp::_filter_file(const std::vector<FilelistFilelist>& row) {
    std::vector<std::string> paths;
    for (const FilelistFilelist& entry : row) {
        const std::string dirname = text_or_empty(entry.dirname());
        const std::string types = text_or_empty(entry.filetypes());
        const std::vector<std::string> names = text::split(text_or_empty(entry.filenames()), "/");
        const std::size_t pairs = std::min(names.size(), types.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            if (types[i] != 'f')
                continue;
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
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    const std::vector<FilelistFilelist> rows =
        session.query<FilelistFilelist>().filter(db::equal("pkgKey", pkg_key)).all();
    if (rows.empty())
        return {};
    return _filter_file(rows);
}

std::vector<std::string> SqliteDatabaseOp::collect_main_docs(std::int64_t pkg_key, const std::string& db_path) {
    std::vector<std::string> names;
    db::SqliteDBConnector connector(db_path);
    db::Session session = connector.enter();
    if (!db::SqliteDBConnector::has_table(session.bind(), PrimaryFiles::kTableName))
        return names;
    for (const db::Row& row :
         session.query_columns<PrimaryFiles>({"name"}).filter(db::equal("pkgKey", pkg_key)).all()) {
        names.push_back(text_or_empty(row[0].text_or_null()));
    }
    return names;
}

}  // namespace vx::probe
