/*
 * Reads the architecture, kernel version and Python version of a new installation image from the
 * file names in its package folder and appends them, with the image's path, to a result file.
 * collect_new_iso_info runs the whole sequence: check the path, find the store if needed, free the
 * mount point, mount, read, unmount. From just before the mount a MountedImage owns the mount
 * point, so an early return releases it too. Facts are appended as they are found, so a late
 * failure leaves the earlier ones in the file.
 */
#include "kiv/check/check_iso_info.hpp"

#include <unistd.h>

#include <cctype>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "kiv/check/check_support.hpp"
#include "kiv/common/backup_paths.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/common/state_files.hpp"

namespace vx::kiv {

namespace process = base::process;

namespace {

// ok tells a listing that failed from a folder that is empty, which gives true with no names.
struct Listing {
    bool ok = false;
    std::vector<std::string> names;
};

// /usr/bin/ls of the image's package folder: its names in its order, or false after the scan's
// "returned" or "failed" line.
Listing list_packages(const std::string& mount_point, const char* returned, const char* failed) {
    process::Policy policy = kRunnerPolicy;
    // With no failure set to raise, start, decode and wait failures come back as flags in the
    // outcome and are logged below with the caller's own wording. The change is made to a copy, so
    // kRunnerPolicy stays as it is for other commands.
    policy.raises = {};
    const process::Outcome outcome = process::execute({"/usr/bin/ls", mount_point + "/Packages/"}, policy,
                                                      {.err = process::Output::inherit(), .cwd = "/"});
    if (outcome.start_failed || outcome.decode_failed || outcome.wait_failed) {
        check_log().error(failed, outcome.start_failed ? outcome.start_error : outcome.decode_error);
        return {};
    }
    // An empty status also compares unequal to 0, so it lands here and is logged as -1.
    if (outcome.status != 0) {
        check_log().error(returned, outcome.status.value_or(-1));
        return {};
    }
    Listing listing{true, {}};
    for (const std::string& line : base::text::split(process::normalize_newlines(outcome.out), "\n"))
        if (!line.empty())
            listing.names.push_back(line);
    return listing;
}

// Whatever is mounted on the mount point unmounted, then the emptied folder removed; quiet when
// nothing is mounted there.
void release_mount_point(const std::string& mount_point) {
    ProcMount mounts;
    mounts.read_file();
    // A mount that can not be undone keeps its folder. rmdir removes only an empty folder and its
    // result is ignored, so a folder with content simply stays.
    if (mounts.find_dev(mount_point) && !ProcMount::unmount_dev(mount_point))
        return;
    ::rmdir(mount_point.c_str());
}

// The mount point from just before the mount to its clearing: a run that fails, and the
// clean-up of a termination signal, release it too.
class MountedImage {
  public:
    // The lambda holds its own copy of the path, so the registered clean-up does not depend on
    // this object's members.
    explicit MountedImage(const std::string& mount_point)
        : mount_point_(mount_point), cleanup_([mount_point] { release_mount_point(mount_point); }) {}
    ~MountedImage() {
        if (cleared_)
            return;
        // Given up first, so that the registered clean-up and this destructor do not both release
        // the mount point.
        cleanup_.release();
        release_mount_point(mount_point_);
    }
    // A copy would release the same mount point a second time.
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    // The end of a successful run: clear_dir with its messages.
    bool clear() {
        // Set before the attempt, so a clear_dir that fails is reported to the caller and not
        // tried again by the destructor.
        cleared_ = true;
        cleanup_.release();
        return ProcMount().clear_dir(mount_point_);
    }

  private:
    std::string mount_point_;
    base::interrupt::Cleanup cleanup_;
    bool cleared_ = false;
};

}  // namespace

// "kernel-4.19.90-1.x86_64.rpm" gives x86_64 and "4.19.90-1.x86_64": the version keeps the release
// and the architecture, and loses only what starts at ".rpm".
std::pair<std::optional<std::string>, std::string> kernel_info_of(const std::vector<std::string>& names) {
    // Three states: empty while no kernel package was met, a name for a known architecture,
    // nullopt for a kernel of another one. check_new_kernel_info refuses the first and the last.
    std::optional<std::string> arch = std::string();
    std::string kernel;
    for (const std::string& name : names) {
        if (!base::text::startswith(name, "kernel"))
            continue;
        const auto first = name.find("kernel-");
        if (first == std::string::npos)
            continue;
        const auto begin = first + 7;
        // A digit must follow "kernel-", which passes over companion packages such as kernel-devel
        // or kernel-headers.
        if (begin >= name.size() || !std::isdigit(static_cast<unsigned char>(name[begin])))
            continue;
        if (name.find("x86_64") != std::string::npos)
            arch = "x86_64";
        else if (name.find("aarch64") != std::string::npos)
            arch = "aarch64";
        else
            arch = std::nullopt;
        const auto next = name.find("kernel-", begin);
        std::string version = name.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
        if (const auto rpm = version.find(".rpm"); rpm != std::string::npos)
            version.erase(rpm);
        // Each match overwrites both results, so with several kernel packages the last one listed
        // decides.
        kernel = version;
    }
    return {arch, kernel};
}

// The first fitting name wins. "python3-3.7.9-8.aarch64.rpm" gives "3.7.9", the text between the
// first two dashes, while "python3-pip-20.rpm" offers "pip" and is passed over.
std::string python_version_of(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.find("python") == std::string::npos)
            continue;
        const auto first = name.find('-');
        if (first == std::string::npos)
            continue;
        const auto second = name.find('-', first + 1);
        const std::string candidate =
            name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        // The length is tested first, so that indexes 1 and 3 exist.
        if (candidate.size() >= 4 && candidate[1] == '.' && candidate[3] == '.')
            return candidate;
    }
    return {};
}

