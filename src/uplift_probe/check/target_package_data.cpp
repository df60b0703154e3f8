// Target package records read from the repository databases, and the
// indexes of the recorded packages.

#include <algorithm>

#include "base/text.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/field_record.hpp"
#include "uplift_probe/datastruct/sqlite_database_op.hpp"

namespace vx::probe::check {

namespace json = base::json;
namespace text = base::text;

SoftwareCheck::PackageLocation SoftwareCheck::_search_pkg_info_by_pkg_name(const std::string& ori_pkg_name) {
    const std::vector<std::string> primaries =
        dest_data.find_file_by_suffix(std::string(DestDatabaseOperate::PRIMARY_SQLITE));
    const std::string short_name = _get_package_short_name(ori_pkg_name);

    std::vector<RowsAndDatabase> candidates;
    for (const std::string& db_path : primaries) {
        std::vector<database::PrimaryPackages> rows =
            SqliteDatabaseOp::search_all_packages_by_name(short_name, db_path);
        if (!rows.empty())
            candidates.emplace_back(std::move(rows), db_path);
    }

    for (const auto& [row, db_path] : _sort_package_info(candidates)) {
        if (_check_package_invalid(row))
            continue;
        const std::string file_name = version::base_name(row.location_href().value_or(""));
        if (file_name == ori_pkg_name)
            return {file_name, row.pkgKey(), db_path};
    }
    return {};
}

void SoftwareCheck::_collect_dest_package_info(const std::string& pkg_name_in, std::optional<std::int64_t> pkg_key,
                                               const std::string& primary_db_path_in) {
    if (dest_package_info.contains(pkg_name_in))
        return;
    std::string pkg_name = pkg_name_in;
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
    if (!pkg_key || *pkg_key == 0 || primary_db_path.empty())
        return;

    ParsedOffers offers;
    SoftwareCollectData record = _collect_package_data_from_database(pkg_name, *pkg_key, primary_db_path, &offers);
    SoftwareCollectData& stored = dest_package_info.insert_or_assign(pkg_name, std::move(record));
    _update_provides(provides, stored.src_pkg_name(), std::move(offers));
    files.add(stored.get("files"));
    files.add(stored.get("main_docs"));
    const json::Value& info = stored.get("pkg_info");
    if (info.is_object()) {
        const auto name = info.find(DEST_PKG_INFO_NAME.first);
        if (name != info.end() && truthy(*name))
            dest_pkg_short_names.insert_or_assign(text_form(*name), stored.src_pkg_name());
    }
}

namespace {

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
        offers.push_back(json::Value::array({name, version.to_json()}));
        if (parsed_offers != nullptr)
            parsed_offers->emplace_back(std::move(name), std::move(version));
    }
    record.set("pkgfile_offers", std::move(offers));
    record.set("rpm_conflicts",
               dependency_entries(*this, SqliteDatabaseOp::collect_conflict_by_key(pkg_key, primary_db_path)));

    // Requires are listed by name; those of one name keep their database order.
    json::Value requires_list = dependency_entries(*this, SqliteDatabaseOp::collect_requires(pkg_key, primary_db_path));
    std::vector<json::Value> sorted(requires_list.begin(), requires_list.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const json::Value& a, const json::Value& b) {
        return a[0].get_ref<const std::string&>() < b[0].get_ref<const std::string&>();
    });
    record.set("rpm_requires", json::Value(sorted));

    record.set("rpm_recommends",
               dependency_entries(*this, SqliteDatabaseOp::collect_recommends(pkg_key, primary_db_path)));
    record.set("main_docs", SqliteDatabaseOp::collect_main_docs(pkg_key, primary_db_path));

    const std::string filelists = SqliteDatabaseOp::ReadCache::remember("filelists beside", primary_db_path, [&] {
        return DestDatabaseOperate::find_file_by_suffix_and_path(std::string(DestDatabaseOperate::FILELISTS_SQLITE),
                                                                 primary_db_path);
    });
    if (!filelists.empty())
        record.add_files(SqliteDatabaseOp::collect_file_list_by_key(pkg_key, filelists));
    return record;
}

}  // namespace vx::probe::check
