// The package-level decisions: the decision function over every row of its table, then a whole
// run over a scripted rpm (installed and target listings written by the test, the host's files
// below a temporary root) and the names a software check result may not use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/pkgfile_setting/config_check_package.hpp"
#include "collect/pkgfile_setting/pkgfile_setting_test_support.hpp"
#include "collect/pkgfile_setting/rule_lists.hpp"

namespace vx::collect::pkgfile_setting {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using testing::digest_of;
using testing::file_line;
using testing::ScriptedHost;

// Facts spelled as letters: R retain list, T has a target, C ships as config, N ships as no-replace,
// O ships as ordinary file, X changed, S same default, G ghost, L link.
PolicyFacts facts(std::uint32_t flags, std::string_view letters) {
    // Letters absent from the string leave their fact false, and their order does not matter: "TX"
    // is a changed file that some target ships, with every other fact unset. An unknown letter is
    // ignored silently, so a typing error in a row tests a different case from the one intended.
    PolicyFacts f;
    f.flags = flags;
    auto has = [&](char c) { return letters.find(c) != std::string_view::npos; };
    f.retained = has('R');
    f.has_target = has('T');
    f.ships_config = has('C');
    f.ships_noreplace = has('N');
    f.ships_normal = has('O');
    f.changed = has('X');
    f.same_default = has('S');
    f.ghost = has('G');
    f.link = has('L');
    return f;
}

// Rows are ranked, so several entries give facts that would fit a later row as well. "RTCXG" must
// stop at row 1 because R outranks the rest, and "TNXL" must stop at row 12, although without L it
// would be row 14 and be retained.
TEST(DefaultPolicy, EveryRowOfTheTable) {
    // A default-constructed decision stands for "no policy for this path", the expected outcome of
    // rows 2, 3, 4, 7, 8 and 19.
    const PolicyDecision none{};
    const struct {
        int row;
        // The flags pick the map a decision is filed under: with the same letter "T", 1 gives
        // config_file and 17 gives noreplace_config_file. The value 16 alone is also filed under
        // noreplace_config_file, while 2 and 64 alone give no decision unless the path is on the
        // retain list.
        std::uint32_t flags;
        // Single letters separate neighbouring rows. "TNX" with flags 1 is retained with an
        // rpm_new copy, and adding G (row 15) drops the copy; "TCX" is overwritten with an
        // rpm_save copy, and adding S (row 16) turns it into a plain retain. S has no such effect
        // when the target ships an ordinary file, as "TOXS" in row 17 shows.
        const char* letters;
        // Entries that leave out the third member expect the default value of copy, so they also
        // check that no .rpmsave or .rpmnew file is announced by mistake.
        PolicyDecision wanted;
    } rows[] = {
        {1, 0, "R", {"retain", "noreplace_config_file"}},
        {1, 2, "RTCXG", {"retain", "noreplace_config_file"}},
        {1, 17, "RTX", {"retain", "noreplace_config_file"}},
        {2, 0, "NX", none},
        {3, 0, "TOX", none},
        {4, 0, "TN", none},
        {5, 0, "TNX", {"retain", "normal_file"}},
        {5, 0, "TNXG", {"retain", "normal_file"}},
        {6, 0, "TCXS", {"retain", "normal_file"}},
        {7, 0, "TCX", none},
        {8, 1, "CX", none},
        {8, 16, "NX", none},
        {9, 1, "T", {"delete", "config_file"}},
        {9, 17, "T", {"delete", "noreplace_config_file"}},
        {10, 1, "TXG", {"delete", "config_file"}},
        {11, 1, "TX", {"delete", "config_file", KeptCopy::rpm_save}},
        {11, 16, "TXL", {"delete", "noreplace_config_file", KeptCopy::rpm_save}},
        {12, 1, "TCXL", {"overwrite", "config_file"}},
        {12, 17, "TNXL", {"overwrite", "noreplace_config_file"}},
        {13, 1, "TN", {"overwrite", "config_file"}},
        {13, 1, "TCS", {"overwrite", "config_file"}},
        {14, 1, "TNX", {"retain", "config_file", KeptCopy::rpm_new}},
        {14, 17, "TNCX", {"retain", "noreplace_config_file", KeptCopy::rpm_new}},
        {15, 1, "TNXG", {"retain", "config_file"}},
        {16, 1, "TCXS", {"retain", "config_file"}},
        {16, 17, "TNXS", {"retain", "noreplace_config_file"}},
        {17, 1, "TCX", {"overwrite", "config_file", KeptCopy::rpm_save}},
        {17, 1, "TOXS", {"overwrite", "config_file", KeptCopy::rpm_save}},
        {17, 65, "TOX", {"overwrite", "config_file", KeptCopy::rpm_save}},
        {18, 1, "TCXG", {"overwrite", "config_file"}},
        {19, 2, "TCX", none},
        {19, 64, "TNXS", none},
    };
    // The checks do not stop at the first mismatch, so one run reports all broken rows; the row
    // number in the message leads back to the table.
    for (const auto& r : rows) {
        const PolicyDecision got = decide_default_policy(facts(r.flags, r.letters));
        EXPECT_EQ(got.policy, r.wanted.policy) << "row " << r.row << " " << r.flags << " " << r.letters;
        EXPECT_EQ(got.filed_under, r.wanted.filed_under) << "row " << r.row << " " << r.letters;
        EXPECT_EQ(got.copy, r.wanted.copy) << "row " << r.row << " " << r.letters;
    }
}

class PackageLevel : public ::testing::Test {
  protected:
    void SetUp() override {
        // This digest is recorded for the installed configuration files. A host file holding
        // "edited" therefore counts as changed, and one holding "packaged" does not.
        const std::string old_digest = digest_of("packaged");
        // p: the replaced package; q: a package without target files in the folder; high: older target.
        host_.installed = "######p-1-1.noarch\n" + file_line(1, old_digest, "/etc/p/changed-noreplace") +
                          file_line(17, old_digest, "/etc/p/changed-config") +
                          file_line(1, old_digest, "/etc/p/unchanged") + file_line(1, old_digest, "/etc/p/gone") +
                          file_line(1, old_digest, "/etc/p/same") + file_line(0, "", "/etc/p/plain") +
                          file_line(1, old_digest, "/etc/p/it's: odd") + file_line(2, "", "/usr/share/doc/p") +
                          file_line(0, "", "/etc/p/dir") + file_line(0, "", "/etc/hosts") + "######q-1-1.noarch\n" +
                          file_line(1, old_digest, "/etc/q.conf") + "######high-3-1.noarch\n" +
                          file_line(1, old_digest, "/etc/high.conf") + file_line(64, "", "/etc/high.ghost") +
                          file_line(17, old_digest, "/etc/high2.conf") + "######rpm-libs-4-1.noarch\n" +
                          file_line(1, old_digest, "/etc/rpm.conf") +
                          // Another package owns the plain file as configuration file, so that it counts as changed.
                          "######owner-1-1.noarch\n" + file_line(1, old_digest, "/etc/p/plain");
        // Two paths swap their flags between installed and target: changed-noreplace goes from 1
        // to 17, changed-config from 17 to 1. This shows that the target's flags choose between
        // retain and overwrite while the installed flags choose the map. /etc/p/same repeats the
        // old digest, which makes it an unchanged default, and /etc/p/gone is left out so that it
        // has no target.
        host_.target = "######t-1-1.noarch\n" + file_line(17, digest_of("new"), "/etc/p/changed-noreplace") +
                       file_line(1, digest_of("new"), "/etc/p/changed-config") +
                       file_line(1, digest_of("new"), "/etc/p/unchanged") + file_line(1, old_digest, "/etc/p/same") +
                       file_line(17, digest_of("new"), "/etc/p/plain") +
                       file_line(1, digest_of("new"), "/etc/p/it's: odd") + file_line(1, "", "/etc/rpm.conf");
        // Both listings must be complete before this call; text added to the strings later would
        // not be in what it writes.
        host_.write_listings();
        for (const char* path : {"/etc/p/changed-noreplace", "/etc/p/changed-config", "/etc/p/gone", "/etc/p/same",
                                 "/etc/p/plain", "/etc/p/it's: odd", "/etc/q.conf"})
            host_.put(path, "edited");
        // Same content as the recorded digest, so the new default may overwrite it without an
        // rpm_save entry.
        host_.put("/etc/p/unchanged", "packaged");
        stdfs::create_directories(host_.file("root/etc/p/dir"));
        // p is named twice, the second time with an empty target list, to show that the later
        // entry neither replaces the target record nor is skipped in the walk.
        testing::write_text(host_.check_result(), R"({"src_to_dest_pkg": [
            {"src_pkg": "p-1-1.noarch", "dest_pkg": ["t-1-1.noarch.rpm"]},
            {"src_pkg": "q-1-1.noarch", "dest_pkg": ["missing.rpm"]},
            {"src_pkg": "p-1-1.noarch", "dest_pkg": []},
            {"src_pkg": "rpm-libs-4-1.noarch", "dest_pkg": ["t-1-1.noarch.rpm"]},
            {"src_pkg": "absent-1-1.noarch", "dest_pkg": ["t-1-1.noarch.rpm"]}],
          "dest_low_version_pkg": [["high-3-1.noarch", "high-2-1.noarch"]]})");
    }

    // The framework builds a new fixture object for each test, so listings and host files never
    // carry over from one test to the next.
    ScriptedHost host_;
};

