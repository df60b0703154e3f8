/*
 * Tests the handler that finds the knowledge files and answers lookups from them, and the proxy
 * that hands it out by name. Tests work on a temporary copy of the sample tree, and shared_trait()
 * supplies the system names and architecture from which paths are built. check() comes first in
 * nearly all of them, because it derives the paths and then tests that the files exist. Lookups
 * mostly return a found flag with a value, and the tests pin the value given on a miss as well as
 * the one given on a hit.
 */
#include "uplift_probe/database/knowledge/local_db_handler.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "common/exception.hpp"
#include "support/files.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/database/knowledge/knowledge_test_support.hpp"
#include "uplift_probe/database/lookup/json_base_op.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::knowledge {
namespace {

using testing::SampleKnowledge;
namespace fs = std::filesystem;

// The eleven files in the order in which check() tests them.
const std::vector<std::string> kFiles = {
    "centos7.9/centos7.9.json",
    "Tessarion22.03-LTS/Tessarion22.03-LTS.json",
    "centos7.9-Tessarion22.03-LTS/centos7.9-Tessarion22.03-LTS.json",
    "centos7.9/x86_64/filelists/filelists.sqlite",
    "centos7.9/x86_64/primary/primary.sqlite",
    "Tessarion22.03-LTS/x86_64/filelists/filelists.sqlite",
    "Tessarion22.03-LTS/x86_64/primary/primary.sqlite",
    "centos7.9-Tessarion22.03-LTS/x86_64/centos7.9.sqlite",
    "centos7.9-Tessarion22.03-LTS/x86_64/Tessarion22.03-LTS.sqlite",
    "centos7.9-Tessarion22.03-LTS/x86_64/centos7.9-Tessarion22.03-LTS.sqlite",
    "centos7.9-Tessarion22.03-LTS/jdk/jdk_api_data.json",
};

// The path fields are empty after construction and hold full paths under the root once check() has
// run.
TEST(LocalDbHandlerTest, CheckPassesOnTheSampleData) {
    SampleKnowledge sample;
    LocalDbHandler handler(sample.root());
    EXPECT_FALSE(handler.src_os_json_path.has_value());
    EXPECT_NO_THROW(handler.check());
    // Listed in the same order as kFiles, since the loop below pairs the two by index. A field
    // added here needs its file at the same position there.
    const std::vector<std::optional<std::string>> fields = {
        handler.src_os_json_path,          handler.target_os_json_path, handler.double_os_json_path,
        handler.src_os_filelists_path,     handler.src_os_primary_path, handler.target_os_filelists_path,
        handler.target_os_primary_path,    handler.double_os_src_path,  handler.double_os_target_path,
        handler.double_os_src_target_path, handler.jdk_api_data_path};
    for (std::size_t i = 0; i < kFiles.size(); ++i)
        EXPECT_EQ(fields[i], (sample.root() / kFiles[i]).string());
}

// Takes away one file per round, and the following one with it, to show that check() stops at the
// first gap. For i = 0 both centos7.9.json and Tessarion22.03-LTS.json are gone, yet the message
// names centos7.9.json.
TEST(LocalDbHandlerTest, EachMissingFileIsReportedInOrder) {
    SampleKnowledge sample;
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        const fs::path path = sample.root() / kFiles[i];
        // The files are parked in the temporary directory beside the copied tree, so the renames
        // stay within one place and can be undone.
        const fs::path moved = sample.temp("moved");
        fs::rename(path, moved);
        // Files after the missing one are not looked at.
        if (i + 1 < kFiles.size())
            fs::rename(sample.root() / kFiles[i + 1], sample.temp("next"));
        // A new handler per round starts with unset fields, so the path checked below cannot be
        // left over from an earlier round.
        LocalDbHandler handler(sample.root());
        try {
            handler.check();
            ADD_FAILURE() << kFiles[i] << " missing was not reported";
        } catch (const common::BaseCustomException& error) {
            EXPECT_EQ(error.message(), path.string() + " is not exist");
        }
        // The last path is filled in even when the first file is missing, so check() derives the
        // whole set of paths before it tests any file.
        EXPECT_EQ(handler.jdk_api_data_path, (sample.root() / kFiles.back()).string());
        if (i + 1 < kFiles.size())
            fs::rename(sample.temp("next"), sample.root() / kFiles[i + 1]);
        // With both files back, the next round starts from a complete tree. Without this, a later
        // round would report the file removed here instead of its own.
        fs::rename(moved, path);
    }
}

