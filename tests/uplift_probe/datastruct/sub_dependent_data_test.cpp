#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "uplift_probe/datastruct/nested_reliant_record.hpp"

namespace vx::probe {
namespace {

namespace json = base::json;
using S = SubDependentData;

TEST(SubDependentData, ParseName) {
    struct Case {
        const char* text;
        const char* name;
        const char* version;
    } cases[] = {
        {"bash-5.1.8-6.qz2203", "bash", "5.1.8"},
        {"openssl-libs-1.1.1k-5.el8.x86_64", "openssl-libs", "1.1.1k"},
        {"foo-1.0-1.x86_64.rpm", "foo", "1.0"},
        {"zlib", "zlib", ""},
        {"foo-1.0", "foo-1.0", ""},
        {"x.elf-1.0-1", "x", ""},
        {"a.qzb.el-1-2-3", "a", ""},
    };
    for (const auto& c : cases) {
        const auto [name, version] = S::parse_name(c.text);
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
    }
}

TEST(SubDependentData, FreshRecordIsMissing) {
    S record;
    EXPECT_EQ(record.conclusion_level, S::no_diff);
    EXPECT_EQ(record.conclusion, "package provide the corresponding dependency");
    EXPECT_EQ(json::dumps(record.to_json()),
              R"({"name": "", "dep_type": "", "dep_from": "", "target_package": "", "src_package": "", )"
              R"("conclusion_level": 5, "conclusion": "package provide the corresponding dependency", "path": "", )"
              R"("c_interface": [], "java_interface": [], "java_dependency": []})");
    EXPECT_EQ(json::dumps(record.generate_dict()),
              R"({"name": "", "type": "", "from": "", "C/C++": [], "conclusion": "missing"})");
    EXPECT_EQ(record.conclusion_level, S::missing);
}

TEST(SubDependentData, Conclusions) {
    struct Case {
        const char* src;
        const char* target;
        json::Value c_interface;
        bool java_change;
        std::int64_t level;
        const char* conclusion;
    } cases[] = {
        {"", "reserved", json::Value::array(), false, S::no_diff, "package provide the corresponding dependency"},
        {"a-1-1", "", json::Value::array(), false, S::missing, "missing"},
        {"glibc-2.17-317.el7", "glibc-2.28-36.qz2203", json::Value::array(), false, S::pkg_version_change,
         "package provide the corresponding dependency"},
        {"a-1.0-1.el7", "a-1.0-3.qz2203", json::Value::array(), false, S::no_diff,
         "package provide the corresponding dependency"},
        {"foo-1.0", "foo-2.0", json::Value::array(), false, S::pkg_name_change,
         "package provide the corresponding dependency"},
        {"a-1.0-1", "a-1.0-1", json::loads(R"([["elf_external_interface", "f", "g"]])"), false, S::no_diff,
         "package provide the corresponding dependency"},
        {"a-1.0-1", "b-2.0-1", json::loads(R"([["elf_external_interface", "f"], ["removed", "lib", "g"]])"), false,
         S::abi_diff, "check needed"},
        {"a-1.0-1", "a-1.0-1", json::Value::array(), true, S::abi_diff, "check needed"},
    };
    for (const auto& c : cases) {
        S record({.name = "libx.so",
                  .dep_type = "elf",
                  .dep_from = "app",
                  .target_package = c.target,
                  .src_package = c.src,
                  .path = "/p"});
        record.c_interface = c.c_interface;
        if (c.java_change)
            record.java_interface.push_back("java.lang.X");
        const json::Value map = record.generate_dict();
        EXPECT_EQ(record.conclusion_level, c.level) << c.src << " " << c.target;
        EXPECT_EQ(map.at("conclusion"), c.conclusion) << c.src << " " << c.target;
        EXPECT_EQ(map.at("C/C++"), c.c_interface);
        EXPECT_EQ(map.at("name"), "libx.so");
        EXPECT_EQ(map.at("type"), "elf");
        EXPECT_EQ(map.at("from"), "app");
    }
}

TEST(SubDependentData, ConclusionTextIsNeverSetBack) {
    S record({.target_package = "", .src_package = "a-1-1"});
    record.generate_dict();
    EXPECT_EQ(record.conclusion, "missing");
    record.target_package = "a-1-1";
    const json::Value map = record.generate_dict();
    EXPECT_EQ(record.conclusion_level, S::missing);  // equal names and versions leave the level
    EXPECT_EQ(map.at("conclusion"), "missing");
    EXPECT_EQ(S::conclusion_msg().at(S::pkg_version_change), "version changed");
}

}  // namespace
}  // namespace vx::probe
