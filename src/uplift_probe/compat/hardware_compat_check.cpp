/*
 * Turns the collected text of one machine into a single JSON result. run() parses the dmidecode,
 * lscpu and machine-type lines into a summary, marks the PCI devices against the card list, judges
 * the product name against the server list, builds the table rows and writes last. The steps share
 * device_fitness_record, and the table step dereferences the count info stored by the counting
 * step, so their order is fixed. Devices travel between the steps as JSON objects whose
 * isCompatibility and level keys are set by the matching and read back by the counting and the
 * table. The target system name comes from shared_trait() and has to be set beforehand.
 */
#include "uplift_probe/compat/hardware_compat_check.hpp"

#include <cctype>
#include <cmath>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/compat/job_id.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/datastruct/field_record.hpp"
#include "uplift_probe/tool/fetch_host_facts.hpp"
#include "uplift_probe/tool/json_file.hpp"

namespace vx::probe::compat {

using base::json::Value;

namespace {

base::logging::Logger& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Plain comparisons do not depend on the locale and accept negative char values, such as the bytes
// of UTF-8 text, which std::isspace does not take.
bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// compare() throws when pos is past the end, so callers pass at most text.size(); a remainder
// shorter than the word just compares unequal.
bool at(const std::string& text, std::size_t pos, std::string_view word) {
    return text.compare(pos, word.size(), word) == 0;
}

// After `pos`, a run of at least one white-space character; the end of the run.
std::optional<std::size_t> ws_run(const std::string& text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && is_ws(text[end]))
        ++end;
    // An empty run is a mismatch: a label glued to the preceding text, or one that starts a line
    // without indentation, is not accepted.
    if (end == pos)
        return std::nullopt;
    return end;
}

// "<first>\s<second>" at `pos`: the position after it.
std::optional<std::size_t> two_words(const std::string& text, std::size_t pos, std::string_view first,
                                     std::string_view second) {
    if (!at(text, pos, first))
        return std::nullopt;
    pos += first.size();
    if (pos >= text.size() || !is_ws(text[pos]))
        return std::nullopt;
    // Exactly one white-space character is stepped over, so "BIOS  Information" with two blanks
    // does not match.
    ++pos;
    if (!at(text, pos, second))
        return std::nullopt;
    return pos + second.size();
}

// The test for 0 comes first so that text[pos - 1] is never read before the start.
bool line_start(const std::string& text, std::size_t pos) {
    return pos == 0 || text[pos - 1] == '\n';
}

// Positions p >= from with text[p] == '\n', followed by white space and then `label`:
// the position after the label, in increasing order of p.
std::vector<std::pair<std::size_t, std::size_t>> labelled_breaks(const std::string& text, std::size_t from,
                                                                 std::string_view first, std::string_view second) {
    // A white-space run may cross blank lines, so one label can be listed for several breaks: in
    // "\n\n\tVersion:" both position 0 and position 1 lead to it. Callers try the earliest first,
    // which puts the end of the preceding value as far forward as possible.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t p = text.find('\n', from); p != std::string::npos; p = text.find('\n', p + 1)) {
        const auto run = ws_run(text, p + 1);
        if (!run)
            continue;
        std::optional<std::size_t> after;
        if (second.empty()) {
            if (at(text, *run, first))
                after = *run + first.size();
        } else {
            after = two_words(text, *run, first, second);
        }
        if (after)
            out.emplace_back(p, *after);
    }
    return out;
}

}  // namespace

// Works like a backtracking pattern match: each loop offers the next candidate for one part, and a
// failure further in moves on to the next candidate of the loop around it. The first complete
// combination is returned, so the four values come from one match or are all empty.
hw::BiosAndSystem parse_dmidecode(const std::string& text) {
    for (std::size_t bios = text.find("BIOS"); bios != std::string::npos; bios = text.find("BIOS", bios + 1)) {
        if (!line_start(text, bios))
            continue;
        const auto after_title = two_words(text, bios, "BIOS", "Information");
        if (!after_title)
            continue;
        const auto run = ws_run(text, *after_title);
        // Only white space may stand between the title and "Vendor:", so a BIOS section that
        // begins with another field is passed over.
        if (!run || !at(text, *run, "Vendor:"))
            continue;
        // 7 is the length of "Vendor:"; the blank after the colon stays in the range and is
        // stripped at the end.
        const std::size_t vendor_start = *run + 7;
        for (const auto& [vendor_end, version_start] : labelled_breaks(text, vendor_start, "Version:", "")) {
            // The first line break already lets the scan below reach every later System section,
            // so a version that is returned is the rest of its own line.
            for (std::size_t version_end = text.find('\n', version_start); version_end != std::string::npos;
                 version_end = text.find('\n', version_end + 1)) {
                for (std::size_t sys = version_end + 1; sys < text.size(); ++sys) {
                    if (!line_start(text, sys))
                        continue;
                    const auto after_sys = two_words(text, sys, "System", "Information");
                    if (!after_sys)
                        continue;
                    const auto sys_run = ws_run(text, *after_sys);
                    if (!sys_run || !at(text, *sys_run, "Manufacturer:"))
                        continue;
                    const std::size_t maker_start = *sys_run + 13;
                    for (const auto& [maker_end, name_start] : labelled_breaks(text, maker_start, "Product", "Name:")) {
                        const std::size_t name_end = text.find('\n', name_start);
                        // The product name needs a line break after it; later candidates start
                        // further on and would find none either, so the loop ends.
                        if (name_end == std::string::npos)
                            break;
                        auto group = [&](std::size_t from, std::size_t to) {
                            return base::text::strip(text.substr(from, to - from));
                        };
                        return hw::BiosAndSystem{group(vendor_start, vendor_end), group(version_start, version_end),
                                                 group(maker_start, maker_end), group(name_start, name_end)};
                    }
                }
            }
        }
    }
    return hw::BiosAndSystem{"", "", "", ""};
}

