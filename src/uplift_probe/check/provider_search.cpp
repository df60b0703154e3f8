// The search of the target repository for the package that provides a require.

#include <set>
#include <utility>

#include "uplift_probe/check/software_check.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

// A package of one primary database.
using PackageRef = std::pair<std::string, std::int64_t>;

}  // namespace

// Collects the provides of that name from all target databases and returns them as one list,
// newest version first across the databases. An unknown name gives an empty list. Versions are not
// tested here; that is left to the callers.
std::vector<SoftwareCheck::ProvideCandidate> SoftwareCheck::_search_provide_by_require_name(
    const std::string& require_name) {
    const std::vector<std::string> primaries =
        dest_data.find_file_by_suffix(std::string(DestDatabaseOperate::PRIMARY_SQLITE));
    std::vector<std::pair<std::vector<database::PrimaryProvides>, std::string>> found;
    for (const std::string& path : primaries) {
        std::vector<database::PrimaryProvides> rows =
            SqliteDatabaseOp::search_all_provide_by_provide_name(require_name, path);
        // The search by file name is a fallback within one database, used only when no provide
        // there has the name. Another database may still contribute provides.
        if (rows.empty())
            rows = SqliteDatabaseOp::search_all_provide_by_file_name(require_name, path);
        if (!rows.empty())
            found.emplace_back(std::move(rows), path);
    }
    std::vector<ProvideCandidate> candidates;
    if (found.empty())
        return candidates;

    std::vector<ProvideCandidate> rows;
    std::vector<VersionMap> versions;
    for (auto& [db_rows, path] : found) {
        for (auto& row : db_rows) {
            // rows and versions grow in step, so that an index into one fits the other. The
            // version is parsed before the row is moved away on the next line.
            versions.push_back(_parse_db_result(row, path));
            rows.emplace_back(std::move(row), path);
        }
    }
    candidates.reserve(rows.size());
    // The order comes back as indexes into versions, which pick the matching rows.
    for (const std::size_t index : newest_first_order(versions))
        candidates.push_back(std::move(rows[index]));
    return candidates;
}

// Takes the require first but hands the provide over as the left side: a require of ">= 2" asks
// whether provide >= 2.
bool SoftwareCheck::_compare_db_result(const VersionMap& require_version, const std::string& require_symbol,
                                       const VersionMap& provide_version) const {
    return _compare_version(provide_version, require_symbol, require_version);
}

// True when the provide version meets every condition, and so also true for an empty list. One
// provide has to satisfy them all: 2.5 meets ">= 2" and "< 3", while 3.1 fails the second.
bool SoftwareCheck::_compare_db_result(const VersionConditions& conditions, const VersionMap& provide_version) const {
    bool result = true;
    for (const auto& [symbol, version] : conditions)
        result = _compare_version(provide_version, symbol, version) && result;
    return result;
}

namespace {

// The provider search over the candidates of one name. `conditions` must all
// hold for the provide version; `accept`, when given, must hold for the package.
template <class Accept>
SoftwareCheck::ProviderMatch walk_candidates(SoftwareCheck& check,
                                             const std::vector<SoftwareCheck::ProvideCandidate>& candidates,
                                             const SoftwareCheck::VersionConditions& conditions, const Accept& accept) {
    // Three results are kept during the walk: first is the earliest candidate that fits, planned
    // the earliest fitting one that does not contradict the plan, and miss describes the failure.
    // With foo-2.rpm and foo-1.rpm both fitting and foo-1.rpm planned, first is foo-2.rpm but
    // foo-1.rpm is returned.
    SoftwareCheck::ProviderMatch miss;
    std::optional<SoftwareCheck::ProviderMatch> first;
    std::optional<SoftwareCheck::ProviderMatch> planned;
    for (const auto& [row, path] : candidates) {
        // Set before the candidate is examined, so a miss can tell that the name is known to the
        // repository although no candidate was accepted.
        miss.find_require = true;
        VersionMap version = check._parse_db_result(row, path);
        miss.provide_version = version;
        if (!row.pkgKey())
            continue;
        const std::int64_t key = *row.pkgKey();
        // A provide row only names its package by key; the key is valid within its own database,
        // hence the path beside it. Candidates whose package row is absent or rejected as invalid
        // are passed over.
        const auto package = SqliteDatabaseOp::search_software_info_by_pkg_key(key, path);
        if (!package || check._check_package_invalid(*package))
            continue;
        const std::string file_name = version::base_name(package->location_href().value_or(""));
        miss.primary_db_path = file_name;
        // Tested before the normalising below, on the version as parsed from the row.
        const bool meets = check._compare_db_result(conditions, version) && accept(path, key);
        // A miss reports the last version in the form the version test compared it in.
        for (const auto& [symbol, condition] : conditions) {
            // A copy, because the normalising may change both sides and the conditions are needed
            // unchanged for the next candidate.
            VersionMap required = condition;
            SoftwareCheck::_normalise_compared(version, symbol, required);
        }
        miss.provide_version = version;
        SoftwareCheck::ProviderMatch match{true, file_name, key, path, version};
        if (!first && meets)
            first = match;
        // The plan is keyed by short name. A package whose name is planned under a different file
        // cannot become planned, though it may already have been noted as first. A name not in the
        // plan at all passes.
        const std::string* planned_name = check.dest_pkg_short_names.find(package->name().value_or(""));
        if (planned_name != nullptr && !planned_name->empty() && *planned_name != file_name)
            continue;
        if (!planned && meets)
            planned = match;
        // Nothing later can change the outcome once both are set. When the newest fitting
        // candidate agrees with the plan, that happens in a single step.
        if (first && planned)
            break;
    }
    // A package in keeping with the plan goes before a newer one that would put a second file of
    // the same name beside it.
    if (planned)
        return *planned;
    if (first)
        return *first;
    return miss;
}

}  // namespace

