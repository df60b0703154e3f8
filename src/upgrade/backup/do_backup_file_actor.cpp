#include "upgrade/backup/do_backup_file_actor.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "common/argument_runs.hpp"
#include "common/store_attributes.hpp"
#include "upgrade/common/command.hpp"
#include "upgrade/common/constant.hpp"
#include "upgrade/common/utils.hpp"
#include "upgrade/logger/log.hpp"

namespace vx::upgrade::backup {

namespace fs = base::fs;

base::process::Argv rsync_argv(const std::string& list_file, const std::string& store_path) {
    // Hard links, ACLs and extended attributes (file capabilities, SELinux labels) and numeric
    // owners as the host has them: the restore puts back exactly what is saved here (XFS's own
    // names of its ACLs aside: they travel as ACLs). The list holds one path and a NUL each, so that a name with a line
    // end is read whole.
    base::process::Argv argv{"Velantrimox_rsync", "-aHAXS", "--numeric-ids", "--ignore-missing-args"};
    const std::vector<std::string>& filters = common::rsync_xattr_filters();
    argv.insert(argv.end(), filters.begin(), filters.end());
    argv.insert(argv.end(), {"--from0", "--files-from=" + list_file, "/", store_path});
    return argv;
}

std::vector<base::process::Argv> rsync_argument_runs(const PathList& chunk, const std::string& store_path,
                                                     std::size_t max_bytes) {
    base::process::Argv options;
    for (std::string& item : rsync_argv("", store_path))
        if (!item.starts_with("--files-from=") && item != "--from0")
            options.push_back(std::move(item));
    // rsync_argv ends with the source "/" and the store: the paths take the source's place.
    options.resize(options.size() - 2);
    options.insert(options.end(), {"--no-recursive", "--dirs", "--relative", "--"});
    return common::argument_runs(options, chunk, {store_path}, max_bytes ? max_bytes : common::shared_run_bytes(chunk),
                                 common::hard_link_key);
}

DoBackupFileActor::DoBackupFileActor(const BackupArgs& args)
    : BaseBackupFilesActor(args), all_split_file_list_(BackupArgs::value_or_empty(args.split_file_list)) {}

const std::string& DoBackupFileActor::list_file() const {
    return src_os_type() == UBUNTU ? deb_files_list_ : rpm_files_list_;
}

ActorResult DoBackupFileActor::run() {
    if (do_files_backup())
        return {true, {}};
    do_clean();
    return {};
}

bool DoBackupFileActor::do_files_backup() {
    const std::string store = get_store_path(std::string(COMMON_PEV_CONF_PATH));
    if (store.empty())
        return false;
    log().info("start to do rsync");
    // An interrupt removes the list file as a failure does; the chunks copied so far stay.
    base::interrupt::Cleanup remove_list([this] { do_clean(); });
    const std::size_t chunks = all_split_file_list_.size();
    std::size_t copied = 0;
    std::size_t vanished = 0;
    for (const auto& chunk : all_split_file_list_) {
        if (!copy_chunk(chunk, store))
            return false;
        vanished += common::vanished_paths(chunk);
        ++copied;
        base::progress::show(static_cast<long long>(chunks), static_cast<long long>(copied));
        const int percent = static_cast<int>(100 * (static_cast<double>(copied) / static_cast<double>(chunks)));
        log().info("backup process " + std::to_string(percent) + "%");
    }
    remove_list.release();
    if (vanished > 0)
        log().warning(std::to_string(vanished) + " listed paths vanished during the copy");
    log().info("complete backup stage");
    return true;
}

bool DoBackupFileActor::copy_chunk(const PathList& chunk, const std::string& store) const {
    const std::string& list = list_file();
    do_clean();
    std::string content;
    for (const auto& entry : chunk) {
        content += entry;
        content += '\0';
    }
    base::fs::write_new_file(list, content, BACKUP_FILE_LIST_MODE);
    std::vector<base::process::Argv> runs = rsync_argument_runs(chunk, store);
    if (runs.empty())
        runs.push_back(rsync_argv(list, store));
    return run_copy(std::move(runs));
}

bool DoBackupFileActor::copy_again(const PathList& paths, const std::string& store) const {
    std::vector<base::process::Argv> runs = rsync_argument_runs(paths, store);
    if (!runs.empty())
        return run_copy(std::move(runs));
    const bool copied = copy_chunk(paths, store);
    do_clean();
    if (copied && !all_split_file_list_.empty()) {
        std::string content;
        for (const auto& entry : all_split_file_list_.back()) {
            content += entry;
            content += '\0';
        }
        base::fs::write_new_file(list_file(), content, BACKUP_FILE_LIST_MODE);
    }
    return copied;
}

bool DoBackupFileActor::run_copy(std::vector<base::process::Argv> runs) {
    // The runs of the chunk work side by side, each copying what it can, as one run over the
    // list would; the first failure in their order is the chunk's.
    int status = 0;
    std::string message;
    for (auto& [run_status, run_message] : Command::run_cmds_ret_code_and_msg(runs, common::runs_at_once())) {
        if (run_status != 0 && run_status != RSYNC_WARNING_CODE && (status == 0 || status == RSYNC_WARNING_CODE)) {
            status = run_status;
            message = std::move(run_message);
        } else if (status == 0) {
            status = run_status;
        }
    }
    if (status != 0 && status != RSYNC_WARNING_CODE) {
        log().error("rsync files error, returned " + std::to_string(status) +
                    ", error info was: " + base::text::strip(message));
        return false;
    }
    return true;
}

void DoBackupFileActor::do_clean() const {
    const std::string& path = list_file();
    if (!fs::lexists(path))
        return;
    if (::unlink(path.c_str()) == 0)
        return;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    log().debug("Wait 2s for other processes.");
    if (::unlink(path.c_str()) != 0)
        throw fs::OsError(errno, path);
}

}  // namespace vx::upgrade::backup
