// The state files under /opt/kiv (the facts file check_result, the retry file, the list of
// installed package names) and the report files under /var/log. Topic and item lines are
// common's (common/line_files.hpp). A file the appending writers create gets 0600 less the
// umask; a rewritten state file and a report file are written to a temporary file beside them
// and renamed into place with 0600, so that a crash never leaves half a file. Writers catch no
// error: base::fs::OsError reaches the caller.
#pragma once

#include <string>

#include "common/line_files.hpp"
#include "kiv/model/report.hpp"

namespace vx::kiv {

using common::write_item_to_file;
using common::write_topic_to_file;

// Appends `lines` and one "\n" in one write; `lines` may hold several lines.
void write_lines_to_file(const std::string& filename, const std::string& lines);

// Sets the value of `item` in the state file at `path`: every line whose name (the text before
// its first "=", blanks around it removed) is `item` becomes "item=new_value"; every other line
// stays as it is. Without such a line the item line is appended. Nothing happens when nothing
// exists at `path`. std::invalid_argument for an item name or value that would add lines.
void rewrite_file_item_value(const std::string& path, const std::string& item, const std::string& new_value);

// Appends Report{title, summary, result, level 0} to globe_report.reports.
void add_summary_facts(const std::string& title, const std::string& summary, const std::string& result,
                       NormalReport& globe_report);

// Replaces the report file of `report` by its items, in order, each as "Title: ...\n",
// "Summary: ...\n", "Result: ...\n" and "\n" (an attribute without a value reads "None");
// 0600. Without a report object or a file name: the warning "report file not exist", nothing
// written.
void record_info(const NormalReport* report);

}  // namespace vx::kiv
