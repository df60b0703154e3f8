// The collector base: task directory, base_info.json, result file and archive.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collector/collect_base.hpp"
#include "common/exception.hpp"

namespace vx::collect {
namespace {

using testing::FakeBin;
using testing::LogCapture;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::tree;
using testing::write_text;
namespace json = base::json;
namespace stdfs = std::filesystem;

// Constructing a collector makes a task directory of its own with base_info.json in it; saving a
// result writes the JSON there and packs the directory into a .tar.gz beside it. SampleCollect
// exposes the saving step and leaves collect empty, so no real collection runs. The fixture moves
// the output folder and both release files into a temporary directory. Since the constructor
// writes base_info.json, release files and a fake arch must be in place before a collector is
// built. A failed save throws and leaves no archive.
class SampleCollect : public CollectBase {
  public:
    explicit SampleCollect(const CollectLocations& locations) : CollectBase(DEVICE_GATHER, locations) {}
    void collect() override {}
    void save(const json::Value& result, const std::string& name) { _save_collect_result(result, name); }
};

class CollectBaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        locations.output_dir = tmp.file("opt/output");
        locations.redhat_release = tmp.file("etc/redhat-release");
        locations.os_release = tmp.file("etc/os-release");
        write_text(locations.redhat_release, "CentOS Linux release 7.9.2009 (Core)\n");
        write_text(locations.os_release, "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\n");
        // The working directory belongs to the whole process, so TearDown compares it after each
        // test, including those where saving fails.
        cwd_before = stdfs::current_path();
    }
    void TearDown() override { EXPECT_EQ(stdfs::current_path(), cwd_before); }

    TempDir tmp;
    CollectLocations locations;
    stdfs::path cwd_before;
};

TEST_F(CollectBaseTest, ConstructionMakesTheTaskDirectoryAndBaseInfo) {
    // The output folder is made beforehand with 0755 to show that construction also narrows an
    // existing folder to 0750.
    stdfs::create_directories(locations.output_dir);
    ::chmod(locations.output_dir.c_str(), 0755);
    FakeBin bin;
    // The upper-case answer with its newline shows that the value is trimmed and lowered before it
    // is stored as x86_64.
    bin.add("arch", "echo X86_64\n");
    SampleCollect collector(locations);

    const std::string uuid = collector.collect_type.uuid();
    EXPECT_EQ(collector.task_name, "collect-" + uuid);
    EXPECT_EQ(collector.output_path, locations.output_dir + "/collect/collect-" + uuid);
    EXPECT_EQ(collector.tgz_path(), locations.output_dir + "/collect/collect-" + uuid + ".tar.gz");
    EXPECT_EQ(mode_of(locations.output_dir), 0750);
    EXPECT_EQ(mode_of(collector.collect_path()), 0750);
    // The umask still applies to the task directory, while the two folders above it are set to
    // exactly 0750. With umask 077 this one would be 0700.
    EXPECT_EQ(mode_of(collector.output_path), 0750 & ~testing::current_umask());
    EXPECT_EQ(mode_of(collector.output_path + "/base_info.json"), 0640);
    // The whole text is compared, which fixes field order and indent as well as values. The uuid
    // is the one in the directory name, and ip is written as an empty string, not left out.
    EXPECT_EQ(read_text(collector.output_path + "/base_info.json"),
              "{\n  \"collect_type\": [\n    \"hardware-collect\"\n  ],\n  \"uuid\": \"" + uuid +
                  "\",\n  \"ip\": \"\",\n  \"os_name\": \"centos7.9\",\n  \"arch\": \"x86_64\"\n}");
    // Addresses are compared because the getter must hand out the collector's own object, not a
    // copy.
    EXPECT_EQ(&collector.get_gather_coreinfo(), &collector.collect_type);
}

TEST_F(CollectBaseTest, PlainBaseRecordsNoCollectTypeAndCannotCollect) {
    // Without the redhat-release file the name comes from os-release, where NAME and VERSION give
    // "CentOS Linux 7 (Core)" instead of centos7.9.
    stdfs::remove(locations.redhat_release);
    CollectBase base(locations);
    const CollectTypeData info = CollectTypeData::load(base.output_path + "/base_info.json");
    EXPECT_TRUE(info.collect_type().empty());
    EXPECT_EQ(info.os_name(), "CentOS Linux 7 (Core)");
    // The host's own arch command, trimmed and in lower case.
    const std::string host_arch = base::text::lower(base::text::strip(testing::run({"arch"}).out));
    EXPECT_EQ(info.arch(), host_arch);
    // The base class can be instantiated, so a missing override shows up only when collect is
    // called, as an exception.
    try {
        base.collect();
        FAIL();
    } catch (const common::BaseCustomException& e) {
        EXPECT_EQ(e.message(), "This function must be overridden");
    }
    // Every construction is a new task.
    CollectBase other(locations);
    EXPECT_NE(other.output_path, base.output_path);
}

