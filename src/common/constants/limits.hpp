// Time limits, in seconds, of the outside programs the checks run. Each names one purpose; two
// purposes keep two names even where the seconds agree. A runner's own default stays with the
// runner (CommandExecutor::kDefaultTimeout, ExecuteCmd::kDefaultTimeout).
#pragma once

namespace vx::common {

// ---- the upgrade check
// depsat_doc_clash, the file-conflict analysis of the target packages.
inline constexpr double DOC_CLASH_TIME_LIMIT = 600;

// ---- environment checks before the upgrade
// A quick look at the host: its mounts and file systems ("df -h -P", "mount", "mountpoint -q",
// "lsblk"), a system file ("cat /etc/fstab", the grub defaults) or a /sys listing.
inline constexpr double HOST_QUERY_TIME_LIMIT = 30;
// "df -kP <folder>": the free space of a folder.
inline constexpr double DF_TIME_LIMIT = 15;
// "du -sk <folder>": the space the backup folders take.
inline constexpr double DU_TIME_LIMIT = 300;
// "rpm -q <name>": whether a package is installed.
inline constexpr double RPM_QUERY_TIME_LIMIT = 15;
// "yum makecache" against the repository under test.
inline constexpr double YUM_MAKECACHE_TIME_LIMIT = 300;

// ---- environment checks after the upgrade
// A reading of the upgraded host's state: usage figures, addresses, a log search.
inline constexpr double UPGRADED_HOST_QUERY_TIME_LIMIT = 10;
// "arping -D" on one address of one device (three probes, three seconds each).
inline constexpr double ARPING_TIME_LIMIT = 50;
// One smoke-test script.
inline constexpr double SMOKE_TEST_TIME_LIMIT = 300;

}  // namespace vx::common
