// The base of every collector of the source host. Constructing one starts a task: a new job id
// (the uuid of its CollectTypeData), the task directory <output_dir>/collect/collect-<uuid> and
// its base_info.json. A concrete collector's collect() gathers its data and hands the result to
// _save_collect_result, which writes the result file into the task directory and packs the
// directory into collect-<uuid>.tar.gz beside it.
// An interrupt while the collector lives removes the task directory it made and a
// half-written archive.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "collect/collect_datastruct/collect_type_data.hpp"
#include "collect/collect_tool/utils.hpp"
#include "collect/gather_setting.hpp"
#include "common/os_release.hpp"

namespace vx::collect {

// The fixed paths a collector reads and writes; tests and tools point them elsewhere.
struct CollectLocations {
    std::string output_dir{OUTPUT_DIR};
    std::string redhat_release{common::os_release::REDHAT_RELEASE_PATH};
    std::string os_release{common::os_release::OS_RELEASE_PATH};
};

class CollectBase {
  public:
    // A collector without a collect type (its base_info.json lists none). Every error of the
    // set-up (folders, modes, base_info.json) reaches the caller.
    explicit CollectBase(const CollectLocations& locations = {});
    virtual ~CollectBase() = default;
    CollectBase(const CollectBase&) = delete;
    CollectBase& operator=(const CollectBase&) = delete;

    // Raises common::BaseCustomException "This function must be overridden".
    virtual void collect();

    // The collection's record itself.
    CollectTypeData& get_gather_coreinfo() { return collect_type; }

    std::string task_name;    // "collect-<uuid>"
    std::string output_path;  // <output_dir>/collect/<task_name>
    CollectTypeData collect_type;

    // <output_dir>/collect
    const std::string& collect_path() const { return collect_path_; }
    // <collect_path>/<task_name>.tar.gz
    std::string tgz_path() const;

  protected:
    // For concrete collectors: `collect_type_name` is their collect type.
    CollectBase(std::string_view collect_type_name, const CollectLocations& locations);

    // Writes `collect_result` as <output_path>/<file_name> and packs the task directory into
    // <collect_path>/collect-<uuid>.tar.gz (through a temporary file and a rename, mode
    // FILE_MODE). A failing tar raises common::BaseCustomException and leaves no archive; the
    // working folder is not changed.
    void _save_collect_result(const base::json::Value& collect_result, const std::string& file_name);
    // The same for a result object of these members.
    void _save_collect_result(const base::json::Members& collect_result, const std::string& file_name);
    template <JsonRecord R>
    void _save_collect_result(const R& record, const std::string& file_name) {
        _save_collect_result(record.to_json(), file_name);
    }

    const CollectLocations& locations() const { return locations_; }

  private:
    void _gather_coreinfo(std::string_view collect_type_name);
    // The archive of the task directory, after its result file.
    void pack_task_directory();

    CollectLocations locations_;
    std::string collect_path_;
    // On an interrupt the task directory this collector made goes away again.
    std::unique_ptr<base::interrupt::Cleanup> remove_task_dir_;
};

}  // namespace vx::collect
