// The target selection with a recording stand-in of the solver program (canned
// verdicts) and small repository databases written by the test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/database/connector/sqlite_db_connector.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using probe::testing::LogCapture;
using probe::testing::write_text;
using testing::Row;
using testing::TempDir;

std::string read_text(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

bool contains_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class TargetSelection : public ::testing::Test {
  protected:
    void SetUp() override {
        auto options = testing::options(dir_);
        options.src_base_info.emplace();
        options.src_base_info->set("uuid", "job-1");
        check_ = std::make_unique<SoftwareCheck>(std::move(options));
        check_->src_solv_path = (dir_.path() / "current.solv").string();
        write_text(dir_.path() / "current.solv", "solv");
        store_ = dir_.path() / "store";
        stdfs::create_directories(store_);
        write_text(store_ / "repo.solv", "solv");
    }
    void TearDown() override {
        for (const auto& path : primaries_)
            database::SqliteDBConnector::close(path);
    }

    void add_source(const std::string& name, const std::string& bash_version = "4.2.46") {
        SoftwareCollectData record = testing::source_record(
            name, json::Value{{"Name", name.substr(0, name.find('-'))}, {"Version", bash_version}, {"Release", "34"}});
        check_->src_collect_results.insert_or_assign(name, std::move(record));
    }
    // A primary database in the store; its path is the store's first.
    void primary(const std::vector<Row>& rows, const std::string& extra_sql = "") {
        const std::string path = (store_ / "primary.sqlite").string();
        testing::write_primary(path, rows, extra_sql);
        primaries_.push_back(path);
        check_->dest_data.add_source(store_.string(), store_.string());
    }
    // The solver's stand-in: records its arguments, writes `verdict` as the result (none when
    // empty) and `err` on its error output, and exits with `status`.
    void stand_in(const std::string& verdict, int status = 0, const std::string& err = "") {
        const stdfs::path script = dir_.path() / "solver.sh";
        write_text(dir_.path() / "verdict.json", verdict);
        write_text(dir_.path() / "err.txt", err);
        std::string body =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (dir_.path() / "args").string() + "\n";
        if (!verdict.empty())
            body += "cp " + (dir_.path() / "verdict.json").string() + " \"$2\"\n";
        body += "cat " + (dir_.path() / "err.txt").string() + " >&2\n";
        body += "exit " + std::to_string(status) + "\n";
        write_text(script, body);
        stdfs::permissions(script, stdfs::perms::owner_all);
        check_->depsat_uplift_probe = script.string();
    }
    std::vector<std::string> recorded_args() const {
        std::vector<std::string> out;
        std::istringstream in(read_text(dir_.path() / "args"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    TempDir dir_;
    stdfs::path store_;
    std::vector<std::string> primaries_;
    std::unique_ptr<SoftwareCheck> check_;
};

constexpr const char* kVerdict = R"({
  "src_pre_delete_pkg": {"gone-1.0-1.x86_64": "nothing provides libgone"},
  "src_post_delete_pkg": ["orphan-1.0-1.x86_64", "stranger-1.0-1.x86_64"],
  "src_to_dest_pkg": {"bash-4.2.46-34.el7.x86_64": ["bash-5.1-2.x86_64"],
                      "dnf-4.0-1.x86_64": ["yum-4.0-2.noarch"]},
  "src_to_qzpkgs_pkg": {},
  "dest_extra_install_pkg": ["extra-1.0-1.x86_64"],
  "dest_low_version_pkg": {"libsolv-0.7-1.x86_64": "libsolv-0.6-1.x86_64", "vim-8.0-1.x86_64": "vim-7.0-1.x86_64"}
})";

TEST_F(TargetSelection, SolverCommandVerdictImportAndVersionGuard) {
    for (const char* name : {"gone-1.0-1.x86_64", "orphan-1.0-1.x86_64", "bash-4.2.46-34.el7.x86_64",
                             "dnf-4.0-1.x86_64", "libsolv-0.7-1.x86_64", "vim-8.0-1.x86_64"})
        add_source(name);
    check_->keep_bundles = {"vim-8.0-1.x86_64", "bash-4.2.46-34.el7.x86_64", "absent-1-1.x86_64"};
    primary({});
    stand_in(kVerdict);
    LogCapture log;
    check_->_libsolv_check();

    const std::string result = (dir_.path() / "debug" / "job-1" / "check_result.json").string();
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{"x86_64", result, "NOT_FOUND,vim,bash", *check_->src_solv_path,
                                                         (store_ / "repo.solv").string()}));
    EXPECT_TRUE(contains_line(log.messages("INFO"), check_->depsat_uplift_probe + "\", \"x86_64\", \"" + result +
                                                        "\", \"NOT_FOUND,vim,bash\", \"" + *check_->src_solv_path +
                                                        "\", \"" + (store_ / "repo.solv").string()));
    // the key that matches nothing is dropped with the name the solver wrote
    EXPECT_TRUE(contains_line(log.messages("WARNING"), "can not find stranger-1.0-1.x86_64 in collect results"));
    EXPECT_EQ(check_->libsolv_pre_delete_packages, (std::vector<std::string>{"gone-1.0-1.x86_64"}));
    EXPECT_EQ(check_->check_result.src_pre_delete_pkg(), json::loads(R"(["gone-1.0-1.x86_64"])"));
    EXPECT_EQ(check_->src_residual_pkg, (std::set<std::string>{"orphan-1.0-1.x86_64"}));
    EXPECT_EQ(check_->check_result.dest_extra_install_pkg(), json::loads(R"(["extra-1.0-1.x86_64.rpm"])"));
    EXPECT_EQ(check_->src_reserved_pkg, (std::set<std::string>{"vim-8.0-1.x86_64"}));
    // dnf goes to yum while libsolv gets no newer version: the guard fails the check
    EXPECT_EQ(check_->check_result.summary().result(), "failed");
    const auto& errors = check_->check_result.error_information();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].conflict_details(), "nothing provides libgone");
    EXPECT_EQ(errors[0].level(), CheckResultData::MEDIUM);
    EXPECT_EQ(errors[1].src_pkg(), "dnf-4.0-1.x86_64");
    EXPECT_EQ(errors[1].dest_pkg(), "yum-4.0-2.noarch");
    EXPECT_EQ(errors[1].conflict_details(),
              "low version libsolv: src libsolv-0.7-1.x86_64 target libsolv-0.6-1.x86_64");
    EXPECT_EQ(errors[1].level(), CheckResultData::HIGH);
}