// With the store "/store", "/store/a.iso" becomes "/a.iso", while "/store2/a.iso" stays whole
// because a slash must follow the prefix. The store path must not end in a slash, or nothing is
// cut.
std::string path_below_store(const std::string& iso_path, const std::string& store_path) {
    if (store_path.empty() || store_path == "/")
        return iso_path;
    if (iso_path.size() > store_path.size() && base::text::startswith(iso_path, store_path) &&
        iso_path[store_path.size()] == '/')
        return iso_path.substr(store_path.size());
    return iso_path;
}

// Mounts nothing itself: it only gets the mount point ready, and true means that the caller may go
// on to mount_dev.
bool mount_iso(ProcMount& mounts_data, const std::string& mount_point) {
    if (!ProcMount::is_safe_mount_point(mount_point))
        return false;
    if (ProcMount::check_mount_point(mount_point))
        return true;
    check_log().debug("read current mounts");
    // The table has to be read before find_dev can search it.
    if (mounts_data.read_file().empty()) {
        check_log().error("read mounts error");
        return false;
    }
    if (mounts_data.find_dev(mount_point)) {
        if (!ProcMount::unmount_dev(mount_point)) {
            check_log().error("umount %s error", mount_point);
            return false;
        }
        // Unmounting uncovers what the folder itself holds; if that is not empty, the image is not
        // mounted over it.
        if (base::fs::listdir(mount_point).empty())
            return true;
    }
    // Something else than an earlier image lies there: it is left as it is.
    check_log().error("iso mount point %s is not empty and nothing is mounted on it", mount_point);
    return false;
}

// Writes the topic line under which the image path and the Python version are appended later, so
// it has to run before those two steps. Nothing is written unless both architecture and kernel
// were found.
bool check_new_kernel_info(const std::string& filepath, const std::string& mount_point) {
    const Listing listing =
        list_packages(mount_point, "get new kernel info error, returned %d", "get new kernel info, failed: %s");
    if (!listing.ok)
        return false;
    const auto [arch, kernel] = kernel_info_of(listing.names);
    if (!arch || arch->empty() || kernel.empty()) {
        check_log().error("new arch or kernel error, arch %s, kernel %s", arch.value_or("None"), kernel);
        return false;
    }
    write_topic_to_file(filepath, "new_iso");
    write_item_to_file(filepath, "new_arch_info", *arch);
    write_item_to_file(filepath, "new_kernel_ver", kernel);
    check_log().debug("check kernel info done");
    return true;
}

bool check_iso_path_info(const std::string& filepath, const std::string& iso_path) {
    write_item_to_file(filepath, "new_iso_path", iso_path);
    return true;
}

bool check_new_python_info(const std::string& filepath, const std::string& mount_point) {
    const Listing listing =
        list_packages(mount_point, "get new python version error, returned %d", "get new python version failed: %s");
    if (!listing.ok)
        return false;
    const std::string version = python_version_of(listing.names);
    if (version.empty()) {
        check_log().error("check new python version error");
        return false;
    }
    write_item_to_file(filepath, "new_python_ver", version + "\n");
    check_log().debug("check new python version done");
    return true;
}

bool collect_new_iso_info(const Args& args, const std::string& filepath, const std::string& mount_point,
                          const std::string& kiv_conf) {
    if (!args.path || args.path->empty()) {
        check_log().error("failed to find iso");
        return false;
    }
    std::string iso_path = *args.path;
    if (!base::fs::isfile(iso_path) || !base::text::endswith(iso_path, ".iso")) {
        check_log().error(
            "iso path or file is not exist: -p %s %s; give the new installation image, a file whose "
            "name ends with .iso",
            iso_path,
            !base::fs::exists(iso_path)   ? "names nothing"
            : !base::fs::isfile(iso_path) ? "is no regular file"
                                          : "does not end with .iso (in lower case)");
        return false;
    }
    check_log().debug("new iso path: %s", iso_path);
    std::string store_path;
    // The store only serves to shorten the recorded path, but it is looked up before the mount, so
    // a missing one ends the run with nothing to undo.
    if (args.double_region) {
        store_path = get_store_path(kiv_conf.empty() ? std::string(COMMON_KIV_CONF_PATH) : kiv_conf);
        if (store_path.empty()) {
            check_log().error("a double region upgrade needs the backup store path");
            return false;
        }
        store_path = base::fs::realpath(store_path);
    }
    ProcMount mounts_data;
    if (!mount_iso(mounts_data, mount_point))
        return false;
    // Made only once mount_iso has accepted the mount point, because its destructor unmounts
    // whatever is there. Made before mount_dev, so there is no moment when a mounted image has no
    // owner.
    MountedImage image(mount_point);
    // Looked at again just before the mount, which follows links.
    if (!ProcMount::is_safe_mount_point(mount_point) || !ProcMount::mount_dev(iso_path, mount_point)) {
        check_log().error("failed to mount iso");
        return false;
    }
    if (!check_new_kernel_info(filepath, mount_point)) {
        check_log().error("check new kernel info error");
        return false;
    }
    // Shortened only now, since mount_dev needed the full path.
    if (args.double_region)
        iso_path = path_below_store(iso_path, store_path);
    check_iso_path_info(filepath, iso_path);
    if (!check_new_python_info(filepath, mount_point)) {
        check_log().error("check new python version error");
        return false;
    }
    // Called explicitly rather than left to the destructor, so that a failed unmount makes the
    // check fail.
    if (!image.clear()) {
        check_log().error("failed to clear new iso mount point");
        return false;
    }
    check_log().info("complete checking new iso info");
    return true;
}

}  // namespace vx::kiv
