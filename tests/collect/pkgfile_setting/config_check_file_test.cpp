// The file-level decisions, one row per rule that matters, over a scripted rpm: the installed
// and target listings are written by the test, the host's files lie below a temporary root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/pkgfile_setting/config_check_file.hpp"
#include "collect/pkgfile_setting/pkgfile_setting_test_support.hpp"

namespace vx::collect::pkgfile_setting {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using testing::digest_of;
using testing::file_line;
using testing::ScriptedHost;

struct Row {
    const char* path;
    unsigned installed_flags;
    std::vector<unsigned> target_flags;  // one target entry per value
    bool changed;                        // on disk differs from the recorded digest
    bool same;                           // the target's digest equals the recorded one
    bool link;                           // a link on the host
    const char* map;                     // where the package entry holds it (nullptr: nowhere)
    const char* policy;
};

// Paths a second installed package owns as configuration files, so that "changed" reaches the
// files that the first one lists without flags.
const std::vector<std::string> kOwned{"/etc/r/plain-noreplace-changed", "/etc/r/plain-noreplace-unchanged",
                                      "/etc/r/plain-config-same", "/etc/r/plain-config-notsame", "/etc/r/plain-normal"};

const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"/etc/r/target-ghost", 1, {64}, true, false, false, "config_file", "retain"},
        {"/etc/r/target-ghost-81", 17, {81}, true, false, false, "noreplace_config_file", "retain"},
        {"/etc/r/not-in-target", 1, {}, true, false, false, "config_file", "delete"},
        {"/etc/r/not-in-target-old-ghost", 65, {}, true, false, false, "config_file", "delete"},
        {"/etc/r/doc-only-target", 1, {2}, false, false, false, "config_file", "delete"},
        {"/etc/r/link", 1, {1}, true, false, true, "config_file", "overwrite"},
        {"/etc/r/same", 1, {1}, true, true, false, "config_file", "retain"},
        {"/etc/r/same-but-normal", 1, {1, 0}, true, true, false, "config_file", "overwrite"},
        {"/etc/r/changed", 1, {1}, true, false, false, "config_file", "overwrite"},
        {"/etc/r/changed-old-ghost", 65, {1}, true, false, false, "config_file", "overwrite"},
        {"/etc/r/unchanged", 1, {1}, false, false, false, "config_file", "overwrite"},
        {"/etc/r/noreplace", 17, {17}, false, false, false, "noreplace_config_file", "overwrite"},
        {"/etc/r/plain-noreplace-changed", 0, {17}, true, false, false, "normal_file", "retain"},
        {"/etc/r/plain-noreplace-unchanged", 0, {17}, false, false, false, nullptr, nullptr},
        {"/etc/r/plain-config-same", 0, {1}, true, true, false, "normal_file", "retain"},
        {"/etc/r/plain-config-notsame", 0, {1}, true, false, false, nullptr, nullptr},
        {"/etc/r/plain-normal", 0, {0}, true, false, false, nullptr, nullptr},
        {"/etc/r/ghost-only", 64, {1}, false, false, false, nullptr, nullptr},
        {"/etc/r/doc-only", 2, {1}, false, false, false, nullptr, nullptr},
        {"/etc/passwd-", 0, {}, true, false, false, "noreplace_config_file", "delete"},
        {"/var/lib/rpm/Packages", 1, {1}, true, false, false, "noreplace_config_file", "delete"},
        {"/srv/etc/passwd", 1, {}, false, false, false, "config_file", "delete"},
        {"/etc/r/it's: odd name", 1, {1}, true, false, false, "config_file", "overwrite"},
        {"/etc/r/with  blanks", 1, {1}, true, true, false, "config_file", "retain"},
        // The system files of the retain list: the host's version whatever the flags, no save copy;
        // the deleted list's own names keep their rule.
        {"/etc/hosts", 17, {17}, true, false, false, "noreplace_config_file", "retain"},
        {"/etc/gshadow", 1, {1}, true, false, false, "noreplace_config_file", "retain"},
        {"/etc/resolv.conf", 1, {}, true, false, false, "noreplace_config_file", "retain"},
        {"/root/.bashrc", 0, {0}, true, false, false, "noreplace_config_file", "retain"},
        {"/etc/shadow", 1, {1}, true, false, false, "noreplace_config_file", "delete"},
    };
    return table;
}

