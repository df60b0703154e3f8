// The third backup actor: the file list cut into chunks that the copy takes one at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/argument_runs.hpp"
#include "upgrade/backup/backup_args.hpp"
#include "upgrade/common/constant.hpp"

namespace vx::upgrade::backup {

struct ChunkLimits {
    std::int64_t size_kib = SINGLE_BACKUP_FILE_SIZE_LIMIT;
    std::int64_t count = SINGLE_BACKUP_FILE_NUM_LIMIT;
};

struct Chunking {
    ChunkList chunks;
    // One pair per closed chunk, in order: the running size after closing it and the total size
    // of the chunks closed so far (KiB).
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

// Cuts `files` into consecutive, non-empty chunks in list order (a path listed twice is placed
// twice; a path `sizes` lacks counts 0 KiB). A chunk is closed before an entry that would take its
// size past the limit, or its count past the limit; an entry that makes the size exactly the
// limit ends its chunk. An entry larger than the limit closes the pending zero-size entries
// together with itself when the running size is 0, else it opens a chunk that the next entry (or
// the list's end) closes. The size rules go before the count rule, so a chunk closed by a size
// rule may hold one entry more than the count limit. An entry whose non-zero `key` an earlier
// entry has goes into that entry's chunk, past the limits and without closing anything (the
// actor keys by common::hard_link_key: rsync -H links only the names of a file that one copy
// holds).
Chunking split_backup_files(const PathList& files, const SizeMap& sizes, const ChunkLimits& limits = {},
                            const common::RunKey& key = {});

class SplitBackupFileActor : public BaseBackupFilesActor {
  public:
    // Reads backup_file_size and all_file_list.
    explicit SplitBackupFileActor(const BackupArgs& args);

    // (true, {src_os_type, split_file_list}); (false, {}) after "split all backup file error"
    // when there is no file to split.
    ActorResult run() override;

  private:
    SizeMap backup_file_size_dict_;
    PathList all_file_list_;
};

}  // namespace vx::upgrade::backup
