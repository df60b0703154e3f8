// conf-migrate's front end: the mode table of -m, -i and -r, the package reader (header lines,
// the job record of an unpacked package) and refused packages, which leave an earlier job folder
// and result file as they were.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "base/file_lock.hpp"
#include "base/fs.hpp"
#include "collect/collect_tool/utils.hpp"
#include "collect/config_migrate/conf_migrate.hpp"
#include "collect/config_migrate/config_migrate_test_support.hpp"
#include "common/exception.hpp"
#include "support/test_paths.hpp"

namespace vx::collect::config_migrate {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;
namespace json = base::json;

// Runs conf-migrate from package to result file inside a fake root: a test builds a tar.gz, hands
// it to ConfMigrate with its three options, then reads back the job folder, the saved JSON and the
// log. good_package() also sets up the live unit, its backup and sysctl.conf, so that a migration
// has something to change. earlier_job() plants a recorded job whose marker file tells whether a
// run replaced its folder. Log and output folder carry over from one run to the next within a
// test, so a test that loops over runs has to reset them itself.
class ConfMigrateTest : public MigrationTest {
  protected:
    std::string packages() const { return fakes.on_root("/packages"); }

    // A package of `tree` (a folder made by the test) as PATH.tar.gz.
    std::string pack(const std::string& tree, const std::string& name) const {
        std::filesystem::create_directories(packages());
        const std::string path = packages() + "/" + name;
        // With "-C tree ." the member names are relative to `tree`, so folders such as rpm_service
        // end up at the top of the package, where the reader looks for kinds.
        const auto r = collect::testing::run({"tar", "czf", path, "-C", tree, "."});
        // A helper that returns a value cannot use ASSERT, which returns void; a failed tar is
        // recorded and the path is still returned.
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }

    // A package with one service item (unit "a.service", whose script converts the unit file)
    // and a kernel-parameter file.
    std::string good_package() const {
        const std::string tree = fakes.on_root("/tree");
        fakes.unit("a.service", loaded_line("a.service"), kRunning);
        // Unit file and backup start with the same text, so "[Unit] new" can appear later only if
        // the packaged script really ran.
        write_text(unit_file("a.service"), "[Unit] old\n");
        write_text(backup_file("a.service"), "[Unit] old\n");
        // The header lines vary on purpose: rpm_name is indented and separated by a tab, and must
        // still be read as "mysql-server". The last line is the conversion itself, which
        // overwrites the unit file.
        write_text(tree + "/rpm_service/a.service_transfer.sh",
                   "#!/bin/bash\n# service_path: " + unit_file("a.service") + "\n# backup_path: " +
                       backup_file("a.service") + "\n  # rpm_name:\tmysql-server\n# file_name: a.service\n" +
                       "echo '[Unit] new' > " + unit_file("a.service") + "\n");
        write_text(tree + "/rpm_service/a.service_reload.sh", "true\n");
        write_text(tree + "/rpm_service/readme.txt", "not a script\n");
        // Both file_name and filename are present; the saved record must take "sysctl.conf" from
        // file_name, not "ignored".
        write_text(tree + "/kernel_config/sysctl_a.json",
                   R"({"rpm_name": "procps", "file_name": "sysctl.conf", "filename": "ignored", "data": {}})");
        // This JSON must leave no record: the new-job test expects exactly one kernel_config item.
        write_text(tree + "/kernel_config/other.json", "{}");
        write_text(fakes.on_root("/etc/sysctl.conf"), "vm.swappiness=60\n");
        return pack(tree, "good.tar.gz");
    }

    // An earlier job "earlier" with a marker file in its folder, and its result file at `path`.
    void earlier_job(const std::string& path) const {
        // The marker belongs to no package, so it survives only as long as nobody replaces the
        // folder.
        write_text(output_path() + "/earlier/marker", "earlier\n");
        MigrateExecuteData job;
        job.uuid = "earlier";
        TransferData item;
        // The two script paths point into the job folder, but the files are not there yet: they
        // appear only when a run fills the folder from a package.
        item.set("transfer_path", output_path() + "/earlier/rpm_service/a.service_transfer.sh");
        item.set("reload_path", output_path() + "/earlier/rpm_service/a.service_reload.sh");
        item.set("service_path", unit_file("a.service"));
        item.set("backup_path", backup_file("a.service"));
        // The recorded status keeps the "Loaded: " and "Active: " prefixes, as a status read
        // returns them; the comparison works on the whole text.
        item.set("loaded", "Loaded: " + loaded_line("a.service"));
        item.set("active", "Active: active (running)");
        item.set("is_running", true);
        // insert_or_assign hands back the stored value here, not the iterator pair of std::map,
        // which is why the calls can be chained.
        job.data.insert_or_assign("rpm_service", TransferItems{}).insert_or_assign(unit_file("a.service"), item);
        job.write_summary();
        save_data_to_json_file(path, job);
    }

