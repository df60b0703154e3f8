// The two fixed lists of system files that the configuration checks treat specially:
// RETAIN_LIST (package level: whole paths whose default policy is "retain") and DELETED_LIST
// (file level: patterns matched at the start of a path, whose files get "delete").
#pragma once

#include <string>
#include <vector>

namespace vx::collect::pkgfile_setting {

// The process's one retain list: the nine system files first; the facts gathering appends the
// target packages' configuration paths without content that are no links on the host.
std::vector<std::string>& RETAIN_LIST();

// The nine paths the retain list starts with, in order.
const std::vector<std::string>& initial_retain_list();

// The six patterns, in order (regular expressions, anchored at the start of a path only).
const std::vector<std::string>& DELETED_LIST();

// Whether some pattern of DELETED_LIST, tried in order, matches at the start of `path`.
bool matches_deleted_list(const std::string& path);

}  // namespace vx::collect::pkgfile_setting
