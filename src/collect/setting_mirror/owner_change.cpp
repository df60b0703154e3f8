#include "collect/setting_mirror/owner_change.hpp"

#include <cstdint>
#include <map>
#include <string_view>

#include "base/fs.hpp"
#include "base/mount_points.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/common.hpp"

namespace vx::collect::setting_mirror {

namespace {

// A path as a find -path pattern that matches only itself.
std::string literal_pattern(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

bool plain_id(const std::string& id) {
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (id.size() > 1 && id[0] == '0')
        return false;
    return std::stoull(id) < 4294967295ULL;
}

OwnerChangeOutcome change_owners(const std::string& root, OwnerField field, const std::vector<IdChange>& changes,
                                 const std::string& mountinfo) {
    OwnerChangeOutcome outcome;
    const char* changer = field == OwnerField::Group ? "chgrp" : "chown";
    std::vector<std::size_t> walked;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const IdChange& change = changes[i];
        OwnerChangeOutcome::Entry entry;
        entry.changer = {"xargs", "-0", "-r", changer, "-h", "--", "+" + change.new_id};
        if (!plain_id(change.old_id) || !plain_id(change.new_id))
            entry.error = "the identifier " + (plain_id(change.old_id) ? change.new_id : change.old_id) +
                          " is not a plain number";
        else
            walked.push_back(i);
        outcome.entries.push_back(std::move(entry));
    }
    if (walked.empty())
        return outcome;

    const std::string top = base::fs::realpath(root);
    Argv& walk = outcome.selection;
    walk = {"find", top, "-xdev"};
    const std::vector<std::string> mounts = base::mount_points_below(top, mountinfo);
    if (!mounts.empty()) {
        walk.push_back("(");
        for (std::size_t m = 0; m < mounts.size(); ++m) {
            if (m != 0)
                walk.push_back("-o");
            walk.insert(walk.end(), {"-path", literal_pattern(mounts[m])});
        }
        walk.insert(walk.end(), {")", "-prune"});
    }
    for (const std::size_t i : walked) {
        if (i != walked.front() || !mounts.empty())
            walk.push_back("-o");
        // Each selected entry as "<change index>\0<type><permission bits>\0<path>\0".
        walk.insert(walk.end(), {field == OwnerField::Group ? "-gid" : "-uid", changes[i].old_id, "-printf",
                                 std::to_string(i) + "\\0%y%m\\0%p\\0"});
    }
    const Command::Outcome listing = Command::run_bytes_with_status(walk, "", false);
    if (const std::optional<std::string> error = failure_text(listing)) {
        for (const std::size_t i : walked)
            outcome.entries[i].error = "the walk " + base::text::repr(walk) + " failed: " + *error;
        return outcome;
    }
    // Per change: the NUL-ended paths, and those of its set-id entries by their permission bits.
    std::vector<std::string> selected(changes.size());
    std::vector<std::map<std::string, std::string>> set_id(changes.size());
    std::size_t at = 0;
    const std::string& out = listing.out;
    while (at < out.size()) {
        const std::size_t index_end = out.find('\0', at);
        const std::size_t mode_end = index_end == std::string::npos ? index_end : out.find('\0', index_end + 1);
        const std::size_t path_end = mode_end == std::string::npos ? mode_end : out.find('\0', mode_end + 1);
        if (path_end == std::string::npos)
            break;
        const std::size_t i = std::stoul(out.substr(at, index_end - at));
        const std::string type_mode = out.substr(index_end + 1, mode_end - index_end - 1);
        const std::string path = out.substr(mode_end + 1, path_end - mode_end);  // with its NUL
        selected[i] += path;
        if (type_mode.size() > 1 && type_mode[0] != 'l' && (std::stoul(type_mode.substr(1), nullptr, 8) & 06000) != 0)
            set_id[i][type_mode.substr(1)] += path;
        ++outcome.entries[i].selected;
        at = path_end + 1;
    }
    for (const std::size_t i : walked) {
        OwnerChangeOutcome::Entry& entry = outcome.entries[i];
        if (entry.selected == 0)
            continue;
        if (const std::optional<std::string> error =
                failure_text(Command::run_bytes_with_status(entry.changer, std::move(selected[i]), false))) {
            entry.error = *error;
            continue;
        }
        // A change of owner or group clears the set-user-id and set-group-id bits: put them back.
        for (auto& [mode, paths] : set_id[i]) {
            if (const std::optional<std::string> error = failure_text(Command::run_bytes_with_status(
                    {"xargs", "-0", "-r", "chmod", "--", mode}, std::move(paths), false)))
                entry.error = "the set-id bits " + mode + " could not be restored: " + *error;
        }
    }
    return outcome;
}

}  // namespace vx::collect::setting_mirror