TEST_F(TargetSelection, EarlierResultIsNoVerdict) {
    primary({});
    const stdfs::path old = dir_.path() / "debug" / "job-1" / "check_result.json";
    write_text(old, kVerdict);
    stand_in("", 0);  // exits 0 and writes nothing
    try {
        check_->_libsolv_check();
        FAIL() << "no exception";
    } catch (const common::BaseCustomException& e) {
        EXPECT_TRUE(std::string(e.what()).find("can not analyse upgrade results: ") != std::string::npos) << e.what();
    }
    EXPECT_FALSE(stdfs::exists(old));
}

TEST_F(TargetSelection, EachMessageOfAFailedSolverIsALineOfItsOwn) {
    primary({});
    stand_in("", 1,
             "realpath: /srv/x/a.solv for path: /srv/x/a.solv not in the workspace\n"
             "check repo path /srv/x/a.solv failed\ninit pool failed\n");
    LogCapture log;
    EXPECT_THROW(check_->_libsolv_check(), common::BaseCustomException);
    EXPECT_EQ(log.messages("ERROR"),
              (std::vector<std::string>{"realpath: /srv/x/a.solv for path: /srv/x/a.solv not in the workspace",
                                        "check repo path /srv/x/a.solv failed", "init pool failed"}));
}

TEST_F(TargetSelection, TooManyReservedNamesFailTheCheck) {
    primary({});
    stand_in(kVerdict);
    for (int i = 0; i < 120; ++i) {
        const std::string name = "reserved" + std::to_string(i) + "-1.0-1.x86_64";
        add_source(name);
        check_->keep_bundles.push_back(name);
    }
    EXPECT_THROW(check_->_libsolv_check(), common::BaseCustomException);
    EXPECT_FALSE(stdfs::exists(dir_.path() / "args"));  // the solver never ran
}

TEST_F(TargetSelection, UnparsableVerdictNamesTheFile) {
    primary({});
    stand_in("{not json");
    try {
        check_->_libsolv_check();
        FAIL() << "no exception";
    } catch (const common::BaseCustomException& e) {
        EXPECT_TRUE(std::string(e.what()).find("check_result.json is no valid JSON") != std::string::npos) << e.what();
    }
}