// Finds the target package for one require. A name in parentheses is a rich statement: "(a or b)"
// goes on as "a or b" to the statement parser, which calls back here for its single terms. The
// length test keeps the subtraction of the two parentheses from underflowing.
SoftwareCheck::ProviderMatch SoftwareCheck::_search_and_compare_require_version(const std::string& require_name,
                                                                                const std::string& require_symbol,
                                                                                const VersionMap& require_version,
                                                                                const std::string& src_pkg_name) {
    if (require_name.size() >= 2 && require_name.front() == '(' && require_name.back() == ')')
        return _parse_require_statement_and_compare_version(require_name.substr(1, require_name.size() - 2),
                                                            src_pkg_name);
    return walk_candidates(*this, _search_provide_by_require_name(require_name), {{require_symbol, require_version}},
                           [](const std::string&, std::int64_t) { return true; });
}

// Runs the provider search for a parsed require and reduces the match to what an extra
// installation needs. condition_unmet is passed on so that the caller can tell "nothing is asked
// for" from "nothing was found".
SoftwareCheck::ExtraInstall SoftwareCheck::_search_extra_install_pkg_for_require(const ParsedRequire& require,
                                                                                 const std::string& src_pkg_name) {
    ProviderMatch match =
        _search_and_compare_require_version(require.name, require.symbol, require.version, src_pkg_name);
    return {std::move(match.pkg_name), match.pkg_key, std::move(match.primary_db_path), match.condition_unmet};
}

// Searches the packages already planned, not the repositories, and returns the key of the first
// one that meets the require, or an empty text. A path is looked for among a package's main_docs
// first, without regard to versions, and then among its provides like any other name.
std::string SoftwareCheck::_get_package_name_from_dest_package_provides(const ParsedRequire& require) const {
    for (const auto& [key, record] : dest_package_info) {
        if (require.name.starts_with('/')) {
            const json::Value& docs = record.get("main_docs");
            if (std::find(docs.begin(), docs.end(), json::Value(require.name)) != docs.end())
                return key;
        }
        for (const auto& offer : record.get("pkgfile_offers")) {
            if (!offer.is_array() || offer.size() != 2 || !offer[0].is_string())
                continue;
            const std::string& provide_name = offer[0].get_ref<const std::string&>();
            // Names match in full or by the part after the last slash, so a require of
            // "/usr/bin/foo" is also met by a provide named "foo". A name that matches with an
            // unsuitable version does not end the search.
            if (provide_name != require.name &&
                version::base_name_view(provide_name) != version::base_name_view(require.name))
                continue;
            if (_compare_version(VersionMap::from_json(offer[1]), require.symbol, require.version))
                return key;
        }
    }
    return "";
}

// ---- rich statements ----

