/*
 * Sets up a software check and holds the name and version rules that its later steps share. The
 * constructor takes over the collected source data, derives the output folders from the job id,
 * and then matches the user's package names against the source records, so those records have to
 * be in place first. Comparisons go through one normalising step, which puts a version with and
 * without epoch or release on the same footing. The provides helpers turn target offers into a map
 * from base name to versions and packages, the form in which a require is looked up.
 */
#include "uplift_probe/check/software_check.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/datastruct/field_record.hpp"
#include "uplift_probe/tool/utils.hpp"

namespace vx::probe::check {

namespace json = base::json;
namespace text = base::text;

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

// Letters, digits, ".", "_" and "-", and neither "." nor "..".
bool is_plain_identifier(std::string_view id) {
    if (id == "." || id == "..")
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::string job_id_of(const std::optional<CollectTypeData>& base_info) {
    // Without base information the id is empty, and the output paths are joined with an empty last
    // part.
    if (!base_info)
        return "";
    // Only a non-empty text names a folder: an empty one, a number or null is refused like "../x".
    const base::json::Value& raw = base_info->get("uuid");
    const std::string id = text_form(raw);
    if (!raw.is_string() || id.empty() || !is_plain_identifier(id)) {
        // A text is quoted in the message, so that an empty id or one with blanks can be seen;
        // other values appear as they are.
        throw common::BaseCustomException("job id " + (raw.is_string() ? text::repr(id) : id) +
                                          " is not a valid identifier");
    }
    return id;
}

}  // namespace

DestDatabaseOperate SoftwareCheck::make_store(const Options& options) {
    return options.store_settings ? DestDatabaseOperate(*options.store_settings) : DestDatabaseOperate();
}

// Members are initialised in the order the class declares them, not in the order written here.
// `src_base_info` must therefore be declared before `job_id`, and `job_id` before the two output
// paths. A refused job id throws out of the constructor, so no object comes into being.
SoftwareCheck::SoftwareCheck(Options options)
    : repo_sources(std::move(options.repo_sources)),
      src_base_info(std::move(options.src_base_info)),
      job_id(job_id_of(src_base_info)),
      output_path(base::fs::join(options.uplift_probe_dir, job_id)),
      output_debug_path(base::fs::join(options.uplift_probe_debug_dir, job_id)),
      src_collect_results(std::move(options.src_collect_results)),
      target_os_name(std::move(options.target_os_name)),
      arch{options.arch, "noarch"},
      schema(options.schema),
      os_name(std::move(options.os_name)),
      src_solv_path(std::move(options.src_solv_path)),
      dest_data(make_store(options)),
      dest_qzpkgs_data(make_store(options)),
      store_ahead(options.store_ahead),
      config_dir(std::move(options.config_dir)),
      database_dir(std::move(options.database_dir)) {
    // Belongs in the body: the call searches `src_collect_results` and may insert into
    // `src_reserved_path`, so both members must be constructed by then.
    keep_bundles = _process_input_software_names(options.keep_bundles);
    business_packages = _process_input_software_names(options.business_packages);
    enable_libsolv = true;
}

// ---- small name and version operations ----

Segments SoftwareCheck::_split_epoch(const std::optional<std::string>& epoch) {
    // No epoch, an empty one and one of blanks all give no segments. An epoch of "0" is kept here
    // and dropped later by _normalise_compared.
    if (!epoch || epoch->empty())
        return {};
    std::string stripped = text::strip(*epoch);
    if (stripped.empty())
        return {};
    return {std::move(stripped)};
}

std::string SoftwareCheck::_get_package_short_name(const std::string& pkg_name) {
    // "^(.+)-.+-.+" from the start, the first group as long as it can be; no
    // group runs over a line feed.
    const std::string_view line = std::string_view(pkg_name).substr(0, pkg_name.find('\n'));
    // The search starts one before the last character, so that something follows the dash. In
    // "bash-5.1-2.x86_64" it finds index 8, the search below finds index 4, and the result is
    // "bash". The shortest name that can be split is like "a-1-2", with its last dash at index 3.
    const std::size_t last_dash = line.size() >= 2 ? line.rfind('-', line.size() - 2) : std::string_view::npos;
    if (last_dash == std::string_view::npos || last_dash < 3)
        return pkg_name;
    const std::size_t first_dash = line.rfind('-', last_dash - 2);
    if (first_dash == std::string_view::npos || first_dash == 0)
        return pkg_name;
    return std::string(line.substr(0, first_dash));
}

// Changes both versions in place. A blank symbol compares nothing, so both are then left as they
// are.
void SoftwareCheck::_normalise_compared(VersionMap& target_version, std::string_view symbol, VersionMap& src_version) {
    if (text::strip(symbol).empty())
        return;
    // An epoch of "0" means the same as none, so both sides drop it and 0:5.1 equals 5.1.
    if (target_version.epoch == Segments{"0"})
        target_version.epoch.clear();
    if (src_version.epoch == Segments{"0"})
        src_version.epoch.clear();
    // A release counts only if both sides have one: a required 5.1 against a target 5.1-2 is
    // compared as 5.1 with 5.1, so "=" holds.
    if (src_version.release.empty() || target_version.release.empty()) {
        src_version.release.clear();
        target_version.release.clear();
    }
}

// Reads as target, symbol, source: the offered version goes first and the required one last. A
// require without a symbol accepts any version. The work is done on copies, so the callers keep
// their versions with epoch and release.
bool SoftwareCheck::_compare_version(const VersionMap& target_version, std::string_view symbol,
                                     const VersionMap& src_version) {
    const std::string op = text::strip(symbol);
    if (op.empty())
        return true;
    VersionMap target = target_version;
    VersionMap src = src_version;
    _normalise_compared(target, op, src);
    return version::compare_version(target, op, src);
}

void SoftwareCheck::_update_provides(ProvidesMap& all_provides, const SoftwareCollectData& pkg_data) {
    const std::string pkg_name = pkg_data.src_pkg_name();
    for (const auto& entry : pkg_data.get("pkgfile_offers")) {
        // Target records hold each provide as a pair of name and parsed version, unlike source
        // records, whose provides are plain texts. Another shape throws, so a record of the wrong
        // kind does not pass as one without provides.
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) {
            throw RecordShapeError("a provide of target package " + pkg_name + " is no pair of a name and a version");
        }
        all_provides[version::base_name(entry[0].get_ref<const std::string&>())].push_back(
            {VersionMap::from_json(entry[1]), pkg_name});
    }
}

