// System cases of the collectors at their real fixed paths. They run only inside the sandbox,
// started by collect_sandbox_test.sh on a sample CentOS 7 host root; elsewhere they skip.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collect_tool/utils.hpp"
#include "collect/collector/config/rpm_service_collect.hpp"
#include "collect/collector/hardware_collect.hpp"

namespace vx::collect {
namespace {

using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::tree;
namespace json = base::json;
namespace stdfs = std::filesystem;

// These cases use the collectors' default locations and commands and so write to fixed system
// paths, which is why the fixture skips them unless two environment variables are set.
// collect_hardware does the work shared by the two hardware tests: it sets the answer of the fake
// virtualisation probe, runs one collection, checks files, modes and archive, and returns the
// result for the test's own checks. The remaining tests query packages directly and through the
// service collector.
class CollectSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both variables must exist, and their values are not looked at, so an empty one counts as
        // set. A skip in SetUp also keeps the test body from running.
        if (std::getenv("VX_SANDBOX") == nullptr || std::getenv("VX_COLLECT_SANDBOX") == nullptr) {
            GTEST_SKIP() << "runs inside the sandbox only (collect_sandbox_test.sh)";
        }
    }
};

// Runs a hardware collection with the default paths and commands; checks the task directory,
// its modes and that the archive unpacks to the same tree. Returns the result document.
json::Value collect_hardware(const std::string& expected_machine_type) {
    // The variable has to be set before collect() starts the probe, and it is held until this
    // function returns.
    testing::ScopedEnv virt("VX_FAKE_VIRT", expected_machine_type);
    HardwareCollect collector;
    const std::string uuid = collector.collect_type.uuid();
    // The pattern accepts a version 1 uuid: the third group starts with 1 and the fourth with 8,
    // 9, a or b. EXPECT is used throughout this function because the ASSERT macros compile only in
    // functions that return void, so later checks still run after a failure.
    EXPECT_TRUE(
        std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    collector.collect();

    const std::string task = "/opt/Velantrimox-client/output/collect/collect-" + uuid;
    EXPECT_EQ(collector.output_path, task);
    EXPECT_EQ(mode_of("/opt/Velantrimox-client/output"), 0750);
    EXPECT_EQ(mode_of("/opt/Velantrimox-client/output/collect"), 0750);
    // The umask applies to the task directory, so the exact 0750 needs one that leaves these bits
    // alone, such as 022.
    EXPECT_EQ(mode_of(task), 0750);
    EXPECT_EQ(mode_of(task + "/base_info.json"), 0640);
    EXPECT_EQ(mode_of(task + "/device_gather_result.json"), 0640);
    EXPECT_EQ(mode_of(task + ".tar.gz"), 0640);

    const json::Value base_info = json::load_file(task + "/base_info.json");
    const std::string arch = base::text::lower(base::text::strip(testing::run({"arch"}).out));
    // Parsed values are compared, so layout does not matter here. The architecture is asked of the
    // host, which keeps the test independent of the processor it runs on.
    EXPECT_EQ(base_info, json::Value::parse(R"({"collect_type": ["hardware-collect"], "uuid": ")" + uuid +
                                            R"(", "ip": "", "os_name": "centos7.9", "arch": ")" + arch + R"("})"));

    TempDir unpacked;
    EXPECT_TRUE(testing::run({"tar", "-xzf", task + ".tar.gz", "-C", unpacked.str()}).ok());
    // The list is complete: an additional file in the task directory would fail the test.
    EXPECT_EQ(tree(unpacked.str()), (std::vector<std::string>{"collect-" + uuid, "collect-" + uuid + "/base_info.json",
                                                              "collect-" + uuid + "/device_gather_result.json"}));
    for (const std::string name : {"base_info.json", "device_gather_result.json"}) {
        const std::string packed = unpacked.file("collect-" + uuid + "/" + name);
        EXPECT_EQ(read_text(packed), read_text(task + "/" + name));
        EXPECT_EQ(mode_of(packed), 0640);
    }
    EXPECT_EQ(mode_of(unpacked.file("collect-" + uuid)), 0750);
    return json::load_file(task + "/device_gather_result.json");
}

