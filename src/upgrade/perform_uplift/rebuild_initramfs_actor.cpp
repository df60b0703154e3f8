/*
 * Turns the library's initramfs into one that carries the pev scripts and installs it with its
 * kernel in /boot. run() drives the order: choose the files, unpack, add scripts, measure, pack
 * into a temporary image, check space and memory, then land both files. The steps share the work
 * folder and the temporary image through their paths, and RunLeftovers owns the removal of both.
 * Expected failures travel up as false or an empty optional with log lines; file errors that no
 * step catches leave as exceptions.
 */
#include "upgrade/perform_uplift/rebuild_initramfs_actor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <regex>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::perform_uplift {

namespace fs = base::fs;
namespace stdfs = std::filesystem;
namespace text = base::text;
using common::CommandExecutor;

namespace {

constexpr std::string_view kBoot = "/boot";
constexpr std::string_view kEfi = "/sys/firmware/efi";
constexpr std::string_view kMeminfo = "/proc/meminfo";
// Passed to open(), so the umask still cuts it: 0660 under umask 022 gives 0640. land_in_boot then
// carries the resulting bits over to the image in /boot.
constexpr mode_t kNewImageMode = 0660;
constexpr mode_t kPevCommandMode = S_IRUSR | S_IXUSR;  // 0500

std::string machine_name() {
    struct utsname names {};
    if (::uname(&names) != 0)
        throw fs::OsError(errno, "uname");
    return names.machine;
}

// Follows links, and keeps the set-user-ID, set-group-ID and sticky bits besides the nine
// permission bits (mask 07777).
mode_t permission_bits(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw fs::OsError(errno, path);
    return st.st_mode & 07777;
}

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw fs::OsError(errno, path);
    return static_cast<std::uint64_t>(st.st_size);
}

// `relative` inside the unpacked tree: its links resolve below the tree, never on the host.
std::string in_tree(const std::string& tree, std::string_view relative) {
    return fs::resolve_below(tree, relative, false);
}

// `source`'s content with `mode` lands whole at `dest`; a link standing at `dest` is replaced.
void copy_file_to(const std::string& source, const std::string& dest, mode_t mode) {
    fs::write_file_atomic(dest, fs::read_file(source), mode, fs::Symlink::replace);
}

// The real path of `source` copied into `folder` under its own base name, with its bits.
void copy_real_into(const std::string& tree, const std::string& folder, const std::string& source) {
    // The link is resolved before the name is taken, so a link a.sh pointing to b.sh lands as
    // b.sh.
    const std::string real = fs::realpath(source);
    copy_file_to(real, in_tree(tree, fs::join(folder, fs::basename(real))), permission_bits(real));
}

// The module's scripts that the image runs from PEV_HOME: the logging library, the boot library
// (lib.sh and every lib-*.sh part beside it, which lib.sh sources, with the room judge's count,
// lib-*.awk) and the boot loader's rebuild.
std::vector<std::string> boot_scripts() {
    std::vector<std::string> names{"log.sh", "lib.sh"};
    std::vector<std::string> parts;
    for (const std::string& name : fs::listdir(std::string(DRACUT_PEV_HOME)))
        if (name.starts_with("lib-") && (name.ends_with(".sh") || name.ends_with(".awk")))
            parts.push_back(name);
    std::sort(parts.begin(), parts.end());
    names.insert(names.end(), parts.begin(), parts.end());
    names.emplace_back("rebuild_grub.sh");
    return names;
}

// `source` lands whole in /boot: copied beside the destination, then renamed over it.
void land_in_boot(const std::string& source, const std::string& dest) {
    const mode_t mode = permission_bits(source);
    fs::produce_file_atomic(
        dest, [&](const std::string& temp) { stdfs::copy_file(source, temp, stdfs::copy_options::overwrite_existing); },
        mode, fs::Symlink::replace);
}

