/*
 * Compares the looks taken at a backup's listed paths with fresh lstat results, sorts the
 * differences into HostChanges, and turns those lists into notes and log lines. copy_changed_again
 * does the sorting: it finds the changed paths, picks the files the store has room for, copies
 * them in one call, then looks again to tell torn files from good ones. The text functions only
 * read the finished HostChanges. The one state kept between calls is the note in note_slot, which
 * is stored and fetched separately from the copy.
 */
#include "common/host_changes.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/disk_usage.hpp"
#include "common/store_copy.hpp"

namespace vx::common {

namespace {

// "/boot/grub" gives "/boot"; "/boot" and a name without a slash both give "/".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string plural(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "A, B, C and N more; the full list is in LOG".
std::string named(const std::vector<const std::vector<std::string>*>& lists, const std::string& log_file) {
    // At most three names are shown, but the loop runs on to count all of them: five paths give
    // "A, B, C and 2 more".
    constexpr std::size_t kShown = 3;
    std::string text;
    std::size_t shown = 0, all = 0;
    for (const std::vector<std::string>* list : lists)
        for (const std::string& path : *list) {
            ++all;
            if (shown == kShown)
                continue;
            text += (shown ? ", " : "") + path;
            ++shown;
        }
    if (all > shown)
        text += " and " + std::to_string(all - shown) + " more";
    return text + "; the full list is in " + log_file;
}

}  // namespace

// The values are listed in the order of Look's fields, so reordering that struct means reordering
// this line.
Look look_of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_mode, st.st_nlink, st.st_size, st.st_mtim, st.st_ctim};
}

Look look_at(const std::string& path) {
    struct stat st {};
    // A path with a NUL inside is treated as not seen, because c_str() would end at the NUL and
    // lstat would look at a different, shorter path.
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0)
        return {};
    return look_of(st);
}

// A path seen on one side only counts as different. nlink is not compared, but adding or removing
// a hard link updates ctime, so such a change still shows.
bool same(const Look& a, const Look& b) {
    if (!a.seen || !b.seen)
        return a.seen == b.seen;
    return a.dev == b.dev && a.ino == b.ino && a.mode == b.mode && a.size == b.size && same_time(a.mtime, b.mtime) &&
           same_time(a.ctime, b.ctime);
}

