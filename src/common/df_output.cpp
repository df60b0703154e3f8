/*
 * Cuts df output into rows of text fields and reads numbers from them on demand. read() accepts
 * rows of any length, so callers reach a column through field(), which checks the length. number()
 * and whole_number() share one parser and differ in reporting unreadable text: no value or an
 * exception.
 */
#include "common/df_output.hpp"

#include <stdexcept>

#include "base/ini.hpp"
#include "base/text.hpp"

namespace vx::common::df {

namespace text = base::text;

Table read(std::string_view output) {
    Table table;
    const std::vector<std::string> lines = text::splitlines(output);
    // lines.front() below needs at least one line.
    if (lines.empty())
        return table;
    table.has_header = true;
    table.header = text::split_whitespace(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i)
        table.rows.push_back(text::split_whitespace(lines[i]));
    return table;
}

const std::string* field(const Row& row, Column column) {
    return column < row.size() ? &row[column] : nullptr;
}

std::optional<std::int64_t> number(std::string_view raw) {
    try {
        return base::ini::parse_int(raw);
    } catch (const base::ini::ValueError&) {
        return std::nullopt;
    }
}

std::int64_t whole_number(std::string_view raw) {
    const std::optional<std::int64_t> n = number(raw);
    if (!n)
        throw std::invalid_argument("invalid literal for int() with base 10: " + text::repr(raw));
    return *n;
}

std::optional<std::int64_t> available_bytes(const Row& row) {
    const std::string* blocks = field(row, AVAILABLE);
    if (blocks == nullptr)
        return std::nullopt;
    // A field of "2048" gives 2048 * 1024 = 2097152 bytes.
    return whole_number(*blocks) * BLOCK_SIZE;
}

}  // namespace vx::common::df
