// rollback_stage_driver entrance SRC_OS_TYPE         the pre-rollback stage through its entrance
// rollback_stage_driver upgrade SRC_OS_TYPE          the boot-rebuild stage through its entrance
// rollback_stage_driver do-upgrade                   the single-list boot rebuild
// rollback_stage_driver scan-list STORE [EXCLUDE...] the sweep's scan list, one path a line
// rollback_stage_driver actor NAME [KEY=VALUE...]    one pre-rollback actor (scan, make_initrd,
//                                                    copy_vmlinuz, sync_boot_dir, adapte_grub_conf)
//                                                    made from a record of these keys (is_efi
//                                                    True/False, exclude_dir_list ";"-separated)
// rollback_stage_driver rescue ROOT STORE            the rescue stage
// rollback_stage_driver pre-upgrade CHECK DEPS       the single-list pre-upgrade stage
// For the sandbox tests: status 0 for a true result, 1 for a false one; an escaping error prints
// "Abnormal exit, error: ..." and gives 1; an interrupt ends the run with 128 + N.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "upgrade/common/stage_flow.hpp"
#include "upgrade/host_salvage/system_rescue.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/perform_uplift/do_upgrade.hpp"
#include "upgrade/perform_uplift/workflow/workflow_entrance.hpp"
#include "upgrade/pre_rollback/adapte_grub_conf.hpp"
#include "upgrade/pre_rollback/copy_vmlinuz_actor.hpp"
#include "upgrade/pre_rollback/immutable_permission_scan_actor.hpp"
#include "upgrade/pre_rollback/make_initrd_actor.hpp"
#include "upgrade/pre_rollback/sync_boot_dir_actor.hpp"
#include "upgrade/pre_rollback/workflow/rollback_entrance.hpp"
#include "upgrade/prior_uplift/pre_upgrade.hpp"
#include "uplift_probe/tool/work_folder.hpp"

namespace {

using namespace vx::upgrade;
using pre_rollback::RollbackArgs;
namespace text = vx::base::text;

int usage() {
    std::cerr << "usage: rollback_stage_driver entrance|upgrade TYPE | do-upgrade | scan-list STORE [EXCLUDE...] |"
                 " actor NAME [KEY=VALUE...] | rescue ROOT STORE | pre-upgrade CHECK DEPS\n";
    return 2;
}

void set_key(RollbackArgs& args, const std::string& key, const std::string& value) {
    if (key == "src_os_type")
        args.src_os_type = value;
    else if (key == "store_path")
        args.store_path = value;
    else if (key == "kernel_version")
        args.kernel_version = value;
    else if (key == "is_efi")
        args.is_efi = value == "True";
    else if (key == "exclude_dir_list")
        args.exclude_dir_list = value.empty() ? pre_rollback::TextList{} : text::split(value, ";");
    else
        throw std::invalid_argument("unknown key " + key);
}

template <class Actor>
int run_actor(RollbackArgs& args) {
    RollbackArgs* current = &args;
    return run_pair_actor<Actor>(current) ? 0 : 1;
}

int actor(const std::vector<std::string>& words) {
    RollbackArgs args;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        if (eq == std::string::npos)
            return usage();
        set_key(args, words[i].substr(0, eq), words[i].substr(eq + 1));
    }
    const std::string& name = words.at(0);
    if (name == "scan")
        return run_actor<pre_rollback::ImmutablePermissionScanActor>(args);
    if (name == "make_initrd")
        return run_actor<pre_rollback::MakeInitrdActor>(args);
    if (name == "copy_vmlinuz")
        return run_actor<pre_rollback::CopyVmlinuzActor>(args);
    if (name == "sync_boot_dir")
        return run_actor<pre_rollback::SyncBootDirActor>(args);
    if (name == "adapte_grub_conf")
        return run_actor<pre_rollback::AdapteGrubConf>(args);
    return usage();
}

int run(const std::vector<std::string>& words) {
    if (words.empty())
        return usage();
    const std::string& what = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (what == "entrance" && rest.size() == 1)
        return pre_rollback::RollbackEntrance(rest[0]).run() ? 0 : 1;
    if (what == "upgrade" && rest.size() == 1)
        return perform_uplift::WorkflowEntrance(rest[0]).run() ? 0 : 1;
    if (what == "do-upgrade" && rest.empty())
        return perform_uplift::DoUpgrade().run() ? 0 : 1;
    if (what == "scan-list" && !rest.empty()) {
        RollbackArgs args;
        pre_rollback::ImmutablePermissionScanActor scan(args);
        for (const auto& path : scan.get_scan_dir_list(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end())))
            std::cout << path << "\n";
        return 0;
    }
    if (what == "actor" && !rest.empty())
        return actor(rest);
    if (what == "pre-upgrade" && rest.size() == 2) {
        // The process's scratch folder, as the program makes it (the file conflict check works in it).
        const vx::probe::WorkFolderGuard work_folder;
        return prior_uplift::PreUpgrade({rest[0], rest[1], std::nullopt}).run() ? 0 : 1;
    }
    if (what == "rescue" && rest.size() == 2)
        return host_salvage::SystemRescue(rest[0], rest[1]).run() ? 0 : 1;
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    vx::base::interrupt::install("rollback_stage_driver");
    try {
        log();
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "Abnormal exit, error: " << error.what() << "\n";
        return 1;
    }
}
