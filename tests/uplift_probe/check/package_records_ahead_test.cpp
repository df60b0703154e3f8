/*
 * Checks that records read from a staged archive member are handed over only when they match the
 * result file found after unpacking. A case reports members through written(), giving the relative
 * name, the staged path and whether it is a plain file, then asks take() with the unpack folder
 * and the path found. An empty optional means that the caller has to read the file itself. Each
 * situation uses a new PackageRecordsAhead, because what was reported earlier affects the answer.
 */
#include "uplift_probe/check/package_records_ahead.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::check {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The name goes into the JSON text unescaped, so it must not hold quotes or backslashes.
std::string records(const std::string& name) {
    return "{\"" + name + "\": {\"src_pkg_name\": \"" + name + "\", \"symbols\": [], \"python_map\": {}}}";
}

class PackageRecordsAheadTest : public ::testing::Test {
  protected:
    // A staged member, as the unpacking leaves it.
    std::string staged(const std::string& rel, const std::string& content) {
        write_text(dir / "staging" / rel, content);
        return (dir / "staging" / rel).string();
    }
    // The cases write nothing below this folder, so a match rests on the paths and the records
    // come from the staged copy.
    std::string unpack() const { return (dir / "unpack").string(); }
    std::string found(const std::string& rel) const { return unpack() + "/" + rel; }

    TempDir dir;
};

TEST_F(PackageRecordsAheadTest, RecordsOfTheFileFoundAreTaken) {
    PackageRecordsAhead ahead;
    ahead.written("task/base_info.json", staged("task/base_info.json", "{}"), true);
    ahead.written("task/package_gather_result.json", staged("task/package_gather_result.json", records("one")), true);
    const auto taken = ahead.take(unpack(), found("task/package_gather_result.json"));
    ASSERT_TRUE(taken.has_value());
    ASSERT_EQ(taken->size(), 1u);
    EXPECT_TRUE(taken->contains("one"));
}

TEST_F(PackageRecordsAheadTest, WhatMayDifferFromTheFileFoundIsReadInTurn) {
    const std::string rel = "task/package_gather_result.json";
    {
        // Written again after it was read: its last content counts.
        PackageRecordsAhead ahead;
        ahead.written(rel, staged(rel, records("old")), true);
        ahead.written(rel, staged(rel, records("new")), true);
        EXPECT_FALSE(ahead.take(unpack(), found(rel)));
    }
    {
        // Another file of the name is the one found.
        PackageRecordsAhead ahead;
        ahead.written("task/sub/package_gather_result.json",
                      staged("task/sub/package_gather_result.json", records("a")), true);
        // Both members end in the same file name; records "a", reported first, must not be passed
        // off as those of `rel`.
        ahead.written(rel, staged(rel, records("b")), true);
        EXPECT_FALSE(ahead.take(unpack(), found(rel)));
    }
    {
        // No plain file (a hard link), unreadable JSON, a file gone before it was read: none read.
        PackageRecordsAhead link;
        link.written(rel, staged(rel, records("c")), false);
        EXPECT_FALSE(link.take(unpack(), found(rel)));
        PackageRecordsAhead broken;
        // An object that is never closed: the parse error has to stay inside written(), as an
        // exception would fail the case.
        broken.written(rel, staged(rel, "{"), true);
        EXPECT_FALSE(broken.take(unpack(), found(rel)));
        PackageRecordsAhead gone;
        gone.written(rel, (dir / "nowhere.json").string(), true);
        EXPECT_FALSE(gone.take(unpack(), found(rel)));
    }
    PackageRecordsAhead none;
    EXPECT_FALSE(none.take(unpack(), found(rel)));
}

}  // namespace
}  // namespace vx::probe::check
