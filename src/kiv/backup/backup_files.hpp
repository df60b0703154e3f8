// The backup stage (sub-command backup, and pre-upgrade unless --nobackup): every file that an
// installed package owns outside the backup folders, and everything inside them, is copied into
// the store path of kiv.conf's [backup] section with "rsync -aHAXS --numeric-ids" (hard links,
// ACLs and extended attributes such as SELinux labels and capabilities kept), in batches of at
// most 5 GiB, after a space check; a complete copy is marked with COMMON_BACKUP_COMPLETE_FLAG and, last, the store's
// completion record (base::backup_record), the proof every restore asks for. The working lists (COMMON_TEMP_FILES) hold
// one path a line and exist only during a run. Every line is logged behind "[Backup]: ".
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/backup_record.hpp"
#include "base/folder_guard.hpp"
#include "base/fs.hpp"
#include "common/disk_usage.hpp"
#include "common/host_changes.hpp"
#include "common/store_attributes.hpp"
#include "common/store_copy.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/model/args.hpp"

namespace vx::kiv {

// rsync's "some files vanished" status, which a batch accepts besides 0.
inline constexpr int RSYNC_WARNING_CODE = 24;
// The largest summed size of one batch, in KiB; only a single larger path makes a larger batch.
inline constexpr long long SINGLE_BACKUP_FILE_SIZE_LIMIT = 5242880;
// Paths per du run.
inline constexpr std::size_t DU_PATHS_PER_RUN = 50;

using SizeMap = std::unordered_map<std::string, long long>;

class BackupFiles {
  public:
    BackupFiles();

    // ---- lists
    // Every entry below `dirname` (a folder), top-down, files of a folder before its subfolders,
    // in the order the folder lists them; links to folders listed, not entered; unreadable
    // folders skipped. False after "%s have garbled file" / "%s have garbled subdir" (the
    // folder's path) for a name that is not UTF-8 or holds a line feed or carriage return.
    static bool traverse_dir(const std::string& dirname, std::ostream& file_name);
    // A regular file: its own line; a folder: its own line, then traverse_dir; else nothing.
    static bool write_backup_list_to_file(const std::string& dirname, std::ostream& file_name);
    // Whether `filepath` (its line end ignored) lies at or below an existing backup folder, by
    // whole path components.
    bool in_user_set_path(const std::string& filepath) const;
    // The files of every installed package except filesystem-* that no backup folder holds, from
    // one rpm query; false (then "get rpm files list error") when it fails or prints text that
    // is not UTF-8.
    bool get_rpm_files();
    bool get_other_files();
    // Both lists, the walk first, appended to tmp_files_list.
    bool get_all_safekeep_docs();
    // One line of the merged list (with its line end): written to `out_file` unless it is blank,
    // lies below an exclude folder, names COMMON_BACKUP_COMPLETE_FLAG (which exists while the
    // lists are built, and goes before the copy), is one of kept_as_in_store, or was written
    // before.
    void get_deduplicate_list(const std::string& tmp_file, std::unordered_set<std::string>& file_set,
                              std::ostream& out_file) const;
    // all_files_list from tmp_files_list; false after "deduplicate file list error" when empty.
    bool deduplicate();

    // ---- space, copy, verification
    // Sizes with "du -k" of the listed regular files (each file once however many of its names
    // the list holds), then the room: what the copy takes in the store (common::copy_room: the
    // files and the folders it makes in the store's allocation unit, base::fs::allocation_unit, a
    // sparse file by its data, which rsync -S alone writes, and an inode for each) against the free
    // space and inodes of the store's own file system (fstatvfs of the held store) and, when
    // store_emptied_before_copy and those alone are too few, what the emptying of the held store
    // frees (base::remover::emptying_frees), which counts as free: false after "search store path
    // left space error", an error line when the store cannot be measured, or when less than
    // BACKUP_DISK_SPACE_THRESHOLD MB would stay free or the inodes are too few
    // (common::StoreRoom::refusals, "after backup,the store path disk availability is less than
    // 1024M" and the figures), then an INFO line naming the largest files. It changes nothing in
    // the store.
    // In double-region mode each file system of own_mounts is judged alike for what lands below
    // it (judge_room), the store's own for the rest.
    bool check_backup_dir_space();
    // Whether the held store takes the costliest extended attribute sets and ACLs of the listed
    // paths, as `attributes` looked at them (common::HostAttributes, tried on an unnamed file
    // there), and the longest link target and file of what lands in it (longest_link,
    // longest_file: common::limits_refusal); false after the refusal, which names the host file.
    // It changes nothing in the store.
    bool attributes_fit(const common::HostAttributes& attributes) const;
    // The room on the file system of `target` (the store or one of own_mounts) for what `copy`
    // lands there (`counted_kib` of files as du counts them); false after the error lines.
    bool judge_room(const std::string& target, std::int64_t counted_kib, const common::StoreCopy& copy);
    // Logs "difference is : " with the listed paths the store lacks.
    void rsync_file_check(const std::vector<std::string>& file_list) const;
    // The batches of `file_list` (see do_rsync_cmd), each taking along the later names of its
    // files with several names, so that the store holds one file for them.
    bool do_rsync(long long all_file_size, long long single_backup_file_size_limit,
                  const SizeMap& backup_file_size_dict, const std::vector<std::string>& file_list);
    // The paths of all_files_list copied by do_rsync; false after "do rsync error".
    bool file_backup(long long all_file_size, const SizeMap& backup_file_size_dict);
    // One batch: paths [left_index, right_index) (one path when equal), and while do_rsync walks
    // `file_list` the later names of the batch's files with several names, into
    // single_rsync_file_list, then rsync -aHAXS --numeric-ids --ignore-missing-args over that list
    // file, logged so; true on status 0 or RSYNC_WARNING_CODE (after a warning with the count of
    // the batch's paths that no longer exist, when there are any). rsync reads a list file byte by
    // byte and slowly, so the paths go to it as arguments where they name the same files so
    // (common::argument_runs), in as many runs as the system's limit needs, all names of one
    // file in one run: the saved tree is the same.
    bool do_rsync_cmd(const std::vector<std::string>& file_list, std::size_t left_index, std::size_t right_index);

