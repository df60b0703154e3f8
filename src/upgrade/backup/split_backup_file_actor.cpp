#include "upgrade/backup/split_backup_file_actor.hpp"

#include <cstddef>

#include "upgrade/logger/log.hpp"

namespace vx::upgrade::backup {

Chunking split_backup_files(const PathList& files, const SizeMap& sizes, const ChunkLimits& limits) {
    Chunking result;
    std::size_t left = 0;
    std::int64_t running = 0;  // KiB of the open chunk
    std::int64_t count = 0;    // entries of the open chunk
    std::int64_t closed = 0;   // KiB of the chunks closed so far
    auto close = [&](std::size_t end, std::int64_t shown) {
        result.chunks.emplace_back(files.begin() + static_cast<std::ptrdiff_t>(left),
                                   files.begin() + static_cast<std::ptrdiff_t>(end));
        result.progress.emplace_back(shown, closed);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto found = sizes.find(files[i]);
        const std::int64_t size = found == sizes.end() ? 0 : found->second;
        if (running + size > limits.size_kib && running == 0) {
            closed += size;
            close(i + 1, 0);
            count = 0;
            left = i + 1;
        } else if (running + size > limits.size_kib) {
            closed += running;
            close(i, size);
            running = size;
            count = 1;
            left = i;
        } else if (running + size == limits.size_kib) {
            closed += running + size;
            close(i + 1, 0);
            running = 0;
            count = 0;
            left = i + 1;
        } else if (count + 1 > limits.count) {
            closed += running;
            close(i, running);
            running = size;
            count = 1;
            left = i;
        } else {
            running += size;
            ++count;
        }
    }
    if (left < files.size()) {
        closed += running;
        close(files.size(), running);
    }
    return result;
}

SplitBackupFileActor::SplitBackupFileActor(const BackupArgs& args)
    : BaseBackupFilesActor(args),
      backup_file_size_dict_(BackupArgs::value_or_empty(args.backup_file_size)),
      all_file_list_(BackupArgs::value_or_empty(args.all_file_list)) {}

ActorResult SplitBackupFileActor::run() {
    log().info("start to split all backup file");
    Chunking split = split_backup_files(all_file_list_, backup_file_size_dict_);
    for (const auto& [current, total] : split.progress) {
        log().debug("current_backup_file_size:" + std::to_string(current));
        log().debug("all_backup_file_size:" + std::to_string(total));
    }
    if (split.chunks.empty()) {
        log().error("split all backup file error");
        return {};
    }
    log().info("split all backup file done");
    BackupArgs next;
    next.src_os_type = src_os_type();
    next.split_file_list = std::move(split.chunks);
    return {true, std::move(next)};
}

}  // namespace vx::upgrade::backup
