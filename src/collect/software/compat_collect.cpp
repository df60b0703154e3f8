/*
 * Collects compatibility data for the packages and paths a user names. The first step turns each
 * valid name into a record in package_gather_result, and installed packages also enter rpm_list,
 * which the rpm queries of the base class work through. Later steps read the files of those
 * records, run tools such as nm and bash on them and add what they find. The records are written
 * out once, at the end.
 */
#include "collect/software/compat_collect.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/utils.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"

namespace vx::collect {

namespace text = base::text;
namespace bfs = base::fs;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

CompactCollect::CompactCollect(std::string softwares_, const CollectLocations& locations, SoftwareHost host)
    : SoftwareCollect(COLLECT_TYPE, locations, std::move(host)), softwares(std::move(softwares_)) {}

void CompactCollect::collect() {
    // This step has to run first, because the others walk the records and the rpm_list it fills.
    // _save_result() writes the records as they stand, so anything collected after it would be
    // missing from the result.
    _check_validate_and_get_files();
    LOG().info(fmt::format("start collect compatibility info for {} items ...", package_gather_result.size()));
    _get_rpm_requires();
    _get_so_requires();
    _get_symbols();
    _get_require_pkg();
    _get_shell_command();
    _get_python_import();
    _get_python_map();
    _save_result();
}

std::vector<std::string> CompactCollect::named_entries(std::string_view softwares) {
    std::vector<std::string> entries;
    for (const std::string& piece : text::split(softwares, ",")) {
        const std::string entry = text::strip(piece);
        if (entry.empty())
            continue;
        entries.push_back(text::rstrip(entry, "/"));
    }
    return entries;
}

void CompactCollect::_check_validate_and_get_files() {
    for (const std::string& entry : named_entries(softwares)) {
        const std::string query_name = remove_rpm_after_package_name(entry);
        // An installed package is what rpm answers with success for the name.
        if (!query_name.empty()) {
            const Command::Outcome outcome =
                Command::run_single_cmd_with_status(common::rpm::installed_query(query_name, host().rpm));
            const std::string output = text::strip(outcome.out);
            if (outcome.ok() && !output.empty()) {
                // The first word of rpm's answer, not the text the user typed, is the key, so two
                // spellings of one package share a record. insert_or_assign starts that record
                // afresh when the package is named again.
                const std::string label = text::split(output).front();
                SoftwareCollectData& record = package_gather_result.insert_or_assign(label, SoftwareCollectData(label));
                std::vector<std::string> files;
                for (const std::string& piece :
                     text::split(Command::run_single_cmd(common::rpm::files_query(label, host().rpm)), "\n")) {
                    std::string file = text::strip(piece);
                    if (!file.empty())
                        files.push_back(std::move(file));
                }
                record.add_files(files);
                // A package named twice is listed once, so the batched queries ask for it once.
                if (std::find(rpm_list.begin(), rpm_list.end(), label) == rpm_list.end())
                    rpm_list.push_back(label);
                continue;
            }
        }
        // A name that rpm does not know is tried as a path in its typed form. Such a record stays
        // out of rpm_list, since rpm has no label to query for it.
        if (bfs::exists(entry)) {
            SoftwareCollectData& record = package_gather_result.insert_or_assign(entry, SoftwareCollectData(entry));
            record.add_files(bfs::isdir(entry) ? walk_dir(entry) : std::vector<std::string>{entry});
            continue;
        }
        LOG().error(entry + " is invalid");
    }
}

void CompactCollect::_get_symbols() {
    LOG().info("collect symbols ...");
    const long long total = static_cast<long long>(package_gather_result.size());
    long long processed = 0;
    for (auto& [key, record] : package_gather_result) {
        ++processed;
        print_process(total, processed);
        for (const std::string& path : _find_elf_files(record)) {
            const std::vector<std::string> symbols = _get_elf_symbol(path);
            // collect() runs _get_so_requires() earlier, which has stored these names, so this is
            // normally a cache lookup and not another readelf run.
            const std::vector<std::string> needed = _get_elf_require_so_name(path);
            record.add_symbols(path, symbols, needed);
        }
    }
}

std::vector<std::string> CompactCollect::_get_elf_symbol(const std::string& elf_file) {
    return parse_undefined_symbols(Command::run_single_cmd({"nm", "-D", "--", elf_file}));
}

std::vector<std::string> CompactCollect::parse_undefined_symbols(const std::string& nm_output) {
    std::vector<std::string> symbols;
    for (const std::string& line : text::split(nm_output, "\n")) {
        const std::vector<std::string> fields = text::split(line);
        if (std::find(fields.begin(), fields.end(), "U") != fields.end())
            symbols.push_back(fields.back());
    }
    return symbols;
}

std::vector<std::string> CompactCollect::commands_of_requirement_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> commands;
    std::unordered_set<std::string> seen;
    for (const std::string& line : lines) {
        if (!seen.insert(line).second)
            continue;
        // Cuts the closing bracket and then the prefix: "executable(grep)" becomes
        // "executable(grep" and then "grep".
        std::string command = line.empty() ? line : line.substr(0, line.size() - 1);
        commands.push_back(text::replace(command, "executable(", ""));
    }
    return commands;
}

void CompactCollect::_get_shell_command() {
    LOG().info("collect shell commands ...");
    const long long total = static_cast<long long>(package_gather_result.size());
    long long processed = 0;
    for (auto& [key, record] : package_gather_result) {
        ++processed;
        print_process(total, processed);
        std::vector<std::string> lines;
        for (const std::string& path : record.files()) {
            // The suffix is tested on the resolved path, so a link without .sh that leads to a
            // script counts, and a dangling link is dropped.
            const std::string real_path = bfs::realpath(path);
            if (!bfs::exists(real_path) || !text::endswith(real_path, ".sh"))
                continue;
            const std::string output =
                Command::run_single_cmd({host().bash, "--rpm-requires", real_path}, /*raise_exception=*/false,
                                        /*logging_error=*/false);
            std::vector<std::string> pieces = text::split(output, "\n");
            pieces.pop_back();
            for (std::string& piece : pieces) {
                // bash lists other kinds of requirement too, such as functions; just the commands
                // are wanted here.
                if (piece.find("executable(") != std::string::npos)
                    lines.push_back(std::move(piece));
            }
        }
        record.add_shell_command(commands_of_requirement_lines(lines));
    }
}

}  // namespace vx::collect
