/*
 * Builds the boot image of a mode and puts a copy of the running kernel beside it.
 * set_dracut_module first gathers what it needs without touching the disk's boot files, the kernel
 * release and the file-system types of fstab, then creates the markers, runs dracut and, once that
 * has succeeded, cp. A MarkersGone object ties the markers to that call.
 */
#include "kiv/common/initramfs.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/text_readers.hpp"

namespace vx::kiv {

namespace {

// A failing uname gives an empty string, which set_dracut_module takes as its signal to stop.
std::string kernel_release() {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.release) : std::string();
}

void create_marker(std::string_view marker) {
    const std::string path(marker);
    // Without O_EXCL a marker that is already there is accepted as it stands; the mode 0600
    // applies only to a newly created one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw base::fs::OsError(errno, path);
    ::close(fd);
}

// Removes the markers when the build leaves, whichever way.
struct MarkersGone {
    // The removal also logs, and log() can throw. An exception leaving a destructor would
    // terminate the program, so it is swallowed here.
    ~MarkersGone() {
        try {
            remove_file_after_set_dracut_module();
        } catch (...) {
        }
    }
};

}  // namespace

void remove_file_after_set_dracut_module() {
    for (std::string_view marker : {COMMON_KIV_FLAG, COMMON_SERVICE_FLAG}) {
        const std::string path(marker);
        if (base::fs::lexists(path))
            ::unlink(path.c_str());
    }
    log().debug("make initramfs with dracut done");
}

std::vector<std::string> get_all_filesystem_type() {
    const std::vector<std::string> lines = read_file_to_line_list(std::string(COMMON_ETC_FSTAB_PATH));
    if (lines.empty()) {
        log().error("get file of fstab value error");
        return {};
    }
    std::vector<std::string> types;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == '#' || line[0] == '\n')
            continue;
        const std::vector<std::string> fields = base::text::split(line);
        if (fields.size() < 3 || fields[2] == "swap")
            continue;
        // Keeps the first occurrence only: entries of type ext4, vfat, swap and ext4 give "ext4
        // vfat" once joined.
        if (std::find(types.begin(), types.end(), fields[2]) == types.end())
            types.push_back(fields[2]);
    }
    log().debug("all fstab filesystems are " + base::text::join(" ", types));
    return types;
}

bool set_dracut_module(const Args& args, const std::string& module_name) {
    const std::string release = kernel_release();
    if (release.empty()) {
        log().error("get os version failed");
        return false;
    }
    const std::vector<std::string> types = get_all_filesystem_type();
    if (types.empty()) {
        log().error("get all filesystem type failed");
        return false;
    }
    const std::string filesystems = base::text::join(" ", types);
    // Declared before the first marker is created, so that a failure while creating the second one
    // still removes the first.
    MarkersGone markers;
    create_marker(COMMON_KIV_FLAG);
    if ((module_name == "upgrade" && args.local) || module_name == "rollback")
        create_marker(COMMON_SERVICE_FLAG);
    Command dracut{"dracut", "-f"};
    if (base::fs::exists(std::string(COMMON_LVM_PATH)))
        dracut.insert(dracut.end(), {"-a", "lvm"});
    // The types go in as one argument separated by spaces, which is the list form dracut takes.
    // For "rollback" the image is /boot/initramfs-rollback.img, and the -f above lets a repeated
    // run overwrite it.
    dracut.insert(dracut.end(),
                  {"--filesystems", filesystems, "--kver=" + release, "/boot/initramfs-" + module_name + ".img"});
    const Command copy{"cp", "-a", "/boot/vmlinuz-" + release, "/boot/vmlinuz-" + module_name};
    const auto [dracut_status, dracut_error] = shell_cmd_err(dracut);
    if (dracut_status != 0) {
        log().error("make initramfs failed, returned %d, fail info was: %s", dracut_status,
                    base::text::strip(dracut_error));
        return false;
    }
    const auto [copy_status, copy_error] = shell_cmd_err(copy);
    if (copy_status != 0) {
        log().error("cp vmlinuz failed, returned %d, fail info was: %s", copy_status, base::text::strip(copy_error));
        return false;
    }
    return true;
}

}  // namespace vx::kiv