// The model is searched for only behind the architecture line, and both lines must end in a line
// break. "Architecture:  x86_64\nModel name: Foo\n" gives {"x86_64", "Foo"}; with the two lines
// swapped the result is nullopt.
std::optional<std::pair<std::string, std::string>> parse_lscpu(const std::string& text) {
    const std::size_t arch = text.find("Architecture:");
    if (arch == std::string::npos)
        return std::nullopt;
    const std::size_t arch_end = text.find('\n', arch);
    if (arch_end == std::string::npos)
        return std::nullopt;
    const std::size_t model = text.find("Model name:", arch_end + 1);
    if (model == std::string::npos)
        return std::nullopt;
    const std::size_t model_end = text.find('\n', model);
    if (model_end == std::string::npos)
        return std::nullopt;
    // 13 and 11 are the lengths of "Architecture:" and "Model name:".
    const std::size_t arch_start = arch + 13;
    const std::size_t model_start = model + 11;
    return std::pair{base::text::strip(text.substr(arch_start, arch_end - arch_start)),
                     base::text::strip(text.substr(model_start, model_end - model_start))};
}

HardwareCompatCheck::HardwareCompatCheck(const HardwareConfigData& src_collect_results_,
                                         const check::CollectTypeData& src_base_info_)
    : HardwareCompatCheck(src_collect_results_, src_base_info_, std::string(common::UPLIFT_PROBE_DIR),
                          std::filesystem::path(std::string(common::VL_CONFIG_CONFIG_DIR)) / "compatibility") {}

// A uuid that cannot name a folder throws here, before anything is read or written. The collection
// and the base info are kept as references, so both must outlive this object.
HardwareCompatCheck::HardwareCompatCheck(const HardwareConfigData& src_collect_results_,
                                         const check::CollectTypeData& src_base_info_, const std::string& output_root,
                                         std::filesystem::path compatibility_dir)
    : src_collect_results(src_collect_results_),
      src_base_info(src_base_info_),
      output_path(base::fs::join(output_root, require_job_id(src_base_info_.uuid()))),
      compatibility_dir_(std::move(compatibility_dir)) {}

// Exceptions pass through, and since writing comes last, a failure in an earlier step leaves no
// new result file.
void HardwareCompatCheck::run() {
    const std::string product_name = _hardware_summary();
    const auto devices = _hardware_count_info(product_name);
    _hardware_compat_table(devices);
    _write_result();
}

std::string HardwareCompatCheck::_hardware_summary() {
    LOG().info("hardware summary ...");
    const std::string generate_time = local_time_stamp(now_seconds());
    const hw::BiosAndSystem bios = _get_bios_and_system_info();
    const auto [architecture, model_name] = _get_cpu_info();
    hw::Summary summary;
    summary.system_info()["manufacturer"] = bios.manufacturer;
    summary.system_info()["product_name"] = bios.product_name;
    summary.bios_info()["vendor"] = bios.bios_vendor;
    summary.bios_info()["version"] = bios.bios_version;
    summary.cpu_info()["architecture"] = architecture;
    summary.cpu_info()["model_name"] = model_name;
    summary.set_is_virtual_machine(_is_virtual_machine());
    summary.set_generate_time(generate_time);
    device_fitness_record.summary() = std::move(summary);
    // Without a usable dmidecode text this is "", which reaches the server comparison as a present
    // but empty name, not as nullopt.
    return bios.product_name;
}

hw::BiosAndSystem HardwareCompatCheck::_get_bios_and_system_info() const {
    return parse_dmidecode(base::text::join("\n", src_collect_results.dmidecode()));
}