// `listing.paths` and `listing.looks` must run in parallel, since one index serves both. Each
// changed path ends in one list of the result, and what the `own` rule skips appears in none.
std::optional<HostChanges> copy_changed_again(const Listing& listing, const std::vector<std::string>& own,
                                              const AgainRoom& room, const CopyAgain& copy) {
    std::vector<std::string> skipped = own;
    // Writing a file into a folder can change the folder's times, so the folders that directly
    // hold the stage's files are skipped too. Matching is by exact path; folders higher up are
    // still compared.
    for (const std::string& file : own)
        skipped.push_back(folder_of(file));
    HostChanges changes;
    // The changed entries to copy again, with what lstat says of them now.
    std::vector<std::pair<std::size_t, struct stat>> again;
    bool several = false;
    for (std::size_t i = 0; i < listing.paths.size(); ++i) {
        const std::string& path = listing.paths[i];
        struct stat st {};
        // lstat is called here rather than through look_at because the full stat is needed later
        // to work out the room a file takes.
        const bool seen = path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
        const Look now = seen ? look_of(st) : Look{};
        if (same(listing.looks[i], now) || std::find(skipped.begin(), skipped.end(), path) != skipped.end())
            continue;
        if (!seen) {
            // Only an entry that was a folder and still is one keeps its listed entries. A file
            // that became a folder, a folder that became a file, and a path not seen at listing
            // time but present now all go to `again`.
            changes.gone.push_back(path);
        } else if (S_ISDIR(st.st_mode) && listing.looks[i].seen && S_ISDIR(listing.looks[i].mode)) {
            changes.folders.push_back(path);
        } else {
            // Stays false unless a changed file was listed with more than one hard link; the index
            // of names by inode is then not built at all.
            several = several || (S_ISREG(listing.looks[i].mode) && listing.looks[i].nlink > 1);
            again.emplace_back(i, st);
        }
    }
    if (again.empty())
        return changes;
    // Every listed name of a file with several goes with it (rsync -H links only the names one run
    // holds): the names as listed, by the file's listed device and inode.
    std::unordered_map<std::pair<dev_t, ino_t>, std::vector<std::size_t>, FileIdHash> names;
    if (several)
        for (std::size_t i = 0; i < listing.looks.size(); ++i)
            if (const Look& look = listing.looks[i]; look.seen && S_ISREG(look.mode) && look.nlink > 1)
                names[{look.dev, look.ino}].push_back(i);
    // `taken` marks names already handled as part of a group, so a file with two changed names is
    // neither copied nor charged for twice. `is_again` marks the names whose own look differed.
    std::vector<bool> taken(listing.paths.size(), false);
    std::vector<bool> is_again(listing.paths.size(), false);
    for (const auto& entry : again)
        is_again[entry.first] = true;
    // These three vectors are filled together and share one index, which the check after the copy
    // relies on.
    std::vector<std::size_t> copied;  // the paths copied again, in order
    std::vector<Look> before;         // what they were when copied again
    std::vector<bool> changed;        // whether the host changed them during the copy
    // Free room is asked for once, before copying; from then on `spent` tracks what the accepted
    // files will use.
    std::int64_t free = room.free_kib ? room.free_kib() : 0;
    std::int64_t spent = 0;
    for (const auto& [i, st] : again) {
        if (taken[i])
            continue;
        // The changed path comes first, followed by the other listed names of the same inode. The
        // group is accepted or refused as a whole.
        std::vector<std::size_t> group{i};
        const Look& listed = listing.looks[i];
        if (several && listed.seen && S_ISREG(listed.mode) && listed.nlink > 1)
            for (const std::size_t other : names[{listed.dev, listed.ino}])
                if (other != i)
                    group.push_back(other);
        for (const std::size_t member : group)
            taken[member] = true;
        // rsync writes the new copy beside the old one before it renames it over.
        const auto kib = static_cast<std::int64_t>((store_bytes(listing.paths[i], st, room.allocation) + 1023) / 1024);
        // With 5000 KiB free and a reserve of 1000, files of 3000, 1500 and 900 KiB go as follows:
        // the first leaves 2000 and is taken, the second would leave 500 and is refused, the third
        // leaves 1100 and is taken. A refusal therefore does not end the loop.
        if (free - spent - kib < room.reserve_kib) {
            for (const std::size_t member : group)
                changes.no_room.push_back(listing.paths[member]);
            continue;
        }
        spent += kib;
        for (const std::size_t member : group) {
            copied.push_back(member);
            changed.push_back(is_again[member]);
            // The changed path keeps its look from the first pass, so a write between that pass
            // and the copy also counts as torn. The other names are looked at now.
            before.push_back(member == i ? look_of(st) : look_at(listing.paths[member]));
        }
    }
    if (!copied.empty()) {
        std::vector<std::string> paths;
        for (const std::size_t at : copied)
            paths.push_back(listing.paths[at]);
        // A failed copy discards everything gathered so far, including the folders and removed
        // paths.
        if (!copy(paths))
            return std::nullopt;
        for (std::size_t k = 0; k < copied.size(); ++k) {
            const std::string& path = listing.paths[copied[k]];
            // A second difference outweighs the first, so such a file is listed as torn only. A
            // name copied just because it shares an inode, with no change of its own before or
            // since, is not reported.
            if (!same(before[k], look_at(path)))
                changes.torn.push_back(path);
            else if (changed[k])
                changes.copied_again.push_back(path);
        }
    }
    return changes;
}

