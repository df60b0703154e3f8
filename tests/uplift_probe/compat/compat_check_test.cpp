#include "uplift_probe/compat/compat_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.hpp"
#include "common/exception.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/database/knowledge/knowledge_test_support.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::compat {
namespace {

using base::json::Value;
namespace kt = knowledge::testing;

// Stand-ins for the software analysis: the target package by the handler's
// requirement lookup, and package data that carries the dependency maps.
class StandInRequireAnalyser : public RequireAnalyser {
  public:
    explicit StandInRequireAnalyser(std::filesystem::path root) : root_(std::move(root)) {}
    Value parse_require(const std::string& require) override { return require; }
    // parse_require hands the text through unchanged, so it can be read back here as a plain
    // string. The ignored arguments mean that the lookup uses the target system whatever the
    // caller asks for.
    std::string get_software(const Value& require, const std::string&, bool) override {
        return knowledge::LocalDbHandler::search_software_by_require(require.get<std::string>(), "",
                                                                     shared_trait().target_os_name, root_)
            .second.at(0)
            .at("software_name");
    }

  private:
    std::filesystem::path root_;
};

class StandInPackageData : public PackageDataBuilder {
  public:
    // Puts all dependencies into one dep_package entry in the order given, so that a test can read
    // from the report the order in which CompatCheck gathered them.
    SoftwareReportData gen_package_data(std::vector<SubDependentData>& result, const std::string& name) override {
        SoftwareReportData data;
        data.set_src_pkg(name);
        SoftwareAnalyseResult dep;
        for (auto& item : result)
            dep.sub_dep().push_back(item.generate_dict());
        data.dep_package().push_back(std::move(dep));
        return data;
    }
};

class CompatCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        handler().set_database_dir(sample_.root());
        SoftwareCollectData server("acme-server");
        server.add_symbols("/usr/bin/acme-server", {"acme_version", "__libc_start_main"},
                           {"libacme.so.3", "libc.so.6"});
        server.add_so_requires("libacme.so.3", "acme-core-libs");
        server.add_so_requires("libc.so.6", "glibc");
        server.add_rpm_requires("libacme.so.3()(64bit)", "acme-core-libs");
        server.add_rpm_requires("bash", "bash");
        server.add_rpm_requires("/bin/sh", "tool");
        // Three of the four imports are in the set that analysers() passes, which leaves yaml as
        // the only one to report.
        server.add_python_import(std::vector<std::string>{"json", "os.path", "urllib", "yaml"});
        collection_.insert_or_assign("acme-server", std::move(server));
        // An empty record under a path: slashes cannot stand in a file name, so its report is
        // expected as #usr#lib#tool.json.
        collection_.insert_or_assign("/usr/lib/tool", SoftwareCollectData("/usr/lib/tool"));
        base_info_.set("uuid", "job-7");
    }
    static knowledge::LocalDbHandler& handler() {
        return knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
    }
    CompatAnalysers analysers() {
        return {std::make_unique<StandInRequireAnalyser>(sample_.root()),
                std::make_unique<StandInPackageData>(),
                {"json", "os", "os.path", "urllib"}};
    }

    kt::SampleKnowledge sample_;
    SoftwareCollectData::Map collection_;
    check::CollectTypeData base_info_;
};

TEST_F(CompatCheckTest, ReportsAndRelationshipFiles) {
    const std::string relation = sample_.temp("relation.json");
    std::ofstream(relation) << R"({"acme-server": {"package_name": "acme-server", "is_uncompatible": false, "x": 1},
                                   "other": {"package_name": "other"}})";
    // A comma-separated list with blanks around a path, an empty entry and a path that does not
    // exist; run() must pass over the last two without failing.
    CompatCheck check(" " + relation + " ,, " + sample_.temp("missing"), collection_, base_info_, analysers(),
                      sample_.temp("out"));
    check.run();
    const std::string out = sample_.temp("out/job-7");
    const Value report = base::json::load_file(out + "/software_report/acme-server.json");
    const Value& sub = report.at("package").at(0).at("dep_package").at(0).at("sub_dep");
    // ELF needs first, then package requires, then non-standard imports.
    std::vector<std::string> names;
    for (const Value& dep : sub)
        names.push_back(dep.at("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"libacme.so.3", "libc.so.6", "libacme.so.3()(64bit)", "bash", "/bin/sh",
                                               "yaml"}));
    EXPECT_EQ(report.at("c_count_info").at("interface_change_count"), 1) << report.at("c_count_info").dump();
    EXPECT_TRUE(base::fs::isfile(out + "/software_report/#usr#lib#tool.json"));
    // acme-server turns from false to true because an interface it uses has changed. The extra x
    // stays, and other, which was not analysed, gains no is_uncompatible key.
    const Value relation_out = base::json::load_file(out + "/software_relation/relation.json");
    EXPECT_EQ(
        relation_out.dump(),
        R"({"acme-server":{"package_name":"acme-server","is_uncompatible":true,"x":1},"other":{"package_name":"other"}})");
}

