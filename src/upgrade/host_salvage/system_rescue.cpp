#include "upgrade/host_salvage/system_rescue.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "base/backup_record.hpp"
#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/ini.hpp"
#include "base/restore_hold.hpp"
#include "base/restore_report.hpp"
#include "base/restore_target.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "common/setting_fault.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/stage_flow.hpp"

namespace vx::upgrade::host_salvage {

namespace fs = base::fs;

namespace {

// The status of "pev.sh rescue" that refused before anything was written.
constexpr int kRefusedUntouched = 3;

// An existing folder (links followed) with at least one entry; base::fs::OsError when it cannot
// be listed.
bool is_filled_folder(const std::string& path) {
    return fs::exists(path) && fs::isdir(path) && !fs::listdir(path).empty();
}

// The marks a backup puts into its store first: the copy of the tool's configuration file at its
// own path inside the store, whose [backup] store_path names the store.
constexpr std::array<std::string_view, 2> kBackupMarks{"etc/pev/pev.conf", "etc/kiv/kiv.conf"};

// Whether the paths `a` and `b` (links followed) name one folder, by device and inode.
bool same_folder(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The mark of `folder` (one of kBackupMarks) whose store_path leads to `folder` (the same folder
// by device and inode, whatever bind or link names it), seen from the running system or from the
// folder `other` (the system disk's root, for a store that lies on it or is mounted where its
// system sees it: the path read inside it, its links as that system reads them); nothing when
// there is none. A mark that cannot be read is none.
std::optional<std::string> backup_mark(const std::string& folder, const std::string& other) {
    const std::string real = fs::realpath(folder);
    for (std::string_view mark : kBackupMarks) {
        const std::string copy = fs::join(real, std::string(mark));
        struct stat st {};
        if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        try {
            base::ini::ConfigParser parser;
            parser.read_string(fs::read_file(copy), copy);
            const std::string named = base::text::strip(parser.get("backup", "store_path", ""));
            if (!fs::isabs(named))
                continue;
            if (same_folder(named, real) || same_folder(fs::resolve_below(fs::realpath(other), named), real))
                return std::string(mark);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

SystemRescue::SystemRescue(std::optional<std::string> root_path, std::optional<std::string> store_path)
    : root_path(std::move(root_path)), store_path(std::move(store_path)) {}

bool SystemRescue::run() {
    log_stage_start("rescue", COMMON_RESCUE_STAGE);
    if (!root_path || root_path->empty()) {
        log().error("root path must be specified, can not be null");
        return false;
    }
    if (!is_filled_folder(*root_path)) {
        log().error("root path " + *root_path + " is not exists, not a directory or empty: it " +
                    common::filled_folder_fault(*root_path) +
                    "; ROOT is the folder where the system disk is mounted, e.g. /mnt/sysroot");
        return false;
    }
    if (!store_path || store_path->empty()) {
        log().error("store_path must be specified, can not be null");
        return false;
    }
    // The completion record (or a temporary of it) alone is no saved tree.
    if (!fs::exists(*store_path) || !fs::isdir(*store_path) || !base::backup_record::holds_saved_entries(*store_path)) {
        const std::string fault = common::filled_folder_fault(*store_path);
        log().error("store path " + *store_path + " is not exists, not a directory or empty: it " +
                    (fault.empty()
                         ? "holds nothing but the completion record " + std::string(base::backup_record::kName)
                         : fault) +
                    "; STORE is the folder the host was saved into");
        return false;
    }
    // Swapped arguments would make the backup the copy of the broken system.
    if (const std::optional<std::string> mark = backup_mark(*root_path, *store_path)) {
        log().error("root path " + *root_path + " holds a backup (its " + *mark +
                    " names it as the store): the arguments are ROOT then STORE; nothing is restored");
        return false;
    }
    if (!backup_mark(*store_path, *root_path)) {
        log().error("store path " + *store_path +
                    " holds no backup (no etc/pev/pev.conf or etc/kiv/kiv.conf in it whose store_path names it, "
                    "seen from / or from the root path " +
                    *root_path + "): the arguments are ROOT then STORE; nothing is restored");
        return false;
    }
    // Both folders held from here on: what is judged below is what the script copies from and
    // onto, through these descriptors.
    const base::RestoreHold held(*store_path, *root_path);
    if (held.refusal()) {
        log().error(*held.refusal());
        return false;
    }
    // The running system seen again, a root inside its store, a store that is the root under
    // another name: judged by device, inode and the mount table, not by the spelling.
    if (const std::optional<std::string> refusal = base::restore_target::refusal(*root_path, *store_path)) {
        log().error(*refusal);
        return false;
    }
    std::optional<std::string> refused = base::store_owner::refusal(*store_path);
    if (!refused)
        refused = held.lock();
    if (refused) {
        log().error(*refused);
        return false;
    }
    if (!base::backup_record::present(held.store_fd())) {
        log().error(base::backup_record::refusal(*store_path));
        return false;
    }
    if (const std::optional<std::string> moved = held.moved()) {
        log().error(*moved);
        return false;
    }
    if (!fs::isfile(pev_shell) || ::access(pev_shell.c_str(), X_OK) != 0) {
        log().error("can not find pev.sh or access error");
        return false;
    }
    log().info("start to do system rescue");
    const base::RestoreReport report;
    base::process::Environment env = report.environment();
    held.add_to(env);
    restore_began = true;
    // The script, and its copy, end with this stage; the store stays locked while they run.
    const std::optional<int> status = Command::run_copy_script(
        {"/bin/bash", pev_shell, "rescue", *store_path, *root_path}, STDOUT, std::move(env), held.inherited());
    left_alone = report.lines();
    // The script's own refusal: its checks stopped it before anything was written.
    if (status == kRefusedUntouched)
        restore_began = false;
    if (status != 0) {
        log().error("failed to rescue system");
        return false;
    }
    log().info("system rescue done,please reboot as soon as possible");
    return true;
}

}  // namespace vx::upgrade::host_salvage
