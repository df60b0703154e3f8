// The split of the installed packages into application and official packages, against the
// sample knowledge database of data/knowledge placed in a temporary root.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/check/check_test_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/database/knowledge/knowledge_test_support.hpp"

namespace vx::probe::check {
namespace {

namespace json = base::json;
namespace stdfs = std::filesystem;
using probe::testing::LogCapture;
using testing::TempDir;

// The local database handler is reached through a relay and not owned by the fixture, so each case
// points it at its own sample root and gives the former root back at the end. Otherwise a later
// user of the handler would look in the root of a finished case.
class Classification : public ::testing::Test {
  protected:
    void SetUp() override {
        auto options = testing::options(dir_);
        // The base info is optional, so it needs a value before an entry can be set, and it must
        // be complete before the options are moved into the check.
        options.src_base_info.emplace();
        options.src_base_info->set("uuid", "job-1");
        check_ = std::make_unique<SoftwareCheck>(std::move(options));
        // Read before the next line replaces it; TearDown has no other source for the old root.
        saved_root_ = handler().database_dir();
        handler().set_database_dir(knowledge_.root());
    }
    void TearDown() override { handler().set_database_dir(saved_root_); }

    static knowledge::LocalDbHandler& handler() {
        return knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
    }
    // `name` "" leaves the record without a "Name" entry.
    void add(const std::string& key, const std::string& name, const std::vector<std::string>& files) {
        json::Value info = json::Value::object();
        if (!name.empty())
            info["Name"] = name;
        // Adding a key a second time replaces its record.
        check_->src_collect_results.insert_or_assign(key, testing::source_record(key, info, {}, files));
    }
    // Gives "" when nothing was logged, so a comparison fails normally instead of calling back()
    // on an empty vector.
    std::string last_info(const LogCapture& log) const {
        const auto lines = log.messages("INFO");
        return lines.empty() ? std::string() : lines.back();
    }

    // Members are destroyed in reverse order: the check goes first, then the folder its options
    // were built from, and the sample root last.
    knowledge::testing::SampleKnowledge knowledge_;
    TempDir dir_;
    stdfs::path saved_root_;
    std::unique_ptr<SoftwareCheck> check_;
};

// The two lists are independent: bash is in both, glibc only in the official one, mytool only in
// the application one. acme-server comes last though its key sorts first, because the lists keep
// the order in which the packages were added.
TEST_F(Classification, ApplicationAndOfficialPackages) {
    add("bash-4.2.46-34.el7.x86_64", "bash", {"/usr/bin/bash", "/usr/sbin/bashbug", "/etc/bashrc"});
    add("glibc-2.17-317.el7.x86_64", "glibc", {"/usr/lib64/libc.so.6", "/etc/ld.so.conf"});
    add("mytool-1.0-1.x86_64", "mytool", {"/binaries/tool"});
    // no short name: the command database lists acme-server-3.1-2.el7.x86_64.rpm
    add("acme-server-3.1-2.el7.x86_64", "", {"/opt/acme/server"});
    // In neither list: it has no file in a folder of executables and no database lists it.
    add("local-1.0-1.x86_64", "", {"/usr/share/local/readme"});
    LogCapture log;
    check_->_classification();
    // once although two of bash's files are in folders of executables; /binaries counts as /bin
    EXPECT_EQ(check_->application_packages,
              (std::vector<std::string>{"bash-4.2.46-34.el7.x86_64", "mytool-1.0-1.x86_64"}));
    EXPECT_EQ(check_->official_packages,
              (std::vector<std::string>{"bash-4.2.46-34.el7.x86_64", "glibc-2.17-317.el7.x86_64",
                                        "acme-server-3.1-2.el7.x86_64"}));
    EXPECT_EQ(log.messages("INFO").front(), "classification ...");
    EXPECT_EQ(last_info(log), "official packages: 3, application packages: 2");
}

// A record with a short name gets no second try by package file name. The same key without a name
// is official in the case above.
TEST_F(Classification, ShortNameIsLookedUpInThePrimaryDatabaseOnly) {
    // the command database lists this package file, but its short name is unknown
    add("acme-server-3.1-2.el7.x86_64", "acme-unknown", {"/usr/bin/acme-server"});
    check_->_classification();
    EXPECT_TRUE(check_->official_packages.empty());
    EXPECT_EQ(check_->application_packages, (std::vector<std::string>{"acme-server-3.1-2.el7.x86_64"}));
}

TEST_F(Classification, UnusableKnowledgeDatabaseIsCaughtAndClassificationGoesOn) {
    // The folder test needs no database, so bash still becomes an application package, while
    // neither of the two known names becomes official.
    stdfs::remove(knowledge_.root() / "centos7.9" / "x86_64" / "primary" / "primary.sqlite");
    add("bash-4.2.46-34.el7.x86_64", "bash", {"/usr/bin/bash"});
    add("glibc-2.17-317.el7.x86_64", "glibc", {"/usr/lib64/libc.so.6"});
    LogCapture log;
    EXPECT_NO_THROW(check_->_classification());
    EXPECT_TRUE(check_->official_packages.empty());
    EXPECT_EQ(check_->application_packages, (std::vector<std::string>{"bash-4.2.46-34.el7.x86_64"}));
    EXPECT_EQ(last_info(log), "official packages: 0, application packages: 1");
    // The failure shows at neither of these levels; what remains visible is the count of 0 in the
    // summary.
    EXPECT_TRUE(log.messages("ERROR").empty());
    EXPECT_TRUE(log.messages("WARNING").empty());
}

// The summary line is written even when there is nothing to classify.
TEST_F(Classification, NoPackages) {
    LogCapture log;
    check_->_classification();
    EXPECT_TRUE(check_->official_packages.empty());
    EXPECT_TRUE(check_->application_packages.empty());
    EXPECT_EQ(last_info(log), "official packages: 0, application packages: 0");
}

}  // namespace
}  // namespace vx::probe::check