TEST_F(PackageLevel, RunWritesTheDefaultPolicy) {
    ConfigCheckPackage check(host_.check_result(), host_.pkg_dir(), host_.places());
    check.run();
    // The target side: the first entry of a source package keeps its record; a missing file gives none.
    ASSERT_TRUE(check.dest_pkg_info.contains("q-1-1.noarch"));
    // The record exists but is empty, so a package file that cannot be found is not an error that
    // ends the run.
    EXPECT_TRUE(check.dest_pkg_info.find("q-1-1.noarch")->config_file.empty());
    // These are the two target lines with flags 17. An empty list here would mean that p's second
    // entry had replaced the first.
    EXPECT_EQ(check.dest_pkg_info.find("p-1-1.noarch")->noreplace_config_file,
              (std::vector<std::string>{"/etc/p/changed-noreplace", "/etc/p/plain"}));

    const std::string path = host_.file("out/config_result.json");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
    // exactly read and write for the owner and read for the group.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const json::Value result = json::load_file(path);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    // Comparing lists rather than sets fixes the order of the keys in the written file as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"src_changed_config", "src_to_dest_information", "rpm_save", "rpm_new",
                                              "config_file_permission", "rpm_save_replaced"}));
    // For example, /etc/p/same was edited but its default did not change, so it is retained as in
    // row 16. /etc/p/plain has flags 0 and a no-replace target, so row 5 files it under
    // normal_file. /etc/p/dir and the documentation path get no decision and must not appear.
    const json::Value p_entry = json::loads(R"({"src_pkg": "p-1-1.noarch", "dest_pkg": null,
        "config_file": {"/etc/p/changed-noreplace": "retain", "/etc/p/unchanged": "overwrite",
                        "/etc/p/gone": "delete", "/etc/p/same": "retain", "/etc/p/it's: odd": "overwrite"},
        "noreplace_config_file": {"/etc/p/changed-config": "overwrite", "/etc/hosts": "retain"},
        "normal_file": {"/etc/p/plain": "retain"}})");
    const json::Value entries = result["src_to_dest_information"];
    ASSERT_EQ(entries.size(), 4u) << json::dumps(entries);
    // p is walked once per entry naming it; q's target file is missing, so no target ships its
    // file; "rpm-" packages and those not installed are not walked; the high-version package last.
    EXPECT_EQ(json::dumps(entries[0]), json::dumps(p_entry));
    EXPECT_EQ(json::dumps(entries[2]), json::dumps(p_entry));
    EXPECT_EQ(json::dumps(entries[1]), json::dumps(json::loads(R"({"src_pkg": "q-1-1.noarch", "dest_pkg": null,
        "config_file": {"/etc/q.conf": "delete"}, "noreplace_config_file": {}, "normal_file": {}})")));
    // Here the files are all overwritten and filed under config_file, even /etc/high2.conf with
    // its flags 17, which the decision table would have filed under noreplace_config_file. The
    // entry with flags 64 is left out.
    EXPECT_EQ(json::dumps(entries[3]), json::dumps(json::loads(R"({"src_pkg": "high-3-1.noarch", "dest_pkg": null,
        "config_file": {"/etc/high.conf": "overwrite", "/etc/high2.conf": "overwrite"},
        "noreplace_config_file": {}, "normal_file": {}})")));
    // The order is that of the walk, p, q, p, and nothing removes duplicates, so p's three paths
    // come twice.
    EXPECT_EQ(result["rpm_save"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"/etc/p/changed-config", "/etc/p/gone", "/etc/p/it's: odd", "/etc/q.conf",
                                        "/etc/p/changed-config", "/etc/p/gone", "/etc/p/it's: odd"}));
    // /etc/p/plain is retained too, but row 5 announces no copy, so only changed-noreplace is
    // listed, once per walk of p.
    EXPECT_EQ(result["rpm_new"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"/etc/p/changed-noreplace", "/etc/p/changed-noreplace"}));
    // Of those saved, the ones the new system's defaults replace (the deleted ones are not).
    EXPECT_EQ(result["rpm_save_replaced"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"/etc/p/changed-config", "/etc/p/it's: odd"}));
}

