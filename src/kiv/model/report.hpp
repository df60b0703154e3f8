// The report records of the standalone upgrade command: one item (Report) and a report object
// (NormalReport) that collects items for one report file. Attributes that were never given hold
// no value; record_info writes such a value as "None".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::kiv {

struct Report {
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> result;
    int level = 0;
};

// Not a Report: it only holds items and names the file they are written to.
struct NormalReport {
    std::vector<Report> reports;
    std::optional<std::string> report_file;
    std::optional<std::string> lable;
};

}  // namespace vx::kiv
