#include "uplift_probe/datastruct/probe_outcome_record.hpp"

#include <set>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vx::probe::outcome {

namespace json = base::json;
namespace text = base::text;
using record_detail::children_json;
using record_detail::load_child;
using record_detail::load_children;

// ---- plain records ----

ErrorInformation::ErrorInformation() : Record("ErrorInformation") {
    fields_["src_pkg"] = "";
    fields_["dest_pkg"] = "";
    fields_["conflict_details"] = "";
    fields_["conflict_type"] = "";
    fields_["level"] = CheckResultData::LOW;
}

ErrorInformation ErrorInformation::from_json(const json::Value& fields) {
    return loaded<ErrorInformation>(fields);
}

Summary::Summary() : Record("Summary") {
    fields_["ip_address"] = "";
    fields_["src_os"] = "";
    fields_["target_os"] = "";
    fields_["arch"] = "";
    fields_["runtime"] = "";
    fields_["generate_time"] = "";
    fields_["job_id"] = "";
    fields_["result"] = CheckResultData::SUCCESS;
}

Summary Summary::from_json(const json::Value& fields) {
    return loaded<Summary>(fields);
}

SrcToDest::SrcToDest() : Record("SrcToDest") {
    fields_["src_pkg"] = "";
    fields_["dest_pkg"] = json::Value::array();
}

SrcToDest SrcToDest::from_json(const json::Value& fields) {
    return loaded<SrcToDest>(fields);
}

PackageInfo::PackageInfo() : Record("PackageInfo") {
    fields_["url"] = "";
    fields_["digest"] = "";
    fields_["size_installed"] = 0;
    fields_["size_package"] = 0;
    fields_["size_archive"] = 0;
    fields_["checksum"] = "";
}

PackageInfo PackageInfo::from_json(const json::Value& fields) {
    return loaded<PackageInfo>(fields);
}

