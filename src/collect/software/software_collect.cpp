/*
 * Asks rpm, file, readelf, ldconfig and find about a set of packages and files and stores the
 * answers in the records of package_gather_result. The batched rpm queries share one path:
 * query_command() builds the command, run_batched_query() cuts the output into blocks at a random
 * marker, and run_query() checks the blocks against the labels asked for. Queries over the whole
 * host can be started on threads beforehand and are picked up when their turn comes. Owners found
 * for requirements and libraries are cached in gather_safekeep_record, as the same names recur
 * across packages.
 */
#include "collect/software/software_collect.hpp"

#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <future>
#include <iostream>
#include <iterator>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "collect/python_imports.hpp"
#include "common/command_executor.hpp"
#include "common/const_conf.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "common/rpm_query.hpp"

namespace vx::collect {

namespace text = base::text;
namespace bfs = base::fs;
namespace process = base::process;
using common::BaseCustomException;
using common::CommandExecutor;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// Lines of `output` split at "\n" without the piece after the last line end.
std::vector<std::string> lines_before_last_break(const std::string& output) {
    std::vector<std::string> lines = text::split(output, "\n");
    lines.pop_back();
    return lines;
}

// Every "[...]" of the lines: from the first "[" to the last "]" of a line.
std::vector<std::string> bracket_values(const std::vector<std::string>& lines) {
    std::vector<std::string> values;
    for (const std::string& line : lines) {
        // A readelf line such as "(NEEDED) Shared library: [libc.so.6]" gives "libc.so.6". A line
        // without such a pair adds nothing.
        const std::size_t open = line.find('[');
        if (open == std::string::npos)
            continue;
        const std::size_t close = line.rfind(']');
        if (close == std::string::npos || close < open)
            continue;
        values.push_back(line.substr(open + 1, close - open - 1));
    }
    return values;
}

// Python's \w for one character.
bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }
    // The static makes the locale once, on the first character outside ASCII, and keeps it for the
    // life of the process.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Where the system has no C.UTF-8 locale, each character outside ASCII counts as part of a
    // word.
    if (utf8 == static_cast<locale_t>(nullptr))
        return true;
    return ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// Whether "\bimport " occurs in the line.
bool has_import_word(const std::string& line) {
    // A hit counts only when no word character stands before it: "from a import b" passes,
    // "reimport b" does not. After a refused hit the search goes on one byte further.
    for (std::size_t pos = line.find("import "); pos != std::string::npos; pos = line.find("import ", pos + 1)) {
        if (pos == 0)
            return true;
        std::size_t start = pos - 1;
        // Steps back over UTF-8 continuation bytes to the start of the preceding character, at
        // most four bytes before the word, the longest a character can be.
        while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80)
            --start;
        const text::CodePoint cp = text::next_code_point(line, start);
        if (start + cp.length != pos) {
            // Not a whole character before the word: look at the last byte alone.
            if (!is_word_char(static_cast<unsigned char>(line[pos - 1])))
                return true;
            continue;
        }
        if (!is_word_char(cp.value))
            return true;
    }
    return false;
}

// One batched query run through the executor, its output cut into blocks.
RpmQueryRun run_batched_query(const Argv& cmd, const std::string& encoding, const std::string& end_flag) {
    // Takes what it needs as arguments and touches no collector, so it can run on a thread of its
    // own. Text that does not fit `encoding` leaves as process::DecodeError, which run_query()
    // handles.
    RpmQueryRun run;
    run.result = CommandExecutor::run_single_cmd(cmd, CommandExecutor::kDefaultTimeout, /*raise_exception=*/true,
                                                 /*show_error=*/true, encoding);
    const std::string_view output = run.result.output ? std::string_view(*run.result.output) : std::string_view();
    std::vector<std::string>* block = nullptr;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        const std::string_view raw = output.substr(start, end - start);
        start = end + 1;
        // A marker line opens the block of the package whose label follows it; the lines up to the
        // next marker belong to that package. Output before the first marker has no package and is
        // dropped.
        if (raw.starts_with(end_flag)) {
            run.blocks.emplace_back(std::string(raw.substr(end_flag.size())), std::vector<std::string>());
            block = &run.blocks.back().second;
            continue;
        }
        if (block == nullptr)
            continue;
        std::string line = text::strip(raw);
        if (!line.empty())
            block->push_back(std::move(line));
    }
    return run;
}

std::string first_word(const std::string& output) {
    const std::vector<std::string> words = text::split(output);
    return words.empty() ? std::string() : words.front();
}

}  // namespace

