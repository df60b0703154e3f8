// The hardware collector with its four commands replaced by small scripts.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "collect/collect_test_support.hpp"
#include "collect/collector/hardware_collect.hpp"

namespace vx::collect {
namespace {

using testing::FakeBin;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;
namespace json = base::json;

// The fixture supplies each command as a small script and puts all output into a temporary
// directory, so a collection runs from start to archive without the host's own hardware tools.
// What varies is the output of the machine type probe, which decides whether the PCI listing runs;
// the lspci script leaves a marker file as evidence. The tests read the saved result file, not the
// collector's state. A separate test checks the default command lines without running them.
class HardwareCollectTest : public ::testing::Test {
  protected:
    // The text becomes the format string of printf inside single quotes. Callers therefore write
    // \\n for a newline, and a quote or percent sign in it would break the script.
    HardwareCommands fake_commands(const std::string& machine_type_output) {
        HardwareCommands commands;
        commands.machine_type = {bin.add("detect-virt", "printf '" + machine_type_output + "'\n")};
        commands.dmidecode = {
            bin.add("dmidecode", "printf '# dmidecode 3.3\\nBIOS Information\\n\\tVendor: Sea \\n'\n")};
        // The first line ends in CR LF and the second in LF alone; the expected result has no
        // carriage return left.
        commands.lscpu = {bin.add("lscpu", "printf 'Architecture:  x86_64\\r\\nCPU(s): 4\\n'\n")};
        commands.lspci_nvvv = {
            bin.add("lspci", "touch '" + tmp.file("lspci-ran") + "'\nprintf '00:00.0 0600: 8086:1237\\n'\n")};
        return commands;
    }

    CollectLocations locations() {
        // Neither release file is ever created, so these tests also show that a collection
        // completes without them.
        CollectLocations l;
        l.output_dir = tmp.file("output");
        l.redhat_release = tmp.file("redhat-release");
        l.os_release = tmp.file("os-release");
        return l;
    }

    json::Value result_of(const HardwareCollect& collector) {
        return json::load_file(collector.output_path + "/device_gather_result.json");
    }

    TempDir tmp;
    FakeBin bin;
};

TEST_F(HardwareCollectTest, VirtualMachineSkipsThePciListing) {
    LogCapture log;
    HardwareCollect collector(locations(), fake_commands("kvm\\n"));
    collector.collect();
    // Command outputs end in an empty element from their final newline, except machine_type, whose
    // output is trimmed before it is split. The blank after "Sea" stays because the others are not
    // trimmed.
    EXPECT_EQ(result_of(collector), json::Value::parse(R"({
        "dmidecode": ["# dmidecode 3.3", "BIOS Information", "\tVendor: Sea ", ""],
        "machine_type": ["kvm"],
        "lscpu": ["Architecture:  x86_64", "CPU(s): 4", ""],
        "lspci_nvvv": []})"));
    // The empty list alone could also come from a command without output; the absent marker proves
    // that lspci was not started.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("lspci-ran")));
    EXPECT_EQ(
        log.messages("INFO"),
        (std::vector<std::string>{"start collect hardware info ...", "collect machine type ...",
                                  "collect dmidecode ...", "collect lscpu ...",
                                  "Collect Success! The Archive file results are saved: " + collector.tgz_path()}));
    EXPECT_TRUE(std::filesystem::exists(collector.tgz_path()));
    EXPECT_EQ(CollectTypeData::load(collector.output_path + "/base_info.json").collect_type(),
              std::vector<std::string>{"hardware-collect"});
}

TEST_F(HardwareCollectTest, PhysicalMachineTakesThePciListing) {
    // The comparison ignores case and looks at the first line of the trimmed output: "
    // none\nextra\n" becomes "none\nextra", whose first line is "none".
    for (const std::string probe : {"none\\n", "None\\n", "  none\\nextra\\n"}) {
        // Without this removal, the marker of an earlier pass would satisfy the check below.
        std::filesystem::remove(tmp.file("lspci-ran"));
        LogCapture log;
        HardwareCollect collector(locations(), fake_commands(probe));
        collector.collect();
        EXPECT_TRUE(std::filesystem::exists(tmp.file("lspci-ran"))) << probe;
        const json::Value result = result_of(collector);
        EXPECT_EQ(result["lspci_nvvv"], json::Value({"00:00.0 0600: 8086:1237", ""})) << probe;
        // Index 4 follows the start, machine type, dmidecode and lscpu messages, so this also
        // fixes the order of the steps.
        EXPECT_EQ(log.messages("INFO").at(4), "collect lspci ...");
    }
}

TEST_F(HardwareCollectTest, OnlyTheWholeOutputIsTrimmed) {
    // Trimming the whole output gives "none  \nkvm", so the first line keeps its two blanks. It is
    // then not equal to "none", and the machine does not count as physical.
    HardwareCollect collector(locations(), fake_commands("none  \\nkvm\\n"));
    collector.collect();
    EXPECT_EQ(result_of(collector)["machine_type"], json::Value({"none  ", "kvm"}));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("lspci-ran")));
}

TEST_F(HardwareCollectTest, MissingProbeGivesOneEmptyLineAndNoPciListing) {
    HardwareCommands commands = fake_commands("none");
    // A command that cannot be found counts as empty output, which splits into one empty string.
    // That is not "none", so the PCI listing is skipped and the collection still finishes.
    commands.machine_type = {"vx-no-such-detect-virt"};
    LogCapture log;
    HardwareCollect collector(locations(), commands);
    collector.collect();
    EXPECT_EQ(result_of(collector)["machine_type"], json::Value({""}));
    EXPECT_EQ(result_of(collector)["lspci_nvvv"], json::Value::array());
}

TEST(HardwareCommandLines, Defaults) {
    const HardwareCommands commands = HardwareCommands::defaults();
    EXPECT_EQ(commands.machine_type, Argv{"systemd-detect-virt"});
    // sudo and its nineteen arguments: dmidecode and nine pairs of -t and a type.
    ASSERT_EQ(commands.dmidecode.size(), 20u);
    EXPECT_EQ(commands.dmidecode.front(), "sudo");
    EXPECT_EQ(commands.dmidecode.back(), "slot");
    // Each element is passed as an argument of its own, so an empty one would reach the program as
    // an extra argument.
    for (const std::string& arg : commands.dmidecode)
        EXPECT_FALSE(arg.empty());
    EXPECT_EQ(commands.lscpu, Argv{"/usr/bin/lscpu"});
    // lspci goes through sudo as dmidecode does, while the probe and lscpu run directly. The probe
    // is the one looked up by name, where lscpu and lspci have absolute paths.
    EXPECT_EQ(commands.lspci_nvvv, (Argv{"sudo", "/usr/sbin/lspci", "-nvvv"}));
}

}  // namespace
}  // namespace vx::collect
