#pragma once

// Helpers for the software check tests: a check whose target-repository store
// reads a const.conf of its own, source package records, and small SQLite
// repository databases written by the test.

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::check {

inline void PrintTo(const VersionMap& map, std::ostream* os) {
    *os << map.to_json().dump();
}

namespace testing {

namespace stdfs = std::filesystem;
using probe::testing::read_text;
using probe::testing::TempDir;

// Store settings on a const.conf below `dir`.
inline StoreSettings store_settings(const TempDir& dir) {
    const stdfs::path config = dir.path() / "config";
    probe::testing::write_text(config / "const.conf",
                               "[download]\nquiet = true\ncheck_certificate = true\ntimeout = 5\n");
    return StoreSettings{config, "repo2solv"};
}

inline SoftwareCheck::Options options(const TempDir& dir) {
    SoftwareCheck::Options o;
    o.store_settings = store_settings(dir);
    o.uplift_probe_dir = (dir.path() / "out").string();
    o.uplift_probe_debug_dir = (dir.path() / "debug").string();
    return o;
}

// The value of an environment variable, "" when unset.
inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The collection folder that upgrade-check-collect left (inside the sandbox).
inline stdfs::path collection_task() {
    for (const auto& entry : stdfs::directory_iterator("/opt/Velantrimox-client/output/collect")) {
        if (entry.is_directory())
            return entry.path();
    }
    return {};
}

// The check of the sample host's collection in `task` against the target store `store`, as job
// "sample-job" for the business software acme-server.
inline SoftwareCheck::Options sample_host_options(const stdfs::path& task, const std::string& store,
                                                  const std::string& keep_bundles, const TempDir& dir) {
    SoftwareCheck::Options options;
    options.repo_sources = store;
    options.src_base_info = CollectTypeData::load((task / "base_info.json").string());
    options.src_base_info->set("uuid", "sample-job");
    options.src_collect_results = SoftwareCollectData::load((task / "package_gather_result.json").string());
    options.src_solv_path = (task / "current.solv").string();
    options.target_os_name = "Tessarion";
    options.keep_bundles = keep_bundles;
    options.business_packages = "acme-server";
    options.store_settings = store_settings(dir);
    return options;
}

// A collected source package.
inline SoftwareCollectData source_record(const std::string& name, const base::json::Value& pkg_info,
                                         const std::vector<std::string>& offers = {},
                                         const std::vector<std::string>& files = {}) {
    SoftwareCollectData record(name);
    record.add_pkg_info(pkg_info);
    record.add_pkgfile_offers(offers);
    record.add_files(files);
    return record;
}

// A packages row with the columns the check reads.
struct Row {
    std::int64_t key;
    std::string name;
    std::string arch;
    std::optional<std::string> epoch;
    std::optional<std::string> version;
    std::optional<std::string> release;
    std::string location_href;
};

inline std::string sql_text(const std::optional<std::string>& value) {
    if (!value)
        return "NULL";
    std::string out = "'";
    for (const char c : *value)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// A primary.sqlite of these rows, with empty dependency tables for them.
inline void write_primary(const std::string& path, const std::vector<Row>& rows, const std::string& extra_sql = "") {
    std::string sql = database::testing::kPrimarySchema;
    sql += "CREATE TABLE conflicts (name TEXT, flags TEXT, epoch TEXT, version TEXT, release TEXT, pkgKey INTEGER);";
    sql += "CREATE TABLE recommends (name TEXT, flags TEXT, epoch TEXT, version TEXT, release TEXT, pkgKey INTEGER);";
    for (const Row& r : rows) {
        sql += "INSERT INTO packages (pkgKey, pkgId, name, arch, version, epoch, release, location_href) VALUES (" +
               std::to_string(r.key) + ", 'id" + std::to_string(r.key) + "', " + sql_text(r.name) + ", " +
               sql_text(r.arch) + ", " + sql_text(r.version) + ", " + sql_text(r.epoch) + ", " + sql_text(r.release) +
               ", " + sql_text(r.location_href) + ");";
    }
    database::testing::exec_sql(path, sql + extra_sql);
}

}  // namespace testing
}  // namespace vx::probe::check
