/*
 * Checks how CommonAttribute fills itself from a database folder laid out as system, architecture
 * and kind, against a small tree built afresh for each fixture test. set_config stores the names
 * first and then looks up four database files and one folder for the pair of systems. A missing
 * database throws and leaves the later fields as they were, while a missing pair folder only makes
 * the result false. shared_trait is checked apart from this, for handing out one and the same
 * record.
 */
#include "uplift_probe/component/common_attribute.hpp"

#include <gtest/gtest.h>

#include "common/exception.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

using testing::TempDir;
using testing::write_text;
namespace stdfs = std::filesystem;

class CommonAttributeTest : public ::testing::Test {
  protected:
    void add_db(const std::string& os, const std::string& kind) {
        // The files are empty because only their location matters here, for example
        // centos7.9/x86_64/primary/primary.sqlite below db.
        write_text(db / os / "x86_64" / kind / (kind + ".sqlite"), "");
    }
    std::string path(const std::string& os, const std::string& kind) {
        return (db / os / "x86_64" / kind / (kind + ".sqlite")).string();
    }
    void SetUp() override {
        for (const char* os : {"centos7.9", "Tessarion22.03-LTS"}) {
            add_db(os, "primary");
            add_db(os, "filelists");
        }
        // The pair folder is named source, hyphen, target, and is the fifth location that
        // set_config looks for.
        stdfs::create_directories(db / "centos7.9-Tessarion22.03-LTS");
    }
    // tmp has to stay declared before db, since members are initialised in order of declaration
    // and db is built from tmp.
    TempDir tmp;
    stdfs::path db = tmp / "database_2.0.0.630";
};

TEST_F(CommonAttributeTest, NewRecordIsEmpty) {
    const CommonAttribute record;
    for (const std::string* field :
         {&record.src_os_name, &record.target_os_name, &record.os_arch, &record.src_os_primary_path,
          &record.target_os_primary_path, &record.src_os_filelists_path, &record.target_os_filelists_path,
          &record.source_file_dir}) {
        EXPECT_TRUE(field->empty());
    }
    EXPECT_TRUE(record.src_os_file_content.empty());
    EXPECT_TRUE(record.target_os_file_content.empty());
    EXPECT_TRUE(record.diff_os_file_content.empty());
    EXPECT_FALSE(record.batch);
}

TEST_F(CommonAttributeTest, SetConfigFindsTheFiveLocations) {
    CommonAttribute record;
    // An entry placed beforehand shows that set_config leaves the file contents alone instead of
    // resetting them.
    record.src_os_file_content["kept"] = 1;
    EXPECT_TRUE(record.set_config("centos7.9", "Tessarion22.03-LTS", "x86_64", false, db));
    EXPECT_EQ(record.src_os_primary_path, path("centos7.9", "primary"));
    EXPECT_EQ(record.target_os_primary_path, path("Tessarion22.03-LTS", "primary"));
    EXPECT_EQ(record.src_os_filelists_path, path("centos7.9", "filelists"));
    EXPECT_EQ(record.target_os_filelists_path, path("Tessarion22.03-LTS", "filelists"));
    EXPECT_EQ(record.source_file_dir, (db / "centos7.9-Tessarion22.03-LTS").string());
    EXPECT_EQ(record.src_os_file_content["kept"], 1);

    // Only the target name changes; the paths found earlier are not looked up again and still
    // belong to the old target.
    record.set_hardware_config("Other");
    EXPECT_EQ(record.target_os_name, "Other");
    EXPECT_EQ(record.target_os_primary_path, path("Tessarion22.03-LTS", "primary"));
}

TEST_F(CommonAttributeTest, MissingPairFolderIsFalseNotAnError) {
    stdfs::remove(db / "centos7.9-Tessarion22.03-LTS");
    CommonAttribute record;
    // The false result comes after the other fields were set: batch and the last database path
    // already hold their new values.
    EXPECT_FALSE(record.set_config("centos7.9", "Tessarion22.03-LTS", "x86_64", true, db));
    EXPECT_TRUE(record.batch);
    EXPECT_EQ(record.target_os_filelists_path, path("Tessarion22.03-LTS", "filelists"));
}

TEST_F(CommonAttributeTest, FailingLookupKeepsTheLaterFields) {
    CommonAttribute record;
    record.target_os_filelists_path = "before";
    record.source_file_dir = "before";
    // The target's filelists lookup is the last of the four databases. Removing just that folder
    // lets the first three paths be stored, then the throw leaves that field and source_file_dir
    // at "before". A caller that catches the exception therefore holds a half-updated record.
    stdfs::remove_all(db / "Tessarion22.03-LTS/x86_64/filelists");
    EXPECT_THROW(record.set_config("centos7.9", "Tessarion22.03-LTS", "x86_64", true, db), common::BaseCustomException);
    EXPECT_EQ(record.src_os_name, "centos7.9");
    EXPECT_TRUE(record.batch);
    EXPECT_EQ(record.src_os_primary_path, path("centos7.9", "primary"));
    EXPECT_EQ(record.target_os_primary_path, path("Tessarion22.03-LTS", "primary"));
    EXPECT_EQ(record.src_os_filelists_path, path("centos7.9", "filelists"));
    EXPECT_EQ(record.target_os_filelists_path, "before");
    EXPECT_EQ(record.source_file_dir, "before");
}

TEST_F(CommonAttributeTest, SameSourceAndTarget) {
    stdfs::create_directories(db / "centos7.9-centos7.9");
    CommonAttribute record;
    // Equal names are no special case: the pair folder is then centos7.9-centos7.9 and both sides
    // share one database.
    EXPECT_TRUE(record.set_config("centos7.9", "centos7.9", "x86_64", false, db));
    EXPECT_EQ(record.src_os_primary_path, record.target_os_primary_path);
    EXPECT_EQ(record.source_file_dir, (db / "centos7.9-centos7.9").string());
}

TEST_F(CommonAttributeTest, CheckPaths) {
    // An empty list passes, as there is nothing in it that could be missing.
    EXPECT_TRUE(CommonAttribute::_check_paths({}));
    // The link itself exists but its target does not. The check follows links, so one such path
    // makes the whole list fail.
    stdfs::create_symlink(tmp / "nowhere", tmp / "dangling");
    EXPECT_FALSE(CommonAttribute::_check_paths({db.string(), (tmp / "dangling").string()}));
    EXPECT_TRUE(CommonAttribute::_check_paths({db.string(), path("centos7.9", "primary")}));
}

TEST(SharedTrait, IsOneRecord) {
    // Comparing addresses, not contents, proves that both calls refer to the same object, so a
    // change made through one is seen through the other.
    EXPECT_EQ(&shared_trait(), &shared_trait());
}

}  // namespace
}  // namespace vx::probe
