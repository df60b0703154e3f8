/*
 * Finds, for each requirement text, the package that satisfies it on the source system and on the
 * target system. analyse() parses a text into name, operator and version and passes the result to
 * get_software() twice, once per system. The source side can be answered by rpm queries on the
 * running host, chosen by the end of the analyser type; otherwise the knowledge database answers.
 * Version splitting and comparing are delegated to check::version, so both ways judge versions by
 * the same rules. The JSON overloads at the end wrap the typed functions.
 */
#include "uplift_probe/analyse/rpm_require_analyser.hpp"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/text.hpp"
#include "common/rpm_query.hpp"
#include "uplift_probe/component/command.hpp"
#include "uplift_probe/component/common_attribute.hpp"
#include "uplift_probe/database/knowledge/db_handler_proxy.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::analyse {

namespace text = base::text;
using base::json::Value;

namespace {

// The host queries of this analyser all go through here, so one time limit covers them.
std::string host_query(const std::vector<std::string>& cmd) {
    return Command::run_single_cmd(cmd, RpmRequireAnalyser::HOST_QUERY_TIMEOUT_SECONDS);
}

// The installed-name test of the host path, under the same time limit as the other queries.
bool is_installed_name(std::string_view line) {
    // Built once, on the first call, and reused for every later line.
    static const common::rpm::Query query{.run = host_query};
    return common::rpm::check_package_name(query, line);
}

// A missing key or a value that is not a string gives empty segments, so an incomplete database
// entry can still be compared. The caller has checked that the entry is an object.
Segments split_entry(const Value& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return {};
    return check::version::split_version(it->get<std::string>());
}

}  // namespace

bool RpmRequireAnalyser::is_owner(std::string_view analyser_type) {
    return text::startswith(analyser_type, RequireAnalyser::analyser_type.first);
}

Segments RpmRequireAnalyser::split_version(std::optional<std::string_view> version) {
    return check::version::split_version(version);
}

std::pair<bool, bool> RpmRequireAnalyser::_compare_single_version(std::string_view target_version,
                                                                  std::string_view symbol,
                                                                  std::string_view src_version) {
    return check::version::compare_single_version(target_version, symbol, src_version);
}

bool RpmRequireAnalyser::compare_version(const VersionMap& target_version, std::string_view symbol,
                                         const VersionMap& src_version) const {
    return check::version::compare_version(target_version, symbol, src_version);
}

ParsedRequire RpmRequireAnalyser::parse_require_triple(std::string_view require) const {
    return check::version::parse_require(require);
}

VersionMap RpmRequireAnalyser::parse_version(std::string_view spec_version) const {
    return check::version::parse_version(spec_version);
}

// New records come first, in the order of the texts, followed by the earlier ones. Texts are not
// merged: the same requirement given twice yields two records. A requirement for which no package
// is found keeps its record too.
std::vector<SubDependentData> RpmRequireAnalyser::analyse(const std::string& analyser_type,
                                                          const std::vector<std::string>& require_texts,
                                                          const std::vector<SubDependentData>& result) {
    if (require_texts.empty())
        return result;
    // The prefix of the type selects the label stored in the records; its ending is evaluated
    // separately in get_software().
    const std::string dep_type(text::startswith(analyser_type, "rpm_require_spec_")
                                   ? RequireAnalyser::analyser_type.second
                                   : RequireAnalyser::analyser_type.first);
    std::vector<SubDependentData> out;
    for (const std::string& raw : require_texts) {
        // rpmlib(...) requirements name features of rpm itself, which no package provides, so they
        // get no record.
        if (raw.find("rpmlib(") != std::string::npos)
            continue;
        const std::string require = text::strip(raw);
        // Parsed once and used for both systems; the record's name keeps the whole stripped text,
        // such as glibc >= 2.17.
        const ParsedRequire group = parse_require_triple(require);
        const std::string src = add_rpm_after_package_name(get_software(group, analyser_type, true));
        const std::string target = add_rpm_after_package_name(get_software(group, analyser_type));
        out.emplace_back(SubDependentData::Args{
            .name = require, .dep_type = dep_type, .target_package = target, .src_package = src});
    }
    out.insert(out.end(), result.begin(), result.end());
    return out;
}

