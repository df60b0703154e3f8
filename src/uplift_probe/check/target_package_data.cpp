// Target package records read from the repository databases, and the
// indexes of the recorded packages.

#include <algorithm>
#include <unordered_set>

#include "base/side_by_side.hpp"
#include "base/text.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/field_record.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"

namespace vx::probe::check {

namespace json = base::json;
namespace text = base::text;

SoftwareCheck::PackageLocation SoftwareCheck::_search_pkg_info_by_pkg_name(const std::string& ori_pkg_name) {
    return _search_pkg_info_by_pkg_name(
        ori_pkg_name, dest_data.find_file_by_suffix(std::string(DestDatabaseOperate::PRIMARY_SQLITE)));
}

namespace {

// Gathers one entry per database that knows the name, in the order of `primaries`; a database
// without a matching row leaves no entry.
std::vector<SoftwareCheck::RowsAndDatabase> rows_of_name(const std::string& short_name,
                                                         const std::vector<std::string>& primaries) {
    std::vector<SoftwareCheck::RowsAndDatabase> candidates;
    for (const std::string& db_path : primaries) {
        std::vector<database::PrimaryPackages> rows =
            SqliteDatabaseOp::search_all_packages_by_name(short_name, db_path);
        if (!rows.empty())
            candidates.emplace_back(std::move(rows), db_path);
    }
    return candidates;
}

}  // namespace

// Searches by short name, then insists on the exact file name, so another build of the same
// package is not returned in its place. When nothing matches the result is a default location,
// which callers test with found().
SoftwareCheck::PackageLocation SoftwareCheck::_search_pkg_info_by_pkg_name(
    const std::string& ori_pkg_name, const std::vector<std::string>& primaries) const {
    for (const auto& [row, db_path] :
         _sort_package_info(rows_of_name(_get_package_short_name(ori_pkg_name), primaries))) {
        if (_check_package_invalid(row))
            continue;
        const std::string file_name = version::base_name(row.location_href().value_or(""));
        if (file_name == ori_pkg_name)
            return {file_name, row.pkgKey(), db_path};
    }
    return {};
}

// Takes the first row, in the order of _sort_package_info, that _check_package_invalid lets
// through. An empty string means there is none, and _read_records_side_by_side then leaves the
// slot empty.
std::string SoftwareCheck::_newest_target_file(const std::string& short_name,
                                               const std::vector<std::string>& primaries) const {
    for (const auto& [row, db_path] : _sort_package_info(rows_of_name(short_name, primaries))) {
        if (!_check_package_invalid(row))
            return version::base_name(row.location_href().value_or(""));
    }
    return "";
}

// Each call writes only its own slot of a vector sized beforehand, so no slot moves under another
// reader, and the results follow the index rather than the order of finishing. The indexes are not
// updated here: parsed offers travel with the record until _collect_dest_package_info applies
// them.
std::vector<std::optional<SoftwareCheck::ReadAhead>> SoftwareCheck::_read_records_side_by_side(
    std::size_t count, const std::function<std::string(std::size_t)>& file_of,
    const std::vector<std::string>& primaries, std::size_t width) const {
    std::vector<std::optional<ReadAhead>> slots(count);
    // A file that failed here keeps an empty slot: it is read again in its turn, where the failure
    // is reported in its place.
    SqliteDatabaseOp::side_by_side(count, width, [&](std::size_t i) {
        const std::string file = file_of(i);
        if (file.empty())
            return;
        PackageLocation location = _search_pkg_info_by_pkg_name(file, primaries);
        if (!location.found() || !location.pkg_key || *location.pkg_key == 0 || location.primary_db_path.empty())
            return;
        ParsedOffers offers;
        SoftwareCollectData record = _collect_package_data_from_database(location.pkg_name, *location.pkg_key,
                                                                         location.primary_db_path, &offers);
        slots[i].emplace(ReadAhead{std::move(location), std::move(record), std::move(offers)});
    });
    return slots;
}

// Fills read_ahead for files that are not yet recorded, not yet read ahead and not repeated in the
// list. It is only a head start: a name that gets no entry is read later by
// _collect_dest_package_info.
void SoftwareCheck::_read_ahead_dest_package_info(const std::vector<std::string>& file_names, std::size_t width) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const std::string& name : file_names) {
        if (!dest_package_info.contains(name) && !read_ahead.contains(name) && seen.insert(name).second)
            names.push_back(name);
    }
    // Below a few dozen records, or on one core, the reads wait for their turn.
    if (width == 0)
        width = std::min<std::size_t>({base::usable_cpus(), 8, names.size() / 16});
    // With 40 names on 8 cores the width is 40 / 16 = 2; with 31 names it is 1 and nothing is read
    // ahead; with 200 names on 16 cores the cap of 8 applies. A width given by the caller skips
    // that sum, but below 2 it does nothing either.
    if (width < 2 || names.empty())
        return;
    const std::vector<std::string>& primaries =
        dest_data.find_file_by_suffix(std::string(DestDatabaseOperate::PRIMARY_SQLITE));
    for (std::optional<ReadAhead>& slot : _read_records_side_by_side(
             names.size(), [&](std::size_t i) { return names[i]; }, primaries, width)) {
        if (slot)
            read_ahead.try_emplace(slot->location.pkg_name, std::move(*slot));
    }
}

