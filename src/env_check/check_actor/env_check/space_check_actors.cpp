/*
 * Turns one statvfs figure, in whole mebibytes, into a verdict for the boot and the root file
 * system. Both run methods take the same path: resolve the folder below the host root, measure it,
 * and on a figure above zero record it before reporting success. A zero figure is logged as an
 * error and leaves the host-facts file untouched. Nothing is kept between the two checks except
 * what they append to that file.
 */
#include "env_check/check_actor/env_check/space_check_actors.hpp"

#include "base/fs.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/paths.hpp"
#include "common/logger_generator.hpp"
#include "env_check/actor_common_methods/file_helpers.hpp"
#include "env_check/check_actor/env_check/node_values.hpp"
#include "env_check/check_actor/host_files.hpp"

namespace vx::env_check {

// The division drops the fraction, so 1,048,575 free bytes give 0 and fail a check, while 1.9 MiB
// gives 1 and passes.
std::uint64_t available_mebibytes(const std::string& path) {
    return base::fs::fs_usage(path).available(1024 * 1024);
}

namespace {

// Appends the figure's section to the host-facts file in the package-manager scheme.
void record_figure(const Node& node, const std::string& topic, const std::string& item, std::uint64_t figure) {
    // Under another scheme the return comes before the path is built, so the file is neither
    // opened nor created.
    if (!node_value_equals(node, "upgrade_scheme", common::UpgradeSchemeType::DNF_UPGRADE))
        return;
    const std::string facts = on_host(common::COMMON_CHECK_RESULT_PATH);
    // The topic goes first because the item belongs to the heading above it; the added line break
    // produces the empty line that closes the section.
    write_topic_to_file(facts, topic);
    write_item_to_file(facts, item, std::to_string(figure) + "\n");
}

}  // namespace

ReturnMessage BootSpaceCheckActor::run(Node& node) {
    auto& log = common::UPLIFT_PROBE_LOG();
    const std::uint64_t figure = available_mebibytes(on_host(COMMON_BOOT_PATH));
    if (figure > 0) {
        record_figure(node, "boot_space", "boot_avail_space", figure);
        log.info("complete getting boot available space");
        const std::string solution = marked("BootSpaceCheckActor_successful_solution");
        const std::string reason = marked("BootSpaceCheckActor_successful_reason");
        return ReturnMessage(SUCCESS, solution, base::json::Value::object(), reason);
    }
    log.error("boot available space is 0MB");
    const std::string solution = marked("BootSpaceCheckActor_failed_solution");
    const std::string reason = marked("BootSpaceCheckActor_failed_reason");
    return ReturnMessage(FAIL, solution, base::json::Value::object(), reason);
}

ReturnMessage RootSpaceCheckActor::run(Node& node) {
    auto& log = common::UPLIFT_PROBE_LOG();
    const std::string common_root_path = on_host("/");
    const std::uint64_t figure = available_mebibytes(common_root_path);
    if (figure > 0) {
        // Recording comes before the success message, so an error while writing the facts leaves
        // run as an exception and no pass is reported.
        record_figure(node, "root_space", "root_avail_space", figure);
        log.info("complete getting root available space");
        return ReturnMessage(SUCCESS);
    }
    log.error("root available space is 0MB");
    const std::string solution = marked("RootSpaceCheckActor_failed_solution_1");
    const std::string reason = marked("RootSpaceCheckActor_failed_reason_1");
    return ReturnMessage(FAIL, solution, base::json::Value::object(), reason);
}

}  // namespace vx::env_check