TEST_F(PackageLevel, NamesOutsideThePackageFolderAreRefused) {
    // Each name would leave the package folder, name no file in it, or, with its leading dash,
    // look like an option on a command line. It stands second in the list, after a valid name, so
    // checking only the first entry would not be enough.
    for (const char* name : {"../x.rpm", "-x", "sub/x.rpm", "..", ""}) {
        testing::write_text(host_.check_result(), json::dumps(json::loads(R"({"src_to_dest_pkg": [
            {"src_pkg": "p-1-1.noarch", "dest_pkg": ["t-1-1.noarch.rpm", ")" +
                                                                          std::string(name) + R"("]}]})")));
        // Construction and run() share the try block, so the test holds whichever of the two
        // refuses the name.
        try {
            ConfigCheckPackage check(host_.check_result(), host_.pkg_dir(), host_.places());
            check.run();
            ADD_FAILURE() << name << " accepted";
        } catch (const ConfigCheckError& e) {
            EXPECT_NE(e.message().find("no plain file name"), std::string::npos) << e.message();
        }
        // The refusal must come before any output, so that no partial result is left for a later
        // step to read.
        EXPECT_FALSE(stdfs::exists(host_.file("out/config_result.json"))) << name;
    }
}

}  // namespace
}  // namespace vx::collect::pkgfile_setting
