// The group password entries of the new system tree: every group of the new tree's (merged)
// etc/group gets its etc/gshadow line, so that gpasswd, groupmod and newgrp work on each. The
// backup's line of a group wins, then the new tree's own; a group that neither has gets a locked
// line ("NAME:!::MEMBERS", its members as etc/group lists them). Lines are copied whole and never
// logged. The backup's lines come first in its order, then the new tree's own in theirs, then the
// made ones in the order of etc/group.
#pragma once

#include <string>
#include <vector>

#include "base/record.hpp"

namespace vx::collect::setting_mirror::common_adapter {

// Group name (the text before the first ":") to its whole line, ended by a line feed; a later line
// of a name wins in the earlier one's place. Blank lines are left out.
base::OrderedMap<std::string> split_name_lines(const std::vector<std::string>& contents);

// The backup's entries in its order, then the new tree's own whose names the backup lacks, in theirs.
std::vector<std::string> merged_name_lines(const base::OrderedMap<std::string>& old_entries,
                                           const base::OrderedMap<std::string>& new_entries);

// The merged lines, as described above, of the backup's gshadow, the new tree's and the new
// tree's etc/group (each as read_config gives it; an absent file as no lines).
std::vector<std::string> merged_gshadow(const std::vector<std::string>& old_lines,
                                        const std::vector<std::string>& new_lines,
                                        const std::vector<std::string>& group_lines);

// Merges target_os/etc/gshadow from the backup's and the new tree's etc/group. The new tree's
// file, when it has one, goes to etc/gshadow.rpmnew first and the merged file keeps its mode and
// owner; a new file is made with mode 0000. Nothing is written when neither tree has a gshadow
// file. Errors are base::fs::OsError.
void merge_gshadow(const std::string& target_os, const std::string& backup_dir);

}  // namespace vx::collect::setting_mirror::common_adapter
