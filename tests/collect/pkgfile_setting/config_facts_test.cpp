// The facts and the file-level result of the configuration check over real rpm, on the sample
// host of sample_host.py; rpm reads the root's own database (--root).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "collect/pkgfile_setting/config_check_file.hpp"
#include "collect/pkgfile_setting/pkgfile_setting_test_support.hpp"
#include "collect/pkgfile_setting/rule_lists.hpp"

namespace vx::collect::pkgfile_setting {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using testing::run_ok;
using testing::TempDir;

// The tests share one sample host, built once for the suite, so none may change its root or
// package folder. A test that needs other package files works on a copy.
class RealRpmHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("vx-config-facts");
        run_ok({"python3", (vx::test::source_dir() / "tests/collect/pkgfile_setting/sample_host.py").string(),
                dir_->str()});
    }
    // Deleting the TempDir here rather than in a static destructor ends its life while the test
    // program is still running normally; the reset pointer keeps no dangling address.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // The rpm command and the root field must name the same tree: rpm takes the recorded facts
    // from the database below it, while the check looks at the files themselves there. Pointing
    // only one of them at the sample would compare it with the machine running the test.
    static CheckPlaces places() {
        const std::string root = (dir_->path() / "root").string();
        return {.rpm = {"rpm", "--root", root, "--dbpath", "/var/lib/rpm"},
                .root = root,
                .output_path = (dir_->path() / "out").string()};
    }
    static std::string check_result() { return (dir_->path() / "check_result.json").string(); }
    static std::string pkg_dir() { return (dir_->path() / "pkgs").string(); }

    static TempDir* dir_;
};

// A static data member that is not inline needs this definition outside the class. It stays null
// until SetUpTestSuite runs.
TempDir* RealRpmHost::dir_ = nullptr;