TEST_F(TargetSelection, LowVersionTargetMustExist) {
    add_source("vim-8.0-1.x86_64");
    add_source("nano-3.0-1.x86_64");
    primary({{1, "nano", "x86_64", "0", "2.0", "1", "Packages/nano-2.0-1.x86_64.rpm"}});
    check_->libsolv_check_result.set(
        "dest_low_version_pkg",
        json::loads(R"({"vim-8.0-1.x86_64": "vim-7.0-1.x86_64", "nano-3.0-1.x86_64": "nano-2.0-1.x86_64"})"));
    check_->_analyse_low_version_packages();
    EXPECT_EQ(check_->check_result.dest_low_version_pkg(),
              json::loads(R"([["nano-3.0-1.x86_64", "nano-2.0-1.x86_64.rpm"]])"));
    const auto& errors = check_->check_result.error_information();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].src_pkg(), "vim-8.0-1.x86_64");
    EXPECT_EQ(errors[0].dest_pkg(), "vim-7.0-1.x86_64.rpm");
    EXPECT_TRUE(check_->dest_package_info.contains("nano-2.0-1.x86_64.rpm"));
}

TEST_F(TargetSelection, ExactFileHitMustBeUsable) {
    primary({{1, "foo", "i686", "0", "1.0", "1", "Packages/foo-1.0-1.i686.rpm"},
             {2, "foo", "src", "0", "1.0", "1", "Packages/foo-1.0-1.src.rpm"},
             {3, "bar", "x86_64", "0", "1.0", "1", "Packages/bar-1.0-1.x86_64.rpm"}});
    add_source("old-1.0-1.x86_64");
    check_->package_mapping = json::loads(R"({"old": ["foo-1.0-1.i686", "foo-1.0-1.src"]})");
    EXPECT_FALSE(check_->_check_package_mapping_upgrade(check_->src_collect_results.at("old-1.0-1.x86_64")));
    EXPECT_TRUE(check_->check_result.src_to_dest_pkg().empty());
    check_->package_mapping = json::loads(R"({"old": ["bar-1.0-1.x86_64"]})");
    EXPECT_TRUE(check_->_check_package_mapping_upgrade(check_->src_collect_results.at("old-1.0-1.x86_64")));
    EXPECT_EQ(check_->check_result.src_to_dest_pkg().at(0).dest_pkg(), json::loads(R"(["bar-1.0-1.x86_64.rpm"])"));

    check_->extra_pkg = {"foo-1.0-1.i686", "foo-1.0-1.src.rpm"};
    LogCapture log;
    check_->_add_addition_packages();
    EXPECT_TRUE(check_->check_result.dest_extra_install_pkg().empty());
    EXPECT_EQ(log.messages("ERROR"),
              (std::vector<std::string>{"can not find package for addition: foo-1.0-1.i686",
                                        "can not find package for addition: foo-1.0-1.src.rpm"}));
}

TEST_F(TargetSelection, UbuntuTargetsByNameAndBySourcePackage) {
    primary({{1, "curl", "x86_64", "0", "8.0", "1", "Packages/curl-8.0-1.x86_64.rpm"},
             {2, "libfoo", "x86_64", "0", "2.0", "1", "Packages/libfoo-2.0-1.x86_64.rpm"},
             {3, "foo-tools", "x86_64", "0", "2.0", "1", "Packages/foo-tools-2.0-1.x86_64.rpm"},
             {4, "foo-libs-bin", "x86_64", "0", "9.0", "1", "Packages/foo-libs-bin-9.0-1.x86_64.rpm"},
             {5, "fox", "x86_64", "0", "9.0", "1", "Packages/fox-9.0-1.x86_64.rpm"}},
            "UPDATE packages SET rpm_sourcerpm = 'foo-2.0-1.src.rpm' WHERE pkgKey IN (2, 3);"
            "UPDATE packages SET rpm_sourcerpm = 'foo-libs-9.0-1.src.rpm' WHERE pkgKey = 4;"
            "UPDATE packages SET rpm_sourcerpm = 'f_o-9.0-1.src.rpm' WHERE pkgKey = 5;");
    for (const char* key : {"curl:amd64", "libfoo1:amd64", "underscored"})
        check_->src_collect_results.insert_or_assign(key, SoftwareCollectData(key));
    check_->package_mapping = json::loads(R"({"libfoo1": ["foo"], "underscored": ["f_x"]})");
    LogCapture log;
    check_->_check_for_ubuntu();
    const auto& pairs = check_->check_result.src_to_dest_pkg();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].src_pkg(), "curl");
    EXPECT_EQ(pairs[0].dest_pkg(), json::loads(R"(["curl-8.0-1.x86_64.rpm"])"));
    // foo-libs is newer but is another source package
    EXPECT_EQ(pairs[1].src_pkg(), "libfoo1");
    EXPECT_EQ(pairs[1].dest_pkg(), json::loads(R"(["libfoo-2.0-1.x86_64.rpm", "foo-tools-2.0-1.x86_64.rpm"])"));
    // "_" is no wildcard: f_x does not find f_o
    EXPECT_EQ(check_->src_residual_pkg, (std::set<std::string>{"underscored"}));
    EXPECT_TRUE(contains_line(log.messages("INFO"),
                              "libfoo1 -> foo: upgrade to ['libfoo-2.0-1.x86_64.rpm', 'foo-tools-2.0-1.x86_64.rpm']"));
}

