// The stage entries behind the sub-commands of Velantrimox-upgrade-plus.
#include "command_line/parsers/upgrade_plus_parser.hpp"

#include "common/exception.hpp"
#include "upgrade/backup/backup_args.hpp"
#include "upgrade/backup/backup_files.hpp"
#include "upgrade/prior_uplift/workflow/workflow_entrance.hpp"

namespace vx::cli {

namespace {

[[noreturn]] void not_built(const std::string& stage) {
    throw common::BaseCustomException("the " + stage + " stage is not part of this build");
}

}  // namespace

UpgradePlusStages UpgradePlusStages::installed() {
    return {
        .pre_upgrade =
            [](const std::string& check_result_path, const std::string& rpm_dep_path, const std::string& src_os_type) {
                return upgrade::prior_uplift::WorkflowEntrance(check_result_path, rpm_dep_path, src_os_type).run();
            },
        .pre_rollback = [](const std::string&) -> bool { not_built("pre-rollback"); },
        .backup =
            [](const std::string& target_os_dir, const std::string& src_os_type) {
                upgrade::backup::BackupArgs args;
                args.target_os_dir = target_os_dir;
                args.src_os_type = src_os_type;
                return upgrade::backup::BackupFiles(args).run();
            },
        .rescue = [](const std::string&, const std::string&) -> bool { not_built("rescue"); },
        .upgrade = [](const std::string&) -> bool { not_built("upgrade"); },
    };
}

}  // namespace vx::cli
