// The collection records: field order of new records, the operations, and loading that keeps
// exactly the file's fields.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "collect/collect_datastruct/collect_backup_data.hpp"
#include "collect/collect_datastruct/collect_type_data.hpp"
#include "collect/collect_datastruct/config_collect_data.hpp"
#include "collect/collect_datastruct/hardware_config_data.hpp"
#include "collect/collect_datastruct/rpm_provides.hpp"
#include "collect/collect_datastruct/software_collect_data.hpp"
#include "collect/collect_datastruct/symbol_data.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collect_tool/utils.hpp"
#include "common/exception.hpp"

namespace vx::collect {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;

// Returns the keys in the object's own order, so comparing the result with a vector checks field
// order, which comparing two JSON values need not do.
std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Uses an indent of two and leaves non-ASCII characters unescaped. It has to match the form the
// collection writer produces, because its text is later compared byte for byte with a saved file.
std::string dumped(const json::Value& value) {
    json::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return json::dumps(value, options);
}

// A side like the check side's: its own address name and a reader of its own.
struct OtherSide {
    // The name under which a new record of this side stores its address, in place of "ip".
    static constexpr std::string_view address_field = "ip_address";
    static json::Value load_json_file(const std::string& path) { return json::load_file(path); }
};

// Writes `text`, loads it with `load`, saves the record with the collection writer and checks
// that the file is the same bytes.
template <class Load>
void expect_written_back_unchanged(const std::string& text, Load load) {
    // The text must already be in the writer's form, with its indent and no final line end;
    // otherwise the comparison would fail on layout alone. `load` may return a record or a plain
    // JSON value, as long as save_data_to_json_file accepts it.
    TempDir tmp;
    write_text(tmp.file("in.json"), text);
    const auto record = load(tmp.file("in.json"));
    save_data_to_json_file(tmp.file("out.json"), record);
    EXPECT_EQ(read_text(tmp.file("out.json")), text);
}

TEST(CollectTypeDataRecord, NewRecordFieldsAndJobId) {
    CollectTypeData a;
    CollectTypeData b;
    EXPECT_EQ(keys_of(a.to_json()), (std::vector<std::string>{"collect_type", "uuid", "ip", "os_name", "arch"}));
    EXPECT_EQ(BasicCollectTypeData<OtherSide>().to_json().items().begin().key(), "collect_type");
    EXPECT_EQ(keys_of(BasicCollectTypeData<OtherSide>().to_json()),
              (std::vector<std::string>{"collect_type", "uuid", "ip_address", "os_name", "arch"}));
    // Describes a version 1 UUID: the third group starts with 1, and the fourth starts with 8, 9,
    // a or b, which marks the variant.
    const std::regex v1("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a.uuid(), v1)) << a.uuid();
    // The job id is made per record, so two records created one after the other must not share it.
    EXPECT_NE(a.uuid(), b.uuid());
    EXPECT_EQ(a.address(), "");
}

TEST(CollectTypeDataRecord, AddOperations) {
    CollectTypeData record;
    // An empty type is ignored, and below a repeated type is stored once, so the list stays free
    // of blanks and duplicates.
    record.add_collect_type("");
    EXPECT_TRUE(record.collect_type().empty());
    record.add_collect_type("hardware-collect");
    record.add_collect_type("hardware-collect");
    EXPECT_EQ(record.collect_type(), std::vector<std::string>{"hardware-collect"});
    record.add_os_name("centos7.9");
    record.add_arch("x86_64");
    EXPECT_EQ(record.os_name(), "centos7.9");
    EXPECT_EQ(record.arch(), "x86_64");
}

TEST(CollectTypeDataRecord, LoadKeepsExactlyTheFileFields) {
    TempDir tmp;
    write_text(tmp.file("only.json"), "{\"uuid\": \"u\"}");
    const CollectTypeData only = CollectTypeData::load(tmp.file("only.json"));
    EXPECT_EQ(only.uuid(), "u");
    // Loading does not start from a new record: the four fields the file lacks are not filled in,
    // and no fresh id replaces "u". Reading one of them through its getter throws, so a caller
    // that accepts partial files has to ask has() first.
    EXPECT_EQ(keys_of(only.to_json()), std::vector<std::string>{"uuid"});
    EXPECT_THROW(only.os_name(), MissingFieldError);

    // A file of the collection read by the other side keeps "ip".
    write_text(tmp.file("base.json"), dumped(CollectTypeData().to_json()));
    // The side's address name applies to records it creates. Loading does not rename anything, so
    // a file written with "ip" keeps that key and gains no "ip_address".
    EXPECT_TRUE(BasicCollectTypeData<OtherSide>::load(tmp.file("base.json")).has("ip"));
    EXPECT_FALSE(BasicCollectTypeData<OtherSide>::load(tmp.file("base.json")).has("ip_address"));

    // The unknown member comes first and "arch" follows "uuid", so this would fail if loading
    // sorted the keys, put them in the order of a new record, or escaped the non-ASCII character.
    expect_written_back_unchanged(
        "{\n  \"extra\": [\n    1,\n    \"中\"\n  ],\n  \"uuid\": \"u\",\n  \"arch\": \"x86_64\"\n}",
        [](const std::string& p) { return CollectTypeData::load(p); });
}

TEST(CollectTypeDataRecord, LoadFailures) {
    TempDir tmp;
    write_text(tmp.file("array.json"), "[1]");
    // Three failures stay distinguishable: valid JSON that is not an object, text that does not
    // parse, and a file that does not exist, whose message names the path.
    EXPECT_THROW(CollectTypeData::load(tmp.file("array.json")), RecordShapeError);
    write_text(tmp.file("bad.json"), "{");
    EXPECT_THROW(CollectTypeData::load(tmp.file("bad.json")), json::ParseError);
    try {
        CollectTypeData::load(tmp.file("missing.json"));
        FAIL();
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(e.message(), "file " + tmp.file("missing.json") + " not exists");
    }
}

TEST(HardwareConfigDataRecord, NewLoadAndWriteBack) {
    HardwareConfigData record;
    EXPECT_EQ(dumped(record.to_json()),
              "{\n  \"dmidecode\": [],\n  \"machine_type\": [],\n  \"lscpu\": [],\n  \"lspci_nvvv\": []\n}");
    // Lists are stored as given: the empty line and the trailing blank survive here and through
    // the save and load below. Setting lscpu before machine_type does not move either, since both
    // fields already have their place.
    record.set_lscpu({"a", "", "b "});
    record.set_machine_type({"none"});
    EXPECT_EQ(keys_of(record.to_json()),
              (std::vector<std::string>{"dmidecode", "machine_type", "lscpu", "lspci_nvvv"}));

    TempDir tmp;
    save_data_to_json_file(tmp.file("full.json"), record);
    const HardwareConfigData back = HardwareConfigData::load(tmp.file("full.json"));
    EXPECT_EQ(back.lscpu(), (std::vector<std::string>{"a", "", "b "}));
    EXPECT_EQ(back.to_json(), record.to_json());

    write_text(tmp.file("part.json"), "{\"lscpu\": [\"x\"], \"more\": 1}");
    const HardwareConfigData part = HardwareConfigData::load(tmp.file("part.json"));
    EXPECT_FALSE(part.has("lspci_nvvv"));
    // A missing list is an error and not an empty list, which keeps "not collected" apart from
    // "collected, nothing found".
    EXPECT_THROW(part.lspci_nvvv(), MissingFieldError);
    EXPECT_EQ(part.get("more"), 1);

    expect_written_back_unchanged(
        "{\n  \"machine_type\": [\n    \"kvm\"\n  ],\n  \"vendor\": \"x\",\n  \"dmidecode\": []\n}",
        [](const std::string& p) { return HardwareConfigData::load(p); });
    write_text(tmp.file("array.json"), "[]");
    EXPECT_THROW(HardwareConfigData::load(tmp.file("array.json")), RecordShapeError);
}

TEST(SoftwareCollectDataRecord, NewRecordFields) {
    const SoftwareCollectData record("bash");
    EXPECT_EQ(
        keys_of(record.to_json()),
        (std::vector<std::string>{"src_pkg_name", "pkg_info", "rpm_requires", "pkgfile_offers", "rpm_conflicts",
                                  "python_import", "python_map", "so_requires", "files", "main_docs", "require_pkg",
                                  "provide_pkg", "symbols", "shell_command", "rpm_recommends", "package_source"}));
    EXPECT_EQ(record.src_pkg_name(), "bash");
    // The empty value depends on the field: text for package_source, an object for pkg_info and a
    // list for files.
    EXPECT_EQ(record.get("package_source"), "");
    EXPECT_TRUE(record.get("pkg_info").is_object());
    EXPECT_TRUE(record.get("files").is_array());
}

TEST(SoftwareCollectDataRecord, ListRuleAndMaps) {
    SoftwareCollectData record("p");
    // Five inputs leave two: the first is trimmed, the empty text and the marker are dropped, and
    // the fourth equals the trimmed first.
    record.add_files({"  /usr/bin/x  ", "", "(contains no files)", "/usr/bin/x", "/usr/bin/y"});
    EXPECT_EQ(record.files(), (std::vector<std::string>{"/usr/bin/x", "/usr/bin/y"}));
    record.add_python_import(std::string("  os  "));
    record.add_python_import(std::string("   "));
    // The list form follows the same rule as the single form. With "os" already present, "sys" and
    // "re" are appended in order, and the second "sys" is skipped.
    record.add_python_import(std::vector<std::string>{"sys", "os", "sys", "re"});
    EXPECT_EQ(record.get("python_import"), json::Value({"os", "sys", "re"}));
    record.add_pkgfile_offers({"(contains no files)"});  // the marker is a files-only rule
    EXPECT_EQ(record.get("pkgfile_offers"), json::Value({"(contains no files)"}));
    // A loaded list keeps what it holds; only equal texts count as present.
    record.set("rpm_conflicts", json::Value::parse(R"([1, "a", null, "a"])"));
    // The text "1" is not equal to the number 1, so it is added. "a" is present already, "b" is
    // new, and " b " becomes "b" after trimming and is skipped. The stored null and the double "a"
    // are left alone: adding does not tidy what was loaded.
    record.add_rpm_conflicts({"1", "a", "b", " b "});
    EXPECT_EQ(record.get("rpm_conflicts"), json::Value::parse(R"([1, "a", null, "a", "1", "b"])"));

    record.add_rpm_requires("libc.so.6", "glibc");
    // For both requirement maps the first package recorded for a name stays; the second call is
    // ignored. Callers must therefore add the preferred provider first.
    record.add_rpm_requires("libc.so.6", "other");
    record.add_so_requires("libm.so.6", "glibc");
    record.add_so_requires("libm.so.6", "other");
    EXPECT_EQ(record.get("rpm_requires")["libc.so.6"], "glibc");
    EXPECT_EQ(record.get("so_requires")["libm.so.6"], "glibc");

    record.add_python_map("a", "3.6", "pkg-a");
    record.add_python_map("b", "3.6", "pkg-b");
    // The module map works the other way round: the later entry replaces the earlier one. "a"
    // still comes before "b", because replacing a value keeps its key in place.
    record.add_python_map("a", "3.9", "pkg-a2");
    EXPECT_EQ(dumped(record.get("python_map")),
              "{\n  \"a\": {\n    \"rpm_name\": \"pkg-a2\",\n    \"python_version\": \"3.9\"\n  },\n"
              "  \"b\": {\n    \"rpm_name\": \"pkg-b\",\n    \"python_version\": \"3.6\"\n  }\n}");

    // This list has a rule of its own: no trimming and no dropping of empty text, just no exact
    // repeats. So " q " and "q" are two entries, and "" is kept once.
    record.add_provide_pkg(" q ");
    record.add_provide_pkg("q");
    record.add_provide_pkg("");
    record.add_provide_pkg("");
    EXPECT_EQ(record.provide_pkg(), (std::vector<std::string>{" q ", "q", ""}));

    // Symbols are not compared with earlier ones, so adding the same file twice gives two equal
    // entries.
    record.add_symbols("/usr/bin/x", {"printf"}, {"libc.so.6"});
    record.add_symbols("/usr/bin/x", {"printf"}, {"libc.so.6"});
    ASSERT_EQ(record.symbols().size(), 2u);
    EXPECT_EQ(record.symbols()[0].to_json(), record.symbols()[1].to_json());
    EXPECT_EQ(keys_of(record.symbols()[0].to_json()),
              (std::vector<std::string>{"elf_name", "elf_symbol", "require_so"}));
}

TEST(SoftwareCollectDataRecord, RequirePackagesAreTheDistinctNonEmptyValues) {
    SoftwareCollectData record("p");
    record.set("require_pkg", json::Value({"old"}));
    // The list is rebuilt from the two requirement maps, not extended. Both are empty here, so
    // "old" disappears.
    record.collect_require_pkg();
    EXPECT_TRUE(record.require_pkg().empty());
    record.add_rpm_requires("r1", "p1");
    record.add_rpm_requires("r2", "p2");
    record.add_rpm_requires("r3", "");
    record.add_so_requires("s1", "p1");
    // The values are p1, p2, "" and p1 again, which leaves p1 and p2.
    record.collect_require_pkg();
    const std::vector<std::string> got = record.require_pkg();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"p1", "p2"}));
    // The set above hides order and repeats, so the size is what shows that p1 was listed once.
    EXPECT_EQ(got.size(), 2u);
}

