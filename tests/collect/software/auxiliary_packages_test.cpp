// The auxiliary packages of the upgrade-check collection and the named entries of the
// compatibility collection, over a scripted package database.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/software/software_test_support.hpp"

namespace vx::collect {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;
using Lines = std::vector<std::string>;

// Puts one script in place of both rpm and yum, over a single JSON state file, so what yum
// installs is what rpm lists next. A test must call set_state before it uses a collector, because
// the constructor writes no state.
class PackageDbTest : public ::testing::Test {
  protected:
    PackageDbTest() {
        write_text(bin.file("rpm"), testing::fake_package_db_script(state()), 0755);
        write_text(bin.file("yum"), testing::fake_package_db_script(state()), 0755);
        host.rpm = {bin.file("rpm")};
        host.yum = {bin.file("yum")};
    }
    std::string state() const { return bin.file("state.json"); }
    // Replaces the whole database. The tests use the keys "installed" for the present packages,
    // "repo" for what yum can bring by requested name, and "files" for package contents.
    void set_state(const json::Value& value) { write_text(state(), json::dumps(value)); }
    Lines installed() const { return json::load_file(state())["installed"].get<Lines>(); }

    TempDir tmp;
    TempDir bin;
    SoftwareHost host;
};

TEST_F(PackageDbTest, OnlyWhatTheRunsOwnInstallationsAddedIsErased) {
    Lines present = {"yum-3.4.3-168.el7.noarch", "libattr-2.4.46-13.el7.x86_64", "vxold-1.0-1.noarch",
                     "tar-1.26-35.el7.x86_64", "tar-1.26-35.el7.i686"};
    // The loop leaves out the three packages whose installation is tested and gives the other
    // listed names one instance each, so that they count as present.
    for (const auto& name : UpgradeCheckCollect::AUXILIARY_PACKAGES) {
        if (name != "rsync" && name != "wget" && name != "tar")
            present.push_back(std::string(name) + "-1.0-1.el7.noarch");
    }
    // Asking for rsync brings three packages: itself, one with a new name and a newer vxold. wget
    // has no entry, so yum cannot provide it.
    set_state({{"installed", present},
               {"repo",
                {{"rsync", {"rsync-3.1.2-10.el7.x86_64", "librsyncvx-1.0-1.x86_64", "vxold-1.1-1.noarch"}},
                 {"tar", {"tar-1.26-35.el7.x86_64"}},
                 {"glibc-devel", {"glibc-devel-2.17-317.el7.x86_64"}}}}});
    LogCapture log;
    UpgradeCheckCollect collector(testing::locations_under(tmp), host);
    collector._install_rpm_packages();
    EXPECT_EQ(collector.rpm_packages_pre, present);
    // Of the three packages that came with rsync, two count as added. vxold-1.1 is left out
    // because the name vxold was already in the list taken before the installation.
    EXPECT_EQ(collector.installed_by_collection,
              (Lines{"rsync-3.1.2-10.el7.x86_64", "librsyncvx-1.0-1.x86_64", "glibc-devel-2.17-317.el7.x86_64"}));
    // This second list is taken right after the installation, so a package that arrives later is
    // in neither list.
    EXPECT_EQ(collector.rpm_packages_post, installed());
    const Lines warnings = log.messages("WARNING");
    // tar has two instances and wget is not to be had: both count as failed installations.
    EXPECT_EQ(warnings, (Lines{"install package wget failed", "install package tar failed"}));
    const Lines infos = log.messages("INFO");
    EXPECT_NE(std::find(infos.begin(), infos.end(), "install package glibc-devel"), infos.end());

    // Something else installs a package while the collection runs: it is not the run's to erase.
    json::Value current = json::load_file(state());
    current["installed"].push_back("intruder-1.0-1.noarch");
    set_state(current);
    // Erasing goes by the recorded additions, not by the difference between the present state and
    // the first list; that difference would include the intruder.
    collector._remove_installed_package();
    Lines expected = present;
    expected.push_back("vxold-1.1-1.noarch");  // brought by yum under a name that was there before
    expected.push_back("intruder-1.0-1.noarch");
    Lines now = installed();
    // The order within the database does not matter here, so both sides are sorted.
    std::sort(now.begin(), now.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected);
}

TEST_F(PackageDbTest, WithoutYumNothingIsInstalledOrErased) {
    // The yum command is set up as in the test above and the repository offers rsync; what differs
    // is that no yum package is installed.
    set_state({{"installed", {"bash-4.2-1.x86_64"}}, {"repo", {{"rsync", {"rsync-1-1.x86_64"}}}}});
    LogCapture log;
    UpgradeCheckCollect collector(testing::locations_under(tmp), host);
    collector._install_rpm_packages();
    EXPECT_EQ(log.messages("WARNING"), Lines{"can not find yum in current system ..."});
    EXPECT_TRUE(collector.rpm_packages_post.empty());
    EXPECT_TRUE(collector.installed_by_collection.empty());
    // With no additions recorded, the removal step must leave the database as it was.
    collector._remove_installed_package();
    EXPECT_EQ(installed(), Lines{"bash-4.2-1.x86_64"});
}

TEST_F(PackageDbTest, NamedEntriesOfTheCompatibilityCollection) {
    // The text is split at commas, blanks around an entry and slashes at its end are cut, and
    // empty entries are dropped. Slashes inside a path and an .rpm ending stay.
    EXPECT_EQ(CompactCollect::named_entries(" vim , /opt/app///,, ,x.rpm"), (Lines{"vim", "/opt/app", "x.rpm"}));
    EXPECT_EQ(CompactCollect::named_entries(" , ,"), Lines{});
    // The entry is not blank when empties are dropped and loses its slash afterwards, so an empty
    // name remains. That is the source of the " is invalid" message below.
    EXPECT_EQ(CompactCollect::named_entries("/"), Lines{""});

    write_text(tmp.file("app/bin/run.sh"), "echo\n");
    write_text(tmp.file("app/lib/x/data"), "x\n");
    write_text(tmp.file("vim-8.0-1.x86_64.rpm"), "not really a package\n");
    set_state({{"installed", {"vim-8.0-1.x86_64", "glibc-2.17-1.x86_64", "glibc-2.17-1.i686"}},
               {"files", {{"vim-8.0-1.x86_64", {"/usr/bin/vim", "/usr/share/vim/vimrc"}}}}});
    // Seven entries, one for each way to resolve a name: an installed package written with .rpm, a
    // folder, a name with two architectures, two unknown names, a package file and the bare slash.
    const std::string softwares =
        "vim.rpm," + tmp.file("app/") + ",glibc,package,nosuch," + tmp.file("vim-8.0-1.x86_64.rpm") + ",/";
    LogCapture log;
    CompactCollect collector(softwares, testing::locations_under(tmp), host);
    collector._check_validate_and_get_files();
    Lines keys;
    for (const auto& [key, record] : collector.package_gather_result)
        keys.push_back(key);
    // Keys come in the order of the request, and the two glibc instances give one record, the
    // x86_64 one.
    EXPECT_EQ(keys,
              (Lines{"vim-8.0-1.x86_64", tmp.file("app"), "glibc-2.17-1.x86_64", tmp.file("vim-8.0-1.x86_64.rpm")}));
    // Folders and package files given by path have records but do not enter the list of installed
    // packages.
    EXPECT_EQ(collector.rpm_list, (Lines{"vim-8.0-1.x86_64", "glibc-2.17-1.x86_64"}));
    EXPECT_EQ(collector.package_gather_result.at("vim-8.0-1.x86_64").files(),
              (Lines{"/usr/bin/vim", "/usr/share/vim/vimrc"}));
    // A package without any files keeps its record, with an empty list.
    EXPECT_EQ(collector.package_gather_result.at("glibc-2.17-1.x86_64").files(), Lines{});
    // A folder walk has no fixed order, hence the sort before comparing.
    Lines files = collector.package_gather_result.at(tmp.file("app")).files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Lines{tmp.file("app/bin/run.sh"), tmp.file("app/lib/x/data")}));
    EXPECT_EQ(collector.package_gather_result.at(tmp.file("vim-8.0-1.x86_64.rpm")).files(),
              Lines{tmp.file("vim-8.0-1.x86_64.rpm")});
    // rpm's "package package is not installed" begins with the name, yet it is no package.
    EXPECT_EQ(log.messages("ERROR"), (Lines{"package is invalid", "nosuch is invalid", " is invalid"}));
}

}  // namespace
}  // namespace vx::collect
