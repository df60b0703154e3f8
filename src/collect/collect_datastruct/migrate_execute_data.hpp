// The record of one configuration migration job (migrate_result.json): the job id, the items of
// each migration type by item key, and the outcome counts. Items keep an open field set: a new
// item holds the fields its constructor sets, an item loaded from a file exactly the members the
// file gives it (unknown ones kept, absent ones absent), written back in the same order.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "collect/collect_datastruct/record.hpp"

namespace vx::collect {

// One migration item: transfer_path, reload_path, backup_path, service_path, details, rpm_name,
// target_rpm_name, filename, src_os, target_os, result ("failed"), is_running (false), loaded,
// active. The typed accessors throw MissingFieldError for a field a loaded item lacks.
class TransferData : public Record {
  public:
    TransferData();

    // An item holding exactly the members of `object`; RecordShapeError when it is no object.
    static TransferData from_json(base::json::Value object);

    std::string transfer_path() const { return text_field("transfer_path"); }
    std::string reload_path() const { return text_field("reload_path"); }
    std::string backup_path() const { return text_field("backup_path"); }
    std::string service_path() const { return text_field("service_path"); }
    std::string details() const { return text_field("details"); }
    std::string result() const { return text_field("result"); }
    bool is_running() const { return flag_field("is_running"); }
    std::string loaded() const { return text_field("loaded"); }
    std::string active() const { return text_field("active"); }

    void set_details(std::string text) { set("details", std::move(text)); }
    void set_result(std::string_view result) { set("result", std::string(result)); }
};

// Items of one migration type by item key, in the order they were added.
using TransferItems = OrderedMap<TransferData>;

// The counts: failed_num, success_num, migrate_num.
class Summary : public Record {
  public:
    Summary();
    std::int64_t failed_num() const { return integer_field("failed_num"); }
    std::int64_t success_num() const { return integer_field("success_num"); }
    std::int64_t migrate_num() const { return integer_field("migrate_num"); }
};

class MigrateExecuteData {
  public:
    static constexpr std::string_view FAILED = "failed";
    static constexpr std::string_view SUCCESS = "success";

    std::string uuid;
    OrderedMap<TransferItems> data;
    Summary summary;

    // Recounts summary: every item of every type adds to migrate_num, one whose result is
    // SUCCESS or FAILED to that count too. Throws MissingFieldError for an item without result.
    void write_summary();

    // Rebuilds a job from its result file: uuid ("" when absent), every type of "data" with its
    // items as they are stored; "summary" is not read. Throws the reader's errors
    // (BaseCustomException "file <path> not exists"), RecordShapeError for a top level, "data",
    // type or item that is not an object, and for a "uuid" that is no text.
    static MigrateExecuteData load(const std::string& json_path);

    // {"uuid", "data", "summary"} in this order.
    base::json::Value to_json() const;
};

}  // namespace vx::collect
