// The file conflict check end to end: FileConflictCheck::run with the real
// depsat_doc_clash at its fixed path, on the real collection archive that
// Velantrimox-client upgrade-check-collect left and on downloads built by
// rpmbuild (file_conflict_sandbox_test.sh lays them in before this program).
// The conflict list, the re-saved check result and upgrade list are compared
// byte for byte with expected/ (the job id, a uuid of the collection, written
// as @JOB@); VX_CHECK_WRITE=1 writes them anew. Runs only inside the sandbox;
// elsewhere it skips.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/file_conflict/file_conflict_check.hpp"

namespace vx::probe::file_conflict {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using outcome::CheckResultData;

const stdfs::path kDownloads = "/opt/Velantrimox-upgrade/download";
const stdfs::path kResults = "/opt/Velantrimox-upgrade/output/upgrade-check";
const stdfs::path kDebug = "/opt/Velantrimox-upgrade/output/upgrade-check-debug";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string read_text(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const stdfs::path& path, const std::string& text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::set<std::string> rpm_files(const stdfs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
        if (entry.path().extension() == ".rpm")
            names.insert(entry.path().filename().string());
    }
    return names;
}

// The job of the collection that upgrade-check-collect left: its uuid.
std::string collected_job() {
    for (const auto& entry : stdfs::directory_iterator("/opt/Velantrimox-client/output/collect")) {
        if (entry.is_directory() && stdfs::exists(entry.path() / "base_info.json"))
            return json::loads(read_text(entry.path() / "base_info.json")).at("uuid").get<std::string>();
    }
    return {};
}

// The software check's result as its writer leaves it, with keys this check does not know
// (before, between and after the known ones). vxsp has a low missing require that does not
// name the download it conflicts with; vxres is reserved.
constexpr const char* kCheckResult = R"json({
    "zz_first": {"kept": [1, 2]},
    "summary": {"arch": "x86_64", "job_id": "@JOB@", "result": "success", "runtime": 1.5, "generate_time": "2024-01-01 00:00:00"},
    "count_info": {"src_pkg_num": 7, "dest_pkg_num": 7, "error_info_num": 0, "src_delete_pkg_num": 0},
    "error_information": [
        {"src_pkg": "vxsp-1.0-1.x86_64", "dest_pkg": "", "conflict_details": "libvxgone.so.1()(64bit)", "conflict_type": "require_missing", "level": 1},
        {"src_pkg": "vxsame-1.0-1.x86_64", "dest_pkg": "", "conflict_details": "vxown-1.0-1.x86_64", "conflict_type": "require_missing", "level": 1}
    ],
    "src_reserve_pkg": ["vxres-1.0-1.x86_64"],
    "src_to_dest_pkg": [
        {"src_pkg": "vxfa-1.0-1.x86_64", "dest_pkg": ["vxfa-2.0-1.x86_64"]},
        {"src_pkg": "vxlink-1.0-1.x86_64", "dest_pkg": ["vxlink-2.0-1.x86_64"]}
    ],
    "middle_unknown": "kept",
    "src_pre_delete_pkg": [],
    "src_post_delete_pkg": ["elfutils-libelf-0.176-1.x86_64", "vxown-1.0-1.x86_64", "vxsp-1.0-1.x86_64"],
    "dest_extra_install_pkg": ["vxdl1-1.0-1.x86_64", "vxdl2-1.0-1.x86_64", "vxelf-1.0-1.x86_64", "vxfb-1.0-1.x86_64", "vxfc-1.0-1.x86_64", "vxrb-1.0-1.x86_64", "vxspb-1.0-1.x86_64"],
    "dest_low_version_pkg": [],
    "dest_pkg_url": {
        "vxdl1-1.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxdl1-1.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "h"},
        "vxdl2-1.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxdl2-1.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "i"},
        "vxelf-1.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxelf-1.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "a"},
        "vxfa-2.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxfa-2.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "b"},
        "vxfb-1.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxfb-1.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "c"},
        "vxfc-1.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxfc-1.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "d"},
        "vxlink-2.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxlink-2.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "e"},
        "vxrb-1.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxrb-1.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "f"},
        "vxspb-1.0-1.x86_64.rpm": {"url": "http://127.0.0.1/repo/vxspb-1.0-1.x86_64.rpm", "digest": "", "size_installed": 1, "size_package": 1, "size_archive": 1, "checksum": "g"}
    },
    "zz_last": null
})json";

