/*
 * Brings the backup's mount table into the target tree, by plain copy or by merging entries. run()
 * asks the setting first; for a merge it parses both tables into ordered maps, writes the old
 * entries, then adds the new ones whose key and block device the old table lacks. The blkid
 * listing turns tags into device paths for that last comparison. Merged lines are collected in
 * memory and written once at the end, so a malformed line throws while the target's table is still
 * unchanged.
 */
#include "collect/setting_mirror/common_config_adapter/mounttable_shim.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/host.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::common_adapter {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// Used both to recognise a block device in a table and to pick pairs from the blkid listing, so a
// change here affects the two together. Other blkid pairs, such as TYPE, are ignored.
constexpr std::string_view DEVICE_TAGS[] = {"UUID", "LABEL", "PARTUUID", "PARTLABEL"};

std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = line.size();
        out.emplace_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

// A device text of the table in blkid's form: quotes dropped, octal escapes ("\\040") decoded.
std::string tag_key(const std::string& device) {
    std::string out;
    for (std::size_t i = 0; i < device.size(); ++i) {
        const char c = device[i];
        if (c == '"')
            continue;
        // The bound makes sure that three characters follow the backslash. A shorter or non-octal
        // sequence falls through and keeps its backslash.
        if (c == '\\' && i + 3 < device.size()) {
            const std::string digits = device.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                // "040" in base eight is 32, a blank, so "LABEL=My\040Disk" turns into "LABEL=My
                // Disk", the form that parse_blkid() stores.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

bool DIRECT_COPY_FSTAB() {
    const std::string path = on_host(CONFIG_SYNC_SETTINGS);
    base::ini::ConfigParser parser;
    // The three parser errors all leave as std::runtime_error, and run() calls this before it
    // reads or writes either table.
    try {
        parser.read(path);
        return parser.getboolean(CONFIG_SYNC_SECTION, DIRECT_COPY_FSTAB_KEY, true);
    } catch (const base::ini::ValueError& e) {
        throw std::runtime_error(
            fmt::format("{}: the value of {} in [{}]: {}", path, DIRECT_COPY_FSTAB_KEY, CONFIG_SYNC_SECTION, e.what()));
    } catch (const base::ini::Error& e) {
        throw std::runtime_error(base::ini::error_line(e, path));
    } catch (const base::ini::DecodeError& e) {
        throw std::runtime_error(base::ini::error_line(e, path));
    }
}

FstabAdapter::FstabAdapter(const std::string& target_os_, const std::string& backup_dir_)
    : target_os(target_os_), backup_dir(backup_dir_) {}

base::OrderedMap<FstabEntry> FstabAdapter::_split_fstab(const std::vector<std::string>& contents) {
    base::OrderedMap<FstabEntry> table;
    for (const std::string& raw : contents) {
        std::string_view line = raw;
        // fields_of() splits at blanks and tabs only, so a line feed or carriage return left here
        // would end up in the last field.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        const std::vector<std::string> fields = fields_of(line);
        // Only the start of the first field marks a comment; a "#" further on is ordinary text.
        if (fields.empty() || fields[0].starts_with("#"))
            continue;
        if (fields.size() < 4) {
            throw std::runtime_error("The mount table line " + base::text::repr(std::string(line)) +
                                     " has fewer than four fields.");
        }
        FstabEntry entry{fields[1], fields[2], fields[3], fields.size() > 4 ? fields[4] : "0",
                         fields.size() > 5 ? fields[5] : "0"};
        // "tmpfs" on /tmp and "tmpfs" on /run get different keys and both survive. The tab is a
        // sound separator because fields_of() splits at tabs, so no field can contain one.
        table.insert_or_assign(is_block_device(fields[0]) ? fields[0] : fields[0] + "\t" + fields[1], std::move(entry));
    }
    return table;
}

std::string FstabAdapter::device_of_key(const std::string& key) {
    // A block device's key has no tab: find() then gives npos and substr() returns the whole key.
    return key.substr(0, key.find('\t'));
}

bool FstabAdapter::is_block_device(std::string_view device) {
    if (device.starts_with("/dev/"))
        return true;
    for (const std::string_view tag : DEVICE_TAGS) {
        // At least one character must follow the "=", so a bare "UUID=" is no device. The length
        // test comes first and keeps the index in range.
        if (device.size() > tag.size() + 1 && device.starts_with(tag) && device[tag.size()] == '=')
            return true;
    }
    return false;
}

void FstabAdapter::_compose_fstab(std::vector<std::string>& write_lines, const std::string& device,
                                  const FstabEntry& entry) {
    write_lines.push_back(
        base::text::join("    ", std::vector<std::string>{device, entry.mount_point, entry.file_system,
                                                          entry.parameters, entry.dump, entry.fsck}) +
        "\n");
}

// The line /dev/sda1: UUID="ab" TYPE="ext4" lists "UUID=ab" under /dev/sda1 in device_mapping and
// maps "UUID=ab" back to /dev/sda1. A device with none of the known tags gets no entry at all.
DeviceMaps FstabAdapter::parse_blkid(std::string_view output) {
    DeviceMaps maps;
    for (const std::string& line : base::text::splitlines(output)) {
        // The blank is part of the mark, so a colon inside the device name does not cut it short.
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string device = line.substr(0, colon);
        // NAME="value" pairs; a value may hold blanks, and \" or \\ inside it.
        std::size_t at = colon + 2;
        while (at < line.size()) {
            const std::size_t eq = line.find("=\"", at);
            if (eq == std::string::npos)
                break;
            const std::string name = base::text::strip(line.substr(at, eq - at));
            std::string value;
            std::size_t i = eq + 2;
            for (; i < line.size() && line[i] != '"'; ++i) {
                // Steps over the backslash and takes the next character as it is, so an escaped
                // quote does not end the value.
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                value += line[i];
            }
            // Continues just past the closing quote. If that quote is missing, i equals the line's
            // length and the outer loop ends.
            at = i + 1;
            for (const std::string_view tag : DEVICE_TAGS) {
                if (name == tag) {
                    const std::string key = name + "=" + value;
                    maps.device_mapping[device].push_back(key);
                    // When two devices carry the same tag, the one listed later is kept here,
                    // while device_mapping keeps the tag for both.
                    maps.uuid_mapping[key] = device;
                }
            }
        }
    }
    return maps;
}

DeviceMaps FstabAdapter::_get_device_uuid_mapping() {
    return parse_blkid(Command::run_single_cmd({"blkid"}));
}

void FstabAdapter::run() {
    LOG().info("Start to merge /etc/fstab.");
    const std::string old_config = base::fs::join(backup_dir, fstab);
    const std::string new_config = base::fs::resolve_below(target_os, fstab);
    if (DIRECT_COPY_FSTAB()) {
        copy_config(old_config, new_config);
        return;
    }
    const auto [new_ok, new_lines] = read_config(new_config);
    // Without a readable new table there is nothing to merge with, so the backup's is copied
    // whole. In the opposite case below, the new tree keeps its own table.
    if (!new_ok) {
        LOG().warning("Failed to read file " + new_config + ".");
        copy_config(old_config, new_config);
        return;
    }
    const base::OrderedMap<FstabEntry> new_fstab_config = _split_fstab(new_lines);
    const auto [old_ok, old_lines] = read_config(old_config);
    if (!old_ok) {
        LOG().warning("Failed to read file " + old_config + ".");
        return;
    }
    const base::OrderedMap<FstabEntry> old_fstab_config = _split_fstab(old_lines);

    std::vector<std::string> write_lines;
    // The old entries go out in two passes, those whose key the new table shares coming first. Old
    // keys A, B, C against a new table with only C are written as C, A, B, each with the old
    // fields.
    for (const auto& [key, entry] : old_fstab_config) {
        if (new_fstab_config.contains(key))
            _compose_fstab(write_lines, device_of_key(key), entry);
    }
    for (const auto& [key, entry] : old_fstab_config) {
        if (!new_fstab_config.contains(key))
            _compose_fstab(write_lines, device_of_key(key), entry);
    }
    const DeviceMaps maps = _get_device_uuid_mapping();
    // The device path a table's device text stands for: itself, or the one blkid lists for a tag.
    auto device_of = [&](const std::string& text) {
        // The decoded form serves the lookup only; the text itself, as the table spells it, is
        // what gets written. A device path is no key of uuid_mapping and comes back unchanged.
        const auto it = maps.uuid_mapping.find(tag_key(text));
        return it != maps.uuid_mapping.end() ? it->second : text;
    };
    std::set<std::string> old_devices;
    for (const auto& [key, entry] : old_fstab_config) {
        const std::string path = device_of(device_of_key(key));
        // Only paths that blkid listed with a tag are collected. Sources such as tmpfs stay out,
        // so a new tmpfs entry is left out only when its whole key, mount point included, is in
        // the old table.
        if (maps.device_mapping.count(path) != 0)
            old_devices.insert(path);
    }
    for (const auto& [key, entry] : new_fstab_config) {
        if (old_fstab_config.contains(key))
            continue;
        const std::string device = device_of_key(key);
        // If the old table has "UUID=ab" and the new one /dev/sda1, the keys differ but both lead
        // to /dev/sda1, and the new line is left out.
        if (old_devices.count(device_of(device)) != 0)
            continue;  // the old table names the same block device another way
        _compose_fstab(write_lines, device, entry);
    }
    write_config(new_config, write_lines);
    LOG().info("Successfully merged file /etc/fstab.");
}

}  // namespace vx::collect::setting_mirror::common_adapter
