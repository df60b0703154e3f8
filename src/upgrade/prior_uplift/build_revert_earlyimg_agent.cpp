/*
 * Builds the rollback boot pair in two variants, mkinitrd for SUSE 11 and dracut for CentOS 6,
 * around one shared core. Each path checks its inputs first, then opens a block whose guard undoes
 * the builder hook, installs the hook, runs the builder and logs the outcome once the block has
 * closed. The shared core has a cleanup of its own for the files in /boot, so the hook and the
 * half-built pair are undone independently. Expected failures are logged and returned as false,
 * while file-system errors are raised through both cleanups.
 */
#include "upgrade/prior_uplift/build_revert_earlyimg_agent.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "common/constants/configs.hpp"
#include "common/host_root.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::prior_uplift {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kRollbackName = "rollback";
constexpr std::string_view kSuseScript = "boot-rollback.sh";
constexpr std::string_view kMkinitrdScripts = "/lib/mkinitrd/scripts";
constexpr std::string_view kEfiMarker = "/sys/firmware/efi";
constexpr std::array<std::string_view, 3> kEfiModules{"nls_cp437", "nls_iso8859-1", "vfat"};
constexpr std::array<std::string_view, 3> kCentos6Files{"boot-rollback.sh", "boot-rollback-for-centos6.sh", "install"};
constexpr std::string_view kDracutModules = "/usr/share/dracut/modules.d";
constexpr std::string_view kLvm = "/usr/bin/lvm";

// Paths as the source system names them; each use passes them through common::on_host before a
// file is touched.
const std::string kBootKernel = "/boot/vmlinuz-" + std::string(kRollbackName);
const std::string kBootInitrd = "/boot/initrd-" + std::string(kRollbackName);

// The release of the running kernel, which picks the /boot/vmlinuz-<release> to copy; "" when
// uname fails, which both builders report as an error.
std::string kernel_release() {
    struct utsname name {};
    if (::uname(&name) != 0)
        return "";
    return name.release;
}

// Both bits are asked for at once, so a script with mode 0644 is refused although it can be read.
bool readable_and_executable(const std::string& path) {
    return base::fs::exists(path) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

// Content and permission bits; a file of that name is replaced.
void copy_file(const std::string& from, const std::string& to) {
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing);
    // Set explicitly, so that a replaced file takes the source's bits whatever mode it had before.
    stdfs::permissions(to, stdfs::status(from).permissions());
}

// A rename, or across file systems a copy with mode and times and then the source removed.
void move_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    stdfs::rename(from, to, ec);
    if (!ec)
        return;
    // A rename cannot cross file systems, and that one error leads on to the copy below; any other
    // is raised with both paths.
    if (ec != std::errc::cross_device_link)
        throw stdfs::filesystem_error("move failed", from, to, ec);
    // The copy grows under a neighbouring name and is renamed when complete, so `to` never shows a
    // half-written file. The source is removed last and survives a failed copy here.
    const std::string beside = to + ".vx-moving";
    copy_file(from, beside);
    stdfs::last_write_time(beside, stdfs::last_write_time(from));
    stdfs::rename(beside, to);
    stdfs::remove(from);
}

// Handles a file and a whole directory alike. The error code is dropped, so cleanup code can call
// it whether or not the path exists.
void remove_quietly(const std::string& path) {
    std::error_code ec;
    stdfs::remove_all(path, ec);
}

// The hook installed for one build, removed when the build ends: on return, on an error raised
// through it and on an interrupt. `undo` must not throw.
class BuildHook {
  public:
    // undo_ is declared before cleanup_ and therefore already set when cleanup_ is built from it;
    // swapping the two members would hand over an unset function.
    explicit BuildHook(std::function<void()> undo) : undo_(std::move(undo)), cleanup_(undo_) {}
    ~BuildHook() {
        // The interrupt cleanup is let go before the undo runs here.
        cleanup_.release();
        undo_();
    }
    // A copy would run the undo a second time from its own destructor.
    BuildHook(const BuildHook&) = delete;
    BuildHook& operator=(const BuildHook&) = delete;

  private:
    std::function<void()> undo_;
    base::interrupt::Cleanup cleanup_;
};

