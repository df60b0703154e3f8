#include "base/folder_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/mount_points.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace vx::base::guard {

namespace {

constexpr std::string_view kRpmDatabase = "/var/lib/rpm";
constexpr std::string_view kDpkgInfo = "/var/lib/dpkg/info";

bool has_rpm_database() {
    for (const char* name : {"Packages", "Packages.db", "rpmdb.sqlite"})
        if (fs::isfile(fs::join(kRpmDatabase, name)))
            return true;
    return false;
}

void add_lines(const std::string& text, std::vector<std::string>& paths) {
    for (const std::string& line : text::split(text, "\n"))
        if (line.size() > 1 && line[0] == '/' && line != "/.")
            paths.push_back(fs::normpath(line));
}

std::vector<std::string> host_owned_paths() {
    std::vector<std::string> paths;
    if (has_rpm_database()) {
        process::Options options;
        options.timeout = std::chrono::minutes(10);
        const process::Result files = process::run({"rpm", "-qa", "--qf", "[%{FILENAMES}\n]"}, options);
        if (!files.ok()) {
            const std::vector<std::string> err = text::splitlines(files.err);
            throw std::runtime_error("can not list the files of the installed rpm packages: " +
                                     (err.empty() ? files.start_error : err.back()));
        }
        add_lines(files.out, paths);
    }
    if (fs::isdir(kDpkgInfo))
        for (const std::string& name : fs::listdir(kDpkgInfo))
            if (name.ends_with(".list"))
                add_lines(fs::read_file(fs::join(kDpkgInfo, name)), paths);
    return paths;
}

std::vector<std::string> resolved_all(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    for (const std::string& folder : folders)
        if (fs::isabs(folder))
            out.push_back(fs::realpath(folder));
    return out;
}

// `path` (which lies in `folder`) relative to it; "" for the folder itself.
std::string relative_to(const std::string& path, const std::string& folder) {
    if (path == folder)
        return "";
    return folder == "/" ? path.substr(1) : path.substr(folder.size() + 1);
}

std::string below(const std::string& folder, const std::string& relative) {
    if (relative.empty())
        return folder;
    return folder == "/" ? "/" + relative : folder + "/" + relative;
}

// The other places where the table shows the folder at `real`: the mount that shows `real` (the
// last, deepest one) shows some folder of its file system (its root and what follows); every other
// mount of that device whose root holds that folder shows it too.
std::vector<std::string> names_in_mount_table(const std::string& real, const std::vector<MountEntry>& entries) {
    const MountEntry* shown = mount_showing(real, entries);
    std::vector<std::string> names;
    if (shown == nullptr || !fs::isabs(shown->root))
        return names;
    const std::string source = below(shown->root, relative_to(real, shown->point));
    for (const MountEntry& entry : entries) {
        if (&entry == shown || entry.device != shown->device || !fs::is_within(source, entry.root))
            continue;
        std::string name = below(entry.point, relative_to(source, entry.root));
        if (name != real && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

// Every folder of `watched` and every folder above one that is the directory `id`, but `real`.
std::vector<std::string> names_by_inode(const std::string& real, const remover::FileId& id,
                                        const std::vector<std::string>& watched) {
    std::vector<std::string> names;
    for (const std::string& folder : watched) {
        for (std::string name = fs::normpath(folder); fs::isabs(name); name = fs::dirname(name)) {
            struct stat st {};
            if (name != real && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == id.dev &&
                st.st_ino == id.ino && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
            if (name == "/")
                break;
        }
    }
    return names;
}

// The folders of this view that are the directory `id` at `real` by device and inode, found where
// the mount that shows `real` says it lies in its file system: that place (the mount's root and
// what follows) and each tail of it. The root of this view may be a folder of that file system
// that the mount table shows no mount of (a chroot, a container): a bind of its /var/lib is
// listed with the root "/<root's folder>/var/lib", and shows /var/lib all the same.
std::vector<std::string> names_by_source(const std::string& real, const remover::FileId& id,
                                         const std::vector<MountEntry>& entries) {
    std::vector<std::string> names;
    const MountEntry* shown = mount_showing(real, entries);
    if (shown == nullptr || !fs::isabs(shown->root))
        return names;
    const std::string source = below(shown->root, relative_to(real, shown->point));
    for (std::size_t at = 0; at != std::string::npos && at + 1 < source.size(); at = source.find('/', at + 1)) {
        const std::string name = source.substr(at);
        struct stat st {};
        if (name != real && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == id.dev &&
            st.st_ino == id.ino && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

// Why a folder may not be emptied, found under one of its names: the rule, and how that name was
// reached from the folder held ("<path> shows <name> again, ...", "<path> is <folder> through the
// upper layer ...").
struct Finding {
    std::string rule;
    std::vector<std::string> hops;
};

std::string finding_text(const Finding& finding) {
    if (finding.hops.empty())
        return finding.rule;
    std::string out = finding.rule + " (";
    for (std::size_t i = 0; i < finding.hops.size(); ++i)
        out += (i ? ", and " : "") + finding.hops[i];
    return out + ": name a folder of its own)";
}

// Overlays stack at most two deep; with binds between them a few more names are reached.
constexpr int kMaxHops = 8;

struct Judging {
    const Judge& judge;
    const std::vector<std::string>& watched;
    const std::vector<MountEntry>& entries;
    std::vector<std::string> seen;
};

// The device of the file system the root folder lies on, "major:minor" as the mount table writes it.
std::string root_device() {
    struct stat st {};
    if (::stat("/", &st) != 0)
        return "";
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

std::optional<remover::FileId> folder_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return remover::FileId{st.st_dev, st.st_ino};
}

// Judges the folder at the real path `path` (`id` its device and inode where it exists) and every
// other name the host shows it by: the same folder elsewhere in the mount table or by inode among
// the watched folders, and, when it lies on a file system made of folders (an overlay), the
// folder at its place in each layer, the upper layers first (they take what is written and lose
// what is removed). A layer is judged by the folder its name leads to now; one whose name is no
// absolute path, leads to no folder here or passes through a link can not be judged and refuses,
// except on the root file system itself, whose layers often lie in a view this one does not
// share (a container's or a sandbox's). Each name reached is judged once.
std::optional<Finding> judge_names(const std::string& path, const std::optional<remover::FileId>& id, Judging& j,
                                   int hops) {
    if (std::find(j.seen.begin(), j.seen.end(), path) != j.seen.end())
        return std::nullopt;
    j.seen.push_back(path);
    if (std::optional<std::string> rule = j.judge(path))
        return Finding{std::move(*rule), {}};
    const auto through = [&](std::optional<Finding> found, std::string hop) {
        if (found)
            found->hops.insert(found->hops.begin(), std::move(hop));
        return found;
    };
    if (hops >= kMaxHops)
        return Finding{"lies on file systems stacked too deep to be judged", {}};
    std::vector<std::string> others = names_in_mount_table(path, j.entries);
    if (id) {
        std::vector<std::string> same = names_by_inode(path, *id, j.watched);
        for (std::string& name : names_by_source(path, *id, j.entries))
            same.push_back(std::move(name));
        for (std::string& name : same)
            if (std::find(others.begin(), others.end(), name) == others.end())
                others.push_back(std::move(name));
    }
    for (const std::string& name : others)
        if (std::optional<Finding> found =
                through(judge_names(name, folder_id(name), j, hops + 1),
                        path + " shows " + name + " again, through a bind mount or a second mount of its file system"))
            return found;
    const MountEntry* shown = mount_showing(path, j.entries);
    if (shown == nullptr)
        return std::nullopt;
    const bool root_fs = shown->device == root_device();
    const std::string source = below(fs::isabs(shown->root) ? shown->root : "/", relative_to(path, shown->point));
    std::vector<Layer> layers = layers_of(*shown);
    std::stable_partition(layers.begin(), layers.end(), [](const Layer& l) { return l.kind == "upper"; });
    for (const Layer& layer : layers) {
        const std::string named =
            "the " + layer.kind + " layer " + layer.folder + " of the file system mounted at " + shown->point;
        if (!fs::isabs(layer.folder)) {
            if (root_fs)
                continue;
            return Finding{"lies on " + named + ", which is no absolute path and can not be judged", {}};
        }
        const LayerPlace place = place_of(layer);
        if (!place.real) {
            if (root_fs)
                continue;
            return Finding{"lies on " + named +
                               ", which leads to no folder here (moved or removed since the overlay was mounted, or "
                               "named outside this root, as by an overlay made outside a chroot) and can not be "
                               "judged",
                           {}};
        }
        const std::string folder = fs::realpath(below(*place.real, relative_to(source, "/")));
        if (std::optional<Finding> found = through(judge_names(folder, folder_id(folder), j, hops + 1),
                                                   path + " is " + folder + " through " + named))
            return found;
        if (!place.link.empty() && !root_fs)
            return Finding{"lies on " + named + ", which is named through the link " + place.link +
                               ", which may lead elsewhere now than when the overlay was mounted, and can not be "
                               "judged (mount the overlay by the layer's real path)",
                           {}};
    }
    return std::nullopt;
}

std::optional<std::string> read_below(int dirfd, std::string_view relative) {
    const Fd fd(remover::open_below(dirfd, relative, O_RDONLY));
    if (!fd.valid())
        return std::nullopt;
    struct stat st {};
    std::string content;
    bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    char chunk[8192];
    while (ok) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    return ok ? std::optional<std::string>(std::move(content)) : std::nullopt;
}

// Whether the [backup] store_path of a configuration leads to the store at the real path `real`
// (and, where known, to its device and inode).
bool names_store(const std::string& content, const std::string& origin, const std::string& real,
                 const remover::FileId* id) {
    try {
        ini::ConfigParser parser;
        parser.read_string(content, origin);
        const std::string named = text::strip(parser.get("backup", "store_path", ""));
        if (!fs::isabs(named) || fs::realpath(named) != real)
            return false;
        struct stat st {};
        return id == nullptr || (::stat(named.c_str(), &st) == 0 && st.st_dev == id->dev && st.st_ino == id->ino);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::vector<std::string> solver_work_roots() {
    std::vector<std::string> roots(SOLVER_WORK_ROOTS.begin(), SOLVER_WORK_ROOTS.end());
    for (std::string_view root : SOLVER_WORK_ROOTS) {
        std::string real = fs::realpath(root);
        if (real != "/" && std::find(roots.begin(), roots.end(), real) == roots.end())
            roots.push_back(std::move(real));
    }
    return roots;
}

bool HeldFolder::named_by(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == id_.dev && st.st_ino == id_.ino;
}

Holding hold(const std::string& real, const Judge& judge, const std::vector<std::string>& watched,
             const std::string& mountinfo) {
    Holding out;
    const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        out.refusal =
            std::string("can not be opened as a folder without following a link (") + std::strerror(errno) + ")";
        return out;
    }
    struct stat opened {};
    struct stat named {};
    const bool same = ::fstat(fd, &opened) == 0 && ::lstat(real.c_str(), &named) == 0 &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    HeldFolder folder(fd, real, {opened.st_dev, opened.st_ino});
    if (!same) {
        out.refusal = "changed while it was judged: run again";
        return out;
    }
    std::vector<MountEntry> entries;
    try {
        entries = mount_entries(mountinfo);
    } catch (const fs::OsError& e) {
        if (const std::optional<std::string> rule = judge(real)) {
            out.refusal = *rule;
            return out;
        }
        out.refusal = std::string("can not be held against the mount table (") + e.what() + ")";
        return out;
    }
    Judging judging{judge, watched, entries, {}};
    if (const std::optional<Finding> found = judge_names(real, folder.id(), judging, 0)) {
        out.refusal = finding_text(*found);
        return out;
    }
    out.folder = std::move(folder);
    return out;
}

Holding hold(const std::string& real, const Rules& rules) {
    std::vector<std::string> watched{"/"};
    watched.insert(watched.end(), SYSTEM_TREES.begin(), SYSTEM_TREES.end());
    watched.insert(watched.end(), TOOL_FOLDERS.begin(), TOOL_FOLDERS.end());
    watched.insert(watched.end(), USER_FOLDERS.begin(), USER_FOLDERS.end());
    for (const std::string& folder : rules.backup_folders)
        if (fs::isabs(folder))
            watched.push_back(fs::realpath(folder));
    return hold(
        real, [&](const std::string& path) { return refusal(path, rules); }, watched, rules.mountinfo);
}

OwnedPaths::OwnedPaths(std::vector<std::string> paths) : paths_(std::move(paths)) {
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
}

const OwnedPaths& OwnedPaths::host() {
    static const OwnedPaths owned(host_owned_paths());
    return owned;
}

std::optional<std::string> OwnedPaths::within(std::string_view folder) const {
    if (folder == "/")
        return paths_.empty() ? std::nullopt : std::optional<std::string>(paths_.front());
    // Every path that begins with folder + "/" sorts right after the folder's own text.
    const auto at = std::lower_bound(paths_.begin(), paths_.end(), folder);
    for (auto it = at; it != paths_.end() && it->starts_with(folder); ++it)
        if (it->size() == folder.size() || (*it)[folder.size()] == '/')
            return *it;
    return std::nullopt;
}

std::optional<std::string> refusal(const std::string& real, const Rules& rules) {
    if (real == "/")
        return "is the root folder";
    const std::vector<std::string> excluded = resolved_all(rules.excluded_folders);
    for (const std::string& folder : resolved_all(rules.backup_folders)) {
        if (real == folder)
            return "is the backup folder " + folder;
        if (fs::is_within(folder, real))
            return "holds the backup folder " + folder;
        if (fs::is_within(real, folder) && std::none_of(excluded.begin(), excluded.end(),
                                                        [&](const std::string& e) { return fs::is_within(real, e); }))
            return "lies inside the backup folder " + folder;
    }
    for (std::string_view tree : SYSTEM_TREES)
        if (fs::is_within(real, tree))
            return std::string(real == tree ? "is" : "lies inside") + " the system folder " + std::string(tree);
    for (std::string_view folder : TOOL_FOLDERS)
        if (fs::is_within(folder, real))
            return std::string(real == folder ? "is" : "holds") + " the tool's folder " + std::string(folder);
    for (std::string_view folder : USER_FOLDERS)
        if (fs::is_within(folder, real))
            return std::string(real == folder ? "is" : "holds") + " the users' folder " + std::string(folder);
    // A database or mount table that cannot be read refuses: no answer is never a pass.
    try {
        const OwnedPaths& owned = rules.owned != nullptr ? *rules.owned : OwnedPaths::host();
        if (const std::optional<std::string> path = owned.within(real))
            return *path == real ? "is owned by an installed package"
                                 : "holds " + *path + ", owned by an installed package";
    } catch (const std::exception& e) {
        return std::string("can not be held against the installed packages (") + e.what() + ")";
    }
    std::vector<std::string> points;
    try {
        points = mount_table(rules.mountinfo);
    } catch (const fs::OsError& e) {
        return std::string("can not be held against the mount table (") + e.what() + ")";
    }
    for (const std::string& point : points)
        if (point != real && fs::is_within(point, real) &&
            std::find(rules.own_mounts.begin(), rules.own_mounts.end(), point) == rules.own_mounts.end())
            return "holds the mount point " + point;
    return std::nullopt;
}

std::string refusal_line(std::string_view setting, std::string_view value, std::string_view file, std::string_view real,
                         std::string_view rule) {
    return std::string(setting) + " = " + std::string(value) + " in " + std::string(file) + " resolves to " +
           std::string(real) + ", which " + std::string(rule) + "; nothing is removed";
}

std::optional<std::string> unremovable_refusal(const HeldFolder& folder) {
    const std::optional<std::string> entry = remover::unremovable_entry(folder.fd(), folder.path());
    if (!entry)
        return std::nullopt;
    return "holds " + *entry +
           ", which its emptying cannot remove: clear the flag (chattr -i -a) or mend the entry, or name another "
           "folder";
}

bool holds_entries(const std::string& folder) {
    if (!fs::isdir(folder))
        return false;
    for (const std::string& name : fs::listdir(folder)) {
        // The empty lost+found of a file system made for the folder holds nothing of anyone's.
        const std::string entry = fs::join(folder, name);
        struct stat st {};
        if (name == "lost+found" && ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            fs::listdir(entry).empty())
            continue;
        return true;
    }
    return false;
}

bool holds_entries(const HeldFolder& folder) {
    for (const std::string& name : remover::names(folder.fd())) {
        if (name == "lost+found") {
            const Fd fd(remover::open_below(folder.fd(), name, O_RDONLY | O_DIRECTORY));
            if (fd.valid()) {
                bool empty = false;
                try {
                    empty = remover::names(fd.get()).empty();
                } catch (const fs::OsError&) {
                }
                if (empty)
                    continue;
            }
        }
        return true;
    }
    return false;
}

bool holds_backup_of(const std::string& store, std::string_view conf) {
    const std::string copy = fs::join(store, text::lstrip(std::string(conf), "/"));
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    try {
        return names_store(fs::read_file(copy), copy, fs::realpath(store), nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

bool holds_backup_of(const HeldFolder& store, std::string_view conf) {
    const std::string relative = text::lstrip(std::string(conf), "/");
    const std::optional<std::string> content = read_below(store.fd(), relative);
    return content && names_store(*content, fs::join(store.path(), relative), store.path(), &store.id());
}

void mark_store(const std::string& store, std::string_view conf) {
    const std::string source(conf);
    const std::string copy = fs::join(store, text::lstrip(source, "/"));
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        throw fs::OsError(errno, source);
    fs::makedirs(fs::dirname(copy), 0755, true);
    fs::write_file_atomic(copy, fs::read_file(source), st.st_mode & 07777);
}

}  // namespace vx::base::guard