namespace {

// The statement cut at every occurrence of the keyword, each part stripped.
std::vector<std::string> split_statement(const std::string& statement, std::string_view keyword) {
    // Gives at least one part, the whole stripped statement when the keyword does not occur, so
    // callers may use the first and last part unchecked. Cut at ",", the text "a, b" gives "a" and
    // "b". The keyword must not be empty, or start would never advance.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = statement.find(keyword, start);
        if (at == std::string::npos) {
            parts.push_back(base::text::strip(std::string_view(statement).substr(start)));
            return parts;
        }
        parts.push_back(base::text::strip(std::string_view(statement).substr(start, at - start)));
        start = at + keyword.size();
    }
}

bool holds(const std::string& statement, std::string_view keyword) {
    return statement.find(keyword) != std::string::npos;
}

}  // namespace

// Resolves the inside of a rich statement to a provider. The keywords are tried in the order IF,
// WITH, OR, and the first one present decides how the whole text is cut.
SoftwareCheck::ProviderMatch SoftwareCheck::_parse_require_statement_and_compare_version(
    const std::string& require_name, const std::string& src_pkg_name) {
    if (holds(require_name, IF)) {
        const std::vector<std::string> parts = split_statement(require_name, IF);
        bool conditions_met = true;
        // Conditions are checked against the provides member, not searched for in the repository.
        // The call stands left of &&, so every condition is evaluated even after one has failed; a
        // condition that is met also records a reason for src_pkg_name.
        for (std::size_t i = 1; i < parts.size(); ++i)
            conditions_met =
                _check_requires_in_provides(_parse_require(parts[i]), provides, src_pkg_name) && conditions_met;
        if (!conditions_met) {
            // rpm's (a if b): without b nothing is asked for.
            ProviderMatch satisfied;
            // Marks the empty match as satisfied, since without a package it would otherwise look
            // like a failed search.
            satisfied.condition_unmet = true;
            return satisfied;
        }
        const ParsedRequire consequent = _parse_require(parts[0]);
        return _search_and_compare_require_version(consequent.name, consequent.symbol, consequent.version,
                                                   src_pkg_name);
    }
    if (holds(require_name, WITH)) {
        // One package must meet every term: the candidates of the last term's
        // name, whose provide meets the conditions of every term of that name,
        // and whose package meets each term of another name.
        std::vector<ParsedRequire> terms;
        for (const std::string& part : split_statement(require_name, WITH))
            terms.push_back(_parse_require(part));
        // The last term's name supplies the candidates to walk. For "bar with foo >= 1 with foo <
        // 3" these are the provides of foo, tested against both version conditions at once, while
        // bar becomes a set of packages the candidate must belong to.
        const std::string& name = terms.back().name;
        VersionConditions conditions;
        std::vector<std::set<PackageRef>> other_terms;
        for (const ParsedRequire& term : terms) {
            if (term.name == name) {
                conditions.emplace_back(term.symbol, term.version);
                continue;
            }
            // The packages that meet this term, as database path and key together, because keys of
            // different databases can coincide. A term that no package meets leaves an empty set,
            // which rejects every candidate.
            std::set<PackageRef> packages;
            for (const auto& [row, path] : _search_provide_by_require_name(term.name)) {
                if (row.pkgKey() && _compare_db_result(term.version, term.symbol, _parse_db_result(row, path)))
                    packages.emplace(path, *row.pkgKey());
            }
            other_terms.push_back(std::move(packages));
        }
        return walk_candidates(*this, _search_provide_by_require_name(name), conditions,
                               [&other_terms](const std::string& path, std::int64_t key) {
                                   for (const auto& packages : other_terms) {
                                       if (packages.count({path, key}) == 0)
                                           return false;
                                   }
                                   return true;
                               });
    }
    if (holds(require_name, OR)) {
        for (const std::string& part : split_statement(require_name, OR)) {
            const ParsedRequire term = _parse_require(part);
            ProviderMatch match =
                _search_and_compare_require_version(term.name, term.symbol, term.version, src_pkg_name);
            // Alternatives count in the order written: the first that finds a package, or asks for
            // nothing, is taken and the rest are not searched.
            if (match.found() || match.condition_unmet)
                return match;
        }
    }
    // Reached without any keyword, or when no alternative was met: the text is looked up as one
    // plain require and that result is returned.
    const ParsedRequire whole = _parse_require(base::text::strip(require_name));
    return _search_and_compare_require_version(whole.name, whole.symbol, whole.version, src_pkg_name);
}

