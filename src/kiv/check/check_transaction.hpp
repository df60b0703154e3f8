// The test transaction of the upgrade: the package manager's argument list from kiv.conf
// (distro_sync, save_rpm), handed to the library by a small script that the host's system
// Python runs (the library lives in that Python alone). The script configures, resolves with
// erasing allowed, downloads what would be installed and runs the rpm check and a test run under
// the rpm database lock; its messages are logged here in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::kiv {

inline constexpr std::string_view TRANSACTION_SCRIPT = "/usr/lib/Velantrimox-upgrade/kiv/check/check_transaction.py";

// "upgrade" (or "distro-sync" for a distro_sync of True, true or TRUE), "--allowerasing",
// "--skip-broken", "-y", and with save_rpm "-x" and its names (split at "," and ";", each
// trimmed) joined by blanks between double quotes. Empty after "unsupport value in distro_sync"
// for a distro_sync that is neither true nor false in those spellings.
std::vector<std::string> get_upgrade_cmd(const std::string& kiv_conf = "");

// The arguments as the library gets them: the quoted "-x" value becomes one "-x" NAME pair per
// name, without quotes (the library would split the joined value at blanks and keep the quotes
// on its first and last name).
std::vector<std::string> library_args(const std::vector<std::string>& upgrade_cmd);

// "Running transaction check", then the script: true when the test transaction passed, false
// for an empty argument list or a refusal of the library (its messages logged). A script that
// cannot start (base::process::StartError) and a failure the script does not handle
// (std::runtime_error with its description) reach the caller.
bool get_transaction(const std::string& kiv_conf = "", const std::string& python = "",
                     const std::string& script = std::string(TRANSACTION_SCRIPT));

}  // namespace vx::kiv