// The builder steps both paths share, from the kernel copy on: `cmd` builds /boot/initrd-rollback
// for /boot/vmlinuz-rollback; the pair then moves below store_path/boot and the -kdump leftovers
// go. A failed or raising build leaves no /boot/*-rollback file.
bool build_rollback_pair(const std::string& release, const std::vector<std::string>& cmd,
                         const std::string& store_path) {
    // Shared by the interrupt cleanup, the failed command and the catch block. Missing files are
    // no error to it, so it can run at any point of the build.
    const auto drop_pair = [] {
        remove_quietly(common::on_host(kBootKernel));
        remove_quietly(common::on_host(kBootInitrd));
    };
    // Registered before the first copy, so that an interrupt during the copy or the build is
    // covered too.
    base::interrupt::Cleanup on_interrupt(drop_pair);
    try {
        // The mkinitrd command names this copy with -k, so it has to exist before the command
        // runs; the dracut command names the release instead.
        copy_file(common::on_host("/boot/vmlinuz-" + release), common::on_host(kBootKernel));
        const common::CommandResult result = common::CommandExecutor::run_single_cmd(cmd);
        if (result.status != 0) {
            log().error("cmd<%s> execute failed,error info is %s", base::text::join(" ", cmd), result.error);
            drop_pair();
            return false;
        }
        // Neither move creates store_path/boot: without that folder the move raises and the catch
        // block drops the pair from /boot.
        move_file(common::on_host(kBootKernel),
                  base::fs::join(store_path, "boot", "vmlinuz-" + std::string(kRollbackName)));
        move_file(common::on_host(kBootInitrd),
                  base::fs::join(store_path, "boot", "initrd-" + std::string(kRollbackName)));
    } catch (...) {
        drop_pair();
        throw;
    }
    // The status is not looked at, so a leftover that stays does not turn a finished pair into a
    // failure.
    common::CommandExecutor::run_single_cmd(
        {"rm", "-rf", common::on_host(kBootKernel + "-kdump"), common::on_host(kBootInitrd + "-kdump")});
    return true;
}

// The rollback files in PEV_HOME_FOR_LOW and the builder's folder must be there, and the store
// path valid: its value, or "" after the error line.
std::string checked_store_path(const std::vector<std::string_view>& files, const std::string& builder_dir) {
    // Checked in list order, and the first file that fails ends the check. The message shows the
    // path without the host root.
    for (std::string_view name : files) {
        const std::string path = base::fs::join(std::string(PEV_HOME_FOR_LOW), std::string(name));
        if (!readable_and_executable(common::on_host(path))) {
            log().error("%s is not exists or does not have right permission", path);
            return "";
        }
    }
    if (!base::fs::exists(common::on_host(builder_dir))) {
        log().error("%s is not exists", builder_dir);
        return "";
    }
    // An empty store path is logged and passed on as it is, so callers have one value to test for
    // all three failures.
    const std::string store_path = get_store_path(common::on_host(COMMON_PEV_CONF_PATH));
    if (store_path.empty())
        log().error("get store path error");
    return store_path;
}

// The file-system types of /etc/fstab; empty after "get all filesystem type failed".
std::vector<std::string> fstab_filesystems() {
    log().info("start to get all filesystem type from fstab");
    std::vector<std::string> filesystems = get_all_filesystem_type(common::on_host(COMMON_FSTAB_PATH));
    if (filesystems.empty())
        log().error("get all filesystem type failed");
    return filesystems;
}

// The end of both paths.
bool made_or_failed(bool made) {
    if (!made) {
        log().error("make rollback boot entry failed");
        return false;
    }
    log().info("make rollback boot entry done");
    return true;
}

}  // namespace

CreateRollbackInitrdActor::CreateRollbackInitrdActor(const UpgradeActorArgs& args) : BaseUpgradeActor(args) {
    src_os_type = UpgradeActorArgs::text(args.src_os_type);
}

bool CreateRollbackInitrdActor::run() {
    log_stage_start("create_rollback_initrd", COMMON_CREATE_ROLLBACK_INITRD_STAGE);
    if (src_os_type == SUSE11)
        return _create_rollback_initrd_for_suse();
    if (src_os_type == CENTOS6)
        return _create_rollback_initrd_for_centos6();
    // Other source types have nothing to build here and count as success, which lets the stage go
    // on.
    return true;
}

