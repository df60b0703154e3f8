// The software compatibility check over a real compatibility collection of the sample
// application (acme-server: an ELF program, the in-house library it links against and a Python
// tool), against the sample knowledge database installed in /etc/Velantrimox, writing to the
// check's real result folder. These cases run only inside the sandbox, started by
// compat_sandbox_test.sh after `Velantrimox-client compat-collect acme-server`; elsewhere they skip.
//
// The software analysis that the check is handed (requirement analyser, package-data builder,
// standard-library list) belongs to another unit; the stand-ins below are the least that does
// that work honestly on the collected record.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "uplift_probe/compat/compat_check.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::compat {
namespace {

using base::json::Value;
namespace stdfs = std::filesystem;
using testing::mode_of;
using testing::read_text;
using testing::write_text;

constexpr const char* SRC = "centos7.9";
constexpr const char* TGT = "Tessarion22.03-LTS";
constexpr const char* SERVER = "acme-server-3.1-2.el7.x86_64";

knowledge::LocalDbHandler& handler() {
    return knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
}

// A requirement "name [op version]" is parsed into its parts; the target package is the best
// provider of the name in the target's primary database of the knowledge database (the version
// condition is not weighed).
class NameRequireAnalyser : public RequireAnalyser {
  public:
    Value parse_require(const std::string& require) override {
        const std::vector<std::string> words = base::text::split(base::text::strip(require));
        Value parsed = Value::object();
        parsed["name"] = words.empty() ? "" : words[0];
        parsed["flag"] = words.size() > 1 ? words[1] : "";
        parsed["version"] = words.size() > 2 ? words[2] : "";
        return parsed;
    }
    std::string get_software(const Value& require, const std::string&, bool is_src_os_software) override {
        const std::string& os = is_src_os_software ? shared_trait().src_os_name : shared_trait().target_os_name;
        return knowledge::LocalDbHandler::search_software_by_require(require.at("name"), "", os)
            .second.at(0)
            .at("software_name");
    }
};

// The package data of one software: one entry per (source, target) package pair in order of first
// sight, the dependencies known on neither side under "other", the worst conclusion of each entry,
// and the suggestion lists made from the entries.
class PairPackageData : public PackageDataBuilder {
  public:
    SoftwareReportData gen_package_data(std::vector<SubDependentData>& result, const std::string& name) override {
        SoftwareReportData data;
        data.set_src_pkg(name);
        data.set_target_pkg(
            handler()
                .search_software_by_shortname(SubDependentData::parse_name(name).first, shared_trait().target_os_name)
                .second);
        SoftwareAnalyseResult other;
        other.set_package_name("other");
        other.set_target_package_name("other");
        other.set_conclusion("check needed");
        std::map<std::pair<std::string, std::string>, std::size_t> index;
        for (SubDependentData& dep : result) {
            Value map = dep.generate_dict();
            if (dep.src_package.empty() && dep.target_package.empty()) {
                other.sub_dep().push_back(std::move(map));
                continue;
            }
            const auto key = std::make_pair(dep.src_package, dep.target_package);
            if (!index.count(key)) {
                index[key] = data.dep_package().size();
                SoftwareAnalyseResult entry;
                entry.set_package_name(dep.src_package);
                entry.set_target_package_name(dep.target_package);
                data.dep_package().push_back(std::move(entry));
            }
            SoftwareAnalyseResult& entry = data.dep_package()[index[key]];
            entry.sub_dep().push_back(std::move(map));
            if (dep.conclusion_level < entry.conclusion_level()) {
                entry.set_conclusion_level(dep.conclusion_level);
                entry.set_conclusion(dep.conclusion);
            }
        }
        if (!other.sub_dep().empty())
            data.unrecognized().push_back(std::move(other));
        Suggestion& suggestion = data.suggestion();
        for (const SoftwareAnalyseResult& entry : data.dep_package()) {
            const std::string target = entry.target_package_name();
            if (target.empty()) {
                suggestion.missing().push_back(entry.package_name());
                continue;
            }
            if (target != common::RESERVED)
                suggestion.use_qz().push_back(target);
            for (const Value& sub : entry.sub_dep()) {
                if (!sub.at("C/C++").empty() && suggestion.rebuild().empty())
                    suggestion.rebuild().push_back(name);
            }
        }
        return data;
    }
};

// CPython's standard-library module names (sys.stdlib_module_names of the interpreter here), with
// every collected dotted import whose top-level module is one of them.
std::set<std::string> python_std_modules(const SoftwareCollectData::Map& collection) {
    const base::process::Result listed =
        base::process::run({"python3", "-c", "import sys; print('\\n'.join(sorted(sys.stdlib_module_names)))"});
    std::set<std::string> names;
    for (const std::string& line : base::text::splitlines(listed.out))
        names.insert(line);
    std::set<std::string> dotted;
    for (const auto& [software, record] : collection) {
        for (const Value& module : record.get("python_import")) {
            const std::string text = module.get<std::string>();
            if (names.count(text.substr(0, text.find('.'))))
                dotted.insert(text);
        }
    }
    names.insert(dotted.begin(), dotted.end());
    return names;
}

// The dependency maps of a report's package entry, by dependency name.
std::map<std::string, Value> sub_deps(const Value& report) {
    std::map<std::string, Value> out;
    const Value& package = report.at("package").at(0);
    for (const char* list : {"dep_package", "unrecognized"}) {
        for (const Value& entry : package.at(list)) {
            for (const Value& sub : entry.at("sub_dep"))
                out.emplace(sub.at("name").get<std::string>(), sub);
        }
    }
    return out;
}

class CompatSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* task = std::getenv("VX_COMPAT_TASK");
        if (std::getenv("VX_SANDBOX") == nullptr || task == nullptr)
            GTEST_SKIP() << "runs inside the sandbox only (compat_sandbox_test.sh)";
        task_ = task;
        // The check's configuration as the upgrade check sets it, on the installed knowledge database.
        ASSERT_TRUE(shared_trait().set_config(SRC, TGT, "x86_64", false));
        handler().set_database_dir(std::string(common::DATABASE_DIR));
    }
    std::string task_;
};