// The handler is built before the names change, so the results show that check() reads
// shared_trait() when it is called and not at construction.
TEST(LocalDbHandlerTest, PathsFollowTheConfigurationAndEmptyNames) {
    SampleKnowledge sample;
    LocalDbHandler handler("/k");
    shared_trait().src_os_name = "";
    shared_trait().target_os_name = "";
    shared_trait().os_arch = "";
    try {
        handler.check();
        FAIL();
    } catch (const common::BaseCustomException& error) {
        // An empty system name adds no folder and leaves a bare extension: "/k" joined with "" and
        // ".json" gives "/k/.json".
        EXPECT_EQ(error.message(), "/k/.json is not exist");
    }
    // The pair name is source, hyphen, target, so two empty names leave "-" for both the folder
    // and the file stem.
    EXPECT_EQ(handler.double_os_json_path, "/k/-/-.json");
    shared_trait().src_os_name = "alpha";
    shared_trait().target_os_name = "gamma";
    shared_trait().os_arch = "aarch64";
    // A second check() on the same handler replaces the earlier paths. It throws again as nothing
    // exists under /k, but the fields are set by then and can be compared.
    EXPECT_THROW(handler.check(), common::BaseCustomException);
    EXPECT_EQ(handler.double_os_target_path, "/k/alpha-gamma/aarch64/gamma.sqlite");
    EXPECT_EQ(handler.jdk_api_data_path, "/k/alpha-gamma/jdk/jdk_api_data.json");
}

// Closing drops the cached engine and keeps the path fields, so a closed handler still knows where
// its files are.
TEST(LocalDbHandlerTest, CloseDisposesOnlyItsEngines) {
    SampleKnowledge sample;
    LocalDbHandler unset(sample.root());
    // No check() has run, so the handler has no paths; close() must accept that state.
    EXPECT_NO_THROW(unset.close());
    LocalDbHandler handler(sample.root());
    handler.check();
    handler.search_software_by_shortname("bash", testing::SRC);
    // Confirms that the lookup left an engine in the cache; otherwise the check after close()
    // would pass without proving anything.
    EXPECT_TRUE(database::SqliteDBConnector::cached_engine(*handler.src_os_primary_path));
    handler.close();
    EXPECT_FALSE(database::SqliteDBConnector::cached_engine(*handler.src_os_primary_path));
    EXPECT_TRUE(handler.src_os_primary_path.has_value());
}

// Names are matched exactly, without case folding or trimming: "LOCAL_DB" and "local_db " both
// fail. Asking twice returns the same object, compared by address.
TEST(DbHandlerProxyTest, OneHandlerUnderLocalDb) {
    DbHandlerProxy& proxy = store_sink_relay();
    EXPECT_EQ(&proxy.get_db_handler_obj("local_db"), &proxy.get_db_handler_obj(DbHandlerProxy::local_db));
    for (const std::string name : {"remote_db", "LOCAL_DB", "local_db ", ""}) {
        try {
            proxy.get_db_handler_obj(name);
            ADD_FAILURE() << name;
        } catch (const common::BaseCustomException& error) {
            EXPECT_EQ(error.message(), "no " + name + " db handler");
        }
    }
    // The failed requests before this leave the proxy usable.
    EXPECT_NO_THROW(proxy.get_db_handler_obj("local_db"));
}

// sample_ is declared before handler_ because handler_ is initialised from its root. Destruction
// runs the other way, so the handler goes before the tree it refers to.
class SampleLookupsTest : public ::testing::Test {
  protected:
    // Fills the path fields that the lookups below read.
    void SetUp() override { handler_.check(); }
    SampleKnowledge sample_;
    LocalDbHandler handler_{sample_.root()};
};

// Covers lookups that return one package file name. A miss gives false with an empty string in
// each of them. The search by file is called without a handler object, the others through
// handler_.
TEST_F(SampleLookupsTest, PackageFileCommandAndShortname) {
    using P = std::pair<bool, std::string>;
    // Only the 64-bit form is provided.
    EXPECT_EQ(LocalDbHandler::search_software_by_file("libc.so.6", testing::SRC),
              P(true, "glibc-2.17-317.el7.x86_64.rpm"));
    EXPECT_EQ(LocalDbHandler::search_software_by_file("libnothing.so", testing::TGT), P(false, ""));
    EXPECT_EQ(handler_.search_software_by_cmd("acme-server", testing::SRC),
              P(true, "acme-server-3.1-2.el7.x86_64.rpm"));
    EXPECT_EQ(handler_.search_software_by_cmd("nosuch", testing::SRC), P(false, ""));
    EXPECT_EQ(handler_.search_software_by_shortname("bash", testing::TGT), P(true, "bash-5.1.8-6.ts22.x86_64.rpm"));
    EXPECT_EQ(handler_.search_software_by_shortname("nosuch", testing::TGT), P(false, ""));
    EXPECT_EQ(handler_.search_software_by_python_version("2.7", testing::SRC),
              P(true, "python-2.7.5-89.el7.x86_64.rpm"));
    // The version has to match in full: "2.7" finds python, while its prefix "2" does not.
    EXPECT_EQ(handler_.search_software_by_python_version("2", testing::SRC), P(false, ""));
}

