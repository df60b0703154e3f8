// Name primitives, the provides map and file trie of planned packages, and the
// lookups on the plan.

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe::check {

namespace json = base::json;
namespace text = base::text;

// Cuts at the last dot: "foo-1.2.x86_64" gives "foo-1.2". A name without a dot gives empty text,
// not the name itself, so callers have to expect "".
std::string SoftwareCheck::_remove_arch_in_name(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Name foo, symbol "=" and the map 1 / 2, 4 / 3 give "foo = 1:2.4-3". The segments are joined with
// dots whatever separated them before, so 1.2rc1, held as 1, 2, rc, 1, is written 1.2.rc.1. With
// an empty map the symbol is dropped too.
std::string SoftwareCheck::_merge_name_symbol_and_version(const std::string& name, const std::string& symbol,
                                                          const VersionMap& provide_version) {
    std::string suffix;
    if (!provide_version.epoch.empty())
        suffix += text::join(".", provide_version.epoch) + ":";
    if (!provide_version.version.empty())
        suffix += text::join(".", provide_version.version);
    if (!provide_version.release.empty())
        suffix += "-" + text::join(".", provide_version.release);
    if (suffix.empty())
        return name;
    return name + " " + symbol + " " + suffix;
}

Trie SoftwareCheck::_make_file_trie(const SoftwareCollectData& pkg_data) {
    Trie trie;
    trie.add(pkg_data.get("files"));
    return trie;
}

// all_requires receives each name, while the waiting list receives those that collected_requires
// does not hold yet. The function reads collected_requires but does not extend it; that is left to
// the caller.
void SoftwareCheck::_collect_requires(const SoftwareCollectData& pkg_data, std::set<std::string>& all_requires,
                                      std::vector<std::string>& collected_requires,
                                      std::vector<std::string>& wait_collected_requires) {
    for (const auto& entry : pkg_data.get("require_pkg")) {
        const std::string name = text_form(entry);
        all_requires.insert(name);
        if (std::find(collected_requires.begin(), collected_requires.end(), name) == collected_requires.end())
            wait_collected_requires.push_back(name);
    }
}

// Mapped targets are included whatever the flags say; the flags add the other two groups. The set
// merges a package that is named in more than one group.
std::set<std::string> SoftwareCheck::_collect_upgrade_package_names(bool collect_low_version,
                                                                    bool collect_extra_install_pkg) const {
    std::set<std::string> names;
    for (const auto& entry : check_result.src_to_dest_pkg()) {
        for (const auto& dest : entry.dest_pkg())
            names.insert(text_form(dest));
    }
    if (collect_extra_install_pkg) {
        for (const auto& name : check_result.dest_extra_install_pkg())
            names.insert(text_form(name));
    }
    if (collect_low_version) {
        for (const auto& pair : check_result.dest_low_version_pkg()) {
            // The shape is tested before pair[1] is read, so a malformed entry ends in an error
            // that shows it.
            if (!pair.is_array() || pair.size() != 2)
                throw RecordShapeError("a low-version entry is no pair: " + pair.dump());
            names.insert(text_form(pair[1]));
        }
    }
    return names;
}

// dest_package_info is tried with the name as given and with ".rpm" added, then the short names
// are tried, so "foo" is found whether it was planned as foo, foo.rpm or by its short name.
bool SoftwareCheck::_is_name_in_upgrade_packages(const std::string& name) const {
    return dest_package_info.contains(name) || dest_package_info.contains(name + ".rpm") ||
           dest_pkg_short_names.contains(name);
}

std::vector<std::string> SoftwareCheck::_search_src_pkg_name_by_dest_package_name(const std::string& pkg_name) const {
    std::vector<std::string> names;
    // Built once as a JSON value, so that entries compare without conversion and one that is not a
    // text simply does not match.
    const json::Value wanted(pkg_name);
    for (const auto& entry : check_result.src_to_dest_pkg()) {
        const json::Value& dest = entry.dest_pkg();
        if (std::find(dest.begin(), dest.end(), wanted) != dest.end())
            names.push_back(entry.src_pkg());
    }
    return names;
}

// Undoes what a planned package put into provides, the file trie and the short names. `record`
// points into dest_package_info and is read up to the end, so erasing the entry must stay the last
// step. An unknown name changes nothing.
void SoftwareCheck::_remove_dest_package_info(const std::string& pkg_name) {
    const SoftwareCollectData* record = dest_package_info.find(pkg_name);
    if (record == nullptr)
        return;
    const std::string owner = record->src_pkg_name();

    for (const auto& offer : record->get("pkgfile_offers")) {
        if (!offer.is_array() || offer.empty() || !offer[0].is_string())
            continue;
        const auto it = provides.find(version::base_name(offer[0].get_ref<const std::string&>()));
        if (it == provides.end())
            continue;
        // Other packages may offer a file of the same base name, so just the owner's entries go.
        // The key itself goes with its last entry, which keeps empty lists out of provides.
        std::erase_if(it->second, [&owner](const ProvideEntry& entry) { return entry.pkg_name == owner; });
        if (it->second.empty())
            provides.erase(it);
    }

    // Paths of this package that no other planned or reserved package carries leave the trie.
    std::unordered_set<std::string> paths;
    for (const char* field : {"files", "main_docs"}) {
        for (const auto& path : record->get(field)) {
            if (path.is_string())
                paths.insert(path.get<std::string>());
        }
    }
    // Strikes from `paths` whatever the other record carries. If this package has /a and /b and
    // another has /b, /a alone remains for removal. Both fields are looked at on both sides, since
    // a file of one package may be a main doc of another.
    const auto keep_shared = [&paths](const SoftwareCollectData& other) {
        for (const char* field : {"files", "main_docs"}) {
            if (!other.has(field))
                continue;
            for (const auto& path : other.get(field)) {
                if (path.is_string())
                    paths.erase(path.get_ref<const std::string&>());
            }
        }
    };
    for (const auto& [name, other] : dest_package_info) {
        if (name != pkg_name)
            keep_shared(other);
    }
    // A reserved name without a collected record has no paths to protect and is passed over.
    for (const std::string& reserved : src_reserved_pkg) {
        if (const SoftwareCollectData* other = src_collect_results.find(reserved))
            keep_shared(*other);
    }
    for (const std::string& path : paths)
        files.remove(path);

    const json::Value& info = record->get("pkg_info");
    if (info.is_object()) {
        const auto name = info.find(DEST_PKG_INFO_NAME.first);
        if (name != info.end()) {
            const std::string short_name = text_form(*name);
            const std::string* planned = dest_pkg_short_names.find(short_name);
            // The short name may by now stand for another package; it is erased only while it
            // still points to this owner.
            if (planned != nullptr && *planned == owner)
                dest_pkg_short_names.erase(short_name);
        }
    }
    dest_package_info.erase(pkg_name);
}

// Reads the form that require_to_json writes: [name, symbol, {epoch, version, release}]. The size
// is tested before the indexing, and the third element is checked by VersionMap::from_json, which
// throws for itself.
ParsedRequire SoftwareCheck::require_from_json(const json::Value& value) {
    if (!value.is_array() || value.size() != 3 || !value[0].is_string() || !value[1].is_string())
        throw RecordShapeError("a require is no [name, symbol, version]: " + value.dump());
    return {value[0].get<std::string>(), value[1].get<std::string>(), VersionMap::from_json(value[2])};
}

json::Value SoftwareCheck::require_to_json(const ParsedRequire& require) {
    return json::Value::array({require.name, require.symbol, require.version.to_json()});
}

}  // namespace vx::probe::check

namespace vx::probe::check {

// Holds the planned names as sets for the time of a batch of additions and removals. Only the
// outermost scope builds them; a nested one finds planned_names_ set and leaves it alone. `mapped`
// is a snapshot that neither function below refreshes, and `extra` stays right as long as changes
// to the extra list go through those two.
SoftwareCheck::PlannedNamesScope::PlannedNamesScope(SoftwareCheck& check)
    : check_(check), outer_(!check.planned_names_) {
    if (!outer_)
        return;
    PlannedNames names;
    const auto& result = std::as_const(check.check_result);
    for (const auto* entries : {&result.src_to_dest_pkg(), &result.src_to_qzpkgs_pkg()}) {
        for (const auto& entry : *entries) {
            for (const auto& dest : entry.dest_pkg()) {
                if (dest.is_string())
                    names.mapped.insert(dest.get<std::string>());
            }
        }
    }
    for (const auto& name : result.dest_extra_install_pkg()) {
        if (name.is_string())
            names.extra.insert(name.get<std::string>());
    }
    check.planned_names_ = std::move(names);
}

SoftwareCheck::PlannedNamesScope::~PlannedNamesScope() {
    // A nested scope must not reset the sets, or the outer one would go on without them.
    if (outer_)
        check_.planned_names_.reset();
}

void SoftwareCheck::_add_dest_extra_install_pkg(const std::string& pkg_name) {
    if (!planned_names_) {
        check_result.add_dest_extra_install_pkg(pkg_name);
        return;
    }
    // The same rules as the record's own: a stripped, non-empty name, neither
    // mapped nor listed already.
    std::string name = text::strip(pkg_name);
    if (name.empty() || planned_names_->mapped.contains(name) || planned_names_->extra.contains(name))
        return;
    // The list takes a copy first, because the next line moves `name` into the set; the two have
    // to change together.
    check_result.dest_extra_install_pkg().push_back(name);
    planned_names_->extra.insert(std::move(name));
}

void SoftwareCheck::_remove_dest_extra_install_pkg(const std::string& pkg_name) {
    json::Value& extra = check_result.dest_extra_install_pkg();
    const auto it = std::find(extra.begin(), extra.end(), json::Value(pkg_name));
    if (it == extra.end())
        return;
    extra.erase(it);
    // Just the first match was erased. The name leaves the set when no second copy is left in the
    // list, so the set keeps saying what the list holds.
    if (planned_names_ && std::find(extra.begin(), extra.end(), json::Value(pkg_name)) == extra.end())
        planned_names_->extra.erase(pkg_name);
}

}  // namespace vx::probe::check
