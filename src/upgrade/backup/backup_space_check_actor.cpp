#include "upgrade/backup/backup_space_check_actor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "base/allocation_unit.hpp"
#include "base/backup_record.hpp"
#include "base/folder_guard.hpp"
#include "base/folder_remover.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/progress.hpp"
#include "base/store_lock.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "common/disk_usage.hpp"
#include "common/store_attributes.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/pev_conf.hpp"
#include "upgrade/common/upgrade_entry.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::backup {

namespace fs = base::fs;
namespace text = base::text;

namespace {

// The items of a ";" list of [backup] in the stage configuration, stripped, empty ones skipped.
std::vector<std::string> backup_items(const base::ini::Key& key) {
    std::vector<std::string> items;
    for (const std::string& part : text::split(_get_item_value(std::string(COMMON_PEV_CONF_PATH), key), ";"))
        if (std::string item = text::strip(part); !item.empty())
            items.push_back(std::move(item));
    return items;
}

// The store path (at its real path `real`) held open for emptying, or nothing after one error
// line: the folder guard's rules over the backup folders of the configuration and the default
// ones, under every name the host shows the store by (a bind mount of / is the root), then a store
// that is not root's alone (base/store_owner.hpp) or that another run holds (base/store_lock.hpp:
// this one holds it from here on), and only then a store that holds files but no earlier backup
// of this stage.
std::optional<base::guard::HeldFolder> held_store(const std::string& real) {
    base::guard::Rules rules;
    rules.backup_folders.assign(DEFAULT_BACK_UP_DIR.begin(), DEFAULT_BACK_UP_DIR.end());
    for (std::string& dir : backup_items(pev_conf::BACKUP_DIR))
        rules.backup_folders.push_back(std::move(dir));
    rules.excluded_folders = backup_items(pev_conf::EXCLUDE_DIR);
    base::guard::Holding held = base::guard::hold(real, rules);
    std::string rule = std::move(held.refusal);
    if (held.folder) {
        std::optional<std::string> refused = base::store_owner::refusal(real);
        if (!refused)
            refused = base::store_lock::hold(held.folder->fd(), real);
        if (refused) {
            log().error(*refused);
            return std::nullopt;
        }
    }
    // The completion record and its temporaries are nobody's files.
    if (held.folder && base::guard::holds_entries(*held.folder) && base::backup_record::holds_saved_entries(real) &&
        !base::guard::holds_backup_of(*held.folder, COMMON_PEV_CONF_PATH))
        rule =
            "holds files but no earlier backup of this stage (no etc/pev/pev.conf naming it): empty it or name "
            "another folder";
    if (rule.empty() && held.folder)
        rule = base::guard::unremovable_refusal(*held.folder).value_or("");
    if (rule.empty())
        return std::move(held.folder);
    const std::string value = text::strip(_get_item_value(std::string(COMMON_PEV_CONF_PATH), pev_conf::STORE_PATH));
    log().error(base::guard::refusal_line("store_path", value, COMMON_PEV_CONF_PATH, real, rule));
    return std::nullopt;
}

// Removes every entry of the held store through its descriptor, staying on its mount, but for the
// mark of an earlier backup of this stage; false after the error was logged.
bool empty_in_place(const base::guard::HeldFolder& store, const std::string& path) {
    // The earlier backup's copy of the configuration stays till mark_store writes the present one
    // over it: cut at any point, the store is still known as this stage's.
    const std::string mark = base::guard::holds_backup_of(store, COMMON_PEV_CONF_PATH)
                                 ? text::lstrip(std::string(COMMON_PEV_CONF_PATH), "/")
                                 : std::string();
    if (const std::optional<std::string> failure = store.empty(mark)) {
        log().error(*failure);
        log().error("failed to empty the store path " + store.path());
        return false;
    }
    if (!store.named_by(path) || !store.named_by(store.path())) {
        log().error("the store path " + path +
                    " changed while it was emptied (it no longer names the folder that "
                    "was emptied): nothing is copied; check what replaced it and run the backup again");
        return false;
    }
    return true;
}

}  // namespace