TEST(SoftwareCollectDataRecord, LoadRebuildsSymbolsAndModulesAndKeepsOtherFields) {
    TempDir tmp;
    write_text(tmp.file("empty.json"), "{}");
    // The file maps package names to records, so an empty object is a valid file with no packages.
    EXPECT_TRUE(SoftwareCollectData::load(tmp.file("empty.json")).empty());

    write_text(
        tmp.file("pkgs.json"),
        "{\"a\": {\"src_pkg_name\": \"a\", \"unknown\": true, \"symbols\": [{\"elf_name\": \"/x\", \"junk\": 1}],"
        " \"python_map\": {\"m\": {}, \"n\": {\"rpm_name\": \"r\", \"python_version\": null, \"z\": 2}}},"
        " \"b\": {\"symbols\": [], \"python_map\": {}}}");
    const auto map = SoftwareCollectData::load(tmp.file("pkgs.json"));
    ASSERT_EQ(map.size(), 2u);
    const SoftwareCollectData& a = map.at("a");
    EXPECT_EQ(a.get("unknown"), true);
    EXPECT_FALSE(a.has("files"));
    EXPECT_THROW(a.files(), MissingFieldError);
    // Symbol entries are rebuilt with their three fields: "junk" is lost and the two missing lists
    // become []. The record's own unknown fields, checked above, are kept.
    EXPECT_EQ(dumped(a.get("symbols")),
              "[\n  {\n    \"elf_name\": \"/x\",\n    \"elf_symbol\": [],\n    \"require_so\": []\n  }\n]");
    // Module entries are rebuilt too. Missing members become "", while in "n" a null that is
    // present stays null and the extra "z" is dropped.
    EXPECT_EQ(a.get("python_map")["m"], json::Value::parse(R"({"rpm_name": "", "python_version": ""})"));
    EXPECT_EQ(a.get("python_map")["n"], json::Value::parse(R"({"rpm_name": "r", "python_version": null})"));
    EXPECT_EQ(keys_of(map.at("b").to_json()), (std::vector<std::string>{"symbols", "python_map"}));
    // The map key "b" is not copied into the record, so the package name can be missing from a
    // loaded record.
    EXPECT_FALSE(map.at("b").has("src_pkg_name"));

    // A file in the written form comes back byte for byte, extra and missing fields included.
    json::Value doc = json::Value::object();
    SoftwareCollectData full("full");
    full.add_files({"/f"});
    full.add_symbols("/f", {"s"}, {"libs.so"});
    full.add_python_map("mod", "3.6", "full");
    full.set("later", "kept");
    doc["full"] = full.to_json();
    // Leaves out nearly all the fields of a new record and adds an unknown one, but holds both
    // python_map and symbols.
    doc["thin"] = json::Value::parse(R"({"python_map": {}, "symbols": [], "x": [1]})");
    expect_written_back_unchanged(dumped(doc), [](const std::string& p) {
        // The loaded map is turned back into one JSON object, since the helper saves a single
        // value.
        json::Value out = json::Value::object();
        for (const auto& [key, record] : SoftwareCollectData::load(p))
            out[key] = record.to_json();
        return out;
    });

    write_text(tmp.file("no_map.json"), "{\"a\": {\"symbols\": [], \"python_map\": {}}, \"b\": {\"symbols\": []}}");
    // A package without python_map makes the whole load fail, though "a" in the same file is
    // complete. A missing "files" is tolerated at this point and throws later, when its getter is
    // called.
    EXPECT_THROW(SoftwareCollectData::load(tmp.file("no_map.json")), MissingFieldError);
    write_text(tmp.file("bad_symbols.json"), "{\"a\": {\"symbols\": [1], \"python_map\": {}}}");
    EXPECT_THROW(SoftwareCollectData::load(tmp.file("bad_symbols.json")), RecordShapeError);
}