std::pair<std::string, std::string> HardwareCompatCheck::_get_cpu_info() const {
    // The added line break ends the last collected line; without it a "Model name:" there would
    // not be found by parse_lscpu.
    const auto found = parse_lscpu(base::text::join("\n", src_collect_results.lscpu()) + "\n");
    if (!found) {
        LOG().warning("Can not detect cpu info: Architecture, Model name");
        return {"", ""};
    }
    return *found;
}

// Only the first line decides, after trimming and lowering: "None" is Physical, "kvm" is Virtual,
// and a blank line is Unknown even when text follows it.
Virtualisation HardwareCompatCheck::virtualisation() const {
    const auto lines = src_collect_results.machine_type();
    const std::string first = lines.empty() ? "" : base::text::strip(lines.front());
    if (first.empty())
        return Virtualisation::Unknown;
    return base::text::lower(first) == "none" ? Virtualisation::Physical : Virtualisation::Virtual;
}

void HardwareCompatCheck::_write_result() const {
    // The mode is applied only to a folder created here; an existing one keeps its permissions.
    if (!base::fs::lexists(output_path)) {
        base::fs::makedirs(output_path, common::NEW_DIR_MODE, true);
        base::fs::chmod(output_path, common::DIR_MODE);
    }
    const std::string result_path = base::fs::join(output_path, "hw_compat-" + src_base_info.uuid() + ".json");
    save_data_to_json_file(result_path, device_fitness_record.to_json());
    LOG().info("Check results are saved: %s", result_path);
    LOG().info("Check finished!");
}

// nearbyint follows the current rounding mode, by default half to even: 1 of 8 is 12.5 and gives
// "12%", 3 of 8 is 37.5 and gives "38%". `all` must not be 0, since the quotient would have no
// integer value; the caller handles an empty list itself.
std::string HardwareCompatCheck::proportion_text(std::size_t compatible, std::size_t all) {
    const double ratio = static_cast<double>(compatible) / static_cast<double>(all) * 100.0;
    return std::to_string(static_cast<long long>(std::nearbyint(ratio))) + "%";
}

std::vector<Value> HardwareCompatCheck::_hardware_count_info(const std::optional<std::string>& product_name) {
    LOG().info("compat count info ...");
    const auto lspci = src_collect_results.lspci_nvvv();
    std::vector<Value> devices = get_pci_devices(lspci);
    const Value compat_cards = get_compat_cards(compatibility_dir_ / "compat_card_en.json");
    const Value compat_servers = get_compat_cards(compatibility_dir_ / "compat_server_en.json");
    bool server_compatible = is_server_compatible(product_name, compat_servers);
    // A virtual machine counts as a compatible server whatever the server list says.
    if (_is_virtual_machine())
        server_compatible = true;
    // Has to come before the filtering and counting, which work on the devices with their verdict
    // already set.
    _update_pci_info(devices, compat_cards);
    std::vector<Value> filtered = filter_cards(devices);
    std::size_t compatible = 0;
    for (const Value& device : filtered) {
        const auto it = device.find("isCompatibility");
        compatible += it != device.end() && *it == Value(std::string(COMPATIBLE)) ? 1 : 0;
    }
    // No listing at all gives "N/A", a listing from which no card is kept gives "100%", and
    // otherwise 3 compatible cards of 4 give "75%".
    std::string cards_proportion;
    if (lspci.empty())
        cards_proportion = std::string(NOT_AVAILABLE);
    else if (filtered.empty())
        cards_proportion = "100%";
    else
        cards_proportion = proportion_text(compatible, filtered.size());
    hw::CountInfo count_info;
    count_info.set("all_cards_count", std::to_string(filtered.size()));
    count_info.set("compatible_cards_count", std::to_string(compatible));
    count_info.set("cards_proportion", cards_proportion);
    // A compatible server lifts the total to "100%" even when the cards stand at "75%"; otherwise
    // the card figure is taken over, "N/A" included.
    count_info.set("total_proportion", server_compatible ? std::string("100%") : cards_proportion);
    device_fitness_record.count_info() = std::move(count_info);
    return filtered;
}

namespace {

// The order matters: compare() uses the first id_fields entries as the ids to match, so "os" must
// stay behind the four ids.
constexpr std::array<const char*, 5> card_keys = {"vendorID", "deviceID", "svID", "ssID", "os"};

bool card_usable(const Value& card) {
    if (!card.is_object())
        return false;
    // Each key must exist and be a string, because compare() reads them with at() and
    // get<std::string>(), which throw otherwise.
    for (const char* key : card_keys) {
        const auto it = card.find(key);
        if (it == card.end() || !it->is_string())
            return false;
    }
    return true;
}

}  // namespace