std::string unfinished_backup_line(const std::string& store, const std::string& src_os_type,
                                   const std::string& target_os_dir) {
    return "backup unfinished: the store " + store +
           " holds no whole backup now (the backup into it did not finish); run the backup again: "
           "Velantrimox-upgrade-plus backup " +
           (src_os_type.empty() ? std::string("SRC_OS_TYPE") : src_os_type) + " " +
           (target_os_dir.empty() ? std::string("WORKSPACE") : target_os_dir);
}

std::pair<std::int64_t, SizeMap> read_du_sizes(const std::string& du_output, PathList* unmatched) {
    std::int64_t total = 0;
    SizeMap sizes;
    for (const auto& line : text::splitlines(du_output)) {
        // One or more digits, white space, then a path that begins with "/".
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            ++digits;
        std::size_t blank = digits;
        while (blank < line.size() && std::string_view(" \t\n\r\f\v").find(line[blank]) != std::string_view::npos)
            ++blank;
        std::optional<std::int64_t> size;
        if (digits > 0 && blank > digits && blank < line.size() && line[blank] == '/') {
            try {
                size = std::stoll(line.substr(0, digits));
            } catch (const std::out_of_range&) {
            }
        }
        if (!size) {
            if (unmatched)
                unmatched->push_back(line);
            continue;
        }
        total += *size;
        sizes[line.substr(blank)] = *size;
    }
    return {total, std::move(sizes)};
}

namespace {

// One window's du -k run as the stage always made it; false after the error line.
bool du_one_window(const PathList& files, std::size_t from, std::size_t to, SizeMap& sizes) {
    base::process::Argv argv{"du", "-k"};
    argv.insert(argv.end(), files.begin() + static_cast<std::ptrdiff_t>(from),
                files.begin() + static_cast<std::ptrdiff_t>(to));
    // The sizes are du's standard output whatever its status, its names as bytes: a file that
    // vanished since the listing costs its own line only (du's complaint is logged with the error
    // output).
    std::string output;
    try {
        output = Command::run_single_cmd_names(argv, std::nullopt, /*raise_exception=*/true);
    } catch (const std::exception&) {
        log().error("count backup file size error");
        return false;
    }
    PathList unmatched;
    auto window_sizes = read_du_sizes(output, &unmatched).second;
    for (const auto& line : unmatched)
        log().debug(line);
    for (auto& [path, size] : window_sizes)
        sizes[path] = size;
    return true;
}

// A window measured here as du -k measures it; false when du must run over it.
bool measure_window(const PathList& files, std::size_t from, std::size_t to, SizeMap& sizes,
                    const std::vector<struct stat>* own) {
    const auto measured = common::du_k_sizes(files, from, to, own);
    if (!measured)
        return false;
    for (const auto& [path, size] : *measured)
        sizes[path] = size;
    return true;
}

}  // namespace

std::optional<std::pair<std::int64_t, SizeMap>> du_window_sizes(const PathList& files, bool measure_here,
                                                                const std::vector<struct stat>* own) {
    SizeMap sizes;
    const long long windows = static_cast<long long>((files.size() + kDuBatch - 1) / kDuBatch);
    long long done = 0;
    for (std::size_t from = 0; from < files.size(); from += kDuBatch) {
        const std::size_t to = std::min(files.size(), from + kDuBatch);
        if (!(measure_here && measure_window(files, from, to, sizes, own)) && !du_one_window(files, from, to, sizes))
            return std::nullopt;
        base::progress::show(windows, ++done);
    }
    // A file is written once however many windows hold one of its names.
    const std::int64_t total = common::once_per_file_kib(
        files,
        [&](const std::string& path) -> std::optional<std::int64_t> {
            const auto at = sizes.find(path);
            return at == sizes.end() ? std::nullopt : std::optional<std::int64_t>(at->second);
        },
        own);
    return std::make_pair(total, std::move(sizes));
}

