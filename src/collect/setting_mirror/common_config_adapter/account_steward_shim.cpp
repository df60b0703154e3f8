/*
 * Merges the backup's group and passwd files into those of the new system tree. The backup's lines
 * win, names known only to the new tree follow them, and new-tree identifiers that clash are
 * changed both in the lines and on the tree's entries. merge_group() has to run before
 * merge_passwd(), which reads the GID changes left in need_modify_gids. The passwd merge also
 * provides missing home folders for the backup's accounts. Owner changes that fail are collected
 * along the way and reported by one exception at the end of run().
 */
#include "collect/setting_mirror/common_config_adapter/account_steward_shim.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "collect/setting_mirror/common.hpp"
#include "collect/setting_mirror/common_config_adapter/group_shadow_merge.hpp"
#include "collect/setting_mirror/host.hpp"
#include "collect/setting_mirror/owner_change.hpp"
#include "collect/setting_mirror/switch_package_paths.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect::setting_mirror::common_adapter {

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// The fields of a line, split at every ":", the last one ending with "\n".
std::vector<std::string> prepared_fields(const std::string& line) {
    // An unterminated last line gets its end here, because other lines may be written after it.
    // "adm:x:4:" gives "adm", "x", "4" and "\n".
    return base::text::split(line.ends_with("\n") ? line : line + "\n", ":");
}

std::string joined(const std::vector<std::string>& fields) {
    return base::text::join(":", fields);
}

void warn_format(const std::vector<std::string>& fields) {
    LOG().warning("The format of the [" + joined(fields) + "] may be incorrect.");
}

// A path field of an account taken inside `root`: blanks around it dropped, every leading "/"
// too, ".." never above the root, links followed inside it.
std::string inside(const std::string& root, const std::string& field) {
    // The strip also removes the "\n" that the shell carries as the last field of its line.
    return base::fs::resolve_below(root, base::text::lstrip(base::text::strip(field), "/"));
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folder `dest` made as the host's folder `like` is (mode and owner), with nothing in it.
void lay_folder_like(const std::string& like, const std::string& dest) {
    struct stat st {};
    // stat() follows links, so a caller that must not copy the mode of a link's target has to rule
    // links out first, as lay_home() does.
    if (::stat(like.c_str(), &st) != 0)
        throw base::fs::OsError(errno, like);
    // Made closed to others at first. The final mode is set last, once the owner is right, and
    // chmod() is not reduced by the umask as the mode given to mkdir() is.
    if (::mkdir(dest.c_str(), 0700) != 0)
        throw base::fs::OsError(errno, dest);
    if (::lchown(dest.c_str(), st.st_uid, st.st_gid) != 0)
        throw base::fs::OsError(errno, dest);
    if (::chmod(dest.c_str(), st.st_mode & 07777) != 0)
        throw base::fs::OsError(errno, dest);
}

}  // namespace

std::string change_list_text(const ChangeList& changes) {
    base::text::NestedPairs pairs;
    for (const auto& [name, ids] : changes)
        pairs.push_back({name, {{"old", ids.old_id}, {"new", ids.new_id}}});
    return base::text::repr(pairs);
}

RandomSource system_random_source() {
    // Copies of the returned function share this engine, so they continue one sequence and do not
    // each repeat the same numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine](long low, long high) { return std::uniform_int_distribution<long>(low, high)(*engine); };
}

UserManagerAdapter::UserManagerAdapter(const std::string& target_os_, const std::string& backup_dir_, RandomSource draw)
    : target_os(target_os_), backup_dir(backup_dir_), draw_(std::move(draw)) {}

void UserManagerAdapter::run() {
    merge_group();
    merge_gshadow(target_os, backup_dir);
    merge_passwd();
    // The merges are done by now, so the exception undoes nothing; it tells the caller which owner
    // changes are missing.
    if (!failed_changes.empty()) {
        throw std::runtime_error("The owners of the new tree's entries could not be changed for " +
                                 base::text::join(", ", failed_changes) + ".");
    }
}

// Turns the lines into fields by group name, plus a lookup from GID to name and one from name to
// GID. Of two lines with the same name the later one wins, and a GID used twice leads to the later
// name.
std::pair<GroupConfigs, IdMaps> UserManagerAdapter::_deal_group(const std::vector<std::string>& contents) {
    GroupConfigs data;
    IdMaps maps;
    for (const std::string& line : contents) {
        std::vector<std::string> fields = prepared_fields(line);
        // A line with too few fields, such as a blank one, is logged and does not reach the merged
        // file.
        if (fields.size() < 3) {
            warn_format(fields);
            continue;
        }
        // Name and GID are copied out before the fields are moved into the map below.
        const std::string name = fields[0];
        const std::string id = fields[2];
        data.insert_or_assign(name, std::move(fields));
        maps.id_mapping.insert_or_assign(id, name);
        maps.name_mapping.insert_or_assign(name, id);
    }
    return {std::move(data), std::move(maps)};
}

