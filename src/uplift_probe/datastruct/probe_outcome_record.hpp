#pragma once

// The software check's result: which source packages stay, are removed or are
// swapped, which target packages replace them or are installed in addition,
// removal reasons, download data, errors, counts and the run's summary. One
// record per run; written as check_result-<job>.json with
// save_data_to_json_file(path, record.to_json()), read back with from_json.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe::outcome {

// One error found by the check.
class ErrorInformation : public Record {
  public:
    ErrorInformation();
    static ErrorInformation from_json(const base::json::Value& fields);

    std::string src_pkg() const { return text_field("src_pkg"); }
    void set_src_pkg(std::string value) { set("src_pkg", std::move(value)); }
    std::string dest_pkg() const { return text_field("dest_pkg"); }
    void set_dest_pkg(std::string value) { set("dest_pkg", std::move(value)); }
    // A text as a rule; a file conflict keeps whatever it was given.
    const base::json::Value& conflict_details() const { return get("conflict_details"); }
    void set_conflict_details(base::json::Value value) { set("conflict_details", std::move(value)); }
    std::string conflict_type() const { return text_field("conflict_type"); }
    void set_conflict_type(std::string value) { set("conflict_type", std::move(value)); }
    std::int64_t level() const { return integer_field("level"); }
    void set_level(std::int64_t value) { set("level", value); }
};

// The summary of one run.
class Summary : public Record {
  public:
    Summary();
    static Summary from_json(const base::json::Value& fields);

    std::string ip_address() const { return text_field("ip_address"); }
    void set_ip_address(std::string value) { set("ip_address", std::move(value)); }
    std::string src_os() const { return text_field("src_os"); }
    void set_src_os(std::string value) { set("src_os", std::move(value)); }
    std::string target_os() const { return text_field("target_os"); }
    void set_target_os(std::string value) { set("target_os", std::move(value)); }
    std::string arch() const { return text_field("arch"); }
    void set_arch(std::string value) { set("arch", std::move(value)); }
    // "" until set_summary, then seconds as a float.
    const base::json::Value& runtime() const { return get("runtime"); }
    void set_runtime(base::json::Value value) { set("runtime", std::move(value)); }
    std::string generate_time() const { return text_field("generate_time"); }
    void set_generate_time(std::string value) { set("generate_time", std::move(value)); }
    std::string job_id() const { return text_field("job_id"); }
    void set_job_id(std::string value) { set("job_id", std::move(value)); }
    std::string result() const { return text_field("result"); }
    void set_result(std::string value) { set("result", std::move(value)); }
};

// One source package and the target packages that replace it.
class SrcToDest : public Record {
  public:
    SrcToDest();
    static SrcToDest from_json(const base::json::Value& fields);

    std::string src_pkg() const { return text_field("src_pkg"); }
    void set_src_pkg(std::string value) { set("src_pkg", std::move(value)); }
    // The entry's own list of target names.
    base::json::Value& dest_pkg() { return get("dest_pkg"); }
    const base::json::Value& dest_pkg() const { return get("dest_pkg"); }
};

// The download data of one target package.
class PackageInfo : public Record {
  public:
    PackageInfo();
    static PackageInfo from_json(const base::json::Value& fields);

    std::string url() const { return text_field("url"); }
    void set_url(std::string value) { set("url", std::move(value)); }
    std::string digest() const { return text_field("digest"); }
    void set_digest(std::string value) { set("digest", std::move(value)); }
    std::int64_t size_installed() const { return integer_field("size_installed"); }
    void set_size_installed(std::int64_t value) { set("size_installed", value); }
    std::int64_t size_package() const { return integer_field("size_package"); }
    void set_size_package(std::int64_t value) { set("size_package", value); }
    std::int64_t size_archive() const { return integer_field("size_archive"); }
    void set_size_archive(std::int64_t value) { set("size_archive", value); }
    std::string checksum() const { return text_field("checksum"); }
    void set_checksum(std::string value) { set("checksum", std::move(value)); }

    // A field as a record read from a file may hold it: "" (0) when it is absent or holds
    // another type (a size that is no whole number included).
    std::string stored_text(std::string_view name) const;
    std::int64_t stored_whole_number(std::string_view name) const;
};

// The counts of one run (filled by count_pkg_info).
class Count : public Record {
  public:
    Count();
    static Count from_json(const base::json::Value& fields);