TEST_F(TargetSelection, QzpkgsLowerReleaseIsNotTakenAndTargetsListedOnce) {
    const stdfs::path qz = dir_.path() / "qz";
    stdfs::create_directories(qz);
    const std::string path = (qz / "primary.sqlite").string();
    testing::write_primary(path, {{1, "tool", "x86_64", "0", "1.0", "3", "Packages/tool-1.0-3.x86_64.rpm"}},
                           "CREATE TABLE obsoletes (name TEXT, flags TEXT, epoch TEXT, version TEXT, release TEXT,"
                           " pkgKey INTEGER);"
                           "INSERT INTO obsoletes VALUES ('tool', 'LT', '0', '1.0', NULL, 1);");
    primaries_.push_back(path);
    check_->dest_qzpkgs_data.add_source(qz.string(), qz.string());
    SoftwareCollectData record = testing::source_record(
        "tool-1.0-5.x86_64", json::Value{{"Name", "tool"}, {"Epoch", "0"}, {"Version", "1.0"}, {"Release", "5"}});
    check_->src_collect_results.insert_or_assign("tool-1.0-5.x86_64", std::move(record));
    check_->check_result.add_src_post_delete_pkg("tool-1.0-5.x86_64");
    check_->_check_qzpkgs();
    EXPECT_TRUE(check_->check_result.src_to_qzpkgs_pkg().empty());

    const std::vector<SoftwareCheck::TargetEntry> twice{{"tool-1.0-5.x86_64", "tool-1.0-3.x86_64.rpm", 1, path},
                                                        {"tool-1.0-5.x86_64", "tool-1.0-3.x86_64.rpm", 1, path}};
    check_->_collect_qzpkgs_info(twice);
    ASSERT_EQ(check_->check_result.src_to_qzpkgs_pkg().size(), 1u);
    EXPECT_EQ(check_->check_result.src_to_qzpkgs_pkg()[0].dest_pkg(), json::loads(R"(["tool-1.0-3.x86_64.rpm"])"));
}

TEST_F(TargetSelection, PlannedPackageWithoutASafeAddressIsAFinding) {
    // A location with a line break would put an address of the metadata's choosing into the
    // download list; a planned package that no database holds has no address at all.
    primary({{1, "glibc", "x86_64", "0", "2.38", "1", "Packages/glibc-2.38-1.x86_64.rpm\nhttp://127.0.0.1:9/evil.rpm"},
             {2, "tool", "x86_64", "0", "1.0", "3", "Packages/tool-1.0-3.x86_64.rpm"}});
    for (const char* name : {"evil.rpm", "tool-1.0-3.x86_64.rpm", "gone-1.0-1.noarch.rpm"})
        check_->check_result.add_dest_extra_install_pkg(name);
    check_->_collect_upgrade_package_urls();

    const auto& urls = check_->check_result.dest_pkg_url();
    ASSERT_NE(urls.find("tool-1.0-3.x86_64.rpm"), nullptr);
    EXPECT_EQ(urls.find("evil.rpm"), nullptr);
    EXPECT_EQ(urls.find("gone-1.0-1.noarch.rpm"), nullptr);
    std::set<std::string> findings;
    for (const outcome::ErrorInformation& info : check_->check_result.error_information()) {
        EXPECT_EQ(info.level(), CheckResultData::HIGH) << info.dest_pkg();
        const std::string details = info.conflict_details().get<std::string>();
        EXPECT_TRUE(details.starts_with("no download address: ")) << details;
        findings.insert(info.dest_pkg());
    }
    EXPECT_EQ(findings, (std::set<std::string>{"evil.rpm", "gone-1.0-1.noarch.rpm"}));
    EXPECT_EQ(check_->check_result.summary().result(), "failed");
}