// Starts a background guess at the verdict: for each distinct name in src_collect_results it reads
// the newest target package, without needing the solver's answer. The task works on its own lists
// but holds `this`, so the object must outlive it. _take_early_read_ahead picks up the result.
void SoftwareCheck::_begin_early_read_ahead(const std::string& source_folder) {
    if (early_read_ahead.valid())
        return;
    std::vector<std::string> primaries =
        DestDatabaseOperate::files_by_suffix(source_folder, DestDatabaseOperate::PRIMARY_SQLITE);
    if (primaries.empty())
        return;
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& [collected, record] : src_collect_results) {
        std::optional<std::string> name = selection::pkg_info_text(record, std::string(PKG_INFO_NAME.first));
        if (name && !name->empty() && seen.insert(*name).second)
            names.push_back(std::move(*name));
    }
    // The solver file's maker keeps a core; on one core the reader shares it.
    const std::size_t width =
        std::clamp<std::size_t>(base::usable_cpus() - 1, 1, std::min<std::size_t>(8, names.size() / 16 + 1));
    // On 4 cores with 20 names the width is 2, the smaller of 3 and 20 / 16 + 1. If std::async can
    // start no thread it throws, the future stays invalid, and _take_early_read_ahead returns at
    // once.
    try {
        early_read_ahead =
            std::async(std::launch::async, [this, primaries = std::move(primaries), names = std::move(names), width]() {
                // The database list travels with the records so that the taker can tell whether
                // they fit.
                EarlyReadAhead early{primaries, {}};
                for (std::optional<ReadAhead>& slot : _read_records_side_by_side(
                         names.size(), [&](std::size_t i) { return _newest_target_file(names[i], primaries); },
                         primaries, width)) {
                    if (slot)
                        early.records.push_back(std::move(*slot));
                }
                return early;
            });
    } catch (const std::system_error&) {
        // No thread to be had: the records are read in their turn.
    }
}

// Moves the early records into read_ahead, waiting for the task if it still runs. The guess is
// dropped as a whole if the task threw, or if its databases differ in content or order from those
// of dest_data, because a package key means something only within its own database.
void SoftwareCheck::_take_early_read_ahead() {
    if (!early_read_ahead.valid())
        return;
    EarlyReadAhead early;
    try {
        early = early_read_ahead.get();
    } catch (...) {
        return;
    }
    if (early.primaries != dest_data.find_file_by_suffix(std::string(DestDatabaseOperate::PRIMARY_SQLITE)))
        return;
    for (ReadAhead& record : early.records) {
        if (!dest_package_info.contains(record.location.pkg_name))
            read_ahead.try_emplace(record.location.pkg_name, std::move(record));
    }
}

// Records one target package and updates the indexes that depend on it. A name already recorded
// returns at once, so its offers and files are not added twice. Reading may have happened earlier
// on other threads, but the index updates are made here, in the order of the calls.
void SoftwareCheck::_collect_dest_package_info(const std::string& pkg_name_in, std::optional<std::int64_t> pkg_key,
                                               const std::string& primary_db_path_in) {
    if (dest_package_info.contains(pkg_name_in))
        return;
    std::string pkg_name = pkg_name_in;
    std::optional<SoftwareCollectData> record;
    ParsedOffers offers;
    // A given database means the caller has picked a certain record, so read_ahead is consulted
    // only without one. extract() takes the entry out of the container, so its parts can be moved
    // from.
    if (primary_db_path_in.empty()) {
        if (auto ahead = read_ahead.extract(pkg_name_in)) {
            pkg_name = std::move(ahead.mapped().location.pkg_name);
            record.emplace(std::move(ahead.mapped().record));
            offers = std::move(ahead.mapped().offers);
        }
    }
    if (!record) {
        std::string primary_db_path = primary_db_path_in;
        if (primary_db_path.empty()) {
            // Without a database the package is looked up by its file name; a key given alone is dropped.
            PackageLocation location = _search_pkg_info_by_pkg_name(pkg_name);
            if (!location.found())
                return;
            pkg_name = std::move(location.pkg_name);
            pkg_key = location.pkg_key;
            primary_db_path = std::move(location.primary_db_path);
        }
        // A key of 0 counts as no key, as in _read_records_side_by_side; the package is then left
        // unrecorded.
        if (!pkg_key || *pkg_key == 0 || primary_db_path.empty())
            return;
        record.emplace(_collect_package_data_from_database(pkg_name, *pkg_key, primary_db_path, &offers));
    }

    SoftwareCollectData& stored = dest_package_info.insert_or_assign(pkg_name, std::move(*record));
    _update_provides(provides, stored.src_pkg_name(), std::move(offers));
    files.add(stored.get("files"));
    files.add(stored.get("main_docs"));
    const json::Value& info = stored.get("pkg_info");
    if (info.is_object()) {
        // A record whose name is missing or empty gets no short-name entry; a later package with
        // the same short name takes over the entry.
        const auto name = info.find(DEST_PKG_INFO_NAME.first);
        if (name != info.end() && truthy(*name))
            dest_pkg_short_names.insert_or_assign(text_form(*name), stored.src_pkg_name());
    }
}