std::string PackageInfo::stored_text(std::string_view name) const {
    const auto it = fields_.find(std::string(name));
    return it != fields_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t PackageInfo::stored_whole_number(std::string_view name) const {
    const auto it = fields_.find(std::string(name));
    return it != fields_.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

Count::Count() : Record("Count") {
    for (const char* name : {"error_info_num", "src_reserved_pkg_num", "src_to_dest_pkg_num", "src_delete_pkg_num",
                             "dest_extra_install_pkg_num", "dest_pkg_num", "src_pkg_num"}) {
        fields_[name] = 0;
    }
}

Count Count::from_json(const json::Value& fields) {
    return loaded<Count>(fields);
}

// ---- the result record ----

CheckResultData::CheckResultData() : Record("CheckResultData") {
    summary_.emplace();
    count_info_.emplace();
    error_information_.emplace();
    src_to_dest_pkg_.emplace();
    src_to_qzpkgs_pkg_.emplace();
    dest_pkg_url_.emplace();
    fields_["summary"] = nullptr;
    fields_["count_info"] = nullptr;
    fields_["error_information"] = nullptr;
    fields_["src_reserve_pkg"] = json::Value::array();
    fields_["src_pre_delete_pkg"] = json::Value::array();
    fields_["src_post_delete_pkg"] = json::Value::array();
    fields_["src_swap_pkg"] = json::Value::array();
    fields_["src_to_dest_pkg"] = nullptr;
    fields_["src_to_qzpkgs_pkg"] = nullptr;
    fields_["dest_extra_install_pkg"] = json::Value::array();
    fields_["src_delete_pkg_reason"] = json::Value::object();
    fields_["dest_low_version_pkg"] = json::Value::array();
    fields_["dest_pkg_url"] = nullptr;
}

CheckResultData CheckResultData::from_json(const json::Value& fields) {
    return load(fields, true);
}

CheckResultData CheckResultData::from_stored(const json::Value& document) {
    return load(document, false);
}

CheckResultData CheckResultData::load(const json::Value& fields, bool strict) {
    auto record = loaded<CheckResultData>(fields);
    // Not strict, a nested field that does not fit its record stays untyped.
    auto typed = [strict](auto&& load_one) {
        try {
            return load_one();
        } catch (const RecordShapeError&) {
            if (strict)
                throw;
            return decltype(load_one())();
        }
    };
    record.summary_ = typed([&] { return load_child<Summary>(fields, "summary"); });
    record.count_info_ = typed([&] { return load_child<Count>(fields, "count_info"); });
    record.error_information_ =
        typed([&] { return load_children<ErrorInformation>(fields, "error_information", "CheckResultData"); });
    record.src_to_dest_pkg_ =
        typed([&] { return load_children<SrcToDest>(fields, "src_to_dest_pkg", "CheckResultData"); });
    record.src_to_qzpkgs_pkg_ =
        typed([&] { return load_children<SrcToDest>(fields, "src_to_qzpkgs_pkg", "CheckResultData"); });
    record.dest_pkg_url_ = typed([&]() -> std::optional<PackageInfoMap> {
        const auto it = fields.find("dest_pkg_url");
        if (it == fields.end() || !it->is_object())
            return std::nullopt;
        PackageInfoMap map;
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            if (!entry->is_object()) {
                throw RecordShapeError("CheckResultData.dest_pkg_url holds a value that is no object: " + entry.key());
            }
            map.insert_or_assign(entry.key(), PackageInfo::from_json(*entry));
        }
        return map;
    });
    return record;
}

json::Value CheckResultData::to_json() const {
    json::Value out = json::Value::object();
    for_each_json_member([&out](const std::string& key, const json::Value& value) { out[key] = value; });
    return out;
}

void CheckResultData::for_each_json_member(
    const std::function<void(const std::string& key, const json::Value& value)>& emit) const {
    for (const auto& [key, value] : fields_.items()) {
        if (key == "summary" && summary_)
            emit(key, summary_->to_json());
        else if (key == "count_info" && count_info_)
            emit(key, count_info_->to_json());
        else if (key == "error_information" && error_information_)
            emit(key, children_json(*error_information_));
        else if (key == "src_to_dest_pkg" && src_to_dest_pkg_)
            emit(key, children_json(*src_to_dest_pkg_));
        else if (key == "src_to_qzpkgs_pkg" && src_to_qzpkgs_pkg_)
            emit(key, children_json(*src_to_qzpkgs_pkg_));
        else if (key == "dest_pkg_url" && dest_pkg_url_)
            emit(key, dest_pkg_url_->to_json());
        else
            emit(key, value);
    }
}

using record_detail::typed_child;

Summary& CheckResultData::summary() {
    return typed_child(summary_, *this, "summary");
}
const Summary& CheckResultData::summary() const {
    return typed_child(summary_, *this, "summary");
}
Count& CheckResultData::count_info() {
    return typed_child(count_info_, *this, "count_info");
}
const Count& CheckResultData::count_info() const {
    return typed_child(count_info_, *this, "count_info");
}
std::vector<ErrorInformation>& CheckResultData::error_information() {
    return typed_child(error_information_, *this, "error_information");
}
const std::vector<ErrorInformation>& CheckResultData::error_information() const {
    return typed_child(error_information_, *this, "error_information");
}
std::vector<SrcToDest>& CheckResultData::src_to_dest_pkg() {
    return typed_child(src_to_dest_pkg_, *this, "src_to_dest_pkg");
}
const std::vector<SrcToDest>& CheckResultData::src_to_dest_pkg() const {
    return typed_child(src_to_dest_pkg_, *this, "src_to_dest_pkg");
}
std::vector<SrcToDest>& CheckResultData::src_to_qzpkgs_pkg() {
    return typed_child(src_to_qzpkgs_pkg_, *this, "src_to_qzpkgs_pkg");
}
const std::vector<SrcToDest>& CheckResultData::src_to_qzpkgs_pkg() const {
    return typed_child(src_to_qzpkgs_pkg_, *this, "src_to_qzpkgs_pkg");
}
CheckResultData::PackageInfoMap& CheckResultData::dest_pkg_url() {
    return typed_child(dest_pkg_url_, *this, "dest_pkg_url");
}
const CheckResultData::PackageInfoMap& CheckResultData::dest_pkg_url() const {
    return typed_child(dest_pkg_url_, *this, "dest_pkg_url");
}

// ---- package lists ----

namespace {

bool contains(const json::Value& list, const json::Value& value) {
    for (const auto& element : list) {
        if (element == value)
            return true;
    }
    return false;
}

}  // namespace

void CheckResultData::add_names(std::string_view list_name, const json::Value& pkg_name, bool empty_returns) {
    if (empty_returns && !truthy(pkg_name))
        return;
    if (pkg_name.is_null())
        return;
    json::Value names = pkg_name.is_string() ? json::Value::array({pkg_name}) : pkg_name;
    if (!names.is_array()) {
        throw RecordShapeError(
            fmt::format("{} takes a name or a list of names, not {}", list_name, pkg_name.type_name()));
    }
    json::Value& list = get(list_name);
    for (const auto& element : names) {
        if (!element.is_string()) {
            throw RecordShapeError(
                fmt::format("{}: a package name must be a text, not {}", list_name, element.type_name()));
        }
        std::string name = text::strip(element.get_ref<const std::string&>());
        if (name.empty() || contains(list, name))
            continue;
        list.push_back(std::move(name));
    }
}

void CheckResultData::add_src_reserve_pkg(const json::Value& pkg_name) {
    add_names("src_reserve_pkg", pkg_name, false);
}
void CheckResultData::add_src_pre_delete_pkg(const json::Value& pkg_name) {
    add_names("src_pre_delete_pkg", pkg_name, true);
}
void CheckResultData::add_src_post_delete_pkg(const json::Value& pkg_name) {
    add_names("src_post_delete_pkg", pkg_name, true);
}
void CheckResultData::add_src_swap_pkg(const json::Value& pkg_name) {
    add_names("src_swap_pkg", pkg_name, true);
}

void CheckResultData::add_src_to_dest_pkg(const std::string& src_pkg_name, const std::string& dest_pkg_name) {
    auto& entries = src_to_dest_pkg();
    for (auto& entry : entries) {
        if (entry.src_pkg() == src_pkg_name) {
            if (!contains(entry.dest_pkg(), dest_pkg_name))
                entry.dest_pkg().push_back(dest_pkg_name);
            return;
        }
    }
    SrcToDest entry;
    entry.set_src_pkg(src_pkg_name);
    entry.dest_pkg().push_back(dest_pkg_name);
    entries.push_back(std::move(entry));
}

void CheckResultData::add_src_to_qzpkgs_pkg(const std::string& src_pkg_name, const std::string& dest_pkg_name) {
    auto& entries = src_to_qzpkgs_pkg();
    for (auto& entry : entries) {
        if (entry.src_pkg() == src_pkg_name) {
            entry.dest_pkg().push_back(dest_pkg_name);
            return;
        }
    }
    SrcToDest entry;
    entry.set_src_pkg(src_pkg_name);
    entry.dest_pkg().push_back(dest_pkg_name);
    entries.push_back(std::move(entry));
}

void CheckResultData::add_dest_extra_install_pkg(const json::Value& pkg_name) {
    if (!truthy(pkg_name))
        return;
    if (!pkg_name.is_string()) {
        throw RecordShapeError(fmt::format("add_dest_extra_install_pkg takes a text, not {}", pkg_name.type_name()));
    }
    const std::string name = text::strip(pkg_name.get_ref<const std::string&>());
    if (name.empty())
        return;
    for (const auto* entries : {&src_to_dest_pkg(), &src_to_qzpkgs_pkg()}) {
        for (const auto& entry : *entries) {
            if (contains(entry.dest_pkg(), name))
                return;
        }
    }
    json::Value& list = dest_extra_install_pkg();
    if (!contains(list, name))
        list.push_back(name);
}

void CheckResultData::add_delete_pkg_reason(const std::string& pkg_name, const json::Value& detail) {
    if (!truthy(detail))
        return;
    json::Value& reasons = src_delete_pkg_reason();
    auto it = reasons.find(pkg_name);
    if (it == reasons.end()) {
        reasons[pkg_name] = detail;
    } else {
        *it = text_form(*it) + "; " + text_form(detail);
    }
}

void CheckResultData::add_pkg_info(const PackageInfoArgs& args) {
    PackageInfo info;
    info.set_url(args.url);
    info.set_digest(args.digest);
    info.set_size_installed(args.size_installed);
    info.set_size_package(args.size_package);
    info.set_size_archive(args.size_archive);
    info.set_checksum(args.checksum);
    dest_pkg_url().insert_or_assign(args.pkg_name, std::move(info));
}

bool CheckResultData::is_upgrade_pkg(const std::string& pkg_name) const {
    for (const auto* entries : {&src_to_dest_pkg(), &src_to_qzpkgs_pkg()}) {
        for (const auto& entry : *entries) {
            if (entry.src_pkg() == pkg_name)
                return true;
        }
    }
    return false;
}

json::Value& CheckResultData::get_upgrade_pkg(const std::string& pkg_name) {
    for (auto* entries : {&src_to_dest_pkg(), &src_to_qzpkgs_pkg()}) {
        for (auto& entry : *entries) {
            if (entry.src_pkg() == pkg_name)
                return entry.dest_pkg();
        }
    }
    scratch_ = json::Value::array();
    return scratch_;
}

void CheckResultData::set_summary(double start_time, const json::Value& src_base_info,
                                  const std::string& target_os_name, const std::string& job_id) {
    set_summary(start_time, src_base_info, target_os_name, job_id, now_seconds());
}

void CheckResultData::set_summary(double start_time, const json::Value& src_base_info,
                                  const std::string& target_os_name, const std::string& job_id, double now) {
    auto base_field = [&](std::string_view name) -> const json::Value& {
        if (src_base_info.is_object()) {
            auto it = src_base_info.find(name);
            if (it != src_base_info.end())
                return *it;
        }
        throw MissingFieldError("CollectTypeData", name);
    };
    Summary& summary_record = summary();
    summary_record.set_target_os(target_os_name);
    const bool has_ip_address = src_base_info.is_object() && src_base_info.contains("ip_address");
    summary_record.set("ip_address", base_field(has_ip_address ? "ip_address" : "ip"));
    summary_record.set("src_os", base_field("os_name"));
    summary_record.set("arch", base_field("arch"));
    summary_record.set_job_id(job_id);
    summary_record.set_runtime(text::round_half_even(now - start_time, 3));
    summary_record.set_generate_time(local_time_stamp(now));
}

// ---- errors ----

bool details_hold_part(std::string_view details, std::string_view part) {
    if (details == part)
        return true;
    const std::string head = std::string(part) + ", ";
    const std::string tail = ", " + std::string(part);
    if (details.starts_with(head) || details.ends_with(tail))
        return true;
    return details.find(", " + std::string(part) + ", ") != std::string_view::npos;
}

void CheckResultData::append_unless_recorded(ErrorInformation entry) {
    auto& entries = error_information();
    for (const auto& existing : entries) {
        if (existing.conflict_type() == entry.conflict_type() && existing.src_pkg() == entry.src_pkg() &&
            existing.dest_pkg() == entry.dest_pkg() && existing.conflict_details() == entry.conflict_details() &&
            existing.get("level") == entry.get("level")) {
            return;
        }
    }
    entries.push_back(std::move(entry));
}

void CheckResultData::add_error_information(const ErrorArgs& args) {
    const std::string details = text_form(args.conflict_details);
    auto& entries = error_information();
    ErrorInformation* first = nullptr;
    for (auto& existing : entries) {
        if (existing.conflict_type() != args.conflict_type || existing.src_pkg() != args.src_pkg_name ||
            existing.dest_pkg() != args.dest_pkg_name) {
            continue;
        }
        if (details_hold_part(text_form(existing.conflict_details()), details)) {
            // Recorded already; at another level the finding is not merged there either.
            if (existing.get("level") == args.level)
                return;
            continue;
        }
        if (first == nullptr)
            first = &existing;
    }
    if (first != nullptr) {
        first->set_conflict_details(text_form(first->conflict_details()) + ", " + details);
        return;
    }
    ErrorInformation entry;
    entry.set_src_pkg(args.src_pkg_name);
    entry.set_dest_pkg(args.dest_pkg_name);
    entry.set_conflict_details(args.conflict_details);
    entry.set_conflict_type(args.conflict_type);
    entry.set_level(args.level);
    entries.push_back(std::move(entry));
}

void CheckResultData::add_require_missing(const json::Value& require, const std::string& pkg_name,
                                          const json::Value& provide_pkg) {
    const std::string detail = text_form(provide_pkg) + ": " + text_form(require);
    auto& entries = error_information();
    ErrorInformation* first = nullptr;
    for (auto& existing : entries) {
        if (existing.conflict_type() != REQUIRE_MISSING || existing.src_pkg() != pkg_name)
            continue;
        if (details_hold_part(text_form(existing.conflict_details()), detail))
            return;  // already recorded
        if (first == nullptr)
            first = &existing;
    }
    if (first != nullptr) {
        first->set_conflict_details(text_form(first->conflict_details()) + ", " + detail);
        return;
    }
    ErrorInformation entry;
    entry.set_src_pkg(pkg_name);
    entry.set_conflict_details(detail);
    entry.set_conflict_type(std::string(REQUIRE_MISSING));
    entries.push_back(std::move(entry));
}

void CheckResultData::add_require_conflict(const json::Value& require, const json::Value& provide,
                                           const std::string& pkg_name, const std::string& provide_pkg) {
    ErrorInformation entry;
    entry.set_src_pkg(pkg_name);
    entry.set_dest_pkg(provide_pkg);
    entry.set_conflict_details("require: " + text_form(require) + ", provide: " + text_form(provide));
    entry.set_conflict_type(std::string(REQUIRE_CONFLICT));
    append_unless_recorded(std::move(entry));
}

void CheckResultData::add_file_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                                        const json::Value& conflict_files, std::int64_t level) {
    ErrorInformation entry;
    entry.set_src_pkg(src_pkg_name);
    entry.set_dest_pkg(dest_pkg_name);
    entry.set_conflict_details(conflict_files);
    entry.set_conflict_type(std::string(FILE_CONFLICT));
    entry.set_level(level);
    append_unless_recorded(std::move(entry));
}

