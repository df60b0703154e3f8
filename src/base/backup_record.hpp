// The completion record of a backup store: the proof that the backup there finished. Every backup
// removes it (and flushes the store's folder) before it touches anything else in the store, and
// writes it as its very last step, after the copy has reached the disk; every restore, rollback and
// switch asks for it. A store without it holds no whole backup, whatever else it holds.
//
// STORE/.backup-complete is a regular file (never a link), mode 0600, written through a temporary
// file (".backup-complete.<pid>.<n>.tmp") and a rename. Its first line is exactly kHeader; key=value
// lines follow:
//   finished=2026-12-29T01:23:45Z   (UTC)
//   tool=pev | kiv
//   source=<source type>
//   tree=<absolute path> <entries saved below it>   (one line a tree)
//   exclude=<absolute path>   (one line a folder the backup left out of its trees, only one that
//                              lies in one of them; a backslash, a line feed and a carriage
//                              return written as \134, \012, \015)
// Readers that do not know a key pass over it. A restore never copies the record onto a root and
// leaves out what its exclude= lines name; it refuses a record whose exclude= line names no
// absolute path, the root itself, or a folder outside its trees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::base::backup_record {

inline constexpr std::string_view kName = ".backup-complete";
inline constexpr std::string_view kHeader = "backup-complete 1";
// The source= of the record of backup --double_region: the store is the second root, filled with
// the host's /usr, /etc and /var.
inline constexpr std::string_view kSecondRootSource = "double_region";

// Whether `name` (an entry of a store) is the record or one of its temporaries: kName itself, or
// kName followed by "." and anything, or an earlier writer's temporary "." + kName + ".<pid>.<n>.tmp".
// Such an entry holds nothing saved: no count of what a store
// holds, no scan of its trees and no restore takes it.
bool is_record_name(std::string_view name);

// Whether the folder holds an entry that is_record_name does not take: a store that holds only
// the record (or a temporary of it) holds nothing to restore. False for a missing folder;
// fs::OsError when an existing one cannot be listed.
bool holds_saved_entries(const std::string& store);

struct Tree {
    std::string path;
    std::uint64_t entries = 0;
};

// Counts the saved paths into trees: one a folder of `folders` (as given), holding the paths that
// `within(path, folder)` puts in it, and "/" holding those that lie in none (only when there are).
class TreeCount {
  public:
    using Within = std::function<bool(const std::string& path, const std::string& folder)>;
    TreeCount(const std::vector<std::string>& folders, Within within);

    void add(const std::string& path);
    std::vector<Tree> trees() const;

  private:
    std::vector<Tree> trees_;
    Tree outside_{"/", 0};
    Within within_;
};

// The record's text (kHeader, then the keys above, each line ended by "\n"); `excluded` are the
// folders the backup left out, one exclude= line each that lies in one of `trees`.
std::string text(std::string_view tool, std::string_view source, const std::vector<Tree>& trees,
                 const std::vector<std::string>& excluded, std::string_view finished);

// Writes the record into the store folder held open at `store_fd` (the folder the backup's copy
// filled; `store` names it in errors): flushes its file system (syncfs), writes the temporary
// through the descriptor (openat, no link followed, mode 0600), flushes it, renames it into place
// (renameat) and flushes the folder. fs::OsError when any of it fails: then no record is there
// and no temporary is left.
void write(int store_fd, std::string_view store, std::string_view tool, std::string_view source,
           const std::vector<Tree>& trees, const std::vector<std::string>& excluded);

// Removes the record (a missing one is fine) and flushes the store's folder, so that a power cut
// after this call can never find the record of the backup that is being replaced. fs::OsError
// when the record cannot be removed or the folder cannot be flushed; a missing store is fine.
// A backup calls it right before it changes anything in the store, and then makes the store's
// "backup unfinished: ..." line the interrupt closing note until it wrote the record again: a
// closing line that finds no such note knows that no backup of this run left the store unfinished.
void remove(const std::string& store);

// Whether the store holds the record: a regular file, not a link, whose first line is kHeader.
bool present(const std::string& store);
// The same for the store folder held open at `store_fd` (what a restore then copies from).
bool present(int store_fd);

// The finished= time of the store's record, when present() and the record names one.
std::optional<std::string> finished(const std::string& store);

// For the closing line of a stage that stopped before it touched `store`: "the store STORE still
// holds the whole backup of TIME" (finished()) when it holds a record, else nothing. The record of
// backup --double_region (source kSecondRootSource) says "the store STORE still holds the second
// root that backup --double_region filled at TIME (the host's /usr, /etc and /var, ...)".
std::optional<std::string> kept_backup_note(const std::string& store);

// What the store holds, for the closing line of a stage that was cut: kept_backup_note's line
// ("the store STORE still holds the whole backup of TIME"; without a time "... holds a whole
// backup") when it holds a record, else "the store STORE holds no whole backup (its completion
// record .backup-complete is missing)".
std::string state(const std::string& store);

// The one line a restore refuses with: "the store STORE holds no whole backup: no backup
// finished there (its completion record .backup-complete is missing), so nothing was changed;
// run the backup again".
std::string refusal(std::string_view store);

}  // namespace vx::base::backup_record
