/*
 * Checks the record that collects the outcome of a probe run, and its JSON form. The add_ methods
 * fill package lists, mappings, reasons and findings, each with its own rule for repeats, and
 * count_pkg_info() then derives the numbers from them, so it has to run last. from_json() refuses
 * a finding that is no object, while from_stored() keeps whatever the document holds and leaves
 * the verdict to the reader of each field. Many checks compare written text, so the order of
 * members counts as well as their values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/datastruct/probe_outcome_record.hpp"
#include "uplift_probe/tool/json_file.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::outcome {
namespace {

namespace json = base::json;
using probe::testing::TempDir;

// Gives the value as text with an indent of two. Comparing texts also checks the order of members,
// and the difference between 2 and 2.0.
std::string dump(const json::Value& value) {
    json::DumpOptions options;
    options.indent = 2;
    return json::dumps(value, options);
}

// Reads a list through the written form, so a check covers what would be saved and not just what
// an accessor returns.
json::Value names(const CheckResultData& r, const char* list) {
    return r.to_json().at(list);
}

TEST(CheckResultDataForm, FreshRecordWritesThirteenMembersInOrder) {
    const std::string expected = R"({
  "summary": {
    "ip_address": "",
    "src_os": "",
    "target_os": "",
    "arch": "",
    "runtime": "",
    "generate_time": "",
    "job_id": "",
    "result": "success"
  },
  "count_info": {
    "error_info_num": 0,
    "src_reserved_pkg_num": 0,
    "src_to_dest_pkg_num": 0,
    "src_delete_pkg_num": 0,
    "dest_extra_install_pkg_num": 0,
    "dest_pkg_num": 0,
    "src_pkg_num": 0
  },
  "error_information": [],
  "src_reserve_pkg": [],
  "src_pre_delete_pkg": [],
  "src_post_delete_pkg": [],
  "src_swap_pkg": [],
  "src_to_dest_pkg": [],
  "src_to_qzpkgs_pkg": [],
  "dest_extra_install_pkg": [],
  "src_delete_pkg_reason": {},
  "dest_low_version_pkg": [],
  "dest_pkg_url": {}
})";
    // The text fixes names, order and defaults. Empty lists and maps are written rather than left
    // out, result starts as "success", and runtime is an empty text until a number is set.
    EXPECT_EQ(dump(CheckResultData().to_json()), expected);
}

TEST(CheckResultDataForm, SavedFileIsAsciiWithModeAndNoFinalNewline) {
    TempDir dir;
    CheckResultData result;
    result.add_src_reserve_pkg("caf\u00e9");
    // Members not named here keep their defaults and are written all the same: digest as an empty
    // text, the other two sizes as 0.
    result.add_pkg_info(
        {.pkg_name = "bash-5.1-1.x86_64.rpm", .url = "http://r/b.rpm", .size_package = 12, .checksum = "abc"});
    result.summary().set_runtime(2.0);
    // The directory "out" does not exist yet. Saving makes it, and its mode is checked below
    // together with that of the file.
    const std::string path = (dir.path() / "out" / "check_result-job1.json").string();
    save_data_to_json_file(path, result.to_json());
    const std::string text = probe::testing::read_text(path);
    EXPECT_NE(text.find("\"caf\\u00e9\""), std::string::npos);
    EXPECT_NE(text.find("\"runtime\": 2.0,"), std::string::npos);
    EXPECT_NE(text.find(R"("bash-5.1-1.x86_64.rpm": {
      "url": "http://r/b.rpm",
      "digest": "",
      "size_installed": 0,
      "size_package": 12,
      "size_archive": 0,
      "checksum": "abc"
    })"),
              std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(probe::testing::mode_of(path), 0640u);
    EXPECT_EQ(probe::testing::mode_of(dir.path() / "out"), 0750u);
}

TEST(CheckResultDataForm, LoadKeepsExactlyTheFieldsOfTheFile) {
    // An extra top-level member, a missing one, an extra member in a summary and
    // in an error entry, and a summary lacking a field.
    const json::Value file = json::loads(R"({
    "summary": {"ip_address": "10.0.0.1", "result": "failed", "note": "x"},
    "extra_top": [1, 2],
    "error_information": [{"src_pkg": "a", "dest_pkg": "", "conflict_details": "d",
                           "conflict_type": "file_conflict", "level": 3, "seen": true}],
    "src_reserve_pkg": ["r"],
    "src_pre_delete_pkg": [],
    "src_post_delete_pkg": [],
    "src_to_dest_pkg": [{"src_pkg": "a", "dest_pkg": ["b"], "why": 1}],
    "src_to_qzpkgs_pkg": [],
    "dest_extra_install_pkg": [],
    "src_delete_pkg_reason": {"p": "because"},
    "dest_low_version_pkg": [["s", "t"]],
    "dest_pkg_url": {"b": {"url": "u", "size_package": 5, "mirror": "m"}},
    "count_info": {"error_info_num": 1}
  })");
    CheckResultData result = CheckResultData::from_json(file);
    // Loading adds, drops and reorders nothing. Unknown members such as "extra_top" and "mirror"
    // are written back, and "src_swap_pkg", which the file lacks, is not filled in with an empty
    // list.
    EXPECT_EQ(dump(result.to_json()), dump(file));
    EXPECT_FALSE(result.has("src_swap_pkg"));
    // Reading a field that the file lacks throws instead of giving a default, at the top level as
    // well as inside the summary.
    EXPECT_THROW(result.src_swap_pkg(), MissingFieldError);
    EXPECT_THROW(result.summary().job_id(), MissingFieldError);
    EXPECT_EQ(result.summary().result(), "failed");
    EXPECT_EQ(result.error_information().at(0).level(), 3);

    // Amended and written again: order of the file stays, the change shows.
    result.summary().set_result("success");
    result.add_src_to_dest_pkg("a", "c");
    // The expected text is the file's own value with the same two changes made by hand. The target
    // "c" joins "b" in the entry that already exists for "a", and the unknown member "why" in that
    // entry survives.
    json::Value expected = file;
    expected["summary"]["result"] = "success";
    expected["src_to_dest_pkg"][0]["dest_pkg"].push_back("c");
    EXPECT_EQ(dump(result.to_json()), dump(expected));
}

TEST(CheckResultDataForm, LoadRejectsNestedElementsThatAreNoObjects) {
    EXPECT_THROW(CheckResultData::from_json(json::loads(R"({"error_information": [1]})")), RecordShapeError);
    EXPECT_THROW(CheckResultData::from_json(json::loads("[]")), RecordShapeError);
    // Unlike the bad list element above, a null summary does not stop the load. The error comes
    // when the summary is read as a record, and the null is written back as it was.
    const auto result = CheckResultData::from_json(json::loads(R"({"summary": null})"));
    EXPECT_THROW(result.summary(), RecordShapeError);
    EXPECT_EQ(dump(result.to_json()), dump(json::loads(R"({"summary": null})")));
}

TEST(CheckResultDataStored, FromStoredKeepsWhatDoesNotFitAndTypesTheRest) {
    const json::Value document = json::loads(
        R"({"error_information": [1], "summary": {"job_id": "j"}, "dest_pkg_url": {"a.rpm": 5}, "x": true})");
    // The same [1] that from_json() refuses is accepted here. Only the readers of the two unfit
    // fields throw; the summary stays readable, and the document is written back unchanged.
    const auto result = CheckResultData::from_stored(document);
    EXPECT_THROW(result.error_information(), RecordShapeError);
    EXPECT_THROW(result.dest_pkg_url(), RecordShapeError);
    EXPECT_EQ(result.summary().job_id(), "j");
    EXPECT_EQ(dump(result.to_json()), dump(document));
    // A document that is no object at all is refused even here.
    EXPECT_THROW(CheckResultData::from_stored(json::loads("[]")), RecordShapeError);
}

// Each reader on one stored field, under both rules: what it gives, or the error text.
TEST(CheckResultDataStored, ReadersUnderTheSkipAndRefuseRules) {
    // Under skip a reader passes over what does not fit; under refuse it stops with a text that
    // names the place, such as src_swap_pkg[1]. A null list or summary counts as absent under both
    // rules, but a null dest_pkg_url is refused.
    struct Case {
        const char* document;
        std::string skip;
        std::string refuse;
    };
    // Puts the results of six readers into one text, so that each comparison also shows that the
    // fields not under test stay empty. Under refuse the first reader to meet a bad shape ends the
    // run, so with two bad fields in one document the order of the calls would decide which error
    // is seen.
    auto described = [](const CheckResultData& r, Shape shape) {
        json::Value out = json::Value::object();
        out["names"] = r.stored_names("src_swap_pkg", shape);
        json::Value upgrades = json::Value::array();
        for (const StoredUpgrade& u : r.stored_upgrades(shape))
            upgrades.push_back(json::Value::array({u.src_pkg, u.dest_pkg}));
        out["upgrades"] = upgrades;
        json::Value low = json::Value::array();
        for (const auto& [source, target] : r.stored_low_versions(shape))
            low.push_back(json::Value::array({source, target}));
        out["low"] = low;
        out["errors"] = r.stored_error_targets(shape);
        out["job"] = r.stored_job_id(shape);
        json::Value packages = json::Value::object();
        for (const auto& [name, info] : r.stored_packages(shape))
            packages[name] = info.to_json();
        out["packages"] = packages;
        return json::dumps(out);
    };
    // Turns a refusal into text, so that both rules can be checked by the same comparison. Only
    // StoredShapeError is caught; another exception would fail the test.
    auto run = [&](const char* document, Shape shape) {
        try {
            return described(CheckResultData::from_stored(json::loads(document)), shape);
        } catch (const StoredShapeError& e) {
            return std::string("error: ") + e.what();
        }
    };
    // What a document without the fields gives, with `fields` in their places.
    auto form = [](const char* fields) {
        // The members stand in the order in which the readers' results are gathered above.
        // Assigning to a key that exists keeps its place, which the comparison of texts depends
        // on.
        json::Value out =
            json::loads(R"({"names": [], "upgrades": [], "low": [], "errors": [], "job": "", "packages": {}})");
        const json::Value given = json::loads(fields);
        for (const auto& [key, value] : given.items())
            out[key] = value;
        return json::dumps(out);
    };
    // Under skip a lone text reads as a list of one, and a map as the list of its values. The six
    // elements of dest_low_version_pkg leave three pairs: ["s", "t"] as it is, ["only"] with its
    // text also used as the target, and [1, "u"] with an empty source. The empty list and the 5
    // are dropped, and so is ["v", 2], because its target is no text. refuse stops at index 1, the
    // first element that is not a pair.
    const std::vector<Case> cases = {
        {"{}", form("{}"), form("{}")},
        {R"({"src_swap_pkg": null, "src_to_dest_pkg": null, "summary": null, "error_information": null})", form("{}"),
         form("{}")},
        {R"({"src_swap_pkg": ["a", 3, "b"]})", form(R"({"names": ["a", "b"]})"),
         "error: src_swap_pkg[1] is not a string"},
        {R"({"src_swap_pkg": "a"})", form(R"({"names": ["a"]})"), "error: src_swap_pkg is not a list"},
        {R"({"src_swap_pkg": {"k": "a"}})", form(R"({"names": ["a"]})"), "error: src_swap_pkg is not a list"},
        {R"({"src_to_dest_pkg": [1, {"src_pkg": "s", "dest_pkg": ["d", 2]}]})", form(R"({"upgrades": [["s", ["d"]]]})"),
         "error: src_to_dest_pkg[0] is not an object"},
        {R"({"src_to_dest_pkg": [{"src_pkg": 1, "dest_pkg": "d"}]})", form(R"({"upgrades": [["", ["d"]]]})"),
         "error: src_to_dest_pkg[0].src_pkg is not a string"},
        {R"({"src_to_dest_pkg": [{"src_pkg": "s", "dest_pkg": "d"}]})", form(R"({"upgrades": [["s", ["d"]]]})"),
         "error: src_to_dest_pkg[0].dest_pkg is not a list"},
        {R"({"dest_low_version_pkg": [["s", "t"], ["only"], [], 5, [1, "u"], ["v", 2]]})",
         form(R"({"low": [["s", "t"], ["only", "only"], ["", "u"]]})"),
         "error: dest_low_version_pkg[1] is not a pair of a source package and its target"},
        {R"({"dest_low_version_pkg": [["s", null]]})", form("{}"), "error: dest_low_version_pkg[0][1] is not a string"},
        {R"({"error_information": [{"dest_pkg": "d"}, 1, {"dest_pkg": [1]}, {}]})",
         form(R"({"errors": ["d", "", "", ""]})"), "error: error_information[1] is not an object"},
        {R"({"error_information": [{"dest_pkg": [1]}]})", form(R"({"errors": [""]})"),
         "error: error_information[0].dest_pkg is not a string"},
        {R"({"summary": "j"})", form("{}"), "error: summary is not an object"},
        {R"({"summary": {"job_id": 7}})", form("{}"), "error: summary.job_id is not a string"},
        {R"({"summary": {"job_id": "j"}})", form(R"({"job": "j"})"), form(R"({"job": "j"})")},
        {R"({"dest_pkg_url": {"a.rpm": {"url": "u"}, "b.rpm": 5}})",
         form(R"({"packages": {"a.rpm": {"url": "u"}, "b.rpm": {}}})"), "error: dest_pkg_url.b.rpm is not a map"},
        {R"({"dest_pkg_url": null})", form("{}"), "error: dest_pkg_url is not a map"},
        {R"({"dest_pkg_url": "x"})", form("{}"), "error: dest_pkg_url is not a map"},
    };
    // Not everything that is unfit disappears under skip. Each element of error_information yields
    // a target, empty where there is no text to read, so four elements give four. A package whose
    // information is no map stays under its name with nothing in it.
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.document, Shape::skip), c.skip) << c.document;
        EXPECT_EQ(run(c.document, Shape::refuse), c.refuse) << c.document;
    }
}

TEST(CheckResultDataStored, PackageLookupsReadWhatIsStored) {
    const auto r = CheckResultData::from_stored(json::loads(
        R"({"dest_pkg_url": {"a.rpm": {"url": "u", "checksum": 7, "size_package": 5}, "b.rpm": [], "c.rpm": {"size_package": 1.5}}})"));
    EXPECT_TRUE(r.has_stored_packages());
    ASSERT_TRUE(r.stored_package("a.rpm"));
    EXPECT_EQ(r.stored_package("a.rpm")->stored_text("url"), "u");
    // A value of the wrong kind reads as empty: the number 7 as an empty text and, further down,
    // 1.5 as 0 because it is no whole number.
    EXPECT_EQ(r.stored_package("a.rpm")->stored_text("checksum"), "");
    EXPECT_EQ(r.stored_package("a.rpm")->stored_whole_number("size_package"), 5);
    EXPECT_EQ(r.stored_package("c.rpm")->stored_whole_number("size_package"), 0);
    // The key alone makes a package. "b.rpm" holds a list, yet it is found and has nothing to
    // tell, whereas an unknown key finds nothing.
    ASSERT_TRUE(r.stored_package("b.rpm"));
    EXPECT_EQ(r.stored_package("b.rpm")->stored_text("url"), "");
    EXPECT_FALSE(r.stored_package("z.rpm"));
    // Null, an empty map and an empty list count the same as a missing field.
    for (const char* document :
         {"{}", R"({"dest_pkg_url": null})", R"({"dest_pkg_url": {}})", R"({"dest_pkg_url": []})"})
        EXPECT_FALSE(CheckResultData::from_stored(json::loads(document)).has_stored_packages()) << document;
    // A text in its place holds something, though no package.
    const auto text = CheckResultData::from_stored(json::loads(R"({"dest_pkg_url": "x"})"));
    EXPECT_TRUE(text.has_stored_packages());
    EXPECT_FALSE(text.stored_package("x"));
}

// ---- package lists ----

TEST(CheckResultDataLists, NameListsTrimSkipEmptyAndRepeats) {
    CheckResultData r;
    // Names are trimmed before they are compared, so these three calls record A once. A name that
    // is blank after trimming is dropped, and an empty list or null adds nothing.
    r.add_src_pre_delete_pkg("  A ");
    r.add_src_pre_delete_pkg("A");
    r.add_src_pre_delete_pkg("A\n");
    r.add_src_pre_delete_pkg(std::vector<std::string>{"B", "   ", "B", "C"});
    r.add_src_pre_delete_pkg("");
    r.add_src_pre_delete_pkg(json::Value::array());
    r.add_src_pre_delete_pkg(nullptr);
    EXPECT_EQ(names(r, "src_pre_delete_pkg"), json::loads(R"(["A", "B", "C"])"));

    // A is already in the pre-delete list; the post-delete list looks for repeats only among its
    // own names.
    r.add_src_post_delete_pkg("A");
    r.add_src_swap_pkg(std::vector<std::string>{"S"});
    r.add_src_reserve_pkg("");
    r.add_src_reserve_pkg(json::Value::array());
    r.add_src_reserve_pkg("keep-me");
    EXPECT_EQ(names(r, "src_post_delete_pkg"), json::loads(R"(["A"])"));
    EXPECT_EQ(names(r, "src_swap_pkg"), json::loads(R"(["S"])"));
    EXPECT_EQ(names(r, "src_reserve_pkg"), json::loads(R"(["keep-me"])"));
}

TEST(CheckResultDataLists, NonTextElementFailsAfterTheNamesBeforeIt) {
    CheckResultData r;
    // Names are added as they are read: x is in the list when the 5 throws, and y is not reached.
    // A caller that catches the error is left with a partly filled list.
    EXPECT_THROW(r.add_src_swap_pkg(json::loads(R"(["x", 5, "y"])")), RecordShapeError);
    EXPECT_EQ(names(r, "src_swap_pkg"), json::loads(R"(["x"])"));
    EXPECT_THROW(r.add_dest_extra_install_pkg(7), RecordShapeError);
    EXPECT_EQ(names(r, "dest_extra_install_pkg"), json::Value::array());
}

TEST(CheckResultDataLists, MappingsKeepOneEntryPerSource) {
    CheckResultData r;
    r.add_src_to_dest_pkg("A", "X");
    r.add_src_to_dest_pkg("A", "X");
    r.add_src_to_dest_pkg("A", "Y");
    r.add_src_to_qzpkgs_pkg("A", "X");
    r.add_src_to_qzpkgs_pkg("A", "X");
    r.add_src_to_qzpkgs_pkg("A", "Y");
    // The same three calls give different lists. The first mapping leaves out a target it already
    // has for the source, while the second appends it again, so X stands there twice.
    EXPECT_EQ(names(r, "src_to_dest_pkg"), json::loads(R"([{"src_pkg": "A", "dest_pkg": ["X", "Y"]}])"));
    EXPECT_EQ(names(r, "src_to_qzpkgs_pkg"), json::loads(R"([{"src_pkg": "A", "dest_pkg": ["X", "X", "Y"]}])"));

    CheckResultData blanks;
    // Source names of mappings are not trimmed, unlike those in the name lists. " A" and "A"
    // become two entries, and looking up "A" finds only Z.
    blanks.add_src_to_dest_pkg(" A", "X");
    blanks.add_src_to_dest_pkg("A", "Z");
    EXPECT_EQ(blanks.src_to_dest_pkg().size(), 2u);
    EXPECT_TRUE(blanks.is_upgrade_pkg("A"));
    EXPECT_EQ(blanks.get_upgrade_pkg("A"), json::loads(R"(["Z"])"));
    EXPECT_FALSE(blanks.is_upgrade_pkg("B"));
}

TEST(CheckResultDataLists, UpgradeListIsTheRecordsOwn) {
    CheckResultData r;
    r.add_src_to_qzpkgs_pkg("A", "Q");
    r.add_src_to_dest_pkg("A", "X");
    // Only the src_to_dest_pkg mapping is searched, so the target Q of the other mapping does not
    // appear.
    EXPECT_EQ(r.get_upgrade_pkg("A"), json::loads(R"(["X"])"));
    // The call returns a reference into the record, so pushing through it changes the entry
    // itself.
    r.get_upgrade_pkg("A").push_back("W");
    EXPECT_EQ(r.src_to_dest_pkg().at(0).dest_pkg(), json::loads(R"(["X", "W"])"));
    // For a source without an entry the reference leads to a list outside the record. What is
    // pushed there shows neither in the next lookup nor in the written form.
    json::Value& none = r.get_upgrade_pkg("nobody");
    EXPECT_TRUE(none.empty());
    none.push_back("stray");
    EXPECT_TRUE(r.get_upgrade_pkg("nobody").empty());
    EXPECT_EQ(r.to_json().dump().find("stray"), std::string::npos);
}

TEST(CheckResultDataLists, ExtraInstallSkipsTargetsOfMappings) {
    CheckResultData r;
    r.add_src_to_qzpkgs_pkg("A", "X");
    // X is already the target of a mapping, so it is no extra package. The name has to be trimmed
    // before that check, or the blanks around it would let it through.
    r.add_dest_extra_install_pkg("  X ");
    r.add_dest_extra_install_pkg(" E ");
    r.add_dest_extra_install_pkg("E");
    r.add_dest_extra_install_pkg("   ");
    r.add_dest_extra_install_pkg(nullptr);
    r.add_src_to_dest_pkg("B", "E");  // later mappings do not take E out
    EXPECT_EQ(names(r, "dest_extra_install_pkg"), json::loads(R"(["E"])"));
}

TEST(CheckResultDataLists, DeleteReasonsJoinInOrder) {
    CheckResultData r;
    // An empty or null reason makes no entry at all, so P does not appear with a blank reason.
    r.add_delete_pkg_reason("P", "");
    r.add_delete_pkg_reason("P", nullptr);
    EXPECT_TRUE(r.src_delete_pkg_reason().empty());
    r.add_delete_pkg_reason("P", "A");
    r.add_delete_pkg_reason("P", "B");
    r.add_delete_pkg_reason("Q", "A");
    // A reason that is no text is joined in its text form, which gives "A; 5".
    r.add_delete_pkg_reason("Q", 5);
    EXPECT_EQ(r.src_delete_pkg_reason(), json::loads(R"({"P": "A; B", "Q": "A; 5"})"));
}

TEST(CheckResultDataLists, PackageInfoIsReplacedWholeUnderItsKey) {
    CheckResultData r;
    // The name defaults to an empty text, which is accepted as a key.
    r.add_pkg_info({});
    r.add_pkg_info({.pkg_name = "b", .url = "u1", .size_installed = 9});
    r.add_pkg_info({.pkg_name = "c"});
    // The second call for b replaces the whole entry and merges nothing: the url u1 and the size 9
    // are gone, and b is still listed once.
    r.add_pkg_info({.pkg_name = "b", .checksum = "sum"});
    const json::Value map = r.to_json().at("dest_pkg_url");
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"", "b", "c"}));
    EXPECT_EQ(map.at("b"), json::loads(R"({"url": "", "digest": "", "size_installed": 0, "size_package": 0,
                                          "size_archive": 0, "checksum": "sum"})"));
}

TEST(CheckResultDataSummary, SetSummaryReadsTheBaseInformation) {
    CheckResultData r;
    // set_summary() does not touch the result, so "failed" has to survive the call below.
    r.summary().set_result("failed");
    const json::Value base = json::loads(R"({"uuid": "u", "ip": "10.1.1.1", "os_name": "centos7", "arch": "x86_64"})");
    // The runtime is the last argument less the first, rounded to three places: 1001.23456 -
    // 1000.0 = 1.23456, written as 1.235.
    r.set_summary(1000.0, base, "tessarion", "job-7", 1001.23456);
    const Summary& s = r.summary();
    EXPECT_EQ(s.ip_address(), "10.1.1.1");
    EXPECT_EQ(s.src_os(), "centos7");
    EXPECT_EQ(s.target_os(), "tessarion");
    EXPECT_EQ(s.arch(), "x86_64");
    EXPECT_EQ(s.job_id(), "job-7");
    EXPECT_EQ(s.result(), "failed");
    EXPECT_DOUBLE_EQ(s.runtime().get<double>(), 1.235);
    EXPECT_EQ(json::dumps(s.runtime()), "1.235");
    // Only the form of the time is checked: fourteen characters, all of them digits.
    ASSERT_EQ(s.generate_time().size(), 14u);
    EXPECT_EQ(s.generate_time().find_first_not_of("0123456789"), std::string::npos);

    CheckResultData whole;
    // 7.0 - 5.0 is a whole number of seconds and is still written with a fraction, as 2.0.
    whole.set_summary(5.0, base, "t", "j", 7.0);
    EXPECT_EQ(json::dumps(whole.summary().runtime()), "2.0");

    // ip_address wins over ip; a base without os_name fails after the earlier fields.
    CheckResultData partial;
    const json::Value lacking = json::loads(R"({"ip_address": "1.2.3.4", "ip": "9.9.9.9", "arch": "a"})");
    // The fields are set one after the other. The missing os_name throws after the address and
    // target_os are set and before job_id is, so the summary stays half filled.
    EXPECT_THROW(partial.set_summary(0.0, lacking, "t", "j", 1.0), MissingFieldError);
    EXPECT_EQ(partial.summary().ip_address(), "1.2.3.4");
    EXPECT_EQ(partial.summary().target_os(), "t");
    EXPECT_EQ(partial.summary().job_id(), "");
}

// ---- errors ----

struct Entry {
    // The details are kept in their text form, because a finding may hold a list of files as well
    // as a text.
    std::string src, dest, details, type;
    std::int64_t level;
};

// Copies the findings as they are now. Later changes to the record do not show in the copy, so
// tests call this again after each change.
std::vector<Entry> entries(const CheckResultData& r) {
    std::vector<Entry> out;
    for (const auto& e : r.error_information()) {
        out.push_back({e.src_pkg(), e.dest_pkg(), text_form(e.conflict_details()), e.conflict_type(), e.level()});
    }
    return out;
}

void expect_entries(const CheckResultData& r, const std::vector<Entry>& expected) {
    const auto got = entries(r);
    // Fatal, because the loop runs over the found entries and would index past the end of a
    // shorter expected list.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Adds the index to a failure message, which would otherwise not tell which entry differs.
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].src, expected[i].src);
        EXPECT_EQ(got[i].dest, expected[i].dest);
        EXPECT_EQ(got[i].details, expected[i].details);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(got[i].level, expected[i].level);
    }
}

TEST(CheckResultDataErrors, AddErrorInformationDefaults) {
    CheckResultData r;
    // A finding with nothing filled in is still recorded. Its type defaults to require_missing and
    // its level to 1, the value of LOW.
    r.add_error_information({});
    expect_entries(r, {{"", "", "", "require_missing", 1}});
}

TEST(CheckResultDataErrors, MergeRuleJoinsNewDetailsAndKeepsTheLevel) {
    CheckResultData r;
    // Source and type are the same in each call, so only the target, the details and the level
    // decide between merging and a new entry.
    const auto add = [&](const std::string& dest, const std::string& details, std::int64_t level) {
        r.add_error_information({.src_pkg_name = "S",
                                 .dest_pkg_name = dest,
                                 .conflict_details = details,
                                 .conflict_type = "require_conflict",
                                 .level = level});
    };
    // The details for D grow from "X" to "X, Y", the two repeats change nothing, and "Z, X" is
    // appended whole, because the recorded text has no such run of parts. That gives "X, Y, Z, X",
    // in which X stands twice.
    add("D", "X", CheckResultData::MEDIUM);
    add("D", "Y", CheckResultData::HIGH);       // merged: the entry stays MEDIUM
    add("D", "X", CheckResultData::MEDIUM);     // already recorded: nothing is added
    add("D", "Y", CheckResultData::MEDIUM);     // already recorded as the last part
    add("D", "Z, X", CheckResultData::MEDIUM);  // a new finding whose text holds a recorded one
    add("E", "X", CheckResultData::LOW);        // other target package: own entry
    expect_entries(r, {{"S", "D", "X, Y, Z, X", "require_conflict", 2}, {"S", "E", "X", "require_conflict", 1}});

    // A recorded finding at another level is an entry of its own (and counts when high);
    // once there, it is not added again either.
    add("D", "X", CheckResultData::HIGH);
    add("D", "X", CheckResultData::HIGH);
    add("D", "W", CheckResultData::LOW);  // merges into the first entry that lacks it
    expect_entries(r, {{"S", "D", "X, Y, Z, X, W", "require_conflict", 2},
                       {"S", "E", "X", "require_conflict", 1},
                       {"S", "D", "X", "require_conflict", 3}});
    // One and not two: Y was given as HIGH as well, but it was merged into an entry that stays
    // MEDIUM, and the count goes by the level of the entry.
    r.count_pkg_info(0, 0);
    EXPECT_EQ(r.count_info().error_info_num(), 1);
}

TEST(CheckResultDataErrors, DetailsInsideLongerDetailsAreANewFinding) {
    CheckResultData r;
    r.add_error_information({.src_pkg_name = "S", .conflict_details = "libfoo.so.10"});
    // A plain substring search would find this text inside libfoo.so.10 and take it for recorded.
    // Details are therefore compared by whole parts, as separated by ", ".
    r.add_error_information({.src_pkg_name = "S", .conflict_details = "libfoo.so.1"});
    expect_entries(r, {{"S", "", "libfoo.so.10, libfoo.so.1", "require_missing", 1}});
    EXPECT_TRUE(details_hold_part("a, b, c", "b"));
    EXPECT_TRUE(details_hold_part("a, b, c", "a"));
    EXPECT_TRUE(details_hold_part("a, b, c", "c"));
    // The text looked for may hold the separator itself; here it is the whole of the recorded
    // details.
    EXPECT_TRUE(details_hold_part("a, b", "a, b"));
    EXPECT_FALSE(details_hold_part("ab, c", "b"));
    EXPECT_FALSE(details_hold_part("a, bc", "b"));
}

TEST(CheckResultDataErrors, RequireMissingCollectsPerPackage) {
    CheckResultData r;
    // The second argument becomes the source package of the finding. The third and the first form
    // the details, so this call gives "B1: R1", and the next one for A is joined to it with a
    // comma.
    r.add_require_missing("R1", "A", "B1");
    r.add_require_missing("R2", "A", "B2");
    r.add_require_missing("R1", "A", "B1");  // recorded already
    // With an empty third argument the colon is still written, so the details read ": R3".
    r.add_require_missing("R3", "C", "");
    expect_entries(r, {{"A", "", "B1: R1, B2: R2", "require_missing", 1}, {"C", "", ": R3", "require_missing", 1}});

    // An entry of that type with a target package made elsewhere qualifies too.
    CheckResultData other;
    // The type is not given and defaults to require_missing, which is what lets the next call join
    // this entry. The target T stays as it was.
    other.add_error_information({.src_pkg_name = "A", .dest_pkg_name = "T", .conflict_details = "first"});
    other.add_require_missing("R", "A", "P");
    expect_entries(other, {{"A", "T", "first, P: R", "require_missing", 1}});
}

TEST(CheckResultDataErrors, NeverMergedFindingsAreNotRecordedTwice) {
    CheckResultData r;
    // The second call repeats the first and adds nothing. The third differs only in its details
    // and becomes an entry of its own, where the merge rule would have joined it to the first.
    r.add_require_conflict("foo >= 2", "foo = 1", "A", "B");
    r.add_require_conflict("foo >= 2", "foo = 1", "A", "B");
    r.add_require_conflict("foo >= 3", "foo = 1", "A", "B");
    r.add_file_conflict("A", "B", json::loads(R"(["/etc/x", "/etc/y"])"), CheckResultData::HIGH);
    r.add_file_conflict("A", "B", json::loads(R"(["/etc/x", "/etc/y"])"), CheckResultData::HIGH);
    r.add_file_conflict("A", "B", "/etc/z");
    // A list of files turns into text with brackets and single quotes, not into JSON. A single
    // path stays plain, and it is not joined to the list recorded for the same packages.
    expect_entries(r, {{"A", "B", "require: foo >= 2, provide: foo = 1", "require_conflict", 1},
                       {"A", "B", "require: foo >= 3, provide: foo = 1", "require_conflict", 1},
                       {"A", "B", "['/etc/x', '/etc/y']", "file_conflict", 3},
                       {"A", "B", "/etc/z", "file_conflict", 1}});
    // The file list is kept as it was given.
    EXPECT_TRUE(r.error_information().at(2).conflict_details().is_array());

    // The same finding at another level is an entry of its own, so the high one counts.
    CheckResultData levels;
    // The first two calls differ in nothing but the level and give two entries. The third matches
    // the second in everything and is dropped.
    levels.add_file_conflict("A", "B", "/etc/x");
    levels.add_file_conflict("A", "B", "/etc/x", CheckResultData::HIGH);
    levels.add_file_conflict("A", "B", "/etc/x", CheckResultData::HIGH);
    expect_entries(levels, {{"A", "B", "/etc/x", "file_conflict", 1}, {"A", "B", "/etc/x", "file_conflict", 3}});
    levels.count_pkg_info(0, 0);
    EXPECT_EQ(levels.count_info().error_info_num(), 1);
}

TEST(CheckResultDataErrors, ProvideConflictDetails) {
    CheckResultData r;
    // Each pair adds a piece that ends in "; ", the last pair included, and the 7 is written in
    // its text form. An empty list of pairs still records a finding, with empty details.
    r.add_provide_provide_conflict("S", "D", json::loads(R"([["P1", "Q1"], ["P2", 7]])"));
    r.add_provide_provide_conflict("S", "E", json::Value::array());
    // The flag turns the direction round: the finding is filed from D to S, and of the pair P, Q
    // the conflict Q is named first as the source side. Without the flag, in the next call, S
    // stays the source and P comes first.
    r.add_provide_conflict_conflict("S", "D", json::loads(R"([["P", "Q"]])"), true);
    r.add_provide_conflict_conflict("S", "D", json::loads(R"([["P", "Q"]])"));
    // Details that are already a text are recorded as they stand, with no pairs looked for.
    r.add_provide_conflict_conflict("S", "D", "as given");
    r.add_provide_conflict_conflict("S", "D", json::Value::array(), true);
    expect_entries(r, {{"S", "D", "src provide: P1, dest conflict: Q1; src provide: P2, dest conflict: 7; ",
                        "provide_provide_conflict", 1},
                       {"S", "E", "", "provide_provide_conflict", 1},
                       {"D", "S", "src conflict: Q, dest provide: P; ", "provide_conflict_conflict", 1},
                       {"S", "D", "src provide: P, dest conflict: Q; ", "provide_conflict_conflict", 1},
                       {"S", "D", "as given", "provide_conflict_conflict", 1},
                       {"D", "S", "", "provide_conflict_conflict", 1}});
}

TEST(CheckResultDataErrors, BadPairFailsBeforeAnyChange) {
    CheckResultData r;
    // The first pair is good, yet no finding is left behind, unlike in the name lists, which keep
    // what came before the bad element. A pair needs exactly two elements: one is too few here,
    // and three are too many in the next call.
    EXPECT_THROW(r.add_provide_provide_conflict("S", "D", json::loads(R"([["P1", "Q1"], ["lonely"]])")),
                 RecordShapeError);
    EXPECT_THROW(r.add_provide_conflict_conflict("S", "D", json::loads(R"([["a", "b", "c"]])")), RecordShapeError);
    EXPECT_TRUE(r.error_information().empty());
}

TEST(CheckResultDataErrors, SetErrorLevelByNameOrNames) {
    CheckResultData r;
    r.add_error_information({.src_pkg_name = "ab", .conflict_details = "1"});
    r.add_error_information({.src_pkg_name = "a", .conflict_details = "2"});
    r.add_error_information({.src_pkg_name = "x", .dest_pkg_name = "ab", .conflict_details = "3"});
    r.add_error_information({.src_pkg_name = "c", .conflict_details = "4"});
    r.set_error_level("ab", CheckResultData::HIGH);
    EXPECT_EQ(entries(r)[0].level, 3);
    EXPECT_EQ(entries(r)[1].level, 1);  // not touched by the characters of "ab"
    EXPECT_EQ(entries(r)[2].level, 3);  // target package alone matches
    // Each name in the list is matched whole against the source or the target. "a" therefore
    // raises entry 1 but leaves entry 0, whose source is "ab", at HIGH.
    r.set_error_level(std::vector<std::string>{"a", "c"}, CheckResultData::MEDIUM);
    EXPECT_EQ(entries(r)[1].level, 2);
    EXPECT_EQ(entries(r)[3].level, 2);
    EXPECT_EQ(entries(r)[0].level, 3);
}

TEST(CheckResultDataCounts, CountPkgInfo) {
    CheckResultData r;
    // The number of source packages comes first and that of target packages second, the reverse of
    // their order in the written form. Everything else is derived from the record, which is still
    // empty.
    r.count_pkg_info(10, 20);
    EXPECT_EQ(r.to_json().at("count_info"),
              json::loads(R"({"error_info_num": 0, "src_reserved_pkg_num": 0, "src_to_dest_pkg_num": 0,
                            "src_delete_pkg_num": 0, "dest_extra_install_pkg_num": 0, "dest_pkg_num": 20,
                            "src_pkg_num": 10})"));

    // Of these four findings only the two at HIGH count as errors.
    r.add_error_information({.src_pkg_name = "a", .conflict_details = "1", .level = CheckResultData::HIGH});
    r.add_error_information({.src_pkg_name = "b", .conflict_details = "1", .level = CheckResultData::HIGH});
    r.add_error_information({.src_pkg_name = "c", .conflict_details = "1", .level = CheckResultData::MEDIUM});
    r.add_error_information({.src_pkg_name = "d", .conflict_details = "1", .level = CheckResultData::LOW});
    r.add_src_reserve_pkg(std::vector<std::string>{"r1", "r2"});
    // Entries are counted by source, so s1 and s2 make 2 although they share the target t1. The
    // mapping of s3 below is kept in the other list and does not enter this number.
    r.add_src_to_dest_pkg("s1", "t1");
    r.add_src_to_dest_pkg("s2", "t1");
    r.add_src_to_qzpkgs_pkg("s3", "t2");
    r.add_src_to_qzpkgs_pkg("s3", "t2");
    // d2 is in both delete lists. The count takes distinct names over the two, so d1, d2 and d3
    // make 3 and not 4.
    r.add_src_pre_delete_pkg(std::vector<std::string>{"d1", "d2"});
    r.add_src_post_delete_pkg(std::vector<std::string>{"d2", "d3"});
    r.add_dest_extra_install_pkg("e1");
    r.count_pkg_info(3, 4);
    const Count& c = r.count_info();
    EXPECT_EQ(c.error_info_num(), 2);
    EXPECT_EQ(c.src_reserved_pkg_num(), 2);
    EXPECT_EQ(c.src_to_dest_pkg_num(), 2);
    EXPECT_EQ(c.src_delete_pkg_num(), 3);
    EXPECT_EQ(c.dest_extra_install_pkg_num(), 1);
    EXPECT_EQ(c.dest_pkg_num(), 4);
    EXPECT_EQ(c.src_pkg_num(), 3);

    r.count_pkg_info(3, 4);  // the error count adds up, the others are set again
    // The same two HIGH findings are added once more, 2 + 2 = 4. The number equals that of the
    // findings only if no earlier call has counted them.
    EXPECT_EQ(r.count_info().error_info_num(), 4);
    EXPECT_EQ(r.count_info().src_delete_pkg_num(), 3);
}

}  // namespace
}  // namespace vx::probe::outcome