    // ---- the frame
    // What the copy needs, judged before the store changes: the lists, the de-duplication and the
    // space check, each failure logged as "get all back up files list error", "deduplicate same
    // file list error" or "check store path space error"; then false after the line of
    // common::uncarried_path_line for the first listed path rsync cannot carry.
    bool prepare_files_backup();
    // The copy of the prepared list into the store: "start to do rsync", file_backup, "complete
    // backup stage".
    bool do_files_backup();
    // After the copy: the listed paths looked at again (common::copy_changed_again) but the
    // stage's own log and lists; what changed while rsync read it is copied again (do_rsync_cmd)
    // while the store keeps BACKUP_DISK_SPACE_THRESHOLD MB free, each change logged (a WARNING
    // line a path, an ERROR line for one that stays torn). No value after the copy failed;
    // changes that are not whole after their error lines, the interrupt closing note then
    // saying which files stay torn.
    std::optional<common::HostChanges> copy_changed_again();
    // The copy's bin, sbin, lib and lib64 where the host's own is a link, and the copy's retry
    // file, each only where this run put it there (remove_copied).
    void remove_unnecessary_dir();
    // Removes `relative` (e.g. "boot") below the held store, whole and through its descriptor,
    // when this run put it there: absent or another inode when note_store_before_copy looked
    // (always, when it never looked). An entry that was there before keeps its earlier content:
    // after a warning line, only this run's copies in it go (remove_copies_in).
    void remove_copied(const std::string& relative);
    // The paths of all_files_list below "/<relative>" removed from the held store, deepest first,
    // a folder only when nothing else is left in it.
    void remove_copies_in(const std::string& relative);
    // Notes which of the entries that remove_unnecessary_dir and the double-region tidying take
    // the store holds before the copy.
    void note_store_before_copy();
    bool check_file_legitimacy();
    // The store opened and held against what the host keeps (base::guard::hold over the backup
    // and exclude folders, at its real path and under every name the host shows it by), and only
    // when it is root's alone (base::store_owner) and no other run holds it (base::store_lock: this
    // one holds it from then on): false after an error line naming the setting, the file, the
    // real path and the rule, the store's owner and mode, or the run that holds it.
    // In double-region mode the file systems of the second root that the [partition] layout
    // mounted below the store (second_root_mounts) are held as part of it, into own_mounts.
    bool hold_store();
    // hold_store, then: a store path that is or lies below a link is refused (the error line of
    // empty_store_path); a store that holds files but no earlier backup of this tool is emptied
    // only when the operator says yes (-y where the sub-command has it; no answer is no). The
    // setting is named as file_store_path holds it (the normalised value of kiv.conf).
    bool guard_store(const Args& args, std::istream& in = std::cin, std::ostream& out = std::cout);
    // Empties the held store in place through its descriptor, the copy of kiv.conf of an earlier
    // backup of this tool kept till the copy's own is written over it: false after an error line when the
    // store is or lies below a link, or a file system is mounted below it (nothing removed then),
    // or when an entry could not be removed.
    bool empty_store_path();
    // Removes the store's completion record (flushed), then the flag COMMON_BACKUP_COMPLETE_FLAG,
    // before anything in the store changes, once the store and the backup are judged, and makes
    // the store's unfinished-backup line the interrupt closing note; false after an error line
    // when either cannot be removed. While COMMON_CHROOT_DONE records a --chroot install, a
    // WARNING says that its switch at the next boot needs this backup to finish, and the closing
    // note says that switch is refused till then.
    bool forget_earlier_backup(bool double_region);
    // The completion record's trees: each backup folder with the paths of all_files_list at or
    // below it, then "/" with the others (the packaged files) when there are any.
    std::vector<base::backup_record::Tree> saved_trees() const;
    // The completion record's exclude= folders: the exclude folders as the lists compare them,
    // the store itself where it lies in a backup folder outside them, and kept_as_in_store.
    std::vector<std::string> left_out() const;