TEST_F(CompatSandbox, ReportsAndRelationshipFilesOfTheCollectedApplication) {
    const SoftwareCollectData::Map collection = SoftwareCollectData::load(task_ + "/package_gather_result.json");
    const CollectTypeData base_info = CollectTypeData::load(task_ + "/base_info.json");
    ASSERT_EQ(collection.size(), 1u);
    ASSERT_TRUE(collection.contains(SERVER)) << read_text(task_ + "/package_gather_result.json");
    const SoftwareCollectData& server = collection.at(SERVER);

    // The user's relationship files: one file (with blanks around it) and a folder.
    write_text("/tmp/relation/app.json", R"({"acme-server-3.1-2.el7.x86_64": {"package_name": "acme-server",
  "is_uncompatible": false, "note": "kept"}, "httpd-2.4.6-95.el7.x86_64": {"package_name": "httpd"}})");
    write_text("/tmp/relations/more.json", R"({"httpd-2.4.6-95.el7.x86_64": {"is_uncompatible": false}})");
    write_text("/tmp/relations/notes.txt", "not a relationship file\n");

    CompatCheck check(
        " /tmp/relation/app.json , /tmp/relations", collection, base_info,
        {std::make_unique<NameRequireAnalyser>(), std::make_unique<PairPackageData>(), python_std_modules(collection)});
    check.run();

    const stdfs::path out = stdfs::path(common::UPLIFT_PROBE_DIR) / base_info.uuid();
    EXPECT_EQ(
        testing::tree(out.string()),
        (std::vector<std::string>{"software_relation", "software_relation/app.json", "software_relation/more.json",
                                  "software_report", "software_report/acme-server-3.1-2.el7.x86_64.json"}));
    EXPECT_EQ(mode_of(out / "software_report"), 0750);
    EXPECT_EQ(mode_of(out / "software_relation"), 0750);
    const stdfs::path report_path = out / "software_report" / "acme-server-3.1-2.el7.x86_64.json";
    EXPECT_EQ(mode_of(report_path), 0640);
    const Value report = base::json::load_file(report_path.string());
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"package", "summary", "count_info", "c_count_info", "java_count_info",
                                              "jdk_count_info"}));
    EXPECT_EQ(report.at("summary").at("software"), SERVER);
    EXPECT_EQ(report.at("summary").at("src_os"), SRC);
    EXPECT_EQ(report.at("summary").at("target_os"), TGT);
    EXPECT_EQ(report.at("package").at(0).at("src_pkg"), SERVER);
    EXPECT_EQ(report.at("package").at(0).at("target_pkg"), "acme-server-4.0-1.ts22.x86_64.rpm");

    const std::map<std::string, Value> deps = sub_deps(report);
    // The program's needed libraries, from the collected ELF data.
    ASSERT_TRUE(deps.count("libacme.so.3")) << report.dump(2);
    const Value& acme = deps.at("libacme.so.3");
    EXPECT_EQ(acme.at("type"), "elf");
    EXPECT_EQ(acme.at("from"), "acme-server");
    // The changed signature of a used symbol, with its advice; the added acme_flags is not listed.
    ASSERT_EQ(acme.at("C/C++").size(), 1u) << acme.dump();
    const Value& change = acme.at("C/C++").at(0);
    EXPECT_EQ(change,
              Value({"changed", "libacme.h", "acme_version", "int acme_version(void)", "long acme_version(int flags)",
                     "signature changed", "acme_version takes the feature flags now; pass 0 for the old behaviour."}));
    // The report counts the program's external interfaces (the distinct dynamic symbols that its
    // ELF files take from other objects) and keeps only the changes in the lists.
    std::set<std::string> symbols;
    for (const auto& symbol : server.symbols()) {
        for (const Value& name : symbol.elf_symbol())
            symbols.insert(name.get<std::string>());
    }
    EXPECT_TRUE(symbols.count("acme_version"))
        << base::text::join(" ", std::vector<std::string>(symbols.begin(), symbols.end()));
    EXPECT_EQ(report.at("c_count_info").at("external_interfaces_count"), symbols.size());
    ASSERT_TRUE(deps.count("libc.so.6"));
    EXPECT_EQ(deps.at("libc.so.6").at("type"), "elf");
    // One used interface changed; four packages provide what the program needs, one of them
    // (the in-house library) needs a check.
    EXPECT_EQ(report.at("c_count_info").dump(), R"({"compatibility":"0","external_interfaces_count":)" +
                                                    std::to_string(symbols.size()) +
                                                    R"(,"interface_change_count":1,"interface_defect_count":0})");
    EXPECT_EQ(
        report.at("count_info").dump(),
        R"({"dependent_count":4,"package_pend_count":1,"external_interfaces_count":)" + std::to_string(symbols.size()) +
            R"(,"interface_pend_count":1,"interface_compatibility_percent":"0","dependent_compatibility_percent":"75%"})");

    // Every collected package requirement, and the packages that satisfy them on either side.
    const Value& requires_map = server.get("rpm_requires");
    for (const auto& entry : requires_map.items()) {
        ASSERT_TRUE(deps.count(entry.key())) << entry.key();
        EXPECT_EQ(deps.at(entry.key()).at("type"), "rpm_require") << entry.key();
    }
    ASSERT_TRUE(requires_map.contains("libacme.so.3()(64bit)")) << requires_map.dump();
    ASSERT_TRUE(requires_map.contains("bash")) << requires_map.dump();
    const Value& package = report.at("package").at(0);
    std::map<std::string, std::pair<std::string, std::string>> pairs;  // dependency -> (source, target)
    for (const Value& entry : package.at("dep_package")) {
        for (const Value& sub : entry.at("sub_dep"))
            pairs[sub.at("name").get<std::string>()] = {entry.at("package_name").get<std::string>(),
                                                        entry.at("target_package_name").get<std::string>()};
    }
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(pairs["libacme.so.3"],
              Pair("acme-core-libs-3.1-2.el7.x86_64.rpm", "acme-core-libs-3.2-1.ts22.x86_64.rpm"));
    EXPECT_EQ(pairs["libacme.so.3()(64bit)"],
              Pair("acme-core-libs-3.1-2.el7.x86_64.rpm", "acme-core-libs-3.2-1.ts22.x86_64.rpm"));
    EXPECT_EQ(pairs["libc.so.6"], Pair("glibc-2.17-317.el7.x86_64.rpm", "glibc-2.34-100.ts22.x86_64.rpm"));
    EXPECT_EQ(pairs["bash"], Pair("bash-4.2.46-34.el7.x86_64.rpm", "bash-5.1.8-6.ts22.x86_64.rpm"));

    // The Python tool's imports: only the one outside the standard library, by the module files.
    std::vector<std::string> imports;
    for (const auto& [dep_name, sub] : deps) {
        if (sub.at("type") == "python_import")
            imports.push_back(dep_name);
    }
    EXPECT_EQ(imports, std::vector<std::string>{"yaml"});
    EXPECT_EQ(deps.at("yaml").at("from"), "python script");
    EXPECT_EQ(pairs["yaml"], Pair("PyYAML-3.10-11.el7.x86_64.rpm", "python3-pyyaml-5.4.1-1.ts22.x86_64.rpm"));

    // The copies of the relationship files: the analysed software marked incompatible (a used
    // interface changed), everything else as read; the text file of the folder is left out.
    EXPECT_EQ(read_text(out / "software_relation" / "app.json"), R"({
  "acme-server-3.1-2.el7.x86_64": {
    "package_name": "acme-server",
    "is_uncompatible": true,
    "note": "kept"
  },
  "httpd-2.4.6-95.el7.x86_64": {
    "package_name": "httpd"
  }
})");
    EXPECT_EQ(read_text(out / "software_relation" / "more.json"), R"({
  "httpd-2.4.6-95.el7.x86_64": {
    "is_uncompatible": false
  }
})");
    EXPECT_EQ(mode_of(out / "software_relation" / "app.json"), 0640);
    // The inputs are only read.
    EXPECT_NE(read_text("/tmp/relation/app.json").find("\"is_uncompatible\": false"), std::string::npos);
}

}  // namespace
}  // namespace vx::probe::compat
