/*
 * Finds frozen paths with lsattr, unfreezes them with chattr and then checks the result through
 * the inode flags themselves. run() first turns the store's top-level names and the excluded
 * folders into a list of live trees, scans them one by one and gathers the paths in one list. Only
 * after the last scan does it start clearing, and only after the last clearing does it read back,
 * so the three passes must stay in that order. The methods share no state but the record; lists
 * are passed between them.
 */
#include "upgrade/pre_rollback/immutable_permission_scan_actor.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/backup_record.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::pre_rollback {

namespace fs = base::fs;
namespace text = base::text;
using common::CommandExecutor;

namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";

// lsattr prints each attribute as its letter and "-" where it is not set.
bool holds_frozen_attribute(std::string_view field) {
    // The search is case-sensitive: lsattr's 'A' and 'I' are other attributes and do not count.
    return field.find_first_of("ai") != std::string_view::npos;
}

}  // namespace

// Works on text alone. "----i--------e-- /etc/passwd" has its first blank at 16, the field holds
// an 'i', and "/etc/passwd" is returned.
std::optional<std::string> frozen_path_of_line(std::string_view line) {
    const std::size_t end = line.find_first_of(kBlanks);
    // A line without a blank has no second word, and one that starts with a blank has no attribute
    // field.
    if (end == std::string_view::npos || end == 0)
        return std::nullopt;
    const std::string_view field = line.substr(0, end);
    if (field.front() != '-' || !holds_frozen_attribute(field))
        return std::nullopt;
    const std::size_t start = line.find_first_not_of(kBlanks, end);
    if (start == std::string_view::npos || line[start] != '/')
        return std::nullopt;
    // Everything up to the line's end is kept, so a name with blanks in it, such as "/srv/a b",
    // comes back whole.
    return std::string(line.substr(start));
}

std::optional<bool> carries_frozen_attribute(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. With O_NOFOLLOW a final symbolic link
    // makes the open fail, which ends in "no value" below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // These two errors mean the path is gone. Others, such as EACCES, say nothing about the
        // attributes and must not be read as "not frozen".
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return std::nullopt;
    }
    int flags = 0;
    // The result is kept until the descriptor is closed, so the failure return below does not leak
    // it. A file system that does not support this request ends there too.
    const int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
    if (rc != 0)
        return std::nullopt;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

ImmutablePermissionScanActor::ImmutablePermissionScanActor(RollbackArgs& kwargs)
    : BaseRollbackActor(kwargs), actor_kwargs(kwargs) {
    action_name = "immutable_permission_scan";
}

// The commands' results are not looked at here; run() decides by reading each path back with
// carries_frozen_attribute().
void ImmutablePermissionScanActor::delete_immutable_permission(const std::string& file_path) {
    CommandExecutor::run_single_cmd({"chattr", "-i", file_path}, CommandExecutor::kDefaultTimeout, false, false);
    CommandExecutor::run_single_cmd({"chattr", "-a", file_path}, CommandExecutor::kDefaultTimeout, false, false);
}

std::pair<bool, std::vector<std::string>> ImmutablePermissionScanActor::scan_dir_immutable_permission(
    const std::string& scan_dir) {
    log().info("start to scan path of " + scan_dir);
    struct stat st {};
    // lstat looks at the entry itself, so a top-level link such as /bin to usr/bin is recognised
    // and passed over. This and the missing folder below count as a successful scan with nothing
    // found.
    if (::lstat(scan_dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        log().info(scan_dir + " is soft link,jump it over");
        return {true, {}};
    }
    if (!fs::exists(scan_dir)) {
        log().warning(scan_dir + " is not exists");
        return {true, {}};
    }
    // -a includes names that begin with a dot and -R descends into subfolders. A non-zero status
    // discards the whole output, even if part of the tree was listed.
    const auto result = CommandExecutor::run_single_cmd({"lsattr", "-aR", scan_dir}, std::nullopt);
    if (result.status != 0) {
        log().error("scan " + scan_dir + " immutable permission failed");
        return {false, {}};
    }
    // One entry a line: a name holding another line-boundary character (\v, \f, U+2028, ...)
    // stays one path.
    std::vector<std::string> found;
    const std::string_view output = result.output ? std::string_view(*result.output) : std::string_view();
    // Without a final line feed the last line ends at output.size(); start then becomes size + 1
    // and the loop stops.
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        // With -a, lsattr also prints the "." and ".." entries, so one folder can show up as
        // "/etc/ssh" and "/etc/ssh/.". realpath folds these into one spelling, and the list may
        // therefore hold duplicates.
        if (auto path = frozen_path_of_line(output.substr(start, end - start)))
            found.push_back(fs::realpath(*path));
        start = end + 1;
    }
    log().info(scan_dir + " scan done");
    return {true, std::move(found)};
}

void ImmutablePermissionScanActor::filter_sub_dir(const std::vector<std::string>& exclude_dir_list,
                                                  std::vector<std::string>& sub_dir_list) {
    for (const auto& ex_dir : exclude_dir_list) {
        // The loop walks a copy because erase() would invalidate iterators into the list being
        // changed.
        const std::vector<std::string> snapshot = sub_dir_list;
        for (const auto& sub_dir : snapshot)
            if (fs::is_sub_directory(sub_dir, ex_dir))
                sub_dir_list.erase(std::find(sub_dir_list.begin(), sub_dir_list.end(), sub_dir));
    }
}

