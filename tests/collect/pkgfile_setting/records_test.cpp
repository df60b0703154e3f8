// The check record and its JSON form, and the two rule lists.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "collect/pkgfile_setting/config_check_data.hpp"
#include "collect/pkgfile_setting/rule_lists.hpp"
#include "support/files.hpp"

namespace vx::collect::pkgfile_setting {
namespace {

namespace json = base::json;

// src_changed_config starts as an object while the other four start as arrays. Comparing the
// dumped text pins the empty shapes and the key order together.
TEST(ConfigCheckData, FreshRecordHasFiveKeysInOrder) {
    const ConfigCheckData record;
    EXPECT_EQ(json::dumps(record.to_json()),
              R"({"src_changed_config": {}, "src_to_dest_information": [], "rpm_save": [], "rpm_new": [], )"
              R"("config_file_permission": []})");
}

// Adding the same src_pkg twice gives two entries, since nothing is merged by package name.
// dest_pkg goes through as given: an empty string in the first entry, an array in the second.
// Assigning src_changed_config directly replaces the starting object, so the output shows an array
// there.
TEST(ConfigCheckData, EntriesKeepTheCallersValuesInCallOrder) {
    ConfigCheckData record;
    json::Value files = new_file_list();
    files["config_file"]["/etc/a"] = "retain";
    record.add_src_to_dest_information("a-1-1.x86_64", json::Value(""), files);
    record.add_src_to_dest_information("a-1-1.x86_64", json::Value({"a-2-1.x86_64"}), new_file_list());
    record.add_src_config_file_permission("/etc/a", "", "", "");
    record.src_changed_config = json::Value({"/etc/a"});
    EXPECT_EQ(
        json::dumps(record.to_json()),
        R"({"src_changed_config": ["/etc/a"], "src_to_dest_information": [{"src_pkg": "a-1-1.x86_64", )"
        R"("dest_pkg": "", "config_file": {"/etc/a": "retain"}, "noreplace_config_file": {}, "normal_file": {}}, )"
        R"({"src_pkg": "a-1-1.x86_64", "dest_pkg": ["a-2-1.x86_64"], "config_file": {}, )"
        R"("noreplace_config_file": {}, "normal_file": {}}], "rpm_save": [], "rpm_new": [], )"
        R"("config_file_permission": [{"file_path": "/etc/a", "permission": "", "chown": "", "chgrp": ""}]})");
}

// The missing key has to be noticed before the entry is appended. The emptiness check after the
// exception would catch an append that happens first and leaves a partial entry in the record.
TEST(ConfigCheckData, FileListWithoutAKeyAppendsNothing) {
    ConfigCheckData record;
    json::Value files = new_file_list();
    files.erase("normal_file");
    EXPECT_THROW(record.add_src_to_dest_information("a", json::Value(""), files), std::out_of_range);
    EXPECT_TRUE(record.src_to_dest_information.empty());
}

// The empty list must not create the key: if it did, "a" would count as present and /etc/x would
// be turned away. Once /etc/x is stored, the later /etc/y is dropped, neither merged in nor put in
// its place.
TEST(ConfigCheckData, ChangedFileMapKeepsTheFirstNonEmptyList) {
    ConfigCheckData record;
    record.add_src_changed_file_information("a", {});
    EXPECT_EQ(json::dumps(record.src_changed_config), "{}");
    record.add_src_changed_file_information("a", {"/etc/x"});
    record.add_src_changed_file_information("a", {"/etc/y"});
    EXPECT_EQ(json::dumps(record.src_changed_config), R"({"a": ["/etc/x"]})");
}

// The settings files that the policy replaces by the new system's defaults: the "rpm_save" paths
// that a package entry overwrites, once each, in their order; a deleted one (the target no longer
// ships it), one that an entry keeps as the host's, and the retain list's files are not replaced.
TEST(ConfigCheckData, ReplacedByDefault) {
    // Wraps the given rpm_save array text in a record whose package entries are the same for each
    // call. /etc/both.conf is "overwrite" in one entry and "retain" in another, and /etc/hosts is
    // "overwrite" although the retain list names it, so both show which rule wins.
    const auto record = [](const char* saves) {
        return json::loads(std::string(R"({"src_to_dest_information": [
            {"src_pkg": "openssh-server-7.4", "dest_pkg": "",
             "config_file": {"/etc/ssh/sshd_config": "overwrite", "/etc/gone.conf": "delete"},
             "noreplace_config_file": {"/etc/kept.conf": "retain", "/etc/hosts": "overwrite"},
             "normal_file": {}},
            {"src_pkg": "chrony-3.4", "dest_pkg": "", "config_file": {"/etc/chrony.conf": "overwrite"},
             "noreplace_config_file": {}, "normal_file": {"/etc/both.conf": "overwrite"}},
            {"src_pkg": "owner-1", "dest_pkg": "", "config_file": {"/etc/both.conf": "retain"},
             "noreplace_config_file": {}, "normal_file": {}}], "rpm_save": )") +
                           saves + "}");
    };
    // The first row lists chrony before sshd, the reverse of the package entries, so its result
    // can only follow the order of rpm_save. The last two rows lack rpm_save or are no object at
    // all, and still expect an empty list, not an exception.
    const struct {
        const char* what;
        json::Value record;
        std::vector<std::string> replaced;
    } cases[] = {
        {"overwritten, in the order of rpm_save",
         record(R"(["/etc/chrony.conf", "/etc/ssh/sshd_config"])"),
         {"/etc/chrony.conf", "/etc/ssh/sshd_config"}},
        {"two packages own it: once",
         record(R"(["/etc/ssh/sshd_config", "/etc/ssh/sshd_config"])"),
         {"/etc/ssh/sshd_config"}},
        {"deleted, retained, overwritten by one entry and retained by another, of the retain list, in no entry",
         record(R"(["/etc/gone.conf", "/etc/kept.conf", "/etc/both.conf", "/etc/hosts", "/etc/other.conf"])"),
         {}},
        {"an entry of another shape counts for nothing", record(R"([1, "/etc/chrony.conf"])"), {"/etc/chrony.conf"}},
        {"no rpm_save", json::loads(R"({"src_to_dest_information": []})"), {}},
        {"no object", json::loads("[]"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaced_by_default(c.record), c.replaced) << c.what;
}

// Loading does not filter by the record's own keys: "other" comes back as well, in the order of
// the file.
TEST(ConfigCheckData, LoadDataReadsEveryKeyAndRaisesForAMissingFile) {
    test::TempDir dir("vx-check-data");
    test::write_file(dir / "r.json", R"({"src_to_dest_pkg": [], "other": 1})");
    EXPECT_EQ(json::dumps(ConfigCheckData::load_data(dir.file("r.json"))), R"({"src_to_dest_pkg": [], "other": 1})");
    EXPECT_THROW(ConfigCheckData::load_data(dir.file("none.json")), base::fs::OsError);
}

TEST(RuleLists, RetainListStartsWithTheNineSystemFiles) {
    const std::vector<std::string> nine{"/etc/passwd",  "/etc/shadow",      "/etc/group",
                                        "/etc/gshadow", "/etc/sudoers",     "/etc/fstab",
                                        "/etc/hosts",   "/etc/resolv.conf", "/root/.bashrc"};
    EXPECT_EQ(initial_retain_list(), nine);
    // This has to be an ASSERT: with fewer than nine entries, begin() + 9 on the next line would
    // run past the end.
    ASSERT_GE(RETAIN_LIST().size(), 9u);
    EXPECT_EQ(std::vector<std::string>(RETAIN_LIST().begin(), RETAIN_LIST().begin() + 9), nine);
}

// A match needs no boundary after it, so /etc/passwd also covers /etc/passwd- and /etc/passwdx/y.
// It must begin at the first character, which rules out /srv/etc/passwd and etc/fstab. In
// /var/lib/rpm.* the tail may be empty: /var/lib/rpm matches, while /var/lib/rp is too short.
TEST(RuleLists, DeletedListMatchesAtTheStartOfAPath) {
    const struct {
        const char* path;
        bool matches;
    } cases[] = {
        {"/etc/fstab", true},       {"/etc/passwd-", true},        {"/etc/passwdx/y", true},
        {"/var/lib/rpm", true},     {"/var/lib/rpmstate/x", true}, {"/etc/default/grub.d/x", true},
        {"/srv/etc/passwd", false}, {"/etc/hosts", false},         {"/var/lib/rp", false},
        {"/etc/gshadow", false},    {"/etc/group", true},          {"etc/fstab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_deleted_list(c.path), c.matches) << c.path;
    EXPECT_EQ(DELETED_LIST(), (std::vector<std::string>{"/etc/fstab", "/etc/default/grub", "/etc/shadow", "/etc/passwd",
                                                        "/etc/group", "/var/lib/rpm.*"}));
}

}  // namespace
}  // namespace vx::collect::pkgfile_setting