    std::int64_t error_info_num() const { return integer_field("error_info_num"); }
    std::int64_t src_reserved_pkg_num() const { return integer_field("src_reserved_pkg_num"); }
    std::int64_t src_to_dest_pkg_num() const { return integer_field("src_to_dest_pkg_num"); }
    std::int64_t src_delete_pkg_num() const { return integer_field("src_delete_pkg_num"); }
    std::int64_t dest_extra_install_pkg_num() const { return integer_field("dest_extra_install_pkg_num"); }
    std::int64_t dest_pkg_num() const { return integer_field("dest_pkg_num"); }
    std::int64_t src_pkg_num() const { return integer_field("src_pkg_num"); }
    void set_count(std::string_view name, std::int64_t value) { set(name, value); }
};

// Keywords of add_pkg_info; a keyword not given keeps the field's initial value.
struct PackageInfoArgs {
    std::string pkg_name{};
    std::string url{};
    std::string digest{};
    std::int64_t size_installed = 0;
    std::int64_t size_package = 0;
    std::int64_t size_archive = 0;
    std::string checksum{};
};

// How a reader of a stored result (below) meets a value of another shape than its field's.
enum class Shape {
    // The value reads as absent; a single value in place of a list reads as a list of that one
    // value, a map in place of a list as the list of its values.
    skip,
    // StoredShapeError, naming the value's place.
    refuse,
};

// A stored value of the wrong shape: where() is its place ("src_to_dest_pkg[0].dest_pkg",
// "dest_pkg_url"), problem() what is wrong ("is not a list"), key() the map key of a map entry
// at fault ("" otherwise); what() is where() + " " + problem().
class StoredShapeError : public RecordShapeError {
  public:
    StoredShapeError(std::string where, std::string problem, std::string key = {});
    const std::string& where() const noexcept { return where_; }
    const std::string& problem() const noexcept { return problem_; }
    const std::string& key() const noexcept { return key_; }

  private:
    std::string where_;
    std::string problem_;
    std::string key_;
};

// One entry of src_to_dest_pkg as stored: a source package and its targets.
struct StoredUpgrade {
    std::string src_pkg;
    std::vector<std::string> dest_pkg;
};

class CheckResultData : public Record {
  public:
    static constexpr std::string_view REQUIRE_MISSING = "require_missing";
    static constexpr std::string_view REQUIRE_CONFLICT = "require_conflict";
    static constexpr std::string_view FILE_CONFLICT = "file_conflict";
    static constexpr std::string_view PROVIDE_PROVIDE_CONFLICT = "provide_provide_conflict";
    static constexpr std::string_view PROVIDE_CONFLICT_CONFLICT = "provide_conflict_conflict";
    static constexpr std::string_view FAILED = "failed";
    static constexpr std::string_view SUCCESS = "success";
    static constexpr std::int64_t HIGH = 3;
    static constexpr std::int64_t MEDIUM = 2;
    static constexpr std::int64_t LOW = 1;

    using PackageInfoMap = OrderedMap<PackageInfo>;

    CheckResultData();
    // A record with exactly the fields of `fields` (nested records typed where
    // they are objects, or arrays of objects).
    static CheckResultData from_json(const base::json::Value& fields);
    base::json::Value to_json() const;
    // The members of to_json() one at a time, in order, without the whole copy.
    void for_each_json_member(
        const std::function<void(const std::string& key, const base::json::Value& value)>& emit) const;

    // Nested records; MissingFieldError when the record lacks the field,
    // RecordShapeError when it holds something else.
    Summary& summary();
    const Summary& summary() const;
    Count& count_info();
    const Count& count_info() const;
    std::vector<ErrorInformation>& error_information();
    const std::vector<ErrorInformation>& error_information() const;
    std::vector<SrcToDest>& src_to_dest_pkg();
    const std::vector<SrcToDest>& src_to_dest_pkg() const;
    std::vector<SrcToDest>& src_to_qzpkgs_pkg();
    const std::vector<SrcToDest>& src_to_qzpkgs_pkg() const;
    PackageInfoMap& dest_pkg_url();
    const PackageInfoMap& dest_pkg_url() const;

