// The upgrade-check driver's failures on offline archives: archives made with
// CPython's tarfile, the work folder and the knowledge-database root below
// temporary folders.

#include "uplift_probe/upgrade_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "common/exception.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace vx::probe {
namespace {

using testing::TempDir;
using testing::write_text;
namespace stdfs = std::filesystem;

// Writes a gzip-compressed tar archive at `archive` from a Python statement list that adds
// members to the open TarFile `t` (helpers: add(name, text), link(name, target)).
void make_archive(const stdfs::path& archive, const std::string& members) {
    // `members` is pasted in as Python source, so text inside its single quotes must not contain a
    // single quote. The archive path travels as an argument and needs no quoting. TarInfo takes
    // names as given, including `..` and a leading slash, and adding a name twice stores two
    // members in that order; the tests below rely on both. Without `info.size` the member would be
    // stored empty.
    const std::string script =
        "import io, sys, tarfile\n"
        "t = tarfile.open(sys.argv[1], 'w:gz')\n"
        "def add(name, text):\n"
        "    data = text.encode()\n"
        "    info = tarfile.TarInfo(name)\n"
        "    info.size = len(data)\n"
        "    t.addfile(info, io.BytesIO(data))\n"
        "def link(name, target):\n"
        "    info = tarfile.TarInfo(name)\n"
        "    info.type = tarfile.SYMTYPE\n"
        "    info.linkname = target\n"
        "    t.addfile(info)\n" +
        members + "\nt.close()\n";
    testing::run_ok({"python3", "-c", script, archive.string()});
}

// Holds double quotes only, so it can be pasted between Python's single quotes. Its `os_name` is
// the collected candidate for the database lookup.
const char* const kBaseInfo =
    R"({"collect_type": ["conf-collect"], "uuid": "job-1", "ip_address": "", "os_name": "nosuch7", "arch": "x86_64"})";

// gtest builds a new fixture object for each test, so `dir` and the paths below it start empty
// every time, while the work folder of PathGenerator belongs to the process and is shared by all
// these tests.
class UpgradeCheckTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process's work folder below the test folder, never the installed one.
        if (!PathGenerator::is_set_up())
            PathGenerator::setup(stdfs::path(::testing::TempDir()) / "vx_upgrade_check_work");
    }

    // Only names the output, database and config folders without creating them; a test that needs
    // a database lays it out itself. `os_name` keeps its default, which stands for a user who gave
    // no name.
    UpgradeCheck::Options options(const stdfs::path& archive) const {
        UpgradeCheck::Options o;
        o.other_os_data = archive.string();
        o.target_os_name = "Tessarion22.03-LTS";
        o.uplift_probe_dir = (dir / "out").string();
        o.uplift_probe_debug_dir = (dir / "debug").string();
        o.database_dir = (dir / "database").string();
        o.config_dir = (dir / "config").string();
        return o;
    }

    // The message of the BaseCustomException that run() raises; empty when none.
    static std::string run_message(UpgradeCheck& check) {
        // Other exception types pass through and fail the test. The check is taken by reference so
        // that a test can still look at its fields after a failed run.
        try {
            check.run();
        } catch (const common::BaseCustomException& e) {
            return e.message();
        }
        return {};
    }

    TempDir dir;
};

TEST_F(UpgradeCheckTest, NoCandidateWithADatabaseFailsNamingTheNamesTried) {
    const stdfs::path archive = dir / "collect.tar.gz";
    make_archive(archive, std::string("add('task/base_info.json', '") + kBaseInfo + "')");
    // The database root exists but is empty, so each candidate name is looked up and missed.
    stdfs::create_directories(dir / "database");
    UpgradeCheck::Options o = options(archive);
    o.os_name = "mine9";
    UpgradeCheck check(o);
    // The list shows the order of the search: the user's name first, then the one from
    // base_info.json.
    EXPECT_EQ(run_message(check), "database for ['mine9', 'nosuch7'] not exists");
    // The base info is loaded before the database lookup, so it stays readable after this failure.
    ASSERT_TRUE(check.src_base_info);
    EXPECT_EQ(check.src_base_info->uuid(), "job-1");

    // Without the user's name only the collected one is tried.
    UpgradeCheck collected_only(options(archive));
    EXPECT_EQ(run_message(collected_only), "database for ['nosuch7'] not exists");
}

TEST_F(UpgradeCheckTest, CollectedNameWithADatabaseIsAcceptedAfterTheUsersName) {
    const stdfs::path archive = dir / "collect.tar.gz";
    make_archive(archive, std::string("add('task/base_info.json', '") + kBaseInfo + "')");
    // Lays out `<os>/x86_64/<kind>/<kind>.sqlite`, for example
    // `nosuch7/x86_64/primary/primary.sqlite`, for the collected system and for the target.
    // `mine9` gets none, so the search has to move on to `nosuch7`. Empty files are enough here.
    for (const char* os : {"nosuch7", "Tessarion22.03-LTS"})
        for (const char* kind : {"primary", "filelists"})
            write_text(dir / "database" / os / "x86_64" / kind / (std::string(kind) + ".sqlite"), "");
    UpgradeCheck::Options o = options(archive);
    o.os_name = "mine9";
    UpgradeCheck check(o);
    EXPECT_EQ(run_message(check), "");
    // A conf-collect archive runs no check, but the result tree gets its modes.
    EXPECT_EQ(testing::mode_of(dir / "out") & 07777, 0750u);
    // The debug tree is not created for this collect type.
    EXPECT_FALSE(stdfs::exists(dir / "debug"));
}

