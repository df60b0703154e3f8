/*
 * Prepares a collection task on the host and packs its results into an archive. Construction
 * gathers the host's data, creates the task directory and writes base_info.json there, so the
 * directory is ready before any result is saved. Saving a result writes its file into that
 * directory and then packs the whole of it. Until an archive is in place, a directory created here
 * stays registered for removal on interrupt.
 */
#include "collect/collector/collect_base.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "common/exception.hpp"
#include "common/logger_generator.hpp"

namespace vx::collect {

namespace bfs = base::fs;
namespace text = base::text;
using common::BaseCustomException;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

}  // namespace

CollectBase::CollectBase(const CollectLocations& locations) : CollectBase(std::string_view(), locations) {}

CollectBase::CollectBase(std::string_view collect_type_name, const CollectLocations& locations)
    : locations_(locations) {
    _gather_coreinfo(collect_type_name);
}

void CollectBase::collect() {
    throw BaseCustomException("This function must be overridden");
}

std::string CollectBase::tgz_path() const {
    return bfs::join(collect_path_, task_name + ".tar.gz");
}

void CollectBase::_gather_coreinfo(std::string_view collect_type_name) {
    collect_type.add_collect_type(collect_type_name);

    // redhat-release is asked first; os-release is read when that gives no name.
    std::string os_name = process_local_os_name_centos(locations_.redhat_release);
    if (os_name.empty())
        os_name = get_os_name_from_etc_os_release(locations_.os_release);
    collect_type.add_os_name(os_name);

    // The output of arch ends in a line feed, which must not get into the record.
    collect_type.add_arch(text::lower(text::strip(Command::run_single_cmd({"arch"}))));

    task_name = "collect-" + collect_type.uuid();
    collect_path_ = bfs::join(locations_.output_dir, "collect");
    output_path = bfs::join(collect_path_, task_name);
    // Removal is registered just for a directory made here, so one that already existed is never
    // deleted. The path is captured by value, and the error code keeps a failed removal from
    // throwing during cleanup.
    if (!bfs::exists(output_path)) {
        bfs::makedirs(output_path, DIR_MODE);
        remove_task_dir_ = std::make_unique<base::interrupt::Cleanup>([path = output_path] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        });
    }
    // Sets the mode on "collect" and its parent even when both existed before.
    bfs::chmod(collect_path_, DIR_MODE);
    bfs::chmod(bfs::dirname(collect_path_), DIR_MODE);

    save_data_to_json_file(bfs::join(output_path, "base_info.json"), collect_type);
}

// The file must be written before packing to be in the archive. A second call with another name
// packs the directory again, earlier files included.
void CollectBase::_save_collect_result(const base::json::Value& collect_result, const std::string& file_name) {
    save_data_to_json_file(bfs::join(output_path, file_name), collect_result);
    pack_task_directory();
}

void CollectBase::_save_collect_result(const base::json::Members& collect_result, const std::string& file_name) {
    save_data_to_json_file(bfs::join(output_path, file_name), collect_result);
    pack_task_directory();
}

void CollectBase::pack_task_directory() {
    const std::string target = tgz_path();
    // tar writes the temporary file beside the archive (outside the task directory, so that it
    // does not pack itself); only a complete archive is renamed into place.
    bfs::produce_file_atomic(
        target,
        [&](const std::string& temp) {
            // With -C the archive's entries start at the task name instead of the full path.
            const Command::Outcome outcome =
                Command::run_single_cmd_with_status({"tar", "-C", collect_path_, "-czf", temp, task_name});
            if (outcome.ok())
                return;
            const std::string err = text::strip(outcome.err);
            // The most specific cause wins: start error, time limit, tar's own words, then the
            // status, such as "exit status 2" when tar wrote nothing.
            const std::string reason = outcome.start_failed ? outcome.start_error
                                       : outcome.timed_out  ? std::string("timeout")
                                       : !err.empty()       ? base::process::without_line_ends(err)
                                                      : fmt::format("exit status {}", outcome.status.value_or(-1));
            LOG().error(fmt::format("Generate archive file {} failed: {}", target, reason));
            // Leaving by exception also skips the reset below, so the removal on interrupt stays
            // registered.
            throw BaseCustomException(fmt::format("Generate archive file {} failed: {}", target, reason));
        },
        FILE_MODE);
    LOG().info("Collect Success! The Archive file results are saved: " + target);
    // The task directory is a result now: a later interrupt leaves it.
    remove_task_dir_.reset();
}

}  // namespace vx::collect
