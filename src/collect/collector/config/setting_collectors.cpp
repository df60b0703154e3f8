/*
 * Each constructor only fills the inherited input lists; nothing is read until get_conf_change()
 * passes them to the SettingGatherCore operations. The lists are public, so a change made between
 * the two calls takes effect.
 */
#include "collect/collector/config/setting_collectors.hpp"

namespace vx::collect {

KernelConfigCollect::KernelConfigCollect(std::string os_name, std::string arch)
    : SettingGatherCore(std::move(os_name), std::move(arch)) {
    file_paths = {"/boot/grub2/grub.cfg", "/etc/default/grub"};
    glob_files = {"/boot/config-*", "/boot/efi/EFI/*/grub.cfg"};
    // Run without a shell as the words "sysctl" and "-a", so pipes or quoting would not work in
    // this list.
    cmd_list = {"sysctl -a"};
}

ConfigDataMap& KernelConfigCollect::get_conf_change() {
    // The three steps share one map, so a file named here and matched again by a pattern ends as
    // one entry.
    _get_conf_by_file(file_paths);
    _get_conf_by_glob(glob_files);
    _get_conf_by_cmd(cmd_list);
    return collect_result;
}

NetworkConfigCollect::NetworkConfigCollect(std::string os_name, std::string arch)
    : SettingGatherCore(std::move(os_name), std::move(arch)) {
    file_paths = {"/etc/sysconfig/network", "/etc/resolv.conf", "/etc/hosts"};
    glob_files = {"/etc/sysconfig/network-scripts/ifcfg-*", "/etc/sysconfig/network-scripts/route-*",
                  "/etc/sysconfig/network-scripts/route6-*"};
}

ConfigDataMap& NetworkConfigCollect::get_conf_change() {
    _get_conf_by_file(file_paths);
    _get_conf_by_glob(glob_files);
    return collect_result;
}

FstabConfigCollect::FstabConfigCollect(std::string os_name, std::string arch)
    : SettingGatherCore(std::move(os_name), std::move(arch)) {
    file_paths = {"/etc/fstab"};
}

ConfigDataMap& FstabConfigCollect::get_conf_change() {
    _get_conf_by_file(file_paths);
    return collect_result;
}

}  // namespace vx::collect
