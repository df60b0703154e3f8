/*
 * Writes the state files and the report file. Plain additions are appended, while
 * rewrite_file_item_value and record_info build the whole new content in memory first and replace
 * the file in one step. The in-memory report is filled by add_summary_facts and reaches the disk
 * only through record_info.
 */
#include "kiv/common/state_files.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/logger.hpp"

namespace vx::kiv {

namespace {

constexpr mode_t kStateFileMode = 0600;

}  // namespace

void write_lines_to_file(const std::string& filename, const std::string& lines) {
    common::append_to_file(filename, lines + "\n");
}

void rewrite_file_item_value(const std::string& path, const std::string& item, const std::string& new_value) {
    if (!base::fs::lexists(path))
        return;
    // Both checks come before the file is read, so a refused name or value leaves it unchanged.
    common::refuse_line_break("item name", item);
    common::refuse_line_break("item value", new_value);
    const std::string content = base::fs::read_file(path);
    std::string rewritten;
    bool found = false;
    for (const std::string& line : base::text::readlines(content)) {
        const auto [name, delimiter, rest] = base::text::partition(line, "=");
        // For item "a", the line " a = 1=2" matches and loses its old spacing and value. A line
        // without "=" never matches, even if its text is the item name.
        if (!delimiter.empty() && base::text::strip(name) == item) {
            rewritten += item + "=" + new_value + "\n";
            found = true;
        } else {
            rewritten += line;
        }
    }
    // Nothing was replaced, so the file is left as it is and the item is appended.
    if (!found) {
        write_item_to_file(path, item, new_value);
        return;
    }
    base::fs::write_file_atomic(path, rewritten, kStateFileMode);
}

void add_summary_facts(const std::string& title, const std::string& summary, const std::string& result,
                       NormalReport& globe_report) {
    globe_report.reports.push_back(Report{title, summary, result, 0});
}

void record_info(const NormalReport* report) {
    // The null test must come first, because the other two read through the pointer.
    if (report == nullptr || !report->report_file || report->report_file->empty()) {
        log().warning("report file not exist");
        return;
    }
    auto text = [](const std::optional<std::string>& value) { return value.value_or("None"); };
    std::string content;
    for (const Report& item : report->reports)
        content += "Title: " + text(item.title) + "\n" + "Summary: " + text(item.summary) + "\n" +
                   "Result: " + text(item.result) + "\n" + "\n";
    // A report without items still replaces the old file, with empty content.
    base::fs::write_file_atomic(*report->report_file, content, kStateFileMode);
}

}  // namespace vx::kiv