    // Which run started, by its log line.
    std::string engine_run() const {
        // The first match wins, so a test with several runs must clear the log before each one or
        // it would see the line of an earlier run.
        for (const std::string& line : log.messages("INFO")) {
            if (line == "start migrate service" || line == "start retry migrate service" ||
                line == "start rollback service")
                return line;
        }
        // Reached when the front end returned without starting an engine, as with -i alone.
        return "none";
    }
};

TEST_F(ConfMigrateTest, HeaderLinesAreThreeWordsBeginningWithTheirPrefix) {
    struct Case {
        const char* line;
        const char* value;
    };
    // The line must split into exactly "#", the key and one value. "# service_path:/x" gives two
    // words, "# service_path: /a b" gives four, and both yield an empty value; a tab separates as
    // well as a space.
    const Case cases[] = {
        {"# service_path: /usr/lib/systemd/system/a.service", "/usr/lib/systemd/system/a.service"},
        {"# service_path:\t/x", "/x"},
        {"# service_path:/x", ""},
        {"#service_path: /x", ""},
        {"# service_path: /a b", ""},
        {"# service_path:", ""},
        {"# backup_path: /x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfMigrate::_parse_transfer_line(c.line, "# service_path:"), c.value) << c.line;
}

TEST_F(ConfMigrateTest, ANewJobIsUnpackedReadAndMigrated) {
    const std::string package = good_package();
    // With no input file and no rollback this is a fresh job, so the result goes to the default
    // path and the id is newly made.
    ConfMigrate(package, std::nullopt, false).run();
    EXPECT_EQ(engine_run(), "start migrate service");
    const json::Value saved = json::load_file(results_path());
    const std::string uuid = saved["uuid"].get<std::string>();
    EXPECT_TRUE(is_job_id(uuid));
    // 36 characters is the usual text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(uuid.size(), 36u);
    const std::string job_folder = output_path() + "/" + uuid;
    const json::Value& item = saved["data"]["rpm_service"][unit_file("a.service")];
    // Saved paths must name the final job folder. The package is unpacked in a staging folder that
    // is gone when the run ends, so a path into it would be useless to a later retry or rollback.
    EXPECT_EQ(item["transfer_path"], job_folder + "/rpm_service/a.service_transfer.sh");
    EXPECT_EQ(item["reload_path"], job_folder + "/rpm_service/a.service_reload.sh");
    EXPECT_EQ(item["rpm_name"], "mysql-server");
    EXPECT_EQ(item["filename"], "a.service");
    EXPECT_EQ(item["result"], "success");
    // Kernel items are keyed by the name of their JSON file, whereas service items are keyed by
    // the path of the unit file.
    const json::Value& kernel = saved["data"]["kernel_config"]["sysctl_a.json"];
    EXPECT_EQ(kernel["rpm_name"], "procps");
    EXPECT_EQ(kernel["filename"], "sysctl.conf");
    // The backup path is built from the recorded file name, in a folder outside the job's own.
    EXPECT_EQ(kernel["backup_path"], fakes.on_root("/opt/Velantrimox-client/output/backup/kernel_config/sysctl.conf"));
    EXPECT_EQ(saved["data"]["kernel_config"].size(), 1u);
    EXPECT_EQ(read_text(unit_file("a.service")), "[Unit] new\n");
    EXPECT_EQ(mode_of(fakes.on_root("/opt/Velantrimox-client/output/backup/kernel_config")), 0750u);
    // No staging folder is left beside the job folder.
    EXPECT_EQ(collect::testing::tree(output_path()).size(), collect::testing::tree(job_folder).size() + 2);
}

// Unpack folders that killed runs left, and the extraction folders beside them, are removed at the
// start; a live run's, links and other names stay.
TEST_F(ConfMigrateTest, UnpackFoldersOfEndedRunsAreSwept) {
    const std::string package = good_package();
    const std::string out = output_path();
    // Swept names look like ".NAME.unpacking" or "..NAME.unpacking.extract-XXXXXX".
    // "keep.unpacking" lacks the leading dot, ".x.earlier" has another ending, and
    // ".job.extract-Mn78Op" lacks the ".unpacking" part, so these three must stay.
    for (const char* name :
         {"/.dead.unpacking/rpm_service/a", "/.live.unpacking/rpm_service/a", "/keep.unpacking/a", "/.x.earlier/a",
          "/..dead.unpacking.extract-Ab12Cd/rpm_service/a", "/..gone.unpacking.extract-Ef34Gh/a",
          "/..live.unpacking.extract-Ij56Kl/a", "/.job.extract-Mn78Op/a"})
        write_text(out + name, "x\n");
    // The marker lies behind a link whose own name fits the pattern; it would vanish if the sweep
    // followed links.
    write_text(fakes.on_root("/elsewhere/marker"), "x\n");
    std::filesystem::create_symlink(fakes.on_root("/elsewhere"), out + "/.link.unpacking");
    // The held lock is what makes this folder count as in use, so `live` has to stay in scope
    // until the run is over. A directory can be opened only for reading, hence the flags.
    const base::fs::FileLock live = base::fs::FileLock::take(out + "/.live.unpacking", O_RDONLY | O_DIRECTORY);

    ConfMigrate(package, std::nullopt, false).run();
    EXPECT_EQ(engine_run(), "start migrate service");
    // The extraction folder of "gone" has no unpack folder beside it and is removed all the same.
    for (const char* gone :
         {"/.dead.unpacking", "/..dead.unpacking.extract-Ab12Cd", "/..gone.unpacking.extract-Ef34Gh"})
        EXPECT_FALSE(base::fs::lexists(out + gone)) << gone;
    // "..live.unpacking.extract-Ij56Kl" carries no lock of its own; it stays because the unpack
    // folder it belongs to is locked.
    for (const char* kept : {"/.live.unpacking/rpm_service/a", "/keep.unpacking/a", "/.x.earlier/a",
                             "/.link.unpacking/marker", "/..live.unpacking.extract-Ij56Kl/a", "/.job.extract-Mn78Op/a"})
        EXPECT_TRUE(base::fs::isfile(out + kept)) << kept;
    // isfile() above looked through the link, which shows that the target survived; this shows
    // that the link itself was not replaced by a folder.
    EXPECT_TRUE(std::filesystem::is_symlink(out + "/.link.unpacking"));
}

TEST_F(ConfMigrateTest, TheReaderTakesEveryTopFolderAndWarnsOfScriptsWithoutPaths) {
    const std::string tree = fakes.on_root("/tree");
    // Without a backup_path header the script gives a warning and no item.
    write_text(tree + "/rpm_service/b_transfer.sh", "# service_path: /u/b.service\n");
    // The suffix occurs twice in this name. The reload path is made by replacing both, giving
    // c_reload.sh_reload.sh.
    write_text(tree + "/rpm_service/c_transfer.sh_transfer.sh", "# service_path: /u/c.service\n# backup_path: /k/c\n");
    write_text(tree + "/rpm_service/d_transfer.sh",
               "# service_path: /u/d.service\n# backup_path: /k/d\n# backup_path:\n");
    write_text(tree + "/rpm_service/e_transfer.sh", "# service_path: /u/d.service\n# backup_path: /k/e\n");
    write_text(tree + "/other/x", "");
    // A plain file at the top of the package is not a kind and must not show up in the job data.
    write_text(tree + "/loose_file", "");
    ConfMigrate front(pack(tree, "p.tar.gz"), std::nullopt, false);
    // The two steps depend on their order: the first unpacks into the folder job1, the second
    // reads the scripts found there.
    front._decompress_and_load_migrate_data("job1");
    front._parse_migrate_data("job1");
    const MigrateExecuteData& job = *front.migrate_results;
    EXPECT_EQ(job.uuid, "job1");
    Lines kinds;
    for (const auto& [kind, items] : job.data)
        kinds.push_back(kind);
    // Sorted because the order in which the folders are read is not fixed.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (Lines{"other", "rpm_service"}));
    // A folder with an unknown name is still recorded as a kind, but its files give no items.
    EXPECT_TRUE(job.data.at("other").empty());
    const TransferItems& items = job.data.at("rpm_service");
    // ASSERT, since the at() calls below would throw on a missing key. Four scripts leave two
    // items: b is dropped, d and e share one key.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at("/u/c.service").backup_path(), "/k/c");
    EXPECT_EQ(items.at("/u/c.service").reload_path(), output_path() + "/job1/rpm_service/c_reload.sh_reload.sh");
    // d and e name the same unit: the script read later wins; a header without value keeps one.
    const std::string d_backup = items.at("/u/d.service").backup_path();
    // Either value is right, as the read order is open. An empty value would mean that the bare "#
    // backup_path:" line in d had wiped the path read before it.
    EXPECT_TRUE(d_backup == "/k/d" || d_backup == "/k/e") << d_backup;
    EXPECT_EQ(log.messages("WARNING"),
              (Lines{"parse file " + output_path() + "/job1/rpm_service/b_transfer.sh error"}));
}

// One row of options and what the run may change. `engine` is the log line that engine_run()
// finds; the rewritten flags compare file text before and after; the last flag means that the
// marker is gone and the package's script is in the folder.
struct ModeCase {
    bool rollback;
    bool with_package;
    bool with_input;
    const char* engine;
    bool input_rewritten;
    bool default_rewritten;
    bool earlier_folder_refilled;
};

TEST_F(ConfMigrateTest, EveryRowOfTheModeTable) {
    // Rollback never rewrites a result file, and a package only makes it refill the job folder.
    // With -m and -i the job from the input is retried and saved back there. With -m alone a new
    // id is made, so the default result changes while the earlier folder stays. With -i alone
    // nothing runs.
    const ModeCase cases[] = {
        {true, true, true, "start rollback service", false, false, true},
        {true, true, false, "start rollback service", false, false, true},
        {true, false, true, "start rollback service", false, false, false},
        {true, false, false, "start rollback service", false, false, false},
        {false, true, true, "start retry migrate service", true, false, true},
        {false, true, false, "start migrate service", false, true, false},
        {false, false, true, "none", false, false, false},
    };
    const std::string package = good_package();
    const std::string input = fakes.on_root("/elsewhere/result.json");
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(fmt::format("-r {} -m {} -i {}", c.rollback, c.with_package, c.with_input));
        // Each row needs a fresh start: an earlier row may have refilled the folder or added a job
        // folder of its own.
        std::filesystem::remove_all(output_path());
        // The same job is saved at two places, so that a write to one can be told from a write to
        // the other.
        earlier_job(input);
        earlier_job(results_path());
        const std::string input_before = read_text(input);
        const std::string default_before = read_text(results_path());
        log.clear();
        // A missing -i comes as an empty string and a given one with blanks around it: the first
        // must count as not given, the second must be trimmed.
        ConfMigrate(c.with_package ? std::optional<std::string>(package) : std::nullopt,
                    c.with_input ? std::optional<std::string>("  " + input + " ") : std::optional<std::string>(""),
                    c.rollback)
            .run();
        EXPECT_EQ(engine_run(), c.engine);
        EXPECT_EQ(read_text(input) != input_before, c.input_rewritten);
        EXPECT_EQ(read_text(results_path()) != default_before, c.default_rewritten);
        // The two folder checks belong together: unpacking over the old folder would leave the
        // marker, and merely deleting it would leave no script.
        EXPECT_EQ(!base::fs::exists(output_path() + "/earlier/marker"), c.earlier_folder_refilled);
        EXPECT_EQ(base::fs::isfile(output_path() + "/earlier/rpm_service/a.service_transfer.sh"),
                  c.earlier_folder_refilled);
    }
}

TEST_F(ConfMigrateTest, NoOptionAtAllIsRefusedBeforeAnythingIsMade) {
    try {
        ConfMigrate(std::nullopt, std::nullopt, false).run();
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(e.message(), "Data (no package) error");
    }
    // The options are checked before the output folder is created.
    EXPECT_FALSE(base::fs::exists(output_path()));
}

TEST_F(ConfMigrateTest, RefusedPackagesLeaveTheEarlierJobAsItWas) {
    const std::string fixture = (vx::test::source_dir() / "tests/fixtures/fixture.py").string();
    const std::string hostile = packages() + "/hostile.tar.gz";
    std::filesystem::create_directories(packages());
    EXPECT_EQ(collect::testing::run({"python3", fixture, "hostile-archive", "below-file", hostile}).status, 0);
    // A member whose header claims more than the size limit (its content never follows).
    const std::string huge = packages() + "/huge.tar.gz";
    // tobuf() yields the header block alone, so the archive is tiny while its one member claims 6
    // GiB. The refusal has to come from the claimed size, not from counting unpacked bytes.
    EXPECT_EQ(collect::testing::run({"python3", "-c",
                                     "import gzip, sys, tarfile\n"
                                     "i = tarfile.TarInfo('rpm_service/big'); i.size = 6 * 1024 ** 3\n"
                                     "gzip.open(sys.argv[1], 'wb').write(i.tobuf(tarfile.GNU_FORMAT))\n",
                                     huge})
                  .status,
              0);
    // 501000 members (one empty file's header over and over): more than the member limit.
    const std::string many = packages() + "/many.tar.gz";
    // 501 writes of 1000 header blocks make 501000 members, about 256 MB before compression. The
    // closing 1024 zero bytes are tar's end mark, so the archive is complete and only the count is
    // at fault.
    EXPECT_EQ(collect::testing::run({"python3", "-c",
                                     "import gzip, sys, tarfile\n"
                                     "block = tarfile.TarInfo('rpm_service/x').tobuf(tarfile.GNU_FORMAT) * 1000\n"
                                     "with gzip.open(sys.argv[1], 'wb', compresslevel=1) as out:\n"
                                     "    for _ in range(501): out.write(block)\n"
                                     "    out.write(bytes(1024))\n",
                                     many})
                  .status,
              0);
    write_text(packages() + "/plain.tgz", "x");
    write_text(packages() + "/upper.TAR.GZ", "x");
    // The link's name has the right suffix but its target's does not. It passes the name check and
    // fails only at unpacking, where the message names the resolved target.
    std::filesystem::create_symlink(packages() + "/plain.tgz", packages() + "/link.tar.gz");
    struct Case {
        std::string package;
        std::string message;
    };
    // The messages show how far each package gets: the suffix check, which is case-sensitive, then
    // existence, then unpacking, then the path, size and count limits.
    const Case cases[] = {
        {packages() + "/plain.tgz", "Data " + packages() + "/plain.tgz error"},
        {packages() + "/upper.TAR.GZ", "Data " + packages() + "/upper.TAR.GZ error"},
        {packages() + "/missing.tar.gz", "File " + packages() + "/missing.tar.gz not exists"},
        {packages() + "/link.tar.gz", "Decompress " + packages() + "/plain.tgz failed"},
        {hostile, "decompress files path is illegal."},
        {huge, "decompress files size exceeds the maximum."},
        {many, "decompress files count exceeds the maximum"},
    };
    const std::string input = fakes.on_root("/elsewhere/result.json");
    // Passing this file as input makes "earlier" the job to refill, so a refusal that came too
    // late would damage that very folder.
    earlier_job(input);
    const Lines earlier_tree = collect::testing::tree(output_path());
    const std::string result_before = read_text(input);
    for (const Case& c : cases) {
        try {
            ConfMigrate(c.package, input, false).run();
            // ADD_FAILURE lets the loop go on to the other packages; FAIL would leave the test
            // here.
            ADD_FAILURE() << c.package << ": no error";
        } catch (const common::BaseCustomException& e) {
            EXPECT_EQ(e.message(), c.message) << c.package;
        }
        // Equal trees also mean that no staging or extraction folder was left behind.
        EXPECT_EQ(collect::testing::tree(output_path()), earlier_tree) << c.package;
        EXPECT_EQ(read_text(input), result_before) << c.package;
    }
}

TEST_F(ConfMigrateTest, AJobIdThatIsNoPathComponentIsRefused) {
    const std::string package = good_package();
    // The id becomes a folder name below the output folder. "" and "." would name the output
    // folder itself, ".." its parent, and the ids with a slash a folder at another depth.
    for (const char* id : {"", ".", "..", "a/b", "../x"}) {
        MigrateExecuteData job;
        job.uuid = id;
        save_data_to_json_file(results_path(), job);
        // Rollback with a package is the mode in which a saved id picks the folder to be refilled.
        EXPECT_THROW(ConfMigrate(package, std::nullopt, true).run(), common::BaseCustomException) << id;
    }
    EXPECT_EQ(collect::testing::tree(output_path()), (Lines{"migrate_result.json"}));
}

}  // namespace
}  // namespace vx::collect::config_migrate