std::pair<PasswdConfigs, IdMaps> UserManagerAdapter::_deal_passwd(const std::vector<std::string>& contents) {
    PasswdConfigs configs;
    IdMaps maps;
    for (const std::string& line : contents) {
        std::vector<std::string> fields = prepared_fields(line);
        if (fields.size() <= 6) {
            warn_format(fields);
            continue;
        }
        const std::string user = fields[0];
        const std::string id = fields[PASSWD_UID_INDEX];
        // The home folder and shell are counted from the end, so an extra ":" in the comment field
        // does not shift them: with eight fields they are numbers 6 and 7, counted from 0. They
        // are read before the fields are moved away.
        PasswdEntry entry{{}, fields[fields.size() - 2], fields.back()};
        entry.data = std::move(fields);
        configs.insert_or_assign(user, std::move(entry));
        maps.id_mapping.insert_or_assign(id, user);
        maps.name_mapping.insert_or_assign(user, id);
    }
    return {std::move(configs), std::move(maps)};
}

// Draws an identifier that neither side uses. Identifiers are compared as text, and the one
// returned is added to all_ids so that the next call cannot give it out again.
std::string UserManagerAdapter::_get_randint(std::set<std::string>& all_ids, const RandomSource& draw) {
    bool free_left = false;
    // Looks for one free number first, because the drawing loop below would never end with the
    // range full. For the same reason `draw` must be able to reach every number of the range.
    for (long id = RANDINT_START; id <= RANDINT_END && !free_left; ++id)
        free_left = all_ids.count(std::to_string(id)) == 0;
    if (!free_left) {
        throw std::runtime_error("No free identifier is left from " + std::to_string(RANDINT_START) + " to " +
                                 std::to_string(RANDINT_END) + " for an account whose identifier clashes.");
    }
    std::string id;
    do {
        id = std::to_string(draw(RANDINT_START, RANDINT_END));
    } while (all_ids.count(id) != 0);
    all_ids.insert(id);
    return id;
}

// Lists the identifiers that have to change in the new tree; the backup's are never changed. Both
// passes key their result by name, and the second overrides the first.
ChangeList UserManagerAdapter::_check_conflict_id(const IdMaps& old_mapping, const IdMaps& new_mapping) const {
    ChangeList need_modify_ids;
    const auto& old_id = old_mapping.id_mapping;
    const auto& new_id = new_mapping.id_mapping;
    std::set<std::string> all_ids;
    for (const auto& [id, name] : old_id)
        all_ids.insert(id);
    for (const auto& [id, name] : new_id)
        all_ids.insert(id);
    // First pass: an identifier held by different names on the two sides. With 20 belonging to
    // games in the backup and to audio in the new tree, audio gets a drawn number.
    for (const auto& [id, new_holder] : new_id) {
        const std::string* old_holder = old_id.find(id);
        if (old_holder == nullptr || *old_holder == new_holder)
            continue;
        need_modify_ids.insert_or_assign(new_holder, IdPair{id, _get_randint(all_ids, draw_)});
    }
    // Second pass: a name held by both sides takes the backup's identifier. If the backup has
    // audio at 63, the number drawn for audio above is replaced and the change becomes 20 to 63.
    for (const auto& [name, new_value] : new_mapping.name_mapping) {
        const std::string* old_value = old_mapping.name_mapping.find(name);
        if (old_value == nullptr || *old_value == new_value)
            continue;
        need_modify_ids.insert_or_assign(name, IdPair{new_value, *old_value});
    }
    return need_modify_ids;
}

