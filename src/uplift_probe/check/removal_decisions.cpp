// Which source packages stay, which are removed before and which after the
// upgrade, and why: the business-software guard, the requires that residual
// packages lose, the kernel conflict test, the error levels and the delete
// reasons.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/progress.hpp"
#include "base/text.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/check/selection_support.hpp"
#include "uplift_probe/check/software_check.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::check {

namespace json = base::json;
namespace text = base::text;

namespace {

// Splits source packages into kept, removed before and removed after the upgrade.
// _check_business_software drives the work: it tests the protected packages, gathers error and
// kernel-conflict packages for early removal, lets _check_residual_require fill
// dnf_remove_packages, stores the lists and has _filter_delete_pkg correct them against the plan.
// _add_delete_pkg_reason reads the stored lists and dnf_remove_packages, so it has to run after
// that. The steps pass their findings on through check_result and the member sets.
auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

json::Value names_json(const std::set<std::string>& names) {
    json::Value out = json::Value::array();
    for (const std::string& name : names)
        out.push_back(name);
    return out;
}

json::Value names_json(const std::vector<std::string>& names) {
    json::Value out = json::Value::array();
    for (const std::string& name : names)
        out.push_back(name);
    return out;
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

bool list_holds(const json::Value& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const json::Value& item) { return item.is_string() && item.get<std::string>() == name; });
}

}  // namespace

// Reads the error entries of earlier steps, decides the lists with set arithmetic on package
// names, then writes them out. A protected package in conflict marks the summary as failed but
// does not end the method, so the removal lists and levels are still filled in.
void SoftwareCheck::_check_business_software() {
    LOG().info("check business software  ...");
    std::set<std::string> error_packages;
    for (const auto& entry : check_result.error_information())
        error_packages.insert(entry.src_pkg());

    std::set<std::string> protected_packages;
    for (const std::vector<std::string>* list : {&business_packages, &keep_bundles}) {
        for (const std::string& name : *list) {
            for (std::string& needed : _collect_src_require_packages(name, true))
                protected_packages.insert(std::move(needed));
        }
    }
    std::set<std::string> hit = error_packages;
    hit.insert(src_pre_delete_pkg.begin(), src_pre_delete_pkg.end());
    hit.insert(libsolv_pre_delete_packages.begin(), libsolv_pre_delete_packages.end());
    std::vector<std::string> protected_conflicts;
    for (const std::string& name : protected_packages) {
        if (hit.contains(name))
            protected_conflicts.push_back(name);
    }
    if (!protected_conflicts.empty()) {
        LOG().error("check results failed, because conflicts: " + text::join(",", protected_conflicts));
        check_result.summary().set_result(std::string(CheckResultData::FAILED));
    }

    // Residual packages that are not reserved, plus src_delete_pkg. With residual {a, b}, reserved
    // {b} and src_delete_pkg {c}, the candidates are {a, c}.
    std::set<std::string> candidates = minus(src_residual_pkg, src_reserved_pkg);
    candidates.insert(src_delete_pkg.begin(), src_delete_pkg.end());
    std::set<std::string> pre_delete = _check_pre_delete_pkg(candidates, error_packages);
    // Must come before the subtraction below, since it adds the packages with lost requires to
    // dnf_remove_packages.
    _check_residual_require();
    // The order sets the priority. Packages in dnf_remove_packages leave the early list,
    // src_pre_delete_pkg and libsolv_pre_delete_packages are put in even if just taken out, and
    // reserved packages go last, so they win. With pre_delete {a, b}, dnf removals {b, c}, libsolv
    // removals {c} and reserved {a}, the result is {c}.
    pre_delete = minus(pre_delete, dnf_remove_packages);
    pre_delete.insert(src_pre_delete_pkg.begin(), src_pre_delete_pkg.end());
    pre_delete.insert(libsolv_pre_delete_packages.begin(), libsolv_pre_delete_packages.end());
    pre_delete = minus(pre_delete, src_reserved_pkg);
    // A candidate not removed early is removed late, so the two sets do not overlap at this point.
    // Kernel packages are added afterwards and enter the late list without that check.
    std::set<std::string> post_delete = minus(candidates, pre_delete);
    post_delete.insert(kernel_packages.begin(), kernel_packages.end());

    check_result.add_src_pre_delete_pkg(names_json(pre_delete));
    check_result.add_src_post_delete_pkg(names_json(post_delete));
    check_result.add_src_reserve_pkg(names_json(src_reserved_pkg));
    // Works on the lists stored in check_result, so it has to follow the three calls above; the
    // local sets keep their unfiltered content.
    _filter_delete_pkg();

    std::set<std::string> low;
    for (const std::string& name : dnf_remove_packages) {
        // A name that is also in libsolv_pre_delete_packages is left out of the low set: unless
        // reserved, it is in pre_delete and gets the medium level there.
        if (std::find(libsolv_pre_delete_packages.begin(), libsolv_pre_delete_packages.end(), name) ==
            libsolv_pre_delete_packages.end())
            low.insert(name);
    }
    check_result.set_error_level(names_json(low), CheckResultData::LOW);
    check_result.set_error_level(names_json(pre_delete), CheckResultData::MEDIUM);
    check_result.set_error_level(names_json(protected_conflicts), CheckResultData::HIGH);
}

