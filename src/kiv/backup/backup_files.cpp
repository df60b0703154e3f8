/*
 * Copies the host's files into a store folder with rsync and marks the store as a finished backup
 * once the run has succeeded. for_backup_process drives it: the settings fill a BackupFiles, the
 * store is held and judged, the paths to save are listed and measured, and the old completion
 * record is dropped just before the store changes. The path lists pass from step to step through
 * temporary files, while sizes, mounts and the held store folder stay in the object's members, so
 * the steps depend on their order. A failure after the old record is gone leaves a closing note
 * that names the unfinished store.
 */
#include "kiv/backup/backup_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <tuple>

#include "base/allocation_unit.hpp"
#include "base/backup_record.hpp"
#include "base/folder_guard.hpp"
#include "base/folder_remover.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/mount_points.hpp"
#include "base/path_escape.hpp"
#include "base/process.hpp"
#include "base/store_lock.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "common/argument_runs.hpp"
#include "common/disk_usage.hpp"
#include "common/host_changes.hpp"
#include "common/store_attributes.hpp"
#include "common/store_copy.hpp"
#include "common/store_room.hpp"
#include "common/swap_files.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/host_boot.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/prompts.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/termination.hpp"
#include "kiv/model/logger_adapter.hpp"
#include "kiv/partition/plan.hpp"

