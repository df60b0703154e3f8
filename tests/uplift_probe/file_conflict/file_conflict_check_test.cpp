/*
 * Runs FileConflictCheck on job folders built afresh for each case, either step by step or as a
 * whole through run(). A Job writes the check result, an optional solver verdict and a tar archive
 * of collected data, and its check() hands those folders to the object under test. The stepwise
 * tests call _init_data() first, because the later steps read and change what it loads. They then
 * look at check_result in memory and at the files on disk. The tests of whole runs put another
 * program, or a path that does not exist, in the solver's place and look at the message and at
 * whether a result was saved.
 */
#include "uplift_probe/file_conflict/file_conflict_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"

namespace vx::probe::file_conflict {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using outcome::CheckResultData;
using test::read_file;
using test::TempDir;
using test::write_file;

// The id is part of the result's file name, the debug folder, the archive's name and top folder,
// and the job_id and uuid fields. They must agree for the check to find its inputs.
constexpr const char* JOB = "job-1";

// A job's folders under one temporary root: the check result, the download
// folder, the solver's verdict and a collection archive made by tar.
struct Job {
    TempDir root{"vx-fcc"};
    stdfs::path out() const { return root.path() / "out"; }
    // This is the job's own folder; check() passes only its parent, and the check adds the job id
    // itself.
    stdfs::path debug() const { return root.path() / "debug" / JOB; }
    stdfs::path downloads() const { return root.path() / "downloads"; }
    stdfs::path result_file() const { return root.path() / "in" / ("check_result-" + std::string(JOB) + ".json"); }