// Returns the candidates that carry an error, plus the packages in kernel conflicts. The latter
// are added whether or not they are candidates.
std::set<std::string> SoftwareCheck::_check_pre_delete_pkg(const std::set<std::string>& delete_pkg,
                                                           const std::set<std::string>& conflict_pkg) {
    std::set<std::string> result;
    std::set_intersection(delete_pkg.begin(), delete_pkg.end(), conflict_pkg.begin(), conflict_pkg.end(),
                          std::inserter(result, result.end()));
    const std::set<std::string> kernel_conflicts = _check_pre_conflict();
    result.insert(kernel_conflicts.begin(), kernel_conflicts.end());
    return result;
}

// Compares the conflicts of source packages whose name starts with a prefix in check_pkg with the
// provides of the target packages. Two passes keep the cost down: the first marks the targets that
// offer a name from those conflicts, the second makes the full version comparison for the marked
// targets alone.
std::set<std::string> SoftwareCheck::_check_pre_conflict() {
    std::set<std::string> conflict_packages;
    const std::vector<std::string> check_pkg{std::string(KERNEL)};
    const auto examined = [&check_pkg](const std::string& src_pkg_name) {
        return std::any_of(check_pkg.begin(), check_pkg.end(), [&](const std::string& prefix) {
            // The test for an empty prefix matters because every string starts with one, which
            // would make all source packages examined.
            return !prefix.empty() && src_pkg_name.starts_with(prefix);
        });
    };
    // A target package none of whose provides bears the name or the base name of one of the
    // examined packages' conflicts meets none of them: only the others are compared.
    std::vector<std::string> conflict_names;
    for (const auto& [src_pkg_name, src_data] : src_collect_results) {
        if (!examined(src_pkg_name))
            continue;
        for (const std::string& conflict : selection::texts_of(src_data.get("rpm_conflicts"))) {
            std::string name = _parse_require(conflict).name;
            // The base name is copied out before the full name is moved; afterwards a view of it
            // could no longer be relied on.
            conflict_names.emplace_back(version::base_name_view(name));
            conflict_names.push_back(std::move(name));
        }
    }
    // The set holds views into conflict_names, so it is built only once the vector is complete:
    // further growth could move the strings and leave the views dangling.
    const std::unordered_set<std::string_view> wanted(conflict_names.begin(), conflict_names.end());
    std::unordered_set<std::string_view> may_meet;
    for (const auto& [dest_name, dest_data] : dest_package_info) {
        for (const json::Value& offer : dest_data.get("pkgfile_offers")) {
            if (!offer.is_array() || offer.size() != 2 || !offer[0].is_string())
                continue;
            const std::string& provide_name = offer[0].get_ref<const std::string&>();
            if (wanted.contains(provide_name) || wanted.contains(version::base_name_view(provide_name))) {
                // The view refers to the map's key, so dest_package_info must stay unchanged until
                // the loops below are done. One matching provide is enough to keep the target.
                may_meet.insert(dest_name);
                break;
            }
        }
    }
    for (const auto& [src_pkg_name, src_data] : src_collect_results) {
        if (!examined(src_pkg_name))
            continue;
        for (const auto& [dest_name, dest_data] : dest_package_info) {
            if (!may_meet.contains(dest_name))
                continue;
            const auto pairs = _compare_conflict_and_provides(src_data, dest_data);
            if (pairs.empty())
                continue;
            std::string details;
            for (const auto& [conflict, provide] : pairs)
                details += dest_name + " provide: " + provide + ", " + src_pkg_name + " conflict: " + conflict + " ";
            // What gets reported are the source packages found for the conflicting target, not the
            // package that declares the conflict. If the search finds none, this conflict is not
            // recorded.
            for (const std::string& source : _search_src_pkg_name_by_dest_package_name(dest_name)) {
                conflict_packages.insert(source);
                check_result.add_provide_conflict_conflict(source, dest_name, details);
            }
        }
    }
    LOG().info("conflict provide conflict packages: " + std::to_string(conflict_packages.size()) + ", " +
               text::join(",", conflict_packages));
    return conflict_packages;
}

