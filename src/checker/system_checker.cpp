/*
 * Runs the five checkers in a fixed order, either to write their snapshots into the folder of one
 * phase or to compare the phases before the uplift and after the rollback. It holds factories, not
 * checkers, and builds a new checker for each use. The comparison gathers the findings of each
 * into one report file with an overall verdict.
 */
#include "checker/system_checker.hpp"

#include "base/fs.hpp"
#include "checker/config_checker.hpp"
#include "checker/file_system_checker.hpp"
#include "checker/ignore_lists.hpp"
#include "checker/kernel_config_checker.hpp"
#include "checker/rpm_checker.hpp"
#include "checker/service_checker.hpp"
#include "common/constants/choices.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"

namespace vx::checker {

namespace bfs = base::fs;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

template <class Checker>
SystemChecker::Factory make() {
    // Construction is put off until the factory is called, because a checker copies the ignore
    // lists at that moment.
    return [] { return std::make_unique<Checker>(); };
}

}  // namespace

SystemChecker::SystemChecker()
    : checker_list{{"filesystem", make<FileSystemChecker>()},
                   {"rpm", make<RpmChecker>()},
                   {"config", make<ConfigChecker>()},
                   {"kernel", make<KernelConfigChecker>()},
                   {"service", make<ServiceChecker>()}} {}

void SystemChecker::init_config(const std::optional<std::string>& ignores) {
    if (ignores && !ignores->empty())
        extend_ignore_lists(*ignores);
}

void SystemChecker::collect(const std::string& collect_type, const std::string& save_dir) {
    const std::string phase = bfs::join(save_dir, collect_type);
    if (!bfs::lexists(phase))
        bfs::makedirs(phase, common::DIR_MODE, true);
    // An exception from one checker ends the collection: those after it do not run, and completion
    // is not logged.
    for (const auto& [name, make_checker] : checker_list)
        make_checker()->collect(phase);
    LOG().info("collection completed!");
}

void SystemChecker::check_after_rollback(const std::string& save_dir, const std::optional<std::string>& ignores) {
    // Must precede the loop, or the checkers would be built without the extra rules. The lists are
    // process-wide, so a second call with the same rules appends them again.
    init_config(ignores);
    const std::string before = bfs::join(save_dir, std::string(common::CollectStepChoice::PRIOR_UPLIFT));
    const std::string after = bfs::join(save_dir, std::string(common::CollectStepChoice::ROLLBACK));
    Value result = Value::object();
    std::string verdict = "pass";
    for (const auto& [name, make_checker] : checker_list) {
        Value detail = make_checker()->check(before, after);
        Value entry = Value::object();
        // No differences means a pass. One failure settles the verdict, but the remaining checkers
        // still run, so the report covers them all.
        if (detail.empty()) {
            entry["result"] = "pass";
            entry["detail"] = Value::array();
        } else {
            entry["result"] = "failed";
            entry["detail"] = std::move(detail);
            verdict = "failed";
        }
        result[name] = std::move(entry);
    }
    // The verdict shares its level with the checkers' entries, so no checker may be named
    // "result".
    result["result"] = verdict;
    save_snapshot_file(COMPATIBILITY_CHECK_FILE, result);
    LOG().info("check completed! result is " + verdict + ", more detail in " + bfs::abspath(COMPATIBILITY_CHECK_FILE));
}

}  // namespace vx::checker
