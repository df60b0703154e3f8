#include "upgrade/common/package_listings.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "upgrade/common/command.hpp"

namespace vx::upgrade {

namespace text = base::text;

namespace {

// A package's lines: ": NAME", then its files (absolute paths) or the line rpm -ql prints for a
// package without files. No file line begins with ":".
constexpr const char* kListingFormat = ": %{NAME}\\n%|FILENAMES?{[%{FILENAMES}\\n]}:{(contains no files)\\n}|";

}  // namespace

std::optional<std::unordered_map<std::string, std::string>> package_listings() {
    const auto [labels_status, labels_text] =
        Command::run_single_cmd_ret_code_and_msg(common::rpm::all_query(), std::nullopt, false);
    if (labels_status != 0)
        return std::nullopt;
    const auto [files_status, files_text] = Command::run_single_cmd_ret_code_and_msg(
        common::rpm::all_query(common::rpm::RPM, {"--qf", kListingFormat}), std::nullopt, false);
    if (files_status != 0)
        return std::nullopt;
    std::vector<std::string> labels;
    for (const std::string& line : text::splitlines(labels_text))
        labels.push_back(text::strip(line));
    std::unordered_map<std::string, std::string> listings;
    std::size_t at = 0;
    std::string* listing = nullptr;
    for (const std::string& line : text::splitlines(files_text)) {
        if (line.starts_with(": ")) {
            // The same database in the same order: the package's label begins with its name.
            const std::string name = line.substr(2);
            if (at == labels.size() || !labels[at].starts_with(name + "-"))
                return std::nullopt;
            // rpm -ql of a label that several packages carry lists them all, one after another.
            listing = &listings[labels[at++]];
        } else if (listing == nullptr) {
            return std::nullopt;
        } else {
            *listing += line + "\n";
        }
    }
    if (at != labels.size())
        return std::nullopt;
    return listings;
}

bool take_slice_listings(const std::optional<std::unordered_map<std::string, std::string>>& listings,
                         const std::vector<std::string>& slice, const std::function<void(const std::string&)>& take) {
    if (listings &&
        std::all_of(slice.begin(), slice.end(), [&](const std::string& label) { return listings->contains(label); })) {
        for (const std::string& label : slice)
            take(listings->at(label));
        return true;
    }
    // One listing for the slice is the listings of its packages one after another.
    const auto [status, listing] = Command::run_single_cmd_ret_code_and_msg(
        common::rpm::query(common::rpm::RPM, {"-ql"}, slice), std::nullopt, false);
    if (status != 0)
        return false;
    take(listing);
    return true;
}

}  // namespace vx::upgrade