BackupSpaceCheckActor::BackupSpaceCheckActor(const BackupArgs& args)
    : BaseBackupFilesActor(args), all_file_list_(BackupArgs::value_or_empty(args.file_list)) {}

ActorResult BackupSpaceCheckActor::run() {
    log().info("start to check store path disk space");
    // The attribute scan count_all_backup_file_size starts has ended whatever way this returns.
    const std::unique_ptr<JoinedThread, void (*)(JoinedThread*)> scan_ended(&attributes_scan_,
                                                                            [](JoinedThread* scan) { scan->join(); });
    auto counted = count_all_backup_file_size();
    if (!counted)
        return {};
    auto& [written, sizes] = *counted;
    // The room is judged before anything in the store is removed: a refusal keeps the earlier
    // backup whole, and known as such.
    const std::optional<common::StoreRoom> room = get_store_path_left_space(written);
    if (!room)
        return {};
    // The store's guard asked rpm, which writes its database's shared files: those are looked at
    // anew, so that the look after the copy finds only what the host changed.
    for (std::size_t i = 0; i < listing_.paths.size(); ++i)
        for (const std::string_view database : {"/var/lib/rpm", "/usr/lib/sysimage/rpm"})
            if (const std::string& path = listing_.paths[i]; fs::is_within(path, std::string(database)))
                listing_.looks[i] = common::look_at(path);
    if (!room->fits()) {
        for (const std::string& line : room->refusals(held_->path(), BACKUP_DISK_SPACE_THRESHOLD))
            log().error(line);
        if (!room->space_fits() && !room->largest.empty())
            log().info(room->largest_line());
        return {};
    }
    log().info("the store path disk space is enough");
    if (!attributes_fit() || !empty_store_path())
        return {};
    BackupArgs next;
    next.src_os_type = src_os_type();
    next.backup_file_size = std::move(sizes);
    next.all_file_list = std::move(all_file_list_);
    return {true, std::move(next)};
}

std::optional<std::pair<std::int64_t, SizeMap>> BackupSpaceCheckActor::count_all_backup_file_size() {
    log().info("start to count all backup file size");
    // The regular files, links followed, each with what lstat says of the path itself, which the
    // measure takes as it is; and the folders the copy makes for every listed path.
    copy_ = common::StoreCopy();
    // Each path's attribute sets, for attributes_fit, are looked at beside the measure here and the
    // walk of the held store (attributes_fit waits for them).
    attributes_ = common::HostAttributes();
    attributes_scan_.join();
    attributes_scan_.thread = std::thread([this] {
        for (const auto& entry : all_file_list_)
            attributes_.add(text::strip(entry));
    });
    listing_ = common::Listing();
    listing_.paths.reserve(all_file_list_.size());
    for (const auto& entry : all_file_list_)
        listing_.paths.push_back(text::strip(entry));
    listing_.looks = copy_.add_all(listing_.paths);
    auto measured = du_window_sizes(copy_.files(), true, &copy_.own());
    if (!measured)
        return std::nullopt;
    log().debug("all_backup_size:" + std::to_string(measured->first));
    return measured;
}

