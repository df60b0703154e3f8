#include "upgrade/common/upgrade_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/common/workspace_guard.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade {

namespace fs = base::fs;
namespace text = base::text;

namespace {

// The value of the first "KEY value" line of a record, or "".
std::string record_field(const std::string& body, const std::string& key) {
    for (const std::string& line : text::split(body, "\n"))
        if (line.starts_with(key + " "))
            return text::strip(line.substr(key.size() + 1));
    return {};
}

// The kernels that may be the default of before the upgrade, in turn: the saved one, then the
// running kernel's in /boot.
std::vector<std::string> defaults_of_before(const UpgradeEntryPaths& paths) {
    std::vector<std::string> kernels;
    const std::string saved = fs::join(paths.loader_before, "default");
    if (fs::isfile(saved))
        if (std::string kernel = record_field(fs::read_file(saved), "kernel"); !kernel.empty())
            kernels.push_back(std::move(kernel));
    const std::string running = get_kernel_name();
    if (!running.empty() && fs::isfile("/boot/vmlinuz-" + running) &&
        std::find(kernels.begin(), kernels.end(), "/boot/vmlinuz-" + running) == kernels.end())
        kernels.push_back("/boot/vmlinuz-" + running);
    return kernels;
}

// grubby shows an entry of `what` (a kernel path or TITLE=title).
bool grubby_shows(const UpgradeEntryPaths& paths, const std::string& what) {
    return Command::run_single_cmd_ret_code_and_msg({paths.grubby, "--info=" + what}, std::nullopt, false).first == 0;
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The path of the entry's record in `workspace`, resolved inside the tree (the record is never a
// file of this system), when something is there.
std::optional<std::string> entry_record(const std::string& workspace) {
    try {
        std::string record = fs::resolve_below(workspace, "opt/pev/upgrade_boot_entry", false);
        if (fs::lexists(record))
            return record;
    } catch (const fs::OsError&) {
        // links that loop: no record there
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> recorded_upgrade_entry(const std::string& workspace) {
    const std::optional<std::string> record = entry_record(workspace);
    struct stat st {};
    if (!record || ::lstat(record->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string title = record_field(fs::read_file(*record), "title");
    if (title.empty())
        return std::nullopt;
    return title;
}

void retire_upgrade_entry(const std::string& workspace, const UpgradeEntryPaths& paths) {
    const std::optional<std::string> found = entry_record(workspace);
    if (!found)
        return;
    const std::string& record = *found;
    struct stat st {};
    if (::lstat(record.c_str(), &st) != 0)
        return;
    const auto refuse = [&](const std::string& reason, const std::string& changed = "nothing is removed") {
        const std::string message = "the workspace " + workspace + " is started by the boot entry that " + record +
                                    " records, and " + reason + "; " + changed;
        log().error(message);
        throw WorkspaceError(message);
    };
    if (!S_ISREG(st.st_mode))
        refuse("that record is no regular file");
    const std::string title = record_field(fs::read_file(record), "title");
    if (title.empty())
        refuse("that record names no entry");
    if (::access(paths.grubby.c_str(), X_OK) != 0)
        refuse("there is no " + paths.grubby + " to remove it: remove the entry '" + title +
               "' by hand, make the entry of before the default, then remove the record");
    // Read before anything changes. Only an entry that is still there becomes the default: the
    // kernel of before may have been removed since.
    const std::vector<std::string> kernels = defaults_of_before(paths);
    if (grubby_shows(paths, "TITLE=" + title) &&
        Command::run_single_cmd_ret_code_and_msg({paths.grubby, "--remove-kernel=TITLE=" + title}).first != 0)
        refuse("grubby could not remove the entry '" + title + "'");
    const auto before =
        std::find_if(kernels.begin(), kernels.end(), [&](const std::string& k) { return grubby_shows(paths, k); });
    if (before == kernels.end()) {
        log().warning(
            "the boot entry '%s' of the workspace %s is removed; no entry of the default of before the upgrade is "
            "left (%s), so the default entry is the one grubby chose",
            title, workspace,
            kernels.empty() ? "neither " + fs::join(paths.loader_before, "default") + " nor /boot names one"
                            : "grubby shows none of " + text::join(", ", kernels));
    } else {
        if (Command::run_single_cmd_ret_code_and_msg({paths.grubby, "--set-default=" + *before}).first != 0)
            refuse("grubby could not make " + *before + " the default entry again",
                   "the entry '" + title + "' is removed, its record and the workspace are kept: make " + *before +
                       " the default (grubby --set-default=" + *before + "), then run again");
        log().info(
            "the boot entry '%s' of the workspace %s is removed, %s boots by default again as before the upgrade",
            title, workspace, *before);
    }
    // The loader's record first: a cut before the entry's record goes finds the entry gone at
    // the next run and the running kernel its default.
    std::error_code ec;
    if (fs::lexists(paths.loader_before)) {
        const std::string aside = paths.loader_before + ".old";
        std::filesystem::remove_all(aside, ec);
        if (::rename(paths.loader_before.c_str(), aside.c_str()) == 0) {
            sync_folder(fs::dirname(paths.loader_before));
            std::filesystem::remove_all(aside, ec);
        } else {
            log().warning("%s could not be removed; a later upgrade takes it for the boot loader of before",
                          paths.loader_before);
        }
    }
    ::unlink(record.c_str());
    sync_folder(fs::dirname(record));
}

}  // namespace vx::upgrade
