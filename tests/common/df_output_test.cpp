// The reader of df's POSIX output: rows, columns and the available space, as one table of outputs.
#include "common/df_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "base/process.hpp"

namespace vx::common::df {
namespace {

constexpr const char* kHeader = "Filesystem     1024-blocks     Used Available Capacity Mounted on\n";

// Each case checks the table's shape first, then the first row's mount and available figure. Later
// rows are only counted.
TEST(DfOutput, Table) {
    struct Case {
        const char* what;
        std::string output;
        bool has_header;
        std::size_t rows;
        std::optional<std::string> first_mount;  // MOUNTED_ON of the first row
        std::optional<std::int64_t> available;   // available_bytes of the first row
        // Tells two failures apart: a row too short to have the column gives nullopt, but a column
        // that is there and is no number throws.
        bool throws;                             // available_bytes throws
    };
    // Available figures are in KiB and come back as bytes, so 26694420 becomes 27335086080. The
    // wrapped name makes a first row of one field, hence neither mount nor figure. A row without
    // its mount still has the fourth column, so 40 is read. "4O" ends in a letter O, not a zero.
    const Case cases[] = {
        {"one file system", std::string(kHeader) + "/dev/sda1  41152832 12345678  26694420      32% /\n", true, 1, "/",
         26694420LL * 1024, false},
        {"two, no final line end", std::string(kHeader) + "/dev/sda1 100 50 40 50% /\r\ntmpfs 8 0 8 0% /run", true, 2,
         "/", 40 * 1024, false},
        {"header alone", kHeader, true, 0, std::nullopt, std::nullopt, false},
        {"nothing", "", false, 0, std::nullopt, std::nullopt, false},
        // df -P keeps a long device name on the row; a wrapped one would make a short row.
        {"long device name", std::string(kHeader) + std::string(120, 'd') + " 100 50 40 50% /data\n", true, 1, "/data",
         40 * 1024, false},
        {"wrapped device name", std::string(kHeader) + "/dev/mapper/long\n 100 50 40 50% /data\n", true, 2,
         std::nullopt, std::nullopt, false},
        {"missing columns", std::string(kHeader) + "/dev/sda1 100 50\n", true, 1, std::nullopt, std::nullopt, false},
        {"no mount column", std::string(kHeader) + "/dev/sda1 100 50 40 50%\n", true, 1, std::nullopt, 40 * 1024,
         false},
        {"not a number", std::string(kHeader) + "/dev/sda1 100 50 4O 50% /\n", true, 1, "/", std::nullopt, true},
        {"inode figures of -iP", "Filesystem Inodes IUsed IFree IUse% Mounted on\nproc 0 0 0 - /proc\n", true, 1,
         "/proc", 0, false},
        {"a blank line is an empty row", std::string(kHeader) + "\n/dev/sda1 100 50 40 50% /\n", true, 2, std::nullopt,
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Table table = read(c.output);
        EXPECT_EQ(table.has_header, c.has_header);
        // The assertion ends the whole test on a mismatch, which keeps front() below from being
        // called on an unexpectedly empty table.
        ASSERT_EQ(table.rows.size(), c.rows);
        if (c.has_header) {
            EXPECT_EQ(table.header.front(), "Filesystem");
        }
        // Without rows there is no front() to look at; calling it on an empty vector is undefined.
        if (c.rows == 0)
            continue;
        const Row& first = table.rows.front();
        const std::string* mount = field(first, MOUNTED_ON);
        // field() gives a null pointer for a column the row lacks. Turning it into an optional
        // compares the text, not the address, and lets nullopt stand for the missing column.
        EXPECT_EQ(mount ? std::optional<std::string>(*mount) : std::nullopt, c.first_mount);
        if (c.throws) {
            EXPECT_THROW(available_bytes(first), std::invalid_argument);
        } else {
            EXPECT_EQ(available_bytes(first), c.available);
        }
    }
}

// The accepted forms are those of Python's int(): spaces around, a sign, underscores between
// digits. Anything else gives nullopt from number(), while whole_number() throws with int()'s own
// message.
TEST(DfOutput, Numbers) {
    EXPECT_EQ(number("26694420"), 26694420);
    EXPECT_EQ(number(" +7 "), 7);
    EXPECT_EQ(number("-1"), -1);
    EXPECT_EQ(number("1_000"), 1000);
    EXPECT_EQ(number("-"), std::nullopt);
    EXPECT_EQ(number("32%"), std::nullopt);
    EXPECT_EQ(number(""), std::nullopt);
    // Twenty nines pass the int64 maximum of about 9.2e18, and the overflow gives nullopt, not a
    // wrapped or clipped value.
    EXPECT_EQ(number("99999999999999999999"), std::nullopt);
    try {
        whole_number("4O");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '4O'");
    }
}

TEST(DfOutput, RealDfOfThisFolder) {
    // Runs the real command, so only facts that hold on any machine are checked. -k fixes the unit
    // at 1024 bytes and -P keeps each file system on one line, hence exactly one row for one path.
    const base::process::Result df = base::process::run({"df", "-kP", "."});
    ASSERT_TRUE(df.ok()) << df.err;
    const Table table = read(df.out);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.header.size(), 7u);  // "Mounted on" is two words
    const std::optional<std::int64_t> available = available_bytes(table.rows.front());
    // Must be an assertion, since the next line dereferences the optional.
    ASSERT_TRUE(available);
    EXPECT_GE(*available, 0);
    EXPECT_NE(field(table.rows.front(), MOUNTED_ON), nullptr);
}

}  // namespace
}  // namespace vx::common::df