TEST(SymbolAndProvidesRecords, Initial) {
    SymbolData symbol;
    // Before the first add_symbol() the fields are null, not empty.
    EXPECT_EQ(dumped(symbol.to_json()), "{\n  \"elf_name\": null,\n  \"elf_symbol\": null,\n  \"require_so\": null\n}");
    symbol.add_symbol("/a", {"f"}, {"l"});
    // A second call replaces the first and does not append: "/a" and its lists are gone. The empty
    // symbol list is stored as [], so it differs from the initial null.
    symbol.add_symbol("/b", {}, {"m"});
    EXPECT_EQ(symbol.to_json(), json::Value::parse(R"({"elf_name": "/b", "elf_symbol": [], "require_so": ["m"]})"));

    RpmProvides one;
    RpmProvides two;
    // Changing one object's version list must leave another object's list empty.
    one.version.epoch.push_back("1");
    EXPECT_TRUE(two.version.epoch.empty());
    EXPECT_EQ(two.rpm_name, "");
}

TEST(CollectBackupDataCache, LaterValueWinsAndEmptyValuesCount) {
    CollectBackupData cache;
    EXPECT_TRUE(cache.rpm_require_pkg_name_map.empty() && cache.elf_map_so_require.empty() &&
                cache.so_name_map_pkg_name.empty());
    cache.add_rpm_require_map_pkg_name("r", "a");
    // The later package wins here, unlike in SoftwareCollectData::add_rpm_requires, where the
    // first one stays.
    cache.add_rpm_require_map_pkg_name("r", "b");
    // An empty list still creates the key, so a lookup can tell a file known to need nothing from
    // one that was not looked at.
    cache.add_elf_map_so_require("/bin/x", {});
    cache.add_so_name_map_pkg_name("libx.so", "x");
    EXPECT_EQ(cache.rpm_require_pkg_name_map.at("r"), "b");
    EXPECT_EQ(cache.elf_map_so_require.count("/bin/x"), 1u);
    EXPECT_EQ(cache.so_name_map_pkg_name.at("libx.so"), "x");
}

