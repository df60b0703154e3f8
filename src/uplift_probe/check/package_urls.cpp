// The download address, sizes and checksum of every planned target package,
// taken from the target repositories' metadata into dest_pkg_url.

#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.hpp"
#include "base/side_by_side.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace {

// Messages of this file go to the uplift probe's log, fetched anew at each call.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// "http:", "file:" and the like at the start of a location.
bool has_scheme(std::string_view href) {
    // Only what stands before the first colon counts, and it must read as a scheme: a letter, then
    // letters, digits, "+", "-" or ".". So "file:a.rpm" has one, while "Packages/a-1:2.rpm" has
    // none because of the slash before the colon, and "1:a.rpm" has none because it starts with a
    // digit.
    const std::size_t colon = href.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    if (!std::isalpha(static_cast<unsigned char>(href[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = href[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

// Accepts a location only when it is a relative path that does not climb: "Packages/a.rpm" passes,
// while an empty text, "/a.rpm", "file:a.rpm" and "a/../b.rpm" are refused. The caller joins the
// location to the repository's URL, so this test has to come before the joining.
bool SoftwareCheck::is_safe_location_href(std::string_view href) {
    if (href.empty() || href.front() == '/' || has_scheme(href))
        return false;
    // A line break would split the download list into addresses of the metadata's choosing.
    for (const char c : href) {
        if (std::iscntrl(static_cast<unsigned char>(c)))
            return false;
    }
    // Whole path parts are compared, so a file name that merely contains two dots, such as
    // "a..b.rpm", is still accepted.
    for (const std::string& part : base::text::split(std::string(href), "/")) {
        if (part == "..")
            return false;
    }
    return true;
}

// Joins with exactly one slash added when the URL lacks it: "repo" and "repo/" both give
// "repo/Packages/a.rpm". This relies on a location that does not itself start with a slash, which
// is_safe_location_href has seen to.
std::string SoftwareCheck::package_download_address(const std::string& url, const std::string& location_href) {
    if (url.empty())
        return location_href;
    if (url.back() == '/')
        return url + location_href;
    return url + "/" + location_href;
}

// Adds a HIGH error entry for the package and sets the summary's result to failed. The collecting
// loop goes on afterwards, so one run reports every package without an address.
void SoftwareCheck::_record_missing_download_address(const std::string& pkg_name, const std::string& reason) {
    // The upgrade cannot fetch a planned package without its address: the check fails on it.
    check_result.add_error_information({.dest_pkg_name = pkg_name,
                                        .conflict_details = "no download address: " + reason,
                                        .level = CheckResultData::HIGH});
    check_result.summary().set_result(std::string(CheckResultData::FAILED));
}

// Works in two passes over the sorted set of planned names: the rows are looked up first, where
// possible in parallel, then checked and recorded one by one. Messages and result entries are made
// only in the second pass, so their order does not depend on the threads.
void SoftwareCheck::_collect_upgrade_package_urls() {
    LOG().info("collect upgrade package urls ...");
    // One lookup per planned package: the databases stay open and indexed, the rows found are not kept.
    const SqliteDatabaseOp::ReadCache read_cache(SqliteDatabaseOp::ReadCache::Keep::indexes);
    const std::vector<std::string> primary_db_paths =
        dest_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE);
    const std::set<std::string> dest_package_set = _collect_upgrade_package_names();
    const std::vector<std::string> dest_packages(dest_package_set.begin(), dest_package_set.end());
    // looked_up tells a finished search without a hit from one that has not been done: the first
    // is reported as a missing package, the second is searched in the loop below.
    struct Row {
        std::optional<database::PrimaryPackages> package;
        std::string db_path;
        bool looked_up = false;
    };
    const auto look_up = [&primary_db_paths](const std::string& pkg_name, Row& row) {
        // The first database that holds the package wins, in the order of primary_db_paths;
        // db_path later leads to the URL of that same repository.
        for (const std::string& candidate : primary_db_paths) {
            row.package = SqliteDatabaseOp::search_package_by_pkg_name(pkg_name, candidate);
            if (row.package) {
                row.db_path = candidate;
                break;
            }
        }
        row.looked_up = true;
    };
    // The rows are looked up side by side, one reader per core, and taken in order; a lookup that
    // failed there is made again in its turn, where its error is raised.
    std::vector<Row> rows(dest_packages.size());
    // Each reader must have at least 32 packages to be worth starting. With 100 packages on four
    // cores the width is min(4, 8, 3) = 3; with 40 packages it is 1, and all lookups are left to
    // the loop below.
    if (const std::size_t width = std::min<std::size_t>({base::usable_cpus(), 8, rows.size() / 32}); width >= 2) {
        const std::vector<std::exception_ptr> raised = SqliteDatabaseOp::side_by_side(
            rows.size(), width, [&](std::size_t i) { look_up(dest_packages[i], rows[i]); });
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // An emptied row has looked_up false again, which is what makes the loop below repeat
            // the search.
            if (raised[i])
                rows[i] = Row{};
        }
    }
    const auto total = static_cast<long long>(dest_packages.size());
    long long done = 0;
    for (std::size_t i = 0; i < dest_packages.size(); ++i) {
        const std::string& pkg_name = dest_packages[i];
        base::progress::show(total, ++done);
        if (!rows[i].looked_up)
            look_up(pkg_name, rows[i]);
        const std::optional<database::PrimaryPackages>& package = rows[i].package;
        const std::string& db_path = rows[i].db_path;
        if (!package) {
            LOG().warning("can not find " + pkg_name + " in database");
            _record_missing_download_address(pkg_name, "not found in the target repositories");
            continue;
        }
        const std::string location_href = package->location_href().value_or("");
        if (!is_safe_location_href(location_href)) {
            LOG().warning("refuse location " + base::text::repr(location_href) + " of " + pkg_name + " in " + db_path +
                          ": not a relative path inside the repository");
            _record_missing_download_address(pkg_name, "location " + base::text::repr(location_href) +
                                                           " is not a relative path inside the repository");
            continue;
        }
        // A database without a known URL yields an empty one, and the recorded address is then the
        // location alone.
        const auto url_entry = dest_data.path_to_url.find(db_path);
        const std::string url = url_entry == dest_data.path_to_url.end() ? "" : url_entry->second;
        const std::string checksum_type = package->checksum_type().value_or("");
        // Another checksum type only brings a warning. The package is still recorded, and its type
        // is stored beside the checksum.
        if (checksum_type != "sha256") {
            LOG().warning("package checksum of " + pkg_name + " in " + db_path + " is of type " +
                          base::text::repr(checksum_type) + ", not sha256: the download cannot be verified by it");
        }
        // Columns that are null in the metadata become 0 or an empty text. The pkgId of the
        // primary metadata is the package's checksum, of the kind named in checksum_type.
        check_result.add_pkg_info({.pkg_name = pkg_name,
                                   .url = package_download_address(url, location_href),
                                   .size_installed = package->size_installed().value_or(0),
                                   .size_package = package->size_package().value_or(0),
                                   .size_archive = package->size_archive().value_or(0),
                                   .checksum = package->pkgId().value_or("")});
        // Reaches the package's entry by name, so it has to follow add_pkg_info.
        check_result.dest_pkg_url().at(pkg_name).set("checksum_type", checksum_type);
    }
}

}  // namespace vx::probe::check
