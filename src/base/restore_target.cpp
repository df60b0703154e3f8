#include "base/restore_target.hpp"

#include <sys/stat.h>

#include <vector>

#include "base/folder_guard.hpp"
#include "base/fs.hpp"
#include "base/mount_points.hpp"
#include "base/path_escape.hpp"
#include "base/text.hpp"

namespace vx::base::restore_target {

namespace {

// The folder of a file system that a path shows: the device of the mount that holds it and the
// path below that file system's own root.
struct Shown {
    std::string device;
    std::string source;
};

// The mount that holds the resolved path `real`: the deepest (the last one of the same depth: it
// hides the ones before); nothing when none does.
const MountEntry* holder_of(const std::string& real, const std::vector<MountEntry>& entries) {
    const MountEntry* holder = nullptr;
    for (const MountEntry& entry : entries)
        if (fs::is_within(real, entry.point) && (holder == nullptr || entry.point.size() >= holder->point.size()))
            holder = &entry;
    return holder;
}

// What the resolved path `real` shows by the table: the mount that holds it, its root followed by
// the rest of `real`.
std::optional<Shown> shown_at(const std::string& real, const std::vector<MountEntry>& entries) {
    const MountEntry* holder = holder_of(real, entries);
    if (holder == nullptr || !fs::isabs(holder->root))
        return std::nullopt;
    std::string source = holder->root == "/" ? std::string() : holder->root;
    source.append(real, holder->point == "/" ? 0 : holder->point.size());
    return Shown{holder->device, source.empty() ? std::string(1, '/') : fs::normpath(source)};
}

// The device of the file system that the path `path` (links followed) lies on, when it can be
// examined.
std::optional<dev_t> device_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether the folder `inner` shows lies in (or is) the folder `outer` shows, on one file system.
bool shown_within(const std::optional<Shown>& inner, const std::optional<Shown>& outer) {
    return inner && outer && inner->device == outer->device && fs::is_within(inner->source, outer->source);
}

// Why the root (resolved `real_root`, named `root`) may not take a restore by the layers of the
// file system it lies on, when that is made of folders of others (an overlay) and is not the
// running root's own file system: a layer that this system does not show, a layer that is the
// running root seen in any way, or one that the running root's own file system is made of too.
std::optional<std::string> layer_refusal(const std::string& real_root, const std::string& root,
                                         const std::vector<MountEntry>& entries) {
    const MountEntry* running = holder_of("/", entries);
    const MountEntry* held = holder_of(real_root, entries);
    // The running root's own file system (a bind of a folder of it too) is judged by what it shows.
    if (held == nullptr || held == running || (running != nullptr && held->device == running->device))
        return std::nullopt;
    const std::optional<Shown> running_shown = shown_at("/", entries);
    const std::vector<Layer> running_layers = running ? layers_of(*running) : std::vector<Layer>{};
    const std::string head = "root path " + root + " lies on the file system mounted at " + held->point + ", whose ";
    for (const Layer& layer : layers_of(*held)) {
        if (!fs::isabs(layer.folder) || !fs::isdir(layer.folder))
            return head + layer.kind + " layer '" + layer.folder +
                   "' this system does not show (an overlay made outside this root?): a restore could not tell "
                   "whether it writes onto the running system; nothing is restored";
        const std::string real = fs::realpath(layer.folder);
        if (real == "/" || same_file(layer.folder, "/") || shown_within(running_shown, shown_at(real, entries)))
            return head + layer.kind + " layer " + layer.folder +
                   " is the running system's root: a restore never writes onto the running system; nothing is "
                   "restored";
        for (const Layer& own : running_layers)
            if (own.folder == layer.folder || same_file(own.folder, layer.folder))
                return head + layer.kind + " layer " + layer.folder +
                       " is a layer of the running system's root too: a restore never writes onto the running "
                       "system; nothing is restored";
    }
    return std::nullopt;
}

// Whether the mount points of the running system's fstab (`fstab`, octal escapes decoded) include
// `point`; false when the file cannot be read.
bool fstab_places(const std::string& fstab, const std::string& point) {
    std::string text;
    try {
        text = fs::read_file(fstab);
    } catch (const fs::OsError&) {
        return false;
    }
    for (const std::string& line : text::splitlines(text)) {
        const std::vector<std::string> fields = text::split(line);
        if (fields.size() < 2 || fields[0].starts_with('#'))
            continue;
        const std::optional<std::string> file = unescape_path_field(fields[1]);
        if (file && fs::normpath(*file) == point)
            return true;
    }
    return false;
}

// Whether the folder `folder` is a mount point of a file system other than its parent folder's
// that the running system's fstab does not place there: a disk mounted there for the restore (the
// SUSE initramfs mounts the root at /root), not the running system's own folder.
bool foreign_mount(const std::string& folder, const std::vector<MountEntry>& entries, const std::string& fstab) {
    const MountEntry* here = holder_of(folder, entries);
    const MountEntry* parent = holder_of(fs::dirname(folder), entries);
    return here != nullptr && here->point == folder && parent != nullptr && here->device != parent->device &&
           !fstab_places(fstab, folder);
}

// Why the root (named `root`, showing `root_shown`) may not take a restore because it is a folder
// that the running system keeps, as the running system shows that folder (a bind of /usr is /usr;
// another disk mounted below /run is not): one of the guard's system trees or a folder in one on
// the tree's own file system, or one of the tool's or the users' folders (unless a disk other
// than the running system's is mounted there: foreign_mount).
std::optional<std::string> kept_refusal(const std::string& root, const std::optional<Shown>& root_shown,
                                        const std::vector<MountEntry>& entries, const std::string& fstab) {
    const auto judge = [&](std::string_view folder, bool tree) -> std::optional<std::string> {
        const std::string name(folder);
        if (!fs::isdir(name) || (!tree && foreign_mount(fs::realpath(name), entries, fstab)))
            return std::nullopt;
        const std::optional<Shown> shown = shown_at(fs::realpath(name), entries);
        const bool kept =
            tree ? shown_within(root_shown, shown)
                 : root_shown && shown && root_shown->device == shown->device && root_shown->source == shown->source;
        if (!kept)
            return std::nullopt;
        return "root path " + root + " is the running system's folder " + name +
               " or lies in it (seen through a link or a bind mount too): a restore never writes into the running "
               "system; name the folder where the system disk is mounted; nothing is restored";
    };
    for (std::string_view tree : guard::SYSTEM_TREES)
        if (std::optional<std::string> line = judge(tree, true))
            return line;
    for (std::string_view folder : guard::TOOL_FOLDERS)
        if (std::optional<std::string> line = judge(folder, false))
            return line;
    for (std::string_view folder : guard::USER_FOLDERS)
        if (std::optional<std::string> line = judge(folder, false))
            return line;
    return std::nullopt;
}

// Why the store (resolved `real_store`, named `store`) may lie inside the root (resolved
// `real_root`, named `root`) at a place that the mount table cannot show, so that the restore
// could not keep it out of the copy: the store is on the root's file system (by device) while the
// table shows a mount that holds the one and none that holds the other (a folder of the file
// system mounted outside this system's view, as inside a chroot; where neither shows, both lie on
// that one and their paths tell); or no mount holds the store while a mount below the root shows
// a folder of the store's file system.
std::optional<std::string> place_refusal(const std::string& real_root, const std::string& real_store,
                                         const std::string& root, const std::string& store,
                                         const std::optional<Shown>& root_shown,
                                         const std::optional<Shown>& store_shown,
                                         const std::vector<MountEntry>& entries) {
    const std::optional<dev_t> device = device_of(real_store);
    if (!device)
        return std::nullopt;
    std::string on;
    std::string unseen;
    if (device == device_of(real_root) && root_shown.has_value() != store_shown.has_value()) {
        on = "of the root";
        unseen = root_shown ? "the store path " + store : "the root path " + root;
    } else if (!store_shown) {
        for (const MountEntry& entry : entries)
            if (entry.point != real_root && fs::is_within(entry.point, real_root) && device_of(entry.point) == device) {
                on = "mounted at " + entry.point;
                unseen = "the store path " + store;
                break;
            }
    }
    if (on.empty())
        return std::nullopt;
    return "store path " + store + " may lie inside the root path " + root +
           " under another name: it is on the file system " + on + ", and the mount table shows no mount that holds " +
           unseen +
           " (a file system mounted outside this system's view, as inside a chroot), so its place inside the root "
           "cannot be found: the restore could not keep it out of what it deletes; name it as it lies below " +
           root + "; nothing is restored";
}

}  // namespace

std::optional<std::string> refusal(const std::string& root, const std::string& store, const std::string& mountinfo,
                                   const std::string& fstab) {
    const std::string real_root = fs::realpath(root);
    const std::string real_store = fs::realpath(store);
    std::vector<MountEntry> entries;
    try {
        entries = mount_entries(mountinfo);
    } catch (const fs::OsError& e) {
        // Without it a second mount of the running system's disk would pass unseen.
        return std::string("the mount table can not be read (") + e.what() +
               "): a restore needs it to tell the running system from the root path " + root + "; nothing is restored";
    }
    const std::optional<Shown> root_shown = shown_at(real_root, entries);
    const std::optional<Shown> store_shown = shown_at(real_store, entries);
    if (real_root == "/" || same_file(real_root, "/") || shown_within(shown_at("/", entries), root_shown))
        return "root path " + root +
               " is the running system's root (seen again through a link, a bind mount or a second mount of its "
               "file system): a restore never writes onto the running system; name the folder where the system "
               "disk is mounted; nothing is restored";
    if (std::optional<std::string> layers = layer_refusal(real_root, root, entries))
        return layers;
    if (std::optional<std::string> kept = kept_refusal(root, root_shown, entries, fstab))
        return kept;
    if (fs::is_within(real_root, real_store) || same_file(real_root, real_store) ||
        shown_within(root_shown, store_shown))
        return "root path " + root + " is the store path " + store +
               " or lies inside it: a restore would copy the backup into itself; nothing is restored";
    if (!fs::is_within(real_store, real_root) && shown_within(store_shown, root_shown))
        return "store path " + store + " is a second view of the root path " + root +
               " (a bind mount or a second mount of its file system): the restore could not keep it out of what "
               "it deletes; name the store below " +
               root + " or a store on another disk; nothing is restored";
    return place_refusal(real_root, real_store, root, store, root_shown, store_shown, entries);
}

}  // namespace vx::base::restore_target
