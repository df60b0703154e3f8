// The reserve chain: the package-database copy into the new tree, the purge of the removed
// packages from that copy, the reserved packages' own files, and the sequence that runs the three
// in this order and stops at the first false.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "upgrade/prior_uplift/keep_bundle/mirror_safekeep_store_agent.hpp"

namespace vx::upgrade::prior_uplift::keep_bundle {

inline constexpr std::string_view RPM_DATABASE_DIR = "/var/lib/rpm/";
inline constexpr std::string_view RPM_DATABASE_RELATIVE_DIR = "var/lib/rpm/";
// Erased packages between two progress lines of the purge.
inline constexpr std::size_t INTERVAL_THRESHOLD = 50;

// "/var/lib/rpm/" into <target_os_dir>/var/lib/rpm/ (made when missing) by one rsync run, merged
// into what is there; 0 and 24 succeed.
class RsyncDatabaseFilesActor : public BaseRsyncDatabaseActor {
  public:
    using BaseRsyncDatabaseActor::BaseRsyncDatabaseActor;
    bool run() override;
};

// One `rpm --root=<target_os_dir> -e --justdb --nodeps -- <entry>` per removed package, in order;
// "<N> packages have been purged." after every 50th; false at the first failure.
class PurgeAllExceptReservedPackagesActor : public BaseRsyncDatabaseActor {
  public:
    using BaseRsyncDatabaseActor::BaseRsyncDatabaseActor;
    bool run() override;
};

// Every reserved package's files (`rpm -ql -- <name>`) and the links on the way to them into
// sync_files_dir; what lies under /bin, /sbin, /lib64 and /lib goes to usr/bin, usr/sbin,
// usr/lib64 and usr/lib there.
class RsyncReservedPackageFilesActor : public BaseRsyncDatabaseActor {
  public:
    using BaseRsyncDatabaseActor::BaseRsyncDatabaseActor;
    bool run() override;

    bool _rsync_package_files(const std::string& files);
    std::set<std::string> _get_all_rsync_files(const std::string& files) const;
    // The links on the way to `path` (each read one step) and its path under them: for /a/b/c.txt
    // with /a -> /aa and /aa/b -> bb: /a, /aa/b, /aa/bb/c.txt. The last part is never resolved.
    static std::vector<std::string> _get_split_files(const std::string& path);
};

class ReservePackageActor {
  public:
    ReservePackageActor() = delete;
    static bool run(const ReserveArgs& kwargs);
};

}  // namespace vx::upgrade::prior_uplift::keep_bundle
