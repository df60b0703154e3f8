#include "base/store_owner.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/mount_points.hpp"
#include "base/tree_record.hpp"

namespace vx::base::store_owner {

namespace {

std::string owner_of(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return fmt::format("{}, uid {}", found->pw_name, uid);
    return fmt::format("uid {} (no user of that number here)", uid);
}

// One entry on the way: its path and what it is to the store, for the line ("the folder" /data
// " above the store /data/bk"); with `one_name`, it must be a regular file of one name (a hard
// link is as much the other name's).
struct Step {
    std::string path;
    std::string what;
    std::string where = {};
    bool one_name = false;
};

// What a refusal says is at stake in the entries judged, and how it ends.
struct Stake {
    // Why an entry another user can change matters.
    std::string_view risk;
    // What follows the fix ("" or ", or ...; nothing was changed").
    std::string_view tail;
    // What an entry that can not be examined decides.
    std::string_view examined;
};

constexpr Stake kStore{
    "another user could change the backup in it, and a restore would put that onto the system",
    ", or name another store; nothing was changed",
    "whether only root can change the backup decides whether it may be trusted; nothing was changed"};

constexpr Stake kTree{
    "another user could have changed the new system in it, and the switch would make that the "
    "next root",
    "", "whether only root can change the new system decides whether it may be trusted"};

std::string fix(const Step& step, const std::string& fault, const Stake& stake, bool names = false) {
    const std::string remedy =
        names ? fmt::format("make it a file of one name (remove its other names: find / -xdev -samefile {})", step.path)
              : fmt::format("make it root's and writable by root alone (chown root:root {}; chmod go-w {})", step.path,
                            step.path);
    return fmt::format("{} {}{} {}: {}; {}{}", step.what, step.path, step.where, fault, stake.risk, remedy, stake.tail);
}

// Judges the entries of `steps` in order, each one the folder of the next: every entry must be
// root's, and none writable by its group or by others but a folder whose sticky bit is set (its
// next entry, root's too, can then be renamed by no one else). The last entry may be absent when
// `last_optional`; any other missing entry is refused.
std::optional<std::string> judge_steps(const std::vector<Step>& steps, bool last_optional,
                                       const Stake& stake = kStore) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const bool last = i + 1 == steps.size();
        struct stat st {};
        if (::lstat(step.path.c_str(), &st) != 0) {
            const int err = errno;
            if (last && last_optional && (err == ENOENT || err == ENOTDIR))
                return std::nullopt;
            return fmt::format("{} {}{} can not be examined ({}): {}", step.what, step.path, step.where,
                               std::strerror(err), stake.examined);
        }
        const unsigned mode = st.st_mode & 07777;
        // The tool runs as root; a run as another user (a test's) trusts that user's own files
        // too, as sshd trusts the user's.
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return fix(step, fmt::format("is owned by {}, mode {:04o}", owner_of(st.st_uid), mode), stake);
        if (step.one_name && (!S_ISREG(st.st_mode) || st.st_nlink != 1))
            return fix(step,
                       S_ISREG(st.st_mode)
                           ? fmt::format("has {} links (owner {}, mode {:04o})", st.st_nlink, owner_of(st.st_uid), mode)
                           : fmt::format("is no regular file (owner {}, mode {:04o})", owner_of(st.st_uid), mode),
                       stake, S_ISREG(st.st_mode));
        // A link's own mode means nothing: only its folder decides who may replace it.
        if (S_ISLNK(st.st_mode) || (mode & 022) == 0 || (!last && S_ISDIR(st.st_mode) && (mode & S_ISVTX)))
            continue;
        const char* who = (mode & 022) == 022 ? "its group and other users"
                          : (mode & 020)      ? "its group"
                                              : "other users";
        return fix(step, fmt::format("is writable by {} (owner {}, mode {:04o})", who, owner_of(st.st_uid), mode),
                   stake);
    }
    return std::nullopt;
}

// "/", each folder below it, then `real` itself as `last` (its line's `last_where`), the
// folders named "the folder" with `where`.
std::vector<Step> chain_to(const std::string& real, const std::string& where, const std::string& last,
                           const std::string& last_where) {
    if (real == "/")
        return {{"/", last, last_where}};
    std::vector<Step> chain{{"/", "the folder", where}};
    for (std::size_t at = real.find('/', 1); at != std::string::npos; at = real.find('/', at + 1))
        chain.push_back({real.substr(0, at), "the folder", where});
    chain.push_back({real, last, last_where});
    return chain;
}

