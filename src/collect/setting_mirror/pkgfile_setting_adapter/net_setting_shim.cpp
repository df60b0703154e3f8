#include "collect/setting_mirror/pkgfile_setting_adapter/net_setting_shim.hpp"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/host.hpp"
#include "common/bridge_ports.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::rpm {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

namespace text = base::text;

}  // namespace

NetworkAdapter::NetworkAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_),
      target_ifcfg_path(base::fs::join(target_os_, TARGET_NETWORK_PATH)),
      backup_dir(backup_dir_),
      bridge_interface_mapping(get_bridge_interface_mapping()) {}

std::vector<std::pair<std::string, std::string>> NetworkAdapter::get_bridge_interface_mapping() {
    std::vector<std::pair<std::string, std::string>> mapping;
    const common::os_release::Record release = running_release();
    if (release.id.empty()) {
        LOG().error(
            "Failed to obtain the system release. Check whether the /etc/*-release file is damaged. Otherwise, the "
            "network may be abnormal after the upgrade.");
        return mapping;
    }
    if (release.id != "sles")
        return mapping;
    const std::string_view* saved_prefix = common::BRIDGE_MIGRATION_IN_INITRAMFS_OS.find(release.id);
    if (saved_prefix != nullptr && text::startswith(release.version_id, *saved_prefix)) {
        const std::string path = on_host(common::BRIDGE_INTERFACE_MAPPING);
        if (!base::fs::exists(path)) {
            LOG().warning("the " + std::string(common::BRIDGE_INTERFACE_MAPPING) +
                          " file does not exist, the network may be abnormal after the upgrade.");
            return mapping;
        }
        const auto document = base::json::load_file(path);
        if (!document.is_object())
            throw std::runtime_error("the bridge interface map " + path + " holds no JSON object");
        for (const auto& [interface, bridge] : document.items()) {
            if (!bridge.is_string())
                throw std::runtime_error("the bridge interface map " + path + " names no bridge for " + interface);
            mapping.emplace_back(interface, bridge.get<std::string>());
        }
        return mapping;
    }
    common::CommandResult result;
    try {
        result =
            common::CommandExecutor::run_single_cmd({"brctl", "show"}, common::CommandExecutor::kDefaultTimeout, true);
    } catch (const base::process::StartError&) {
        LOG().warning("No bridge is configured in the system.");
        return mapping;
    }
    if (result.status != 0) {
        LOG().error("brctl show fail, failed reason: " + result.error);
        return mapping;
    }
    return common::bridge_ports(result.output.value_or(""));
}

std::pair<std::string, std::string> NetworkAdapter::get_ipaddr(const std::string& line) {
    static const std::regex ipv4_re(R"((\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}))");
    static const std::regex ipv6_re(R"(([\da-fA-F]{1,4}:){7}[\da-fA-F]{1,4})");
    std::pair<std::string, std::string> found;
    std::smatch m;
    if (std::regex_search(line, m, ipv4_re))
        found.first = m[0];
    else
        LOG().info("No IPv4 address is configured.");
    if (std::regex_search(line, m, ipv6_re))
        found.second = m[0];
    else
        LOG().info("No IPv6 address is configured.");
    return found;
}

void NetworkAdapter::adapt_ifcfg(std::vector<std::string>& ifcfg_contents, const std::string& interface) const {
    static const std::regex prefix_re(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}/(\d{1,2})(?!\d))");
    bool is_bridge = false, has_device = false, has_onboot = false;
    std::vector<std::string> out;
    for (const std::string& element : ifcfg_contents) {
        if (text::startswith(element, "BRIDGE='yes'")) {
            out.push_back("TYPE=Bridge\n");
            is_bridge = true;
            continue;
        }
        if (text::startswith(element, "DEVICE="))
            has_device = true;
        if (text::startswith(element, "ONBOOT="))
            has_onboot = true;
        if (text::startswith(element, "IPADDR")) {
            const auto [ipv4, ipv6] = get_ipaddr(element);
            if (!ipv4.empty()) {
                // IPADDR_1 (SUSE's labelled address) becomes IPADDR1; the prefix of a/n its PREFIX line.
                std::string suffix = std::get<0>(text::partition(element, "=")).substr(6);
                suffix = text::lstrip(suffix, "_");
                out.push_back("IPADDR" + suffix + "='" + ipv4 + "'\n");
                std::smatch m;
                if (std::regex_search(element, m, prefix_re) && std::stoi(m[1]) <= 32)
                    out.push_back("PREFIX" + suffix + "=" + std::to_string(std::stoi(m[1])) + "\n");
                continue;
            }
        }
        out.push_back(element);
    }
    if (!out.empty() && !text::endswith(out.back(), "\n"))
        out.back() += "\n";
    if (!is_bridge) {
        for (const auto& [port, bridge] : bridge_interface_mapping) {
            if (port == interface && !bridge.empty()) {
                out.push_back("BRIDGE=" + bridge);
                out.push_back("\n");
                break;
            }
        }
    }
    if (!has_device) {
        out.push_back("DEVICE=" + interface);
        out.push_back("\n");
    }
    if (!has_onboot) {
        out.push_back("ONBOOT=yes");
        out.push_back("\n");
    }
    ifcfg_contents = std::move(out);
}

void NetworkAdapter::run() {
    LOG().info("start to sync network config");
    const std::string network_path = on_host(NETWORK_PATH);
    if (!base::fs::exists(network_path))
        return;
    std::vector<std::string> names = base::fs::listdir(network_path);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!text::startswith(name, "ifcfg-") || name == "ifcfg-lo")
            continue;
        const std::string network_card_name = std::get<0>(text::partition(name.substr(6), "ifcfg-"));
        if (network_card_name.empty())
            continue;
        auto [ok, contents] = read_config(base::fs::join(network_path, name));
        if (!ok)
            continue;
        adapt_ifcfg(contents, network_card_name);
        const std::string target_ifcfg_file = target_ifcfg_path + name;
        write_config(base::fs::resolve_below(target_os, std::string(TARGET_NETWORK_PATH) + name), contents);
        LOG().info("sync config " + target_ifcfg_file + " success");
    }
    LOG().info("sync network config success");
}

}  // namespace vx::collect::setting_mirror::rpm
