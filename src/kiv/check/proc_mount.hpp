// The mount table and the image mount point of the new-image check. FileData reads
// line-oriented text into records of white-space separated fields (blank and "#" lines
// skipped); ProcMount reads /proc/self/mounts and checks, mounts, unmounts (recursively) and
// clears a mount point. The mount point lies in world-writable /tmp, so it is only ever looked
// at without following links: a link, anything but a folder and a folder that is not the
// command's own (root's) are refused and left as they are, and clearing removes only a folder
// that the unmount has left empty.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace vx::kiv {

class FileData {
  public:
    using Record = std::vector<std::string>;

    FileData() { clear(); }

    void clear() { data.clear(); }
    // Appends the records of the stream's remaining lines.
    void read_valid_lines(std::istream& file_name);
    // A copy of `data` after appending the file's records; empty after "path %s isn't readable" (nothing
    // opened or created) or "read data from %s failed: %s".
    std::vector<Record> read(const std::string& path);

    std::vector<Record> data;
};

class ProcMount : public FileData {
  public:
    std::vector<Record> read_file() { return read("/proc/self/mounts"); }
    // Some record's second field is `path`, compared as text ("find mountd: %s" / "%s not
    // mounted" at debug level).
    bool find_dev(const std::string& path) const;

    // What lies at `path`, links not followed: nothing, or a folder of the command's own user,
    // else false after "iso mount point %s is a link or not a folder" or "iso mount point %s is
    // not owned by root".
    static bool is_safe_mount_point(const std::string& path);
    // An empty folder, or a missing one made now (parents too): true. A folder with entries:
    // false. Only for a path that is_safe_mount_point accepts; base::fs::OsError when the folder
    // cannot be listed or made.
    static bool check_mount_point(const std::string& path);
    // /usr/bin/mount DEVICE PATH, output dropped: "mount %s done"; false after "mount dev %s on %s
    // returned %d" or "mount %s failed: %s".
    static bool mount_dev(const std::string& device, const std::string& path);
    // /usr/bin/umount -R PATH: "umount %s done"; false after "umount %s returned %d" or "umount
    // %s failed: %s".
    static bool unmount_dev(const std::string& path);
    // unmount_dev, then the emptied folder removed: false after "umount path %s error" (nothing
    // removed) or "remove %s failed: %s" (something stayed in it).
    bool clear_dir(const std::string& path) const;
};

}  // namespace vx::kiv