namespace vx::kiv {

namespace stdfs = std::filesystem;
namespace process = base::process;
namespace text = base::text;

namespace {

LoggerAdapter& backup_log() {
    static LoggerAdapter adapter(log(), "Backup");
    return adapter;
}

// A list file opened for appending, created 0600 when missing.
std::ofstream open_list(const std::string& path) {
    // Opened by descriptor first because std::ofstream cannot give a mode for a new file. Without
    // O_TRUNC, lines already in the list stay and new ones follow them.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw base::fs::OsError(errno, path);
    ::close(fd);
    std::ofstream out(path, std::ios::app | std::ios::binary);
    if (!out)
        throw base::fs::OsError(errno, path);
    return out;
}

// The whole list file, created empty (0600) when missing.
std::string read_list(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw base::fs::OsError(errno, path);
    ::close(fd);
    return base::fs::read_file(path);
}

// The lines of `content`, each with its "\n" (the last one may lack it).
std::vector<std::string> lines_with_ends(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        // One past the newline, so that the newline stays on its line: "a\n\nb" gives "a\n", "\n"
        // and "b", and empty content gives no lines.
        const std::size_t stop = end == std::string::npos ? content.size() : end + 1;
        lines.push_back(content.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// Takes off one newline at most and leaves blanks and carriage returns alone, since these can
// belong to a file name.
std::string without_line_end(std::string line) {
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The paths of a list: its lines without their line ends, nothing else removed.
std::vector<std::string> list_paths(const std::string& content) {
    std::vector<std::string> paths;
    for (std::string& line : lines_with_ends(content))
        paths.push_back(without_line_end(std::move(line)));
    return paths;
}

// A dir that already ends in a slash gets no second one, so "/" and "etc" give "/etc".
std::string join(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// The lists hold one path per line, so a name with a line break would read back as two entries.
// Names that are not UTF-8 are refused as well.
bool garbled(const std::string& name) {
    return name.find_first_of("\n\r") != std::string::npos || !process::is_utf8(name);
}

// Standard output captured (strict UTF-8), error output the command's own, no line logged.
process::Outcome quiet_run(const Command& argv) {
    return process::execute(argv, kRunnerPolicy, {.err = process::Output::inherit()});
}

// lstat looks at the entry itself, so a link counts even when its target is missing; a path that
// cannot be looked at counts as no link.
bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// "^([0-9]+)\s+(/.*)": the size and the path of a du line.
std::optional<std::pair<long long, std::string>> du_line(const std::string& line) {
    // "4\t/etc/hosts" gives 4 and "/etc/hosts", while a message that starts with no digit gives
    // nothing.
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    // Eighteen digits fit a long long, so the std::stoll below cannot overflow; a longer number
    // makes the line count as no size line.
    if (i == 0 || i > 18)
        return std::nullopt;
    std::size_t j = i;
    while (j < line.size() &&
           (line[j] == ' ' || line[j] == '\t' || line[j] == '\v' || line[j] == '\f' || line[j] == '\r'))
        ++j;
    if (j == i || j >= line.size() || line[j] != '/')
        return std::nullopt;
    return std::make_pair(std::stoll(line.substr(0, i)), line.substr(j));
}

// Thrown out of the walk's callback to end the walk at the first bad name; traverse_dir() catches
// it. The message is a format text whose %s takes dir, the folder that holds the bad name.
struct GarbledName {
    std::string message;
    std::string dir;
};

}  // namespace

// The list paths are taken from COMMON_TEMP_FILES by position, so reordering that table would swap
// the lists. copy_changed_again() goes through the same table to know the stage's own files.
BackupFiles::BackupFiles()
    : rpm_files_list(COMMON_TEMP_FILES[0]),
      other_files_list(COMMON_TEMP_FILES[1]),
      tmp_files_list(COMMON_TEMP_FILES[2]),
      all_files_list(COMMON_TEMP_FILES[3]),
      single_rsync_file_list(COMMON_TEMP_FILES[4]) {}

// ---- lists

bool BackupFiles::traverse_dir(const std::string& dirname, std::ostream& file_name) {
    try {
        // Writes the files and the subfolders that the walk reports; the line for dirname itself
        // comes from the caller. Lines written before a garbled name stay in the stream, but the
        // false result passes up through get_other_files() and ends the backup.
        base::fs::walk(dirname, [&](const std::string& dirpath, std::vector<std::string>& dirnames,
                                    const std::vector<std::string>& filenames) {
            for (const std::string& name : filenames) {
                if (garbled(name))
                    throw GarbledName{"%s have garbled file", dirpath};
                file_name << join(dirpath, name) << '\n';
            }
            for (const std::string& name : dirnames) {
                if (garbled(name))
                    throw GarbledName{"%s have garbled subdir", dirpath};
                file_name << join(dirpath, name) << '\n';
            }
        });
    } catch (const GarbledName& g) {
        backup_log().error(g.message.c_str(), g.dir);
        return false;
    }
    // A failed write leaves the stream in a failed state, which becomes the result here.
    return static_cast<bool>(file_name);
}

bool BackupFiles::write_backup_list_to_file(const std::string& dirname, std::ostream& file_name) {
    struct stat st {};
    // stat follows links, so a configured link is handled as the file or folder it leads to. A
    // path that cannot be looked at is left out without failing the backup.
    if (::stat(dirname.c_str(), &st) != 0)
        return true;
    if (S_ISREG(st.st_mode)) {
        file_name << dirname << '\n';
        return true;
    }
    // A device, socket or pipe that is named directly is passed over.
    if (!S_ISDIR(st.st_mode))
        return true;
    file_name << dirname << '\n';
    // The folder's own line is already written, so an empty folder is still copied as a folder.
    if (stdfs::is_empty(dirname))
        return true;
    return traverse_dir(dirname, file_name);
}

// True for a path inside a configured folder, which get_other_files() lists by walking it. An
// entry that is a plain file does not match here, so an rpm file named that way is listed twice
// and deduplicate() drops the second line. The path may still carry its newline, which is cut off
// for the test.
bool BackupFiles::in_user_set_path(const std::string& filepath) const {
    const std::string path = without_line_end(filepath);
    for (const std::string& entry : user_backup_dir) {
        struct stat st {};
        if (::stat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && base::fs::is_within(path, entry))
            return true;
    }
    return false;
}

bool BackupFiles::get_rpm_files() {
    LoggerAdapter& log = backup_log();
    log.info("get all rpm files in current system");
    std::ofstream list = open_list(rpm_files_list);
    try {
        // One query for every package's files, in the order of rpm -qa, each line led by the
        // package's name and version (which rpm -qa's name begins with) and a tab.
        const process::Outcome files = quiet_run({rpm, "-qa", "--qf", "[%{=NAME}-%{=VERSION}\t%{FILENAMES}\n]"});
        // An outcome without a status also differs from 0 and is logged as -9.
        if (files.status != 0) {
            log.error("query files of installed rpms failed, returned %d", files.status.value_or(-9));
            return false;
        }
        for (const std::string& line : lines_with_ends(files.out)) {
            const std::size_t tab = line.find('\t');
            // Eleven is the length of "filesystem-", so this passes over packages whose name and
            // version begin with it. A line without a tab carries no path to take.
            if (tab == std::string::npos || line.compare(0, 11, "filesystem-") == 0)
                continue;
            // Cut after the first tab, so a tab inside a file name survives. The newline stays on
            // and is written along with the path.
            const std::string file = line.substr(tab + 1);
            if (!in_user_set_path(file))
                list << file;
        }
    } catch (const process::DecodeError& e) {
        log.error("rpm printed text that is not UTF-8: %s", std::string(e.what()));
        return false;
    }
    // Closing flushes the buffer, so a full disk shows in the stream's state here; without the
    // test below, a shortened list would pass for a complete one. The other lists are closed and
    // tested the same way.
    list.close();
    if (!list)
        throw base::fs::OsError(EIO, rpm_files_list);
    log.debug("Put all rpm files in rpm_files_list successed.");
    return true;
}

bool BackupFiles::get_other_files() {
    backup_log().info("get backup dir and files in kiv.conf");
    std::ofstream list = open_list(other_files_list);
    // Overlapping entries write the same paths more than once; deduplicate() removes the repeats
    // later.
    for (const std::string& entry : user_backup_dir)
        if (!write_backup_list_to_file(entry, list))
            return false;
    list.close();
    if (!list)
        throw base::fs::OsError(EIO, other_files_list);
    return true;
}

bool BackupFiles::get_all_safekeep_docs() {
    LoggerAdapter& log = backup_log();
    if (!get_other_files()) {
        log.error("get backup files list error");
        return false;
    }
    if (!get_rpm_files()) {
        log.error("get rpm files list error");
        return false;
    }
    std::ofstream merged = open_list(tmp_files_list);
    // The user's folders come before the rpm files. deduplicate() keeps the first of equal lines,
    // so this order is also the order in which the paths are copied.
    merged << read_list(other_files_list) << read_list(rpm_files_list);
    merged.close();
    if (!merged)
        throw base::fs::OsError(EIO, tmp_files_list);
    return true;
}

// Passes one line on to out_file unless it is empty, excluded, kept as the store has it, or seen
// before. The set and the output take the line with its newline, while the path tests use it
// without.
void BackupFiles::get_deduplicate_list(const std::string& tmp_file, std::unordered_set<std::string>& file_set,
                                       std::ostream& out_file) const {
    if (tmp_file.empty() || tmp_file[0] == '\n')
        return;
    const std::string path = without_line_end(tmp_file);
    for (const std::string& dir : user_exclude_dir)
        if (base::fs::is_within(path, dir))
            return;
    // The earlier backup's flag, which goes before the copy, is no file of the host's.
    if (path == COMMON_BACKUP_COMPLETE_FLAG)
        return;
    // In the double-region mode this can hold the second root's own fstab, which the host's must
    // not replace.
    if (std::find(kept_as_in_store.begin(), kept_as_in_store.end(), path) != kept_as_in_store.end())
        return;
    if (!file_set.insert(tmp_file).second)
        return;
    out_file << tmp_file;
}

bool BackupFiles::deduplicate() {
    std::unordered_set<std::string> files_set;
    // O_TRUNC matters here: unlike the lists from open_list(), this one is rebuilt from nothing.
    const int fd = ::open(all_files_list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw base::fs::OsError(errno, all_files_list);
    ::close(fd);
    std::ofstream out(all_files_list, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines_with_ends(read_list(tmp_files_list)))
        get_deduplicate_list(line, files_set, out);
    out.close();
    if (!out)
        throw base::fs::OsError(EIO, all_files_list);
    // An empty set means that no path passed the filters. A backup of nothing is treated as a
    // failure, so it cannot replace an earlier one.
    if (!files_set.empty())
        return true;
    backup_log().error("deduplicate file list error");
    return false;
}

// ---- space, copy, verification

bool BackupFiles::check_backup_dir_space() {
    LoggerAdapter& log = backup_log();
    // The paths are first shared out among the targets, then sized in runs, then each target in
    // use is judged. Sizes are in KiB throughout, as du -k prints them, and the total is kept for
    // the progress lines of do_rsync().
    log.info("start to count all backup file size");
    // Where the copy lands: each file system of the second root mounted below the store (deepest
    // first) takes what lies below its place, the store's own the rest; each is judged on its own.
    struct Target {
        std::string point;  // the mount point, or the store
        std::string below;  // the host folder whose copy lands there
        common::StoreCopy copy;
        bool used = false;
    };
    std::vector<std::string> points = own_mounts;
    // Descending text order puts a nested mount ahead of the one that holds it, since a path sorts
    // after its own prefix: /s/boot/efi comes before /s/boot. target_of takes the first match, so
    // this order is what lets the deepest mount win.
    std::sort(points.begin(), points.end(), std::greater<>());
    std::vector<Target> targets;
    // The mount points begin with the resolved store path, so its length must be the one cut off
    // below: with the store /s, the point /s/boot stands for the host's /boot.
    const std::string store = held_store ? held_store->path() : base::fs::normpath(file_store_path);
    for (const std::string& point : points)
        targets.push_back({point, point.substr(store.size()), {}, false});
    // Must stay last: "/" holds any absolute path, so this entry takes what no mount took. It
    // starts as used, so the store itself is judged even when the whole copy lands on mounts below
    // it.
    targets.push_back({file_store_path, "/", {}, true});
    const auto target_of = [&targets](const std::string& path) -> Target& {
        for (Target& target : targets)
            if (base::fs::is_within(path, target.below))
                return target;
        return targets.back();
    };
    // The regular files, links followed, each with what lstat says of the path itself, which the
    // measure here takes as it is; and what the copy makes on each target for every listed path.
    listing = common::Listing();
    for (std::string& path : list_paths(read_list(all_files_list))) {
        if (path.empty())
            continue;
        Target& target = target_of(path);
        target.used = true;
        // One look at the path serves both the target's copy and the listing. The path is moved
        // away in the next line, so nothing may read it after that.
        const common::Look look = target.copy.add(path);
        listing.add(std::move(path), look);
    }
    // These two come from the store's own target, because attributes_fit() tests them against the
    // held store folder and not against the mounts below it.
    longest_link = targets.back().copy.longest_link();
    longest_file = targets.back().copy.longest_file();
    std::vector<std::string> kept;
    std::vector<struct stat> own;
    // Both lists are joined in the same target order, since the size calls below take them as a
    // pair.
    for (const Target& target : targets) {
        sparse_copy = sparse_copy || target.copy.sparse();
        kept.insert(kept.end(), target.copy.files().begin(), target.copy.files().end());
        own.insert(own.end(), target.copy.own().begin(), target.copy.own().end());
    }
    SizeMap sizes;
    // A du run gets its paths as arguments, so their number per run is bounded; the last run is
    // cut to what is left.
    for (std::size_t at = 0; at < kept.size(); at += DU_PATHS_PER_RUN) {
        // What du would print, read from the inodes here; du itself where that cannot be sure.
        if (const auto measured =
                measure_here ? common::du_k_sizes(kept, at, at + DU_PATHS_PER_RUN, &own) : std::nullopt) {
            for (const auto& [path, size] : *measured)
                sizes[path] = size;
            continue;
        }
        Command du_cmd{du, "-k"};
        du_cmd.insert(du_cmd.end(), kept.begin() + static_cast<std::ptrdiff_t>(at),
                      kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), at + DU_PATHS_PER_RUN)));
        std::string output;
        try {
            // The exit status is not tested: du reports failure when a single path has vanished,
            // yet its lines for the other paths still count. A path without a line has no entry in
            // the map.
            output = quiet_run(du_cmd).out;
        } catch (const process::DecodeError& e) {
            log.error("du printed text that is not UTF-8: %s", std::string(e.what()));
            return false;
        }
        for (const std::string& line : text::split(output, "\n")) {
            if (const auto size = du_line(line)) {
                sizes[size->second] = size->first;
            } else if (!line.empty()) {
                log.debug(line);
            }
        }
    }
    // Stored before the sums below, because size_of reads the member and not the local map.
    backup_file_size_dict = std::move(sizes);
    const auto size_of = [this](const std::string& path) -> std::optional<std::int64_t> {
        const auto at = backup_file_size_dict.find(path);
        return at == backup_file_size_dict.end() ? std::nullopt : std::optional<std::int64_t>(at->second);
    };
    // A file is written once however many runs hold one of its names.
    const long long total = common::once_per_file_kib(kept, size_of, &own);
    all_backup_file_size = total;
    log.debug("all_file_size is " + std::to_string(total));
    // Each target in use must fit on its own, as spare room on one file system is no help to
    // another. Mounts that receive nothing are passed over.
    for (const Target& target : targets) {
        if (target.used &&
            !judge_room(target.point, common::once_per_file_kib(target.copy.files(), size_of, &target.copy.own()),
                        target.copy))
            return false;
    }
    log.info("the store path disk space is enough");
    return true;
}

// Weighs what the copy needs on one target against what its file system has free. The free space
// is tried alone first. For the store itself, when it is to be emptied before the copy, the room
// held by the earlier backup is then added and the question asked again. A target whose usage
// cannot be read is refused.
bool BackupFiles::judge_room(const std::string& target, std::int64_t counted_kib, const common::StoreCopy& copy) {
    LoggerAdapter& log = backup_log();
    // The text comparison works because check_backup_dir_space() puts file_store_path itself into
    // its last target.
    const bool store = target == file_store_path;
    log.info("start to count the store path left disk space");
    // The target's own file system says what it has free (df's columns shift where a source name
    // holds a blank) and the unit it gives room by.
    common::StoreRoom room;
    try {
        base::Fd opened;
        int fd = -1;
        // With read_fs_usage set, that function answers instead and no folder is opened. Otherwise
        // the held folder's descriptor is used for the store, since it keeps to the same folder
        // even if the path comes to name another. The descriptor in opened must live through the
        // calls below, which is why it is declared outside this block.
        if (!read_fs_usage) {
            if (store && held_store) {
                fd = held_store->fd();
            } else {
                opened.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!opened.valid())
                    throw base::fs::OsError(errno, target);
                fd = opened.get();
            }
        }
        const base::fs::FsUsage usage = read_fs_usage ? read_fs_usage(target) : base::fs::fs_usage(fd, target);
        base::fs::Allocation allocation;
        // The fragment size stands in as the unit; a real reading replaces it with what
        // allocation() finds.
        allocation.unit = allocation.block = usage.fragment_size;
        if (!read_fs_usage)
            allocation = base::fs::allocation(fd, usage, target);
        const std::uint64_t unit = allocation.unit;
        // The threshold is multiplied by 1024 to reach KiB, the unit of counted_kib.
        room = common::copy_room(copy, counted_kib, usage, allocation,
                                 static_cast<std::int64_t>(BACKUP_DISK_SPACE_THRESHOLD) * 1024);
        log.debug("%s left space is %d, its allocation unit %d bytes", target, static_cast<long long>(room.free_kib),
                  static_cast<long long>(unit));
    } catch (const base::fs::OsError& e) {
        log.error("search store path left space error: %s", std::string(e.what()));
        return false;
    }
    log.debug("the copy makes %d folders and %d inodes in %s, its files take %d KiB there",
              static_cast<long long>(copy.folders().count()), static_cast<long long>(room.needed_inodes),
              store ? std::string("the store") : target, static_cast<long long>(room.needed_kib));
    // The earlier backup is walked only when the free space alone leaves too little.
    if (store && store_emptied_before_copy && held_store && !room.fits()) {
        // Nothing has been removed at this point, so a failure can still refuse the store and
        // leave the earlier backup as it was. A part that is merely unmeasured does not refuse it.
        const base::remover::Freed freed = base::remover::emptying_frees(held_store->fd(), held_store->path());
        if (freed.failure) {
            log.error("%s: the store path %s cannot be measured, nothing is removed: mend it and run the backup again",
                      *freed.failure, held_store->path());
            return false;
        }
        if (freed.unmeasured)
            log.debug("%s: %s: its emptying is counted as freeing nothing", held_store->path(), *freed.unmeasured);
        log.debug("%s holds %d KiB and %d inodes that its emptying frees", held_store->path(),
                  static_cast<long long>(freed.kib), static_cast<long long>(freed.inodes));
        // The same room is asked again below, now knowing what the emptying gives back.
        room.held_kib = freed.kib;
        room.held_inodes = freed.inodes;
        room.held_unmeasured = freed.unmeasured;
    }
    if (!room.fits()) {
        for (const std::string& line : room.refusals(target, BACKUP_DISK_SPACE_THRESHOLD))
            log.error("%s", line);
        // This line is about space, so it is not shown when the space fits and the refusal has
        // another cause, such as too few inodes.
        if (!room.space_fits() && !room.largest.empty())
            log.info("%s", room.largest_line());
        return false;
    }
    return true;
}

// Walks the store, turns what it finds back into host paths and warns of listed paths that are not
// there. It changes no result. file_backup() calls it when verify is set and debug logging is on,
// as it goes through the whole store.
void BackupFiles::rsync_file_check(const std::vector<std::string>& file_list) const {
    // Made absolute and normal, without a closing slash, so that the comparison with the walked
    // folders works on equal forms. The size test lets "/" keep its slash.
    std::string store = stdfs::absolute(file_store_path).lexically_normal().string();
    while (store.size() > 1 && store.ends_with('/'))
        store.pop_back();
    std::unordered_set<std::string> found;
    base::fs::walk(file_store_path, [&](const std::string& dirpath, std::vector<std::string>& dirnames,
                                        const std::vector<std::string>& filenames) {
        std::string walked = dirpath;
        while (walked.size() > 1 && walked.ends_with('/'))
            walked.pop_back();
        // The host folder that the walked one is a copy of: with the store /s, the walked /s/etc
        // gives /etc, and its entry hosts becomes /etc/hosts. The store itself gives "/".
        std::string prefix = "/";
        if (walked != store)
            prefix = store != "/" && walked.starts_with(store + "/") ? walked.substr(store.size()) : walked;
        for (const std::string& name : dirnames)
            found.insert(join(prefix, name));
        for (const std::string& name : filenames)
            found.insert(join(prefix, name));
    });
    // A sorted set gives the warning a fixed order and shows a repeated path once.
    std::set<std::string> missing;
    for (const std::string& path : file_list)
        if (!found.count(path))
            missing.insert(path);
    if (missing.empty())
        return;
    std::string shown = "{";
    // Gives {'/a', '/b'}: while shown holds just the brace, no comma is put before the entry.
    for (const std::string& path : missing)
        shown += (shown.size() > 1 ? ", '" : "'") + path + "'";
    backup_log().warning("difference is : " + shown + "}");
}

// Copies the paths from left_index up to but not including right_index as one batch. An end with
// RSYNC_WARNING_CODE still counts as success. do_rsync() calls it for each batch, and
// copy_changed_again() calls it for a list of its own.
bool BackupFiles::do_rsync_cmd(const std::vector<std::string>& file_list, std::size_t left_index,
                               std::size_t right_index) {
    // An empty range is taken as a batch of one path, and the clamp keeps it inside the list: for
    // an empty list, 0 and 0 become 0 and 1, then 0 and 0 again.
    if (left_index == right_index)
        ++right_index;
    right_index = std::min(right_index, file_list.size());
    // The batch, and the later names of its files with several names when do_rsync walks this
    // list: their own batch finds them saved and linked.
    std::vector<std::string> paths(file_list.begin() + static_cast<std::ptrdiff_t>(left_index),
                                   file_list.begin() + static_cast<std::ptrdiff_t>(right_index));
    // later_names_ holds indexes into the list that do_rsync() is walking, so it applies to that
    // very vector and to no other. If entries 3 and 90 are names of one file, the batch from 0 to
    // 10 also takes 90, and -H can link the two. Names already inside the batch are not added
    // again, and taken keeps one index from being added twice.
    if (later_names_list_ == &file_list) {
        std::set<std::size_t> taken;
        for (std::size_t i = left_index; i < right_index; ++i)
            if (const auto found = later_names_.find(i); found != later_names_.end())
                for (const std::size_t later : found->second)
                    if (later >= right_index && taken.insert(later).second)
                        paths.push_back(file_list[later]);
    }
    {
        // The list is emptied for each batch, as a path left from the batch before would be copied
        // again.
        const int fd = ::open(single_rsync_file_list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw base::fs::OsError(errno, single_rsync_file_list);
        ::close(fd);
        std::ofstream batch(single_rsync_file_list, std::ios::binary | std::ios::trunc);
        for (const std::string& path : paths)
            batch << path << '\n';
        batch.close();
        if (!batch)
            throw base::fs::OsError(EIO, single_rsync_file_list);
    }
    // XFS's own names of its ACLs stay out: they travel as ACLs.
    Command options{rsync, "-aHAXS", "--numeric-ids", "--ignore-missing-args"};
    options.insert(options.end(), common::rsync_xattr_filters().begin(), common::rsync_xattr_filters().end());
    // Taken before the argument form adds its own options. This single run over the list file is
    // what is used when the paths are not passed as arguments.
    Command through_list = options;
    // The listed paths are read relative to the source "/", so /etc/hosts lands in etc/hosts below
    // the store. With --files-from, -a does not recurse: a listed folder is made without its
    // content, which the list has to name itself.
    through_list.insert(through_list.end(), {"--files-from=" + single_rsync_file_list, "/", file_store_path});
    // The same copy with the paths as arguments, each file's names in one run so that -H links
    // them as one run over the list does; the list file where that cannot be.
    std::vector<Command> runs;
    if (paths_as_arguments) {
        // Gives the argument form what --files-from brings by itself: no recursion, folders copied
        // as entries, and full paths kept below the store. The closing "--" ends the options, so
        // what follows is read as paths.
        options.insert(options.end(), {"--no-recursive", "--dirs", "--relative", "--"});
        // An rsync_argument_bytes of 0 means that the size limit of a run is worked out from the
        // paths.
        runs = common::argument_runs(options, paths, {file_store_path},
                                     rsync_argument_bytes ? rsync_argument_bytes : common::shared_run_bytes(paths),
                                     common::hard_link_key);
    }
    if (runs.empty())
        runs.push_back(through_list);
    // The first run that fails is the batch's failure, else the warning when one gave it.
    int status = 0;
    RunsResult all = run_excute_programs(through_list, runs);
    // A warning gives way to a later failure, but a failure stays: the statuses 0, the warning
    // code, 11 and 12 give 11. Without this, a last run that went well could hide a failed one
    // before it.
    for (const int one : all.statuses)
        if ((status == 0 || status == RSYNC_WARNING_CODE) && one != 0)
            status = one;
    const std::string& output = all.output;
    if (status == RSYNC_WARNING_CODE || status == 0) {
        const std::size_t from = std::min(left_index, right_index);
        // --ignore-missing-args lets rsync pass over a listed path that is gone, so this count is
        // what tells of it. It covers the batch's own range, not the later names taken along.
        if (const std::size_t gone = common::vanished_paths(std::span(file_list).subspan(from, right_index - from)))
            backup_log().warning("%d listed paths vanished during the copy", static_cast<long long>(gone));
        return true;
    }
    backup_log().error("rsync files error, returned %d, error info was: %s", status, text::strip(output));
    return false;
}

// Cuts the list, in its order, into batches by measured size and copies them one after another,
// stopping at the first failure. With a limit of 10 and the sizes 4, 6, 3, 12 and 5, the batches
// are 4 with 6, then 3, then 12, then 5. A file above the limit is still copied.
bool BackupFiles::do_rsync(long long all_file_size, long long single_backup_file_size_limit,
                           const SizeMap& backup_file_size_dict_, const std::vector<std::string>& file_list) {
    LoggerAdapter& log = backup_log();
    // Every batch takes the later names of its files along (do_rsync_cmd).
    later_names_ = common::later_names(file_list, common::hard_link_key);
    later_names_list_ = &file_list;
    // Runs on each way out, exceptions included. later_names_list_ points at the caller's vector
    // and must not remain set after this call, as do_rsync_cmd() decides by that pointer.
    struct Forget {
        BackupFiles& backup;
        ~Forget() {
            backup.later_names_.clear();
            backup.later_names_list_ = nullptr;
        }
    } forget{*this};
    std::size_t left_index = 0;
    long long current_backup_file_size = 0;
    long long copied = 0;
    const auto progress = [&](bool walking) {
        log.debug("current_backup_file_size:" + std::to_string(current_backup_file_size));
        log.debug("all_backup_file_size:" + std::to_string(copied));
        // Nothing measured: no share to tell, every batch counts as the whole.
        const long long percent = all_file_size == 0
                                      ? 100
                                      : static_cast<long long>(std::trunc(static_cast<double>(copied) /
                                                                          static_cast<double>(all_file_size) * 100));
        // The share is cut down and not rounded: 2 KiB copied of 3 shows as 66%.
        const std::string line = "backup process " + std::to_string(percent) + "%";
        if (walking)
            log.info(line);
        else
            log.debug(line);
    };
    std::size_t current_index = 0;
    for (; current_index < file_list.size(); ++current_index) {
        const auto found = backup_file_size_dict_.find(file_list[current_index]);
        // A path without a measured size, such as a folder, adds nothing to the batch but is
        // copied with it.
        const long long s = found == backup_file_size_dict_.end() ? 0 : found->second;
        if (current_backup_file_size + s > single_backup_file_size_limit) {
            bool ok = false;
            // No size has been counted yet, so this file exceeds the limit by itself. left_index
            // may still lie further back, at paths of size 0, and these go in the same batch.
            if (current_backup_file_size == 0) {
                ok = do_rsync_cmd(file_list, left_index, current_index + 1);
                copied += s;
                left_index = current_index + 1;
            } else {
                // The current path is left out and opens the next batch. If it exceeds the limit
                // itself, the next path closes that batch through this same branch, or the end of
                // the loop does.
                ok = do_rsync_cmd(file_list, left_index, current_index);
                copied += current_backup_file_size;
                current_backup_file_size = s;
                left_index = current_index;
            }
            if (!ok)
                return false;
            progress(true);
        } else if (current_backup_file_size + s == single_backup_file_size_limit) {
            // An exact fit takes the current path in and starts the next batch from nothing.
            const bool ok = do_rsync_cmd(file_list, left_index, current_index + 1);
            copied += current_backup_file_size + s;
            current_backup_file_size = 0;
            left_index = current_index + 1;
            if (!ok)
                return false;
            progress(true);
        } else {
            current_backup_file_size += s;
        }
    }
    // Copies the batch that no later path closed, which also covers a tail of paths without a
    // size. An empty list does not come in here and gives true without a copy.
    if (left_index < current_index) {
        copied += current_backup_file_size;
        if (!do_rsync_cmd(file_list, left_index, file_list.size()))
            return false;
        // The computed share goes to the debug log here, as the next line tells the user 100%.
        progress(false);
        log.info("backup process 100%");
    }
    return true;
}

bool BackupFiles::file_backup(long long all_file_size, const SizeMap& sizes) {
    LoggerAdapter& log = backup_log();
    log.debug("all_backup_size:" + std::to_string(all_file_size));
    std::vector<std::string> file_list;
    // A missing list leaves file_list empty, and do_rsync() then copies nothing and succeeds. In
    // the normal order deduplicate() has written the list and refused an empty one.
    if (base::fs::exists(all_files_list))
        file_list = list_paths(base::fs::read_file(all_files_list));
    log.debug("all_backup_file_num:" + std::to_string(file_list.size()));
    if (!do_rsync(all_file_size, SINGLE_BACKUP_FILE_SIZE_LIMIT, sizes, file_list)) {
        log.error("do rsync error");
        return false;
    }
    if (verify && kiv::log().is_enabled_for(base::logging::DEBUG))
        rsync_file_check(file_list);
    return true;
}

// ---- the frame

bool BackupFiles::attributes_fit(const common::HostAttributes& attributes) const {
    // Without a held store there is no folder to test against, and the copy is let through.
    if (!held_store)
        return true;
    std::optional<std::string> refused = attributes.refusal(held_store->fd(), held_store->path());
    // The limits are asked about only when the attributes raised nothing, so the first reason
    // found is the one logged.
    if (!refused)
        refused = common::limits_refusal(longest_link, longest_file, held_store->fd(), held_store->path());
    if (refused) {
        backup_log().error("%s", *refused);
        return false;
    }
    return true;
}

// Does the listing and the checks that may still refuse the backup while the store is untouched.
// The order is fixed: deduplicate() reads what get_all_safekeep_docs() wrote, the room check reads
// what deduplicate() wrote, and attributes_fit() needs the longest_link and longest_file that the
// room check sets.
bool BackupFiles::prepare_files_backup() {
    LoggerAdapter& log = backup_log();
    log.debug("start to backup files");
    if (!get_all_safekeep_docs()) {
        log.error("get all back up files list error");
        return false;
    }
    if (!deduplicate()) {
        log.error("deduplicate same file list error");
        return false;
    }
    if (!check_backup_dir_space()) {
        log.error("check store path space error");
        return false;
    }
    // One pass over the list: the attribute sets looked at, and the first path the copy cannot carry.
    common::HostAttributes attributes;
    std::optional<std::string> uncarried;
    for (const std::string& path : list_paths(read_list(all_files_list))) {
        // The loop goes on after the first such path, because attributes still has to see the
        // rest. A refusal over attributes is then reported ahead of this one.
        if (!uncarried)
            uncarried = common::uncarried_path_line(path);
        if (!path.empty())
            attributes.add(path);
    }
    if (!attributes_fit(attributes))
        return false;
    if (uncarried) {
        log.error(*uncarried);
        return false;
    }
    return true;
}

// Copies again what changed on the host while the copy ran, going by the listing that
// check_backup_dir_space() took before it. The batches run through do_rsync_cmd(). When the result
// is unset or not whole(), for_backup_process gives up and writes no completion record.
std::optional<common::HostChanges> BackupFiles::copy_changed_again() {
    LoggerAdapter& log = backup_log();
    common::AgainRoom room;
    // The reserve is wanted in KiB, so the threshold is scaled as in judge_room().
    room.reserve_kib = static_cast<std::int64_t>(BACKUP_DISK_SPACE_THRESHOLD) * 1024;
    // The store's own file system, as the room judge read it.
    const auto usage = [this]() -> std::optional<base::fs::FsUsage> {
        // A failed reading gives nothing instead of throwing. free_kib then reports 0, so unknown
        // room counts as none.
        try {
            if (read_fs_usage)
                return read_fs_usage(file_store_path);
            return held_store ? base::fs::fs_usage(held_store->fd(), held_store->path())
                              : base::fs::fs_usage(file_store_path);
        } catch (const base::fs::OsError&) {
            return std::nullopt;
        }
    };
    room.free_kib = [&usage]() -> std::int64_t {
        // Read anew at each call, since copying again uses up the room itself.
        const std::optional<base::fs::FsUsage> now = usage();
        return now ? common::free_kib(*now) : 0;
    };
    if (const std::optional<base::fs::FsUsage> now = usage(); now && held_store && !read_fs_usage) {
        // The allocation is a refinement: when it cannot be read, room keeps its default one and
        // the copy goes on.
        try {
            room.allocation = base::fs::allocation(held_store->fd(), *now, held_store->path());
        } catch (const base::fs::OsError&) {
        }
    }
    // The stage's own files change while it runs.
    std::vector<std::string> own{log_file()};
    for (const std::string_view list : COMMON_TEMP_FILES)
        own.emplace_back(list);
    std::optional<common::HostChanges> changes = common::copy_changed_again(
        listing, own, room,
        [this](const std::vector<std::string>& paths) { return do_rsync_cmd(paths, 0, paths.size()); });
    if (!changes)
        return changes;
    common::log_change_lines(
        *changes, [&log](const std::string& line) { log.error("%s", line); },
        [&log](const std::string& line) { log.warning("%s", line); });
    if (!changes->whole()) {
        const std::string torn = common::torn_note(*changes, log_file(), BACKUP_DISK_SPACE_THRESHOLD);
        log.error("no completion record is written: %s", torn);
        // Added to the note that forget_earlier_backup() set, so the last words of the run name
        // both the unfinished store and the reason.
        base::interrupt::set_closing_note(base::interrupt::closing_note() + "; " + torn);
    }
    return changes;
}

bool BackupFiles::do_files_backup() {
    LoggerAdapter& log = backup_log();
    log.info("start to do rsync");
    // A total that was never measured counts as 0, which do_rsync() shows as 100% for each batch.
    if (!file_backup(all_backup_file_size.value_or(0), backup_file_size_dict))
        return false;
    log.info("complete backup stage");
    return true;
}

// Where the host's /bin, /sbin, /lib or /lib64 is a link, the store's entry of that name is taken
// out again; a real folder on the host keeps its copy. The test looks below host_root, the removal
// works below the store.
void BackupFiles::remove_unnecessary_dir() {
    for (const char* name : {"bin", "sbin", "lib", "lib64"})
        if (is_link(join(host_root, name)))
            remove_copied(name);
    remove_copied("opt/kiv/.kiv_retry_file");
}

// Removes one entry, named relative to the store, through the held folder. An entry that
// before_copy shows was there earlier is not removed whole: remove_copies_in() then takes out this
// run's paths alone. Without such a note the entry goes whole, so note_store_before_copy() has to
// run before the copy.
void BackupFiles::remove_copied(const std::string& relative) {
    LoggerAdapter& log = backup_log();
    // The hold is renewed when the store path now resolves to another folder than the one held. If
    // that fails, nothing is removed.
    if ((!held_store || held_store->path() != base::fs::realpath(file_store_path)) && !hold_store())
        return;
    const std::optional<base::remover::FileId> now = base::remover::id_below(held_store->fd(), relative);
    if (!now)
        return;
    const std::string shown = join(held_store->path(), relative);
    if (before_copy) {
        const auto before = before_copy->find(relative);
        // Both the name and the id must match. An entry of the same name with another id has come
        // in since the note was taken, so it is removed whole.
        if (before != before_copy->end() && before->second == *now) {
            log.warning("%s was in the store path before this backup: only this backup's copies in it are removed",
                        shown);
            remove_copies_in(relative);
            return;
        }
    }
    if (const std::optional<std::string> failure =
            base::remover::remove_below(held_store->fd(), relative, held_store->path()))
        log.error("can not remove %s: %s", shown, *failure);
}

void BackupFiles::remove_copies_in(const std::string& relative) {
    // This run's paths below the entry, from its list, each deeper one before its folder.
    const std::string top = "/" + relative;
    // For boot, top is "/boot": /boot/grub is taken as boot/grub, while /boot itself and /bootx/a
    // are not. The leading slash is dropped because the removal works relative to the held folder.
    std::vector<std::string> copies;
    if (base::fs::exists(all_files_list))
        for (std::string& path : list_paths(base::fs::read_file(all_files_list)))
            if (path.size() > top.size() + 1 && path.starts_with(top) && path[top.size()] == '/')
                copies.push_back(path.substr(1));
    // A folder's path sorts before the paths inside it, so the reversed order gives boot/grub/cfg
    // and then boot/grub.
    std::sort(copies.rbegin(), copies.rend());
    for (const std::string& copy : copies)
        if (const std::optional<std::string> failure =
                base::remover::remove_one_below(held_store->fd(), copy, held_store->path()))
            backup_log().error("can not remove %s: %s", join(held_store->path(), copy), *failure);
}

// Notes the ids of the entries that remove_copied() may later be asked for, so that it can tell
// old ones from the copy's own. The names here must cover those used in remove_unnecessary_dir()
// and for_backup_process; one left out would be removed whole even if it was there before. Names
// the store does not have are simply absent from the map.
void BackupFiles::note_store_before_copy() {
    before_copy.emplace();
    if (!held_store)
        return;
    for (const char* name : {"bin", "sbin", "lib", "lib64", "boot", "opt/kiv/.kiv_retry_file"})
        if (const std::optional<base::remover::FileId> id = base::remover::id_below(held_store->fd(), name))
            (*before_copy)[name] = *id;
}

bool BackupFiles::check_file_legitimacy() {
    LoggerAdapter& log = backup_log();
    if (file_store_path.empty() || user_backup_dir.empty())
        return false;
    // A store that is a saved folder, or lies above one, is refused: emptying it would remove the
    // very files that are to be saved.
    for (const std::string& dir : user_backup_dir) {
        if (is_sub_directory(dir, file_store_path)) {
            log.error(
                "store path can't be backup dir or its parent dir: [backup] store_path = %s in %s %s %s of "
                "backup_dir; the store must lie outside every folder saved",
                file_store_path, std::string(COMMON_KIV_CONF_PATH),
                std::string(base::fs::normpath(dir) == base::fs::normpath(file_store_path) ? "is the folder"
                                                                                           : "lies above the folder"),
                dir);
            return false;
        }
    }
    // The leading slash gives an empty first piece, so /var/backup splits into "", "var" and
    // "backup", and the top folder is parts[1].
    const std::vector<std::string> parts = text::split(file_store_path, "/");
    if (parts.size() < 2 || parts[1] != COMMON_VAR_PATH)
        return true;
    // Below /var the store has to be among the excluded folders, so that a backup of /var does not
    // take in the store.
    if (is_store_route_omitd(file_store_path, user_exclude_dir))
        return true;
    log.error("store_path is in /var, so it must be in exclude_dir");
    return false;
}

// Empties the store through the held folder. Before that, the path must be its own resolved form,
// nothing may be mounted below it and the folder must be held; afterwards the path must still name
// the folder that was emptied, or the copy would go elsewhere.
bool BackupFiles::empty_store_path() {
    LoggerAdapter& log = backup_log();
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(file_store_path, ec);
    // canonical() also fails for a path that does not exist, and that is refused here as well.
    if (ec || real.string() != file_store_path) {
        log.error("store path %s is or lies below a symbolic link, refused", file_store_path);
        return false;
    }
    // Content on a mount below the store belongs to another file system, which the emptying must
    // not reach. The store may itself be a mount point.
    for (const std::string& point : base::mount_table()) {
        if (point != file_store_path && base::fs::is_within(point, file_store_path)) {
            log.error("a file system is mounted at %s below the store path %s, refused", point, file_store_path);
            return false;
        }
    }
    if ((!held_store || held_store->path() != real.string()) && !hold_store())
        return false;
    // The earlier backup's copy of kiv.conf stays till mark_store writes the present one over it:
    // cut at any point, the store is still known as this tool's.
    const std::string conf(COMMON_KIV_CONF_PATH);
    // The name of the copy to spare, relative to the store and so without the leading slash. It is
    // empty when the store holds no backup of this tool, as there is then no copy to spare.
    const std::string mark = base::guard::holds_backup_of(*held_store, conf) ? text::lstrip(conf, "/") : std::string();
    if (const std::optional<std::string> failure = held_store->empty(mark)) {
        log.error("can not empty the store path %s: %s", file_store_path, *failure);
        return false;
    }
    if (!held_store->named_by(file_store_path)) {
        log.error(
            "the store path %s changed while it was emptied (it no longer names the folder that was emptied): "
            "nothing is copied; check what replaced it and run the backup again",
            file_store_path);
        return false;
    }
    return true;
}

// Gives the mount points below the store that belong to the second root. Such a mount is named by
// the planned layout, is not hidden by a later one, shows its file system from the root, and sits
// on a device not mounted outside the store. If the mount table cannot be read the result is
// empty, and no mount counts as the second root's own.
std::vector<std::string> second_root_mounts(const std::string& store, const std::string& conf,
                                            const std::string& mountinfo) {
    std::vector<std::string> planned;
    // Normalised, because the comparison with the mount table's points is by plain text.
    for (const std::string& point : partition::planned_mount_points(conf))
        planned.push_back(base::fs::normpath(point));
    std::vector<base::MountEntry> entries;
    try {
        entries = base::mount_entries(mountinfo);
    } catch (const base::fs::OsError&) {
        return {};
    }
    std::vector<std::string> own;
    for (auto at = entries.begin(); at != entries.end(); ++at) {
        const base::MountEntry& entry = *at;
        // Only the last mount at a point shows there: one mounted over it hides it, and is judged
        // in its place.
        const bool hidden = std::any_of(std::next(at), entries.end(),
                                        [&](const base::MountEntry& later) { return later.point == entry.point; });
        // A root other than "/" marks a mount that shows just a part of its file system, as a bind
        // mount of a folder does.
        if (hidden || entry.point == store || !base::fs::is_within(entry.point, store) || entry.root != "/" ||
            std::find(planned.begin(), planned.end(), entry.point) == planned.end())
            continue;
        // A file system the host also shows elsewhere is the host's, whatever the layout names.
        const bool host_shows = std::any_of(entries.begin(), entries.end(), [&](const base::MountEntry& other) {
            // With the store /s, a disk mounted both at /s/boot and at /boot is the host's and is
            // left out.
            return other.device == entry.device && !base::fs::is_within(other.point, store);
        });
        if (!host_shows)
            own.push_back(entry.point);
    }
    return own;
}

// Takes hold of the folder that the store path resolves to. The previous hold is dropped first and
// held_store is set last, so after a failure it is empty and does not keep an outdated folder. It
// relies on user_backup_dir, user_exclude_dir and double_region being filled in already.
bool BackupFiles::hold_store() {
    held_store.reset();
    const std::string real = base::fs::realpath(file_store_path);
    base::guard::Rules rules;
    rules.backup_folders = user_backup_dir;
    rules.excluded_folders = user_exclude_dir;
    // Cleared in both modes, so a repeated call cannot leave old mounts for
    // check_backup_dir_space() to use as targets.
    own_mounts.clear();
    if (double_region)
        rules.own_mounts = own_mounts = second_root_mounts(real, std::string(COMMON_KIV_CONF_PATH));
    base::guard::Holding held = base::guard::hold(real, rules);
    if (!held.folder) {
        backup_log().error(
            base::guard::refusal_line("store_path", file_store_path, COMMON_KIV_CONF_PATH, real, held.refusal));
        return false;
    }
    // The lock is asked for only once the owner check has raised nothing.
    std::optional<std::string> refused = base::store_owner::refusal(real);
    if (!refused)
        refused = base::store_lock::hold(held.folder->fd(), real);
    if (refused) {
        backup_log().error("%s", *refused);
        return false;
    }
    held_store = std::move(held.folder);
    return true;
}

// Judges a store that is about to be emptied; the double-region mode, which keeps the content,
// calls hold_store() instead. A store that is empty, or that holds an earlier backup of this tool,
// passes without a question. Other content needs a yes from the user. Nothing is removed here.
bool BackupFiles::guard_store(const Args& args, std::istream& in, std::ostream& out) {
    LoggerAdapter& log = backup_log();
    const std::string conf(COMMON_KIV_CONF_PATH);
    if (!hold_store())
        return false;
    const std::string& real = held_store->path();
    const std::string& value = file_store_path;
    // A store reached through a link is refused before its earlier backup is forgotten (the
    // emptying refuses it again).
    if (real != file_store_path) {
        log.error("store path %s is or lies below a symbolic link, refused", file_store_path);
        return false;
    }
    // What the emptying could not remove refuses the store before its earlier backup is forgotten.
    if (const std::optional<std::string> rule = base::guard::unremovable_refusal(*held_store)) {
        log.error(base::guard::refusal_line("store_path", value, conf, real, *rule));
        return false;
    }
    // The completion record and its temporaries are nobody's files.
    if (!base::guard::holds_entries(*held_store) || !base::backup_record::holds_saved_entries(real) ||
        base::guard::holds_backup_of(*held_store, conf))
        return true;
    const std::string question = "The store path " + real + std::string(COMMON_FOREIGN_STORE_CONFIRMED);
    if (ask_for_continue(args, question, COMMON_FOREIGN_STORE_DENIED, in, out))
        return true;
    log.error(base::guard::refusal_line("store_path", value, conf, real,
                                        "holds files but no earlier backup of this tool, and emptying it was not "
                                        "confirmed: empty it, name another folder or answer yes"));
    return false;
}

// The mode is passed in so that the advised command repeats the run that broke off and not the
// other mode.
std::string unfinished_backup_line(const std::string& store, bool double_region) {
    return "backup unfinished: the store " + store +
           " holds no whole backup now (the backup into it did not finish); run the backup again: "
           "Velantrimox-upgrade backup" +
           std::string(double_region ? " --double_region" : "");
}

// Counts the listed paths by backup folder for the completion record. It reads the all-files list,
// so it has to run before the temporary files are cleaned up; a missing list adds no paths.
std::vector<base::backup_record::Tree> BackupFiles::saved_trees() const {
    base::backup_record::TreeCount count(user_backup_dir, [](const std::string& path, const std::string& folder) {
        return base::fs::is_within(path, folder);
    });
    if (base::fs::exists(all_files_list))
        for (const std::string& path : list_paths(base::fs::read_file(all_files_list)))
            if (!path.empty())
                count.add(path);
    return count.trees();
}

// Gives the paths that the record names as not saved. A store that lies inside a saved folder is
// added, unless an excluded folder already covers it.
std::vector<std::string> BackupFiles::left_out() const {
    std::vector<std::string> excluded = user_exclude_dir;
    const std::string store = held_store ? held_store->path() : base::fs::realpath(file_store_path);
    const auto within = [&](const std::vector<std::string>& folders) {
        return std::any_of(folders.begin(), folders.end(),
                           [&](const std::string& folder) { return base::fs::is_within(store, folder); });
    };
    if (within(user_backup_dir) && !within(user_exclude_dir))
        excluded.push_back(store);
    // What the copy left as the store holds it is no copy of the host's: a restore leaves the
    // host's own in place.
    excluded.insert(excluded.end(), kept_as_in_store.begin(), kept_as_in_store.end());
    return excluded;
}

// Withdraws the marks of the earlier backup, the store's record first and the host's flag second.
// It runs after the checks and before the store changes. False means that one of the two could not
// be removed; if it was the record, both marks are still there.
bool BackupFiles::forget_earlier_backup(bool double_region) {
    const std::string store = held_store ? held_store->path() : base::fs::realpath(file_store_path);
    // The store's record and the host's flag go only once the store is judged: a backup refused
    // before it touched the store leaves the earlier one whole, and known as such.
    try {
        base::backup_record::remove(store);
    } catch (const base::fs::OsError& e) {
        backup_log().error("%s: the completion record of the store path %s cannot be removed, nothing is removed",
                           std::string(e.what()), store);
        return false;
    }
    std::string note = unfinished_backup_line(store, double_region);
    if (base::fs::lexists(std::string(COMMON_CHROOT_DONE))) {
        // The boot-time switch to the new root refuses a store without the record.
        backup_log().warning(
            "%s records a --chroot install whose switch runs at the next boot of the upgrade entry, and that switch "
            "needs this backup to finish: until the store %s holds its completion record again, the boot refuses "
            "the switch and the old system boots on",
            std::string(COMMON_CHROOT_DONE), store);
        note += "; until it finishes, the switch to the new root at the next boot is refused";
    }
    // Set once the record is gone and before the flag is touched, so a run that ends anywhere
    // after this, even at the flag, still has the note to show.
    base::interrupt::set_closing_note(note);
    // The record went first: a cut between the two leaves a flag that no stage takes alone.
    const std::string flag(COMMON_BACKUP_COMPLETE_FLAG);
    std::error_code ec;
    // A flag that does not exist is no error for remove(), so a first backup passes here.
    if (stdfs::remove(flag, ec); ec) {
        backup_log().error("can not remove %s: %s", flag, ec.message());
        return false;
    }
    return true;
}

// A finished backup has cleared the closing note, and then nothing is logged.
void say_unfinished_backup() {
    if (const std::string note = base::interrupt::closing_note(); !note.empty())
        log().error("%s", note);
}

// Text to append to a message, beginning with "; ", or nothing. A closing note already set speaks
// of a backup that did not finish, so no kept one is claimed beside it. An unreadable
// configuration or a store path that is not absolute also gives nothing.
std::string kept_backup_note() {
    const std::string conf(COMMON_KIV_CONF_PATH);
    if (!base::interrupt::closing_note().empty() || !is_file_readable(conf))
        return {};
    const std::string store = text::strip(get_item_value(conf, kiv_conf::STORE_PATH));
    if (!base::fs::isabs(store))
        return {};
    const std::optional<std::string> note = base::backup_record::kept_backup_note(base::fs::normpath(store));
    return note ? "; " + *note : std::string();
}

// Runs the whole stage and returns true once the store holds its new completion record. The order
// carries the guarantee: judging, listing and measuring come first, then the old marks go, the
// store is emptied in the ordinary mode, the copy and its repeat run, and the marks are written
// last. Moving a check behind forget_earlier_backup() would let a mere refusal cost the earlier
// backup.
bool for_backup_process(const Args& args) {
    LoggerAdapter& log = backup_log();
    BackupFiles backup;
    // Emptied so that a failed run cannot show the change note of an earlier one.
    common::set_copy_changes_note({});
    log_stage_opening(log, COMMON_BACKUP_STAGE);
    do_clean_before_terminated();
    // The flag goes with the store's completion record, once the store is about to change
    // (forget_earlier_backup): a refusal before that leaves both marks of the earlier backup.
    const std::string flag(COMMON_BACKUP_COMPLETE_FLAG);
    // A steady clock, so that setting the system time during the copy does not distort the
    // duration.
    const auto start = std::chrono::steady_clock::now();
    const std::string conf(COMMON_KIV_CONF_PATH);
    backup.file_store_path = get_store_path(conf);
    backup.double_region = args.double_region;
    if (args.double_region)
        backup.user_backup_dir.assign(DOUBLE_REGION_STORE_PATH.begin(), DOUBLE_REGION_STORE_PATH.end());
    else
        backup.user_backup_dir = get_back_up_directory(conf);
    // A folder named through a link is left out where the link leads as well: a restore keeps both
    // out, so what lies there must not be saved as if it would come back.
    try {
        backup.user_exclude_dir = with_link_targets(get_exclude_directory(conf));
    } catch (const std::runtime_error&) {  // std::system_error too: the reader has logged why
        return false;
    }
    if (!backup.check_file_legitimacy())
        return false;
    // The store is judged in both modes, then the lists, the room in the store and every path the
    // copy must carry, all before anything is removed: a refusal keeps the earlier backup whole,
    // and known as such. The double-region mode keeps the store's earlier content, and afterwards
    // takes only what this run copied.
    if (!(args.double_region ? backup.hold_store() : backup.guard_store(args)))
        return false;
    // Lets judge_room() count the room that the earlier backup will give back, so it must be set
    // before prepare_files_backup().
    backup.store_emptied_before_copy = !args.double_region;
    // The second root's mount table, as the partition stage wrote it for the new layout, is no
    // copy of the host's: the host's would mount the old system's disks there.
    const std::string fstab(COMMON_ETC_FSTAB_PATH);
    // The store is asked with a relative path, hence the dropped first character. This has to come
    // before the lists are made, as kept_as_in_store filters them; a store without this file gets
    // the host's copy.
    if (args.double_region && base::remover::id_below(backup.held_store->fd(), fstab.substr(1))) {
        backup.kept_as_in_store.push_back(fstab);
        log.info("the second root's own %s in %s is kept: the host's is not copied over it", fstab,
                 backup.held_store->path());
    }
    log.debug("check back up and store dir done");
    // The common end of failures that must clean up the temporary files. It returns false so that
    // the caller can return it directly.
    const auto give_up = [&log] {
        do_clean_before_terminated();
        log.error("back up operation failed");
        return false;
    };
    if (!backup.prepare_files_backup())
        return give_up();
    if (!backup.forget_earlier_backup(args.double_region)) {
        do_clean_before_terminated();
        return false;
    }
    if (!args.double_region) {
        // An empty store skips the emptying, but mark_store() runs either way.
        if (!stdfs::is_empty(backup.file_store_path) && !backup.empty_store_path())
            return give_up();
        base::guard::mark_store(backup.file_store_path, conf);
    }
    // A failure here may cost room in the store but does not harm the copied data, so it is a
    // warning and the backup goes on.
    if (const std::optional<std::string> failure =
            backup.sparse_copy && backup.held_store
                ? common::keep_xfs_writes_exact(backup.held_store->fd(), backup.file_store_path)
                : std::nullopt)
        log.warning("the store's files may take more room than judged (XFS's room ahead of a growing file): %s",
                    *failure);
    // Placed between the emptying and the copy: earlier it would note entries about to be removed,
    // later it would take the copy's own entries for old ones.
    backup.note_store_before_copy();
    // The folder the copy fills: the record goes into it, and only while the store path names it.
    const bool held_before_copy = backup.held_store.has_value();
    // The id is kept apart from held_store because remove_copied() may renew the hold during the
    // tidying; the test near the end compares the two.
    const base::remover::FileId filled = held_before_copy ? backup.held_store->id() : base::remover::FileId{};
    if (!backup.do_files_backup())
        return give_up();
    const std::optional<common::HostChanges> changes = backup.copy_changed_again();
    if (!changes || !changes->whole())
        return give_up();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // 125 seconds are shown as 2 minutes 5 seconds.
    log.info("backup process takes %d minutes %d seconds.", static_cast<long long>(elapsed.count() / 60),
             static_cast<long long>(elapsed.count() % 60));
    // Must come before the temporary files are cleaned up, since remove_copies_in() takes this
    // run's paths from the all-files list.
    backup.remove_unnecessary_dir();
    if (args.double_region)
        backup.remove_copied("boot");
    const std::vector<base::backup_record::Tree> trees = backup.saved_trees();
    do_clean_before_terminated();
    log.debug("clear files list done");
    // The swap files' copies whole (rsync -S made holes of their zeros), as a restore must put them.
    if (backup.held_store)
        for (const std::string& failure : common::fill_swap_copies(
                 backup.held_store->fd(), common::host_swap_files(base::fs::join(backup.host_root, "etc/fstab"),
                                                                  "/proc/swaps", backup.host_root)))
            log.warning(
                "the store's copy of the swap file %s keeps holes, which a restore must fill (it does, given "
                "the room)",
                failure);
    // The data goes to disk before either mark is written; otherwise a power cut could leave a
    // record that vouches for files still in memory.
    if (!flush_data_to_disk()) {
        log.error("flush data to disk failed");
        return false;
    }
    // Neither mark for a store path that no longer names the folder the copy filled.
    const std::optional<base::guard::HeldFolder>& held = backup.held_store;
    // The id shows whether the hold was renewed on another folder, and named_by() whether the path
    // has since been given to another one.
    if (!held_before_copy || !held || held->id() != filled ||
        !held->named_by(base::fs::realpath(backup.file_store_path))) {
        log.error(
            "the store path %s no longer names the folder that the copy filled (it was replaced during the "
            "backup): no completion record is written; check what replaced it and run the backup again",
            backup.file_store_path);
        return false;
    }
    // The flag is an empty file, and its presence is what counts. It comes before the record, so
    // if the record cannot be written, the flag stands alone and proves nothing.
    const int fd = ::open(flag.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw base::fs::OsError(errno, flag);
    ::close(fd);
    // The last step: the store's own proof that this backup finished.
    try {
        base::backup_record::write(held->fd(), held->path(), "kiv",
                                   args.double_region ? base::backup_record::kSecondRootSource : "in_place", trees,
                                   backup.left_out());
    } catch (const base::fs::OsError& e) {
        log.error("%s: the completion record of the store path %s cannot be written", std::string(e.what()),
                  held->path());
        return false;
    }
    // Cleared only now that the record stands, so say_unfinished_backup() stays silent for this
    // run.
    base::interrupt::set_closing_note({});
    common::set_copy_changes_note(common::changes_note(*changes, log_file()));
    return true;
}

}  // namespace vx::kiv
