/*
 * Mirrors the mount points below /boot from the running system into the new tree, one path
 * component at a time. The pipeline's output gives the mount points. For each, two paths grow in
 * step: the one on the host supplies the mode, and the one resolved inside the tree receives the
 * folder. A failed listing ends in false, a failed file operation in an exception.
 */
#include "upgrade/perform_uplift/boot_check_actor.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::perform_uplift {

namespace fs = base::fs;
namespace process = base::process;
namespace text = base::text;

BootCheckActor::BootCheckActor(const UpgradeArgs& args) : BaseUpgradeActor(args) {
    action_name = "boot_check";
}

bool BootCheckActor::run() {
    log().info("start to check the mount of /boot");
    const std::vector<process::Argv> cmd{{"df"}, {"awk", "{print $NF}"}};
    // The shared runner's policy, reading awk's own status: a df that reports some file systems
    // with errors and prints the others is no failure.
    const process::Outcome listed =
        process::execute_pipeline(cmd, common::CommandExecutor::kPolicy, {.input = process::Input::data("")});
    if (listed.status != 0) {
        log().error("cmd " + process::pipeline_repr(cmd) +
                    " error,error info is:" + process::without_line_ends(listed.err));
        return false;
    }
    const std::string tree = fs::abspath(target_os_dir);
    for (const std::string& mount_point : text::splitlines(listed.out)) {
        if (!text::startswith(mount_point, "/boot/"))
            continue;
        std::string relative;
        std::string original_path = "/";
        // For "/boot/efi" the empty part before the first slash is skipped, then "boot" and "efi"
        // are handled in turn, so a parent exists before its child.
        for (const std::string& path : text::split(mount_point, "/")) {
            if (path.empty())
                continue;
            relative = fs::join(relative, path);
            original_path = fs::join(original_path, path);
            const std::string cur_path = fs::resolve_below(tree, relative);
            if (fs::exists(cur_path))
                continue;
            struct stat st {};
            if (::stat(original_path.c_str(), &st) != 0)
                throw fs::OsError(errno, original_path);
            const mode_t acl_int = st.st_mode & 0777;
            if (::mkdir(cur_path.c_str(), acl_int) != 0) {
                // A folder that appeared after the exists test is accepted with its mode
                // untouched; anything else under that name is an error.
                if (errno == EEXIST && fs::isdir(cur_path))
                    continue;
                throw fs::OsError(errno, cur_path);
            }
            // The umask cuts mkdir's mode: 0755 under umask 077 would stay 0700 without this call.
            fs::chmod(cur_path, acl_int);
        }
    }
    log().info("check the mount of /boot done");
    return true;
}

}  // namespace vx::upgrade::perform_uplift
