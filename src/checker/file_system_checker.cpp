/*
 * Walks each root top-down into a nested map of names in buff, writes one snapshot per root, and
 * later compares two such snapshots level by level. The walk prunes ignored folders and then
 * records the current one, so an ignored folder never enters buff. folders_ holds pointers into
 * buff for finding a parent without descending from the top, so it must be emptied whenever buff
 * is replaced. The comparison applies the ignore set again while it recurses.
 */
#include "checker/file_system_checker.hpp"

#include <algorithm>
#include <string_view>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/host_root.hpp"

namespace vx::checker {

namespace bfs = base::fs;
namespace text = base::text;

namespace {

// The members of a JSON object by key (empty for anything else).
std::unordered_map<std::string_view, const Value*> members_of(const Value& map) {
    // Indexes the members once, so that _check_dict need not search an insertion-ordered object
    // from its start for each name. Keys and pointers refer into `map`, which must outlive the
    // result.
    std::unordered_map<std::string_view, const Value*> members;
    if (!map.is_object())
        return members;
    members.reserve(map.size());
    for (const auto& [key, value] : map.get_ref<const Value::object_t&>())
        members.emplace(key, &value);
    return members;
}

// A new empty map under `name` at the end of `members` (whose names are known to differ from it).
Value::object_t* add_folder(Value::object_t& members, const std::string& name) {
    // Appending to the underlying container skips the search for an equal key that the object's
    // own emplace makes.
    members.Container::emplace_back(name, Value::object());
    return &members.back().second.get_ref<Value::object_t&>();
}

}  // namespace

// ignored_ is filled from ignore_dirs, which is declared before it and therefore ready. It is
// filled only here: a later change to ignore_dirs does not reach it.
FileSystemChecker::FileSystemChecker()
    : ignore_dirs(deal_dirs(IGNORE_DIRS())), ignored_(ignore_dirs.begin(), ignore_dirs.end()) {}

PatternList FileSystemChecker::deal_dirs(const PatternList& dirs) {
    PatternList out;
    out.reserve(dirs.size());
    // The set is searched with joined paths, which carry no trailing slash, so "/run/lock/" would
    // not match "/run/lock" as it stands.
    for (const std::string& dir : dirs)
        out.push_back(bfs::normpath(dir));
    return out;
}

void FileSystemChecker::collect(const std::string& save_dir) {
    try {
        with_time_limit(
            time_limit, [&](const Deadline& deadline) { deal_collect_exception(save_dir, deadline); }, clock);
    } catch (const TimeoutException& e) {
        throw TimeoutException("Please check if there is a large directory under " + text::repr(check_dirs) +
                                   ", and if so, fill it in the exclusion directory",
                               e.what());
    }
}

void FileSystemChecker::deal_collect_exception(const std::string& save_dir, const Deadline& deadline) {
    for (const std::string& root : check_dirs) {
        buff = Value::object();
        folders_.clear();
        const std::string top = common::on_host(root);
        bfs::walk(top, [&](const std::string& dirpath, std::vector<std::string>& dirnames,
                           const std::vector<std::string>& filenames) {
            deadline.check();
            // Replaces the prefix `top` by the root: with top "/mnt/etc", "/mnt/etc/ssh" is
            // recorded as "/etc/ssh".
            const std::string dir_path = root + dirpath.substr(top.size());
            _ignore_dirs(dir_path, dirnames);
            _write(dir_path, filenames);
        });
        // Time may run out in the last folder, after its own test; this root is then not saved.
        deadline.check();
        save(save_dir, root);
    }
    folders_.clear();
}

void FileSystemChecker::_write(const std::string& dir_path, const std::vector<std::string>& files_name) {
    Value::object_t* folder = nullptr;
    // Folder names enter buff through their own visit, not their parent's: "/etc/ssh" finds "/etc"
    // in folders_ and adds "ssh" to it.
    if (const auto parent = folders_.find(bfs::dirname(dir_path)); parent != folders_.end()) {
        folder = add_folder(*parent->second, bfs::basename(dir_path));
    } else {
        // The root of a walk: its components from the top of buff.
        folder = &buff.get_ref<Value::object_t&>();
        for (const std::string& component : text::split(dir_path, "/")) {
            if (component.empty())
                continue;
            // A component already present as a map is reused, so the key is not entered twice.
            const auto it = std::find_if(folder->begin(), folder->end(),
                                         [&](const auto& member) { return member.first == component; });
            folder = it != folder->end() && it->second.is_object() ? &it->second.template get_ref<Value::object_t&>()
                                                                   : add_folder(*folder, component);
        }
    }
    folders_[dir_path] = folder;
    // Each file is an empty map, the same form as a folder without members, so _check_dict needs
    // no case for files.
    folder->reserve(folder->size() + files_name.size());
    for (const std::string& name : files_name)
        folder->Container::emplace_back(name, Value::object());
}

void FileSystemChecker::_ignore_dirs(const std::string& dir_path, std::vector<std::string>& dirs) const {
    if (ignored_.empty())
        return;
    std::erase_if(dirs, [&](const std::string& name) { return ignored_.count(bfs::join(dir_path, name)) != 0; });
}

Value FileSystemChecker::check(const std::string& src_dir, const std::string& target_dir) {
    Value result = Value::array();
    for (const std::string& root : check_dirs) {
        // The snapshot starts with the root's own name, {"etc": {...}}, so the comparison starts
        // at "/" and the first path is "/etc".
        const auto [src, target] = load_data(src_dir, target_dir, root.substr(1));
        _check_dict(src, target, result, "/");
    }
    return result;
}

void FileSystemChecker::_check_dict(const Value& src_data, const Value& target_data, Value& result,
                                    const std::string& pre_dir) const {
    const KeySplit split = parse_list(keys_of(src_data), keys_of(target_data));
    for (const std::string& name : split.missing_key) {
        const std::string path = bfs::join(pre_dir, name);
        // Needed although collect prunes too: the rules may have grown since the snapshots were
        // taken.
        if (ignored_.count(path) == 0)
            result.push_back(name_difference(path, ""));
    }
    for (const std::string& name : split.add_key) {
        const std::string path = bfs::join(pre_dir, name);
        if (ignored_.count(path) == 0)
            result.push_back(name_difference("", path));
    }
    if (split.same_key.empty())
        return;
    const auto src = members_of(src_data);
    const auto target = members_of(target_data);
    for (const std::string& name : split.same_key) {
        if (ignored_.count(name) != 0)
            continue;
        const std::string path = bfs::join(pre_dir, name);
        if (ignored_.count(path) != 0)
            continue;
        _check_dict(*src.at(name), *target.at(name), result, path);
    }
}

}  // namespace vx::checker
