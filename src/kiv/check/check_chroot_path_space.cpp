#include "kiv/check/check_chroot_path_space.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/fs.hpp"
#include "base/mount_points.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"

namespace vx::kiv {

namespace {

// The line after df's heading for `path` (the partition: its source, which may hold blanks, as a
// share's "//nas/My Backups" does), or nothing after `error_line`.
std::optional<std::string> partition_of(const std::string& path, const char* error_line) {
    const auto [status, output] = shell_cmd({"/usr/bin/df", "--output=source", path});
    if (status != 0) {
        log().error(error_line);
        return std::nullopt;
    }
    const std::vector<std::string> lines = base::text::splitlines(output);
    const std::string source = lines.size() < 2 ? std::string() : base::text::strip(lines[1]);
    if (source.empty())
        throw std::runtime_error("df printed no partition for " + path);
    return source;
}

// The folder a path leads to, links and ".." resolved; the path itself when it cannot be resolved.
std::string resolved(const std::string& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

// Whether `path`, resolved, lies in or at `folder`, resolved, by whole components.
bool lies_within(const std::string& path, const std::string& folder) {
    const std::string real_path = resolved(path);
    const std::string real_folder = resolved(folder);
    if (real_folder == "/")
        return true;
    return real_path == real_folder || real_path.rfind(real_folder + "/", 0) == 0;
}

// Whether `path` (links followed) lies on the file system of "/", by device number: the file system
// from which the switch at boot can rename a new root into place.
bool on_root_file_system(const std::string& path) {
    struct stat root {};
    struct stat st {};
    if (::stat("/", &root) != 0)
        throw base::fs::OsError(errno, "/");
    if (::stat(path.c_str(), &st) != 0)
        throw base::fs::OsError(errno, path);
    return st.st_dev == root.st_dev;
}

// An existing folder (links followed) that the real user may read and write.
bool usable_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), R_OK | W_OK) == 0;
}

// `path` (which lies in `folder`) below it, as a path that lies in `place` instead.
std::string moved_below(const std::string& path, const std::string& folder, const std::string& place) {
    const std::string rest = path.substr(folder == "/" ? 0 : folder.size());
    if (rest.empty() || rest == "/")
        return place;
    return place == "/" ? rest : place + rest;
}

// Why the folder at `path` (an existing one on the root's file system, links followed) can not be
// the new root although its device is the root's: it lies at or below a bind mount of that file
// system (or a second mount of it), which is gone at boot, where the switch renames the folder that
// the root itself shows. Named with the folder to set instead where the root shows it. Nothing
// when the mount that shows it is the root's own.
std::optional<std::string> bind_refusal(const std::string& chroot_path, const std::string& path,
                                        const std::string& conf_path) {
    std::vector<base::MountEntry> entries;
    try {
        entries = base::mount_entries();
    } catch (const base::fs::OsError& e) {
        return "chroot path " + chroot_path + " can not be judged: the mount table can not be read (" +
               std::string(e.what()) + ")";
    }
    const std::string real = resolved(path);
    // (the default not made yet is judged by the folder that holds it)
    const std::string target = path == chroot_path ? real : base::fs::join(real, base::fs::basename(chroot_path));
    const base::MountEntry* shown = base::mount_showing(real, entries);
    const base::MountEntry* root = base::mount_showing("/", entries);
    if (shown == nullptr || shown == root)
        return std::nullopt;
    std::string fix = "to a folder that the root shows itself, such as " + std::string(DEFAULT_CHROOT_PATH);
    if (root != nullptr && base::fs::is_within(shown->root, root->root))
        fix = "to the real folder " +
              moved_below(moved_below(target, shown->point, shown->root), root->root, root->point);
    return "chroot path " + chroot_path + " lies at or below the bind mount " + shown->point + " (it shows " +
           shown->root +
           " of the root's file system): at boot the bind is gone, and the switch renames the folder that the "
           "root itself shows into place; set chroot_path in [chroot] of " +
           conf_path + " " + fix;
}

long long store_need() {
    const std::string text = get_item_value(std::string(COMMON_KIV_CONF_PATH), kiv_conf::MIN_REQ_BACKUP_SPACE);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return MIN_REQ_BACKUP_SPACE;
    // Digits only, no upper limit: a need beyond any free space fails the check.
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 18)
        return std::numeric_limits<long long>::max();
    const long long value = digits.empty() ? 0 : std::stoll(digits);
    return value >= 2048 ? value : MIN_REQ_BACKUP_SPACE;
}

}  // namespace