namespace {

// "<label1><first>, <label2><second>; " for every pair, in order.
std::string pair_details(const json::Value& pairs, bool swapped, std::string_view operation) {
    if (!pairs.is_array()) {
        throw RecordShapeError(
            fmt::format("{}: the details must be a list of pairs, not {}", operation, pairs.type_name()));
    }
    std::string out;
    for (const auto& pair : pairs) {
        if (!pair.is_array() || pair.size() != 2) {
            throw RecordShapeError(fmt::format("{}: every detail must be a pair of two values", operation));
        }
        if (swapped) {
            out += "src conflict: " + text_form(pair[1]) + ", dest provide: " + text_form(pair[0]) + "; ";
        } else {
            out += "src provide: " + text_form(pair[0]) + ", dest conflict: " + text_form(pair[1]) + "; ";
        }
    }
    return out;
}

}  // namespace

void CheckResultData::add_provide_provide_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                                                   const json::Value& conflict_details) {
    ErrorInformation entry;
    entry.set_src_pkg(src_pkg_name);
    entry.set_dest_pkg(dest_pkg_name);
    entry.set_conflict_details(pair_details(conflict_details, false, "add_provide_provide_conflict"));
    entry.set_conflict_type(std::string(PROVIDE_PROVIDE_CONFLICT));
    append_unless_recorded(std::move(entry));
}