TEST_F(CollectBaseTest, ResultAndArchiveUnpackToTheSameTree) {
    LogCapture log;
    SampleCollect collector(locations);
    json::Value result = json::Value::object();
    result["lines"] = json::Value({"a", "中"});
    // This file is unknown to the collector; it proves that the archive takes the whole task
    // directory, not only the files the collector wrote.
    write_text(collector.output_path + "/extra.txt", "more");
    collector.save(result, "result.json");

    const std::string archive = collector.tgz_path();
    EXPECT_EQ(mode_of(archive), 0640);
    EXPECT_EQ(read_text(collector.output_path + "/result.json"), "{\n  \"lines\": [\n    \"a\",\n    \"中\"\n  ]\n}");
    // The archive sorts before the directory's entries because "." comes before "/" in ASCII. It
    // lies beside the task directory, so it is not packed into itself.
    EXPECT_EQ(tree(collector.collect_path()),
              (std::vector<std::string>{collector.task_name, collector.task_name + ".tar.gz",
                                        collector.task_name + "/base_info.json", collector.task_name + "/extra.txt",
                                        collector.task_name + "/result.json"}));
    EXPECT_EQ(log.messages("INFO"),
              std::vector<std::string>{"Collect Success! The Archive file results are saved: " + archive});

    TempDir unpacked;
    // ASSERT stops the test here, since the comparisons below mean nothing if unpacking failed.
    ASSERT_TRUE(testing::run({"tar", "-xzf", archive, "-C", unpacked.str()}).ok());
    EXPECT_EQ(tree(unpacked.str()),
              (std::vector<std::string>{collector.task_name, collector.task_name + "/base_info.json",
                                        collector.task_name + "/extra.txt", collector.task_name + "/result.json"}));
    for (const std::string name : {"base_info.json", "extra.txt", "result.json"}) {
        const std::string packed = unpacked.file(collector.task_name + "/" + name);
        EXPECT_EQ(read_text(packed), read_text(collector.output_path + "/" + name)) << name;
        // Modes are compared with the source files instead of fixed numbers, as extra.txt did not
        // get its mode from the collector.
        EXPECT_EQ(mode_of(packed), mode_of(collector.output_path + "/" + name)) << name;
    }
    EXPECT_EQ(mode_of(unpacked.file(collector.task_name)), mode_of(collector.output_path));
}

TEST_F(CollectBaseTest, FailingTarLeavesNoArchiveAndNoSuccessLine) {
    SampleCollect collector(locations);
    // The script writes to its fourth argument, so that argument must be the archive path for a
    // partial file to exist. If the order of tar arguments changes, the check for a removed
    // archive no longer proves anything.
    FakeBin bin;
    // Writes part of an archive, then fails.
    bin.add("tar", "printf partial > \"$4\"\necho 'tar: boom' >&2\nexit 2\n");
    LogCapture log;
    try {
        collector.save(json::Value::object(), "result.json");
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        // What tar prints to standard error has to reach the exception message.
        EXPECT_NE(e.message().find("tar: boom"), std::string::npos) << e.message();
    }
    EXPECT_FALSE(stdfs::exists(collector.tgz_path()));
    // Only the archive is removed after the failure; result.json was written before tar started
    // and stays.
    EXPECT_EQ(tree(collector.collect_path()),
              (std::vector<std::string>{collector.task_name, collector.task_name + "/base_info.json",
                                        collector.task_name + "/result.json"}));
    EXPECT_TRUE(log.messages("INFO").empty());
    EXPECT_FALSE(log.messages("ERROR").empty());
}

TEST_F(CollectBaseTest, RejectedResultMakesNoArchive) {
    SampleCollect collector(locations);
    json::Value result = json::Value::object();
    // The serialiser refuses a binary value before anything is written, so neither the result file
    // nor the archive appears.
    result["blob"] = json::Value::binary({1});
    LogCapture log;
    EXPECT_THROW(collector.save(result, "result.json"), common::BaseCustomException);
    EXPECT_FALSE(stdfs::exists(collector.tgz_path()));
    EXPECT_FALSE(stdfs::exists(collector.output_path + "/result.json"));
}

}  // namespace
}  // namespace vx::collect