// Takes its argument by value, so the caller's list keeps its order. It is used where the order of
// the result is not part of what is tested.
std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(RealRpmHost, GathersTheFactsOnce) {
    // The retain list is shared by the whole process and grows when facts are gathered.
    // Remembering its size lets the test look only at what this check appended, whatever the list
    // held before.
    const std::size_t retained_before = RETAIN_LIST().size();
    // The constructor alone gathers the facts checked here; run() is not called in this test.
    ConfigCheckFile check(check_result(), pkg_dir(), places());

    // Recorded digests: SHA-256 for vxconf, MD5 for vxold; the first listing of a path wins.
    ASSERT_NE(check.old_config.find("/etc/vxold.conf"), nullptr);
    // An MD5 digest has 32 hexadecimal digits where SHA-256 has 64, so the length shows that the
    // older kind was recorded as it is and not computed anew.
    EXPECT_EQ(check.old_config.find("/etc/vxold.conf")->size(), 32u);
    ASSERT_NE(check.old_config.find("/etc/vx/with blank.conf"), nullptr);
    // Comparing with the digest of the packaged content, not of the edited file, shows that the
    // value comes from rpm's records.
    EXPECT_EQ(*check.old_config.find("/etc/vx/with blank.conf"), testing::digest_of("w=1\n"));
    // A colon followed by a blank, or a quote as in the next check, must not cut the path short
    // when rpm's output is split into fields.
    EXPECT_NE(check.old_config.find("/etc/vx/a: b.conf"), nullptr);
    EXPECT_NE(check.old_config.find("/etc/vx/it's.conf"), nullptr);
    // A path that is not a configuration file has no entry at all, which the lookup reports as a
    // null pointer.
    EXPECT_EQ(check.old_config.find("/usr/share/vx/plain"), nullptr);

    // Changed on disk: the edited files (also the MD5 one), and the link, whose recorded digest is
    // empty; not the unchanged MD5 file, not the removed one, not the missing ghost.
    EXPECT_EQ(sorted(json::Value(check.setting_probe.src_changed_config).get<std::vector<std::string>>()),
              (std::vector<std::string>{"/etc/vx/it's.conf", "/etc/vx/link.conf", "/etc/vx/plain.conf",
                                        "/etc/vx/with blank.conf", "/etc/vxold-edited.conf"}));
    EXPECT_EQ(check.soft_link_list, (std::vector<std::string>{"/etc/vx/link.conf"}));
    EXPECT_EQ(check.old_ghost, (std::vector<std::string>{"/etc/vx/ghost.conf"}));
    // An edit on the host does not take a path out of this list: plain.conf is both changed and of
    // unchanged default, and that pair is what makes the file-level result retain it. "with
    // blank.conf" is changed but missing here, so it gets overwritten.
    EXPECT_EQ(sorted(check.same_config_list),
              (std::vector<std::string>{"/etc/vx/a: b.conf", "/etc/vx/ghost.conf", "/etc/vx/it's.conf",
                                        "/etc/vx/link.conf", "/etc/vx/plain.conf", "/etc/vx/suid.conf"}));
    // Neither of these packages gets an entry in the file-level result tested below.
    EXPECT_EQ(check.reserved_pkg,
              (std::vector<std::string>{"kept-1-1.noarch", "Velantrimox-upgrade-core-1.0-1.noarch"}));
    // Stops the test on a wrong size, since the lookup that follows would throw on a missing key.
    ASSERT_EQ(check.src_dest.size(), 1u);
    EXPECT_EQ(json::dumps(check.src_dest.at("vxconf-1.0-1.noarch")), R"(["vxconf-2.0-1.noarch"])");
    // Target entries without content that are no links on the host join the retain list.
    EXPECT_EQ(std::vector<std::string>(RETAIN_LIST().begin() + static_cast<long>(retained_before), RETAIN_LIST().end()),
              (std::vector<std::string>{"/etc/vx/ghost.conf"}));
    // Each target package is known by its file.
    ASSERT_EQ(check.target_packages.size(), 2u);
    EXPECT_EQ(check.target_packages[0].file, "vxconf-2.0-1.noarch.rpm");
    EXPECT_EQ(check.target_packages[0].label, "vxconf-2.0-1.noarch");

    // Permissions from lstat: one record per existing configuration path, path kept whole.
    std::vector<std::string> permissions;
    // The fields are joined into one string so that a whole record can be sorted and compared. The
    // leading "l" of link.conf shows that the link itself is described and not its target, and
    // ghost.conf and gone.conf have no record because nothing exists at their paths.
    for (const PermissionInformation& p : check.setting_probe.config_file_permission)
        permissions.push_back(p.file_path + "|" + p.permission + "|" + p.chown + "|" + p.chgrp);
    EXPECT_EQ(sorted(permissions),
              (std::vector<std::string>{
                  "/etc/Velantrimox/core.conf|-rw-r--r--|root|root", "/etc/vx/a: b.conf|-rw-r--r--|root|root",
                  "/etc/vx/it's.conf|-rw-r--r--|root|root", "/etc/vx/keep.conf|-rw-r--r--|root|root",
                  "/etc/vx/link.conf|lrwxrwxrwx|root|root", "/etc/vx/plain.conf|-rw-r--r--|root|root",
                  "/etc/vx/suid.conf|-rwsr-x---|root|root", "/etc/vx/with blank.conf|-rw-r--r--|root|root",
                  "/etc/vxold-edited.conf|-rw-r--r--|root|root", "/etc/vxold.conf|-rw-r--r--|root|root"}));
}

// rpm reads its file arguments as glob patterns: package files whose names hold one of its
// special characters are skipped with a warning, the others are read.
TEST_F(RealRpmHost, PackageFilesNamedLikePatternsAreSkipped) {
    const stdfs::path odd = dir_->path() / "pkgs-odd";
    // Without the recursive option this copies just the files directly in the folder, which is
    // enough for packages and leaves the shared folder as it was.
    stdfs::copy(pkg_dir(), odd);
    const stdfs::path sample = odd / "vxconf-2.0-1.noarch.rpm";
    std::vector<std::string> skipped;
    // Each file is a copy of a good package, so its name is the only reason to skip it. Without
    // the skip, a name like "d*.rpm" could match other files or none.
    for (const char* name : {"a\\b.rpm", "c[1].rpm", "d*.rpm", "e?.rpm"}) {
        stdfs::copy_file(sample, odd / name);
        // The path goes through repr, as in the warning itself, so that the backslash in the first
        // name is quoted the same way on both sides.
        skipped.push_back("The package file " + base::text::repr((odd / name).string()) +
                          " is skipped: rpm reads its name as a pattern.");
    }
    // Capturing must begin before the constructor, which is where the package folder is read and
    // the warnings are written.
    collect::testing::LogCapture log;
    ConfigCheckFile check(check_result(), odd.string(), places());
    // The same two packages as in the plain folder: the skipped names neither add a package nor
    // stop the reading of the others.
    EXPECT_EQ(check.target_packages.size(), 2u);
    EXPECT_EQ(sorted(log.messages("WARNING")), sorted(skipped));
}

