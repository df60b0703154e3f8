// The completion record of a backup store: written whole or not at all, never taken from a link
// or a file of another shape, and gone (and flushed) before a new backup touches the store.
#include "base/backup_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::base::backup_record {
namespace {

namespace sfs = std::filesystem;

// The store folder held open, as a backup holds the folder its copy fills.
Fd held(const std::string& store) {
    return Fd(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(BackupRecord, WrittenLastAndRemovedFirst) {
    test::TempDir dir("vx-backup-record");
    const std::string store = dir.file("store");
    sfs::create_directory(store);
    EXPECT_FALSE(present(store));
    write(held(store).get(), store, "pev", "OTHERS", {{"/etc", 12}, {"/usr", 503}, {"/var", 7}},
          {"/var/keep[1]", "/data/outside", "/var/a\\b", "/var/line\nend", "/usr2"});
    ASSERT_TRUE(present(store));
    const std::string record = fs::read_file(store + "/.backup-complete");
    EXPECT_EQ(record.rfind("backup-complete 1\nfinished=", 0), 0u) << record;
    // The folders left out follow the trees, one whole line each whatever their names hold; one
    // outside every tree is none of a restore's business.
    EXPECT_NE(record.find("\ntool=pev\nsource=OTHERS\ntree=/etc 12\ntree=/usr 503\ntree=/var 7\n"
                          "exclude=/var/keep[1]\nexclude=/var/a\\134b\nexclude=/var/line\\012end\n"),
              std::string::npos)
        << record;
    EXPECT_EQ(record.find("exclude=/data/outside"), std::string::npos) << record;
    EXPECT_EQ(record.find("exclude=/usr2"), std::string::npos) << record;
    EXPECT_EQ(record.back(), '\n');
    EXPECT_EQ(sfs::status(store + "/.backup-complete").permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(sfs::directory_iterator(store), sfs::directory_iterator()), 1);
    remove(store);
    EXPECT_FALSE(present(store));
    remove(store);                      // already gone
    remove(dir.file("no-such-store"));  // no store yet
}

TEST(BackupRecord, GoesIntoTheHeldFolderWhateverItsPathNamesNow) {
    test::TempDir dir("vx-backup-record");
    const std::string store = dir.file("store");
    sfs::create_directory(store);
    const Fd fd = held(store);
    // The store path turned into a link to another folder after the copy: the record still lands
    // in the folder the copy filled, and nothing in the other one.
    sfs::rename(store, dir.file("filled"));
    sfs::create_directory(dir.file("elsewhere"));
    sfs::create_directory_symlink(dir.file("elsewhere"), store);
    write(fd.get(), store, "kiv", "in_place", {}, {});
    EXPECT_TRUE(present(dir.file("filled")));
    EXPECT_TRUE(sfs::is_empty(dir.file("elsewhere")));
    // A folder that can no longer take it (removed meanwhile): an error, no record.
    const std::string gone = dir.file("gone");
    sfs::create_directory(gone);
    const Fd gone_fd = held(gone);
    sfs::remove(gone);
    EXPECT_THROW(write(gone_fd.get(), gone, "kiv", "in_place", {}, {}), fs::OsError);
}

TEST(BackupRecord, TheRecordAndItsTemporariesAreNoSavedEntry) {
    EXPECT_TRUE(is_record_name(".backup-complete"));
    EXPECT_TRUE(is_record_name(".backup-complete.1234.0.tmp"));  // the writer's temporary
    EXPECT_TRUE(is_record_name(".backup-complete."));
    EXPECT_TRUE(is_record_name("..backup-complete.1234.0.tmp"));  // an earlier writer's temporary
    EXPECT_FALSE(is_record_name("..backup-complete.1234.0"));
    EXPECT_FALSE(is_record_name(".backup-completed"));
    EXPECT_FALSE(is_record_name("backup-complete"));
    EXPECT_FALSE(is_record_name("etc"));
    test::TempDir dir("vx-backup-record");
    const std::string store = dir.file("store");
    EXPECT_FALSE(holds_saved_entries(store));  // missing
    sfs::create_directory(store);
    EXPECT_FALSE(holds_saved_entries(store));
    test::write_file(store + "/.backup-complete.99.1.tmp", "backup-complete 1\n");  // a cut at the rename
    EXPECT_FALSE(holds_saved_entries(store));
    test::write_file(store + "/.backup-complete", "backup-complete 1\n");
    EXPECT_FALSE(holds_saved_entries(store));
    sfs::create_directory(store + "/etc");
    EXPECT_TRUE(holds_saved_entries(store));
}

TEST(BackupRecord, OnlyARegularFileWithTheHeaderCounts) {
    test::TempDir dir("vx-backup-record");
    const std::string store = dir.file("store");
    sfs::create_directory(store);
    const std::string record = store + "/.backup-complete";
    const struct {
        std::string_view content;
        bool whole;
    } cases[] = {
        {"backup-complete 1\n", true},
        {"backup-complete 1\nfinished=x\n", true},
        {"backup-complete 1", false},  // torn before its line end
        {"", false},
        {"backup-complete 2\n", false},
        {"backup-complete 10\n", false},
        {std::string_view("backup-\0complete 1\n", 19), false},  // a NUL byte on the line
        {std::string_view("backup-complete 1\0\n", 19), false},
        {"backup-complete 1\r\n", false},
        {"backup-complete 1 \n", false},
    };
    for (const auto& c : cases) {
        test::write_file(record, c.content);
        EXPECT_EQ(present(store), c.whole) << '"' << c.content << '"';
    }
    // A link to a whole record is no record; nor is a folder of its name.
    test::write_file(dir.file("elsewhere"), "backup-complete 1\n");
    sfs::remove(record);
    sfs::create_symlink(dir.file("elsewhere"), record);
    EXPECT_FALSE(present(store));
    sfs::remove(record);
    sfs::create_directory(record);
    EXPECT_FALSE(present(store));
    EXPECT_THROW(remove(store), fs::OsError);  // a folder of its name cannot be unlinked
}

// The time a whole record names, for the line of a stage that left the store as it was; none
// without a whole record or its finished= line.
TEST(BackupRecord, AKeptBackupIsNamedWithItsTime) {
    test::TempDir dir("vx-backup-record");
    const std::string store = dir.file("store");
    sfs::create_directory(store);
    const std::string record = store + "/.backup-complete";
    const struct {
        const char* content;
        std::optional<std::string> time;
    } cases[] = {
        {"backup-complete 1\nfinished=2026-12-29T01:23:45Z\ntool=pev\n", "2026-12-29T01:23:45Z"},
        {"backup-complete 1\ntool=kiv\nfinished=2026-01-02T03:04:05Z\n", "2026-01-02T03:04:05Z"},
        {"backup-complete 1\nfinished=2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
        {"backup-complete 1\n", std::nullopt},
        {"backup-complete 1\nfinished=\n", std::nullopt},
        {"backup-complete 2\nfinished=2026-12-29T01:23:45Z\n", std::nullopt},
        {"tool=pev\nfinished=2026-12-29T01:23:45Z\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        test::write_file(record, c.content);
        EXPECT_EQ(finished(store), c.time);
        EXPECT_EQ(kept_backup_note(store),
                  c.time
                      ? std::optional<std::string>("the store " + store + " still holds the whole backup of " + *c.time)
                      : std::nullopt);
    }
    // The second root that backup --double_region filled is no backup of the whole host.
    test::write_file(record, "backup-complete 1\nfinished=2026-01-02T03:04:05Z\ntool=kiv\nsource=double_region\n");
    const std::string second_root = "the store " + store +
                                    " still holds the second root that backup --double_region filled at "
                                    "2026-01-02T03:04:05Z (the host's /usr, /etc and /var, not yet upgraded; no "
                                    "backup of the whole host)";
    EXPECT_EQ(kept_backup_note(store), second_root);
    EXPECT_EQ(state(store), second_root);
    sfs::remove(record);
    EXPECT_EQ(kept_backup_note(store), std::nullopt);
    EXPECT_EQ(kept_backup_note(dir.file("no-such-store")), std::nullopt);
    // The record a backup writes names its own time.
    write(held(store).get(), store, "kiv", "in_place", {}, {});
    ASSERT_TRUE(finished(store));
    EXPECT_EQ(fs::read_file(record).find("\nfinished=" + *finished(store) + "\n"),
              std::string("backup-complete 1").size());
}

TEST(BackupRecord, RefusalNamesTheStoreAndTheWayOn) {
    const std::string line = refusal("/backup");
    EXPECT_NE(line.find("/backup holds no whole backup"), std::string::npos) << line;
    EXPECT_NE(line.find("nothing was changed"), std::string::npos) << line;
    EXPECT_NE(line.find("run the backup again"), std::string::npos) << line;
}

}  // namespace
}  // namespace vx::base::backup_record