    // All files are in place when the constructor returns, so a test can add packages or a list
    // and then call check().
    explicit Job(const json::Value& check_result, const json::Value& verdict = json::Value(nullptr),
                 const std::string& os_name = "CentOS Linux") {
        stdfs::create_directories(root.path() / "in");
        stdfs::create_directories(downloads());
        stdfs::create_directories(debug());
        write_file(result_file(), json::dumps(check_result));
        // A null verdict writes no file at all, which is a different case from a verdict that is
        // present but empty.
        if (!verdict.is_null())
            write_file(debug() / "check_result.json", json::dumps(verdict));
        // The job id is the folder level that ends up at the top of the archive, and _init_data()
        // returns a path that ends in it.
        const stdfs::path collect = root.path() / "collect-src" / JOB;
        stdfs::create_directories(collect);
        write_file(collect / "base_info.json", json::dumps(json::Value{{"os_name", os_name}, {"uuid", JOB}}));
        json::Value packages = json::Value::object();
        // Both names have a stem of five letters, so substr(0, 5) turns \"vxres-1.0-1.x86_64\"
        // into \"vxres\".
        for (const char* name : {"vxres-1.0-1.x86_64", "vxown-1.0-1.x86_64"}) {
            packages[name] = json::Value{{"pkg_info", json::Value{{"Name", std::string(name).substr(0, 5)}}},
                                         {"require_pkg", json::Value::array()},
                                         {"symbols", json::Value::array()},
                                         {"python_map", json::Value::object()}};
        }
        write_file(collect / "package_gather_result.json", json::dumps(packages));
        // The archive goes one folder below the client folder given in the options, so loading has
        // to look into subfolders to find it.
        stdfs::create_directories(root.path() / "client" / "x");
        // With -C the entries are stored relative to collect-src, as job-1/base_info.json, and not
        // with the path of the temporary root.
        const std::string cmd = "tar -czf '" +
                                (root.path() / "client" / "x" / ("collect-" + std::string(JOB) + ".tar.gz")).string() +
                                "' -C '" + (root.path() / "collect-src").string() + "' " + JOB;
        // A fatal ASSERT returns from the function, which a constructor does not allow, so a
        // failing tar is recorded with EXPECT.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // Each call gives a new object over the same folders. The Job owns the temporary root, so it
    // has to outlive the check.
    FileConflictCheck check() const {
        FileConflictCheck::Options options;
        options.check_result = result_file().string();
        options.download_dir = downloads().string();
        options.uplift_probe_dir = out().string();
        options.uplift_probe_debug_dir = (root.path() / "debug").string();
        options.client_output_dir = (root.path() / "client").string();
        options.data_dir = (root.path() / "data").string();
        stdfs::create_directories(root.path() / "data");
        return FileConflictCheck(options);
    }
};

// The starting point is a successful result with no errors, zero counts and one reserved package,
// vxres. Tests add the lists they need, so any error or \"failed\" found later comes from the step
// under test or from what the test put in.
json::Value base_result() {
    return json::Value{
        {"summary", json::Value{{"arch", "x86_64"}, {"job_id", JOB}, {"result", "success"}}},
        {"zz_unknown", json::Value{{"kept", 1}}},
        {"count_info", json::Value{{"error_info_num", 0}, {"src_delete_pkg_num", 0}}},
        {"error_information", json::Value::array()},
        {"src_reserve_pkg", json::Value::array({"vxres-1.0-1.x86_64"})},
        {"src_pre_delete_pkg", json::Value::array()},
        {"src_post_delete_pkg", json::Value::array()},
        {"dest_low_version_pkg", json::Value::array()},
        {"dest_pkg_url", json::Value::object()},
        {"a_last_unknown", "x"},
    };
}

// Stands in for the solver's output: the returned path goes straight to the function that reads
// the list, and no solver is run.
std::string write_list(const Job& job, const std::string& content) {
    const stdfs::path path = job.debug() / "file_conflict";
    write_file(path, content);
    return path.string();
}

TEST(FileConflictCheck, LoadsInputsFromItsOwnArchiveFolder) {
    // The verdict has a list where a map is expected, as an empty map may be written that way.
    Job job(base_result(), json::Value{{"src_to_dest_pkg", json::Value::array()}});
    FileConflictCheck check = job.check();
    const std::string collect_dir = check._init_data();
    EXPECT_TRUE(stdfs::exists(stdfs::path(collect_dir) / "package_gather_result.json"));
    EXPECT_EQ(stdfs::path(collect_dir).filename(), JOB);
    ASSERT_TRUE(check.src_base_info);
    EXPECT_EQ(check.src_base_info->os_name(), "CentOS Linux");
    EXPECT_EQ(check.src_collect_results.size(), 2u);
    // An empty list for the verdict's map reads as an empty map.
    EXPECT_TRUE(check.upgrade_pkgs.empty());
    // Loading also leaves a copy of the check result in the job's debug folder, under the same
    // file name.
    EXPECT_TRUE(stdfs::exists(job.debug() / job.result_file().filename()));
}

TEST(FileConflictCheck, MissingFieldsFailNamingFileAndField) {
    for (const char* field : {"summary", "count_info"}) {
        // Each turn starts from a complete result, so exactly one field is missing at a time.
        json::Value result = base_result();
        result.erase(field);
        Job job(result);
        FileConflictCheck check = job.check();
        try {
            check._init_data();
            ADD_FAILURE() << field;
        } catch (const common::BaseCustomException& e) {
            // The message has to name both the field and the file, so that a reader knows which
            // input to look at.
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(job.result_file().string()), std::string::npos) << e.what();
        }
    }
    json::Value result = base_result();
    // The section itself is present here and only a field inside it is gone, which must fail as
    // well.
    result["count_info"].erase("error_info_num");
    Job job(result);
    FileConflictCheck check = job.check();
    EXPECT_THROW(check._init_data(), common::BaseCustomException);
}

TEST(FileConflictCheck, ListLinesBecomeConflictsAtTheirLevels) {
    json::Value result = base_result();
    // vxlow starts with an entry of another type. The loop further down therefore filters by
    // conflict type, or this entry could be taken for a file conflict.
    result["error_information"] = json::Value::array({json::Value{{"src_pkg", "vxlow-1.0-1.x86_64"},
                                                                  {"dest_pkg", ""},
                                                                  {"conflict_details", "libvx.so.1"},
                                                                  {"conflict_type", "require_missing"},
                                                                  {"level", 1}}});
    result["src_post_delete_pkg"] = json::Value::array({"vxlow-1.0-1.x86_64", "vxsp-1.0-1.x86_64"});
    json::Value verdict{
        {"src_to_dest_pkg", json::Value{{"vxmid-1.0-1.x86_64", json::Value::array({"vxmid-2.0-1.x86_64"})}}},
        {"src_post_delete_pkg", json::Value::array({"vxlow-1.0-1.x86_64", "vxsp-1.0-1.x86_64"})}};
    Job job(result, verdict);
    FileConflictCheck check = job.check();
    check._init_data();
    // The lines cover each form the reader knows. \\040 is octal for 32, a blank, so the first
    // path becomes \"/etc/with blank\". \\09 is no octal escape, and that line adds no conflict.
    // The run of blanks in the pre_delete reason shrinks to one.
    check._process_libdepsat_doc_clash_results(
        write_list(job,
                   "/etc/with\\040blank vxnew-1.0-1.x86_64 vxres-1.0-1.x86_64\n"
                   "/etc/b vxnew-1.0-1.x86_64 vxlow-1.0-1.x86_64\n"
                   "/etc/c vxnew-1.0-1.x86_64 vxsp-1.0-1.x86_64\n"
                   "/etc/bad\\09 vxnew-1.0-1.x86_64 vxsp-1.0-1.x86_64\n"
                   "link_file_conflict /usr/lib/l vxnew-1.0-1.x86_64 vxsp-1.0-1.x86_64\n"
                   "upgrade_pkg_file_conflict /u vxnew-1.0-1.x86_64 yum-3.4-1.noarch\n"
                   "pre_delete vxsp-1.0-1.x86_64 nothing   provides x\n"));
    // Keyed by source package, so a package whose conflicts were spread over several entries would
    // show only the last one and fail the comparison of the joined paths.
    std::map<std::string, std::pair<std::string, std::int64_t>> found;
    for (const auto& info : check.check_result.error_information()) {
        if (info.conflict_type() == CheckResultData::FILE_CONFLICT)
            found[info.src_pkg()] = {text_form(info.conflict_details()), info.level()};
    }
    EXPECT_EQ(found["vxres-1.0-1.x86_64"], std::make_pair(std::string("/etc/with blank"), CheckResultData::HIGH));
    EXPECT_EQ(found["vxlow-1.0-1.x86_64"], std::make_pair(std::string("/etc/b"), CheckResultData::LOW));
    // Both paths of vxsp are joined in one entry, the link conflict in front of the plain one
    // although its line comes later.
    EXPECT_EQ(found["vxsp-1.0-1.x86_64"], std::make_pair(std::string("/usr/lib/l, /etc/c"), CheckResultData::MEDIUM));
    // contains() does not insert, unlike the operator[] used above, so it can tell that no entry
    // was made for yum.
    EXPECT_FALSE(found.contains("yum-3.4-1.noarch"));
    // The result was \"success\" when it was loaded, so the conflicts found must have turned it.
    EXPECT_EQ(check.check_result.summary().result(), "failed");
    // vxsp is deleted before the upgrade and leaves the post-delete list.
    EXPECT_EQ(check.check_result.src_pre_delete_pkg(), json::Value::array({"vxsp-1.0-1.x86_64"}));
    EXPECT_EQ(check.check_result.src_post_delete_pkg(), json::Value::array({"vxlow-1.0-1.x86_64"}));
    bool rule = false;
    for (const auto& info : check.check_result.error_information())
        rule = rule || text_form(info.conflict_details()) == "nothing provides x";
    EXPECT_TRUE(rule);
}

TEST(FileConflictCheck, PackageNamesCompareWhole) {
    json::Value result = base_result();
    result["error_information"] = json::Value::array({json::Value{{"src_pkg", "vxlow-1.0-1.x86_64"},
                                                                  {"dest_pkg", ""},
                                                                  {"conflict_details", "libfoo-1-1.x86_64"},
                                                                  {"conflict_type", "require_missing"},
                                                                  {"level", 1}}});
    Job job(result);
    FileConflictCheck check = job.check();
    check._init_data();
    // foo-1-1.x86_64 is not named by "libfoo-1-1.x86_64": the conflict stays LOW and the entry is untouched.
    check._add_file_conflict({"vxlow-1.0-1.x86_64"}, "foo-1-1.x86_64", "/x");
    // back() is the conflict just added and front() the one from the input, so the two lines check
    // the new level and the untouched old entry.
    EXPECT_EQ(check.check_result.error_information().back().level(), CheckResultData::LOW);
    EXPECT_EQ(check.check_result.error_information().front().level(), CheckResultData::LOW);
    // Now the package is named in full by the older entry's details, and the new conflict for the
    // same source package rises to MEDIUM.
    check._add_file_conflict({"vxlow-1.0-1.x86_64"}, "libfoo-1-1.x86_64", "/y");
    EXPECT_EQ(check.check_result.error_information().back().level(), CheckResultData::MEDIUM);
}

TEST(FileConflictCheck, BlacklistMovesOnceAndRaises) {
    json::Value result = base_result();
    // Two of the four names are to be moved. nss-softokn-3 is already in the other list, which
    // tests that it is not added twice, and nssx-1 tests that a similar beginning is not enough.
    result["src_pre_delete_pkg"] = json::Value::array({"nss-softokn-3", "nss-tools-3", "nssx-1", "elfutils-libs-0"});
    result["src_post_delete_pkg"] = json::Value::array({"nss-softokn-3"});
    result["error_information"] = json::Value::array({json::Value{{"src_pkg", "elfutils-libelf-devel-0"},
                                                                  {"dest_pkg", ""},
                                                                  {"conflict_details", "x"},
                                                                  {"conflict_type", "file_conflict"},
                                                                  {"level", 2}}});
    Job job(result);
    FileConflictCheck check = job.check();
    check._init_data();
    check._process_pre_delete_blacklist_packages();
    // The packages that stay keep their order, and elfutils-libs-0 is added at the end of the
    // other list.
    EXPECT_EQ(check.check_result.src_pre_delete_pkg(), json::Value::array({"nss-tools-3", "nssx-1"}));
    EXPECT_EQ(check.check_result.src_post_delete_pkg(), json::Value::array({"nss-softokn-3", "elfutils-libs-0"}));
    // The entry's package is in neither delete list, yet its level goes from 2 to HIGH. The error
    // count then follows from 0 to 1 and the result turns to \"failed\".
    EXPECT_EQ(check.check_result.error_information()[0].level(), CheckResultData::HIGH);
    EXPECT_EQ(check.check_result.count_info().error_info_num(), 1);
    EXPECT_EQ(check.check_result.summary().result(), "failed");
}

TEST(FileConflictCheck, DownloadCleanUpMovesDroppedPackages) {
    json::Value result = base_result();
    for (const char* name : {"keep-1-1.x86_64.rpm", "drop-1-1.x86_64.rpm", "kernel-5-1.x86_64.rpm"})
        result["dest_pkg_url"][name] = json::Value{{"url", std::string("u/") + name}};
    json::Value verdict{
        {"src_to_dest_pkg", json::Value{{"a", json::Value::array({"keep-1-1.x86_64", "drop-1-1.x86_64"})},
                                        {"k", json::Value::array({"kernel-5-1.x86_64"})}}}};
    Job job(result, verdict);
    // Each file holds its own name, so reading a moved file later proves that it is the right one.
    for (const char* name : {"keep-1-1.x86_64.rpm", "drop-1-1.x86_64.rpm", "kernel-5-1.x86_64.rpm"})
        write_file(job.downloads() / name, name);
    FileConflictCheck check = job.check();
    check._init_data();
    // Only keep-1-1 is named as still wanted; the other two packages of the verdict are dropped.
    check._check_and_remove_download_pkg({"keep-1-1.x86_64"}, {});
    std::vector<std::string> kept;
    for (const auto& [name, record] : check.check_result.dest_pkg_url())
        kept.push_back(name);
    // The URL records of both dropped packages go, the kernel's included, although the kernel's
    // file stays in the download folder.
    EXPECT_EQ(kept, std::vector<std::string>{"keep-1-1.x86_64.rpm"});
    EXPECT_TRUE(stdfs::exists(job.downloads() / "keep-1-1.x86_64.rpm"));
    EXPECT_TRUE(stdfs::exists(job.downloads() / "kernel-5-1.x86_64.rpm"));
    EXPECT_FALSE(stdfs::exists(job.downloads() / "drop-1-1.x86_64.rpm"));
    // A dropped package is moved into the job's debug folder, not deleted, and its content is
    // unchanged.
    EXPECT_EQ(read_file(job.debug() / "drop-1-1.x86_64.rpm"), "drop-1-1.x86_64.rpm");
}

TEST(FileConflictCheck, CraftedPackageFileNameIsRefusedBeforeAnythingMoves) {
    json::Value result = base_result();
    result["dest_pkg_url"]["drop-1-1.x86_64.rpm"] = json::Value{{"url", "u"}};
    result["dest_pkg_url"]["../x.rpm"] = json::Value{{"url", "u"}};
    // The plain name stands in front of the crafted one. Names checked one at a time while moving
    // would let the first file go before the second was refused.
    json::Value verdict{{"src_to_dest_pkg", json::Value{{"a", json::Value::array({"drop-1-1.x86_64", "../x"})}}}};
    Job job(result, verdict);
    write_file(job.downloads() / "drop-1-1.x86_64.rpm", "d");
    // This is where \"../x.rpm\" leads from the download folder, so the file would be the one
    // moved by mistake.
    write_file(job.root.path() / "x.rpm", "outside");
    FileConflictCheck check = job.check();
    check._init_data();
    EXPECT_THROW(check._check_and_remove_download_pkg({"other-1-1.x86_64"}, {}), common::BaseCustomException);
    EXPECT_TRUE(stdfs::exists(job.downloads() / "drop-1-1.x86_64.rpm"));
    EXPECT_EQ(read_file(job.root.path() / "x.rpm"), "outside");
}

// Refused also when the solver's findings would lead to no clean-up: the check
// fails before the solver runs and saves nothing.
TEST(FileConflictCheck, CraftedPackageFileNameFailsTheRunBeforeTheSolver) {
    // A path to the parent, the parent itself and a path into a subfolder: none of them is a plain
    // file name, even where it stays below the download folder.
    for (const char* name : {"../x.rpm", "..", "sub/x.rpm"}) {
        json::Value result = base_result();
        result["dest_pkg_url"][name] = json::Value{{"url", "u"}};
        Job job(result);
        write_file(job.downloads() / "a-1-1.x86_64.rpm", "a");
        FileConflictCheck check = job.check();
        // A solver that cannot be started would give another message, so the text expected below
        // also proves that the run stopped before it.
        check.depsat_doc_clash = "/nonexistent/depsat_doc_clash";
        try {
            check.run();
            ADD_FAILURE() << name;
        } catch (const common::BaseCustomException& e) {
            EXPECT_NE(std::string(e.what()).find("in dest_pkg_url, which is no plain file name"), std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(stdfs::exists(job.out() / job.result_file().filename())) << name;
        EXPECT_TRUE(stdfs::exists(job.downloads() / "a-1-1.x86_64.rpm")) << name;
    }
}

TEST(FileConflictCheck, FailedSolverRunIsReportedWithItsCommandLine) {
    Job job(base_result());
    write_file(job.downloads() / "a-1-1.x86_64.rpm", "a");
    FileConflictCheck check = job.check();
    // This program starts, prints nothing and exits with a failure, so the message can hold only
    // what the check itself knows.
    check.depsat_doc_clash = "/bin/false";
    try {
        check.run();
        ADD_FAILURE();
    } catch (const common::BaseCustomException& e) {
        // The architecture comes from the result's summary, and vxres is the bare name of the
        // reserved package. The blank at the end of the pattern makes sure the argument stops
        // there.
        EXPECT_NE(std::string(e.what()).find("can not analyse file conflicts: /bin/false x86_64 NOT_FOUND,vxres "),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(stdfs::exists(job.out() / job.result_file().filename()));
    // The checker's own last error line ends the message: the cause is not only in the log.
    const stdfs::path checker = job.root.path() / "checker";
    // Two lines go to standard error, and the message must end with the second one only.
    write_file(checker,
               "#!/bin/sh\necho first >&2\necho 'realpath: /data/x for path: /data/x not in the workspace' >&2\n"
               "exit 1\n");
    stdfs::permissions(checker, stdfs::perms::owner_all);
    // The same object runs a second time; the first failure must not keep it from starting the new
    // program.
    check.depsat_doc_clash = checker.string();
    try {
        check.run();
        ADD_FAILURE();
    } catch (const common::BaseCustomException& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("can not analyse file conflicts: " + checker.string() + " x86_64 "), std::string::npos)
            << what;
        EXPECT_TRUE(what.ends_with(": realpath: /data/x for path: /data/x not in the workspace")) << what;
    }
}

TEST(FileConflictCheck, UbuntuSourceEndsAfterLoading) {
    Job job(base_result(), json::Value(nullptr), "Ubuntu");
    write_file(job.downloads() / "a-1-1.x86_64.rpm", "a");
    FileConflictCheck check = job.check();
    // For another system this path would make run() throw, so a quiet return shows that the solver
    // was not started. The package in the download folder rules out an empty folder as the reason.
    check.depsat_doc_clash = "/nonexistent";
    EXPECT_NO_THROW(check.run());
}

}  // namespace
}  // namespace vx::probe::file_conflict
