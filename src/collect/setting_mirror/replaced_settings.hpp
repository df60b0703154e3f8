// The host's changed settings files that the policy saved as ".rpmsave" and replaced by the new
// system's own: recorded in the new tree as PATH, one "replaced: ..." line each for the first boot's
// result, and named at the end of pre-upgrade.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::collect::setting_mirror::replaced_settings {

// Where the record lies inside the new tree (and, after the switch, in the running system).
inline constexpr std::string_view PATH = "/opt/pev/replaced_settings";

// True for a settings file that decides remote access: sshd's (with its drop-ins), the network's
// and the firewall's (firewalld, iptables, nftables).
bool decides_remote_access(std::string_view path);

// The record's lines for `replaced` (the paths saved as ".rpmsave" under the new system's
// defaults, as pkgfile_setting::replaced_by_default lists them in the policy file `policy`): first
// how many, with where the list is, then each that decides remote access with its ".rpmsave". A
// path with a line end is counted, not named. None replaced: none.
std::vector<std::string> lines(const std::vector<std::string>& replaced, const std::string& policy);

// Writes lines(...) into `root`'s PATH through a temporary renamed over it; with nothing replaced
// an earlier record goes. Errors are base::fs::OsError.
void write_record(const std::string& root, const std::vector<std::string>& replaced, const std::string& policy);

// The "replaced: ..." lines of `root`'s record (none when there is no record or it cannot be read).
std::vector<std::string> read_record(const std::string& root);

// "; replaced: ..." for each line, for the end of a closing line, or empty.
std::string closing_note(const std::vector<std::string>& record);

}  // namespace vx::collect::setting_mirror::replaced_settings
