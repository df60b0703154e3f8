/*
 * Builds the target tree's boot-loader defaults from the template, the running kernel's command
 * line and the snapshot switch, the last two read below host_root(). run() collects all lines in
 * memory, drops repeats and writes at the very end, so a template that cannot be read leaves the
 * target untouched. The target's existing file is not read for its content here.
 */
#include "collect/setting_mirror/common_config_adapter/bootmenu_shim.hpp"

#include <set>
#include <stdexcept>
#include <vector>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/base_config_adapter/shim_planner/ingest_every_shim.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/host.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::common_adapter {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// Matched as prefixes of the lower-cased argument, so entries here must be lower case:
// "BOOT_IMAGE=/vmlinuz" is dropped. The "=" in "root=" matters, as it lets "rootflags=subvol=x"
// stay.
constexpr std::string_view DROPPED_ARGUMENTS[] = {"root=", "boot_image=", "rd.break"};

}  // namespace

GrubAdapter::GrubAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_), backup_dir(backup_dir_) {}

std::string GrubAdapter::quoted(std::string_view args) {
    std::string out = "\"";
    for (char c : args) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string GrubAdapter::_get_grub_cmdline_linux() {
    const auto [ok, lines] = read_config(on_host("/proc/cmdline"));
    if (!ok || lines.empty())
        return "";
    // With "root=/dev/sda2 ro quiet" the result is "ro quiet". The kept arguments hold their own
    // case; only the copy used for the comparison is lowered.
    std::vector<std::string> kept;
    for (const std::string& arg : base::text::split(lines.front())) {
        const std::string lower = base::text::lower(arg);
        bool dropped = false;
        for (const std::string_view prefix : DROPPED_ARGUMENTS)
            dropped = dropped || lower.starts_with(prefix);
        if (!dropped)
            kept.push_back(arg);
    }
    return base::text::join(" ", kept);
}

bool GrubAdapter::_is_suse_btrfs_snapshot_booting_in_default_grub() {
    const std::string path = on_host("/etc/default/grub");
    if (!base::fs::exists(path))
        return false;
    for (const std::string& line : base::text::splitlines(base::fs::read_file(path))) {
        const std::string stripped = base::text::strip(line);
        // The key must open the stripped line, so a commented-out setting does not count. The
        // value is searched for as text, which accepts it with or without quotes.
        if (stripped.starts_with(SNAPSHOT_BOOTING_KEY) && stripped.find("true") != std::string::npos)
            return true;
    }
    return false;
}

void GrubAdapter::run() {
    LOG().info("Start to merge /etc/default/grub.");
    const std::string new_grub = base::fs::resolve_below(target_os, default_grup);
    const std::string template_path = base::fs::join(COMMON_ADAPTER_DIR(), GRUB_TEMPLATE);
    auto [ok, contents] = read_config(template_path);
    if (!ok)
        throw std::runtime_error("The boot-loader template " + template_path + " cannot be read.");
    for (std::string& line : contents) {
        // The last template line may lack its line feed; without this the GRUB_CMDLINE_LINUX line
        // added next would run on in the same line.
        if (!line.ends_with("\n"))
            line += "\n";
    }
    // Added after the template's lines because the shell lets the later assignment win, should the
    // template set the variable too.
    contents.push_back("GRUB_CMDLINE_LINUX=" + quoted(_get_grub_cmdline_linux()) + "\n");
    if (_is_suse_btrfs_snapshot_booting_in_default_grub()) {
        contents.push_back(std::string(SNAPSHOT_BOOTING_KEY) + "=\"true\"\n");
        LOG().info("add SUSE_BTRFS_SNAPSHOT_BOOTING=\"true\" in default grub file");
    }
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& line : contents) {
        // insert() reports true for the first sight of a text only. Whole lines are compared, so
        // repeated blank or comment lines shrink to one as well.
        if (seen.insert(line).second)
            distinct.push_back(line);
    }
    const std::string folder = base::fs::dirname(new_grub);
    if (!base::fs::exists(folder))
        base::fs::make_dirs(folder, 0755);
    write_config(new_grub, distinct);
    LOG().info("Successfully merged file /etc/default/grub.");
}

}  // namespace vx::collect::setting_mirror::common_adapter
