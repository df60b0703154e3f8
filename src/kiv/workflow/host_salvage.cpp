// The rescue sub-command: the rescue mode of the initramfs module's script against a root the
// operator names.
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/below_root.hpp"
#include "base/fs.hpp"
#include "base/restore_hold.hpp"
#include "base/restore_report.hpp"
#include "base/store_owner.hpp"
#include "base/text.hpp"
#include "common/setting_fault.hpp"
#include "kiv/common/config_access.hpp"
#include "kiv/common/constants.hpp"
#include "kiv/common/kiv_conf.hpp"
#include "kiv/common/logger.hpp"
#include "kiv/common/runner.hpp"
#include "kiv/workflow/actor.hpp"

namespace vx::kiv {

namespace {

// The status of "kiv.sh rescue" that refused before anything was written.
constexpr int kRefusedUntouched = 3;

// An existing folder (links followed) that holds at least one entry; a folder that cannot be
// listed does not count.
bool usable_root(const std::string& root_path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root_path, ec))
        return false;
    std::filesystem::directory_iterator it(root_path, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

// The store that ROOT's kiv.conf names, seen below ROOT as ROOT's own system reads the path (a link
// on the way followed inside ROOT, as kiv.sh reads it), when it is there; nothing when the file,
// the setting or the folder is missing, or the path cannot be resolved (kiv.sh names what is
// missing).
std::optional<std::string> store_below(const std::string& root_path) {
    const std::string named = base::text::strip(
        find_item_value(base::fs::join(root_path, "etc/kiv/kiv.conf"), kiv_conf::STORE_PATH).value_or(""));
    if (!base::fs::isabs(named))
        return std::nullopt;
    std::string store;
    try {
        store = base::fs::resolve_below(root_path, named);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (base::fs::isdir(store))
        return store;
    return std::nullopt;
}

}  // namespace

bool run_host_salvage(const Args& args) {
    const std::string kiv_path = std::string(DRACUT_MODULE) + "/" + std::string(KIV_MODULE) + "/kiv.sh";
    // Refused before anything is touched: the closing line says so.
    const auto refused = [] {
        log().error(
            "rescue failed: nothing was changed; mend the cause above and run Velantrimox-upgrade rescue -p "
            "ROOT again");
        return false;
    };
    if (!args.path || args.path->empty()) {
        log().error(
            "root directory must be specified, can not be null: give the folder where the system disk is "
            "mounted, e.g. -p /mnt/sysroot");
        return refused();
    }
    const std::string& root_path = *args.path;
    if (!usable_root(root_path)) {
        log().error(
            "root path %s is not illegal: it %s; it must be an existing, non-empty folder where the system disk "
            "is mounted (its etc/kiv/kiv.conf names the store), e.g. /mnt/sysroot",
            root_path, common::filled_folder_fault(root_path));
        return refused();
    }
    struct stat st {};
    if (::stat(kiv_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(kiv_path.c_str(), X_OK) != 0) {
        log().error(
            "can not find kiv.sh or access error: %s must be an executable file (reinstall the tool's "
            "99kiv module)",
            kiv_path);
        return refused();
    }
    // The store and the root held from here on: kiv.sh judges and copies through these
    // descriptors, and the store stays locked while it or its copy runs.
    const base::RestoreReport report;
    base::process::Environment env = report.environment();
    std::optional<base::RestoreHold> held;
    if (const std::optional<std::string> store = store_below(root_path)) {
        held.emplace(*store, root_path);
        std::optional<std::string> refusal = held->refusal();
        if (!refusal)
            refusal = base::store_owner::refusal(*store);
        if (!refusal)
            refusal = held->lock();
        if (!refusal)
            refusal = held->moved();
        if (refusal) {
            log().error("%s", *refusal);
            return refused();
        }
        held->add_to(env);
    }
    // kiv.sh's status 3: refused before the copy began (its reason is in the lines above). What it
    // left alone comes back through the report. kiv.sh and its copy end with this command.
    const int status = run_copy_script({"/bin/bash", kiv_path, "rescue", "--force", root_path}, std::move(env),
                                       held ? held->inherited() : std::vector<int>{});
    const std::string left_alone = base::left_alone_clause(report.lines());
    if (status == kRefusedUntouched) {
        log().error("failed to rescue system");
        return refused();
    }
    if (status != 0) {
        log().error("failed to rescue system");
        log().error(
            "rescue failed: the reason is in the lines above and in /var/log/kiv.log; the system at %s may "
            "be partly restored: mend the cause and run rescue again%s",
            root_path, left_alone);
        return false;
    }
    log().info("rescue done: the store of %s/etc/kiv/kiv.conf is back on %s%s; next: reboot from the system disk",
               root_path, root_path, left_alone);
    return true;
}

}  // namespace vx::kiv