std::vector<std::pair<std::string, std::string>> SoftwareCheck::_compare_conflict_and_provides(
    const SoftwareCollectData& src_pkg_data, const SoftwareCollectData& dest_pkg_data) const {
    std::vector<std::pair<std::string, std::string>> result;
    for (const std::string& conflict : selection::texts_of(src_pkg_data.get("rpm_conflicts"))) {
        const ParsedRequire parsed = _parse_require(conflict);
        const std::string_view conflict_base = version::base_name_view(parsed.name);
        for (const json::Value& offer : dest_pkg_data.get("pkgfile_offers")) {
            if (!offer.is_array() || offer.size() != 2 || !offer[0].is_string())
                continue;
            const std::string& provide_name = offer[0].get_ref<const std::string&>();
            // The name test of _compare_name_and_version first: the version of a provide of
            // another name (a kernel's tens of thousands) is not read.
            if (provide_name != parsed.name && version::base_name_view(provide_name) != conflict_base)
                continue;
            const VersionMap provide_version = VersionMap::from_json(offer[1]);
            // The target's provide takes the require fields and the source's conflict the provide
            // fields, while the symbol stays that of the conflict.
            if (_compare_name_and_version({.require_name = provide_name,
                                           .provide_name = parsed.name,
                                           .require_symbol = parsed.symbol,
                                           .require_version = provide_version,
                                           .provide_version = parsed.version}))
                result.emplace_back(conflict, _merge_name_symbol_and_version(provide_name, "=", provide_version));
        }
    }
    return result;
}

