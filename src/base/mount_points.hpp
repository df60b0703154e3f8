// The mount points of the running system, as its mount table (/proc/self/mountinfo) lists them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::base {

// One line of the mount table: the mounted file system's device ("major:minor"), the folder of
// that file system it shows (its root: "/" for the whole, the bound folder for a bind mount) and
// where it shows it.
struct MountEntry {
    std::string device;
    std::string root;
    std::string point;
    // The file system's own options (the field after its type and source), as the table writes
    // them.
    std::string options = {};
    // The file system's source (a device node such as /dev/loop0, or a name), escapes decoded.
    std::string source = {};
};

// A folder that a file system is made of, named in its options: an overlay's "upper" layer
// (upperdir=) and its "lower" ones (lowerdir=, lowerdir+=, datadir+=), in the order the options
// give them, each named as its mounter named it, with every escape decoded as the kernel decodes
// it: the mount table's octal escapes (\134 a backslash, \054 a comma, \040 a blank), then
// overlayfs's own: in upperdir= and lowerdir= a backslash takes the next character as it is, and
// lowerdir= holds one or more folders separated by unescaped ":" ("::" before the data-only
// ones); lowerdir+= and datadir+= name one folder each, taken as written. The work folder
// (workdir=) holds only the overlay's own temporaries and is no layer.
struct Layer {
    std::string kind;
    std::string folder;
};
std::vector<Layer> layers_of(const MountEntry& entry);

// Where a layer's name leads on this system now. `real`: the real path of the folder it names
// (links and ".." resolved the way the kernel resolved them when it mounted the layer), nothing
// when it names no folder here (a relative name, one removed or moved since, or one in the view of
// a mounter outside this root or mount namespace). `link`: the first symbolic link the name
// passes through, "" when none; such a link may lead elsewhere now than when the layer was
// mounted, so `real` is then no proof of what the layer is.
struct LayerPlace {
    std::optional<std::string> real;
    std::string link;
};
LayerPlace place_of(const Layer& layer);

// Every line of the table, octal escapes decoded, in the table's order. Throws fs::OsError when
// it cannot be read.
std::vector<MountEntry> mount_entries(const std::string& mountinfo = "/proc/self/mountinfo");

// The mount that shows the folder at the real path `real` (an absolute path without links): of
// the entries whose point is `real` or holds it, the deepest, and of those the last listed (the
// one mounted over the others); nullptr when none does.
const MountEntry* mount_showing(std::string_view real, const std::vector<MountEntry>& entries);

// Every mount point of the table (its fifth field, octal escapes such as \040 decoded), in the
// table's order. Throws fs::OsError when the table cannot be read: a guard never takes a missing
// table for one without mounts.
std::vector<std::string> mount_table(const std::string& mountinfo = "/proc/self/mountinfo");

// The mount points strictly inside `folder` (an absolute path without symlinks), in the table's
// order, each once; `folder` itself is not among them. A table that cannot be read gives none.
std::vector<std::string> mount_points_below(std::string_view folder,
                                            const std::string& mountinfo = "/proc/self/mountinfo");

}  // namespace vx::base