    // Plain lists and maps, as JSON arrays and objects.
    base::json::Value& src_reserve_pkg() { return get("src_reserve_pkg"); }
    base::json::Value& src_pre_delete_pkg() { return get("src_pre_delete_pkg"); }
    base::json::Value& src_post_delete_pkg() { return get("src_post_delete_pkg"); }
    base::json::Value& src_swap_pkg() { return get("src_swap_pkg"); }
    base::json::Value& dest_extra_install_pkg() { return get("dest_extra_install_pkg"); }
    base::json::Value& src_delete_pkg_reason() { return get("src_delete_pkg_reason"); }
    base::json::Value& dest_low_version_pkg() { return get("dest_low_version_pkg"); }
    const base::json::Value& src_reserve_pkg() const { return get("src_reserve_pkg"); }
    const base::json::Value& src_pre_delete_pkg() const { return get("src_pre_delete_pkg"); }
    const base::json::Value& src_post_delete_pkg() const { return get("src_post_delete_pkg"); }
    const base::json::Value& src_swap_pkg() const { return get("src_swap_pkg"); }
    const base::json::Value& dest_extra_install_pkg() const { return get("dest_extra_install_pkg"); }
    const base::json::Value& src_delete_pkg_reason() const { return get("src_delete_pkg_reason"); }
    const base::json::Value& dest_low_version_pkg() const { return get("dest_low_version_pkg"); }

    // ---- package lists ----

    // `pkg_name`: one name (a text), or an array of names; null, "" and []
    // change nothing. Names are trimmed; empty and repeated ones are skipped. An
    // element that is no text fails with RecordShapeError, after the names before it.
    void add_src_reserve_pkg(const base::json::Value& pkg_name);
    void add_src_pre_delete_pkg(const base::json::Value& pkg_name);
    void add_src_post_delete_pkg(const base::json::Value& pkg_name);
    void add_src_swap_pkg(const base::json::Value& pkg_name);

    // One entry per source name; within an entry of src_to_dest_pkg each target once.
    void add_src_to_dest_pkg(const std::string& src_pkg_name, const std::string& dest_pkg_name);
    // As above, but a target added twice is listed twice.
    void add_src_to_qzpkgs_pkg(const std::string& src_pkg_name, const std::string& dest_pkg_name);
    // Trimmed; skipped when empty, already listed, or a target of a mapping entry.
    void add_dest_extra_install_pkg(const base::json::Value& pkg_name);
    // Reasons joined by "; "; an empty detail (or no value) changes nothing.
    void add_delete_pkg_reason(const std::string& pkg_name, const base::json::Value& detail);
    // Stores (or replaces) the download data under args.pkg_name.
    void add_pkg_info(const PackageInfoArgs& args);

    bool is_upgrade_pkg(const std::string& pkg_name) const;
    // The target list of the first entry for `pkg_name` (the record's own list),
    // else a new empty list owned by the record's scratch slot.
    base::json::Value& get_upgrade_pkg(const std::string& pkg_name);

    // `src_base_info`: the fields of the collection's base-information record.
    void set_summary(double start_time, const base::json::Value& src_base_info, const std::string& target_os_name,
                     const std::string& job_id);
    // The same with the current time given (seconds since the epoch).
    void set_summary(double start_time, const base::json::Value& src_base_info, const std::string& target_os_name,
                     const std::string& job_id, double now);

    // ---- errors, levels and counts ----

    struct ErrorArgs {
        std::string src_pkg_name{};
        std::string dest_pkg_name{};
        base::json::Value conflict_details = "";
        std::string conflict_type = std::string(REQUIRE_MISSING);
        std::int64_t level = LOW;
    };