// Corrects the stored removal lists against the plan. Each list is emptied with std::exchange and
// refilled with what stays, so the loops read the old value, which the pushes do not touch.
// Reserved names are dropped from both.
void SoftwareCheck::_filter_delete_pkg() {
    const json::Value reserve = check_result.src_reserve_pkg();
    // A package is never both installed and removed by one plan: a source package removed
    // before the upgrade whose name the plan installs as an extra install is replaced by that
    // package instead.
    std::map<std::string, std::string> extra_by_name;
    // Keyed by short name; emplace keeps the first extra install if two share one.
    for (const std::string& name : selection::texts_of(check_result.dest_extra_install_pkg()))
        extra_by_name.emplace(_get_package_short_name(name), name);
    std::vector<std::pair<std::string, std::string>> replaced;
    const json::Value old_pre = std::exchange(check_result.src_pre_delete_pkg(), json::Value::array());
    for (const std::string& name : selection::texts_of(old_pre)) {
        if (list_holds(reserve, name)) {
            LOG().warning("package %s in pre delete packages", name);
            continue;
        }
        const SoftwareCollectData* record = src_collect_results.find(name);
        // The name from the package record is preferred; the one derived from the full package
        // name serves when there is no record or the record has no name.
        const std::optional<std::string> short_name =
            record != nullptr ? selection::pkg_info_text(*record, std::string(PKG_INFO_NAME.first)) : std::nullopt;
        const auto extra = extra_by_name.find(short_name.value_or(_get_package_short_name(name)));
        if (extra != extra_by_name.end()) {
            LOG().info("skip pre delete %s due to extra install %s", name, extra->second);
            replaced.emplace_back(name, extra->second);
            continue;
        }
        check_result.src_pre_delete_pkg().push_back(name);
    }
    // Turns a removal plus an extra install into an upgrade pair. Two source packages with the
    // same short name bring the same target here twice, each for its own pair.
    for (const auto& [source, target] : replaced) {
        _remove_dest_extra_install_pkg(target);
        check_result.add_src_to_dest_pkg(source, target);
        // The configured removal does not take place.
        std::erase_if(check_result.error_information(), [&source](const outcome::ErrorInformation& info) {
            // Matches an empty target and the exact details text, so other errors of the package
            // stay. The wording has to remain equal to that of the stored entry.
            return info.src_pkg() == source && info.dest_pkg().empty() &&
                   info.conflict_details() == "config pre delete package";
        });
        check_result.src_delete_pkg_reason().erase(source);
    }
    std::set<std::string> targets;
    // Prepares target names for comparison with the source names below. A match means the package
    // is itself part of the target set, so clearing it after the upgrade would remove a package
    // that is meant to be there.
    for (const auto& [name, record] : dest_package_info)
        targets.insert(remove_rpm_after_package_name(name));
    const json::Value old_post = std::exchange(check_result.src_post_delete_pkg(), json::Value::array());
    for (const std::string& name : selection::texts_of(old_post)) {
        if (list_holds(reserve, name)) {
            LOG().warning("package %s in post delete packages", name);
        } else if (targets.contains(name)) {
            LOG().info("skip clear %s due to upgrade", name);
        } else {
            check_result.src_post_delete_pkg().push_back(name);
        }
    }
}

// Finds examined packages that lose a requirement. A require counts as met by a file path, by a
// provide of the plan or of the examined packages, or by a provider on the swap list; otherwise it
// is recorded as missing and the package goes into dnf_remove_packages. Packages in
// libsolv_pre_delete_packages are examined even if reserved.
void SoftwareCheck::_check_residual_require() {
    LOG().info("check residual package requires ...");
    std::set<std::string> examined = minus(src_residual_pkg, src_reserved_pkg);
    examined.insert(libsolv_pre_delete_packages.begin(), libsolv_pre_delete_packages.end());
    // The examined packages' provides are looked up after the plan's, without copying the plan's.
    ProvidesMap examined_provides;
    _collect_package_provides(names_json(examined), examined_provides);
    const ProvidesLookup working(provides, examined_provides);
    // Of the paths of the planned and the examined packages only those that an examined
    // package requires are asked for: one pass over the file lists keeps just those.
    std::unordered_set<std::string> wanted;
    for (const std::string& name : examined) {
        if (const SoftwareCollectData* record = src_collect_results.find(name)) {
            const json::Value& rpm_requires = record->get("rpm_requires");
            // The require text is the key of this object and its provider the value, so iterators
            // are needed to reach the keys.
            for (auto it = rpm_requires.begin(); it != rpm_requires.end(); ++it)
                wanted.insert(it.key());
        }
    }
    Trie trie;
    const auto keep_wanted = [&](const SoftwareCollectData& record) {
        for (const json::Value& path : record.get("files")) {
            if (path.is_string() && wanted.contains(path.get_ref<const std::string&>()))
                trie.add(path.get_ref<const std::string&>());
        }
    };
    for (const auto& [name, record] : dest_package_info) {
        const SoftwareCollectData* source = src_collect_results.find(name);
        keep_wanted(source != nullptr ? *source : record);
    }
    for (const std::string& name : examined) {
        if (const SoftwareCollectData* record = src_collect_results.find(name))
            keep_wanted(*record);
        else if (const SoftwareCollectData* target = dest_package_info.find(name))
            keep_wanted(*target);
    }

    const long long total = static_cast<long long>(examined.size());
    long long done = 0;
    for (const std::string& name : examined) {
        base::progress::show(total, ++done);
        const SoftwareCollectData* record = src_collect_results.find(name);
        if (record == nullptr)
            continue;
        const json::Value& low = check_result.dest_low_version_pkg();
        // A package that stands first in a dest_low_version_pkg pair is skipped: its requires are
        // neither reported as missing nor a cause for removal here.
        const bool low_version = std::any_of(low.begin(), low.end(), [&](const json::Value& pair) {
            return pair.is_array() && !pair.empty() && pair[0] == name;
        });
        if (low_version)
            continue;
        const json::Value& rpm_requires = record->get("rpm_requires");
        for (auto it = rpm_requires.begin(); it != rpm_requires.end(); ++it) {
            const std::string require = it.key();
            const std::string provider = it.value().is_string() ? it.value().get<std::string>() : "";
            const ParsedRequire parsed = _parse_require(require);
            if (trie.search(require))
                continue;
            if (_check_requires_in_provides(parsed, working, record->src_pkg_name()))
                continue;
            if (_check_require_in_swap_pkg(provider))
                continue;
            check_result.add_require_missing(require, name, it.value());
            dnf_remove_packages.insert(name);
        }
    }
    LOG().info("dnf remove packages: " + std::to_string(dnf_remove_packages.size()) + ", " +
               text::join(",", dnf_remove_packages));
}