// The upgrade solver's verdict as it stores it in the debug folder.
constexpr const char* kVerdict = R"json({
    "src_to_dest_pkg": {"vxfa-1.0-1.x86_64": ["vxfa-2.0-1.x86_64"], "vxlink-1.0-1.x86_64": ["vxlink-2.0-1.x86_64"]},
    "src_to_qzpkgs_pkg": {},
    "dest_extra_install_pkg": ["vxdl1-1.0-1.x86_64", "vxdl2-1.0-1.x86_64", "vxelf-1.0-1.x86_64", "vxfb-1.0-1.x86_64", "vxfc-1.0-1.x86_64", "vxrb-1.0-1.x86_64", "vxspb-1.0-1.x86_64"],
    "src_post_delete_pkg": ["elfutils-libelf-0.176-1.x86_64", "vxown-1.0-1.x86_64", "vxsp-1.0-1.x86_64"],
    "src_pre_delete_pkg": {},
    "dest_low_version_pkg": {}
})json";

class FileConflictSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("VX_SANDBOX").empty() || env("VX_FILE_CONFLICT_SANDBOX").empty())
            GTEST_SKIP() << "runs inside the sandbox only (file_conflict_sandbox_test.sh)";
        job = collected_job();
        ASSERT_FALSE(job.empty());
        ASSERT_TRUE(stdfs::exists("/opt/Velantrimox-client/output/collect/collect-" + job + ".tar.gz"));
        result_file = kResults / job / ("check_result-" + job + ".json");
    }

    FileConflictCheck check() const {
        FileConflictCheck::Options options;
        options.check_result = result_file.string();
        options.download_dir = kDownloads.string();
        options.data_dir = "/opt/Velantrimox-upgrade/data";
        stdfs::create_directories(options.data_dir);
        return FileConflictCheck(options);
    }

    std::string job;
    stdfs::path result_file;
};