void CheckResultData::add_provide_conflict_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                                                    const json::Value& conflict_details, bool exchange) {
    ErrorInformation entry;
    entry.set_src_pkg(exchange ? dest_pkg_name : src_pkg_name);
    entry.set_dest_pkg(exchange ? src_pkg_name : dest_pkg_name);
    if (conflict_details.is_string()) {
        entry.set_conflict_details(conflict_details);
    } else {
        entry.set_conflict_details(pair_details(conflict_details, exchange, "add_provide_conflict_conflict"));
    }
    entry.set_conflict_type(std::string(PROVIDE_CONFLICT_CONFLICT));
    append_unless_recorded(std::move(entry));
}

void CheckResultData::set_error_level(const json::Value& pkg_name, std::int64_t level) {
    const json::Value names = pkg_name.is_string() ? json::Value::array({pkg_name}) : pkg_name;
    if (!names.is_array()) {
        throw RecordShapeError(
            fmt::format("set_error_level takes a name or a list of names, not {}", pkg_name.type_name()));
    }
    for (const auto& name : names) {
        for (auto& entry : error_information()) {
            if (entry.get("src_pkg") == name || entry.get("dest_pkg") == name)
                entry.set_level(level);
        }
    }
}

void CheckResultData::count_pkg_info(std::int64_t src_pkg_num, std::int64_t dest_pkg_num) {
    Count& count = count_info();
    std::int64_t high = count.error_info_num();
    for (const auto& entry : error_information()) {
        if (entry.get("level") == HIGH)
            ++high;
    }
    count.set_count("error_info_num", high);

    auto distinct = [](std::initializer_list<const json::Value*> lists) {
        std::set<json::Value> names;
        for (const auto* list : lists) {
            for (const auto& name : *list)
                names.insert(name);
        }
        return static_cast<std::int64_t>(names.size());
    };
    count.set_count("src_reserved_pkg_num", distinct({&src_reserve_pkg()}));

    std::set<json::Value> targets;
    for (const auto* entries : {&src_to_dest_pkg(), &src_to_qzpkgs_pkg()}) {
        for (const auto& entry : *entries) {
            for (const auto& name : entry.dest_pkg())
                targets.insert(name);
        }
    }
    count.set_count("src_to_dest_pkg_num", static_cast<std::int64_t>(targets.size()));
    count.set_count("src_delete_pkg_num", distinct({&src_pre_delete_pkg(), &src_post_delete_pkg()}));
    count.set_count("dest_extra_install_pkg_num", distinct({&dest_extra_install_pkg()}));
    count.set_count("dest_pkg_num", dest_pkg_num);
    count.set_count("src_pkg_num", src_pkg_num);
}

