/*
 * Runs the hardware probes in turn, stores the output lines of each in device_gather_result and
 * saves that once at the end. The machine type comes first because its answer decides whether the
 * PCI listing is run at all.
 */
#include "collect/collector/hardware_collect.hpp"

#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect {

namespace text = base::text;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

std::vector<std::string> lines_of(const std::string& output) {
    return text::split(output, "\n");
}

}  // namespace

HardwareCommands HardwareCommands::defaults() {
    // Splitting at runs of white space means the trailing blank of DMIDECODE_CMD adds no empty
    // argument.
    return {text::split(MACHINE_TYPE_CMD), text::split(DMIDECODE_CMD), text::split(LSCPU_CMD), text::split(LSPCI_CMD)};
}

HardwareCollect::HardwareCollect(const CollectLocations& locations, HardwareCommands commands)
    : CollectBase(COLLECT_TYPE, locations), commands_(std::move(commands)) {}

void HardwareCollect::collect() {
    LOG().info("start collect hardware info ...");
    const std::vector<std::string> machine = _collect_machine_type();
    // Only the first line counts, in lower case; an empty list gives an empty type and so no PCI
    // listing.
    const std::string machine_type = machine.empty() ? std::string() : text::lower(machine.front());
    _collect_dmidecode();
    _collect_lscpu();
    // systemd-detect-virt prints "none" on a physical machine; on a virtual one it prints a name
    // such as "kvm", and the listing is skipped.
    if (machine_type == "none")
        _collect_lspci_nvvv();
    _save_result();
}

std::vector<std::string> HardwareCollect::_collect_machine_type() {
    LOG().info("collect machine type ...");
    // Stripped before splitting so that "none" followed by a line feed becomes the single line
    // "none", which collect() compares.
    const std::vector<std::string> lines = lines_of(text::strip(Command::run_single_cmd(commands_.machine_type)));
    device_gather_result.set_machine_type(lines);
    return lines;
}

void HardwareCollect::_collect_dmidecode() {
    LOG().info("collect dmidecode ...");
    device_gather_result.set_dmidecode(lines_of(Command::run_single_cmd(commands_.dmidecode)));
}

void HardwareCollect::_collect_lscpu() {
    LOG().info("collect lscpu ...");
    device_gather_result.set_lscpu(lines_of(Command::run_single_cmd(commands_.lscpu)));
}

void HardwareCollect::_collect_lspci_nvvv() {
    LOG().info("collect lspci ...");
    device_gather_result.set_lspci_nvvv(lines_of(Command::run_single_cmd(commands_.lspci_nvvv)));
}

void HardwareCollect::_save_result() {
    _save_collect_result(device_gather_result, std::string(RESULT_FILE));
}

}  // namespace vx::collect