    std::string rpm_files_list;
    std::string other_files_list;
    std::string tmp_files_list;
    std::string all_files_list;
    std::string single_rsync_file_list;
    std::string file_store_path;
    std::vector<std::string> user_backup_dir;
    std::vector<std::string> user_exclude_dir;
    std::optional<long long> all_backup_file_size;
    // The listed paths as check_backup_dir_space looked at them.
    common::Listing listing;
    // The listed link with the longest target and the longest file that land in the store's own
    // file system (check_backup_dir_space).
    common::Longest longest_link;
    common::Longest longest_file;
    // The copy goes into the store emptied (not in double-region mode): what the held store holds
    // counts as room in the space check.
    bool store_emptied_before_copy = false;
    // Whether the copy holds sparse files (check_backup_dir_space): an XFS store then writes them
    // without room ahead of their end (common::keep_xfs_writes_exact).
    bool sparse_copy = false;
    // The backup fills the second root of a double-region upgrade.
    bool double_region = false;
    // Host paths that the copy leaves as the store holds them (the second root's own /etc/fstab).
    std::vector<std::string> kept_as_in_store;
    // The mount points below the store that belong to the second root (hold_store).
    std::vector<std::string> own_mounts;
    // The store held by hold_store; every removal in it goes through its descriptor.
    std::optional<base::guard::HeldFolder> held_store;
    // What note_store_before_copy found (absent: it never looked).
    std::optional<std::unordered_map<std::string, base::remover::FileId>> before_copy;
    SizeMap backup_file_size_dict;
    // The programs the stage runs; tests replace them.
    std::string rpm = "/bin/rpm";
    std::string rsync = "rsync";
    std::string du = "du";
    // Reads the store's file system figures in place of the held store's fstatvfs (tests: a file
    // system whose figures a real one here cannot be made to show).
    base::fs::FsUsageReader read_fs_usage;
    // The host root that remove_unnecessary_dir compares with ("/" but in tests).
    std::string host_root = "/";
    // Measures the sizes du -k would print from the files' inodes, running du only where that
    // cannot be sure (common::du_k_sizes); tests that fake du turn it off.
    bool measure_here = true;
    // Runs the copy's verification (the log level is debug).
    bool verify = true;
    // Hands rsync a batch's paths as arguments (see do_rsync_cmd) rather than through the list
    // file, in runs of at most this many bytes of paths (0: half the system's limit).
    bool paths_as_arguments = true;
    std::size_t rsync_argument_bytes = 0;

  private:
    // While do_rsync walks a list: that list, and the later names of its files with several
    // names (common::later_names).
    const std::vector<std::string>* later_names_list_ = nullptr;
    std::unordered_map<std::size_t, std::vector<std::size_t>> later_names_;
};

// The file systems that the [partition] layout of `conf` mounted strictly below the store `store`
// (its real path), from the mount table `mountinfo`: each a mount point that a part or logvol line
// names, mounting a whole file system (its root "/") that the table shows at no place outside the
// store, and not hidden by a later mount at the same point. Any other mount below the store is
// none of them. None when the table cannot be read.
std::vector<std::string> second_root_mounts(const std::string& store, const std::string& conf,
                                            const std::string& mountinfo = "/proc/self/mountinfo");

// "backup unfinished: the store STORE holds no whole backup now ...; run the backup again: ..."
std::string unfinished_backup_line(const std::string& store, bool double_region);

// Logs the interrupt closing note (the unfinished backup's line) when one is set: the last line
// of a stage whose backup did not finish.
void say_unfinished_backup();

// For the closing line of a stage that left no backup unfinished (no interrupt closing note: the
// backup finished or never touched the store of kiv.conf): "; the store STORE still holds the
// whole backup of TIME" when it holds a completion record (base::backup_record::kept_backup_note),
// else "". Reads kiv.conf only when it is readable.
std::string kept_backup_note();

// The stage: the store judged and held, the lists built and the room and paths judged
// (prepare_files_backup), and only then the earlier backup forgotten, the store emptied (not in
// double-region mode) and the copy made, the store's copies of the host's swap files filled again
// (common::fill_swap_copies: a failure is a WARNING). False when a step failed (lists removed; flag and record
// absent once the store was touched, which the interrupt closing note then tells, both kept when
// a step refused before); true with the flag created and, last, the store's completion record
// written (tool "kiv", source "in_place" or "double_region", the exclude= folders of left_out)
// into the held store; neither when the store path no longer names the folder the copy filled.
// From the record's removal, before the store is emptied, until it is written, the interrupt
// closing note is unfinished_backup_line. After the copy, copy_changed_again: a file left torn
// ends the stage false (no flag, no record); the changes of a whole one are
// common::copy_changes_note, for the closing line.
bool for_backup_process(const Args& args);

}  // namespace vx::kiv
