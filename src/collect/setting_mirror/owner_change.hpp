// Moving the entries of a system tree from one owner or group id to another, for accounts whose
// id changes. The entries of every change are selected in one walk before any is changed, so
// that two accounts that swap their ids each keep their own files. The walk (find -xdev) stays on
// the tree's own file system and skips every mount point inside it, so a bound /proc, /dev or
// store is never touched; each change is made by xargs -0 and chgrp or chown, on the entries
// themselves (a symbolic link's own owner, never what it points to); the set-user-id and
// set-group-id bits that the change clears are put back (chmod).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "collect/collect_tool/command.hpp"

namespace vx::collect::setting_mirror {

enum class OwnerField { Group, User };

struct IdChange {
    std::string name;  // the account, for messages
    std::string old_id;
    std::string new_id;
};

struct OwnerChangeOutcome {
    // The selection walk; empty when no change could be made.
    Argv selection;
    struct Entry {
        // The command that changes this entry's selection.
        Argv changer;
        // How many tree entries were selected for it.
        std::size_t selected = 0;
        // Why it was not (fully) made: an identifier that is no plain number, a failed or
        // timed-out walk, a failed change.
        std::optional<std::string> error;
    };
    // One per change, in the order given.
    std::vector<Entry> entries;
};

// Whether `id` is an identifier that the tree's entries can carry: decimal digits without a
// leading zero, below 4294967295.
bool plain_id(const std::string& id);

// Changes the owner (User) or group (Group) of every entry below `root` (itself included) that
// carries a change's old id to its new id. Nothing is thrown for a failed program; each change
// reports its own error. `mountinfo` is the mount table read for the mount points inside `root`.
OwnerChangeOutcome change_owners(const std::string& root, OwnerField field, const std::vector<IdChange>& changes,
                                 const std::string& mountinfo = "/proc/self/mountinfo");

}  // namespace vx::collect::setting_mirror