TEST_F(CollectSandbox, HardwareCollectionOnAPhysicalMachine) {
    // Arguments left over from an earlier run are removed, so the file read below must come from
    // this collection.
    stdfs::remove("/tmp/dmidecode-args");
    const json::Value result = collect_hardware("none");
    EXPECT_EQ(result["machine_type"], json::Value({"none"}));
    // The empty last element comes from the final newline of the output, and the leading tab is
    // kept.
    EXPECT_EQ(result["dmidecode"], json::Value({"# dmidecode 3.3", "Handle 0x0000, DMI type 0, 26 bytes",
                                                "BIOS Information", "\tVendor: SeaBIOS", ""}));
    // dmidecode ran through sudo with its eighteen type options.
    EXPECT_EQ(read_text("/tmp/dmidecode-args"),
              "-t bios -t system -t baseboard -t chassis -t processor -t memory -t cache -t connector -t slot\n");
    EXPECT_TRUE(base::text::startswith(result["lscpu"][0].get<std::string>(), "Architecture:"));
    // ASSERT guards the calls below, which need an array.
    ASSERT_TRUE(result["lspci_nvvv"].is_array());
    EXPECT_FALSE(result["lspci_nvvv"].empty());
    // The devices differ between machines, so only the shape is checked: some lines, then the
    // empty element after the final newline.
    EXPECT_EQ(result["lspci_nvvv"].back(), "");
}

TEST_F(CollectSandbox, HardwareCollectionOnAVirtualMachine) {
    const json::Value result = collect_hardware("kvm");
    EXPECT_EQ(result["machine_type"], json::Value({"kvm"}));
    // On a virtual machine the key is still present and holds an empty list.
    EXPECT_EQ(result["lspci_nvvv"], json::Value::array());
}

TEST_F(CollectSandbox, PackageQueriesOnTheSampleHost) {
    // The installed package is recognised only by its full name with version, release and
    // architecture, because rpm answers the short name with the full one and the two texts differ.
    EXPECT_TRUE(check_package_name("vxunits-1.0-1.noarch"));
    EXPECT_FALSE(check_package_name("vxunits"));
    EXPECT_EQ(get_pkg_name_by_file_path("/usr/lib/systemd/system/vxsshd.service"), "vxunits-1.0-1.noarch");
    // A path that no package owns is returned unchanged.
    EXPECT_EQ(get_pkg_name_by_file_path("/etc/vx-not-owned"), "/etc/vx-not-owned");
}

TEST_F(CollectSandbox, ServiceUnitsOfInstalledPackages) {
    RpmServiceCollect collector("centos7.9", "x86_64");
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call and dropped, so whatever the collector prints
    // does not mix with the test report.
    const ConfigDataMap& result = collector.get_conf_change();
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> keys;
    for (const auto& [key, item] : result)
        keys.push_back(key);
    // Sorting makes the comparison independent of the map's order; ".service" comes before
    // ".socket" because "e" precedes "o".
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"/usr/lib/systemd/system/vxsshd.service",
                                              "/usr/lib/systemd/system/vxsshd.socket"}));
    const ConfigData& service = result.at("/usr/lib/systemd/system/vxsshd.service");
    EXPECT_EQ(service.rpm_name(), "vxunits-1.0-1.noarch");
    // The blank line between the sections is kept, but unlike the command output above, the list
    // has no empty element at its end.
    EXPECT_EQ(service.data(),
              json::Value({"[Unit]", "Description=vx test daemon", "", "[Service]", "ExecStart=/usr/bin/true"}));
    EXPECT_EQ(service.src_os(), "centos7.9");
}

}  // namespace
}  // namespace vx::collect
