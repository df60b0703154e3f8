// The pre-rollback stage: with a complete backup whose store holds data, and a running system
// newer than the backed-up one (or --force), the rollback initramfs and its default boot entry,
// then the reboot question.
#pragma once

#include <string>

#include "kiv/model/args.hpp"

namespace vx::kiv {

class Rollback {
  public:
    // True when `store_path` is not empty and names a folder with at least one entry.
    static bool check_rollback_store_path(const std::string& store_path);
    // dracut and the kernel copy with both markers, the old entry of /boot/vmlinuz-rollback
    // replaced by a default one carrying "rd.break" "lumaro.rollback", console and quiet settings
    // removed, console=tty0 on aarch64, the flush.
    static bool make_initramfs_for_rollback(const Args& args);
    // The stage. The backup flag, then the store's completion record, asked first
    // (backup_marked_whole); a version check that cannot be made fails it, naming --force; an
    // equal or older running system needs no rollback (true, nothing built).
    bool do_rollback(const Args& args);
};

// The running system's version (/etc/<ID>-latest, ID of /etc/os-release) against the backup's in
// the store `path` (<path>/etc/<ID>-latest, ID of the saved os-release, else the running one):
// a COMPARE_* code.
int check_rollback_ver(const std::string& path);

// The version in the file `filepath` on its first line holding "<first five of os_id>version"
// and a "=": the text between the first and second "=", line feeds removed; "" when the file is
// not readable or has no such line.
std::string get_os_version_from_path(const std::string& filepath, const std::string& os_id);

}  // namespace vx::kiv
