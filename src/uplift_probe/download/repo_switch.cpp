/*
 * Clears a repository folder by moving its entries to a backup folder and later moves them back.
 * The order is set_aside, put_back, remove_backup. With Placement::elsewhere the work goes to
 * mv_files with the two folders swapped for the way back; with Placement::inside each entry is
 * renamed here and noted in moved_, so put_back must be called on the same object that set the
 * entries aside.
 */
#include "uplift_probe/download/repo_switch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/fs.hpp"
#include "common/constants/configs.hpp"
#include "common/logger_generator.hpp"
#include "uplift_probe/download/download_paths.hpp"
#include "uplift_probe/download/folder_mover.hpp"

namespace vx::probe::download {

namespace {

auto& LOG() {
    return common::UPLIFT_PROBE_LOG();
}

constexpr mode_t INSIDE_BACKUP_MODE = 0700;

std::string errno_text(int err) {
    return std::strerror(err);
}

// The names of a folder's entries that the shell pattern * matches, in byte order.
std::vector<std::string> visible_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& n : base::fs::listdir(folder))
        if (!n.empty() && n[0] != '.')
            names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

RepoSwitch::RepoSwitch(std::string repo_dir, std::string backup_dir, Placement placement)
    : repo_dir_(std::move(repo_dir)), backup_dir_(std::move(backup_dir)), placement_(placement) {}

bool RepoSwitch::set_aside() {
    if (placement_ == Placement::elsewhere)
        return set_aside_elsewhere();
    set_aside_inside();
    return true;
}

bool RepoSwitch::set_aside_elsewhere() {
    struct stat st {};
    if (::lstat(backup_dir_.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(backup_dir_).parent_path(), ec);
        // The umask can take bits away from the mode given to mkdir, so chmod sets DIR_MODE again:
        // under umask 077, 0750 would end up as 0700.
        if (::mkdir(backup_dir_.c_str(), common::DIR_MODE) == 0)
            ::chmod(backup_dir_.c_str(), common::DIR_MODE);
    } else if (S_ISDIR(st.st_mode) && !base::fs::listdir(backup_dir_).empty()) {
        LOG().error("%s", backup_dir_ + " is not empty, a previous repository switch was not restored");
        return false;
    }
    return mv_files(repo_dir_, backup_dir_);
}

void RepoSwitch::set_aside_inside() {
    if (::mkdir(backup_dir_.c_str(), INSIDE_BACKUP_MODE) != 0) {
        // errno is saved at once because the lstat below may overwrite it before the message is
        // built.
        const int err = errno;
        struct stat st {};
        // EEXIST does not tell what is in the way. lstat does not follow links, so a file or a
        // link under that name is refused, while an empty real folder is used again.
        if (err != EEXIST || ::lstat(backup_dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw std::runtime_error("cannot create the backup folder " + backup_dir_ + ": " + errno_text(err));
        if (!base::fs::listdir(backup_dir_).empty())
            throw std::runtime_error("the backup folder " + backup_dir_ +
                                     " left by an earlier check is not empty; it may hold the host's repository "
                                     "files, put them back into " +
                                     repo_dir_ + " first");
    }
    const std::string backup_name = base::fs::basename(backup_dir_);
    for (const auto& entry : visible_entries(repo_dir_)) {
        // The backup folder lies in the folder being emptied, and renaming a directory into itself
        // fails, which would end the switch with an exception.
        if (entry == backup_name)
            continue;
        const std::string from = join_entry(repo_dir_, entry);
        const std::string to = join_entry(backup_dir_, entry);
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw std::runtime_error("cannot set " + from + " aside: " + errno_text(errno));
        // Noted only after the rename succeeded, so that when a later entry throws, put_back knows
        // exactly which ones to return.
        moved_.push_back(entry);
    }
}

bool RepoSwitch::put_back() {
    if (placement_ == Placement::elsewhere)
        return mv_files(backup_dir_, repo_dir_);
    std::vector<std::string> kept;
    for (const auto& entry : moved_) {
        const std::string from = join_entry(backup_dir_, entry);
        const std::string to = join_entry(repo_dir_, entry);
        // rename would silently replace a file of that name, so a taken name is checked first;
        // lexists also sees a dangling link.
        if (base::fs::lexists(to)) {
            LOG().error("cannot put " + from + " back: " + to + " exists");
            kept.push_back(entry);
        } else if (::rename(from.c_str(), to.c_str()) != 0) {
            LOG().error("cannot put " + from + " back: " + errno_text(errno));
            kept.push_back(entry);
        }
    }
    // What could not go back stays recorded for another call: with a.repo and b.repo moved and
    // b.repo taken, moved_ becomes just b.repo and the answer is false.
    moved_ = std::move(kept);
    return moved_.empty();
}

// For elsewhere this deletes whatever put_back left in the backup folder, so call it only once
// put_back has returned true.
void RepoSwitch::remove_backup() const {
    if (placement_ == Placement::elsewhere) {
        std::filesystem::remove_all(backup_dir_);
        return;
    }
    if (!base::fs::isdir(backup_dir_))
        return;
    // Only an empty backup folder goes; one that still holds entries is kept and named.
    if (::rmdir(backup_dir_.c_str()) != 0)
        LOG().error("the backup folder " + backup_dir_ + " is kept: " + errno_text(errno));
}

}  // namespace vx::probe::download
