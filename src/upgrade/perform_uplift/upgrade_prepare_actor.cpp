/*
 * Replaces one module folder in a target tree: resolve the paths, refuse a folder outside the
 * tree, remove the old folder, then fill a new one from two sources. The order matters: nothing is
 * deleted until the containment check has passed, and the second source is copied last, over what
 * the first one put there.
 */
#include "upgrade/perform_uplift/upgrade_prepare_actor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <span>

#include "base/fs.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::perform_uplift {

namespace fs = base::fs;
namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kModuleParent = "usr/lib/dracut/modules.d";
// The high kernel's rebuild_grub.sh and pev.sh stay; the host's rescue script (pev.sh) is no part
// of the module.
constexpr std::array<std::string_view, 2> kLeftOut{"rebuild_grub.sh", "pev.sh"};

// The regular files (links followed) of `source`, in listing order, copied into `dest`.
void copy_plain_files(const std::string& source, const std::string& dest,
                      std::span<const std::string_view> left_out = {}) {
    for (const std::string& name : fs::listdir(source)) {
        if (std::find(left_out.begin(), left_out.end(), name) != left_out.end())
            continue;
        const std::string path = fs::join(source, name);
        // Subfolders are skipped, so pev_for_high_kernel, which lies inside the second source, is
        // not copied along with that source's own files.
        if (!fs::isfile(path))
            continue;
        // stat follows links, so a linked file brings its target's mode, matching the content that
        // is read through the link.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw fs::OsError(errno, path);
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
        // 0100755 becomes 0755.
        fs::write_file_atomic(fs::join(dest, name), fs::read_file(path), st.st_mode & 07777, fs::Symlink::replace);
    }
}

}  // namespace

UpgradePrepareActor::UpgradePrepareActor(const UpgradeArgs& args) : BaseUpgradeActor(args) {
    action_name = "upgrade_prepare";
}

bool UpgradePrepareActor::run() {
    log().info("start to copy the file to target");
    // The module's parent folder as the host reaches it must stay inside the tree.
    const std::string tree = fs::realpath(fs::abspath(target_os_dir));
    // Resolving both sides compares real locations: for a tree /mnt/new whose usr/lib links to
    // /usr/lib, the parent no longer starts with /mnt/new and is refused.
    const std::string parent = fs::realpath(fs::join(tree, kModuleParent));
    // Each absolute path lies within "/", so the containment test alone could not refuse that
    // tree.
    if (tree == "/" || !fs::is_within(parent, tree)) {
        log().error("%s leads out of %s, the pev module is not installed", fs::join(target_os_dir, kModuleParent),
                    target_os_dir);
        return false;
    }
    const std::string temp_dracut_module_path = fs::join(parent, PEV_MODULE);
    struct stat st {};
    if (::lstat(temp_dracut_module_path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            stdfs::remove_all(temp_dracut_module_path);
        else
            stdfs::remove(temp_dracut_module_path);
    } else if (errno != ENOENT) {
        // ENOENT is the normal first install; after another error it is unknown what stands there,
        // so the run stops.
        throw fs::OsError(errno, temp_dracut_module_path);
    }
    fs::makedirs(temp_dracut_module_path, 0777, true);
    copy_plain_files(std::string(PEV_HOME_FOR_HIGH), temp_dracut_module_path);
    copy_plain_files(std::string(DRACUT_PEV_HOME), temp_dracut_module_path, kLeftOut);
    log().info("copy files done");
    return true;
}

}  // namespace vx::upgrade::perform_uplift