// A new private folder "tmp<8 random characters>_decompress" in `parent`.
std::string make_work_folder(const std::string& parent) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device device;
    // The array ends in a null byte and the bounds are inclusive: 37 characters make a sizeof of
    // 38, so the last index is 36, the underscore.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "tmp";
        for (int i = 0; i < 8; ++i)
            name += kLetters[pick(device)];
        const std::string path = fs::join(parent, name + "_decompress");
        // mkdir tests and claims the name in one step, so an existing folder is never reused. A
        // taken name leads to another try, up to 100 in all; a different error is thrown at once.
        if (::mkdir(path.c_str(), 0700) == 0)
            return path;
        if (errno != EEXIST)
            throw fs::OsError(errno, path);
    }
    throw fs::OsError(EEXIST, fs::join(parent, "tmp*_decompress"));
}

// What one run leaves in the library folder until it ends: the work folder and the temporary
// image, removed on every way out (an interrupt included) unless the image was moved away.
class RunLeftovers {
  public:
    // The callback captures this, so the object must stay where it was built; the deleted copy
    // operations also rule out moving it.
    explicit RunLeftovers(std::string temp_image)
        : temp_image_(std::move(temp_image)), cleanup_([this] { remove_all(); }) {}
    ~RunLeftovers() { remove_all(); }
    RunLeftovers(const RunLeftovers&) = delete;
    RunLeftovers& operator=(const RunLeftovers&) = delete;

    void set_work_folder(std::string folder) { work_folder_ = std::move(folder); }
    // Unlike remove_all(), this throws when the removal fails. The path is cleared only after
    // success, so the destructor still tries again.
    void remove_work_folder() {
        if (work_folder_.empty())
            return;
        stdfs::remove_all(work_folder_);
        work_folder_.clear();
    }
    // The image was moved into /boot: nothing of it is left to remove.
    void image_moved() { temp_image_.clear(); }

  private:
    // Runs from the destructor and the interrupt cleanup, so errors go into the error code and are
    // dropped. An empty path means nothing to remove, and a second call does no harm.
    void remove_all() noexcept {
        std::error_code ec;
        if (!work_folder_.empty())
            stdfs::remove_all(work_folder_, ec);
        if (!temp_image_.empty())
            stdfs::remove(temp_image_, ec);
    }

    std::string work_folder_;
    std::string temp_image_;
    // Declared last, so the two paths exist before the callback is registered and are destroyed
    // after it.
    base::interrupt::Cleanup cleanup_;
};

}  // namespace

// The base copies its three fields, while the reference lets run() write the chosen names back;
// the record must therefore outlive the actor.
RebuildInitramfsActor::RebuildInitramfsActor(UpgradeArgs& kwargs)
    : BaseUpgradeActor(kwargs), kwargs(kwargs), target_os_name(UpgradeArgs::text_or_empty(kwargs.target_os_name)) {
    action_name = "rebuild initramfs";
}

// With a total of 1000 KiB, a size of 800 gives 4000 against 4000 and passes, while 801 gives 4005
// and fails. The products are computed as long double, so large figures cannot overflow a 64-bit
// integer.
bool RebuildInitramfsActor::within_memory_limit(std::int64_t size_kib, std::int64_t mem_total_kib) {
    // size <= 0.8 x total, exactly: 5 x size <= 4 x total.
    return static_cast<long double>(size_kib) * 5 <= static_cast<long double>(mem_total_kib) * 4;
}