// ---- readers of a stored result ----

StoredShapeError::StoredShapeError(std::string where, std::string problem, std::string key)
    : RecordShapeError(where + " " + problem),
      where_(std::move(where)),
      problem_(std::move(problem)),
      key_(std::move(key)) {}

namespace {

// The elements of a stored value as the skip rule reads them: none for null, the elements of a
// list, the values of a map, else the value itself.
std::vector<const json::Value*> skip_elements(const json::Value& value) {
    std::vector<const json::Value*> out;
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value)
            out.push_back(&element);
    } else if (!value.is_null()) {
        out.push_back(&value);
    }
    return out;
}

std::string indexed(const std::string& where, std::size_t index) {
    return where + "[" + std::to_string(index) + "]";
}

// The elements of a list under `shape`.
std::vector<const json::Value*> list_elements(const json::Value& value, const std::string& where, Shape shape) {
    if (shape == Shape::skip)
        return skip_elements(value);
    if (value.is_null())
        return {};
    if (!value.is_array())
        throw StoredShapeError(where, "is not a list");
    std::vector<const json::Value*> out;
    for (const auto& element : value)
        out.push_back(&element);
    return out;
}

// A member of an object; null when absent.
const json::Value& member(const json::Value& object, std::string_view name) {
    static const json::Value none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// A text that may be absent: "" for null.
std::string optional_text(const json::Value& value, const std::string& where, Shape shape) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null() || shape == Shape::skip)
        return {};
    throw StoredShapeError(where, "is not a string");
}