std::vector<std::string> ImmutablePermissionScanActor::get_scan_dir_list(
    const std::string& store_path, const std::vector<std::string>& exclude_dir_list) {
    // Sorted, so that the trees are scanned and logged in one order on every run.
    std::set<std::string> scan_dir_set;
    // The saved trees only: the store's completion record is no tree of the host.
    for (const auto& name : fs::listdir(store_path))
        if (!base::backup_record::is_record_name(name))
            scan_dir_set.insert("/" + name);
    // Each excluded folder splits the tree that contains it. With /var in the set and /var/lib/x
    // excluded, /var gives way to its entries other than lib and to those of /var/lib other than
    // x. A later exclusion then works on these smaller trees.
    for (const auto& exclude_dir : exclude_dir_list) {
        std::vector<std::string> sub_dir_list;
        std::string parent_path;
        for (const auto& base_dir : scan_dir_set) {
            if (fs::is_sub_directory(exclude_dir, base_dir)) {
                sub_dir_list = get_all_sub_dir(base_dir, exclude_dir);
                // Copied, because base_dir refers to an element of the set that is erased after
                // the loop.
                parent_path = base_dir;
                break;
            }
        }
        if (!parent_path.empty())
            scan_dir_set.erase(parent_path);
        // Siblings may be excluded themselves: splitting /var for /var/a lists /var/b, which must
        // go before the insert if /var/b is excluded too.
        filter_sub_dir(exclude_dir_list, sub_dir_list);
        scan_dir_set.insert(sub_dir_list.begin(), sub_dir_list.end());
    }
    const std::vector<std::string> scan_dir_list(scan_dir_set.begin(), scan_dir_set.end());
    log().info("scan dir list is " + text::repr(scan_dir_list));
    return scan_dir_list;
}

std::vector<std::string> ImmutablePermissionScanActor::get_all_sub_dir(const std::string& base_dir,
                                                                       const std::string& exclude_dir) {
    // For /var and /var/lib/x the rest is "/lib/x", split into "", "lib", "x"; dropping the first
    // leaves the names to descend through. If both paths are equal no name remains, the result is
    // empty and the caller drops the tree altogether.
    const std::string rest = exclude_dir.size() > base_dir.size() ? exclude_dir.substr(base_dir.size()) : "";
    std::vector<std::string> sub_dir_name_list = text::split(rest, "/");
    if (!sub_dir_name_list.empty())
        sub_dir_name_list.erase(sub_dir_name_list.begin());
    std::vector<std::string> result;
    if (sub_dir_name_list.empty())
        return result;
    back_track_sub_dir(result, base_dir, sub_dir_name_list, 0);
    return result;
}

// Walks down the live folders, with index as the depth in sub_dir_name_list. Entries beside the
// wanted name are collected; the wanted one is entered instead.
void ImmutablePermissionScanActor::back_track_sub_dir(std::vector<std::string>& sub_dir_result_list,
                                                      const std::string& root_dir,
                                                      const std::vector<std::string>& sub_dir_name_list,
                                                      std::size_t index) {
    // All names are used up, so root_dir is the excluded folder: it is neither listed nor added.
    if (index == sub_dir_name_list.size())
        return;
    for (const auto& cur_dir : fs::listdir(root_dir)) {
        if (cur_dir != sub_dir_name_list[index])
            sub_dir_result_list.push_back(fs::join(root_dir, cur_dir));
        else
            back_track_sub_dir(sub_dir_result_list, fs::join(root_dir, cur_dir), sub_dir_name_list, index + 1);
    }
}

std::optional<RollbackActorResult> ImmutablePermissionScanActor::run() {
    log().info("start to scan immutable permission file");
    const std::vector<std::string> exclude_dir_list = RollbackArgs::list_or_empty(actor_kwargs.exclude_dir_list);
    const std::string store_path = RollbackArgs::text_or_empty(actor_kwargs.store_path);
    if (store_path.empty()) {
        log().error("store_path is null");
        return RollbackActorResult{false, actor_kwargs};
    }
    std::vector<std::string> immutable_file_list;
    for (const auto& entry : get_scan_dir_list(store_path, exclude_dir_list)) {
        auto [ok, found] = scan_dir_immutable_permission(entry);
        if (!ok)
            return RollbackActorResult{false, actor_kwargs};
        immutable_file_list.insert(immutable_file_list.end(), found.begin(), found.end());
    }
    if (immutable_file_list.empty()) {
        log().info("no immutable permission file in current system");
        return RollbackActorResult{true, actor_kwargs};
    }
    log().info("immutable permission files as follow:" + text::repr(immutable_file_list));
    log().info("start to delete these files immutable permission");
    for (const auto& path : immutable_file_list)
        delete_immutable_permission(path);
    // A path still there with 'i' or 'a' would keep the rollback from replacing it.
    std::vector<std::string> still_frozen;
    for (const auto& path : immutable_file_list) {
        const std::optional<bool> frozen = carries_frozen_attribute(path);
        // No value counts as frozen, so an unreadable path fails the step. The search keeps a path
        // found twice from being named twice.
        if ((!frozen || *frozen) && std::find(still_frozen.begin(), still_frozen.end(), path) == still_frozen.end())
            still_frozen.push_back(path);
    }
    if (!still_frozen.empty()) {
        log().error("immutable permission of " + text::repr(still_frozen) + " can not be deleted");
        return RollbackActorResult{false, actor_kwargs};
    }
    log().info("delete file immutable permission done");
    log().info("scan immutable permission file done");
    return RollbackActorResult{true, actor_kwargs};
}

}  // namespace vx::upgrade::pre_rollback