std::optional<std::string> read_line(const std::string& path) {
    try {
        std::string text = fs::read_file(path);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The loop devices that the block device at the sysfs folder `block` stands on: itself, the
// whole device of a partition, and each device a mapped or assembled one is made of (its
// slaves), followed down; each as its name and the image file behind it.
struct LoopImage {
    std::string loop;
    std::string image;
};
void loops_below(const std::string& block, int depth, std::vector<LoopImage>& out) {
    if (depth > 8 || !fs::isdir(block))
        return;
    const std::string real = fs::realpath(block);
    if (const std::optional<std::string> image = read_line(fs::join(real, "loop/backing_file"))) {
        const LoopImage found{fs::basename(real), *image};
        if (std::none_of(out.begin(), out.end(), [&](const LoopImage& l) { return l.loop == found.loop; }))
            out.push_back(found);
    }
    if (fs::exists(fs::join(real, "partition")))
        loops_below(fs::dirname(real), depth + 1, out);
    const std::string slaves = fs::join(real, "slaves");
    if (fs::isdir(slaves)) {
        try {
            for (const std::string& name : fs::listdir(slaves))
                loops_below(fs::join(slaves, name), depth + 1, out);
        } catch (const fs::OsError&) {
        }
    }
}

// The sysfs folder of the block device that holds the file system `real` lies on: by its
// device number, else (a file system whose number is none of a block device, as btrfs gives)
// by the /dev node the mount table names as the source of the mount that holds it.
std::optional<std::string> block_of(const std::string& real, const Sources& sources) {
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0)
        return std::nullopt;
    const std::string by_number = fmt::format("{}/dev/block/{}:{}", sources.sysfs, major(st.st_dev), minor(st.st_dev));
    if (fs::isdir(by_number))
        return by_number;
    std::vector<MountEntry> entries;
    try {
        entries = mount_entries(sources.mountinfo);
    } catch (const fs::OsError&) {
        return std::nullopt;
    }
    const MountEntry* holder = nullptr;
    for (const MountEntry& entry : entries)
        if (fs::is_within(real, entry.point) && (holder == nullptr || entry.point.size() >= holder->point.size()))
            holder = &entry;
    if (holder == nullptr || !holder->source.starts_with("/dev/"))
        return std::nullopt;
    const std::string by_name =
        fmt::format("{}/class/block/{}", sources.sysfs, fs::basename(fs::realpath(holder->source)));
    return fs::isdir(by_name) ? std::optional<std::string>(by_name) : std::nullopt;
}

// Why what backs the file system of `real` (the store, or an image file behind it) is not root's
// alone: each image file behind a loop device it stands on, with every folder above it, judged
// as the store is, and what backs the image's own file system in turn.
std::optional<std::string> backing_refusal(const std::string& real, const std::string& store, const Sources& sources,
                                           int depth) {
    const std::optional<std::string> block = block_of(real, sources);
    if (!block || depth > 4)
        return std::nullopt;
    std::vector<LoopImage> loops;
    loops_below(*block, 0, loops);
    for (const LoopImage& loop : loops) {
        const std::string where = " of the loop device /dev/" + loop.loop + " that holds the store " + store;
        if (std::optional<std::string> refused =
                judge_steps(chain_to(loop.image, " above the image " + loop.image + where, "the image", where), false))
            return refused;
        if (std::optional<std::string> refused = backing_refusal(loop.image, store, sources, depth + 1))
            return refused;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const std::string& store) {
    return refusal(store, Sources{});
}

std::optional<std::string> refusal(const std::string& store, const Sources& sources) {
    const std::string real = fs::realpath(store);
    const std::string shown = real == store ? real : store + " (" + real + ")";
    const std::string above = " above the store " + shown;
    const std::string of = " of the store " + shown;
    // "/", each folder below it, then the store.
    if (std::optional<std::string> refused = judge_steps(chain_to(real, above, "the store folder", ""), false))
        return refused;
    const auto inside = [&](const std::string& relative) {
        return real == "/" ? "/" + relative : real + "/" + relative;
    };
    if (std::optional<std::string> refused =
            judge_steps({{inside(".backup-complete"), "the completion record", of}}, true))
        return refused;
    for (const char* tool : {"pev", "kiv"}) {
        const std::vector<Step> way{{inside("etc"), "the folder", of},
                                    {inside(fmt::format("etc/{}", tool)), "the folder", of},
                                    {inside(fmt::format("etc/{0}/{0}.conf", tool)), "the backup mark", of}};
        // Judged as far as it exists: a store without this tool's mark has nothing more to judge.
        std::vector<Step> present;
        for (const Step& step : way) {
            struct stat st {};
            present.push_back(step);
            if (::lstat(step.path.c_str(), &st) != 0)
                break;
        }
        if (std::optional<std::string> refused = judge_steps(present, true))
            return refused;
    }
    return backing_refusal(real, shown, sources, 0);
}

std::optional<std::string> tree_refusal(std::string_view what, const std::string& tree) {
    const std::string real = fs::realpath(tree);
    const std::string shown = real == tree ? real : tree + " (" + real + ")";
    const std::string of = fmt::format(" of {} {}", what, shown);
    if (std::optional<std::string> refused =
            judge_steps(chain_to(real, fmt::format(" above {} {}", what, shown), std::string(what), ""), false, kTree))
        return refused;
    return judge_steps({{fs::join(real, std::string(tree_record::kName)), "the completion record", of, true}}, true,
                       kTree);
}

}  // namespace vx::base::store_owner