TEST_F(UpgradeCheckTest, PackageRecordsAreThoseOfTheFileFoundAfterTheUnpacking) {
    // The records are read while the archive is unpacked: what counts is still the file that the
    // search finds once it is unpacked, with its last content.
    for (const char* os : {"nosuch7", "Tessarion22.03-LTS"})
        for (const char* kind : {"primary", "filelists"})
            write_text(dir / "database" / os / "x86_64" / kind / (std::string(kind) + ".sqlite"), "");
    const std::string info = std::string("add('task/base_info.json', '") + kBaseInfo + "')\n";
    // Returns a complete Python literal, quotes included, holding one record. The package name is
    // also the JSON key, so the key found at the end tells which member was used.
    const auto records = [](const char* name) {
        return std::string("'{\"") + name + "\": {\"src_pkg_name\": \"" + name +
               "\", \"symbols\": [], \"python_map\": {}}}'";
    };
    // The cases in turn: records stored ahead of base_info.json; the same name stored twice, where
    // the later content wins; a copy in a subfolder stored first, where the one nearer the top
    // wins; and broken JSON that a later member replaces, which must not fail the run.
    const struct {
        const char* name;
        std::string members;
        const char* expected;
    } cases[] = {
        {"first.tar.gz", "add('task/package_gather_result.json', " + records("one") + ")\n" + info, "one"},
        {"again.tar.gz",
         "add('task/package_gather_result.json', " + records("old") + ")\n" + info +
             "add('task/package_gather_result.json', " + records("new") + ")",
         "new"},
        {"deeper-first.tar.gz",
         "add('task/sub/package_gather_result.json', " + records("deeper") + ")\n" +
             "add('task/package_gather_result.json', " + records("top") + ")\n" + info,
         "top"},
        {"bad-then-good.tar.gz",
         "add('task/package_gather_result.json', '{')\n" + info + "add('task/package_gather_result.json', " +
             records("good") + ")",
         "good"},
    };
    for (const auto& c : cases) {
        make_archive(dir / c.name, c.members);
        UpgradeCheck check(options(dir / c.name));
        EXPECT_EQ(run_message(check), "") << c.name;
        const auto* packages = std::get_if<check::PackageDataMap>(&check.src_collect_results);
        ASSERT_NE(packages, nullptr) << c.name;
        // Exactly one entry means that records from different members are not merged: in
        // `again.tar.gz`, `old` must not remain beside `new`.
        ASSERT_EQ(packages->size(), 1u) << c.name;
        EXPECT_TRUE(packages->contains(c.expected)) << c.name;
    }
}

TEST_F(UpgradeCheckTest, ArchiveWithoutBaseInfoFailsNamingTheArchive) {
    const stdfs::path archive = dir / "no-info.tar.gz";
    // Package records alone are not enough, even when they are valid JSON.
    make_archive(archive, "add('task/package_gather_result.json', '{}')");
    UpgradeCheck check(options(archive));
    EXPECT_EQ(run_message(check), "no base_info.json in the offline collect data " + archive.string());
}

TEST_F(UpgradeCheckTest, ArchiveNameMustEndInTarGz) {
    // Neither archive is created, so both names have to be refused with no content to read. The
    // second one differs from the accepted ending only in its capitals.
    for (const char* name : {"collect.tgz", "collect.TAR.GZ"}) {
        UpgradeCheck check(options(dir / name));
        EXPECT_EQ(run_message(check), "Data " + (dir / name).string() + " error") << name;
    }
}

TEST_F(UpgradeCheckTest, MembersLeavingTheUnpackFolderAreRefused) {
    // A valid base_info.json comes first in each archive. A run that carried on with a partly
    // unpacked folder would find it, which the check on `src_base_info` below would show.
    const std::string info = std::string("add('task/base_info.json', '") + kBaseInfo + "')\n";
    // Four ways out: climbing with `..`, an absolute name, a link to an outside folder with a file
    // then written through it, and a link that points upwards. The last is refused although
    // nothing is written through it.
    const std::pair<const char*, std::string> cases[] = {
        {"dotdot.tar.gz", info + "add('../../../escaped.txt', 'x')"},
        {"absolute.tar.gz", info + "add('" + (dir / "absolute.txt").string() + "', 'x')"},
        {"link.tar.gz", info + "link('task/out', '" + dir.path().string() + "')\nadd('task/out/through.txt', 'x')"},
        {"dotdot-link.tar.gz", info + "link('task/up', '../../../..')"},
    };
    for (const auto& [name, members] : cases) {
        make_archive(dir / name, members);
        UpgradeCheck check(options(dir / name));
        EXPECT_THROW(check.run(), common::BaseCustomException) << name;
        EXPECT_FALSE(check.src_base_info) << name << ": loaded after a refused extraction";
    }
    EXPECT_FALSE(stdfs::exists(dir / "absolute.txt"));
    // The link in `link.tar.gz` points at the test folder itself, so a file written through it
    // would land here.
    EXPECT_FALSE(stdfs::exists(dir / "through.txt"));
    // `../../../escaped.txt` climbs three levels from the unpack folder. With data_dir() at `/w/t`
    // and unpacking in `/w/t/u`, the steps are `/w/t`, `/w` and `/`, and the last is the parent of
    // the parent of data_dir().
    const stdfs::path work = PathGenerator::data_dir();
    // The unpack folder is a fresh folder inside the work folder.
    EXPECT_FALSE(stdfs::exists(work.parent_path().parent_path() / "escaped.txt"));
}

}  // namespace
}  // namespace vx::probe