std::optional<common::StoreRoom> BackupSpaceCheckActor::get_store_path_left_space(std::int64_t needed) {
    log().info("start to count the store path left disk space");
    const std::string path = get_store_path(std::string(COMMON_PEV_CONF_PATH));
    if (path.empty())
        return std::nullopt;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        log().error("store path " + path + " is a symbolic link, nothing is removed");
        return std::nullopt;
    }
    std::optional<base::guard::HeldFolder> store = held_store(fs::realpath(path));
    if (!store)
        return std::nullopt;
    // The free space of the held store's own file system, as that file system counts it: df's
    // columns shift where a source name holds a blank ("//nas/My Backups").
    common::StoreRoom room;
    try {
        const fs::FsUsage usage = fs::fs_usage(store->fd(), store->path());
        const fs::Allocation allocation = fs::allocation(store->fd(), usage, store->path());
        const std::uint64_t unit = allocation.unit;
        room = common::copy_room(copy_, needed, usage, allocation, BACKUP_DISK_SPACE_THRESHOLD * 1024);
        log().debug(path + " left space is " + std::to_string(room.free_kib) + ", its allocation unit " +
                    std::to_string(unit) + " bytes");
    } catch (const fs::OsError& e) {
        log().error("get store path left space error: " + std::string(e.what()));
        return std::nullopt;
    }
    path_ = path;
    log().debug("the copy makes " + std::to_string(copy_.folders().count()) + " folders and " +
                std::to_string(room.needed_inodes) + " inodes in the store, its files take " +
                std::to_string(room.needed_kib) + " KiB there");
    // The free space alone is enough more often than not: the earlier backup is walked only
    // when what its emptying frees is needed too.
    if (room.fits()) {
        held_ = std::move(store);
        return room;
    }
    const base::remover::Freed freed = base::remover::emptying_frees(store->fd(), store->path());
    if (freed.failure) {
        log().error(*freed.failure + ": the store path " + store->path() +
                    " cannot be measured, nothing is removed: mend it and run the backup again");
        return std::nullopt;
    }
    if (freed.unmeasured)
        log().debug(store->path() + ": " + *freed.unmeasured + ": its emptying is counted as freeing nothing");
    log().debug(store->path() + " holds " + std::to_string(freed.kib) + " KiB and " + std::to_string(freed.inodes) +
                " inodes that its emptying frees");
    held_ = std::move(store);
    room.held_kib = freed.kib;
    room.held_inodes = freed.inodes;
    room.held_unmeasured = freed.unmeasured;
    return room;
}

bool BackupSpaceCheckActor::attributes_fit() {
    attributes_scan_.join();
    if (!held_)
        return false;
    std::optional<std::string> refused = attributes_.refusal(held_->fd(), held_->path());
    if (!refused)
        refused = common::limits_refusal(copy_.longest_link(), copy_.longest_file(), held_->fd(), held_->path());
    if (refused) {
        log().error(*refused);
        return false;
    }
    return true;
}

bool BackupSpaceCheckActor::empty_store_path() {
    if (!held_)
        return false;
    const std::string& real = held_->path();
    // Read first: nothing that can fail comes between the record's removal and the closing note.
    const std::optional<std::string> entry = recorded_upgrade_entry(target_os_dir());
    // The earlier backup stops being one before its store is touched: a cut from here on leaves
    // a store that no restore takes.
    try {
        base::backup_record::remove(real);
    } catch (const fs::OsError& e) {
        log().error(std::string(e.what()) + ": the completion record of the store path " + real +
                    " cannot be removed, nothing is removed");
        return false;
    }
    std::string note = unfinished_backup_line(real, src_os_type(), target_os_dir());
    if (entry) {
        // The boot-time switch refuses a store without the record: it waits for this backup.
        log().warning("the boot entry '" + *entry + "' of the workspace " + target_os_dir() +
                      " switches to the upgraded system at the next boot, and that switch needs this backup to "
                      "finish: until the store " +
                      real +
                      " holds its completion record again, the boot refuses the switch and the old system boots on");
        note += "; until it finishes, the switch at the next boot (the boot entry '" + *entry + "' of " +
                target_os_dir() + ") is refused";
    }
    base::interrupt::set_closing_note(note);
    if (!empty_in_place(*held_, path_))
        return false;
    if (const std::optional<std::string> failure =
            copy_.sparse() ? common::keep_xfs_writes_exact(held_->fd(), real) : std::nullopt)
        log().warning("the store's files may take more room than judged (XFS's room ahead of a growing file): " +
                      *failure);
    base::guard::mark_store(real, COMMON_PEV_CONF_PATH);
    emptied_ = true;
    return true;
}

}  // namespace vx::upgrade::backup
