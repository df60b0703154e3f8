// The upgrade stages' shared functions: the modes of the stage log around a stage, one item of
// an INI file, the readers of /etc/pev/pev.conf, small text-file readers and the boot-loader
// entry editors over /usr/sbin/grubby. The path tests they use are base::fs::is_file_readable,
// is_dir_depth_legal and is_sub_directory.
//
// Readers refuse a bad value with one error line in the stage log and an empty result; none
// raises for a missing file or a failing command. A file that the INI reader refuses (a parse
// error, a bad "%", text that is not UTF-8) reaches the caller as base::ini::Error or
// base::ini::DecodeError.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ini_keys.hpp"
#include "upgrade/common/constant.hpp"

namespace vx::upgrade {

// Key -> value in the order keys were first read.
using TextMap = nlohmann::ordered_map<std::string, std::string>;

// ---- the stage log around one stage (base::fs::OsError when the mode cannot be set)

// The stage log file, when it exists, becomes 0640 / 0440; a missing one is not created.
void log_file_init();
void log_file_recover();

// ---- one item of an INI file

// The value of `option` in section `item` of the INI file at `path` (configparser's rules), or ""
// after the debug line "section %s not exist" / "option %s not exist". The file is opened
// read-only with the create flag: a missing file in an existing folder is created empty (0600
// less the umask). A file that cannot be opened or read gives "" after the error line "file %s
// not found".
std::string _get_item_value(const std::string& path, const std::string& item, const std::string& option);
// The same for a key of pev.conf's list (upgrade/common/pev_conf.hpp), through which every reader
// of that file asks.
std::string _get_item_value(const std::string& path, const base::ini::Key& key);

// ---- text files

// The lines of `filepath` ("\r\n" and "\r" read as "\n") with their line ends, without those
// that are empty or a bare "\n". base::process::DecodeError for text that is not UTF-8.
std::vector<std::string> _read_file_lines_to_list(std::istream& filepath);
// The same for the file at `filepath`: empty after an error line when it is missing ("read file
// error, path %s not exist"), no regular file ("... is not file") or cannot be read or decoded
// ("read data from %s failed: %s").
std::vector<std::string> _read_file_to_list(const std::string& filepath);

// key=value lines: lines that are empty or begin with "#" or "[" carry nothing, nor does a line
// without `delim`; the key is the text before the first `delim` as written, the value the text up
// to a second one without "\n"; a later line of a key wins. std::invalid_argument for an empty
// `delim`, base::process::DecodeError for text that is not UTF-8.
TextMap _read_file_lines_to_dict(std::istream& filepath, const std::string& delim);
// The same for the file at `filename`, empty after an error line as _read_file_to_list.
TextMap _read_file_to_dict(const std::string& filename, const std::string& delim);

// The value of `keyname` (exact) in the key=value file at `path`: a value holding a double quote
// gives the text between its first two (or from the only one to the end); another value is read
// as the shell reads it (ID=centos gives centos). "ID" "rhel" reads "redhat". "" after "read %s to
// dict error" (nothing read) or "file %s can't find the key %s" (key absent, unbalanced quote).
std::string get_key_value_from_file(const std::string& path, const std::string& keyname);

// The file as printed by `cat` (the stage runner's defaults), stripped and split at "\n"; an
// empty list when the path does not exist.
std::vector<std::string> get_content_by_cat(const std::string& file_path);

// The file-system types (third field) of the fstab entries, "swap" left out, each once, sorted;
// a line of fewer than three fields names none. Empty after "get file of fstab value error"
// when the file gives no line.
std::vector<std::string> get_all_filesystem_type(const std::string& fstab = std::string(COMMON_FSTAB_PATH));

// ---- readers of the stage configuration (callers pass COMMON_PEV_CONF_PATH)

// store_path of [backup]: an existing absolute folder, normalised; "" when refused. Refused as
// well: "/", a default backup folder itself and any path under a top-level folder whose name
// begins with one of FORBIDDEN_STORE_PATH ("store path can't be in backup dir").
std::string get_store_path(const std::string& kiv_conf);

// Whether the store path of the configuration holds a whole backup (its completion record,
// base::backup_record) in a store that root alone can change (base::store_owner) and that no other
// run holds (base::store_lock; this run holds it from then on): false after get_store_path's error
// line, the refusal line of a store that another user owns or can write or that another run
// holds, or that of a store without the record. Stages that rely on a backup ask it before they change
// anything.
bool store_holds_whole_backup(const std::string& pev_conf);

// exclude_dir of [backup]: each item absolute, existing, canonical, at most 20 levels deep and
// not below FORBIDDEN_EXCLUDE_PATH; empty when the item is missing or empty. No value (the
// failure marker) when an item is refused.
std::optional<std::vector<std::string>> get_exclude_directory(const std::string& kiv_conf);

// backup_dir of [backup]: each item existing and absolute, normalised (links kept), and every
// entry of DEFAULT_BACK_UP_DIR that is no symbolic link here among them; empty when refused.
std::vector<std::string> get_back_up_directory(const std::string& kiv_conf);

// workspace of [workspace], absolute, normalised without any existence test; "" when refused
// ("workspace can't be null: " and workspace_unset_cause for an empty or missing value).
std::string get_work_space_from_pev_conf(const std::string& pev_conf);
// Why pev_conf names no workspace, naming the file, the key and its value, and what to set:
// "[workspace] workspace in FILE is empty or missing; set it to an absolute folder below ...",
// "[workspace] workspace = VALUE in FILE is not an absolute path; ..." or "FILE cannot be read, ...".
std::string workspace_unset_cause(const std::string& pev_conf);
// target_os_name of [workspace], stripped; "" when refused.
std::string get_target_os_name_from_pev_conf(const std::string& pev_conf);

// (NAME, VERSION) of the release file read through `cat`; two empty texts without the file.
std::pair<std::string, std::string> get_os_name_from_etc_os_release(
    const std::string& os_release = std::string(COMMON_OS_RELEASE_PATH));

// ---- boot-loader entries

// "/boot/efi/EFI/<ID>/grub.cfg" on an EFI host (/sys/firmware/efi/efivars/ exists), else
// "/boot/grub2/grub.cfg"; "" after an error line when it is missing or not readable.
std::string get_grub_config_file_path();
// `uname -r` stripped; "" when it fails.
std::string get_kernel_name();
// True only when an entry of /boot/vmlinuz-<initrd_name> exists and removing it failed.
bool remove_kernel_entry(const std::string& grub_cfg_path, const std::string& initrd_name);
// Removes each token of /proc/cmdline that begins with "console" or "quiet" from the entry, one
// grubby run per token (--remove-args="<token>", the quotes part of the argument); true when
// every run succeeded or none was needed, false at the first failure.
bool remove_grub_cfg_args(const std::string& grub_cfg_path, const std::string& initrd_name);
// The same; with `is_efi` the vector holds "--grub" before the removal argument.
bool remove_grub_cfg_args_for_centos6(bool is_efi, const std::string& grub_cfg_path, const std::string& initrd_name);

}  // namespace vx::upgrade
