// The stage entries behind the sub-commands of Velantrimox-upgrade-plus.
#include "command_line/parsers/upgrade_plus_parser.hpp"

#include <memory>

#include "upgrade/backup/backup_args.hpp"
#include "upgrade/backup/backup_files.hpp"
#include "upgrade/host_salvage/system_rescue.hpp"
#include "upgrade/perform_uplift/workflow/workflow_entrance.hpp"
#include "upgrade/pre_rollback/workflow/rollback_entrance.hpp"
#include "upgrade/prior_uplift/workflow/workflow_entrance.hpp"

namespace vx::cli {

// The rescue entry and the two queries about it share two values on the heap, each held through a
// shared_ptr. Copies of the record therefore read the same values after this function has
// returned. Before a first rescue they are false and an empty list.
UpgradePlusStages UpgradePlusStages::installed() {
    auto rescue_began = std::make_shared<bool>(false);
    auto left_alone = std::make_shared<std::vector<std::string>>();
    return {
        .pre_upgrade =
            [](const std::string& check_result_path, const std::string& rpm_dep_path, const std::string& src_os_type) {
                return upgrade::prior_uplift::WorkflowEntrance(check_result_path, rpm_dep_path, src_os_type).run();
            },
        .pre_rollback =
            [](const std::string& src_os_type) { return upgrade::pre_rollback::RollbackEntrance(src_os_type).run(); },
        .backup =
            [](const std::string& target_os_dir, const std::string& src_os_type) {
                // Both arguments are plain texts, so the compiler would not notice a swap: this
                // entry takes the target folder first and the source type second, while the
                // sub-command names them the other way round.
                upgrade::backup::BackupArgs args;
                args.target_os_dir = target_os_dir;
                args.src_os_type = src_os_type;
                return upgrade::backup::BackupFiles(args).run();
            },
        .rescue =
            [rescue_began, left_alone](const std::string& root_path, const std::string& store_path) {
                upgrade::host_salvage::SystemRescue rescue(root_path, store_path);
                // What the rescue noted is copied only after run returns, since the object ends
                // with this call. When run raises, neither copy happens and the queries keep their
                // earlier answers.
                const bool ok = rescue.run();
                *rescue_began = rescue.restore_began;
                *left_alone = rescue.left_alone;
                return ok;
            },
        .rescue_began = [rescue_began] { return *rescue_began; },
        .rescue_left_alone = [left_alone] { return *left_alone; },
        .upgrade =
            [](const std::string& src_os_type) { return upgrade::perform_uplift::WorkflowEntrance(src_os_type).run(); },
    };
}

}  // namespace vx::cli
