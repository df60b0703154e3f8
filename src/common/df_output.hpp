// What `df` prints in its POSIX format (-P: -kP for 1024-byte blocks, -iP for inodes): a header
// line, then one line per file system. One reader for every caller that runs df itself; the
// call (its arguments, time limit and runner) stays the caller's, and so does the rule of which
// row and which column it reads and what it makes of a short or unreadable row. A failed df or
// output without the row a caller needs is never a pass.
//
// The POSIX format puts each file system on one line: a long device name is never wrapped onto
// a line of its own as df's default format may do. A line that holds fewer columns than a
// caller reads is short, whatever the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::common::df {

// The columns of a row: "Filesystem 1024-blocks Used Available Capacity Mounted on" for -kP,
// "Filesystem Inodes IUsed IFree IUse% Mounted on" for -iP.
enum Column : std::size_t { FILESYSTEM = 0, TOTAL = 1, USED = 2, AVAILABLE = 3, CAPACITY = 4, MOUNTED_ON = 5 };

// Bytes per block of -kP.
inline constexpr std::int64_t BLOCK_SIZE = 1024;

// One line split at runs of white space.
using Row = std::vector<std::string>;

struct Table {
    bool has_header = false;  // false when the output holds no line at all
    Row header;
    std::vector<Row> rows;  // every line after the header, in order; an empty line is an empty row
};

// `output` cut into lines at every line boundary (Python's splitlines), the first line the header.
Table read(std::string_view output);

// The field of `row` in `column`, or nullptr when the row is shorter.
const std::string* field(const Row& row, Column column);

// A field read as Python's int() reads a text: white space around it, an optional sign, decimal
// digits. No value for anything else (or a number beyond 64 bits).
std::optional<std::int64_t> number(std::string_view text);
// number(text), or std::invalid_argument "invalid literal for int() with base 10: 'text'".
std::int64_t whole_number(std::string_view text);

// The AVAILABLE field of a -kP row in bytes; no value when the row is shorter. A field that is no
// whole number throws std::invalid_argument (whole_number).
std::optional<std::int64_t> available_bytes(const Row& row);

}  // namespace vx::common::df
