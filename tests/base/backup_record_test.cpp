// The completion record of a backup store: written whole or not at all, never taken from a link
// or a file of another shape, and gone (and flushed) before a new backup touches the store.
#include "base/backup_record.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/files.hpp"

namespace vx::base::backup_record {
namespace {

namespace sfs = std::filesystem;

TEST(BackupRecord, WrittenLastAndRemovedFirst) {
    test::TempDir dir("vx-backup-record");
    const std::string store = dir.file("store");
    sfs::create_directory(store);
    EXPECT_FALSE(present(store));
    write(store, "pev", "OTHERS", {{"/etc", 12}, {"/usr", 503}});
    ASSERT_TRUE(present(store));
    const std::string record = fs::read_file(store + "/.backup-complete");
    EXPECT_EQ(record.rfind("backup-complete 1\nfinished=", 0), 0u) << record;
    EXPECT_NE(record.find("\ntool=pev\nsource=OTHERS\ntree=/etc 12\ntree=/usr 503\n"), std::string::npos) << record;
    EXPECT_EQ(sfs::status(store + "/.backup-complete").permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(sfs::directory_iterator(store), sfs::directory_iterator()), 1);
    remove(store);
    EXPECT_FALSE(present(store));
    remove(store);                      // already gone
    remove(dir.file("no-such-store"));  // no store yet
}

TEST(BackupRecord, OnlyARegularFileWithTheHeaderCounts) {
    test::TempDir dir("vx-backup-record");
    const std::string store = dir.file("store");
    sfs::create_directory(store);
    const std::string record = store + "/.backup-complete";
    const struct {
        const char* content;
        bool whole;
    } cases[] = {
        {"backup-complete 1\n", true},
        {"backup-complete 1\nfinished=x\n", true},
        {"backup-complete 1", false},  // torn before its line end
        {"", false},
        {"backup-complete 2\n", false},
        {"backup-complete 10\n", false},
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
    sfs::remove(record);
    EXPECT_EQ(kept_backup_note(store), std::nullopt);
    EXPECT_EQ(kept_backup_note(dir.file("no-such-store")), std::nullopt);
    // The record a backup writes names its own time.
    write(store, "kiv", "in_place", {});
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
