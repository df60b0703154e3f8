// The collector behind hardware-collect: the raw lines of the virtualisation probe, the firmware
// tables, the CPU description and, on a machine that is not virtualised, the verbose PCI
// listing, saved as device_gather_result.json in the task directory and packed with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collect/collect_datastruct/hardware_config_data.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/collector/collect_base.hpp"

namespace vx::collect {

// The command lines, each split at runs of white space into its argument vector.
inline constexpr std::string_view MACHINE_TYPE_CMD = "systemd-detect-virt";
inline constexpr std::string_view DMIDECODE_CMD =
    "sudo dmidecode -t bios -t system -t baseboard -t chassis -t processor -t memory -t cache -t connector -t slot ";
inline constexpr std::string_view LSCPU_CMD = "/usr/bin/lscpu";
inline constexpr std::string_view LSPCI_CMD = "sudo /usr/sbin/lspci -nvvv";

struct HardwareCommands {
    Argv machine_type;
    Argv dmidecode;
    Argv lscpu;
    Argv lspci_nvvv;

    // The four command lines above.
    static HardwareCommands defaults();
};

class HardwareCollect : public CollectBase {
  public:
    static constexpr std::string_view COLLECT_TYPE = DEVICE_GATHER;
    static constexpr std::string_view RESULT_FILE = "device_gather_result.json";

    explicit HardwareCollect(const CollectLocations& locations = {},
                             HardwareCommands commands = HardwareCommands::defaults());

    void collect() override;
    HardwareConfigData& get_package_gather_result() { return device_gather_result; }

    HardwareConfigData device_gather_result;

    std::vector<std::string> _collect_machine_type();
    void _collect_dmidecode();
    void _collect_lscpu();
    void _collect_lspci_nvvv();
    void _save_result();

  private:
    HardwareCommands commands_;
};

}  // namespace vx::collect