// "MemTotal:  16384 kB" gives 16384. Text without the label at its very start, or with a figure
// too large for stoll, gives no value.
std::optional<std::int64_t> RebuildInitramfsActor::read_mem_total(const std::string& meminfo_line) {
    static const std::regex pattern(R"(^MemTotal:\s+([0-9]+))");
    std::smatch match;
    if (!std::regex_search(meminfo_line, match, pattern, std::regex_constants::match_continuous))
        return std::nullopt;
    try {
        return std::stoll(match[1].str());
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

bool RebuildInitramfsActor::_initrd_vmlinuz_check(const std::string& initrd_path, const std::string& vmlinuz_path,
                                                  std::int64_t decompress_dir_size) {
    log().info("start to check initrd and vmlinuz for upgrade");
    // Files in /boot that the new ones will replace are not credited, because each new file is
    // copied beside the old one before the rename. An exact fit is refused as well.
    const std::uint64_t needed = file_size(initrd_path) + file_size(vmlinuz_path);
    if (needed >= fs::fs_usage(std::string(kBoot)).available()) {
        log().error("there is not enough space in the /boot directory");
        return false;
    }
    const std::string meminfo(kMeminfo);
    if (!fs::exists(meminfo) || ::access(meminfo.c_str(), R_OK) != 0) {
        log().error("/proc/meminfo is not exists or does not have read permission");
        return false;
    }
    const common::CommandResult total = CommandExecutor::run_mult_cmd({{"cat", meminfo}, {"grep", "MemTotal"}});
    if (total.status != 0) {
        log().error("get total memory failed,error info is %s", total.error);
        return false;
    }
    // Absent output becomes an empty string, which read_mem_total turns into no value and so into
    // the parse error below.
    const std::optional<std::int64_t> mem_total = read_mem_total(total.output.value_or(std::string()));
    if (!mem_total) {
        log().error("cmd<cat %s> result parse error", meminfo);
        return false;
    }
    if (!within_memory_limit(decompress_dir_size, *mem_total)) {
        log().error("the size of the initrd after decompression exceeds the memory limit");
        return false;
    }
    log().info("initrd and vmlinuz for upgrade check done");
    return true;
}

bool RebuildInitramfsActor::_decompress_initrd(const std::string& initrd_path, const std::string& decompress_dir) {
    log().info("start to decompress initrd");
    const common::CommandResult described = CommandExecutor::run_single_cmd({"file", initrd_path});
    if (described.status != 0) {
        log().error("cmd <file %s> error,error info is %s", initrd_path, described.error);
        return false;
    }
    // The test relies on the wording of file's report, so an image in another format is refused
    // before anything is unpacked.
    if (described.output.value_or(std::string()).find("gzip compressed data") == std::string::npos) {
        log().error("initrd format is illegal");
        return false;
    }
    const std::string initrd_name = fs::basename(initrd_path);
    // The copy lets zcat take a bare name with the work folder as its working folder, which is
    // also where cpio unpacks.
    const std::string copy = fs::join(decompress_dir, initrd_name);
    // Only the compressed image is copied, into the fresh work folder, content and bits.
    stdfs::copy_file(initrd_path, copy);
    common::CommandResult extracted;
    try {
        extracted = CommandExecutor::run_mult_cmd({{"zcat", initrd_name}, {"cpio", "-idm"}},
                                                  CommandExecutor::kDefaultTimeout, {.cwd = decompress_dir});
    } catch (...) {
        // The error-code form keeps a failed removal from replacing the exception in flight.
        std::error_code ec;
        stdfs::remove(copy, ec);
        throw;
    }
    // The compressed copy lies among the unpacked files and must go before they are measured and
    // packed, or the new image would contain the old one.
    stdfs::remove(copy);
    // A pipeline that gives no status (a command that did not start) made no whole tree.
    if (extracted.status != 0) {
        log().error("decompress %s failed", initrd_path);
        return false;
    }
    log().info("decompress done");
    return true;
}

bool RebuildInitramfsActor::_copy_scripts_to_initrd(const std::string& decompress_dir) {
    const std::string tree = decompress_dir;
    const std::string low_in_image = fs::join(PEV_HOME, "pev_for_low_kernel");
    const std::string units = "usr/lib/systemd/system";
    for (const std::string& folder : {std::string(PEV_HOME), low_in_image, units})
        fs::makedirs(in_tree(tree, folder), common::DIR_MODE, true);
    try {
        copy_file_to(std::string(COMMON_PEV_SHELL_FOR_LOW), in_tree(tree, "usr/bin/pev"), kPevCommandMode);
        copy_real_into(tree, low_in_image, std::string(PEV_HOME_FOR_LOW) + "/global_env_variable.sh");
        for (const std::string& script : boot_scripts())
            copy_real_into(tree, std::string(PEV_HOME), fs::join(std::string(DRACUT_PEV_HOME), script));
        copy_real_into(tree, units, std::string(PEV_HOME_FOR_LOW) + "/upgrade.service");
        const std::string wants = in_tree(tree, units + "/initrd-root-fs.target.wants");
        // The tree must not hold this folder yet: EEXIST is thrown like other errors and becomes
        // false below.
        if (::mkdir(wants.c_str(), 0777) != 0)
            throw fs::OsError(errno, wants);
        const std::string link = fs::join(wants, "upgrade.service");
        // The target is relative to the wants folder, so it names the unit in the parent folder
        // both in the work tree and in the booted image.
        if (::symlink("../upgrade.service", link.c_str()) != 0)
            throw fs::OsError(errno, link);
    } catch (const std::exception& error) {
        log().error("copy scripts to initrd failed,error info is: %s", std::string(error.what()));
        return false;
    }
    return true;
}

std::pair<bool, std::int64_t> RebuildInitramfsActor::_account_decompress_dir_size(const std::string& decompress_dir) {
    const common::CommandResult du = CommandExecutor::run_single_cmd({"du", "-sk", decompress_dir});
    if (du.status != 0) {
        log().error("account decompress dir size failed,error info is %s", du.error);
        return {false, 0};
    }
    const std::vector<std::string> fields = text::split(du.output.value_or(std::string()));
    // The first field must be all digits: "51200 <path>" gives 51200. At most 18 digits are
    // accepted, which keeps stoll in range, since the largest signed 64-bit value has 19.
    const bool digits = !fields.empty() && !fields[0].empty() &&
                        fields[0].find_first_not_of("0123456789") == std::string::npos && fields[0].size() < 19;
    if (!digits) {
        log().error("cmd<du -sk> return_result error");
        return {false, 0};
    }
    return {true, std::stoll(fields[0])};
}

UpgradeActorResult RebuildInitramfsActor::run() {
    const std::optional<LibraryFiles> files = _initrd_path_init();
    if (!files) {
        log().error("the target initrd path init failed");
        return {false, kwargs};
    }
    const std::string initrd_name = fs::basename(files->initrd_path);
    const std::string vmlinuz_name = fs::basename(files->vmlinuz_path);
    kwargs.initrd_name = initrd_name;
    kwargs.vmlinuz_name = vmlinuz_name;

    const std::string library = fs::dirname(files->initrd_path);
    const std::string temp_initrd_path = fs::join(library, "temp_initrd_" + base::uuid4());
    if (fs::lexists(temp_initrd_path))
        stdfs::remove_all(temp_initrd_path);
    // The guard is built before the image exists, so each later return or exception removes it;
    // the work folder joins as soon as it has been made.
    RunLeftovers leftovers(temp_initrd_path);
    const std::string work_folder = make_work_folder(library);
    leftovers.set_work_folder(work_folder);
    if (!_decompress_initrd(files->initrd_path, work_folder)) {
        log().error("decompress failed");
        return {false, kwargs};
    }
    const auto [packed, size] = _compress_initrd(work_folder, temp_initrd_path);
    if (!packed) {
        log().error("compress failed");
        return {false, kwargs};
    }
    // The image is packed by now, so its real compressed size is held against /boot, while the
    // size of the unpacked tree goes to the memory test.
    if (!_initrd_vmlinuz_check(temp_initrd_path, files->vmlinuz_path, size)) {
        log().error("new initrd check failed");
        return {false, kwargs};
    }
    // Nothing needs the tree once the image is packed. A failed removal throws here, before /boot
    // is touched.
    leftovers.remove_work_folder();

    land_in_boot(temp_initrd_path, fs::join(kBoot, initrd_name));
    // Landing copies the image rather than moving it, so the temporary file is removed here; until
    // image_moved() the guard still covers it.
    stdfs::remove(temp_initrd_path);
    leftovers.image_moved();
    land_in_boot(files->vmlinuz_path, fs::join(kBoot, vmlinuz_name));
    return {true, kwargs};
}

std::optional<LibraryFiles> RebuildInitramfsActor::_initrd_path_init() {
    const std::string machine = machine_name();
    // The firmware folder selects the mode: an x86_64 machine started through UEFI uses
    // <INITRAMFS_LIB_PATH>/x86_64/UEFI.
    const std::string mode = fs::exists(kEfi) ? "UEFI" : "LEGACY";
    // The name only has to be present; the folder below is chosen from the machine and the
    // firmware mode alone.
    if (target_os_name.empty()) {
        log().error("target_os_name is empty");
        return std::nullopt;
    }
    const std::string library = fs::join(INITRAMFS_LIB_PATH, machine, mode);
    if (!fs::exists(library)) {
        log().error("%s is not exists", library);
        return std::nullopt;
    }
    return choose_library_files(library, fs::listdir(library));
}

std::optional<LibraryFiles> RebuildInitramfsActor::choose_library_files(const std::string& dir,
                                                                        const std::vector<std::string>& names) {
    std::vector<std::string> kernels;
    std::vector<std::string> images;
    for (const std::string& name : names) {
        // Names with neither prefix are ignored: of "vmlinuz-a", "initramfs-b" and "notes" the
        // first two are paired. What follows the prefixes is not compared.
        if (text::startswith(name, "vmlinuz"))
            kernels.push_back(name);
        else if (text::startswith(name, "initramfs"))
            images.push_back(name);
    }
    // The listing order says nothing about which file is meant: more than one of a kind is refused.
    for (const auto* found : {&kernels, &images}) {
        if (found->size() > 1) {
            log().error("more than one %s entry in dir of %s: %s", found == &kernels ? "vmlinuz" : "initramfs", dir,
                        text::repr(*found));
            return std::nullopt;
        }
    }
    if (kernels.empty() || images.empty()) {
        log().error("no vmlinuz or initramfs in dir of %s", dir);
        return std::nullopt;
    }
    return LibraryFiles{fs::join(dir, images[0]), fs::join(dir, kernels[0])};
}

std::pair<bool, std::int64_t> RebuildInitramfsActor::_compress_initrd(const std::string& decompress_dir,
                                                                      const std::string& temp_initrd_path) {
    log().info("start to compress initrd");
    // The scripts go in first, so that both the measured size and the packed image include them.
    if (!_copy_scripts_to_initrd(decompress_dir)) {
        log().error("copy scripts to initrd failed");
        return {false, 0};
    }
    const auto [measured, size] = _account_decompress_dir_size(decompress_dir);
    if (!measured) {
        log().error("account decompress dir size failed");
        return {false, 0};
    }
    // O_NOFOLLOW refuses a link standing at the path, and O_CLOEXEC stops this descriptor from
    // staying open across an exec. It is handed to the pipeline below.
    const int fd =
        ::open(temp_initrd_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kNewImageMode);
    if (fd < 0)
        throw fs::OsError(errno, temp_initrd_path);
    common::CommandResult packed;
    try {
        // find starts in the work folder, so the archive holds paths such as ./usr/bin/pev,
        // relative to the image's root.
        packed = CommandExecutor::run_mult_cmd({{"find", "."}, {"cpio", "-H", "newc", "-o"}, {"gzip"}},
                                               CommandExecutor::kDefaultTimeout,
                                               {.file_descriptor = fd, .cwd = decompress_dir});
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (packed.status != 0) {
        log().error("compress initrd failed,error info is :%s", packed.error);
        ::close(fd);
        return {false, 0};
    }
    // A write error may show up only at close, so the result counts here; the closes above ignore
    // it because those paths have already failed.
    if (::close(fd) != 0)
        throw fs::OsError(errno, temp_initrd_path);
    log().info("compress initrd done");
    return {true, size};
}

}  // namespace vx::upgrade::perform_uplift