// The last two dashes set off version and release, so "bash-completion-2.7-5.el8.noarch" gives
// "bash-completion". A text of fewer than three pieces cannot be such a label and gives an empty
// name.
std::string package_name_of_label(std::string_view label) {
    std::vector<std::string> pieces = text::split(label, "-");
    if (pieces.size() < 3)
        return {};
    pieces.resize(pieces.size() - 2);
    return text::join("-", pieces);
}

std::string SoftwareCollect::new_end_flag() {
    // The marker must not turn up at the start of a line of a package's own data. Two 64-bit
    // draws, printed as 16 hex digits each, make that practically impossible.
    std::random_device source;
    std::uniform_int_distribution<std::uint64_t> draw;
    return fmt::format("######{:016x}{:016x}######", draw(source), draw(source));
}

SoftwareCollect::SoftwareCollect(std::string_view collect_type_name, const CollectLocations& locations,
                                 SoftwareHost host)
    : CollectBase(collect_type_name, locations), host_(std::move(host)) {}

// ---------------------------------------------------------------------------------------------
// rpm helpers

Argv SoftwareCollect::rpm_cmd(const Argv& args) const {
    // host_.rpm is an argument list, not just a program name, so arguments already in it stay
    // before the new ones.
    Argv cmd = host_.rpm;
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

common::rpm::Query SoftwareCollect::rpm_query() const {
    return {.run = [](const Argv& argv) { return Command::run_single_cmd(argv); }, .rpm = host_.rpm};
}

bool SoftwareCollect::check_package_name(const std::string& pkg_name) const {
    return common::rpm::check_package_name(rpm_query(), pkg_name);
}

std::string SoftwareCollect::get_pkg_name_by_file_path(const std::string& file_path) const {
    return common::rpm::get_pkg_name_by_file_path(rpm_query(), file_path);
}

namespace {

std::string read_label_format(const Argv& cmd) {
    const Command::Outcome outcome = Command::run_single_cmd_with_status(cmd, /*logging_error=*/false);
    std::string format = text::strip(outcome.out);
    // The label has to come out on one line, as run_batched_query() reads it from the rest of the
    // marker line. A format with a line break is therefore replaced by name, version, release and
    // architecture, like one with no tag at all.
    if (!outcome.ok() || format.find("%{") == std::string::npos || format.find('\n') != std::string::npos)
        format = "%{nvra}";
    return format;
}

}  // namespace

const std::string& SoftwareCollect::label_format() {
    if (!label_format_) {
        // A future gives its value once, so the result is stored and later calls return the stored
        // text. If the query was started ahead, get() waits for it; otherwise rpm runs now.
        label_format_ = label_format_pending_.valid() ? label_format_pending_.get()
                                                      : read_label_format(rpm_cmd({"--eval", "%{_query_all_fmt}"}));
    }
    return *label_format_;
}

void SoftwareCollect::_start_label_format() {
    // Does nothing when the format is known or already on its way, so repeated calls do not start
    // a second rpm.
    if (!label_format_ && !label_format_pending_.valid()) {
        label_format_pending_ =
            std::async(std::launch::async, read_label_format, rpm_cmd({"--eval", "%{_query_all_fmt}"}));
    }
}

// ---------------------------------------------------------------------------------------------
// frame

void SoftwareCollect::_read_encoding_config() {
    const std::string value = common::read_config("encoding", "encoding", host_.config_dir);
    if (value.empty())
        return;
    // Names are added behind those already in encoding_list, and run_query() tries them in this
    // order.
    for (const std::string& piece : text::split(value, ",")) {
        const std::string encoding = text::strip(piece);
        if (encoding.empty())
            continue;
        if (std::find(encoding_list.begin(), encoding_list.end(), encoding) == encoding_list.end()) {
            encoding_list.push_back(encoding);
        }
    }
}

void SoftwareCollect::_save_result() {
    _save_collect_result(package_gather_result.members(), "package_gather_result.json");
}

RpmQueryResult SoftwareCollect::_run_rpm_cmd(const Argv& rpm_cmd, std::size_t max_slice) {
    RpmQueryResult ret;
    const std::size_t total = rpm_list.size();
    if (total == 0)
        return ret;
    std::size_t processed = 0;
    // Labels that turn up in more than one part get their lines joined instead of replaced.
    auto merge = [&](RpmQueryResult&& part) {
        for (auto& [label, lines] : part) {
            if (const auto* held = ret.find(label)) {
                std::vector<std::string> joined = *held;
                joined.insert(joined.end(), lines.begin(), lines.end());
                ret.insert_or_assign(label, std::move(joined));
            } else {
                ret.insert_or_assign(label, std::move(lines));
            }
        }
    };
    std::optional<RpmQueryResult> whole;
    // The whole-host query returns no value when its text cannot be decoded. Nothing has been
    // counted in `processed` by then, so the slices start from zero.
    if (whole_host_list)
        whole = run_query(rpm_cmd, rpm_list, true, total, processed);
    if (whole) {
        merge(std::move(*whole));
    } else {
        // A step of 0 would keep the loop below at its first slice for ever.
        if (max_slice == 0)
            max_slice = 1;
        // With 5 labels and a slice of 2 the ranges are 0 to 2, 2 to 4 and 4 to 5, the end not
        // included.
        for (std::size_t i = 0; i < total; i += max_slice) {
            const std::size_t end = std::min(total, i + max_slice);
            const std::vector<std::string> slice(rpm_list.begin() + static_cast<std::ptrdiff_t>(i),
                                                 rpm_list.begin() + static_cast<std::ptrdiff_t>(end));
            // The result can be dereferenced, since for a slice run_query() either returns a value
            // or throws.
            merge(std::move(*run_query(rpm_cmd, slice, false, total, processed)));
        }
    }
    print_process(static_cast<long long>(total), static_cast<long long>(processed));
    return ret;
}

Argv SoftwareCollect::query_command(const Argv& query, const std::vector<std::string>& labels, bool all_packages) {
    Argv options;
    if (all_packages)
        options.push_back("-qa");
    options.push_back("--qf");
    // Each package's output begins with a line of the marker and its label, such as
    // "bash-5.1.8-6.el9.x86_64", and the line end keeps the queried data apart from it. The label
    // has to be spelled as in rpm_list, or run_query() counts the block as foreign.
    options.push_back(end_flag + label_format() + "\n");
    options.insert(options.end(), query.begin(), query.end());
    return common::rpm::query(host_.rpm, options, all_packages ? std::vector<std::string>() : labels);
}

void SoftwareCollect::_start_whole_host_queries(const std::vector<Argv>& queries) {
    for (const Argv& query : queries) {
        // query_command() runs here, on the calling thread, because it may set label_format_. The
        // new thread gets copies, so cmd can be moved into the list afterwards. encoding_list must
        // not be empty.
        Argv cmd = query_command(query, {}, true);
        std::future<RpmQueryRun> run =
            std::async(std::launch::async, run_batched_query, cmd, encoding_list.front(), end_flag);
        started_queries_.push_back({std::move(cmd), encoding_list.front(), std::move(run)});
    }
}

void SoftwareCollect::_wait_whole_host_queries() {
    for (StartedQuery& started : started_queries_) {
        // A future whose result take_or_run() has fetched is no longer valid, and waiting on it
        // would be undefined. Waiting alone leaves the results in place for take_or_run().
        if (started.run.valid())
            started.run.wait();
    }
}

RpmQueryRun SoftwareCollect::take_or_run(const Argv& cmd, const std::string& encoding) {
    for (StartedQuery& started : started_queries_) {
        // The command and the encoding must match exactly, which works because both sides build
        // the command with query_command(). get() hands the result over once, so a repeated
        // request runs the query again, and it rethrows here what the thread threw, DecodeError
        // included.
        if (started.run.valid() && started.cmd == cmd && started.encoding == encoding)
            return started.run.get();
    }
    return run_batched_query(cmd, encoding, end_flag);
}

// Runs one query, decodes it in the first encoding that fits and accepts it only if the listed
// labels all have a block. `processed` grows with each block that belongs to the list.
std::optional<RpmQueryResult> SoftwareCollect::run_query(const Argv& query, const std::vector<std::string>& labels,
                                                         bool all_packages, std::size_t total, std::size_t& processed) {
    const Argv cmd = query_command(query, labels, all_packages);

    // The whole host's output is taken in the first encoding only: text that needs another one
    // is queried again slice by slice, so that it decides the decoding of its own slice alone.
    const std::size_t tries = all_packages ? 1 : encoding_list.size();
    std::optional<RpmQueryRun> run;
    for (std::size_t i = 0; i < tries && i < encoding_list.size(); ++i) {
        const std::string& encoding = encoding_list[i];
        try {
            run = all_packages ? take_or_run(cmd, encoding) : run_batched_query(cmd, encoding, end_flag);
            LOG().debug("encoding: " + encoding);
            break;
        } catch (const process::DecodeError& e) {
            LOG().debug(e.what());
        }
    }
    // No encoding fitted. For the whole host that sends _run_rpm_cmd() to the slices, while for a
    // slice no other way is left.
    if (!run) {
        if (all_packages)
            return std::nullopt;
        throw BaseCustomException(text::repr(encoding_list) + " encoding error for command " + text::repr(cmd));
    }
    const common::CommandResult& result = run->result;
    const std::string what = fmt::format("rpm query {} of {} packages", text::repr(query), labels.size());
    // An empty status also differs from 0, so a command without an exit status fails too and is
    // reported as -1.
    if (result.status != 0) {
        LOG().error(result.error);
        throw BaseCustomException(
            fmt::format("{} failed (exit status {}): {}", what, result.status.value_or(-1), result.error));
    }
    if (!text::strip(result.error).empty())
        LOG().warning(what + ": " + result.error);

    std::unordered_set<std::string> expected(labels.begin(), labels.end());
    RpmQueryResult ret;
    std::size_t foreign = 0;
    for (auto& [label, lines] : run->blocks) {
        print_process(static_cast<long long>(total), static_cast<long long>(processed));
        // rpm -qa also answers for packages that the caller did not list; their blocks are counted
        // for the log and left out.
        if (expected.count(label) == 0) {
            ++foreign;
            continue;
        }
        ++processed;
        // Two blocks under one label are joined, so neither overwrites the other.
        if (std::vector<std::string>* held = ret.find(label)) {
            held->insert(held->end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        } else {
            ret.insert_or_assign(label, std::move(lines));
        }
    }
    if (foreign != 0) {
        LOG().debug(fmt::format("{}: {} blocks of packages outside the list ignored", what, foreign));
    }
    // A package without any lines still has its block and passes. A label is missing only when no
    // block carries it, and then the result as a whole is rejected rather than returned with a
    // gap.
    std::vector<std::string> missing;
    for (const std::string& label : labels) {
        if (ret.find(label) == nullptr)
            missing.push_back(label);
    }
    if (!missing.empty()) {
        const std::string message = fmt::format("{} gave no output for {}", what, text::repr(missing));
        LOG().error(message);
        throw BaseCustomException(message);
    }
    return ret;
}

// ---------------------------------------------------------------------------------------------
// requirements

void SoftwareCollect::_get_rpm_requires() {
    LOG().info("collect rpm requires ...");
    const RpmQueryResult result = _run_rpm_cmd(REQUIRES_QUERY, kRequiresSlice);
    for (const auto& [label, lines] : result) {
        std::vector<std::string> distinct;
        std::unordered_set<std::string> seen;
        for (const std::string& line : lines) {
            // rpmlib(...) entries name features of rpm itself and not of a package to be found.
            if (text::startswith(line, "rpmlib("))
                continue;
            // Repeated lines are dropped and the first order is kept, so each requirement is
            // looked up once per package.
            if (seen.insert(line).second)
                distinct.push_back(line);
        }
        for (const std::string& line : distinct) {
            const std::string require = text::strip(line);
            if (require.empty())
                continue;
            const std::string pkg_name = _collect_rpm_require(require);
            // at() throws for an unknown label, so each entry of rpm_list needs its record
            // beforehand.
            package_gather_result.at(label).add_rpm_requires(require, pkg_name);
        }
    }
}

std::string SoftwareCollect::_collect_rpm_require(const std::string& require) {
    // Goes from the nearest source to the farthest: the cache, then the index pkgfile_offers, then
    // the owner of a file, and at last rpm's whatprovides. Without the index the file step is
    // skipped as well. An empty answer from the last step is cached too, so a requirement that
    // nothing meets is searched for once.
    auto& cache = gather_safekeep_record.rpm_require_pkg_name_map;
    if (const auto it = cache.find(require); it != cache.end())
        return it->second;
    if (!pkgfile_offers.empty()) {
        std::string found = _search_require_by_provide(require);
        if (found.empty())
            found = _search_require_by_file(require);
        if (!found.empty()) {
            gather_safekeep_record.add_rpm_require_map_pkg_name(require, found);
            return found;
        }
    }
    std::string name = require;
    std::optional<std::string> symbol;
    std::optional<ParsedVersion> version;
    if (const auto relation = match_relation(require)) {
        name = relation->name;
        symbol = relation->symbol;
        version = _parse_version(relation->version);
    }
    std::string found = _get_software(name, symbol, version);
    gather_safekeep_record.add_rpm_require_map_pkg_name(require, found);
    return found;
}

std::string SoftwareCollect::_search_require_by_provide(const std::string& require) const {
    const auto relation = match_relation(require);
    const std::string& name = relation ? relation->name : require;
    const auto it = pkgfile_offers.find(name);
    if (it == pkgfile_offers.end() || it->second.empty())
        return {};
    // Without a version the first provider is taken; otherwise it is the first one whose version
    // meets the relation.
    if (!relation)
        return it->second.front().rpm_name;
    const ParsedVersion wanted = parse_version(relation->version);
    for (const RpmProvides& entry : it->second) {
        if (compare_version(entry.version, relation->symbol, wanted))
            return entry.rpm_name;
    }
    return {};
}

std::string SoftwareCollect::_search_require_by_file(const std::string& require) const {
    const std::string path = text::strip(require);
    // Requirements such as /bin/sh name a file. For text that is no existing path no rpm process
    // is started.
    if (!bfs::exists(path))
        return {};
    // The owner is what rpm answers for the path; a path no package owns ends non-zero.
    const Command::Outcome outcome = Command::run_single_cmd_with_status(common::rpm::owner_query(path, host_.rpm));
    const std::string output = text::strip(outcome.out);
    if (!outcome.ok() || output.empty())
        return {};
    return first_word(output);
}

std::string SoftwareCollect::_get_software(const std::string& name, const std::optional<std::string>& symbol,
                                           const std::optional<ParsedVersion>& version) const {
    const std::string output = Command::run_single_cmd(common::rpm::whatprovides_query(name, host_.rpm));
    for (const std::string& line : lines_before_last_break(output)) {
        // rpm may answer with a message, for instance that no package provides the name. Such a
        // line is no package name, so it is logged and skipped.
        if (!check_package_name(line)) {
            LOG().warning(line);
            continue;
        }
        if (!symbol || symbol->empty())
            return line;
        const ParsedVersion wanted = version.value_or(ParsedVersion{});
        // The version given with the provided name is tried before the package's own. If "foo" is
        // provided without a version, "foo >= 2" compares no segment against one and fails, but a
        // package of version 2.1 then meets it, with two segments against one.
        if (compare_version(_get_software_provide_require_version(line, name), *symbol, wanted))
            return line;
        if (compare_version(_get_software_version(line), *symbol, wanted))
            return line;
    }
    return {};
}

ParsedVersion SoftwareCollect::_get_software_provide_require_version(const std::string& software_name,
                                                                     const std::string& require_name) const {
    const std::string output = Command::run_single_cmd(common::rpm::provides_query(software_name, host_.rpm));
    for (const std::string& raw : text::split(output, "\n")) {
        const std::string line = text::strip(raw);
        if (line.empty())
            continue;
        const auto relation = match_relation(line);
        // A provided name without a relation is compared as a whole line, and _parse_require()
        // then gives an empty version for it.
        if ((relation ? relation->name : line) == require_name)
            return _parse_require(line);
    }
    return {};
}

ParsedVersion SoftwareCollect::_get_software_version(const std::string& software_name) const {
    return version_of_info(Command::run_single_cmd(common::rpm::info_query(software_name, host_.rpm)));
}

ParsedVersion SoftwareCollect::version_of_info(const std::string& output) {
    // The first line holding the field's name followed, later on that line, by ":" gives the
    // text after the line's last ":".
    auto field = [&](std::string_view key) -> VersionSegments {
        for (std::size_t pos = output.find(key); pos != std::string::npos; pos = output.find(key, pos + 1)) {
            const std::size_t line_end = output.find('\n', pos);
            if (line_end == std::string::npos)
                break;
            const std::string_view rest(output.data() + pos + key.size(), line_end - pos - key.size());
            const std::size_t colon = rest.rfind(':');
            if (colon == std::string_view::npos)
                continue;
            return split_version(text::strip(rest.substr(colon + 1)));
        }
        return {};
    };
    // Each field is searched from the start of the text, so the order of the lines plays no part.
    // A value "5.el8" gives the segments 5, el and 8, and a field that is not found leaves an
    // empty list.
    ParsedVersion version;
    version.epoch = field(VERSION_PATTERN[0].second);
    version.version = field(VERSION_PATTERN[1].second);
    version.release = field(VERSION_PATTERN[2].second);
    return version;
}

ParsedVersion SoftwareCollect::_parse_require(std::string_view require) {
    if (const auto relation = match_relation(require))
        return parse_version(relation->version);
    return {};
}

// ---------------------------------------------------------------------------------------------
// shared libraries

void SoftwareCollect::_get_so_requires() {
    LOG().info("collect so requires ...");
    const long long total = static_cast<long long>(package_gather_result.size());
    long long counter = 0;
    for (auto& [key, record] : package_gather_result) {
        ++counter;
        print_process(total, counter);
        for (const std::string& raw : _find_elf_files(record)) {
            const std::string path = text::strip(raw);
            if (path.empty())
                continue;
            const std::vector<std::string> needed = _get_elf_require_so_name(path);
            const std::vector<std::string> rpath = get_elf_library_rpath(path);
            const std::optional<ElfKind> kind = read_elf_kind(path);
            for (const std::string& name : needed) {
                // A needed name is recorded even when the file's kind is unknown and no owner can
                // be looked for.
                const std::string owner = kind ? _find_pkg_name_for_so(name, rpath, *kind) : std::string();
                record.add_so_requires(name, owner);
            }
        }
    }
}

std::vector<std::string> SoftwareCollect::_find_elf_files(const SoftwareCollectData& collect_data) {
    std::vector<std::string> elf_files;
    const std::vector<std::string> files = collect_data.files();
    // The files go to the file command in chunks of kFileChunk, so that a package with many files
    // does not make one huge argument list.
    for (std::size_t i = 0; i < files.size(); i += kFileChunk) {
        Argv cmd{"file", "--"};
        const std::size_t end = std::min(files.size(), i + kFileChunk);
        cmd.insert(cmd.end(), files.begin() + static_cast<std::ptrdiff_t>(i),
                   files.begin() + static_cast<std::ptrdiff_t>(end));
        const std::string output = Command::run_single_cmd(cmd, /*raise_exception=*/false, /*logging_error=*/false);
        for (const std::string& line : lines_before_last_break(output)) {
            // Scripts, static programs and 32-bit files drop out here, so the library and symbol
            // steps see 64-bit dynamically linked files only.
            if (line.find("dynamically linked") == std::string::npos || line.find("64-bit") == std::string::npos) {
                continue;
            }
            // For "/usr/bin/ls: ELF 64-bit ..." this gives "/usr/bin/ls".
            elf_files.push_back(line.substr(0, line.find(':')));
        }
    }
    return elf_files;
}

const SoftwareCollect::ElfDynamic& SoftwareCollect::elf_dynamic(const std::string& elf_path) {
    // The needed names and both search paths come from one readelf run, which is kept per file, as
    // _get_elf_require_so_name() and get_elf_library_rpath() both ask for it.
    if (const auto it = elf_dynamic_.find(elf_path); it != elf_dynamic_.end())
        return it->second;
    const std::string output =
        Command::run_single_cmd({"readelf", "-d", "--", elf_path}, /*raise_exception=*/false, /*logging_error=*/false);
    std::vector<std::string> needed, runpath, rpath;
    for (const std::string& line : text::split(output, "\n")) {
        if (line.find("NEEDED") != std::string::npos)
            needed.push_back(line);
        if (line.find("RUNPATH") != std::string::npos)
            runpath.push_back(line);
        // The tag "RUNPATH" does not contain "RPATH", so the two kinds of entry stay apart.
        if (line.find("RPATH") != std::string::npos)
            rpath.push_back(line);
    }
    ElfDynamic info{bracket_values(needed), bracket_values(runpath), bracket_values(rpath)};
    return elf_dynamic_.emplace(elf_path, std::move(info)).first->second;
}

std::vector<std::string> SoftwareCollect::_get_elf_require_so_name(const std::string& elf_path) {
    auto& cache = gather_safekeep_record.elf_map_so_require;
    if (const auto it = cache.find(elf_path); it != cache.end())
        return it->second;
    std::vector<std::string> needed = elf_dynamic(elf_path).needed;
    gather_safekeep_record.add_elf_map_so_require(elf_path, needed);
    return needed;
}

std::vector<std::string> SoftwareCollect::get_elf_library_rpath(const std::string& elf_path) {
    // The search list begins with the file's own directory, links resolved, followed by the
    // RUNPATH and then the RPATH entries. _find_pkg_name_for_so() takes the first fitting copy, so
    // the order decides which one wins.
    std::vector<std::string> search{bfs::realpath(bfs::dirname(elf_path))};
    const ElfDynamic& info = elf_dynamic(elf_path);
    search.insert(search.end(), info.runpath.begin(), info.runpath.end());
    search.insert(search.end(), info.rpath.begin(), info.rpath.end());
    return search;
}

const std::vector<LdCacheEntry>& SoftwareCollect::ld_cache() {
    // ldconfig runs once per collector, and later searches reuse the parsed list.
    if (!ld_cache_)
        ld_cache_ = parse_ld_cache(Command::run_single_cmd({"ldconfig", "-p"}));
    return *ld_cache_;
}

std::string SoftwareCollect::find_lib_path(const std::string& lib_name, const std::vector<std::string>& library_rpath,
                                           const ElfKind& kind) {
    const std::vector<LdCacheEntry>& cache = ld_cache();
    // The list is walked from its end, so the last matching entry wins. The kind check passes over
    // a library of the same name for another architecture, such as a 32-bit libc.so.6 for a 64-bit
    // file.
    for (auto it = cache.rbegin(); it != cache.rend(); ++it) {
        if (it->soname == lib_name && elf_file_fits(it->path, kind))
            return it->path;
    }
    std::vector<std::string> directories = library_rpath;
    directories.insert(directories.end(), host_.system_lib_dirs.begin(), host_.system_lib_dirs.end());
    for (const std::string& directory : directories) {
        if (!bfs::exists(directory))
            continue;
        // The prefix keeps find from reading a relative directory that begins with "-" as an
        // option.
        const std::string start = text::startswith(directory, "/") ? directory : "./" + directory;
        const std::string output = Command::run_single_cmd({"find", start, "-name", lib_name});
        for (const std::string& raw : text::split(output, "\n")) {
            const std::string found = text::strip(raw);
            // -name takes a pattern, so "lib[1].so" would find lib1.so; the comparison accepts the
            // exact name only.
            if (found.empty() || bfs::basename(found) != lib_name)
                continue;
            if (elf_file_fits(found, kind))
                return found;
        }
    }
    return {};
}

std::string SoftwareCollect::_find_pkg_name_for_so(const std::string& so_name,
                                                   const std::vector<std::string>& library_rpath, const ElfKind& kind) {
    // The kind is part of the key, so a 32-bit and a 64-bit file that need the same name do not
    // share an owner. The control character between the two parts is one that ordinary library
    // names do not contain.
    const std::string key = so_name + '\x1f' + kind.key();
    auto& cache = gather_safekeep_record.so_name_map_pkg_name;
    if (const auto it = cache.find(key); it != cache.end())
        return it->second;
    std::string lib_path;
    for (const std::string& entry : library_rpath) {
        const std::string candidate = bfs::join(entry, so_name);
        if (bfs::exists(candidate) && elf_file_fits(candidate, kind)) {
            lib_path = candidate;
            break;
        }
    }
    // The directories are tried directly first. When they hold no fitting copy, find_lib_path()
    // consults the linker cache and then searches the trees below them and below the system
    // library folders.
    if (lib_path.empty())
        lib_path = find_lib_path(so_name, library_rpath, kind);
    std::string owner;
    if (!lib_path.empty()) {
        owner = get_pkg_name_by_file_path(lib_path);
        // An answer that merely repeats the path names no package and counts as no owner. The
        // empty owner is cached like a found one.
        if (owner == lib_path)
            owner.clear();
    }
    gather_safekeep_record.add_so_name_map_pkg_name(key, owner);
    return owner;
}

// ---------------------------------------------------------------------------------------------
// relations

void SoftwareCollect::_get_require_pkg() {
    LOG().info("collect require packages ...");
    for (auto& [label, record] : package_gather_result)
        record.collect_require_pkg();
}

void SoftwareCollect::_set_provide_pkg() {
    // Turns the requirement relation around: if A requires B and B has a record, B's record gets
    // A. It therefore builds on the require_pkg lists that _get_require_pkg() collects. Required
    // packages without a record are skipped, as at() would throw for them.
    std::vector<std::string> labels;
    labels.reserve(package_gather_result.size());
    for (const auto& [label, record] : package_gather_result)
        labels.push_back(label);
    LOG().info("set provide packages ...");
    const long long total = static_cast<long long>(labels.size());
    long long processed = 0;
    for (const std::string& label : labels) {
        ++processed;
        print_process(total, processed);
        for (const std::string& required : package_gather_result.at(label).require_pkg()) {
            if (package_gather_result.contains(required))
                package_gather_result.at(required).add_provide_pkg(label);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// scripts

void SoftwareCollect::_get_python_import() {
    LOG().info("parse py file and get import ...");
    const long long total = static_cast<long long>(package_gather_result.size());
    long long processed = 0;
    for (auto& [label, record] : package_gather_result) {
        // The set removes names that several files import and puts the rest in order.
        std::set<std::string> python_imports;
        ++processed;
        print_process(total, processed);
        for (const std::string& path : record.files()) {
            if (!text::endswith(path, ".py"))
                continue;
            for (const std::string& name : _get_imports(path))
                python_imports.insert(name);
        }
        record.add_python_import(std::vector<std::string>(python_imports.begin(), python_imports.end()));
    }
}

std::vector<std::string> SoftwareCollect::_get_imports(const std::string& py_file) {
    const std::string file_name = bfs::realpath(py_file);
    std::array<std::string, 2> contents_list;
    try {
        contents_list = _get_contents_list(file_name);
    } catch (const std::exception& e) {
        // A file that cannot be read or is not valid UTF-8 costs only its own imports; the run
        // goes on.
        LOG().warning(e.what());
        return {};
    }
    std::set<std::string> imports;
    for (const auto& name : _get_raw_imports(contents_list, py_file)) {
        if (!name || name->empty())
            continue;
        // Just the top-level name counts: "os.path" becomes "os".
        imports.insert(name->substr(0, name->find('.')));
    }
    return {imports.begin(), imports.end()};
}

std::array<std::string, 2> SoftwareCollect::_get_contents_list(const std::string& file_name) {
    const std::string all_lines_contents = process::decode_text(bfs::read_file(file_name), "utf-8");
    std::string import_lines_contents;
    std::size_t start = 0;
    while (start < all_lines_contents.size()) {
        std::size_t end = all_lines_contents.find('\n', start);
        end = end == std::string::npos ? all_lines_contents.size() : end + 1;
        const std::string line = all_lines_contents.substr(start, end - start);
        start = end;
        // Lines are tested from their first column, so an indented import does not enter the
        // second text; the first text still has it.
        if (!(text::startswith(line, "from") || text::startswith(line, "import")))
            continue;
        // "importlib.reload(x)" begins with "import" too, but lacks the separate word and is left
        // out.
        if (!has_import_word(line))
            continue;
        const std::size_t position = line.find("import");
        if (position > 0) {
            // "from a.b import c" has "import" at position 9, so "from a.b " is kept and becomes
            // "import a.b ": the module is recorded, not the names taken from it.
            import_lines_contents += text::replace(line.substr(0, position), "from", "import") + "\n";
        } else {
            import_lines_contents += line;
        }
    }
    return {all_lines_contents, import_lines_contents};
}

std::set<std::optional<std::string>> SoftwareCollect::_get_raw_imports(const std::array<std::string, 2>& contents_list,
                                                                       const std::string& py_file) {
    return raw_python_imports(contents_list, py_file, LOG());
}

void SoftwareCollect::_get_python_map() {
    LOG().info("collect python map ...");
    const long long total = static_cast<long long>(package_gather_result.size());
    long long processed = 0;
    for (auto& [label, record] : package_gather_result) {
        std::vector<std::pair<std::string, std::string>> python_map_collect;
        ++processed;
        print_process(total, processed);
        for (const std::string& path : record.files()) {
            // A quick text test comes first, so that paths without the folder need no splitting.
            if (path.find(SITE_PACKAGES) == std::string::npos)
                continue;
            const std::vector<std::string> file_info = text::split(path, "/");
            const auto site = std::find(file_info.begin(), file_info.end(), SITE_PACKAGES);
            // "site-packages" only inside a longer component: nothing to index.
            if (site == file_info.end())
                continue;
            const std::size_t site_package_index = static_cast<std::size_t>(site - file_info.begin());
            if (file_info.size() < site_package_index + 2)
                continue;
            // (index 0 takes the last component, as a negative index would)
            const std::string python_version =
                site_package_index > 0 ? file_info[site_package_index - 1] : file_info.back();
            // In /usr/lib/python3.9/site-packages/yaml/__init__.py the folder has index 4 after
            // the split, as the leading slash gives an empty first piece. Index 3 is then the
            // Python version and index 5 the module.
            const std::string module_name = file_info[site_package_index + 1];
            // Single files such as six.py and metadata folders such as foo-1.0.dist-info are not
            // indexed as modules.
            if (module_name.find('.') != std::string::npos || module_name.find('-') != std::string::npos)
                continue;
            const std::pair<std::string, std::string> python_version_module{python_version, module_name};
            // A module can have many files, but the first of them decides: rpm is asked for one
            // owner per version and module in each record.
            if (std::find(python_map_collect.begin(), python_map_collect.end(), python_version_module) !=
                python_map_collect.end()) {
                continue;
            }
            python_map_collect.push_back(python_version_module);
            // A file that no package owns has no owner: rpm's message saying so is not one.
            const Command::Outcome owner =
                Command::run_single_cmd_with_status(common::rpm::owner_query(path, host_.rpm));
            const std::string python_rpm_name = owner.ok() ? text::strip(owner.out) : std::string();
            record.add_python_map(module_name, python_version, python_rpm_name);
        }
    }
}

}  // namespace vx::collect
