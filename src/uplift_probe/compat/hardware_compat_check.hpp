#pragma once

// The hardware compatibility check of a hardware collection: a summary of the
// machine (system, BIOS, CPU, virtual machine), every PCI device matched
// against the compatible-card list of the target distribution at one of four
// levels, the server model against the compatible-server list, counts and
// proportions, one table row per device; written to
// <output>/<uuid>/hw_compat-<uuid>.json.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "collect/collect_datastruct/hardware_config_data.hpp"
#include "uplift_probe/check/package_data.hpp"
#include "uplift_probe/datastruct/device_fitness_record.hpp"

namespace vx::probe::compat {

using HardwareConfigData = collect::BasicHardwareConfigData<check::ProbeSide>;

// What the virtualisation probe said: a virtual machine, bare metal ("none"),
// or nothing usable (no output, an empty first line).
enum class Virtualisation { Virtual, Physical, Unknown };

class HardwareCompatCheck {
  public:
    static constexpr int LEVEL_THREE = 3;
    static constexpr int LEVEL_TWO = 2;
    static constexpr int LEVEL_ONE = 1;
    static constexpr int LEVEL_ZERO = 0;
    static constexpr std::string_view COMPATIBLE = "\u662f";
    static constexpr std::string_view CHECK_NEEDED = "\u5f85\u786e\u8ba4";
    // The proportion of cards when the collection holds no PCI listing.
    static constexpr std::string_view NOT_AVAILABLE = "N/A";

    // Results below UPLIFT_PROBE_DIR (or `output_root`), the lists in
    // VL_CONFIG_CONFIG_DIR/compatibility (or `compatibility_dir`).
    HardwareCompatCheck(const HardwareConfigData& src_collect_results, const check::CollectTypeData& src_base_info);
    HardwareCompatCheck(const HardwareConfigData& src_collect_results, const check::CollectTypeData& src_base_info,
                        const std::string& output_root, std::filesystem::path compatibility_dir);

    void run();

    // The system product name (trimmed, possibly empty).
    std::string _hardware_summary();
    hw::BiosAndSystem _get_bios_and_system_info() const;
    std::pair<std::string, std::string> _get_cpu_info() const;
    Virtualisation virtualisation() const;
    // Only a probe that named a virtualisation counts as a virtual machine.
    bool _is_virtual_machine() const { return virtualisation() == Virtualisation::Virtual; }
    void _write_result() const;

    std::vector<base::json::Value> _hardware_count_info(const std::optional<std::string>& product_name);
    std::vector<base::json::Value>& _update_pci_info(std::vector<base::json::Value>& pci_info,
                                                     const base::json::Value& compat_cards) const;
    bool _compare_pci_info_quadruple(base::json::Value& pci, const base::json::Value& compat_cards) const;
    bool _compare_pci_info_triplet(base::json::Value& pci, const base::json::Value& compat_cards) const;
    bool _compare_pci_info_two_tuple(base::json::Value& pci, const base::json::Value& compat_cards) const;
    void _hardware_compat_table(const std::vector<base::json::Value>& new_pci);

    // "<compatible * 100 / all, half to even>%".
    static std::string proportion_text(std::size_t compatible, std::size_t all);

    const HardwareConfigData& src_collect_results;
    const check::CollectTypeData& src_base_info;
    hw::HwCompatData device_fitness_record;
    std::string output_path;

  private:
    bool compare(base::json::Value& pci, const base::json::Value& compat_cards, std::size_t id_fields, int level) const;
    std::filesystem::path compatibility_dir_;
};

// The BIOS vendor and version and the system maker and model of a dmidecode
// text: the BIOS section (Vendor first, Version next) before the System
// section (Manufacturer first, Product Name next); all four "" without both.
hw::BiosAndSystem parse_dmidecode(const std::string& text);
// The rest of the first "Architecture:" line and of the next "Model name:"
// line after it; nullopt without both.
std::optional<std::pair<std::string, std::string>> parse_lscpu(const std::string& text);

}  // namespace vx::probe::compat
