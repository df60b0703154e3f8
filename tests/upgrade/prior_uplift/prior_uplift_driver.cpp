// prior_uplift_driver ACTOR [KEY=VALUE]...: one pre-upgrade actor made from the argument record
// that the pre-upgrade workflow builds (the nine keys, each given as KEY=VALUE; the check result
// is read from check_result_path when that is given) and run once, for the sandbox tests. ACTOR
// is target_os_check, backup, download_rpm, create_mini_os, install_os, create_rollback_initrd,
// reserve_rpm, sync_non_rpm_file or sync_rpm_config. Exit status 0 when the
// actor answered true, 1 when it answered false or raised ("Abnormal exit, error: ..." on
// standard error); an interrupt ends it with 128 + N.
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "common/exception.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/prior_uplift/build_revert_earlyimg_agent.hpp"
#include "upgrade/prior_uplift/build_tiny_system_agent.hpp"
#include "upgrade/prior_uplift/deploy_system_agent.hpp"
#include "upgrade/prior_uplift/fetch_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/goal_system_probe_agent.hpp"
#include "upgrade/prior_uplift/keep_named_bundle_agent.hpp"
#include "upgrade/prior_uplift/mirror_docs_non_within_some_pkgfile_agent.hpp"
#include "upgrade/prior_uplift/mirror_pkgfile_setting_agent.hpp"
#include "upgrade/prior_uplift/safekeep_pkgfile_docs_agent.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace {

using namespace vx::upgrade::prior_uplift;

// Names are compared exactly, and an unknown one gives a null pointer, which main turns into exit
// status 2. A new actor needs a branch here before the sandbox tests can start it.
std::unique_ptr<BaseUpgradeActor> make_actor(const std::string& name, const UpgradeActorArgs& args) {
    if (name == "target_os_check")
        return std::make_unique<TargetOsCheckActor>(args);
    if (name == "backup")
        return std::make_unique<BackupRpmFilesActor>(args);
    if (name == "download_rpm")
        return std::make_unique<DownloadRpmActor>(args);
    if (name == "create_mini_os")
        return std::make_unique<CreateMiniOsActor>(args);
    if (name == "install_os")
        return std::make_unique<InstallOsActor>(args);
    if (name == "create_rollback_initrd")
        return std::make_unique<CreateRollbackInitrdActor>(args);
    if (name == "reserve_rpm")
        return std::make_unique<ReserveSpecifiedPackageActor>(args);
    if (name == "sync_non_rpm_file")
        return std::make_unique<RsyncFilesNotInAnyRPMActor>(args);
    if (name == "sync_rpm_config")
        return std::make_unique<SyncRpmConfigActor>(args);
    return nullptr;
}

UpgradeActorArgs parse(int argc, char** argv) {
    UpgradeActorArgs args;
    // Each key leads to a pointer to the member it fills, so the loop below needs no branch per
    // key. These members are optional strings; the probe record has another type and is therefore
    // loaded after the loop.
    const std::map<std::string, std::optional<std::string> UpgradeActorArgs::*> keys = {
        {"workspace", &UpgradeActorArgs::workspace},
        {"target_os_dir", &UpgradeActorArgs::target_os_dir},
        {"sync_files_dir", &UpgradeActorArgs::sync_files_dir},
        {"rpm_dir", &UpgradeActorArgs::rpm_dir},
        {"download_url_path", &UpgradeActorArgs::download_url_path},
        {"check_result_path", &UpgradeActorArgs::check_result_path},
        {"rpm_dep_path", &UpgradeActorArgs::rpm_dep_path},
        {"src_os_type", &UpgradeActorArgs::src_os_type},
    };
    // Index 0 is the program and index 1 the actor name, so the settings start at 2.
    for (int i = 2; i < argc; ++i) {
        const std::string item = argv[i];
        const std::size_t eq = item.find('=');
        // Without an equals sign, eq is npos and the whole item is looked up. A bare "workspace"
        // would be found, which is why the next condition tests npos as well.
        const auto key = keys.find(item.substr(0, eq));
        if (eq == std::string::npos || key == keys.end())
            throw std::invalid_argument("unknown argument " + item);
        // The split is at the first equals sign, so "workspace=/a=b" stores "/a=b". "workspace="
        // stores an empty string, which is not the same as leaving the key out, and a repeated key
        // keeps its last value.
        args.*(key->second) = item.substr(eq + 1);
    }
    // This runs after the loop, so the position of check_result_path among the arguments does not
    // matter. When the file does not exist the record stays unset and no error is raised here; a
    // file that is there but cannot be loaded ends in the handlers of main.
    if (args.check_result_path && vx::base::fs::exists(*args.check_result_path))
        args.probe_outcome_record =
            std::make_shared<const vx::base::json::Value>(vx::base::json::load_file(*args.check_result_path));
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: prior_uplift_driver ACTOR [KEY=VALUE]...\n";
        return 2;
    }
    // The handler is installed before the work folder and the actor exist, so an interrupt during
    // their setup is covered too.
    vx::base::interrupt::install("prior_uplift_driver");
    try {
        // Declared first in the block, the guard is destroyed last, after the actor, also when an
        // exception leaves the block.
        const vx::probe::WorkFolderGuard work_folder;
        vx::upgrade::log();
        // The arguments are parsed before the name is looked up. An unknown key therefore ends
        // with status 1 through the handler below, even when the actor name is unknown too.
        std::unique_ptr<BaseUpgradeActor> actor = make_actor(argv[1], parse(argc, argv));
        if (!actor) {
            std::cerr << "unknown actor " << argv[1] << "\n";
            return 2;
        }
        return actor->run() ? 0 : 1;
    } catch (const vx::common::BaseCustomException& error) {
        // This type carries its text in message(), so it has its own handler ahead of the general
        // one.
        std::cerr << "Abnormal exit, error: " << error.message() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "Abnormal exit, error: " << error.what() << "\n";
        return 1;
    }
}
