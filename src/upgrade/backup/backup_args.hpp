// What the backup actors hand from one to the next: one record of optional fields, one per key.
// An actor is made from the record its predecessor returned, and the record an actor returns
// replaces the current one whole: a field it does not set is absent for the next actor, and an
// absent field reads empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vx::upgrade::backup {

using PathList = std::vector<std::string>;
// Path (as du printed it) to the KiB it occupies.
using SizeMap = std::unordered_map<std::string, std::int64_t>;
// Consecutive pieces of the file list, in order.
using ChunkList = std::vector<PathList>;

struct BackupArgs {
    std::optional<std::string> src_os_type;
    std::optional<std::string> target_os_dir;
    std::optional<PathList> file_list;
    std::optional<PathList> all_file_list;
    std::optional<SizeMap> backup_file_size;
    std::optional<ChunkList> split_file_list;

    // The value of a field, or the empty one when it is absent.
    template <class T>
    static T value_or_empty(const std::optional<T>& field) {
        return field ? *field : T{};
    }
};

// What an actor's run() gives back: whether its step succeeded and, after a success, the record
// for the next actor (after a failure it is never read).
struct ActorResult {
    bool ok = false;
    BackupArgs args;
};

// The base of the four actors: the source system type and the target tree's root folder, both
// from the record the actor is made from (empty when absent).
class BaseBackupFilesActor {
  public:
    explicit BaseBackupFilesActor(const BackupArgs& args)
        : src_os_type_(BackupArgs::value_or_empty(args.src_os_type)),
          target_os_dir_(BackupArgs::value_or_empty(args.target_os_dir)) {}
    virtual ~BaseBackupFilesActor() = default;
    BaseBackupFilesActor(const BaseBackupFilesActor&) = delete;
    BaseBackupFilesActor& operator=(const BaseBackupFilesActor&) = delete;

    // The actor's step, run once.
    virtual ActorResult run() = 0;

    const std::string& src_os_type() const noexcept { return src_os_type_; }
    const std::string& target_os_dir() const noexcept { return target_os_dir_; }

  private:
    std::string src_os_type_;
    std::string target_os_dir_;
};

}  // namespace vx::upgrade::backup