class FileLevelDecisions : public ::testing::Test {
  protected:
    void SetUp() override {
        // Files before the first header belong to no package; their rpmsave entries stay.
        host_.installed = file_line(1, digest_of("recorded"), "/etc/r/orphan");
        host_.put("/etc/r/orphan", "disk");
        host_.installed += "######p-1-1.noarch\n";
        for (const Row& row : rows()) {
            const bool config = (row.installed_flags & 1) != 0;
            const std::string recorded = digest_of(row.changed ? "recorded" : "disk");
            host_.installed += file_line(row.installed_flags, config ? recorded : "", row.path);
            if (row.link) {
                host_.put("/etc/r/link-target", "disk-link");
                stdfs::create_symlink("link-target", host_.file("root") + row.path);
            } else {
                host_.put(row.path, "disk");
            }
            for (unsigned flags : row.target_flags)
                host_.target += file_line(flags, row.same ? recorded : digest_of("target"), row.path);
        }
        // A folder and a link to one get no entry.
        host_.installed += file_line(1, "", "/etc/r/dir") + file_line(1, "", "/etc/r/dir-link");
        stdfs::create_directories(host_.file("root") + "/etc/r/dir");
        stdfs::create_directory_symlink("dir", host_.file("root") + "/etc/r/dir-link");
        host_.target = "######t-1-1.noarch\n" + host_.target;
        // A reserved package and one whose files all get no entry add no package entry.
        host_.installed += "######kept-1-1.noarch\n" + file_line(1, digest_of("disk"), "/etc/r/unchanged");
        host_.installed += "######docs-1-1.noarch\n" + file_line(2, "", "/usr/share/doc/x");
        host_.installed += "######owner-1-1.noarch\n";
        for (const Row& row : rows()) {
            for (const std::string& owned : kOwned) {
                if (owned == row.path)
                    host_.installed += file_line(1, digest_of(row.changed ? "recorded" : "disk"), owned);
            }
        }
        host_.write_listings();
        collect::testing::write_text(host_.check_result(), R"({"src_reserve_pkg": ["kept-1-1.noarch"]})");
    }

    ScriptedHost host_;
};

TEST_F(FileLevelDecisions, EachRowGetsItsPolicy) {
    ConfigCheckFile check(host_.check_result(), host_.pkg_dir(), host_.places());
    check.run();
    const json::Value result = json::load_file(host_.file("out/config_result.json"));
    const json::Value& entries = result["src_to_dest_information"];
    ASSERT_EQ(entries.size(), 2u) << json::dumps(entries);
    EXPECT_EQ(entries[0]["src_pkg"], "p-1-1.noarch");
    EXPECT_EQ(entries[1]["src_pkg"], "owner-1-1.noarch");
    EXPECT_EQ(entries[0]["dest_pkg"], "");
    const json::Value& entry = entries[0];
    json::Value wanted = new_file_list();
    for (const Row& row : rows()) {
        if (row.map != nullptr)
            wanted[row.map][row.path] = row.policy;
        for (const std::string_view key : FILE_LIST_KEYS) {
            const json::Value& map = entry[std::string(key)];
            const bool here = row.map != nullptr && key == row.map;
            EXPECT_EQ(map.contains(row.path), here) << row.path << " in " << key;
            if (here) {
                EXPECT_EQ(map[row.path], row.policy) << row.path;
            }
        }
    }
    // Whole maps, in the order of the listing.
    for (const std::string_view key : FILE_LIST_KEYS)
        EXPECT_EQ(json::dumps(entry[std::string(key)]), json::dumps(wanted[std::string(key)])) << key;
    EXPECT_EQ(result["rpm_save"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"/etc/r/orphan", "/etc/r/not-in-target", "/etc/r/same-but-normal",
                                        "/etc/r/changed", "/etc/r/it's: odd name", "/etc/r/plain-noreplace-changed",
                                        "/etc/r/plain-config-notsame", "/etc/r/plain-normal"}));
    EXPECT_EQ(json::dumps(result["rpm_new"]), "[]");
    // Of those saved, what the new system's defaults replace: not the file of no package, not the
    // deleted one, not one that another package's entry retains.
    EXPECT_EQ(result["rpm_save_replaced"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"/etc/r/same-but-normal", "/etc/r/changed", "/etc/r/it's: odd name",
                                        "/etc/r/plain-config-notsame", "/etc/r/plain-normal"}));
}

TEST_F(FileLevelDecisions, TargetPassSortsEntriesByFlags) {
    host_.target = "######t-1-1.noarch\n" + file_line(0, "", "/a") + file_line(1, "", "/b") + file_line(17, "", "/c") +
                   file_line(64, "", "/d") + file_line(81, "", "/e") + file_line(2, "", "/f") + "x1 d /g\n" +
                   "######u-1-1.noarch\n" + file_line(1, "", "/b");
    host_.write_listings();
    ConfigCheckFile check(host_.check_result(), host_.pkg_dir(), host_.places());
    check.collect_dest_pkg_config_information();
    EXPECT_EQ(check.dest_pkg_info.normal_file, (std::vector<std::string>{"/a", "/g"}));
    EXPECT_EQ(check.dest_pkg_info.config_file, (std::vector<std::string>{"/b", "/b"}));
    EXPECT_EQ(check.dest_pkg_info.noreplace_config_file, (std::vector<std::string>{"/c"}));
    EXPECT_EQ(check.new_ghost, (std::vector<std::string>{"/d", "/e"}));
}

TEST_F(FileLevelDecisions, EmptyTargetListingDeletesEveryConfigurationFile) {
    host_.target = "######t-1-1.noarch\n";
    host_.write_listings();
    ConfigCheckFile check(host_.check_result(), host_.pkg_dir(), host_.places());
    check.run();
    const json::Value result = json::load_file(host_.file("out/config_result.json"));
    const json::Value& entry = result["src_to_dest_information"][0];
    EXPECT_EQ(entry["config_file"]["/etc/r/unchanged"], "delete");
    EXPECT_EQ(entry["config_file"]["/etc/r/changed"], "delete");
    EXPECT_TRUE(entry["normal_file"].empty());
}

}  // namespace
}  // namespace vx::collect::pkgfile_setting
