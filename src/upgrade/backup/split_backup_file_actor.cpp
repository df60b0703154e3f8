/*
 * Cuts the backup's file list into chunks in one pass, without looking back except to keep the
 * names of one file together. Each entry either joins the open chunk or closes one, and a map
 * remembers in which chunk a key landed, so that a later name can follow it even into a closed
 * chunk. The actor feeds in the sizes and the list from its arguments, logs the recorded progress
 * and hands the chunks on.
 */
#include "upgrade/backup/split_backup_file_actor.hpp"

#include <cstddef>
#include <unordered_map>

#include "upgrade/logger/log.hpp"

namespace vx::upgrade::backup {

Chunking split_backup_files(const PathList& files, const SizeMap& sizes, const ChunkLimits& limits,
                            const common::RunKey& key) {
    Chunking result;
    PathList open;             // entries of the open chunk
    std::int64_t running = 0;  // KiB of the open chunk
    std::int64_t count = 0;    // entries of the open chunk
    std::int64_t closed = 0;   // KiB of the chunks closed so far
    // The chunk that holds a key's names; result.chunks.size() while that is the open one.
    std::unordered_map<std::uint64_t, std::size_t> chunk_of;
    // Records the total as it stands, so a caller adds the chunk's size to `closed` first and sets
    // the running size and count afterwards. The clear gives the moved-from list a known empty
    // state.
    auto close = [&](std::int64_t shown) {
        result.chunks.push_back(std::move(open));
        open.clear();
        result.progress.emplace_back(shown, closed);
    };
    for (const std::string& file : files) {
        auto found = sizes.find(file);
        const std::int64_t size = found == sizes.end() ? 0 : found->second;
        // Key 0 means that the entry has no partner to stay with; it is neither looked up nor
        // remembered.
        const std::uint64_t k = key ? key(file) : 0;
        if (const auto held = k != 0 ? chunk_of.find(k) : chunk_of.end(); held != chunk_of.end()) {
            // Another name of a file placed before: in that chunk, whatever the limits say.
            if (held->second < result.chunks.size()) {
                result.chunks[held->second].push_back(file);
                // No progress pair is added for a late name; its size shows up in the total of the
                // next chunk to close.
                closed += size;
            } else {
                open.push_back(file);
                running += size;
                ++count;
            }
            continue;
        }
        // The open chunk's future index: chunks are only appended, so the number of closed ones is
        // the place it will take.
        std::size_t landed = result.chunks.size();
        // With a limit of 100 KiB, entries of 60, 50, 50 and 120 give three chunks: 50 does not
        // fit beside 60 and closes it, the next 50 fills the second chunk exactly, and 120 meets a
        // running size of 0 and is closed alone.
        if (running + size > limits.size_kib && running == 0) {
            closed += size;
            open.push_back(file);
            close(0);
            count = 0;
            landed = result.chunks.size() - 1;
        } else if (running + size > limits.size_kib) {
            closed += running;
            close(size);
            open.push_back(file);
            running = size;
            count = 1;
            landed = result.chunks.size();
        } else if (running + size == limits.size_kib) {
            closed += running + size;
            open.push_back(file);
            close(0);
            running = 0;
            count = 0;
            landed = result.chunks.size() - 1;
        } else if (count + 1 > limits.count) {
            // With a count limit of 2, the third entry arrives at count 2, closes the chunk and
            // starts the next one with count 1.
            closed += running;
            close(running);
            open.push_back(file);
            running = size;
            count = 1;
            landed = result.chunks.size();
        } else {
            open.push_back(file);
            running += size;
            ++count;
        }
        if (k != 0)
            chunk_of.emplace(k, landed);
    }
    // Tests the entries, not the size: a last chunk made of zero-size entries must not get lost.
    if (!open.empty()) {
        closed += running;
        close(running);
    }
    return result;
}

SplitBackupFileActor::SplitBackupFileActor(const BackupArgs& args)
    : BaseBackupFilesActor(args),
      backup_file_size_dict_(BackupArgs::value_or_empty(args.backup_file_size)),
      all_file_list_(BackupArgs::value_or_empty(args.all_file_list)) {}

ActorResult SplitBackupFileActor::run() {
    log().info("start to split all backup file");
    Chunking split = split_backup_files(all_file_list_, backup_file_size_dict_, {}, common::hard_link_key);
    for (const auto& [current, total] : split.progress) {
        log().debug("current_backup_file_size:" + std::to_string(current));
        log().debug("all_backup_file_size:" + std::to_string(total));
    }
    // Every entry ends up in some chunk, so this is reached only with an empty list.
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
