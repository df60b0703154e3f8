// The first actor of the upgrade stage on SUSE 11 and CentOS 6: takes the target kernel and
// initramfs of the library folder /opt/pev/initramfs_lib/<machine>/<LEGACY|UEFI>, unpacks the
// image into a private work folder there (file, zcat | cpio -idm), adds the pev scripts and the
// upgrade service (usr/bin/pev 0500, opt/pev/..., upgrade.service wanted by
// initrd-root-fs.target), measures the tree (du -sk) and packs it again (find . | cpio -H newc
// -o | gzip) into temp_initrd_<uuid4> beside the library files (0660 less the umask). When the
// new image and the kernel fit into /boot and the unpacked tree into 0.8 x MemTotal, both land
// whole in /boot (copied beside, then renamed) under the library names, which go into the record
// as initrd_name and vmlinuz_name.
//
// The library folder must hold exactly one entry beginning with "vmlinuz" and one beginning with
// "initramfs"; more are refused. The work folder and the temporary image never outlive the run,
// whatever its end (an interrupt included); /boot and the library are changed only by the two
// final renames. The process's working folder and umask are never changed: the programs get the
// work folder as theirs. Failed file operations and a pipeline's time-out leave run() as errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "upgrade/perform_uplift/base_upgrade_actor.hpp"

namespace vx::upgrade::perform_uplift {

// The two library files of one run.
struct LibraryFiles {
    std::string initrd_path;
    std::string vmlinuz_path;

    bool operator==(const LibraryFiles&) const = default;
};

class RebuildInitramfsActor : public BaseUpgradeActor {
  public:
    // Keeps `kwargs` by reference; reads target_os_name ("" when absent).
    explicit RebuildInitramfsActor(UpgradeArgs& kwargs);

    // Whether an unpacked tree of `size_kib` fits into 0.8 x `mem_total_kib` (equal passes).
    static bool within_memory_limit(std::int64_t size_kib, std::int64_t mem_total_kib);
    // The MemTotal figure (KiB) at the start of `meminfo_line`, as "MemTotal:<blanks><digits>".
    static std::optional<std::int64_t> read_mem_total(const std::string& meminfo_line);

    // True when the image and the kernel together stay below the free space of /boot and the
    // unpacked size fits into the memory limit; else false after an error line.
    static bool _initrd_vmlinuz_check(const std::string& initrd_path, const std::string& vmlinuz_path,
                                      std::int64_t decompress_dir_size);
    // Unpacks the gzip cpio image at `initrd_path` into the folder `decompress_dir`; false after an
    // error line when file fails, the image is no gzip data or the extraction fails.
    static bool _decompress_initrd(const std::string& initrd_path, const std::string& decompress_dir);
    // Places the pev scripts, usr/bin/pev and upgrade.service with its wants link in the unpacked
    // tree; every path is taken inside the tree (its links resolved below it, never on the host).
    // False after "copy scripts to initrd failed,error info is: %s"; the three folders of
    // opt/pev and usr/lib/systemd/system that cannot be made raise base::fs::OsError.
    static bool _copy_scripts_to_initrd(const std::string& decompress_dir);
    // (true, KiB the folder occupies per du -sk) or (false, 0) after an error line.
    static std::pair<bool, std::int64_t> _account_decompress_dir_size(const std::string& decompress_dir);

    // (true, kwargs) once the image and the kernel are in /boot; else (false, kwargs) after the
    // failing step's lines (initrd_name and vmlinuz_name are set once the library files are
    // chosen).
    UpgradeActorResult run();

    // The library files; no value after the error lines.
    std::optional<LibraryFiles> _initrd_path_init();
    // The entries of `names` (as the library folder `dir` lists them) beginning with "vmlinuz"
    // and "initramfs"; no value after an error line when one is missing or there are more than
    // one of a kind.
    static std::optional<LibraryFiles> choose_library_files(const std::string& dir,
                                                            const std::vector<std::string>& names);

    // Adds the scripts, measures and packs `decompress_dir` into `temp_initrd_path`: (true, KiB
    // measured after the scripts were added) or (false, 0) after the error lines.
    std::pair<bool, std::int64_t> _compress_initrd(const std::string& decompress_dir,
                                                   const std::string& temp_initrd_path);

    UpgradeArgs& kwargs;
    std::string target_os_name;
};

}  // namespace vx::upgrade::perform_uplift