// The text starts with "; " because it continues another sentence.
std::string changes_note(const HostChanges& changes, const std::string& log_file) {
    if (changes.count() == 0)
        return {};
    std::vector<std::string> parts;
    if (!changes.copied_again.empty())
        parts.push_back(plural(changes.copied_again.size(), "file", "files") + " copied again as it is now");
    if (!changes.folders.empty())
        parts.push_back(plural(changes.folders.size(), "folder", "folders") + " kept with " +
                        (changes.folders.size() == 1 ? "its" : "their") +
                        " listed entries (what was added since is not saved)");
    if (!changes.gone.empty())
        parts.push_back(plural(changes.gone.size(), "path", "paths") + " removed");
    if (!changes.torn.empty())
        parts.push_back(plural(changes.torn.size(), "file", "files") + " torn");
    if (!changes.no_room.empty())
        parts.push_back(plural(changes.no_room.size(), "file", "files") + " not copied again");
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : ", ") + part;
    // Torn files come first, then those without room, so they take the three shown names before
    // the milder changes do.
    return "; the backup holds the host as of its listing, and " + plural(changes.count(), "path", "paths") +
           " changed during the copy: " + joined + " (" +
           named({&changes.torn, &changes.no_room, &changes.copied_again, &changes.folders, &changes.gone}, log_file) +
           ")";
}

std::string torn_note(const HostChanges& changes, const std::string& log_file, std::int64_t reserve_mib) {
    // Past this check at least one of the two lists is non-empty, so the text below always has a
    // subject.
    if (changes.whole())
        return {};
    const auto them = [](std::size_t n) { return std::string(n == 1 ? "it" : "them"); };
    std::string text;
    if (const std::size_t n = changes.torn.size())
        text = plural(n, "file", "files") + " changed while the copy read " + them(n) + " and again while it copied " +
               them(n) + " anew, so the store may hold " + them(n) + " torn";
    if (const std::size_t n = changes.no_room.size())
        text += (text.empty() ? "" : ", and ") + plural(n, "file", "files") + " changed while the copy read " +
                them(n) + " and " + (n == 1 ? "was" : "were") + " not copied anew: the store would keep less than " +
                std::to_string(reserve_mib) + " MiB free";
    return text + " (" + named({&changes.torn, &changes.no_room}, log_file) +
           "): stop what writes to them, or leave them out with exclude_dir, before the backup runs again";
}

// log_change_lines depends on this order: torn and no_room lines must stay ahead of the others.
std::vector<std::string> change_lines(const HostChanges& changes) {
    std::vector<std::string> lines;
    for (const std::string& path : changes.torn)
        lines.push_back("changed during the copy and again while it was copied anew, its copy may be torn: " + path);
    for (const std::string& path : changes.no_room)
        lines.push_back("changed during the copy, not copied anew (the store's room): " + path);
    for (const std::string& path : changes.copied_again)
        lines.push_back("changed during the copy, copied again as it is now: " + path);
    for (const std::string& path : changes.folders)
        lines.push_back("changed during the copy, saved with its listed entries: " + path);
    for (const std::string& path : changes.gone)
        lines.push_back("changed during the copy, removed: " + path);
    return lines;
}

namespace {
// One string for the whole process, made on first use; each new note replaces the last.
std::string& note_slot() {
    static std::string note;
    return note;
}
}  // namespace

void log_change_lines(const HostChanges& changes, const std::function<void(const std::string&)>& error,
                      const std::function<void(const std::string&)>& warning) {
    const std::size_t failed = changes.torn.size() + changes.no_room.size();
    const std::vector<std::string> lines = change_lines(changes);
    for (std::size_t i = 0; i < lines.size(); ++i)
        (i < failed ? error : warning)(lines[i]);
}

void set_copy_changes_note(std::string note) {
    note_slot() = std::move(note);
}

std::string copy_changes_note() {
    return note_slot();
}

}  // namespace vx::common
