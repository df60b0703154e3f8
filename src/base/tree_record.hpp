// The completion record of a new system tree: the proof that the pre-upgrade that laid the tree
// out finished. A pre-upgrade removes it (and flushes the tree's folder) before it changes
// anything in the tree, and writes it as its very last step, once the tree is on the disk; the
// stage that hands the next boot over to the tree, and the boot-time switch into it, ask for it.
// A tree without it is no whole new system, whatever else it holds.
//
// TREE/.pre-upgrade-complete, in the tree's top folder (the workspace of the in-place road, the
// new root of the standalone --chroot install), is a regular file (never a link), mode 0600,
// written through a temporary (".pre-upgrade-complete.<pid>.<n>.tmp") and a rename. Its first
// line is exactly kHeader; key=value lines follow:
//   finished=2026-12-29T01:23:45Z   (UTC)
//   tool=pev | kiv
//   source=<source type, or the road>
//   tree=<the tree's absolute path>
// Readers that do not know a key pass over it. A record whose tree= names another folder than the
// tree it lies in (the two compared as normalised paths) is the record of another tree, copied or
// moved in: none of this one. The boot-time switch reads it the same way (pev_switch_laid), and
// never moves the record (nor a temporary of it) into the root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::base::tree_record {

inline constexpr std::string_view kName = ".pre-upgrade-complete";
inline constexpr std::string_view kHeader = "pre-upgrade-complete 1";

// The record's text (kHeader, then the keys above, each line ended by "\n").
std::string text(std::string_view tool, std::string_view source, std::string_view tree, std::string_view finished);

// Writes the record into the tree folder held open at `tree_fd` (`tree` names it in errors and in
// the tree= line), as base::completion_file::write does: its file system flushed first.
// fs::OsError when it fails: then no record is there.
void write(int tree_fd, std::string_view tree, std::string_view tool, std::string_view source);
// The same into the folder `tree` names, opened without following a link (a tree that is a link,
// or no folder, is fs::OsError).
void write(const std::string& tree, std::string_view tool, std::string_view source);

// Removes the record of the tree folder held open at `tree_fd` (a missing one is fine) and
// flushes the folder. fs::OsError when it cannot.
void remove(int tree_fd, std::string_view tree);

// Whether the tree holds the record: a regular file, not a link, whose first line is kHeader
// (with its line end), and whose tree= line, when it has one, names this tree.
bool present(const std::string& tree);

// The finished= time of the tree's record, when present() and the record names one.
std::optional<std::string> finished(const std::string& tree);

// What the tree at `tree` holds, for a closing line; `what` names it ("the workspace", "the new
// root"): "WHAT TREE holds the whole new system of TIME" when it holds the record, else
// "WHAT TREE holds no whole new system: pre-upgrade did not finish there (its completion record
// TREE/.pre-upgrade-complete is missing)", or, for the record of another tree, "WHAT TREE holds no
// whole new system: its completion record TREE/.pre-upgrade-complete is that of another tree
// (OTHER)".
std::string state(std::string_view what, const std::string& tree);

}  // namespace vx::base::tree_record