// A system name that is neither the configured source nor the target gives an empty result and a
// warning, not an exception. The empty value has the type of the lookup: a string for one, a list
// for the other.
TEST_F(SampleLookupsTest, UnsupportedOsIsLoggedAndEmpty) {
    probe::testing::LogCapture log;
    EXPECT_EQ(handler_.search_software_by_python_module("yaml", "ubuntu"), std::pair(false, std::string()));
    EXPECT_EQ(handler_.search_software_by_package("org.example", ""), std::pair(false, std::vector<std::string>{}));
    EXPECT_EQ(log.messages("WARNING"), (std::vector<std::string>{"unsupported os ubuntu", "unsupported os "}));
}

// The same module belongs to differently named packages on the two systems, so the system argument
// decides which database answers. In the rejected names, "ya_l" and "y%" would match "yaml" if
// they were used as LIKE patterns.
TEST_F(SampleLookupsTest, PythonModuleBySitePackages) {
    using P = std::pair<bool, std::string>;
    EXPECT_EQ(handler_.search_software_by_python_module("yaml", testing::SRC),
              P(true, "PyYAML-3.10-11.el7.x86_64.rpm"));
    EXPECT_EQ(handler_.search_software_by_python_module("yaml", testing::TGT),
              P(true, "python3-pyyaml-5.4.1-1.ts22.x86_64.rpm"));
    // Whole module names only, wildcards taken literally.
    for (const char* module : {"yam", "ya_l", "y%", "YAML", "site-packages"})
        EXPECT_EQ(handler_.search_software_by_python_module(module, testing::TGT), P(false, "")) << module;
}

// A requirement lookup returns a list of JSON records, here one per call.
TEST_F(SampleLookupsTest, Requirements) {
    auto [found, records] = LocalDbHandler::search_software_by_require("/bin/sh", "", testing::TGT, sample_.root());
    EXPECT_TRUE(found);
    EXPECT_EQ(records.dump(),
              R"([{"software_name":"bash-5.1.8-6.ts22.x86_64.rpm","epoch":"","version":"","release":""}])");
    std::tie(found, records) = LocalDbHandler::search_software_by_require("perl", "", testing::TGT, sample_.root());
    EXPECT_FALSE(found);
    // A miss still returns one record, with an empty software_name. Callers have to test the flag,
    // not whether the list is empty.
    EXPECT_EQ(records.at(0).at("software_name"), "");
    std::tie(found, records) =
        LocalDbHandler::search_software_by_require("python(abi)", ">=", testing::TGT, sample_.root());
    EXPECT_TRUE(found);
    // Here the missing release is null, while the record for /bin/sh above has empty strings. The
    // two forms are distinct in the dumped text, so a change from one to the other fails the test.
    EXPECT_EQ(records.dump(),
              R"([{"software_name":"python3-3.9.9-24.ts22.x86_64.rpm","epoch":"0","version":"3.9","release":null}])");
}

// The result is a three-part array: source package, target package, and the list of differences.
// The last element of a difference is the advice text, which is "" when there is none.
TEST_F(SampleLookupsTest, AbiDifferences) {
    auto [found, info] = handler_.search_abi_diff("libacme.so.3");
    EXPECT_TRUE(found);
    EXPECT_EQ(info.at(0), "acme-core-libs-3.1-2.el7.x86_64.rpm");
    EXPECT_EQ(info.at(1), "acme-core-libs-3.2-1.ts22.x86_64.rpm");
    ASSERT_EQ(info.at(2).size(), 2u);
    EXPECT_EQ(info.at(2).at(0).at(0), "changed");
    EXPECT_EQ(info.at(2).at(0).at(2), "acme_version");
    EXPECT_EQ(info.at(2).at(0).back(), "acme_version takes the feature flags now; pass 0 for the old behaviour.");
    EXPECT_EQ(info.at(2).at(1).back(), "");
    std::tie(found, info) = handler_.search_abi_diff("libnothing.so.1");
    EXPECT_FALSE(found);
    // A miss keeps the three-part shape, so indexes 0 to 2 stay valid.
    EXPECT_EQ(info.dump(), R"(["","",[]])");
}