std::vector<Value>& HardwareCompatCheck::_update_pci_info(std::vector<Value>& pci_info,
                                                          const Value& compat_cards) const {
    // Filtering once up front logs a bad record a single time instead of once per device and
    // level. A list that is not an array leaves this empty, and every device ends at level three.
    Value usable = Value::array();
    if (compat_cards.is_array()) {
        for (const Value& card : compat_cards) {
            if (card_usable(card))
                usable.push_back(card);
            else
                LOG().warning("skip a compatible card record without its ids or os: %s", card.dump());
        }
    }
    // The strictest comparison goes first, so a device gets the lowest level number it qualifies
    // for.
    for (Value& pci : pci_info) {
        if (_compare_pci_info_quadruple(pci, usable))
            continue;
        if (_compare_pci_info_triplet(pci, usable))
            continue;
        if (_compare_pci_info_two_tuple(pci, usable))
            continue;
        pci["isCompatibility"] = std::string(CHECK_NEEDED);
        pci["level"] = LEVEL_THREE;
    }
    return pci_info;
}

// The first card that matches and has a chipModel wins. The device is changed only on a match, so
// after false the next, looser level starts from the same object.
bool HardwareCompatCheck::compare(Value& pci, const Value& compat_cards, std::size_t id_fields, int level) const {
    const std::string target = base::text::replace(shared_trait().target_os_name, "-", "");
    for (const Value& card : compat_cards) {
        // Repeated here because the comparison methods can also be called with a list that has not
        // been filtered.
        if (!card_usable(card))
            continue;
        // Dashes are dropped from the target name and blanks from the card's, so target "Foo-1.0"
        // equals card "Foo 1.0", both becoming "Foo1.0".
        bool equal = base::text::replace(card.at("os").get<std::string>(), " ", "") == target;
        // With id_fields 2 only vendorID and deviceID are compared; an id absent from the device
        // rules the card out.
        for (std::size_t i = 0; i < id_fields; ++i) {
            const char* key = card_keys[i];
            const auto it = pci.find(key);
            equal = equal && it != pci.end() && *it == card.at(key);
        }
        if (!equal)
            continue;
        const auto chip = card.find("chipModel");
        if (chip == card.end()) {
            LOG().warning("skip a compatible card record without chipModel: %s", card.dump());
            continue;
        }
        pci["chipModel"] = *chip;
        pci["isCompatibility"] = std::string(COMPATIBLE);
        pci["level"] = level;
        return true;
    }
    return false;
}

bool HardwareCompatCheck::_compare_pci_info_quadruple(Value& pci, const Value& compat_cards) const {
    return compare(pci, compat_cards, 4, LEVEL_ZERO);
}
// Leaves out ssID: a device that differs from a card only there fails the quadruple and is found
// here at level one.
bool HardwareCompatCheck::_compare_pci_info_triplet(Value& pci, const Value& compat_cards) const {
    return compare(pci, compat_cards, 3, LEVEL_ONE);
}
bool HardwareCompatCheck::_compare_pci_info_two_tuple(Value& pci, const Value& compat_cards) const {
    return compare(pci, compat_cards, 2, LEVEL_TWO);
}

// Rows and level counters are added to what the record already holds, so a second call on the same
// record would append the rows again.
void HardwareCompatCheck::_hardware_compat_table(const std::vector<Value>& new_pci) {
    LOG().info("compat card table ...");
    hw::CountInfo& counts = *device_fitness_record.count_info();
    for (const Value& device : new_pci) {
        hw::CompatTable row;
        auto text = [&](const char* key) {
            const auto it = device.find(key);
            return it == device.end() ? Value("") : *it;
        };
        row.set("vendor_id", text("vendorID"));
        row.set("device_id", text("deviceID"));
        row.set("sv_id", text("svID"));
        row.set("ss_id", text("ssID"));
        row.set("chip_model", text("chipModel"));
        row.set("is_compatible", text("isCompatibility"));
        const auto level_it = device.find("level");
        const std::int64_t level = level_it == device.end() ? LEVEL_THREE : level_it->get<std::int64_t>();
        row.set_level(level);
        static constexpr std::array<const char*, 4> names = {"level_zero_num", "level_one_num", "level_two_num",
                                                             "level_three_num"};
        // Keeps the array index in range; a device with another level still gets its row but is
        // not counted. Level 1, for example, raises "level_one_num".
        if (level >= LEVEL_ZERO && level <= LEVEL_THREE) {
            const char* name = names[static_cast<std::size_t>(level)];
            counts.set(name, counts.level_num(name) + 1);
        }
        device_fitness_record.table().push_back(std::move(row));
    }
}

}  // namespace vx::probe::compat