TEST_F(TargetSelection, ResultFilesModesAndUpgradeList) {
    check_->check_result.dest_low_version_pkg() = json::loads(R"([["a", " x-1-1.noarch.rpm"], ["b", "x-1-1.noarch"]])");
    check_->rpm_deps = json::loads(R"(["rpm-4.16-1.x86_64.rpm", "rpm-libs-4.16-1.x86_64.rpm"])");
    const stdfs::path out = dir_.path() / "out" / "job-1";
    stdfs::create_directories(out);
    write_text(out / "upgrade-job-1.json", "old");
    stdfs::permissions(out / "upgrade-job-1.json", stdfs::perms(0666));
    check_->_write_result();
    EXPECT_EQ(read_text(out / "upgrade-job-1.json"),
              R"({"reserved_rpm":[],"deleted_rpm":[],"swap_rpm_source":["centos-logos","centos-release"],)"
              R"("swap_rpm_target":["Tessarion-logos","Tessarion-release"],"low_version_rpm":["x-1-1.noarch"],)"
              R"("cleaned_rpm":[]})");
    EXPECT_EQ(read_text(out / "rpm_dep-job-1.txt"), "rpm-4.16-1.x86_64.rpm\nrpm-libs-4.16-1.x86_64.rpm");
    for (const stdfs::path& file :
         {out / "check_result-job-1.json", out / "upgrade-job-1.json", out / "rpm_dep-job-1.txt",
          dir_.path() / "debug" / "job-1" / "extract_install_info-job-1.json",
          dir_.path() / "debug" / "job-1" / "dest_collect_result-job-1.json"}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
    }
    EXPECT_EQ(read_text(dir_.path() / "debug" / "job-1" / "extract_install_info-job-1.json"), "{}");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(out))
        ++entries;
    EXPECT_EQ(entries, 3u);  // no temporary file left beside them
}

TEST_F(TargetSelection, TargetRecordsFileMadeAheadIsTheOneWrittenInTurn) {
    const auto record = [](const std::string& name, const std::string& text) {
        SoftwareCollectData r(name);
        r.set("pkg_info", json::Value::object({{"name", text}, {"note", "caf\xc3\xa9 \"q\"\n"}}));
        return r;
    };
    const stdfs::path file = dir_.path() / "debug" / "job-1" / "dest_collect_result-job-1.json";
    check_->dest_package_info.insert_or_assign("b-1-1.noarch.rpm", record("b-1-1.noarch.rpm", "b"));
    check_->dest_package_info.insert_or_assign("a-1-1.noarch.rpm", record("a-1-1.noarch.rpm", "a"));
    check_->_write_result();
    const std::string in_turn = read_text(file);
    EXPECT_NE(in_turn.find("\"b-1-1.noarch.rpm\""), std::string::npos);

    check_->_begin_dest_records_text();
    check_->_write_result();
    EXPECT_EQ(read_text(file), in_turn);

    // A record recorded after the text was begun: the file is written in turn, with it.
    check_->_begin_dest_records_text();
    check_->dest_package_info.insert_or_assign("c-1-1.noarch.rpm", record("c-1-1.noarch.rpm", "c"));
    check_->_write_result();
    const std::string with_c = read_text(file);
    EXPECT_NE(with_c.find("\"c-1-1.noarch.rpm\""), std::string::npos);
    EXPECT_EQ(with_c.substr(0, in_turn.size() - 2), in_turn.substr(0, in_turn.size() - 2));
}