// A target knowledge file whose jars name Java packages: each package's jars make one tree, and
// only whole dotted names hit, in the file's package order.
TEST(LocalDbHandlerTest, JavaPackageLookupHitsWholeNamesInPackageOrder) {
    SampleKnowledge sample;
    const fs::path json = sample.root() / "Tessarion22.03-LTS" / "Tessarion22.03-LTS.json";
    base::json::Value doc = base::json::load_file(json);
    // Package b stands before package a on purpose: a sorted result would put a first. The name
    // org.example.util occurs in two jars of b, yet b may appear once in the answer. The package
    // without jars checks that an empty object is accepted.
    doc["x86_64/rpmJarInterface"] = base::json::Value{
        {"b-pkg-1.0-1.ts22.noarch.rpm",
         {{"util.jar", {"org.example.util", "org.example.io"}}, {"more.jar", {"org.example.util"}}}},
        {"a-pkg-2.0-1.ts22.noarch.rpm", {{"a.jar", {"org.example.util"}}}},
        {"empty-pkg-1-1.ts22.noarch.rpm", base::json::Value::object()},
    };
    // Written before the handler is created, so its lookups read the changed content.
    vx::test::write_file(json, base::json::dumps(doc));
    LocalDbHandler handler(sample.root());
    handler.check();
    using P = std::pair<bool, std::vector<std::string>>;
    // "org.example" is an inner node of the name tree and "org.example.uti" a partial last
    // segment; neither is a listed name, so neither hits. "org.example.util.text" goes one segment
    // past a listed name and misses too.
    const std::vector<std::pair<std::string, P>> cases{
        {"org.example.util", P(true, {"b-pkg-1.0-1.ts22.noarch.rpm", "a-pkg-2.0-1.ts22.noarch.rpm"})},
        {"org.example.io", P(true, {"b-pkg-1.0-1.ts22.noarch.rpm"})},
        {"org.example", P(false, {})},
        {"org.example.util.text", P(false, {})},
        {"org.example.uti", P(false, {})},
    };
    for (const auto& [package, want] : cases)
        EXPECT_EQ(handler.search_software_by_package(package, testing::TGT), want) << package;
    // The source side's file holds no jars.
    EXPECT_EQ(handler.search_software_by_package("org.example.util", testing::SRC), P(false, {}));
}

// Covers the Java lookups on the unmodified sample, where the forms of "nothing found" differ from
// case to case.
TEST_F(SampleLookupsTest, JavaLookupsOnTheSampleJson) {
    EXPECT_EQ(handler_.search_software_by_package("org.example", testing::SRC),
              std::pair(false, std::vector<std::string>{}));
    probe::testing::LogCapture log;
    auto [found, value] = handler_.search_java_diff("Packages/ant-1.9-2.noarch.rpm", "Packages/bash-1-2.x86_64.rpm");
    EXPECT_FALSE(found);
    // Two different packages, ant and bash, give an empty string as the value. The bash pair below
    // is the same package in two versions and gives an empty array instead.
    EXPECT_EQ(value, "");
    EXPECT_EQ(log.messages("WARNING"),
              (std::vector<std::string>{
                  "Packages/ant-1.9-2.noarch.rpm and Packages/bash-1-2.x86_64.rpm are not the same package"}));
    std::tie(found, value) = handler_.search_java_diff("bash-4.2.46-34.el7.x86_64.rpm", "bash-5.1.8-6.ts22.x86_64.rpm");
    EXPECT_FALSE(found);
    EXPECT_EQ(value, base::json::Value::array());
    JdkInterface thread{"java.lang", "Thread", "stop", {"java.lang.Throwable"}};
    auto [affected, texts] = handler_.search_jdk_diff(thread, "8", "11");
    // The flag and the texts are separate answers: stop(Throwable) comes back with a removal text
    // although the flag is false. The argument type is given as java.lang.Throwable and appears in
    // the text by its short name.
    EXPECT_FALSE(affected);
    EXPECT_EQ(texts, std::vector<std::string>{"void stop(Throwable) was removed"});
    JdkInterface encoder{"sun.misc", "BASE64Encoder", "encode", {"byte[]"}};
    std::tie(affected, texts) = handler_.search_jdk_diff(encoder, "8", "11");
    EXPECT_TRUE(affected);
    // A version pair without data throws instead of reporting "not affected", so the two outcomes
    // cannot be confused.
    EXPECT_THROW(handler_.search_jdk_diff(encoder, "8", "17"), database::KeyNotFoundError);
}

}  // namespace
}  // namespace vx::probe::knowledge