TEST(ConfigCollectDataRecord, NewRecordAndCounts) {
    ConfigCollectData record;
    EXPECT_EQ(dumped(record.to_json()),
              "{\n  \"rpm_service\": {},\n  \"kernel_config\": {},\n  \"network_config\": {},\n"
              "  \"fstab_config\": {},\n  \"count_info\": {\n    \"diff_num\": 0,\n    \"rpm_service_diff_num\": 0,\n"
              "    \"network_config_diff_num\": 0,\n    \"kernel_config_diff_num\": 0,\n"
              "    \"fstab_config_diff_num\": 0\n  },\n  \"uuid\": \"\"\n}");
    // The arguments run service, network, kernel, fstab, while the record's own sections put
    // kernel before network, so they are easy to swap. The total is their sum: 1 + 2 + 3 + 4 = 10.
    record.add_count_info(1, 2, 3, 4);
    EXPECT_EQ(record.get("count_info"), json::Value::parse(R"({"diff_num": 10, "rpm_service_diff_num": 1,
        "network_config_diff_num": 2, "kernel_config_diff_num": 3, "fstab_config_diff_num": 4})"));
    // Counts are replaced and not added up: the total becomes 1, not 11.
    record.add_count_info(0, 0, 0, 1);
    EXPECT_EQ(record.get("count_info")["diff_num"], 1);
    EXPECT_EQ(record.get("count_info")["fstab_config_diff_num"], 1);

    const ConfigData item(ConfigDataArgs{"pkg", "/etc/x", "centos7.9", "x86_64", json::Value({"a"}), "", ""});
    // The two empty arguments still appear as fields; the record does not leave out members that
    // have no value.
    EXPECT_EQ(keys_of(item.to_json()), (std::vector<std::string>{"rpm_name", "target_rpm_name", "filename", "src_os",
                                                                 "target_os", "arch", "data"}));
    EXPECT_EQ(keys_of(SimpleConfigData("r", "t", "f", json::Value::array()).to_json()),
              (std::vector<std::string>{"rpm_name", "target_rpm_name", "filename", "children"}));
}

