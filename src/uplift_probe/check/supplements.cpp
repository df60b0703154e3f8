// Target packages whose supplements condition the plan meets join it.

#include <map>
#include <set>
#include <stdexcept>

#include "base/text.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/supplements_name_parser.hpp"

namespace vx::probe::check {

namespace json = base::json;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// expression := term ("or" term)*; term := factor ("and" factor)*;
// factor := "True" | "False" | "(" expression ")". Nothing is evaluated as code.
class TruthParser {
  public:
    explicit TruthParser(std::vector<std::string> words) : words_(std::move(words)) {}

    // Evaluates the word list once; pos_ only moves forward, so a second call would start at the
    // end. Words left after a complete expression are an error: for "True )" the expression ends
    // after word 1 and the ")" is reported at word 2.
    bool parse() {
        if (words_.empty())
            throw std::invalid_argument("empty condition");
        const bool value = expression();
        if (pos_ != words_.size())
            throw std::invalid_argument("unexpected '" + words_[pos_] + "' at word " + std::to_string(pos_ + 1));
        return value;
    }

  private:
    bool expression() {
        bool value = term();
        while (accept("or")) {
            // The right side is parsed into its own variable because `value || term()` would skip
            // the call once value is true and leave its words unread. The same holds for "and" in
            // term().
            const bool right = term();
            value = value || right;
        }
        return value;
    }
    // As this level sits below expression(), "and" binds tighter than "or": "True or False and
    // False" yields true, where a strict left-to-right reading would yield false.
    bool term() {
        bool value = factor();
        while (accept("and")) {
            const bool right = factor();
            value = value && right;
        }
        return value;
    }
    bool factor() {
        if (pos_ == words_.size())
            throw std::invalid_argument("condition ends where a term is expected");
        const std::string& word = words_[pos_];
        if (word == "True" || word == "False") {
            ++pos_;
            return word == "True";
        }
        if (word == "(") {
            ++pos_;
            const bool value = expression();
            if (!accept(")"))
                throw std::invalid_argument("'(' at word " + std::to_string(pos_) + " is never closed");
            return value;
        }
        throw std::invalid_argument("unexpected '" + word + "' at word " + std::to_string(pos_ + 1));
    }
    // Consumes the word only on a match and returns false at the end of the input, so callers can
    // probe for an optional operator.
    bool accept(std::string_view word) {
        if (pos_ < words_.size() && words_[pos_] == word) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::vector<std::string> words_;
    std::size_t pos_ = 0;
};

}  // namespace

// Brackets and operators must stand as words of their own, which _check_supplements_name ensures
// by writing a blank after each token. A malformed condition throws std::invalid_argument.
bool SoftwareCheck::_evaluate_supplement_str(const std::string& supplement_str) {
    return TruthParser(base::text::split(supplement_str)).parse();
}

// True if at least one provider entry of the name satisfies the version condition. It reads the
// `provides` index, which _collect_dest_package_info extends, so the answer depends on the target
// packages recorded so far.
bool SoftwareCheck::_compare_supplement_name_and_version(const std::string& name, const std::string& symbol,
                                                         const VersionMap& version) const {
    const auto entries = provides.find(version::base_name(name));
    if (entries == provides.end())
        return false;
    for (const ProvideEntry& entry : entries->second) {
        if (_compare_version(entry.version, symbol, version))
            return true;
    }
    return false;
}

// Rewrites the condition into truth words and evaluates those. With the tokens "(", "a", "and",
// "b", ")" and only a provided, the string is "( True and False ) " and the result is false.
bool SoftwareCheck::_check_supplements_name(const PrimarySupplements& item) {
    const std::string name = item.name().value_or("");
    std::string supplement_str;
    for (const Symbol& token : SupplementsNameParser::parser_supplements_name(name)) {
        if (token.name == SupplementsNameParser::PKG_NAME) {
            const ParsedRequire term = _parse_require(token.value);
            supplement_str +=
                _compare_supplement_name_and_version(term.name, term.symbol, term.version) ? "True " : "False ";
        } else {
            supplement_str += token.value + " ";
        }
    }
    try {
        return _evaluate_supplement_str(supplement_str);
    } catch (const std::invalid_argument& error) {
        // A malformed condition counts as unmet, so one bad row does not stop the whole check.
        LOG().warning("check supplements name error for " + name);
        LOG().warning(std::string("malformed supplements condition: ") + error.what());
        return false;
    }
}

// Handles a row that carries a comparison flag: its name is taken as a single capability, not an
// expression, and a match is added at once instead of being weighed against other candidates.
void SoftwareCheck::_check_supplements_version_and_name(const PrimarySupplements& item, const std::string& db_path) {
    const VersionMap version = _parse_db_result(item);
    if (!_compare_supplement_name_and_version(item.name().value_or(""), item.flags().value_or(""), version))
        return;
    _check_requires_and_add_packages(item.pkgKey().value_or(0), db_path, item.name().value_or(""),
                                     {std::string(SUPPLEMENTS)});
}

// Walks the supplements of the primary databases in one pass. Versioned rows that are met add
// their package immediately; unversioned ones are gathered per short name, so that only the first
// of the sorted candidates from all databases is added afterwards.
void SoftwareCheck::_check_supplements() {
    LOG().info("check supplements ...");
    const SqliteDatabaseOp::ReadCache read_cache;
    const PlannedNamesScope planned_names(*this);
    const std::vector<std::string> primaries =
        dest_data.find_file_by_suffix(std::string(DestDatabaseOperate::PRIMARY_SQLITE));
    // These names are gathered once, before the rows are walked; a package added during the walk
    // does not enter the set.
    std::set<std::string> upgrade_pkg_short_names;
    for (const auto& [name, record] : dest_package_info) {
        const json::Value& info = record.get("pkg_info");
        if (!info.is_object())
            continue;
        const auto short_name = info.find(DEST_PKG_INFO_NAME.first);
        if (short_name != info.end() && short_name->is_string() && !short_name->get_ref<const std::string&>().empty())
            upgrade_pkg_short_names.insert(short_name->get<std::string>());
    }

    base::OrderedMap<std::vector<RowsAndDatabase>> supplement_results;
    std::map<std::string, std::string> supplement_reason;
    for (const std::string& db_path : primaries) {
        for (const PrimarySupplements& row : SqliteDatabaseOp::collect_all_supplements(db_path)) {
            if (!row.pkgKey())
                continue;
            const std::int64_t key = *row.pkgKey();
            if (upgrade_pkg_short_names.count(SqliteDatabaseOp::search_software_shortname_by_pkg_key(key, db_path)))
                continue;
            const auto package = SqliteDatabaseOp::search_software_info_by_pkg_key(key, db_path);
            // Every row, versioned or not, must name a package this host can install.
            if (!package || _check_package_invalid(*package))
                continue;
            if (!row.flags().value_or("").empty()) {
                _check_supplements_version_and_name(row, db_path);
                continue;
            }
            if (!_check_supplements_name(row))
                continue;
            const std::string short_name = package->name().value_or("");
            std::vector<RowsAndDatabase>* candidates = supplement_results.find(short_name);
            // The pointer is looked up anew for each row and used at once, before another
            // insertion could move the stored vectors.
            if (candidates == nullptr)
                candidates = &supplement_results.insert_or_assign(short_name, {});
            candidates->push_back({{*package}, db_path});
            // Of several matching rows for one short name, the last one's condition is kept as the
            // reason.
            supplement_reason[short_name] = row.name().value_or("");
        }
    }
    for (const auto& [short_name, candidates] : supplement_results) {
        const std::vector<RowAndDatabase> sorted = _sort_package_info(candidates);
        if (sorted.empty() || !sorted.front().first.pkgKey())
            continue;
        _check_requires_and_add_packages(*sorted.front().first.pkgKey(), sorted.front().second,
                                         supplement_reason[short_name], {std::string(SUPPLEMENTS)});
    }
}

}  // namespace vx::probe::check