TEST_F(TargetSelection, DeleteReasonsFollowTheFourPasses) {
    check_->dnf_remove_packages = {"d"};
    check_->kernel_packages = {"k"};
    check_->check_result.add_delete_pkg_reason("c", "config pre delete package");
    check_->check_result.add_src_pre_delete_pkg(json::loads(R"(["d", "c"])"));
    check_->check_result.add_src_post_delete_pkg(json::loads(R"(["d", "k", "p"])"));
    check_->check_result.dest_low_version_pkg() = json::loads(R"([["p", "p-1-1.x86_64.rpm"], ["z", "z-1.rpm"]])");
    check_->check_result.add_require_missing("libx", "d", "x-1-1.x86_64");
    check_->check_result.add_require_missing("liby", "z", "y-1-1.x86_64");
    check_->_add_delete_pkg_reason();
    EXPECT_EQ(check_->check_result.src_delete_pkg_reason(), json::loads(R"({
        "c": "config pre delete package; pre delete",
        "d": "dnf removed; pre delete; require_missing",
        "k": "clear environment",
        "p": "clear environment, not found update pkg; low version: p-1-1.x86_64.rpm"})"));
}

TEST_F(TargetSelection, BusinessSoftwareGradesTheErrors) {
    for (const char* name : {"biz-1-1.x86_64", "lib-1-1.x86_64", "res-1-1.x86_64", "kernel-3.10-1.x86_64"})
        add_source(name);
    check_->src_collect_results.at("biz-1-1.x86_64").add_rpm_requires("libneeded", "lib-1-1.x86_64");
    check_->src_collect_results.at("res-1-1.x86_64").add_rpm_requires("libgone", "nothing-1-1.x86_64");
    primary({});
    check_->business_packages = {"biz-1-1.x86_64"};
    check_->src_residual_pkg = {"lib-1-1.x86_64", "res-1-1.x86_64"};
    check_->kernel_packages = {"kernel-3.10-1.x86_64"};
    check_->check_result.add_error_information({.src_pkg_name = "lib-1-1.x86_64", .conflict_details = "broken"});
    LogCapture log;
    check_->_check_business_software();
    EXPECT_EQ(check_->check_result.summary().result(), "failed");
    EXPECT_TRUE(contains_line(log.messages("ERROR"), "check results failed, because conflicts: lib-1-1.x86_64"));
    EXPECT_EQ(check_->dnf_remove_packages, (std::set<std::string>{"res-1-1.x86_64"}));
    EXPECT_EQ(check_->check_result.src_pre_delete_pkg(), json::loads(R"(["lib-1-1.x86_64"])"));
    EXPECT_EQ(check_->check_result.src_post_delete_pkg(), json::loads(R"(["kernel-3.10-1.x86_64", "res-1-1.x86_64"])"));
    const auto& errors = check_->check_result.error_information();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].level(), CheckResultData::HIGH);
    EXPECT_EQ(errors[1].src_pkg(), "res-1-1.x86_64");
    EXPECT_EQ(errors[1].conflict_type(), "require_missing");
    EXPECT_EQ(errors[1].level(), CheckResultData::LOW);
}

TEST_F(TargetSelection, FileAndProvideConflicts) {
    SoftwareCollectData src = testing::source_record("old-1-1.x86_64", json::Value::object(), {"foo = 1.0", "libfoo"},
                                                     {"/usr/lib/foo", "/etc/a", "/etc/b"});
    SoftwareCollectData dest("new-2-1.x86_64.rpm");
    dest.get("files") = json::loads(R"(["/usr/lib/foo.so", "/etc/b", "/etc/a"])");
    dest.get("pkgfile_offers") = json::loads(
        R"([["foo", {"epoch": [], "version": ["2", "0"], "release": []}], ["foolib", {"epoch": [], "version": [], "release": []}]])");
    check_->src_collect_results.insert_or_assign("old-1-1.x86_64", src);
    check_->dest_package_info.insert_or_assign("new-2-1.x86_64.rpm", dest);
    check_->src_residual_pkg = {"old-1-1.x86_64", "norecord"};
    check_->_check_conflict_pkg();
    check_->_check_provide_provide_conflict(src, dest);
    const auto& errors = check_->check_result.error_information();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].conflict_details(), "/etc/a,/etc/b");
    EXPECT_EQ(errors[0].conflict_type(), "file_conflict");
    EXPECT_EQ(errors[1].conflict_details(), "src provide: foo = 1, dest conflict: foo = 2.0; ");
}

// Kernel rows in a second repository's primary database; its path.
std::string second_primary(const stdfs::path& dir, const std::vector<Row>& rows) {
    stdfs::create_directories(dir);
    const std::string path = (dir / "primary.sqlite").string();
    testing::write_primary(path, rows);
    return path;
}

