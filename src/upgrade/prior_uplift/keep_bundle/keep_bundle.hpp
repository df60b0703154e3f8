// The reserve chain: the package-database copy into the new tree, the purge of the removed
// packages from that copy, the reserved packages' own files, and the sequence that runs the three
// in this order and stops at the first false.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "upgrade/prior_uplift/keep_bundle/mirror_safekeep_store_agent.hpp"

namespace vx::upgrade::prior_uplift::keep_bundle {

inline constexpr std::string_view RPM_DATABASE_DIR = "/var/lib/rpm/";
inline constexpr std::string_view RPM_DATABASE_RELATIVE_DIR = "var/lib/rpm/";
// The copy of the new tree's database that the purge erases, beside it (var/lib/rpm.purge).
inline constexpr std::string_view PURGE_COPY_SUFFIX = ".purge";
// Erased packages between two progress lines of the purge.
inline constexpr std::size_t INTERVAL_THRESHOLD = 50;

// "/var/lib/rpm/" into <target_os_dir>/var/lib/rpm/ (made when missing) by one rsync run, merged
// into what is there; 0 and 24 succeed.
class RsyncDatabaseFilesActor : public BaseRsyncDatabaseActor {
  public:
    using BaseRsyncDatabaseActor::BaseRsyncDatabaseActor;
    bool run() override;
};

// The removed packages leave the new tree's database as one
// `rpm --root=<target_os_dir> -e --justdb --nodeps -- <entry>` per package in order would make
// them leave: "<N> packages have been purged." after every 50th; at the first package that
// cannot be erased its error line, false, and the packages after it stay.
class PurgeAllExceptReservedPackagesActor : public BaseRsyncDatabaseActor {
  public:
    using BaseRsyncDatabaseActor::BaseRsyncDatabaseActor;
    bool run() override;

  private:
    // Erases every removed package in one transaction on a copy of the database
    // (<target_os_dir>/var/lib/rpm copied to var/lib/rpm.purge, erased with
    // `rpm --root=<target_os_dir> --dbpath=/var/lib/rpm.purge -e --justdb --nodeps -- <entries>`,
    // flushed), which then changes places with the database in one renameat2(RENAME_EXCHANGE); the
    // copy goes afterwards, and an interrupt removes only the copy. False when the transaction or
    // the exchange fails (the database untouched), as when there is no such folder: then each
    // package runs its own erase. What an interrupted purge left is mended first
    // (repair_interrupted_purge). std::filesystem::filesystem_error when that cannot be done.
    bool erase_in_one_transaction() const;
    // The database folder `db` after a purge that was stopped: when it is missing (an earlier purge
    // that erased in place, stopped between its renames), the first folder of db.before-purge,
    // db.purge and db.failed-purge takes its place; then, the database being there and whole,
    // those three names are removed.
    static void repair_interrupted_purge(const std::string& db);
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