// The swap list is compared with short names, so the provider's full name is first turned into one
// through its source record. Without a record or a name in it, the answer is false.
bool SoftwareCheck::_check_require_in_swap_pkg(const std::string& pkg_name) const {
    const SoftwareCollectData* record = src_collect_results.find(pkg_name);
    if (record == nullptr)
        return false;
    const auto name = selection::pkg_info_text(*record, std::string(PKG_INFO_NAME.first));
    return name && common::contains(common::SRC_SWAP_PACKAGES, *name);
}

// Collects reasons first from the kind of removal, then from low-version pairs and error entries.
// A package in dnf_remove_packages gets no clear-environment reason on the late list, but on the
// early list it is given the pre-delete reason as well.
void SoftwareCheck::_add_delete_pkg_reason() {
    for (const std::string& name : dnf_remove_packages)
        check_result.add_delete_pkg_reason(name, "dnf removed");
    for (const std::string& name : selection::texts_of(check_result.src_pre_delete_pkg()))
        check_result.add_delete_pkg_reason(name, "pre delete");
    for (const std::string& name : selection::texts_of(check_result.src_post_delete_pkg())) {
        if (dnf_remove_packages.contains(name))
            continue;
        check_result.add_delete_pkg_reason(
            name, kernel_packages.contains(name) ? "clear environment" : "clear environment, not found update pkg");
    }
    std::vector<std::string> removed;
    // The names are copied because add_delete_pkg_reason changes the object being walked. Keys
    // that were there before this call are included.
    for (auto it = check_result.src_delete_pkg_reason().begin(); it != check_result.src_delete_pkg_reason().end(); ++it)
        removed.push_back(it.key());
    // Only the reasons change below: the lists are read from one copy each, and the reasons of
    // each removed name are gathered by name in one pass over each list, in list order.
    if (removed.empty())
        return;
    const json::Value low = check_result.dest_low_version_pkg();
    const auto errors = check_result.error_information();
    std::unordered_map<std::string, std::vector<std::string>> low_reasons;
    for (const json::Value& pair : low) {
        // A pair [a, b] files a reason with the text of b under a; entries of another shape are
        // ignored.
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string())
            low_reasons[pair[0].get<std::string>()].push_back("low version: " + text_form(pair[1]));
    }
    std::unordered_map<std::string, std::vector<std::string>> error_reasons;
    for (const auto& entry : errors)
        error_reasons[entry.src_pkg()].push_back(entry.conflict_type());
    for (const std::string& name : removed) {
        for (const auto* reasons : {&low_reasons, &error_reasons}) {
            const auto found = reasons->find(name);
            if (found == reasons->end())
                continue;
            for (const std::string& reason : found->second)
                check_result.add_delete_pkg_reason(name, reason);
        }
    }
}

}  // namespace vx::probe::check
