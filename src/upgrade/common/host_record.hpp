// The record of the host as pre-upgrade read it, in the workspace beside its package list
// (.pev_host_record): what the settings' migration read (each file's SHA-256) and the installed
// package set. The upgrade stage and the switch at boot hold the host against it: a host changed
// since (an account added, a setting edited, a package installed or removed) is refused, since the
// new system was laid from the host as it was. The boot library's lib-switch-guard.sh reads the
// same lines: the first "pev-host-record 1", then "file SHA256 PATH" (PATH escaped as the switch's
// journal escapes its paths: \134, \040, \011, \012), then "package NEVRA", sorted.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vx::upgrade::host_record {

inline constexpr std::string_view kName = ".pev_host_record";
inline constexpr std::string_view kHeader = "pev-host-record 1";

// The files and folders whose regular files the migration reads (a folder walked on its own file
// system, links not followed), and the rpm database's package file in each of its formats (the
// boot, without rpm, judges the package set by it).
const std::vector<std::string>& recorded_paths();
const std::vector<std::string>& rpmdb_files();

struct Record {
    // Escaped path -> SHA-256.
    std::map<std::string, std::string> files;
    // NEVRA of every installed package.
    std::set<std::string> packages;
};

// The host below `root` ("/": this one) as it is now; the packages by `rpm -qa` (none when
// `with_packages` is false, or when `root` holds no rpm database folder: /var/lib/rpm or
// /usr/lib/sysimage/rpm). base::fs::OsError when a file cannot be read; std::runtime_error when
// rpm fails.
Record read_host(const std::string& root = "/", bool with_packages = true);

// The record's text, and a record read from text (nothing when it is none: its first line).
std::string text(const Record& record);
std::optional<Record> parse(std::string_view text);

// `record` written into `workspace` (a temporary renamed into place, mode 0600).
void write(const std::string& workspace, const Record& record);

// Why the host below `root` differs from the record in `workspace`, as one line naming the files
// and packages (or the record missing or damaged), or nothing when it is the same; the packages
// are left out when `with_packages` is false.
std::optional<std::string> changes(const std::string& workspace, const std::string& root = "/",
                                   bool with_packages = true);

}  // namespace vx::upgrade::host_record