    // Merges the details into the first entry of the same type and packages
    // that does not hold them yet, or appends a new entry. Details that an entry
    // of that type, those packages and that level holds are not added again.
    void add_error_information(const ErrorArgs& args);
    // All missing requirements of one package collect in one entry.
    void add_require_missing(const base::json::Value& require, const std::string& pkg_name,
                             const base::json::Value& provide_pkg);
    void add_require_conflict(const base::json::Value& require, const base::json::Value& provide,
                              const std::string& pkg_name, const std::string& provide_pkg);
    void add_file_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                           const base::json::Value& conflict_files, std::int64_t level = LOW);
    // `conflict_details`: an array of pairs; an element that is no pair fails
    // (RecordShapeError) before anything changes.
    void add_provide_provide_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                                      const base::json::Value& conflict_details);
    // `conflict_details`: a text (kept unchanged) or an array of pairs.
    void add_provide_conflict_conflict(const std::string& src_pkg_name, const std::string& dest_pkg_name,
                                       const base::json::Value& conflict_details, bool exchange = false);
    // Every entry whose src_pkg, or else dest_pkg, is one of the names gets `level`.
    void set_error_level(const base::json::Value& pkg_name, std::int64_t level);
    void count_pkg_info(std::int64_t src_pkg_num, std::int64_t dest_pkg_num);

    // ---- readers of a stored result ----
    //
    // The steps after the check (the package download and its free-space check, the package
    // space check among the environment checks, the integrity check) read a result that an
    // earlier run wrote: loaded with from_stored and read with these readers, each under the
    // shape rule its caller names. They read the fields as loaded (not changes made since through
    // the typed accessors). An absent field reads as empty, and so does null unless said otherwise.

    // A record of exactly the document's fields, like from_json, except that a nested field whose
    // shape does not fit its record stays as stored (its typed accessor then raises
    // RecordShapeError) rather than failing the load. A document that is no object:
    // RecordShapeError.
    static CheckResultData from_stored(const base::json::Value& document);

    // The names of a list field (src_reserve_pkg, dest_extra_install_pkg, ...). refuse: a field
    // that is no list ("<field> is not a list"), an element that is no text ("<field>[i] is not
    // a string"); skip: the texts among the elements.
    std::vector<std::string> stored_names(std::string_view field, Shape shape) const;
    // src_to_dest_pkg. refuse: an entry that is no object ("src_to_dest_pkg[i] is not an
    // object"), a src_pkg that is no text, a dest_pkg as stored_names refuses it; skip: entries
    // that are objects, a src_pkg that is no text read as "".
    std::vector<StoredUpgrade> stored_upgrades(Shape shape) const;
    // dest_low_version_pkg as (source, target) pairs. refuse: an entry that is no list of two
    // ("dest_low_version_pkg[i] is not a pair of a source package and its target"), an element
    // that is no text ("dest_low_version_pkg[i][k] is not a string"); skip: every non-empty list
    // whose last element is a text gives (its first element when a text, else "", that last).
    std::vector<std::pair<std::string, std::string>> stored_low_versions(Shape shape) const;
    // The dest_pkg of every error_information entry, "" where it has none. refuse: an entry that
    // is no object, a dest_pkg that is no text; skip: those read as "".
    std::vector<std::string> stored_error_targets(Shape shape) const;
    // summary.job_id, "" when absent. refuse: a summary that is no object ("summary is not an
    // object"), a job id that is no text ("summary.job_id is not a string"); skip: those read as "".
    std::string stored_job_id(Shape shape) const;

    // Whether dest_pkg_url holds anything: false when it is absent, null, or an empty map or list.
    bool has_stored_packages() const;
    // dest_pkg_url by package file name, in stored order. refuse: a field that is present and no
    // map, null included ("dest_pkg_url is not a map"), a value that is no map (key() its name);
    // skip: a field that is no map reads as empty, a value that is no map as a record without fields.
    PackageInfoMap stored_packages(Shape shape) const;
    // The data of one package: none when dest_pkg_url is absent, no map, or lacks the name; a
    // value that is no map reads as a record without fields.
    std::optional<PackageInfo> stored_package(const std::string& pkg_name) const;

  private:
    // from_json (strict) and from_stored (not strict): nested fields typed where they fit.
    static CheckResultData load(const base::json::Value& fields, bool strict);
    // The field as loaded; null when the record lacks it.
    const base::json::Value& stored(std::string_view name) const;
    void add_names(std::string_view list, const base::json::Value& pkg_name, bool empty_returns);
    // Appends the entry unless one equal to it in every field exists: a finding of
    // another level is an entry of its own, so a high one is never lost.
    void append_unless_recorded(ErrorInformation entry);

    std::optional<Summary> summary_;
    std::optional<Count> count_info_;
    std::optional<std::vector<ErrorInformation>> error_information_;
    std::optional<std::vector<SrcToDest>> src_to_dest_pkg_;
    std::optional<std::vector<SrcToDest>> src_to_qzpkgs_pkg_;
    std::optional<PackageInfoMap> dest_pkg_url_;
    base::json::Value scratch_ = base::json::Value::array();
};

// Whether `part` is one of the ", "-separated findings of `details`.
bool details_hold_part(std::string_view details, std::string_view part);

}  // namespace vx::probe::outcome

namespace vx::probe {
using outcome::CheckResultData;
}  // namespace vx::probe