TEST_F(RealRpmHost, FileLevelResultAgainstExpectedJson) {
    ConfigCheckFile check(check_result(), pkg_dir(), places());
    check.run();
    json::Value result = json::load_file((dir_->path() / "out" / "config_result.json").string());
    // The permission list is shown above; here the decisions.
    result.erase("config_file_permission");
    // The entries are copied into a vector, sorted by source package and put back, because the
    // comparison below is on text and would otherwise depend on the order in which packages were
    // handled.
    std::vector<json::Value> entries(result["src_to_dest_information"].begin(),
                                     result["src_to_dest_information"].end());
    std::sort(entries.begin(), entries.end(),
              [](const json::Value& a, const json::Value& b) { return a["src_pkg"] < b["src_pkg"]; });
    result["src_to_dest_information"] = entries;
    std::vector<std::string> changed = result["src_changed_config"].get<std::vector<std::string>>();
    result["src_changed_config"] = sorted(changed);
    result["rpm_save"] = sorted(result["rpm_save"].get<std::vector<std::string>>());
    result["rpm_save_replaced"] = sorted(result["rpm_save_replaced"].get<std::vector<std::string>>());
    // The decisions follow from the facts above. link.conf is changed but is a link, so it is
    // overwritten with no rpm_save entry; gone.conf is missing on disk, so it is deleted with
    // nothing to save; "with blank.conf" is changed and has a new default, so it is overwritten
    // and saved. Both sides are dumped with the same indent, so a failure shows a readable
    // difference.
    EXPECT_EQ(json::dumps(result, {.indent = 1}), json::dumps(json::Value::parse(R"({
      "src_changed_config": ["/etc/vx/it's.conf", "/etc/vx/link.conf", "/etc/vx/plain.conf",
                             "/etc/vx/with blank.conf", "/etc/vxold-edited.conf"],
      "src_to_dest_information": [
        {"src_pkg": "vxconf-1.0-1.noarch", "dest_pkg": "",
         "config_file": {"/etc/vx/a: b.conf": "overwrite", "/etc/vx/ghost.conf": "retain",
                         "/etc/vx/gone.conf": "delete", "/etc/vx/it's.conf": "retain",
                         "/etc/vx/link.conf": "overwrite", "/etc/vx/plain.conf": "retain",
                         "/etc/vx/suid.conf": "overwrite", "/etc/vx/with blank.conf": "overwrite"},
         "noreplace_config_file": {"/etc/vx/keep.conf": "overwrite"},
         "normal_file": {}},
        {"src_pkg": "vxold-1.0-1.noarch", "dest_pkg": "",
         "config_file": {"/etc/vxold-edited.conf": "overwrite", "/etc/vxold.conf": "overwrite"},
         "noreplace_config_file": {}, "normal_file": {}}],
      "rpm_save": ["/etc/vx/with blank.conf", "/etc/vxold-edited.conf"],
      "rpm_new": [],
      "rpm_save_replaced": ["/etc/vx/with blank.conf", "/etc/vxold-edited.conf"]
    })"),
                                                              {.indent = 1}));
}

// The special bits share a place with the execute letter, and the case tells whether execute is
// set too: 04750 gives "rws" for the owner, while 04640, with no owner execute bit, gives "rwS".
// The group works alike for 02775 and 02765, and the sticky bit turns the last letter into t for
// 01777 and T for 01776.
TEST(ModeLetters, TypeAndPermissionLettersAsALongListingShowsThem) {
    const struct {
        unsigned mode;
        const char* letters;
    } cases[] = {
        {S_IFREG | 0644, "-rw-r--r--"},  {S_IFDIR | 0755, "drwxr-xr-x"},  {S_IFLNK | 0777, "lrwxrwxrwx"},
        {S_IFREG | 04750, "-rwsr-x---"}, {S_IFREG | 04640, "-rwSr-----"}, {S_IFDIR | 02775, "drwxrwsr-x"},
        {S_IFDIR | 02765, "drwxrwSr-x"}, {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFDIR | 01776, "drwxrwxrwT"},
        {S_IFCHR | 0620, "crw--w----"},  {S_IFBLK | 0660, "brw-rw----"},  {S_IFIFO | 0600, "prw-------"},
        {S_IFSOCK | 0755, "srwxr-xr-x"},
    };
    // A failure prints the mode in octal, file type bits included, to match the way the cases are
    // written.
    for (const auto& c : cases)
        EXPECT_EQ(mode_letters(c.mode), c.letters) << std::oct << c.mode;
}

}  // namespace
}  // namespace vx::collect::pkgfile_setting