TEST_F(TargetSelection, KernelAlreadyPlannedIsNotSearched) {
    primary({{1, "kernel", "x86_64", "0", "5.10", "1", "Packages/kernel-5.10-1.x86_64.rpm"},
             {2, "kernel", "x86_64", "0", "6.1", "1", "Packages/kernel-6.1-1.x86_64.rpm"}});
    check_->check_result.add_src_to_dest_pkg("kernel-3.10-1.x86_64", "kernel-5.10-1.x86_64.rpm");
    check_->_collect_dest_package_info("kernel-5.10-1.x86_64.rpm", 1, primaries_[0]);
    LogCapture log;
    check_->_check_kernel();
    EXPECT_TRUE(check_->check_result.dest_extra_install_pkg().empty());
    EXPECT_EQ(log.messages("INFO"), (std::vector<std::string>{"check package for kernel"}));
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(TargetSelection, KernelPlannedWithoutRecordOrOnlyKernelCoreIsSearched) {
    // a second repository in the store beside the first
    primaries_.push_back(second_primary(
        store_ / "second", {{7, "kernel", "aarch64", "0", "7.0", "1", "Packages/kernel-7.0-1.aarch64.rpm"},
                            {8, "kernel", "x86_64", "0", "6.1", "1", "Packages/kernel-6.1-1.x86_64.rpm"}}));
    primary({{1, "kernel-core", "x86_64", "0", "9.0", "1", "Packages/kernel-core-9.0-1.x86_64.rpm"},
             {2, "kernel", "x86_64", "0", "5.10", "1", "Packages/kernel-5.10-1.x86_64.rpm"}});
    ASSERT_EQ(check_->dest_data.find_file_by_suffix(DestDatabaseOperate::PRIMARY_SQLITE).size(), 2u);
    // kernel-core is planned with its record; a kernel file name is planned without one
    check_->check_result.add_src_to_dest_pkg("kernel-3.10-1.x86_64", "kernel-core-9.0-1.x86_64.rpm");
    check_->_collect_dest_package_info("kernel-core-9.0-1.x86_64.rpm", 1, primaries_.back());
    check_->check_result.add_dest_extra_install_pkg("kernel-5.10-1.x86_64.rpm");
    LogCapture log;
    check_->_check_kernel();
    // the aarch64 row is newest but of another architecture; 6.1 comes from the second repository
    EXPECT_EQ(check_->check_result.dest_extra_install_pkg(),
              json::loads(R"(["kernel-5.10-1.x86_64.rpm", "kernel-6.1-1.x86_64.rpm"])"));
    EXPECT_TRUE(contains_line(log.messages("INFO"), "add extract install pkg kernel-6.1-1.x86_64.rpm"));
    ASSERT_NE(check_->dest_package_info.find("kernel-6.1-1.x86_64.rpm"), nullptr);
    EXPECT_EQ(check_->dest_package_info.size(), 2u);
}

TEST_F(TargetSelection, KernelOfNoarchCountsAndNoUsableKernelIsOneError) {
    primary({{1, "kernel", "noarch", "0", "1.0", "1", "Packages/kernel-1.0-1.noarch.rpm"},
             {2, "kernel", "src", "0", "2.0", "1", "Packages/kernel-2.0-1.src.rpm"}});
    check_->_check_kernel();
    EXPECT_EQ(check_->check_result.dest_extra_install_pkg(), json::loads(R"(["kernel-1.0-1.noarch.rpm"])"));

    for (const std::vector<Row>& rows : {std::vector<Row>{}, std::vector<Row>{{2, "kernel", "src", "0", "2.0", "1",
                                                                               "Packages/kernel-2.0-1.src.rpm"}}}) {
        TempDir other;
        auto options = testing::options(other);
        options.src_base_info.emplace();
        options.src_base_info->set("uuid", "job-2");
        SoftwareCheck check(std::move(options));
        const std::string path = second_primary(other.path() / "store", rows);
        check.dest_data.add_source((other.path() / "store").string(), (other.path() / "store").string());
        LogCapture log;
        check._check_kernel();
        database::SqliteDBConnector::close(path);
        EXPECT_TRUE(check.check_result.dest_extra_install_pkg().empty());
        EXPECT_EQ(log.messages("ERROR"), (std::vector<std::string>{"can not find package kernel"}));
    }
}

}  // namespace
}  // namespace vx::probe::check