// Whether a list entry is an object; refuse: one that is not throws.
bool object_entry(const json::Value& entry, const std::string& where, Shape shape) {
    if (entry.is_object())
        return true;
    if (shape == Shape::refuse)
        throw StoredShapeError(where, "is not an object");
    return false;
}

std::vector<std::string> names_of(const json::Value& value, const std::string& where, Shape shape) {
    std::vector<std::string> out;
    const auto elements = list_elements(value, where, shape);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i]->is_string())
            out.push_back(elements[i]->get<std::string>());
        else if (shape == Shape::refuse)
            throw StoredShapeError(indexed(where, i), "is not a string");
    }
    return out;
}

}  // namespace

const json::Value& CheckResultData::stored(std::string_view name) const {
    return member(fields_, name);
}

std::vector<std::string> CheckResultData::stored_names(std::string_view field, Shape shape) const {
    return names_of(stored(field), std::string(field), shape);
}

std::vector<StoredUpgrade> CheckResultData::stored_upgrades(Shape shape) const {
    const std::string field = "src_to_dest_pkg";
    std::vector<StoredUpgrade> out;
    const auto entries = list_elements(stored(field), field, shape);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string where = indexed(field, i);
        if (!object_entry(*entries[i], where, shape))
            continue;
        StoredUpgrade entry;
        entry.src_pkg = optional_text(member(*entries[i], "src_pkg"), where + ".src_pkg", shape);
        entry.dest_pkg = names_of(member(*entries[i], "dest_pkg"), where + ".dest_pkg", shape);
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> CheckResultData::stored_low_versions(Shape shape) const {
    const std::string field = "dest_low_version_pkg";
    std::vector<std::pair<std::string, std::string>> out;
    const auto entries = list_elements(stored(field), field, shape);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json::Value& entry = *entries[i];
        if (shape == Shape::skip) {
            if (entry.is_array() && !entry.empty() && entry.back().is_string())
                out.emplace_back(entry.front().is_string() ? entry.front().get<std::string>() : std::string(),
                                 entry.back().get<std::string>());
            continue;
        }
        const std::string where = indexed(field, i);
        if (!entry.is_array() || entry.size() != 2)
            throw StoredShapeError(where, "is not a pair of a source package and its target");
        for (std::size_t k = 0; k < 2; ++k) {
            if (!entry[k].is_string())
                throw StoredShapeError(indexed(where, k), "is not a string");
        }
        out.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());
    }
    return out;
}

