// SoftwareAnalyse: the per-package section of a compatibility report from a
// small table of dependency records, with the software's target package from
// a small knowledge database.

#include "uplift_probe/analyse/software_analyse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uplift_probe/analyse/analyse_test_support.hpp"

namespace vx::probe::analyse {
namespace {

using base::json::Value;
using testing::SmallKnowledge;

// Takes the source before the target, while the Args fields are set with the target first; mixing
// up the two strings would still compile. Fields not named here keep their defaults, so a record
// carries no interface findings until a test adds them.
SubDependentData record(const std::string& name, const std::string& src, const std::string& target,
                        const std::string& type = "rpm_require") {
    return SubDependentData(
        SubDependentData::Args{.name = name, .dep_type = type, .target_package = target, .src_package = src});
}

class SoftwareAnalyseTest : public ::testing::Test {
  protected:
    // Only the target database gets a row. The tests therefore find a target package for bash and
    // none for other software.
    void SetUp() override {
        db.sql(SmallKnowledge::TGT,
               "INSERT INTO packages (pkgKey, name, arch, version, release, location_href) VALUES"
               " (1, 'bash', 'x86_64', '5.2', '1', 'Packages/bash-5.2-1.x86_64.rpm');");
    }
    SmallKnowledge db;
};

TEST_F(SoftwareAnalyseTest, GroupsConclusionsAndSuggestions) {
    std::vector<SubDependentData> result;
    result.push_back(record("libc.so.6", "glibc-2.17-1.x86_64.rpm", "glibc-2.34-1.x86_64.rpm"));
    // Shares its source and target package with the records before and after it, so the three form
    // one group. Its Java finding alone raises that group to "check needed", and the clean libdl
    // record that follows must not reset it.
    result.push_back(record("libm.so.6", "glibc-2.17-1.x86_64.rpm", "glibc-2.34-1.x86_64.rpm"));
    result.back().java_interface = Value::array({"changed"});
    result.push_back(record("libdl.so.2", "glibc-2.17-1.x86_64.rpm", "glibc-2.34-1.x86_64.rpm"));
    // A record with one side empty makes a "missing" group whichever side it is. The suggestions
    // differ: libx, without a target, is listed as missing, while liby, without a source, has its
    // target listed under use_qz.
    result.push_back(record("libx.so.1", "libx-1-1.x86_64.rpm", ""));
    result.push_back(record("liby.so.1", "", "liby-1-1.x86_64.rpm"));
    // The target "reserved" stands for no package file. The group keeps level 5 even with a C
    // interface finding, and "reserved" must not turn up among the suggested packages.
    result.push_back(record("liba.so.1", "a-1-1.x86_64.rpm", "reserved"));
    result.back().c_interface = Value::array({Value::array({"changed", "f"})});
    // With neither side known there is nothing to group by, so this record lands in the
    // unrecognized section.
    result.push_back(record("unknown", "", ""));
    // Two jar records show that the later one replaces the earlier: java_interface ends up in
    // jdk() and java_dependency in java(), each with the "last" value only. Although their
    // packages are empty too, they are not counted as unrecognized.
    for (const char* jar : {"first", "last"}) {
        result.push_back(record("app.jar", "", "", "jar"));
        result.back().java_interface = Value::array({std::string(jar) + "-interface"});
        result.back().java_dependency = Value::array({std::string(jar) + "-dependency"});
    }

    const SoftwareReportData package = SoftwareAnalyse::gen_package_data_of(result, "bash-5.1.8-6.x86_64");

    EXPECT_EQ(package.src_pkg(), "bash-5.1.8-6.x86_64");
    EXPECT_EQ(package.target_pkg(), "bash-5.2-1.x86_64.rpm");
    // Groups are expected in the order in which their first record was added, not sorted by name
    // or level.
    const struct {
        const char* package_name;
        const char* target_package_name;
        std::int64_t level;
        const char* conclusion;
        std::size_t records;
    } groups[] = {
        {"glibc-2.17-1.x86_64.rpm", "glibc-2.34-1.x86_64.rpm", 2, "check needed", 3},
        {"libx-1-1.x86_64.rpm", "", 1, "missing", 1},
        {"", "liby-1-1.x86_64.rpm", 1, "missing", 1},
        {"a-1-1.x86_64.rpm", "reserved", 5, "version unchange", 1},
    };
    // Guards the indexing below, which would run past the end if a group were lost.
    ASSERT_EQ(package.dep_package().size(), std::size(groups));
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        const SoftwareAnalyseResult& group = package.dep_package()[i];
        EXPECT_EQ(group.package_name(), groups[i].package_name) << i;
        EXPECT_EQ(group.target_package_name(), groups[i].target_package_name) << i;
        EXPECT_EQ(group.conclusion_level(), groups[i].level) << i;
        EXPECT_EQ(group.conclusion(), groups[i].conclusion) << i;
        EXPECT_EQ(group.sub_dep().size(), groups[i].records) << i;
    }
    ASSERT_EQ(package.unrecognized().size(), 1u);
    const SoftwareAnalyseResult& other = package.unrecognized()[0];
    EXPECT_EQ(other.package_name(), "other");
    EXPECT_EQ(other.target_package_name(), "other");
    EXPECT_EQ(other.conclusion(), "check needed");
    // Unrecognized records share one group named "other" with the fixed level 999, outside the
    // levels 1, 2 and 5 seen above.
    EXPECT_EQ(other.conclusion_level(), 999);
    ASSERT_EQ(other.sub_dep().size(), 1u);
    EXPECT_EQ(other.sub_dep()[0]["name"], "unknown");
    EXPECT_EQ(package.jdk(), Value::array({"last-interface"}));
    EXPECT_EQ(package.java(), Value::array({"last-dependency"}));
    // glibc appears once although three records point to it.
    EXPECT_EQ(package.suggestion().use_qz(), Value::array({"glibc-2.34-1.x86_64.rpm", "liby-1-1.x86_64.rpm"}));
    EXPECT_EQ(package.suggestion().missing(), Value::array({"libx-1-1.x86_64.rpm"}));
    // The reserved group's C/C++ findings still make the software a rebuild candidate.
    EXPECT_EQ(package.suggestion().rebuild(), Value::array({"bash-5.1.8-6.x86_64"}));
}

TEST_F(SoftwareAnalyseTest, EmptyResults) {
    const struct {
        const char* software_name;
        const char* target_pkg;
        bool rebuild;
    } cases[] = {
        {"bash-5.1.8-6.x86_64", "bash-5.2-1.x86_64.rpm", false},
        {"zsh-5.8-1.x86_64", "", false},
        {"foo-1.0", "", false},
        {"/opt/app", "", false},
        {"bash-5.1.8-6.src.rpm", "bash-5.2-1.x86_64.rpm", true},
    };
    for (const auto& c : cases) {
        std::vector<SubDependentData> none;
        const SoftwareReportData package = SoftwareAnalyse::gen_package_data_of(none, c.software_name);
        EXPECT_EQ(package.target_pkg(), c.target_pkg) << c.software_name;
        EXPECT_TRUE(package.dep_package().empty()) << c.software_name;
        EXPECT_TRUE(package.unrecognized().empty()) << c.software_name;
        EXPECT_TRUE(package.jdk().empty()) << c.software_name;
        EXPECT_TRUE(package.suggestion().use_qz().empty()) << c.software_name;
        EXPECT_TRUE(package.suggestion().missing().empty()) << c.software_name;
        EXPECT_EQ(package.suggestion().rebuild(), c.rebuild ? Value::array({c.software_name}) : Value::array())
            << c.software_name;
    }
}

}  // namespace
}  // namespace vx::probe::analyse
