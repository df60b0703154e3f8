#include "upgrade/common/package_listings.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "upgrade/common/command.hpp"

namespace vx::upgrade {

namespace text = base::text;
namespace process = base::process;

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
    const auto [files_status, files_text] = Command::run_single_cmd_ret_code_and_names(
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
    const auto [status, listing] = Command::run_single_cmd_ret_code_and_names(
        common::rpm::query(common::rpm::RPM, {"-ql"}, slice), std::nullopt, false);
    if (status != 0)
        return false;
    take(listing);
    return true;
}

std::optional<std::vector<std::string>> deb_slice_listings(const std::vector<std::string>& slice) {
    process::Argv query{"dpkg", "-L", "--"};
    query.insert(query.end(), slice.begin(), slice.end());
    const std::optional<std::string> listed = Command::output_bytes_if_ok(query);
    if (!listed || listed->empty() || listed->back() != '\n')
        return std::nullopt;
    // dpkg puts one empty line between the listings of two packages, and no listing holds an empty
    // line (a package without files gets a line saying so). Each line goes to sort behind its
    // package's number: sorted by that number, stably, then by the rest in reverse, each package's
    // lines come out in the order `sort -r` gives them alone, in the collation of the same locale.
    std::string keyed;
    keyed.reserve(listed->size() + listed->size() / 8);
    std::vector<std::size_t> counts(slice.size(), 0);
    std::size_t package = 0;
    for (std::size_t at = 0; at < listed->size();) {
        const std::size_t end = listed->find('\n', at);
        const std::string_view line = std::string_view(*listed).substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            if (counts[package] == 0 || ++package == slice.size())
                return std::nullopt;
            continue;
        }
        keyed += std::to_string(package);
        keyed += '\t';
        keyed += line;
        keyed += '\n';
        ++counts[package];
    }
    if (package + 1 != slice.size() || counts[package] == 0)
        return std::nullopt;
    const std::optional<std::string> sorted =
        Command::output_bytes_if_ok({"sort", "-s", "-t", "\t", "-k1,1n", "-k2r"}, std::move(keyed));
    if (!sorted)
        return std::nullopt;
    std::vector<std::string> raw(slice.size());
    std::vector<std::size_t> seen(slice.size(), 0);
    std::size_t last = 0;
    for (std::size_t at = 0; at < sorted->size();) {
        std::size_t end = sorted->find('\n', at);
        if (end == std::string::npos)
            end = sorted->size();
        const std::string_view line = std::string_view(*sorted).substr(at, end - at);
        at = end + 1;
        const std::size_t tab = line.find('\t');
        std::size_t index = 0;
        const auto [next, error] = std::from_chars(line.data(), line.data() + std::min(tab, line.size()), index);
        if (tab == std::string_view::npos || error != std::errc() || next != line.data() + tab ||
            index >= slice.size() || index < last)
            return std::nullopt;
        last = index;
        raw[index].append(line.substr(tab + 1)).push_back('\n');
        ++seen[index];
    }
    if (seen != counts)
        return std::nullopt;
    std::vector<std::string> listings;
    listings.reserve(slice.size());
    for (const std::string& bytes : raw) {
        std::optional<std::string> text = Command::output_text(bytes);
        if (!text)
            return std::nullopt;
        listings.push_back(std::move(*text));
    }
    return listings;
}

}  // namespace vx::upgrade
