// The host's rpm database around an upgrade: the installed names recorded before an upgrade in
// a chroot, the packages that do or do not carry a distribution tag, their removal one by one
// after a confirmation, and the release of systemd, whose last "."-field is the host's tag. The
// queries' argument vectors are common::rpm's, with /bin/rpm.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kiv/model/args.hpp"

namespace vx::kiv {

// Writes the names of all installed packages, one a line, to CHROOT_SOURCE_RPMLIST (anew; 0600):
// 0; 1 after "unknown error: %s, path: %s is a directory" (an old entry there cannot be removed)
// or "get all rpms failed".
int record_origin_rpms();

// rpm -e NAME --nodeps: true on status 0, else "uninstall rpm %s failed" and false.
bool uninstall_rpm(const std::string& rpm_name);

// Whether a package (its full name and its release) may be offered.
using RpmFilter = std::function<bool(const std::string& label, const std::string& release)>;

// The full names of the installed packages whose release's tag (its last "."-field) is exactly
// `dist_value` (with `invert`: is not) and that `keep` (when given) accepts, in the query's
// order: (true, names), with the info line "no remaining rpms need to be removed" when there are
// none. (false, {}) after an error line for an empty `dist_value` or a failed query.
std::pair<bool, std::vector<std::string>> get_remaining_rpms(const std::string& dist_value, bool invert,
                                                             const RpmFilter& keep = {});

// Lists the names that are not blank, asks COMMON_REMOVE_PKGS_CONFIRMED (true without removing
// on anything but yes), removes each, and logs "remove %d remaining rpms done."; false when a
// removal failed. `declined`, when given, tells whether the answer was anything but yes.
bool remove_remaining_rpms(const Args& args, const std::vector<std::string>& rpmlist, bool* declined = nullptr);

// The release of the installed systemd (its first line that is not empty), or "" after "failed
// to get systemd release version".
std::string get_systemd_release();

}  // namespace vx::kiv
