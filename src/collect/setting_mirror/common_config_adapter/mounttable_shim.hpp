// The mount table of the new system tree: the backup's etc/fstab copied over the new tree's, or,
// when the configuration-sync settings say so, the two tables merged entry by entry (keyed by the
// device field; the old system's entry wins). In the merge the running host's blkid listing tells
// which device path a tag (UUID=, LABEL=, PARTUUID=, PARTLABEL=) names, so that a mount named one way
// in one table and another way in the other is written once, with the old line.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.hpp"
#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"

namespace vx::collect::setting_mirror::common_adapter {

// The settings file of the configuration sync (below host_root()), its section, and the key of the
// copy-or-merge choice of the mount table.
inline constexpr std::string_view CONFIG_SYNC_SETTINGS = "/etc/Velantrimox/config/config_sync.conf";
inline constexpr std::string_view CONFIG_SYNC_SECTION = "config_sync";
inline constexpr std::string_view DIRECT_COPY_FSTAB_KEY = "direct_copy_fstab";

// DIRECT_COPY_FSTAB: true (copy) unless the settings file sets the key to a false value. A
// settings file that cannot be parsed, or a value that is no truth value, throws; the message names
// the file (a parse error in configparser's words, a bad value cut for the log).
bool DIRECT_COPY_FSTAB();

struct FstabEntry {
    std::string mount_point;
    std::string file_system;
    std::string parameters;
    std::string dump;
    std::string fsck;
};

struct DeviceMaps {
    // device path to its tags ("UUID=...", "LABEL=...", ...), and each tag to its device path.
    std::map<std::string, std::vector<std::string>> device_mapping;
    std::map<std::string, std::string> uuid_mapping;
};

class FstabAdapter : public BaseConfigAdapter {
  public:
    FstabAdapter(const std::string& target_os, const std::string& backup_dir);
    // Copies or merges (see the header comment); a line that cannot be read as an entry throws
    // before anything is written.
    void run() override;

    // Mount key to entry, the later line of a key winning. The key of a block device (a /dev/ path
    // or a UUID=, LABEL=, PARTUUID= or PARTLABEL= tag) is its device text; any other source
    // (tmpfs, none, a bind or network source) can be mounted at several places, so its key is the
    // source and the mount point joined by a tab. Fields are split at runs of blanks and tabs;
    // comment ("#" first) and blank lines are skipped; missing dump and pass read "0". A line
    // with fewer than four fields throws std::runtime_error naming it.
    static base::OrderedMap<FstabEntry> _split_fstab(const std::vector<std::string>& contents);
    // The device text (first field) of a mount key.
    static std::string device_of_key(const std::string& key);
    static bool is_block_device(std::string_view device);
    // Appends the line of `device`: the six fields joined by four blanks, ended by a line feed.
    static void _compose_fstab(std::vector<std::string>& write_lines, const std::string& device,
                               const FstabEntry& entry);
    // The maps of the running host's `blkid` listing; empty when blkid gives nothing.
    static DeviceMaps _get_device_uuid_mapping();
    // The maps of one blkid listing: every identifying tag of each line.
    static DeviceMaps parse_blkid(std::string_view output);

    const std::string target_os;
    const std::string backup_dir;
    const std::string fstab = "etc/fstab";
};

}  // namespace vx::collect::setting_mirror::common_adapter