TEST(ConfigCollectDataRecord, Load) {
    TempDir tmp;
    write_text(tmp.file("partial.json"), "{\"rpm_service\": {\"k\": 5}, \"extra\": 1}");
    // With false as the second argument the sections are taken as they are: the number 5 passes as
    // an entry, and three sections may be missing.
    const ConfigCollectData plain = ConfigCollectData::load(tmp.file("partial.json"), false);
    EXPECT_EQ(plain.get("rpm_service")["k"], 5);
    EXPECT_EQ(plain.get("extra"), 1);
    write_text(tmp.file("lacking.json"), "{\"rpm_service\": {}, \"kernel_config\": {}}");
    // Without that argument the sections must be present; this file lacks network_config and
    // fstab_config.
    EXPECT_THROW(ConfigCollectData::load(tmp.file("lacking.json")), MissingFieldError);

    write_text(tmp.file("full.json"),
               "{\"rpm_service\": {\"systemctl status x\": {\"rpm_name\": \"p\", \"target_os\": \"t\","
               " \"target_rpm_name\": \"tr\", \"filename\": \"f\"}}, \"kernel_config\": {}, \"network_config\": {},"
               " \"fstab_config\": {}, \"count_info\": {\"diff_num\": 0}, \"uuid\": \"u\", \"more\": [1]}");
    const ConfigCollectData full = ConfigCollectData::load(tmp.file("full.json"));
    // The entry is rebuilt, not copied. The package name is kept, but target_os and
    // target_rpm_name read as "" although the file holds "t" and "tr". The members the file lacks,
    // data and src_os, are "" as well and do not throw.
    const ConfigData entry = full.rpm_service().at("systemctl status x");
    EXPECT_EQ(entry.rpm_name(), "p");
    EXPECT_EQ(entry.target_os(), "");
    EXPECT_EQ(entry.target_rpm_name(), "");
    EXPECT_EQ(entry.data(), "");
    EXPECT_EQ(entry.src_os(), "");
    EXPECT_EQ(full.uuid(), "u");
    EXPECT_EQ(full.get("more"), json::Value({1}));
    // An unknown top-level field survives and stays behind the known ones.
    EXPECT_EQ(keys_of(full.to_json()).back(), "more");

    write_text(tmp.file("bad_entry.json"),
               "{\"rpm_service\": {\"k\": 1}, \"kernel_config\": {}, \"network_config\": {}, \"fstab_config\": {}}");
    // Rebuilding needs an object for the entry. The same kind of value passed in the plain load
    // above.
    EXPECT_THROW(ConfigCollectData::load(tmp.file("bad_entry.json")), RecordShapeError);
}

}  // namespace
}  // namespace vx::collect
