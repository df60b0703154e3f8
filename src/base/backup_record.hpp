// The completion record of a backup store: the proof that the backup there finished. Every backup
// removes it (and flushes the store's folder) before it touches anything else in the store, and
// writes it as its very last step, after the copy has reached the disk; every restore, rollback and
// switch asks for it. A store without it holds no whole backup, whatever else it holds.
//
// STORE/.backup-complete is a regular file (never a link), mode 0600, written through a temporary
// file and a rename. Its first line is kHeader; key=value lines follow:
//   finished=2026-12-29T01:23:45Z   (UTC)
//   tool=pev | kiv
//   source=<source type>
//   tree=<absolute path> <entries saved below it>   (one line a tree)
// Readers ask only for the file and its first line. A restore never copies it onto a root.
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

// The record's text (kHeader, then the keys above, each line ended by "\n").
std::string text(std::string_view tool, std::string_view source, const std::vector<Tree>& trees,
                 std::string_view finished);

// Flushes the store's file system (syncfs), then writes STORE/.backup-complete atomically and
// flushes the store's folder. fs::OsError when any of it fails: then no record is there.
void write(const std::string& store, std::string_view tool, std::string_view source, const std::vector<Tree>& trees);

// Removes the record (a missing one is fine) and flushes the store's folder, so that a power cut
// after this call can never find the record of the backup that is being replaced. fs::OsError
// when the record cannot be removed or the folder cannot be flushed; a missing store is fine.
// A backup calls it right before it changes anything in the store, and then makes the store's
// "backup unfinished: ..." line the interrupt closing note until it wrote the record again: a
// closing line that finds no such note knows that no backup of this run left the store unfinished.
void remove(const std::string& store);

// Whether the store holds the record: a regular file, not a link, whose first line is kHeader.
bool present(const std::string& store);

// The finished= time of the store's record, when present() and the record names one.
std::optional<std::string> finished(const std::string& store);

// For the closing line of a stage that stopped before it touched `store`: "the store STORE still
// holds the whole backup of TIME" (finished()) when it holds a record, else nothing.
std::optional<std::string> kept_backup_note(const std::string& store);

// The one line a restore refuses with: "the store STORE holds no whole backup: no backup
// finished there (its completion record .backup-complete is missing), so nothing was changed;
// run the backup again".
std::string refusal(std::string_view store);

}  // namespace vx::base::backup_record