bool check_chroot_path_is_illegal(const std::string& file_chroot_path) {
    struct stat lst {};
    const bool usable = usable_folder(file_chroot_path) && base::fs::isabs(file_chroot_path) &&
                        ::lstat(file_chroot_path.c_str(), &lst) == 0 && !S_ISLNK(lst.st_mode);
    if (!usable) {
        log().error("chroot path is not exist or illegal");
        return false;
    }
    // The written path and the folder it leads to are both tested, so that neither ".." nor a
    // linked parent brings the chroot into a system folder.
    for (const std::string& path : {file_chroot_path, resolved(file_chroot_path)}) {
        const auto next = path.find('/', 1);
        const std::string top = "/" + path.substr(1, next == std::string::npos ? std::string::npos : next - 1);
        for (std::string_view forbidden : FORBIDDEN_STORE_PATH) {
            if (top.rfind(forbidden, 0) == 0) {
                log().error("chroot path can't be in backup dir");
                return false;
            }
        }
    }
    return true;
}

bool get_chroot_path_space(const Args& args) {
    const std::string conf_path(COMMON_KIV_CONF_PATH);
    std::string chroot_path = get_item_value(conf_path, kiv_conf::CHROOT_PATH);
    if (chroot_path.empty()) {
        log().info("use default chroot path /root/kiv_chroot");
        chroot_path = DEFAULT_CHROOT_PATH;
    }
    // The folder whose file system and room are judged: the chroot path, or for the default that
    // is not there yet the folder that holds it (the upgrade script makes the default).
    std::string judged = chroot_path;
    struct stat lst {};
    const bool missing = ::lstat(chroot_path.c_str(), &lst) != 0 && errno == ENOENT;
    if (missing && chroot_path == DEFAULT_CHROOT_PATH && usable_folder(DEFAULT_CHROOT_PARENT)) {
        log().info("chroot path %s does not exist yet: pre-upgrade --chroot install makes it", chroot_path);
        judged = DEFAULT_CHROOT_PARENT;
    } else {
        if (missing && base::fs::isabs(chroot_path))
            log().error(
                "chroot path %s does not exist: make the folder (mkdir -p %s) on the root's file system, "
                "or set chroot_path in [chroot] of %s to one that exists",
                chroot_path, chroot_path, conf_path);
        if (!check_chroot_path_is_illegal(chroot_path))
            return false;
    }
    if (!on_root_file_system(judged)) {
        log().error(
            "chroot path %s is not on the root's file system: the switch at boot takes the new root only "
            "from the root's own file system (it renames the folder into place); set chroot_path in "
            "[chroot] of %s to a folder on it, such as %s, or leave it empty for that default",
            chroot_path, conf_path, std::string(DEFAULT_CHROOT_PATH));
        return false;
    }
    if (const std::optional<std::string> refused = bind_refusal(chroot_path, judged, conf_path)) {
        log().error(*refused);
        return false;
    }
    const std::string store_path = get_store_path(conf_path);
    if (store_path.empty() || chroot_path.rfind(store_path, 0) == 0 || lies_within(chroot_path, store_path)) {
        // Without a store the check cannot pass; a chroot reached through a link or ".." into
        // the store counts as inside it.
        log().error("chroot path can't in store path");
        return false;
    }
    const long long free_mb = free_megabytes(judged);
    const auto chroot_partition = partition_of(judged, "find chroot path disk partition error");
    if (!chroot_partition)
        return false;
    const auto store_partition = partition_of(store_path, "find store path disk partition error");
    if (!store_partition)
        return false;
    if (!args.nobackup && *chroot_partition == *store_partition) {
        log().info("store path and chroot path are in same partition");
        const long long need = store_need();
        if (free_mb - need < CHROOT_REQ_SPACE) {
            log().error("current space is not enough, store path need: %d MB, chroot path need: %d MB", need,
                        CHROOT_REQ_SPACE);
            return false;
        }
    } else if (free_mb < CHROOT_REQ_SPACE) {
        log().error("current space is not enough, chroot path need: %d MB", CHROOT_REQ_SPACE);
        return false;
    }
    log().info("current space is enough for chroot path");
    return true;
}

}  // namespace vx::kiv