// The counterpart of the provider search for provides already at hand: it answers yes or no and
// looks into no repository. A statement without any of the keywords counts as not met.
bool SoftwareCheck::_parse_require_statement_and_check_provides(const std::string& require_name,
                                                                const ProvidesLookup& all_provides,
                                                                const std::string& src_pkg_name) {
    if (holds(require_name, IF)) {
        const std::vector<std::string> parts = split_statement(require_name, IF);
        bool conditions_met = true;
        for (std::size_t i = 1; i < parts.size(); ++i)
            conditions_met =
                _check_requires_in_provides(_parse_require(parts[i]), all_provides, src_pkg_name) && conditions_met;
        // rpm's (a if b): a require whose condition is not met asks for nothing.
        if (!conditions_met)
            return true;
        return _check_requires_in_provides(_parse_require(parts[0]), all_provides, src_pkg_name);
    }
    if (holds(require_name, WITH)) {
        bool result = true;
        // As with the conditions above, the call comes before && so that no term is skipped: each
        // term that is met leaves its reason in extract_package_info.
        for (const std::string& part : split_statement(require_name, WITH))
            result = _check_requires_in_provides(_parse_require(part), all_provides, src_pkg_name) && result;
        return result;
    }
    if (holds(require_name, OR)) {
        bool result = false;
        // Here too all alternatives are evaluated, even after one is met, so the reasons name the
        // provider of every alternative that holds.
        for (const std::string& part : split_statement(require_name, OR))
            result = _check_requires_in_provides(_parse_require(part), all_provides, src_pkg_name) || result;
        return result;
    }
    return false;
}

// Tells whether the given provides meet a require, and on success through a provide records which
// package met it. Because of that record the call is more than a test, and skipping it changes
// extract_package_info.
bool SoftwareCheck::_check_requires_in_provides(const ParsedRequire& require, const ProvidesLookup& all_provides,
                                                const std::string& src_pkg_name) {
    const std::string& name = require.name;
    // A path known to the file trie is met at once, with no version test and no reason recorded.
    // Other paths go on to the provides.
    if (name.starts_with('/') && files.search(name))
        return true;
    if (name.size() >= 2 && name.front() == '(' && name.back() == ')')
        return _parse_require_statement_and_check_provides(name.substr(1, name.size() - 2), all_provides, src_pkg_name);
    // The provides are filed under the part after the last slash, so the name must be shortened
    // the same way: "/usr/bin/foo" is looked up as "foo". The first entry with a suitable version
    // is taken.
    const ProvideEntry* met = all_provides.find_if(version::base_name(name), [&](const ProvideEntry& entry) {
        return _compare_version(entry.version, require.symbol, require.version);
    });
    if (met == nullptr)
        return false;
    _add_extract_install_package_reason(src_pkg_name, json::Value::array({met->pkg_name, require_to_json(require)}));
    return true;
}

// Appends a reason to the package's list, creating the list at the first one. Equal reasons are
// kept once, so repeated checks of the same require do not lengthen it.
void SoftwareCheck::_add_extract_install_package_reason(const std::string& pkg_name, json::Value reason) {
    if (extract_package_info.is_null())
        extract_package_info = json::Value::object();
    // The object keeps its keys in order, in a list: the position of a key is
    // remembered and checked before it is used.
    auto& entries = extract_package_info.get_ref<json::Value::object_t&>();
    json::Value* found = nullptr;
    // Remembered positions go stale when a key is inserted in front: with "b" at 0, adding "a"
    // moves "b" to 1. The key at the position is therefore compared, and on a mismatch the search
    // below finds the entry again and renews the position.
    if (const auto known = extract_reason_index_.find(pkg_name); known != extract_reason_index_.end()) {
        if (known->second < entries.size() && (entries.begin() + known->second)->first == pkg_name)
            found = &(entries.begin() + known->second)->second;
    }
    if (found == nullptr) {
        auto it = entries.find(pkg_name);
        if (it == entries.end())
            it = entries.emplace(pkg_name, json::Value::array()).first;
        // Taken after the insertion, when the entry has its final place. The pointer set next
        // stays valid because no further key is added in this call.
        extract_reason_index_[pkg_name] = static_cast<std::size_t>(it - entries.begin());
        found = &it->second;
    }
    json::Value& reasons = *found;
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
        reasons.push_back(std::move(reason));
}

}  // namespace vx::probe::check
