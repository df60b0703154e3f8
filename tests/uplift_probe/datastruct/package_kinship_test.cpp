/*
 * Exercises the map of package records from filling it to saving and reloading it. Records are
 * added by name, then marked as analysed or given dependencies, and write_relationship puts the
 * map into a JSON file that load turns back into an ordered map. The tests hold that order, the
 * exact file text and the kind of error for unusable files. Those that touch the disk work in a
 * TempDir of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "uplift_probe/datastruct/package_kinship.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe {
namespace {

namespace json = base::json;
using probe::testing::LogCapture;
using probe::testing::TempDir;

TEST(SoftwareRelationship, AddPackageKeepsTheFirstRecord) {
    SoftwareRelationship map;
    EXPECT_TRUE(map.add_package("app", true, true));
    // The second call passes false twice yet returns true: the answer comes from the record
    // already stored, which is left as it was.
    EXPECT_TRUE(map.add_package("app", false, false));
    EXPECT_EQ(map.relationship.size(), 1u);
    EXPECT_TRUE(map.relationship.at("app").is_input());

    EXPECT_FALSE(map.add_package("lib", true, false));
    EXPECT_FALSE(map.is_pkg_analysed("lib"));
    map.set_analysed("lib");
    EXPECT_TRUE(map.is_pkg_analysed("lib"));
}

TEST(SoftwareRelationship, UnknownNamesChangeNothing) {
    SoftwareRelationship map;
    // An unknown name counts as analysed, so true does not prove that a record exists.
    EXPECT_TRUE(map.is_pkg_analysed("ghost"));
    map.set_analysed("ghost");
    map.add_dep_for_pkg("ghost", "x");
    EXPECT_TRUE(map.relationship.empty());
}

TEST(SoftwareRelationship, DependencyNamesOnceInOrder) {
    SoftwareRelationData record("app");
    record.add_dep_package("libfoo");
    // An array is added name by name, not nested. Its second "a" is dropped, as is the single "a"
    // added next, which leaves libfoo, a, b in order of first arrival.
    record.add_dep_package(json::loads(R"(["a", "b", "a"])"));
    record.add_dep_package("a");
    EXPECT_EQ(record.dep_package(), json::loads(R"(["libfoo", "a", "b"])"));
    EXPECT_EQ(
        json::dumps(record.to_json()),
        R"({"package_name": "app", "is_analyse_failed": false, "is_input": false, "is_uncompatible": false, )"
        R"("is_analysed": false, "is_tessarion": false, "target_package": [], "dep_package": ["libfoo", "a", "b"]})");
}

TEST(SoftwareRelationship, WriteAndLoadRoundTrip) {
    TempDir dir;
    LogCapture log;
    SoftwareRelationship map;
    map.add_package("/opt/app", true, true);
    map.add_package("b");
    map.add_package("a");
    map.add_dep_for_pkg("/opt/app", json::loads(R"(["b", "a"])"));
    // The test does not create this folder; write_relationship has to. Slashes in the package name
    // become "#" in the file name, so /opt/app stays a single file.
    const std::string out = (dir.path() / "software_relation").string();
    map.write_relationship(out, "/opt/app");
    const std::string path = out + "/#opt#app.json";
    EXPECT_EQ(probe::testing::mode_of(path), 0640u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO:Relationship for /opt/app are saved: " + path}));

    const std::string first = probe::testing::read_text(path);
    // Dumping the parsed text again must give the same bytes, which fixes the two-space indent and
    // rules out a trailing newline.
    EXPECT_EQ(json::dumps(json::loads(first), {.indent = 2}), first);
    SoftwareRelationship::Map loaded = SoftwareRelationship::load(path);
    std::vector<std::string> order;
    for (const auto& [name, record] : loaded)
        order.push_back(name);
    // "b" was added before "a", so this order shows insertion order surviving the file; a sorted
    // map would fail here.
    EXPECT_EQ(order, (std::vector<std::string>{"/opt/app", "b", "a"}));
    EXPECT_EQ(loaded.to_json(), json::loads(first));

    loaded.at("b").set_is_uncompatible(true);
    // Saving an edited map through the general helper must change that one flag and nothing else
    // in the file.
    save_data_to_json_file(path, loaded.to_json());
    json::Value expected = json::loads(first);
    expected["b"]["is_uncompatible"] = true;
    EXPECT_EQ(probe::testing::read_text(path), json::dumps(expected, {.indent = 2}));
}

TEST(SoftwareRelationship, LoadKeepsExtraAndMissingMembers) {
    TempDir dir;
    const std::string path = (dir.path() / "r.json").string();
    const std::string content = R"({"p": {"package_name": "p", "flavour": "x", "is_analysed": true}})";
    probe::testing::write_text(path, content);
    auto loaded = SoftwareRelationship::load(path);
    EXPECT_EQ(json::dumps(loaded.to_json()), content);
    // A missing member does not stop the load; it throws only when it is read. The check below
    // works on the same partial record because is_analysed is present.
    EXPECT_THROW(loaded.at("p").is_input(), MissingFieldError);
    SoftwareRelationship map;
    map.relationship = loaded;
    EXPECT_TRUE(map.is_pkg_analysed("p"));
}

TEST(SoftwareRelationship, LoadFailures) {
    TempDir dir;
    LogCapture log;
    EXPECT_THROW(SoftwareRelationship::load((dir.path() / "none.json").string()), common::BaseCustomException);
    // This is valid JSON of the wrong shape, a number where a record belongs, and it has its own
    // error type. An absent file and broken syntax both give BaseCustomException.
    probe::testing::write_text(dir.path() / "bad.json", R"({"p": 1})");
    EXPECT_THROW(SoftwareRelationship::load((dir.path() / "bad.json").string()), RecordShapeError);
    probe::testing::write_text(dir.path() / "broken.json", R"({"p": )");
    try {
        SoftwareRelationship::load((dir.path() / "broken.json").string());
        ADD_FAILURE();
    } catch (const common::BaseCustomException& e) {
        // The text ends after six characters, so the value is missed at offset 6 counted from
        // zero, which is column 7 counted from one.
        EXPECT_EQ(e.message(), "file " + (dir.path() / "broken.json").string() +
                                   " is not valid JSON: Expecting value: line 1 column 7 (char 6)");
    }
}

}  // namespace
}  // namespace vx::probe