std::string RpmRequireAnalyser::get_software(const ParsedRequire& require, const std::string& analyser_type,
                                             bool is_src_os_software) {
    const std::string os_name = is_src_os_software ? shared_trait().src_os_name : shared_trait().target_os_name;
    // The ending "True" affects the source side only. The host's rpm database describes the system
    // that is installed now, so the target lookup goes to the knowledge database in either case.
    if (text::endswith(analyser_type, "True") && is_src_os_software) {
        const std::string output = host_query(common::rpm::whatprovides_query(require.name));
        std::vector<std::string> lines = text::split(output, "\n");
        // Output that ends in a line feed splits into a last empty part, which is removed here:
        // "a\nb\n" leaves a and b.
        if (!lines.empty())
            lines.pop_back();
        for (const std::string& line : lines) {
            // rpm may answer with a message instead of a package, for instance when nothing
            // provides the name; such a line must not be returned as a package.
            if (!is_installed_name(line))
                continue;
            // Without an operator there is no version to meet, so the first installed provider is
            // the answer.
            if (require.symbol.empty())
                return line;
            // The version that the package declares for the required name is tried first, since it
            // can differ from the package's own: a package at 5.1 that provides libfoo = 2 meets
            // libfoo < 3 through its provide only. The package's own version is queried just when
            // this comparison fails.
            if (compare_version(_get_software_provide_require_version(line, require.name), require.symbol,
                                require.version))
                return line;
            if (compare_version(_get_software_version(line), require.symbol, require.version))
                return line;
        }
        // The host path ends here with an empty name; it does not fall back to the database.
        return {};
    }
    // The registered handler's database root, the one the other lookups of the check use.
    auto& handler = knowledge::store_sink_relay().get_db_handler_obj(knowledge::DbHandlerProxy::local_db);
    // The lookup receives the name and the operator but not the version, which is why several
    // candidates still have to be compared below.
    const auto [found, entries] = knowledge::LocalDbHandler::search_software_by_require(
        require.name, require.symbol, os_name, handler.database_dir());
    if (!found || !entries.is_array())
        return {};
    // A single candidate is returned without a version comparison.
    if (entries.size() == 1)
        return entries[0].value("software_name", std::string());
    for (const Value& entry : entries) {
        if (!entry.is_object())
            continue;
        const VersionMap software_version{split_entry(entry, "epoch"), split_entry(entry, "version"),
                                          split_entry(entry, "release")};
        // The first entry in database order that meets the requirement wins, even if a later one
        // has a higher version.
        if (compare_version(software_version, require.symbol, require.version))
            return entry.value("software_name", std::string());
    }
    return {};
}

// The name has to match exactly after parsing, so libfoo = 2 answers for libfoo but not for
// libfoo-devel. The first matching line decides, and the result is an empty version map if none
// matches.
VersionMap RpmRequireAnalyser::_get_software_provide_require_version(const std::string& software_name,
                                                                     const std::string& require_name) {
    const std::string output = host_query(common::rpm::provides_query(software_name));
    for (const std::string& line : text::splitlines(output)) {
        const ParsedRequire provide = parse_require_triple(text::strip(line));
        if (provide.name == require_name)
            return provide.version;
    }
    return {};
}

namespace {

// The second group of the pattern KEY(.*):(.*)\n where it first matches in `output`, scanned by
// hand: the first KEY whose line goes on to a ":" and ends with a line feed, and the text after
// the last ":" of that line.
std::optional<std::string> field_after_key(std::string_view output, std::string_view key) {
    for (std::size_t at = output.find(key); at != std::string_view::npos; at = output.find(key, at + 1)) {
        const std::size_t line_end = output.find('\n', at + key.size());
        // Any later occurrence of the key would lack a closing line feed as well, so the search
        // can stop.
        if (line_end == std::string_view::npos)
            return std::nullopt;
        const std::string_view rest = output.substr(at + key.size(), line_end - at - key.size());
        // With the key Version, the line "Version     : 5.1" gives " 5.1"; the caller strips the
        // blank. A line without a colon sends the loop on to the next occurrence of the key.
        const std::size_t colon = rest.rfind(':');
        if (colon != std::string_view::npos)
            return std::string(rest.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

VersionMap RpmRequireAnalyser::_get_software_version(const std::string& software_name) {
    static constexpr std::string_view keys[] = {"Epoch", "Version", "Release"};
    const std::string output = host_query(common::rpm::info_query(software_name));
    VersionMap out;
    // Paired with keys by index, so the two arrays and the loop bound of 3 have to change
    // together. A field that rpm does not print, such as the epoch of a package that has none,
    // leaves its segments empty.
    Segments* fields[] = {&out.epoch, &out.version, &out.release};
    for (std::size_t i = 0; i < 3; ++i) {
        if (const std::optional<std::string> value = field_after_key(output, keys[i]))
            *fields[i] = split_version(text::strip(*value));
    }
    return out;
}

// The order of the array, name, operator, version, is the one from_json() reads back.
Value RpmRequireAnalyser::to_json(const ParsedRequire& require) {
    return Value::array({require.name, require.symbol, require.version.to_json()});
}

ParsedRequire RpmRequireAnalyser::from_json(const Value& value) {
    // The type and size tests come first, so the indexing behind them stays within the array. The
    // third element is left to VersionMap::from_json.
    if (!value.is_array() || value.size() != 3 || !value[0].is_string() || !value[1].is_string())
        throw std::invalid_argument("a requirement is a triple of name, operator and version");
    return {value[0].get<std::string>(), value[1].get<std::string>(), VersionMap::from_json(value[2])};
}

Value RpmRequireAnalyser::parse_require(const std::string& require) {
    return to_json(parse_require_triple(require));
}

// Accepts the triple that parse_require() returns; a malformed one raises std::invalid_argument
// before any query is made.
std::string RpmRequireAnalyser::get_software(const Value& require, const std::string& analyser_type,
                                             bool is_src_os_software) {
    return get_software(from_json(require), analyser_type, is_src_os_software);
}

}  // namespace vx::probe::analyse