void UserManagerAdapter::merge_group() {
    LOG().info("Start to merge /etc/group.");
    const std::string old_group = base::fs::join(backup_dir, group);
    const std::string new_group = base::fs::resolve_below(target_os, group);
    const auto files = read_for_merge(new_group, old_group);
    // With either file absent there is nothing to merge, and need_modify_gids stays as it was for
    // merge_passwd().
    if (!files)
        return;
    // The pair from read_for_merge() holds the new tree's lines first and the backup's second.
    auto [new_group_configs, new_gid] = _deal_group(files->first);
    const auto [old_group_configs, old_gid] = _deal_group(files->second);
    need_modify_gids = _check_conflict_id(old_gid, new_gid);
    LOG().info("The GID to be modified is " + change_list_text(need_modify_gids) + ".");
    for (const auto& [name, change] : need_modify_gids) {
        // Index 2 exists because _deal_group() keeps no line with fewer than three fields. The new
        // GID reaches the file only for groups the backup lacks.
        if (std::vector<std::string>* fields = new_group_configs.find(name))
            (*fields)[2] = change.new_id;
    }
    std::vector<std::string> write_lines;
    for (const auto& [name, fields] : old_group_configs)
        write_lines.push_back(joined(fields));
    // A group known to both sides is written from the backup's line alone, member list included,
    // so members named only in the new tree's line are not carried over.
    for (const auto& [name, fields] : new_group_configs) {
        if (!old_group_configs.contains(name))
            write_lines.push_back(joined(fields));
    }
    _modify_gid();
    write_config(new_group, write_lines);
    LOG().info("Successfully merged file /etc/group.");
}

void UserManagerAdapter::merge_passwd() {
    LOG().info("Start to merge /etc/passwd.");
    const std::string old_passwd = base::fs::join(backup_dir, passwd);
    const std::string new_passwd = base::fs::resolve_below(target_os, passwd);
    const auto files = read_for_merge(new_passwd, old_passwd);
    if (!files)
        return;
    auto [new_passwd_configs, new_uid] = _deal_passwd(files->first);
    const auto [old_passwd_configs, old_uid] = _deal_passwd(files->second);
    need_modify_uids = _check_conflict_id(old_uid, new_uid);
    LOG().info("The UID to be modified is " + change_list_text(need_modify_uids) + ".");
    // The new tree's entries move first: a home folder copied from the backup below keeps the
    // owner it has there, even where a new tree's account had that identifier.
    _modify_uid();
    // Turns the changes by group name into changes by number, because a passwd line knows its
    // group only by GID: audio with 20 to 63 becomes the entry 20 to 63.
    base::OrderedMap<std::string> gid_change_mapping;
    for (const auto& [name, change] : need_modify_gids)
        gid_change_mapping.insert_or_assign(change.old_id, change.new_id);
    std::vector<std::string> write_lines;
    for (const auto& [user, entry] : old_passwd_configs) {
        // This may create the account's home folder in the new tree, so it has to follow the owner
        // change above.
        _check_passwd_valid(user, entry);
        write_lines.push_back(joined(entry.data));
    }
    for (auto& [user, entry] : new_passwd_configs) {
        // An account known to both sides keeps the backup's line, which is already written above.
        if (old_passwd_configs.contains(user))
            continue;
        _update_new_passwd_config(user, gid_change_mapping, entry);
        write_lines.push_back(joined(entry.data));
    }
    write_config(new_passwd, write_lines);
    LOG().info("Successfully merged file /etc/passwd.");
}

// Does more than check: a missing home folder is handed to lay_home(), while a missing shell gives
// only a warning. Both paths are looked up inside the new tree, not on the running host.
void UserManagerAdapter::_check_passwd_valid(const std::string& user, const PasswdEntry& passwd_config) const {
    const std::string home_directory = inside(target_os, passwd_config.home_directory);
    if (!base::fs::exists(home_directory)) {
        LOG().warning("The home directory " + home_directory + " of user " + user + " does not exist.");
        lay_home(user, passwd_config.home_directory, home_directory);
    }
    const std::string shell_path = inside(target_os, passwd_config.shell);
    if (!base::fs::exists(shell_path))
        LOG().warning("The shell path " + shell_path + " of user " + user + " does not exist.");
}

const SwitchPackagePaths* UserManagerAdapter::switch_package_paths() const {
    // The flag is kept apart from the value so that a read that found nothing is remembered too
    // and not repeated for each account. The pointer returned leads into this adapter and must not
    // outlive it.
    if (!package_paths_read_) {
        package_paths_read_ = true;
        package_paths_ = SwitchPackagePaths::read(target_os);
    }
    return package_paths_ ? &*package_paths_ : nullptr;
}