TEST_F(FileConflictSandbox, ConflictsOfRealPackagesAgainstTheCollectedSystem) {
    const std::string input = replace_all(kCheckResult, "@JOB@", job);
    write_text(result_file, input);
    write_text(kDebug / job / "check_result.json", kVerdict);
    const std::set<std::string> downloads = rpm_files(kDownloads);

    FileConflictCheck file_conflict = check();
    file_conflict.run();

    // The conflict list, the re-saved check result and upgrade list.
    const stdfs::path expected = stdfs::path(env("VX_SOURCE_DIR")) / "tests/uplift_probe/file_conflict/expected";
    const bool write = env("VX_CHECK_WRITE") == "1";
    const stdfs::path upgrade_file = kResults / job / ("upgrade-" + job + ".json");
    for (const auto& [file, name] :
         {std::pair{kDebug / job / "file_conflict", "file_conflict"}, std::pair{result_file, "check_result.json"},
          std::pair{upgrade_file, "upgrade.json"}}) {
        ASSERT_TRUE(stdfs::exists(file)) << file;
        const std::string got = replace_all(read_text(file), job, "@JOB@");
        if (write)
            write_text(expected / name, got);
        else
            EXPECT_EQ(got, read_text(expected / name)) << file;
    }
    // The original kept in the debug folder.
    EXPECT_EQ(read_text(kDebug / job / result_file.filename()), input);

    const json::Value saved = json::loads(read_text(result_file));
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items())
        keys.push_back(key);
    const json::Value original = json::loads(input);
    std::vector<std::string> input_keys;
    for (const auto& [key, value] : original.items())
        input_keys.push_back(key);
    EXPECT_EQ(keys, input_keys);
    EXPECT_EQ(saved.at("zz_first"), json::loads(R"({"kept": [1, 2]})"));
    EXPECT_EQ(saved.at("middle_unknown"), "kept");

    // Every kind of conflict at its level; the path with a blank in its plain form.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::int64_t>> conflicts;
    std::int64_t high = 0;
    for (const json::Value& info : saved.at("error_information")) {
        if (info.at("level").get<std::int64_t>() == CheckResultData::HIGH)
            ++high;
        if (info.at("conflict_type") == "file_conflict")
            conflicts[{info.at("src_pkg").get<std::string>(), info.at("dest_pkg").get<std::string>()}] = {
                info.at("conflict_details").get<std::string>(), info.at("level").get<std::int64_t>()};
    }
    using Pair = std::pair<std::string, std::string>;
    using Found = std::pair<std::string, std::int64_t>;
    EXPECT_EQ(conflicts[Pair("vxown-1.0-1.x86_64", "vxfb-1.0-1.x86_64")], Found("/etc/vxshared.conf", 2));
    EXPECT_EQ(conflicts[Pair("vxres-1.0-1.x86_64", "vxrb-1.0-1.x86_64")], Found("/usr/share/vxres/data", 3));
    EXPECT_EQ(conflicts[Pair("vxsp-1.0-1.x86_64", "vxspb-1.0-1.x86_64")], Found("/usr/share/vx space/file", 1));
    EXPECT_EQ(conflicts[Pair("vxlink-1.0-1.x86_64", "vxlink-2.0-1.x86_64")], Found("/usr/lib/vxlink", 2));
    // Raised to HIGH by the blacklist.
    EXPECT_EQ(conflicts[Pair("elfutils-libelf-0.176-1.x86_64", "vxelf-1.0-1.x86_64")],
              Found("/usr/lib64/libelf-vx.so", 3));
    // No error for the upgrade the plan covers, nor for the identical file.
    EXPECT_FALSE(conflicts.contains(Pair("vxfa-1.0-1.x86_64", "vxfa-2.0-1.x86_64")));
    EXPECT_FALSE(conflicts.contains(Pair("vxsame-1.0-1.x86_64", "vxfc-1.0-1.x86_64")));
    EXPECT_EQ(saved.at("summary").at("result"), "failed");
    EXPECT_EQ(saved.at("count_info").at("error_info_num").get<std::int64_t>(), high);
    EXPECT_EQ(high, 2);

    // The blacklisted package moved from the pre-delete to the post-delete list, once.
    EXPECT_EQ(saved.at("src_pre_delete_pkg"), json::loads(R"(["vxlink-1.0-1.x86_64", "vxown-1.0-1.x86_64"])"));
    EXPECT_EQ(saved.at("src_post_delete_pkg"),
              json::loads(R"(["vxsp-1.0-1.x86_64", "elfutils-libelf-0.176-1.x86_64"])"));

    // The downloads that the second solve does not install moved to the debug folder.
    const std::set<std::string> kept = rpm_files(kDownloads);
    const std::set<std::string> moved = rpm_files(kDebug / job);
    std::set<std::string> all = kept;
    all.insert(moved.begin(), moved.end());
    EXPECT_EQ(all, downloads);
    EXPECT_EQ(kept, (std::set<std::string>{"vxfa-2.0-1.x86_64.rpm", "vxlink-2.0-1.x86_64.rpm"}));
    std::set<std::string> listed;
    for (const auto& [name, record] : saved.at("dest_pkg_url").items())
        listed.insert(name);
    EXPECT_EQ(listed, kept);

    // The upgrade list is what the software check's writer gives for the re-saved result.
    const stdfs::path again = kDebug / "upgrade-again.json";
    check::write_upgrade_list(again.string(), CheckResultData::from_json(saved));
    EXPECT_EQ(read_text(again), read_text(upgrade_file));
}

TEST_F(FileConflictSandbox, APackageFileNameOutsideTheDownloadFolderIsRefused) {
    json::Value crafted = json::loads(replace_all(kCheckResult, "@JOB@", job));
    json::Value entry = crafted.at("dest_pkg_url").at("vxfb-1.0-1.x86_64.rpm");
    crafted.at("dest_pkg_url").erase("vxfb-1.0-1.x86_64.rpm");
    crafted.at("dest_pkg_url")["../vxfb-1.0-1.x86_64.rpm"] = entry;
    // A package beside the download folder that a joined "../" name would reach.
    write_text(kDownloads.parent_path() / "vxfb-1.0-1.x86_64.rpm", "outside\n");
    write_text(result_file, json::dumps(crafted));
    write_text(kDebug / job / "check_result.json", kVerdict);
    const std::set<std::string> before = rpm_files(kDownloads);
    const std::set<std::string> debug_before = rpm_files(kDebug / job);
    const std::string saved_before = read_text(result_file);

    FileConflictCheck file_conflict = check();
    EXPECT_THROW(file_conflict.run(), common::BaseCustomException);

    EXPECT_EQ(rpm_files(kDownloads), before);
    EXPECT_EQ(read_text(kDownloads.parent_path() / "vxfb-1.0-1.x86_64.rpm"), "outside\n");
    EXPECT_EQ(rpm_files(kDebug / job), debug_before);
    EXPECT_EQ(read_text(result_file), saved_before);
}

}  // namespace
}  // namespace vx::probe::file_conflict