// For offers that are already parsed: their names serve as keys as they stand, without
// version::base_name. The contents are moved out, so the caller must not read `offers` afterwards.
void SoftwareCheck::_update_provides(ProvidesMap& all_provides, const std::string& pkg_name, ParsedOffers&& offers) {
    for (auto& [base_name, version] : offers)
        all_provides[std::move(base_name)].push_back({std::move(version), pkg_name});
}

// True means that the row must not be used. A source package is refused by its file name before
// its architecture is looked at, and a row without an architecture is refused too. With "x86_64"
// given in the options, x86_64 and noarch rows pass and i686 rows do not.
bool SoftwareCheck::_check_package_invalid(const database::PrimaryPackages& pkg_info) const {
    if (text::endswith(pkg_info.location_href().value_or(""), ".src.rpm"))
        return true;
    const std::optional<std::string> row_arch = pkg_info.arch();
    return !row_arch || std::find(arch.begin(), arch.end(), *row_arch) == arch.end();
}

// ---- the user's software names ----

std::vector<std::string> SoftwareCheck::_process_input_software_names(const std::string& input_packages) {
    std::vector<std::string> names;
    const std::string input = text::strip(input_packages);
    if (input.empty())
        return names;
    for (const std::string& piece : text::split(input, ",")) {
        const std::string item = text::strip(piece);
        if (item.empty())
            continue;
        // An item with a slash is taken as a path: it goes to `src_reserved_path` and is missing
        // from the returned names.
        if (item.find('/') != std::string::npos) {
            src_reserved_path.insert(item);
            continue;
        }
        const std::string name = _get_package_name_from_input(item);
        if (name.empty()) {
            LOG().warning("can not find software " + item + " in source packages");
            continue;
        }
        // Different spellings can lead to the same package: "bash, bash-5.1" gives one name if
        // both match the same record. The order of first mention is kept.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

// Returns the name under which the package was collected, not the form the user typed. The first
// matching record wins, and "" tells the caller that there was none.
std::string SoftwareCheck::_get_package_name_from_input(const std::string& input_name) const {
    const std::string wanted = remove_rpm_after_package_name(input_name);
    for (const auto& [collected_name, record] : src_collect_results) {
        const json::Value& pkg_info = record.get("pkg_info");
        const auto value = [&pkg_info](const std::pair<std::string_view, std::string_view>& key) {
            if (pkg_info.is_object()) {
                const auto it = pkg_info.find(key.first);
                if (it != pkg_info.end())
                    return text_form(*it);
            }
            return std::string(key.second);
        };
        const std::string n = value(PKG_INFO_NAME);
        const std::string v = value(PKG_INFO_VERSION);
        const std::string e = value(PKG_INFO_EPOCH);
        const std::string r = value(PKG_INFO_RELEASE);
        // For bash with epoch 0, version 5.1 and release 2, the accepted forms are the collected
        // name, bash, bash-5.1, bash-5.1-2, bash-0:5.1 and bash-0:5.1-2. The match is exact, so
        // "bash-5" finds nothing here.
        const std::string forms[] = {
            collected_name,        n,
            n + "-" + v,           n + "-" + v + "-" + r,
            n + "-" + e + ":" + v, n + "-" + e + ":" + v + "-" + r,
        };
        if (std::find(std::begin(forms), std::end(forms), wanted) != std::end(forms))
            return collected_name;
    }
    return "";
}

}  // namespace vx::probe::check
