// The look again at a backup's listed paths after its copy: what changed is copied again (every
// name of a file with several), within the store's reserve, and what changed during that copy
// too stays torn.
#include "common/host_changes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vx::common {
namespace {

// Appending keeps the file and its names and changes only its size and times, as a program writing
// to it would. The temporary stream is closed at the end of the statement, so the bytes are on
// file when this returns.
void append(const std::string& path, std::size_t bytes) {
    std::ofstream(path, std::ios::app | std::ios::binary) << std::string(bytes, 'g');
}

struct Case {
    // Runs after the listing is taken and before copy_changed_again(), so its changes are those
    // the second look has to find. Empty means nothing happens.
    const char* name;
    // The host changed after the listing, and while the paths were copied again.
    std::function<void(const test::TempDir&)> during_copy;
    // Runs inside the copy callback, so a change made here comes after the file was chosen for
    // copying again. That is what makes a path torn.
    std::function<void(const test::TempDir&)> during_copy_again;
    std::int64_t free_kib;            // the store's free KiB when it copies again (reserve: 1000)
    // Differs from copied_again when a path was handed over but changed once more: it was copied,
    // yet does not count as copied whole.
    std::vector<std::string> copied;  // the paths handed to the copy again (names below the folder)
    std::vector<std::string> copied_again, folders, gone, torn, no_room;
};

TEST(HostChanges, WhatChangedDuringTheCopy) {
    // Folders appear through their entries: removing "gone" changes the top folder, named "" here,
    // and adding "new1" changes "dir". The new file itself was never listed, so it shows up
    // nowhere else. For the reserve, 200 KiB out of 1100 free would leave about 900, below the
    // 1000 to be kept, so "grows" is named and not copied.
    const std::vector<Case> cases = {
        {"nothing changed", {}, {}, 5000, {}, {}, {}, {}, {}, {}},
        {"a file grows, files appear in a folder, one is removed",
         [](const test::TempDir& d) {
             append(d.file("grows"), 3000);
             test::write_file(d.file("dir/new1"), "n");
             std::filesystem::remove(d.file("gone"));
         },
         {},
         5000,
         {"grows"},
         {"grows"},
         {"", "dir"},
         {"gone"},
         {},
         {}},
        {"a file of two names: both copied again, together",
         [](const test::TempDir& d) { append(d.file("linked"), 10); },
         {},
         5000,
         {"linked", "dir/linked2"},
         {"linked", "dir/linked2"},
         {},
         {},
         {},
         {}},
        {"changed again while copied again: torn",
         [](const test::TempDir& d) { append(d.file("grows"), 10); },
         [](const test::TempDir& d) { append(d.file("grows"), 10); },
         5000,
         {"grows"},
         {},
         {},
         {},
         {"grows"},
         {}},
        {"the copy again would pass the reserve: named, not copied",
         [](const test::TempDir& d) { append(d.file("grows"), 200 * 1024); },
         {},
         1100,
         {},
         {},
         {},
         {},
         {},
         {"grows"}},
        {"a stage's own file changes: not looked at",
         [](const test::TempDir& d) { append(d.file("logs/own.log"), 10); },
         {},
         5000,
         {},
         {},
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir d("vx-host-changes");
        std::filesystem::create_directory(d.file("dir"));
        std::filesystem::create_directory(d.file("logs"));
        test::write_file(d.file("grows"), "start");
        test::write_file(d.file("gone"), "gone");
        test::write_file(d.file("linked"), "one");
        // Both names lead to one inode, so appending through "linked" changes what is seen at
        // "dir/linked2" as well. Copying one name alone would leave the store with two differing
        // files.
        std::filesystem::create_hard_link(d.file("linked"), d.file("dir/linked2"));
        test::write_file(d.file("logs/own.log"), "log");
        Listing listing;
        // The expected lists keep this order, and the vectors are compared in order, so a new path
        // here must be placed with that in mind.
        for (const std::string& name :
             {std::string(), std::string("dir"), std::string("grows"), std::string("gone"), std::string("linked"),
              std::string("dir/linked2"), std::string("logs/own.log")}) {
            const std::string path = name.empty() ? d.str() : d.file(name);
            listing.add(path, look_at(path));
        }
        // (the times of what changes must differ from the listing's)
        ::usleep(20000);
        if (c.during_copy)
            c.during_copy(d);
        AgainRoom room;
        // The free space is asked for through a function, which lets the case decide what the
        // store reports.
        room.free_kib = [&c] { return c.free_kib; };
        room.reserve_kib = 1000;
        // Stays empty if the callback is not called, which is what the cases with an empty copied
        // list expect.
        std::vector<std::string> handed;
        const std::optional<HostChanges> changes =
            copy_changed_again(listing, {d.file("logs/own.log")}, room, [&](const std::vector<std::string>& paths) {
                handed = paths;
                if (c.during_copy_again)
                    c.during_copy_again(d);
                // True reports that the copy worked. Whether the files held still meanwhile is
                // found by looking at them again, not from this answer.
                return true;
            });
        // An empty optional would mean that the copy again failed, which none of these cases
        // causes.
        ASSERT_TRUE(changes);
        // Turns the short names of a case into full paths; "" stands for the temporary folder
        // itself.
        const auto paths = [&d](const std::vector<std::string>& names) {
            std::vector<std::string> out;
            for (const std::string& name : names)
                out.push_back(name.empty() ? d.str() : d.file(name));
            return out;
        };
        EXPECT_EQ(handed, paths(c.copied));
        EXPECT_EQ(changes->copied_again, paths(c.copied_again));
        EXPECT_EQ(changes->folders, paths(c.folders));
        EXPECT_EQ(changes->gone, paths(c.gone));
        EXPECT_EQ(changes->torn, paths(c.torn));
        EXPECT_EQ(changes->no_room, paths(c.no_room));
        // Removed paths and changed folders do not spoil the backup here; only torn files and
        // those without room do.
        EXPECT_EQ(changes->whole(), c.torn.empty() && c.no_room.empty());
        EXPECT_EQ(changes_note(*changes, "/var/log/x.log").empty(), changes->count() == 0);
    }
}

TEST(HostChanges, TheNotesNameTheFirstPathsAndTheLog) {
    HostChanges changes;
    changes.copied_again = {"/srv/big.img"};
    changes.folders = {"/srv/data", "/srv"};
    changes.gone = {"/srv/old.txt"};
    // The total is 1 copied, 2 folders and 1 removed, so 4. The first three paths are named in
    // that order and the fourth becomes "1 more". The wording also switches between singular and
    // plural, as in "1 file" and "2 folders".
    EXPECT_EQ(changes_note(changes, "/var/log/pev.log"),
              "; the backup holds the host as of its listing, and 4 paths changed during the copy: 1 file copied "
              "again as it is now, 2 folders kept with their listed entries (what was added since is not saved), 1 "
              "path removed (/srv/big.img, /srv/data, /srv and 1 more; the full list is in /var/log/pev.log)");
    EXPECT_EQ(torn_note(changes, "/var/log/pev.log", 1024), "");
    // Set after the first note was checked. The torn note speaks of this path alone, although the
    // other lists are still filled.
    changes.torn = {"/srv/db"};
    EXPECT_EQ(torn_note(changes, "/var/log/pev.log", 1024),
              "1 file changed while the copy read it and again while it copied it anew, so the store may hold it "
              "torn (/srv/db; the full list is in /var/log/pev.log): stop what writes to them, or leave them out "
              "with exclude_dir, before the backup runs again");
}

TEST(HostChanges, AFailedCopyAgainIsNoAnswer) {
    const test::TempDir d("vx-host-changes");
    test::write_file(d.file("f"), "a");
    Listing listing;
    listing.add(d.file("f"), look_at(d.file("f")));
    ::usleep(20000);
    append(d.file("f"), 1);
    AgainRoom room;
    // 2^30 KiB is 1 TiB, room enough for the one changed file, so the empty result below comes
    // from the callback's false and not from the reserve.
    room.free_kib = [] { return std::int64_t{1} << 30; };
    // A copy that failed yields no HostChanges at all, so a caller cannot take a partly filled
    // answer for a finished one.
    EXPECT_FALSE(copy_changed_again(listing, {}, room, [](const std::vector<std::string>&) { return false; }));
}

}  // namespace
}  // namespace vx::common