// Decides how a home folder missing from the new tree comes about. It is copied from the backup
// when there are no package paths to consult, when the path is in a left tree, or when the host
// has no such entry. If the host has one that no package owns, nothing is laid. If a package owns
// it, a real folder is made empty, and anything else is copied from the backup.
void UserManagerAdapter::lay_home(const std::string& user, const std::string& field,
                                  const std::string& home_directory) const {
    const std::string backup_home = inside(backup_dir, field);
    // The absolute path as plain text, for the package lookup and the log: "/home/a/../b" becomes
    // "/home/b". Unlike inside(), this does not follow links.
    const std::string path = base::fs::normpath("/" + base::text::lstrip(base::text::strip(field), "/"));
    const SwitchPackagePaths* owned = switch_package_paths();
    if (owned == nullptr || SwitchPackagePaths::in_left_tree(path)) {
        copy_config(backup_home, home_directory);
        return;
    }
    // The boot switch carries what the host holds that no package of the old system owns, live,
    // and a copy laid here would stand in its way (the new tree's own entry wins there).
    const std::string host_home = inside(on_host("/"), field);
    if (!base::fs::lexists(host_home)) {
        LOG().info("The home directory " + path + " of user " + user +
                   " is copied from the backup: the host has none for the switch to carry.");
        copy_config(backup_home, home_directory);
        return;
    }
    if (!owned->packaged(path)) {
        LOG().info("The home directory " + path + " of user " + user +
                   " is not copied: no package of the old system owns it, so the switch carries the host's.");
        return;
    }
    // The folder test follows links, so a link to a folder has to be told apart separately.
    if (!base::fs::isdir(host_home) || is_link(host_home)) {
        LOG().info("The home directory " + path + " of user " + user +
                   " is copied from the backup: a package of the old system owns it.");
        copy_config(backup_home, home_directory);
        return;
    }
    try {
        lay_folder_like(host_home, home_directory);
    } catch (const base::fs::OsError& e) {
        // A folder that cannot be made costs only this account its home: the merge goes on, and
        // failed_changes is not touched.
        LOG().warning("The home directory " + home_directory + " of user " + user + " could not be made: " + e.what());
        return;
    }
    LOG().info("The home directory " + path + " of user " + user +
               " is made empty, as the host's: a package of the old system owns the folder, and the switch "
               "carries what no package owns below it.");
}

void UserManagerAdapter::_update_new_passwd_config(const std::string& user,
                                                   const base::OrderedMap<std::string>& gid_change_mapping,
                                                   PasswdEntry& new_passwd_config) const {
    // The UID is looked up by account name, the GID by its old number. The GID is replaced once
    // and not followed further: with the changes 20 to 63 and 63 to 70, an account in group 20
    // ends in 63, not 70.
    if (const IdPair* change = need_modify_uids.find(user))
        new_passwd_config.data[PASSWD_UID_INDEX] = change->new_id;
    if (const std::string* gid = gid_change_mapping.find(new_passwd_config.data[PASSWD_GID_INDEX]))
        new_passwd_config.data[PASSWD_GID_INDEX] = *gid;
}

namespace {

// Applies one change list to the new tree and logs each change: "[MAJOR]..." when it was made,
// a warning when not; the names of failed changes are appended to `failed`.
void modify_owners(const std::string& target_os, OwnerField field, const ChangeList& changes,
                   std::vector<std::string>& failed) {
    // Without changes the tree is not touched and nothing is logged.
    if (changes.empty())
        return;
    std::vector<IdChange> list;
    for (const auto& [name, ids] : changes)
        list.push_back({name, ids.old_id, ids.new_id});
    // All changes go in one call, and the entries are read back by the same index as `list`, so
    // the outcome must hold one entry per change in the same order.
    const OwnerChangeOutcome outcome = change_owners(target_os, field, list);
    const bool groups = field == OwnerField::Group;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const OwnerChangeOutcome::Entry& entry = outcome.entries[i];
        const std::string cmd = base::process::pipeline_repr({outcome.selection, entry.changer});
        if (entry.error) {
            LOG().warning("Failed to run [" + cmd + "], detail: " + *entry.error);
            // Recorded with its kind, as in "group audio", since GID and UID failures end up in
            // one list. The remaining changes are still reported.
            failed.push_back(std::string(groups ? "group " : "user ") + list[i].name);
            continue;
        }
        LOG().info(std::string(groups ? "[MAJOR]The GID of group " : "[MAJOR]The UID of user ") + list[i].name +
                   " is changed from " + list[i].old_id + " to " + list[i].new_id + ".cmd detail = " + cmd);
    }
}

}  // namespace

void UserManagerAdapter::_modify_gid() {
    // merge_group() calls this before it writes the merged group file, so an exception thrown here
    // leaves that file as it was.
    modify_owners(target_os, OwnerField::Group, need_modify_gids, failed_changes);
}

void UserManagerAdapter::_modify_uid() {
    // Relies on need_modify_uids as merge_passwd() has just filled it, and adds failures to the
    // list that the GID changes use.
    modify_owners(target_os, OwnerField::User, need_modify_uids, failed_changes);
}

}  // namespace vx::collect::setting_mirror::common_adapter