std::vector<std::string> CheckResultData::stored_error_targets(Shape shape) const {
    const std::string field = "error_information";
    std::vector<std::string> out;
    const auto entries = list_elements(stored(field), field, shape);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string where = indexed(field, i);
        if (!object_entry(*entries[i], where, shape)) {
            out.emplace_back();
            continue;
        }
        out.push_back(optional_text(member(*entries[i], "dest_pkg"), where + ".dest_pkg", shape));
    }
    return out;
}

std::string CheckResultData::stored_job_id(Shape shape) const {
    const json::Value& summary_field = stored("summary");
    if (summary_field.is_null())
        return {};
    if (!summary_field.is_object()) {
        if (shape == Shape::refuse)
            throw StoredShapeError("summary", "is not an object");
        return {};
    }
    return optional_text(member(summary_field, "job_id"), "summary.job_id", shape);
}

bool CheckResultData::has_stored_packages() const {
    return !stored("dest_pkg_url").empty();
}

CheckResultData::PackageInfoMap CheckResultData::stored_packages(Shape shape) const {
    PackageInfoMap out;
    if (!has("dest_pkg_url"))
        return out;
    const json::Value& map = stored("dest_pkg_url");
    if (!map.is_object()) {
        if (shape == Shape::refuse)
            throw StoredShapeError("dest_pkg_url", "is not a map");
        return out;
    }
    for (auto entry = map.begin(); entry != map.end(); ++entry) {
        if (entry->is_object()) {
            out.insert_or_assign(entry.key(), PackageInfo::from_json(*entry));
        } else if (shape == Shape::refuse) {
            throw StoredShapeError("dest_pkg_url." + entry.key(), "is not a map", entry.key());
        } else {
            out.insert_or_assign(entry.key(), PackageInfo::from_json(json::Value::object()));
        }
    }
    return out;
}

std::optional<PackageInfo> CheckResultData::stored_package(const std::string& pkg_name) const {
    const json::Value& map = stored("dest_pkg_url");
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find(pkg_name);
    if (it == map.end())
        return std::nullopt;
    return PackageInfo::from_json(it->is_object() ? *it : json::Value::object());
}

}  // namespace vx::probe::outcome