bool CreateRollbackInitrdActor::_make_initrd_for_rollback(const std::string& filesystems,
                                                          const std::string& store_path) {
    const std::string release = kernel_release();
    if (release.empty()) {
        log().error("get os version failed");
        return false;
    }
    // The caller has already copied the hook script into the scripts folder; the setup has to
    // follow that copy for mkinitrd to take the script up.
    const common::CommandResult setup = common::CommandExecutor::run_single_cmd({"mkinitrd_setup"});
    if (setup.status != 0) {
        log().error("mkinitrd_setup failed ,error info is %s", setup.error);
        return false;
    }
    // Arguments go as a vector, with no shell splitting: the types "ext3 xfs" reach mkinitrd as
    // the single value of -m.
    return build_rollback_pair(
        release,
        {"mkinitrd", "-k", common::on_host(kBootKernel), "-i", common::on_host(kBootInitrd), "-m", filesystems, "-B"},
        store_path);
}

bool CreateRollbackInitrdActor::_make_initrd_for_revert_on_legacyrh(const std::string& filesystems,
                                                                    const std::string& store_path) {
    const std::string release = kernel_release();
    if (release.empty()) {
        log().error("get os version failed");
        return false;
    }
    std::vector<std::string> cmd{"dracut", "-f", "-v"};
    // The lvm module is asked for just when the source has the lvm program.
    if (base::fs::exists(common::on_host(kLvm))) {
        cmd.emplace_back("-a");
        cmd.emplace_back("lvm");
    }
    // dracut reads the image path and the kernel release as positional arguments in that order, so
    // they close the command.
    cmd.insert(cmd.end(), {"--filesystems", filesystems, common::on_host(kBootInitrd), release});
    return build_rollback_pair(release, cmd, store_path);
}

bool CreateRollbackInitrdActor::_create_rollback_initrd_for_suse() {
    const std::string scripts_dir(kMkinitrdScripts);
    const std::string store_path = checked_store_path({kSuseScript}, scripts_dir);
    if (store_path.empty())
        return false;
    std::vector<std::string> filesystems = fstab_filesystems();
    if (filesystems.empty())
        return false;
    // With this directory present the system was booted through EFI, and the vfat driver with its
    // two character sets joins the same list: "ext3" becomes "ext3 nls_cp437 nls_iso8859-1 vfat".
    if (base::fs::exists(common::on_host(kEfiMarker)))
        filesystems.insert(filesystems.end(), kEfiModules.begin(), kEfiModules.end());
    log().info("start to make rollback boot entry");
    const std::string script = base::fs::join(std::string(PEV_HOME_FOR_LOW), std::string(kSuseScript));
    const std::string hook = common::on_host(base::fs::join(scripts_dir, std::string(kSuseScript)));
    // Declared outside the block, so that the outcome is logged after the hook has been taken out.
    bool made = false;
    {
        // Taken out again and the builder set up anew, so that no later initrd runs the rollback.
        const BuildHook installed([hook] {
            // The script goes first and the setup follows, since a setup run with the script still
            // in place would take it up again. Errors of the setup are swallowed because this runs
            // from a destructor.
            remove_quietly(hook);
            try {
                common::CommandExecutor::run_single_cmd({"mkinitrd_setup"});
            } catch (...) {
            }
        });
        // The guard already exists at this point, so a copy that fails halfway is undone as well.
        copy_file(common::on_host(script), hook);
        made = _make_initrd_for_rollback(base::text::join(" ", filesystems), store_path);
    }
    return made_or_failed(made);
}

bool CreateRollbackInitrdActor::_create_rollback_initrd_for_centos6() {
    const std::string modules(kDracutModules);
    const std::string store_path =
        checked_store_path(std::vector<std::string_view>(kCentos6Files.begin(), kCentos6Files.end()), modules);
    if (store_path.empty())
        return false;
    // dracut finds its modules by folders named with two digits and a name, and takes them in the
    // order of those digits.
    const std::string module_dir = common::on_host(base::fs::join(modules, "99pev"));
    bool made = false;
    {
        // Guarded before the folder is made, so a failure in any of the copies removes the partly
        // filled module.
        const BuildHook installed([module_dir] { remove_quietly(module_dir); });
        base::fs::makedirs(module_dir, common::DEFAULT_MODE, true);
        for (std::string_view name : kCentos6Files)
            copy_file(common::on_host(base::fs::join(std::string(PEV_HOME_FOR_LOW), std::string(name))),
                      base::fs::join(module_dir, std::string(name)));
        const std::vector<std::string> filesystems = fstab_filesystems();
        // Leaving from inside the block still runs the guard, so the module folder goes;
        // fstab_filesystems has logged the error.
        if (filesystems.empty())
            return false;
        made = _make_initrd_for_revert_on_legacyrh(base::text::join(" ", filesystems), store_path);
    }
    return made_or_failed(made);
}

}  // namespace vx::upgrade::prior_uplift
