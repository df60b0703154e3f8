/*
 * Checks a record as a value: when two records are equal, how one is written as text, and how its
 * fields are read by name and by type. The first tests build records straight from values given in
 * column order, so they need no database. Only the last one opens a file, and shows that records
 * loaded by separate sessions follow the same equality.
 */
#include "uplift_probe/database/model/sqlite_base.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "uplift_probe/database/database_error.hpp"
#include "uplift_probe/database/database_test_support.hpp"
#include "uplift_probe/database/model/command.hpp"
#include "uplift_probe/database/model/primary_files.hpp"
#include "uplift_probe/database/model/primary_packages.hpp"
#include "uplift_probe/database/model/primary_provides.hpp"

namespace vx::probe::database {
namespace {

// A record type derived from another one, to show the one-sided type test.
class SpecialCommand : public Command {
  public:
    using Command::Command;
};

// A record type of another table with the same column names as Command.
class CommandTwin : public BaseModel<CommandTwin> {
  public:
    // Sharing the table definition makes column names and values identical, so the C++ type is all
    // that is left to tell the two records apart.
    static const TableDef& table() noexcept { return Command::table(); }
    explicit CommandTwin(std::vector<FieldValue> values) : BaseModel(std::move(values)) {}
};

TEST(SqliteBaseTest, EqualityByTypeAndFieldValues) {
    const Command a({1, "ls", "coreutils.rpm"});
    const Command same({1, "ls", "coreutils.rpm"});
    const Command other({1, "ls", "busybox.rpm"});
    // Null fields compare equal to each other here, unlike NULL in SQL, and differ from a text.
    const Command with_null({1, "ls", nullptr});
    const Command with_null_too({1, "ls", nullptr});
    EXPECT_TRUE(a == same);
    EXPECT_FALSE(a != same);
    EXPECT_TRUE(a != other);
    EXPECT_TRUE(with_null == with_null_too);
    EXPECT_TRUE(with_null != a);

    const CommandTwin twin({1, "ls", "coreutils.rpm"});
    EXPECT_FALSE(a == twin) << "records of different types never compare equal";
    EXPECT_FALSE(twin == a);

    // The derived record stands on the right in both checks below; the reverse order is not
    // asserted.
    const SpecialCommand special({1, "ls", "coreutils.rpm"});
    EXPECT_TRUE(a == special) << "a record of a derived type counts as the mapped type";
    EXPECT_FALSE(a == SpecialCommand({1, "ls", "other.rpm"}));
}

TEST(SqliteBaseTest, FilesRowsThatDifferInTypeAreDistinct) {
    const PrimaryFiles file({"/usr/bin/x", "file", 3});
    const PrimaryFiles dir({"/usr/bin/x", "dir", 3});
    EXPECT_NE(file, dir);
    EXPECT_EQ(file.to_string(), R"({"name": "/usr/bin/x", "type": "file", "pkgKey": 3})");
}

TEST(SqliteBaseTest, TextFormIsAsciiJson) {
    struct Case {
        std::string summary;
        std::string expected;
    };
    // The split after \x8d is needed because the following 'e' is a hex digit and would join the
    // escape. The last case lies above U+FFFF and takes a surrogate pair: 0x1F600 - 0x10000 =
    // 0xF600, whose upper bits give d83d and whose lower ten bits give de00.
    const std::vector<Case> cases = {
        {"plain / slash", R"("plain / slash")"},
        {"quote \" back \\", R"("quote \" back \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {"Bal\xc3\xad\xc4\x8d"
         "ek",
         R"("Bal\u00ed\u010dek")"},
        {"\xe8\xbd\xaf\xe4\xbb\xb6", R"("\u8f6f\u4ef6")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
    };
    for (const auto& c : cases) {
        const Command record({7, c.summary, nullptr});
        const std::string text = record.to_string();
        EXPECT_EQ(text, R"({"command_id": 7, "command": )" + c.expected + R"(, "pkg_name": null})");
        for (unsigned char ch : text)
            EXPECT_LT(ch, 128u);
        EXPECT_EQ(record.to_string(), text) << "taking the text form changes nothing";
    }
    std::ostringstream out;
    out << Command({1, "a", "b"});
    EXPECT_EQ(out.str(), R"({"command_id": 1, "command": "a", "pkg_name": "b"})");
}

TEST(SqliteBaseTest, FieldMapAndTypedAccess) {
    // One slot for each column, addressed by position. Slots not set below stay null, which is why
    // epoch() gives nullopt.
    std::vector<FieldValue> values(PrimaryPackages::table().columns.size());
    values[0] = 12;
    values[2] = "bash";
    values[23] = "Packages/bash-5.2-1.x86_64.rpm";
    const PrimaryPackages package(values);
    EXPECT_EQ(package.pkgKey(), 12);
    EXPECT_EQ(package.name(), "bash");
    EXPECT_EQ(package.location_href(), "Packages/bash-5.2-1.x86_64.rpm");
    EXPECT_EQ(package.epoch(), std::nullopt);
    EXPECT_EQ(package.get("location_href"), FieldValue("Packages/bash-5.2-1.x86_64.rpm"));
    EXPECT_THROW((void)package.get("nope"), std::invalid_argument);

    const auto map = package.field_map();
    ASSERT_EQ(map.size(), 26u);
    EXPECT_EQ(map.front().first, "pkgKey");
    EXPECT_EQ(map.back().first, "checksum_type");

    // The strict readers convert nothing: a text is not parsed as a number, and null is not an
    // empty text.
    EXPECT_THROW((void)FieldValue("x").as_int(), RecordTypeError);
    EXPECT_THROW((void)FieldValue().as_text(), RecordTypeError);
    EXPECT_EQ(FieldValue(true).bool_or_null(), true);
    EXPECT_THROW(PrimaryProvides({1, "too few"}), std::invalid_argument);
}

TEST(SqliteBaseTest, RecordsReadFromOneRowAreEqual) {
    testing::TempDir dir;
    const std::string db = dir.file("k.sqlite");
    testing::exec_sql(
        db, testing::create_table_sql(Command::table()) + "INSERT INTO command VALUES (1, 'ls', 'coreutils.rpm');");
    // Declared after dir, so it is destroyed first, while the directory object still exists.
    testing::EngineGuard guard({db});
    auto first = SqliteDBConnector(db).enter().query<Command>().first();
    auto second = SqliteDBConnector(db).enter().query<Command>().first();
    // Fatal on purpose, because the lines below dereference both optionals.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, Command({1, "ls", "coreutils.rpm"}));
}

}  // namespace
}  // namespace vx::probe::database
