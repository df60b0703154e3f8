/*
 * Reads the mount table into records and manages the life of one mount point, from inspection
 * through mounting to removal. The steps rely on an order kept by the caller: is_safe_mount_point
 * first, then check_mount_point, which may create the folder, then mount_dev, and clear_dir at the
 * end. Mounting and unmounting go through run_quiet, whose outcome is turned into a log line and a
 * bool. Only the record reading uses the object's state; the mount helpers work on the path they
 * are given.
 */
#include "kiv/check/proc_mount.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/fs.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/runner.hpp"

namespace vx::kiv {

namespace process = base::process;

namespace {

// Runs `argv` to its end, both streams read together and dropped; a failed start is reported.
process::Outcome run_quiet(const process::Argv& argv) {
    // A copy of the shared policy is changed so that a failed start comes back in the outcome,
    // where the callers log it, instead of as an exception. The child runs in "/" because a
    // working directory inside the mount point would keep it busy and make umount fail.
    process::Policy policy = kRunnerPolicy;
    policy.raises.start = false;
    return process::execute(argv, policy, {.err = process::Output::to_stdout(), .cwd = "/"});
}

}  // namespace

void FileData::read_valid_lines(std::istream& file_name) {
    std::string line;
    while (std::getline(file_name, line)) {
        const std::string text = base::text::strip(line);
        if (text.empty() || text.front() == '#')
            continue;
        // A line such as "/dev/sr0 /mnt iso9660 ro 0 0" becomes six fields, with the mount point
        // at index 1, where find_dev looks for it.
        data.push_back(base::text::split(text));
    }
}

std::vector<FileData::Record> FileData::read(const std::string& path) {
    // Records add up in data across calls, so reading again without clear() returns the older
    // records together with the new ones.
    if (!base::fs::is_file_readable(path)) {
        check_log().error("path %s isn't readable", path);
        return {};
    }
    std::ifstream in(path);
    if (!in) {
        check_log().error("read data from %s failed: %s", path, std::string(std::strerror(errno)));
        return {};
    }
    read_valid_lines(in);
    // getline stops at the end of the file and at a read error alike; bad() singles out the error.
    // The returned list is then empty, although lines read before the error stay in data.
    if (in.bad()) {
        check_log().error("read data from %s failed: %s", path, std::string(std::strerror(EIO)));
        return {};
    }
    check_log().debug("read data from %s done", path);
    return data;
}

bool ProcMount::find_dev(const std::string& path) const {
    for (const Record& record : data) {
        // The size test must come first, as a line with one field has no index 1.
        if (record.size() >= 2 && record[1] == path) {
            check_log().debug("find mountd: %s", path);
            return true;
        }
    }
    check_log().debug("%s not mounted", path);
    return false;
}

bool ProcMount::is_safe_mount_point(const std::string& path) {
    struct stat st {};
    // lstat describes a link itself and not its target, so a link to a folder fails the S_ISDIR
    // test below. A missing path is accepted because check_mount_point can create it; other errors
    // are thrown, since nothing is then known about the path.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        throw base::fs::OsError(errno, path);
    }
    if (!S_ISDIR(st.st_mode)) {
        check_log().error("iso mount point %s is a link or not a folder", path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        check_log().error("iso mount point %s is not owned by root", path);
        return false;
    }
    return true;
}

bool ProcMount::check_mount_point(const std::string& path) {
    if (base::fs::lexists(path)) {
        if (!base::fs::listdir(path).empty()) {
            check_log().debug("iso mount point %s is not empty", path);
            return false;
        }
        check_log().debug("iso mount point %s is empty, check ok", path);
        return true;
    }
    check_log().debug("iso mount point %s not exist, make new dir", path);
    base::fs::make_dirs(path, 0755);
    struct stat st {};
    // Looks again without following links, so success means that a real folder now lies at the
    // path.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        check_log().debug("iso mount point %s create ok", path);
        return true;
    }
    return false;
}

bool ProcMount::mount_dev(const std::string& device, const std::string& path) {
    const process::Outcome outcome = run_quiet({"/usr/bin/mount", device, path});
    if (outcome.start_failed) {
        check_log().error("mount %s failed: %s", path, outcome.start_error);
        return false;
    }
    // An outcome without a status counts as a failure too, because an empty optional does not
    // equal 0; it is logged as -1.
    if (outcome.status != 0) {
        check_log().error("mount dev %s on %s returned %d", device, path, outcome.status.value_or(-1));
        return false;
    }
    check_log().info("mount %s done", path);
    return true;
}

bool ProcMount::unmount_dev(const std::string& path) {
    const process::Outcome outcome = run_quiet({"/usr/bin/umount", "-R", path});
    if (outcome.start_failed) {
        check_log().error("umount %s failed: %s", path, outcome.start_error);
        return false;
    }
    if (outcome.status != 0) {
        check_log().error("umount %s returned %d", path, outcome.status.value_or(-1));
        return false;
    }
    check_log().info("umount %s done", path);
    return true;
}

bool ProcMount::clear_dir(const std::string& path) const {
    // The order matters: rmdir works on the folder beneath only after the unmount. It also refuses
    // a folder with entries, so no content is ever deleted here. A folder that is already gone
    // counts as cleared.
    if (!unmount_dev(path)) {
        check_log().error("umount path %s error", path);
        return false;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
        check_log().error("remove %s failed: %s", path, std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

}  // namespace vx::kiv