TEST_F(CompatCheckTest, ElfAndRequireRecords) {
    handler().check();
    CompatCheck check("", collection_, base_info_, analysers(), sample_.temp("out"));
    const auto legacy = std::vector<std::string>{"acme-server", "/usr/lib/tool"};
    auto elf = check._analyse_elf_file(collection_.at("acme-server"), legacy);
    ASSERT_EQ(elf.size(), 2u);
    EXPECT_EQ(elf[0].src_package, "acme-core-libs.rpm");
    EXPECT_EQ(elf[0].target_package, "acme-core-libs-3.2-1.ts22.x86_64.rpm");
    EXPECT_EQ(elf[0].dep_from, "acme-server");
    // The first row describes the changed symbol, with its name at index 2; the second is a tagged
    // list of both symbols in the record, changed or not.
    ASSERT_EQ(elf[0].c_interface.size(), 2u);
    EXPECT_EQ(elf[0].c_interface.at(0).at(2), "acme_version");
    EXPECT_EQ(elf[0].c_interface.at(1).dump(), R"(["elf_external_interface","acme_version","__libc_start_main"])");
    EXPECT_EQ(elf[1].target_package, "glibc-2.34-100.ts22.x86_64.rpm");
    // A package named in the second argument gets the target "reserved": bash is listed, whereas
    // /bin/sh was collected as coming from tool and is therefore looked up. The trailing
    // underscore avoids the C++20 keyword requires.
    auto requires_ = check._analyse_rpm_require(collection_.at("acme-server"), {"bash"});
    EXPECT_EQ(requires_[0].target_package, "acme-core-libs-3.2-1.ts22.x86_64.rpm");
    EXPECT_EQ(requires_[1].target_package, "reserved");
    EXPECT_EQ(requires_[1].src_package, "bash.rpm");
    EXPECT_EQ(requires_[2].target_package, "bash-5.1.8-6.ts22.x86_64.rpm");
    auto imports = check._analyse_python_import(collection_.at("acme-server"));
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].src_package, "PyYAML-3.10-11.el7.x86_64.rpm");
    EXPECT_EQ(imports[0].target_package, "python3-pyyaml-5.4.1-1.ts22.x86_64.rpm");
    EXPECT_EQ(imports[0].dep_from, "python script");
}

TEST_F(CompatCheckTest, MissingKnowledgeWritesNothing) {
    // Without the target system's file, run() must fail before it creates the job folder, so that
    // no partial report is left behind.
    std::filesystem::remove(sample_.root() / kt::TGT / (std::string(kt::TGT) + ".json"));
    CompatCheck check("", collection_, base_info_, analysers(), sample_.temp("out"));
    EXPECT_THROW(check.run(), common::BaseCustomException);
    EXPECT_FALSE(base::fs::lexists(sample_.temp("out/job-7")));
}

TEST_F(CompatCheckTest, BadJobIdIsRefused) {
    // The uuid becomes a folder name, and ../x would lead out of the output folder; the
    // constructor already throws, so run() is never reached.
    base_info_.set("uuid", "../x");
    EXPECT_THROW(CompatCheck("", collection_, base_info_, analysers(), sample_.temp("out")),
                 common::BaseCustomException);
}

}  // namespace
}  // namespace vx::probe::compat
