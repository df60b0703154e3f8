/*
 * Decides whether a rollback can work and fills the shared stage record on the way. run() settles
 * the store first (path, contents, owner, lock, completion record), then the exclude list, then
 * the memory that the rollback boot needs, and last the check picked by src_os_type; the first
 * failure ends it with a false flag. Values go straight into the record behind actor_args, so a
 * failed run can leave some keys set. The CentOS 6 check can write a file into the store, which is
 * why it runs only after the store has been accepted.
 */
#include "upgrade/pre_rollback/rollback_check.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/backup_record.hpp"
#include "base/fs.hpp"
#include "base/store_lock.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "common/command_executor.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"
#include "upgrade/perform_uplift/rebuild_initramfs_actor.hpp"

namespace vx::upgrade::pre_rollback {

namespace fs = base::fs;
namespace text = base::text;
using common::CommandExecutor;

namespace {

constexpr std::string_view kEfiVars = "/sys/firmware/efi/efivars/";
// The folders of the two EFI paths must match those that SyncBootDirActor::efi_dir_of gives, or
// the boot entry and the kernel it names end up in different places.
constexpr std::string_view kSuse11EfiConfig = "/boot/efi/efi/SuSE/elilo.conf";
constexpr std::string_view kCentos6EfiConfig = "/boot/efi/EFI/redhat/grub.conf";
constexpr std::string_view kLegacyConfig = "/boot/grub2/grub.cfg";
constexpr mode_t kGrubInstallDeviceMode = 0644;
constexpr std::string_view kMeminfo = "/proc/meminfo";

// The boot's room judge sorts its lines with "sort -S 32M -T WORK" (lib-restore-room.sh,
// PEV_ROOM_SORT_MEMORY), WORK in TMPDIR: a run of sorted lines goes to a temporary file each time
// its buffer is full, which holds at least a quarter of it in the lines' text (a line is some 67
// bytes, 20 at the least, beside a record of its own of 32 in the buffer), and GNU sort merges 16
// files at once: more runs than that are merged into a temporary file of their own before their own
// files go, which at worst holds every line a second time.
constexpr std::uint64_t kSortBufferKib = 32 * 1024;
// 8192 KiB, the least text one run holds; a low figure here means more runs are assumed, so the
// estimate errs towards refusing.
constexpr std::uint64_t kSortRunKib = kSortBufferKib / 4;
constexpr std::uint64_t kSortMergedFiles = 16;
// Of the boot's tmpfs (half of the memory, its default size), a quarter is kept for the boot
// image's own files and what else the boot holds in its memory, 32 MiB at least.
constexpr std::uint64_t kKeptShare = 4;
// The floor decides while a quarter of the tmpfs is below it, that is for a tmpfs under 131072 KiB
// or a memory under 262144 KiB.
constexpr std::uint64_t kKeptLeastKib = 32 * 1024;

// Tells how the running system was started, not what its firmware could do; the three source
// checks choose their configuration path by it.
bool booted_through_uefi() {
    return fs::exists(kEfiVars);
}

}  // namespace

// The arguments follow the order of the placeholders in the text. room_kib() stops at 0, so a
// machine whose kept share exceeds its tmpfs is reported with no room instead of a wrapped
// unsigned number.
std::string BootCountMemory::refusal() const {
    return fmt::format(
        "the rollback boot cannot count the room of its restore in its memory: its room judge sorts {} lines ({} "
        "bytes: an entry each of the store's saved trees and of the root's trees that they replace), which its sort "
        "keeps in {} KiB of temporary files in the boot's memory (a tmpfs), and the boot has {} KiB for them (half of "
        "its memory of {} KiB, less {} KiB kept for the boot image's own files and the sort's buffer); nothing was "
        "changed; save fewer files in the backup (exclude_dir of [backup] in /etc/pev/pev.conf, then run the backup "
        "again) or give the machine more memory",
        lines, bytes, spilled_kib, room_kib(), memory_kib, kept_kib);
}

// src_os_type is copied here, so a later change of the record's key does not alter which check
// run() picks, while the other keys are written through the reference.
RollbackCheck::RollbackCheck(RollbackArgs& kwargs)
    : BaseRollbackActor(kwargs), actor_args(kwargs), src_os_type(RollbackArgs::text_or_empty(kwargs.src_os_type)) {
    action_name = "rollback_check";
}

// Sorts the items into the root item, the dropped BOOT_IMAGE item and the rest.
// "BOOT_IMAGE=/vmlinuz root=/dev/sda2 ro quiet" gives root "root=/dev/sda2" and kept "ro quiet";
// with two root items the later overwrites the earlier, and neither goes into kept.
std::optional<CmdlineItems> RollbackCheck::parse_cmdline(const std::string& line) {
    CmdlineItems items;
    std::vector<std::string> kept;
    for (std::string& item : text::split(line)) {
        // Only "root=" names the root device: rootwait and rootfstype=... are ordinary items.
        if (text::startswith(item, "root="))
            items.root = std::move(item);
        else if (!text::startswith(item, "BOOT_IMAGE"))
            kept.push_back(std::move(item));
    }
    if (items.root.empty() || kept.empty()) {
        log().error("root parameter is None or get other cmdline failed");
        return std::nullopt;
    }
    items.kept = text::join(" ", kept);
    return items;
}

std::optional<CmdlineItems> RollbackCheck::_cmdline_parse() {
    const std::string path(COMMON_CMDLINE_PATH);
    if (!fs::exists(path) || ::access(path.c_str(), R_OK) != 0) {
        log().error("/proc/cmdline is not exists or does not have right permission");
        return std::nullopt;
    }
    std::ifstream in(path);
    std::string line;
    // An empty file sets only the end and fail bits, not bad(), so it passes here with an empty
    // line and is turned down by parse_cmdline for lacking a root item.
    if (!in || (!std::getline(in, line) && in.bad())) {
        // errno is saved first, since building the message or logging could overwrite it.
        const int err = errno;
        log().error("read /proc/cmdline error,error info is %s", fs::OsError(err, path).what());
        return std::nullopt;
    }
    return parse_cmdline(line);
}

std::optional<RollbackActorResult> RollbackCheck::run() {
    log().info("start to do rollback check");
    const std::string store_path = get_store_path(std::string(COMMON_PEV_CONF_PATH));
    if (store_path.empty()) {
        log().error("read store path from pev.conf failed");
        return RollbackActorResult{false, actor_args};
    }
    // The completion record (or a temporary of it) alone is nothing to restore.
    if (!fs::exists(store_path) || !base::backup_record::holds_saved_entries(store_path)) {
        log().error("store path " + store_path + " is not exists or dir content is empty");
        return RollbackActorResult{false, actor_args};
    }
    // Only a store that root alone can change, and a backup that finished, are put back.
    std::optional<std::string> refused = base::store_owner::refusal(store_path);
    // The lock is asked for only when the owner check raised no refusal, so a store turned down
    // there is not locked by this step and the log carries a single reason.
    if (!refused)
        refused = base::store_lock::hold(store_path);
    if (refused) {
        log().error(*refused);
        return RollbackActorResult{false, actor_args};
    }
    if (!base::backup_record::present(store_path)) {
        log().error(base::backup_record::refusal(store_path));
        return RollbackActorResult{false, actor_args};
    }
    // Recorded only once the store has passed all its own checks; the steps below may still fail
    // and leave it set.
    actor_args.store_path = store_path;
    const std::optional<std::vector<std::string>> exclude = get_exclude_directory(std::string(COMMON_PEV_CONF_PATH));
    // No value means the setting could not be accepted; an empty list is a valid answer and goes
    // on.
    if (!exclude) {
        log().error("get exclude directory failed");
        return RollbackActorResult{false, actor_args};
    }
    actor_args.exclude_dir_list = *exclude;
    // Must stay ahead of the source type's check: the refusal says that nothing was changed, and
    // the CentOS 6 check may write into the store.
    if (!_check_boot_count(store_path))
        return RollbackActorResult{false, actor_args};
    // Any type other than the two named ones, the empty text of an absent key included, gets the
    // check for the other sources.
    bool passed = false;
    if (src_os_type == SUSE11)
        passed = _check_for_suse11(store_path);
    else if (src_os_type == CENTOS6)
        passed = _check_for_centos6(store_path);
    else
        passed = _check_for_others();
    if (!passed)
        return RollbackActorResult{false, actor_args};
    log().info("rollback check done");
    return RollbackActorResult{true, actor_args};
}

// Works in KiB throughout. With 200000000 bytes and a memory of 1048576 KiB, the text takes 195313
// KiB, which is above 131072 and so doubles to 390626; the tmpfs is 524288, kept is 131072 + 32768
// = 163840, and the room of 360448 is too small, so it does not fit.
BootCountMemory RollbackCheck::boot_count_memory(std::uint64_t lines, std::uint64_t bytes, std::uint64_t memory_kib) {
    BootCountMemory memory{.lines = lines, .bytes = bytes, .memory_kib = memory_kib};
    // Rounded up, so a part of a KiB counts as a whole one.
    memory.spilled_kib = (bytes + 1023) / 1024;
    // 8192 KiB a run times 16 runs gives 131072 KiB; at that figure one merge still takes all
    // runs, and only above it is the second copy of the lines added.
    if (memory.spilled_kib > kSortRunKib * kSortMergedFiles)
        memory.spilled_kib *= 2;
    memory.tmpfs_kib = memory_kib / 2;
    // The sort's buffer is added after the larger of share and floor is chosen, so at least 65536
    // KiB is kept however small the machine.
    memory.kept_kib = std::max(memory.tmpfs_kib / kKeptShare, kKeptLeastKib) + kSortBufferKib;
    return memory;
}

// Returns false only when the figures were obtained and do not fit. A missing script, a failed
// count or an unreadable memory size gives a warning and true, so none of them blocks the
// rollback.
bool RollbackCheck::_check_boot_count(const std::string& store_path) {
    const std::string script(COMMON_PEV_SHELL_PATH);
    if (!fs::isfile(script)) {
        log().warning("%s is missing: the memory that the rollback boot's count takes is judged at that boot alone",
                      script);
        return true;
    }
    log().info("start to count what the rollback boot's room judge sorts");
    // (no time limit: the count walks the saved trees and the root's, as the boot's does)
    const common::CommandResult counted =
        CommandExecutor::run_single_cmd({"/bin/bash", script, "sort-size", store_path, "/"}, std::nullopt);
    // The script's answer is read as two figures, lines first and bytes second; absent output
    // becomes an empty list and fails the size test below.
    const std::vector<std::string> figures = text::split(counted.output.value_or(std::string()));
    std::optional<std::int64_t> memory;
    {
        std::ifstream in{std::string(kMeminfo)};
        std::string line;
        // Testing memory before getline ends the loop at the first line that yields a total,
        // without reading a further one.
        while (!memory && std::getline(in, line))
            memory = perform_uplift::RebuildInitramfsActor::read_mem_total(line);
    }
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    // A failed command, a wrong number of figures, a figure that is no number and one too large
    // for stoull all throw, so the one handler below covers them.
    try {
        if (counted.status != 0 || figures.size() != 2)
            throw std::invalid_argument("no count");
        lines = std::stoull(figures[0]);
        bytes = std::stoull(figures[1]);
    } catch (const std::exception&) {
        log().warning(
            "the rollback boot's count cannot be made here (%s): the memory it takes is judged at that "
            "boot alone",
            counted.error.empty() ? "no figures" : counted.error);
        return true;
    }
    // Zero and negative values are ruled out before the cast to an unsigned type, where a negative
    // one would turn into a huge memory that fits everything.
    if (!memory || *memory <= 0) {
        log().warning(
            "MemTotal of %s cannot be read: the memory that the rollback boot's count takes is judged at "
            "that boot alone",
            kMeminfo);
        return true;
    }
    const BootCountMemory judged = boot_count_memory(lines, bytes, static_cast<std::uint64_t>(*memory));
    if (!judged.fits()) {
        log().error(judged.refusal());
        return false;
    }
    log().info(
        "the rollback boot's room judge sorts %s lines, %s KiB of temporary files in its memory, which has %s "
        "KiB for them",
        std::to_string(lines), std::to_string(judged.spilled_kib), std::to_string(judged.room_kib()));
    return true;
}

// Leaves is_efi absent, as this source type has no use for it; the boot mode only shapes the
// configuration path.
bool RollbackCheck::_check_for_others() {
    const std::string module = fs::join(DRACUT_MODULE, PEV_MODULE);
    if (!fs::exists(module)) {
        log().error("%s is not exist, rollback operation aborted", module);
        return false;
    }
    const std::string kernel = get_kernel_name();
    if (kernel.empty()) {
        log().error("get kernel name error");
        return false;
    }
    actor_args.kernel_version = kernel;
    const std::string id = get_key_value_from_file(std::string(COMMON_OS_RELEASE_PATH), "ID");
    if (id.empty()) {
        log().error("get os_name error");
        return false;
    }
    // On UEFI the ID names the folder: "centos" gives /boot/efi/EFI/centos/grub.cfg. Legacy boot
    // does not use the ID, yet an empty one has failed the check by then.
    actor_args.grub_cfg_path = booted_through_uefi() ? "/boot/efi/EFI/" + id + "/grub.cfg" : std::string(kLegacyConfig);
    return true;
}

bool RollbackCheck::_check_for_centos6(const std::string& store_path) {
    const std::string kernel = get_kernel_name();
    if (kernel.empty()) {
        log().error("get kernel name error");
        return false;
    }
    actor_args.kernel_version = kernel;
    const bool is_efi = booted_through_uefi();
    // Only legacy boot needs the disk that grub installs to, so on UEFI neither grub2-probe nor
    // lsblk has to be present.
    if (!is_efi) {
        if (CommandExecutor::run_single_cmd({"which", "grub2-probe"}).status != 0) {
            log().error("command not found: grub2-probe");
            return false;
        }
        const common::CommandResult probe =
            CommandExecutor::run_single_cmd({"grub2-probe", "--target=device", "/boot"});
        if (probe.status != 0) {
            log().error("can not find /boot device in your system");
            return false;
        }
        const std::string boot_device = text::strip(probe.output.value_or(std::string()));
        // lsblk -s lists the device first and what it sits on after it, so for /dev/sda1 the lines
        // are /dev/sda1 and /dev/sda, and head with tail picks the second. A device with nothing
        // beneath it gives one line, which is then taken itself.
        const common::CommandResult disk =
            CommandExecutor::run_mult_cmd({{"lsblk", "-spnlo", "name", boot_device}, {"head", "-n2"}, {"tail", "-n1"}});
        if (disk.status != 0) {
            log().error("can not find grub install device");
            return false;
        }
        // The file lands whole; an existing one keeps its mode, and no folder is made for it.
        const std::string device_file = fs::join(store_path, REAL_GRUB_INSTALL_DEVICE);
        std::optional<mode_t> mode;
        if (!fs::lexists(device_file))
            mode = kGrubInstallDeviceMode;
        fs::write_file_atomic(device_file, text::strip(disk.output.value_or(std::string())), mode);
    }
    // Both keys are set last, so a failed probe leaves them absent; SyncBootDirActor fails without
    // is_efi, so a passing check must set it.
    actor_args.grub_cfg_path = std::string(is_efi ? kCentos6EfiConfig : kLegacyConfig);
    actor_args.is_efi = is_efi;
    return true;
}

bool RollbackCheck::_check_for_suse11(const std::string& store_path) {
    const bool is_efi = booted_through_uefi();
    const std::string config(is_efi ? kSuse11EfiConfig : kLegacyConfig);
    if (is_efi) {
        // On UEFI the stored copy matters, because SyncBootDirActor later makes /boot equal to the
        // stored one. config starts with a slash, so plain joining of the texts gives
        // <store>/boot/efi/efi/SuSE/elilo.conf.
        if (!fs::exists(fs::realpath(store_path + config))) {
            log().error("can not find %s in store path", config);
            return false;
        }
    } else if (!fs::exists(config)) {
        log().error("%s is not exists", config);
        return false;
    }
    std::vector<std::string> lines;
    std::string default_line;
    if (is_efi) {
        lines = _boot_item_config_update();
        // boot_item_lines always gives five lines, so an empty list can only mean that the command
        // line was not parsed.
        if (lines.empty()) {
            log().error("boot item config update failed");
            return false;
        }
        default_line = "default = rollback";
    }
    // The four keys are set together after every test has passed. On legacy boot the list and the
    // default line are present but empty, which differs from absent.
    actor_args.grub_cfg_path = config;
    actor_args.is_efi = is_efi;
    actor_args.boot_item_config_list = std::move(lines);
    actor_args.default_boot_item = std::move(default_line);
    return true;
}

// Each text carries its own line end, and the first also starts with one to set the item apart
// from what precedes it. The root item stands on a line of its own and is not repeated in append:
// for the example of parse_cmdline, append gets "ro quiet" and the last line is root=/dev/sda2.
std::vector<std::string> RollbackCheck::boot_item_lines(const CmdlineItems& items) {
    return {
        "\nimage = vmlinuz-rollback\n", "\tlabel = rollback\n",   "\tappend = \"" + items.kept + "\"\n",
        "\tinitrd = initrd-rollback\n", "\t" + items.root + "\n",
    };
}

std::vector<std::string> RollbackCheck::_boot_item_config_update() {
    const std::optional<CmdlineItems> items = _cmdline_parse();
    if (!items) {
        log().error("parse /proc/cmdline failed");
        return {};
    }
    return boot_item_lines(*items);
}

}  // namespace vx::upgrade::pre_rollback
