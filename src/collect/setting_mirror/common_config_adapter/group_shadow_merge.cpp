/*
 * Merges colon-separated account lines by name and builds the target's etc/gshadow that way.
 * merge_gshadow() reads the files and hands their lines to merged_gshadow(), which keys them with
 * split_name_lines(), joins them with merged_name_lines() and then makes lines for groups still
 * without one. The first two helpers know nothing of gshadow and serve the shadow merge too. The
 * target's etc/group must be merged beforehand, since the made lines follow it as it stands at
 * that moment.
 */
#include "collect/setting_mirror/common_config_adapter/group_shadow_merge.hpp"

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/common.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::common_adapter {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// An absent file becomes an empty list, so a merge with only one side present takes the same path
// as a full one.
std::vector<std::string> lines_of(const std::string& path) {
    if (!base::fs::isfile(path))
        return {};
    return read_config(path).second;
}

}  // namespace

base::OrderedMap<std::string> split_name_lines(const std::vector<std::string>& contents) {
    base::OrderedMap<std::string> entries;
    for (const std::string& line : contents) {
        if (base::text::strip(line).empty())
            continue;
        // A line without a colon becomes its own key, whole. The line feed is added where missing
        // because the texts are later strung together with nothing between them.
        const std::size_t colon = line.find(':');
        entries.insert_or_assign(colon == std::string::npos ? line : line.substr(0, colon),
                                 line.ends_with("\n") ? line : line + "\n");
    }
    return entries;
}

std::vector<std::string> merged_name_lines(const base::OrderedMap<std::string>& old_entries,
                                           const base::OrderedMap<std::string>& new_entries) {
    std::vector<std::string> lines;
    for (const auto& [name, line] : old_entries)
        lines.push_back(line);
    for (const auto& [name, line] : new_entries) {
        // The name alone decides: if both sides have "wheel", the backup's line is taken whole and
        // no field of the other is mixed in.
        if (!old_entries.contains(name))
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> merged_gshadow(const std::vector<std::string>& old_lines,
                                        const std::vector<std::string>& new_lines,
                                        const std::vector<std::string>& group_lines) {
    const base::OrderedMap<std::string> old_entries = split_name_lines(old_lines);
    const base::OrderedMap<std::string> new_entries = split_name_lines(new_lines);
    std::vector<std::string> lines = merged_name_lines(old_entries, new_entries);
    // Names that already got a made line, so that a group listed twice in etc/group gets one
    // entry, from its first usable line.
    base::OrderedMap<bool> made;
    for (const std::string& group_line : group_lines) {
        std::string line = group_line;
        // The line feed must go before the split; otherwise the last field would carry it into the
        // made line, which adds its own.
        if (line.ends_with("\n"))
            line.pop_back();
        const std::vector<std::string> fields = base::text::split(line, ":");
        // Name, password and identifier are required; the member field may be missing and then
        // reads as empty.
        if (fields.size() < 3 || fields[0].empty())
            continue;
        const std::string& name = fields[0];
        if (old_entries.contains(name) || new_entries.contains(name) || made.contains(name))
            continue;
        made.insert_or_assign(name, true);
        // "video:x:39:ann,bob" gives "video:!::ann,bob". The "!" matches no password, and the
        // empty third field names no group administrators.
        lines.push_back(name + ":!::" + (fields.size() > 3 ? fields[3] : std::string()) + "\n");
    }
    return lines;
}

void merge_gshadow(const std::string& target_os, const std::string& backup_dir) {
    LOG().info("Start to merge /etc/gshadow.");
    const std::string new_config = base::fs::resolve_below(target_os, "etc/gshadow");
    const std::string old_config = base::fs::join(backup_dir, "etc/gshadow");
    // Settled before anything is written, as both the backup step and the choice of mode below
    // depend on whether the target had a file at the start.
    const bool had_new = base::fs::isfile(new_config);
    if (!had_new && !base::fs::isfile(old_config)) {
        LOG().warning("Neither " + new_config + " nor " + old_config + " exists; /etc/gshadow is not merged.");
        return;
    }
    const std::vector<std::string> lines = merged_gshadow(lines_of(old_config), lines_of(new_config),
                                                          lines_of(base::fs::resolve_below(target_os, "etc/group")));
    std::string text;
    for (const std::string& line : lines)
        text += line;
    if (had_new)
        backup_config(new_config);
    // A new file is as the group password file of any system: readable by no one but root.
    base::fs::write_file_atomic(new_config, text, had_new ? std::nullopt : std::optional<mode_t>(0));
    LOG().info("Successfully merged file /etc/gshadow.");
}

}  // namespace vx::collect::setting_mirror::common_adapter
