// What the host did to a backup's listed paths while they were copied. The room judge looks at
// every listed path once (lstat); after the copy each is looked at again, and an entry whose
// size, times, inode or kind differ was written to while rsync read it: its copy may be torn. Such
// an entry is copied again (every listed name of a file with several) while the store keeps its
// reserve free, and looked at once more: one that changed during that copy as well stays torn.
// A folder that changed keeps its listed entries (those added since are not in the backup).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/allocation_unit.hpp"

namespace vx::common {

// What one lstat said of a path, as far as a change of it shows.
struct Look {
    bool seen = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    nlink_t nlink = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};

Look look_of(const struct stat& st);
// lstat of `path`; not seen when it fails.
Look look_at(const std::string& path);
// Both not seen, or the same entry with the same kind, size and times.
bool same(const Look& a, const Look& b);

// The listed paths in order, each with the look the room judge took at it.
struct Listing {
    std::vector<std::string> paths;
    std::vector<Look> looks;
    void add(std::string path, const Look& look) {
        paths.push_back(std::move(path));
        looks.push_back(look);
    }
};

struct HostChanges {
    std::vector<std::string> copied_again;  // changed, copied again whole as they are now
    std::vector<std::string> folders;       // folders whose entries or attributes changed: kept as listed
    std::vector<std::string> gone;          // removed
    std::vector<std::string> torn;          // changed again while they were copied again
    std::vector<std::string> no_room;       // not copied again: the store would pass its reserve

    std::size_t count() const {
        return copied_again.size() + folders.size() + gone.size() + torn.size() + no_room.size();
    }
    // Every file in the store is a whole copy of some moment of the host's.
    bool whole() const { return torn.empty() && no_room.empty(); }
};

// The store that copies changed files again: its free KiB now, how it spends room, and the KiB
// that must stay free.
struct AgainRoom {
    std::function<std::int64_t()> free_kib;
    base::fs::Allocation allocation;
    std::int64_t reserve_kib = 0;
};

// Copies the paths given into the store again, in one go; false after the stage logged why.
using CopyAgain = std::function<bool(const std::vector<std::string>& paths)>;

// One look at every path of `listing` but the stage's own files (`own`: those and the folders
// that hold them), then the changed entries that are not folders copied again by `copy`, as far
// as `room` allows, and those looked at once more. No value when `copy` failed.
std::optional<HostChanges> copy_changed_again(const Listing& listing, const std::vector<std::string>& own,
                                              const AgainRoom& room, const CopyAgain& copy);

// "; the backup holds the host as of its listing, and N paths changed during the copy (...: the
// first few, the full list in `log_file`)", or "" when nothing changed.
std::string changes_note(const HostChanges& changes, const std::string& log_file);
// What a stage that keeps no backup with torn files says of them: "N files changed while they
// were copied and again while they were copied anew, so their copies may be torn: ...", "" when
// there are none.
std::string torn_note(const HostChanges& changes, const std::string& log_file, std::int64_t reserve_mib);
// One line a changed path, for the stage's log; the torn ones' first.
std::vector<std::string> change_lines(const HostChanges& changes);
// Each line of change_lines into the stage's log: those of the torn files and of the files there
// was no room to copy again through ERROR, the others through WARNING.
void log_change_lines(const HostChanges& changes, const std::function<void(const std::string&)>& error,
                      const std::function<void(const std::string&)>& warning);

// The changes_note of the last backup of this process that finished, for the closing line.
void set_copy_changes_note(std::string note);
std::string copy_changes_note();

}  // namespace vx::common