namespace {

// Turns rows into [name, op, version] arrays. The sort of the requires in
// _collect_package_data_from_database relies on element 0 being the name as a string.
template <class Entries>
json::Value dependency_entries(const SoftwareCheck& check, const Entries& entries) {
    json::Value out = json::Value::array();
    for (const auto& entry : entries) {
        out.push_back(
            json::Value::array({text::strip(entry.name), entry.op, check._parse_db_result(entry.row).to_json()}));
    }
    return out;
}

}  // namespace

// Builds the record of one package from its primary database and the filelists database that
// belongs to it. It leaves the indexes untouched, since the side-by-side readers call it too; the
// offers go out through `parsed_offers`, which may be null when the caller has no use for them.
SoftwareCollectData SoftwareCheck::_collect_package_data_from_database(const std::string& pkg_name,
                                                                       std::int64_t pkg_key,
                                                                       const std::string& primary_db_path,
                                                                       ParsedOffers* parsed_offers) const {
    SoftwareCollectData record(pkg_name);
    record.add_pkg_info(SqliteDatabaseOp::collect_packages_by_key(pkg_key, primary_db_path));

    json::Value offers = json::Value::array();
    for (const auto& entry : SqliteDatabaseOp::collect_provides_by_key(pkg_key, primary_db_path)) {
        std::string name = text::strip(entry.name);
        VersionMap version = _parse_db_result(entry.row);
        // The JSON form is made before `version` is moved into parsed_offers below; the reverse
        // order would store a moved-from version.
        offers.push_back(json::Value::array({name, version.to_json()}));
        if (parsed_offers != nullptr)
            parsed_offers->emplace_back(version::base_name(name), std::move(version));
    }
    record.set("pkgfile_offers", std::move(offers));
    record.set("rpm_conflicts",
               dependency_entries(*this, SqliteDatabaseOp::collect_conflict_by_key(pkg_key, primary_db_path)));

    // Requires are listed by name; those of one name keep their database order.
    json::Value requires_list = dependency_entries(*this, SqliteDatabaseOp::collect_requires(pkg_key, primary_db_path));
    std::vector<json::Value> sorted(requires_list.begin(), requires_list.end());
    // Requires b 1, a 2, a 3 come out as a 2, a 3, b 1: equal names keep their relative place,
    // which std::sort would not guarantee.
    std::stable_sort(sorted.begin(), sorted.end(), [](const json::Value& a, const json::Value& b) {
        return a[0].get_ref<const std::string&>() < b[0].get_ref<const std::string&>();
    });
    record.set("rpm_requires", json::Value(sorted));

    record.set("rpm_recommends",
               dependency_entries(*this, SqliteDatabaseOp::collect_recommends(pkg_key, primary_db_path)));
    record.set("main_docs", SqliteDatabaseOp::collect_main_docs(pkg_key, primary_db_path));

    // The lookup is remembered under the primary database's path, so packages of one database can
    // share its result. An empty result means no filelists database, and the record then gets no
    // file list.
    const std::string filelists = SqliteDatabaseOp::ReadCache::remember("filelists beside", primary_db_path, [&] {
        return DestDatabaseOperate::find_file_by_suffix_and_path(std::string(DestDatabaseOperate::FILELISTS_SQLITE),
                                                                 primary_db_path);
    });
    if (!filelists.empty())
        record.add_files(SqliteDatabaseOp::collect_file_list_by_key(pkg_key, filelists));
    return record;
}

}  // namespace vx::probe::check
