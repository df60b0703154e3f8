// The extended attributes and ACLs that a backup's copy (rsync -aHAXS) writes into its store,
// judged before the store is touched: a store whose file system cannot hold a host file's set
// (an ext4 gives a file's attributes its inode's spare room and one block) would fail the copy
// after the earlier backup was emptied.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/store_copy.hpp"

namespace vx::common {

// The options by which both backups' copies leave out XFS's own names of its ACLs
// (trusted.SGI_ACL_FILE, trusted.SGI_ACL_DEFAULT, which XFS shows root beside the system.posix_acl_*
// names): the ACLs travel as ACLs (-A), and those names written onto another file system would be
// attributes of their own. The system namespace stays out, as rsync -X leaves it by default.
const std::vector<std::string>& rsync_xattr_filters();

// Whether `name` is an attribute the copy carries as it stands (neither XFS's ACL names nor, since
// they travel as ACLs, the system namespace's).
bool carried_attribute(const std::string& name);

class HostAttributes {
  public:
    // Looks at the attributes of the listed `path` itself (llistxattr: a link's own) and ranks its
    // set by what each kind of store spends on it (AttrSet: ext4's entries, XFS's, tmpfs's, their
    // bytes) and by its ACLs: the few sets that cost a store most of each measure are kept.
    void add(const std::string& path);

    // Nothing when an unnamed file in the folder open at `store_fd` (O_TMPFILE: nothing shows in
    // it) takes each kept set; else the refusal naming the host file of the first that it does not
    // ("the extended attributes and ACLs of PATH (N bytes) cannot be written in the store path
    // STORE (NAME: reason); nothing was changed: ..." with the way on).
    std::optional<std::string> refusal(int store_fd, const std::string& store) const;

  private:
    struct Ranked {
        std::string path;
        AttrSet set;
        std::uint64_t acl = 0;
        std::uint64_t bytes = 0;  // the names and values as the host holds them, which a refusal names
    };
    // The measures a set is ranked by, and how many of the costliest sets each keeps.
    static constexpr std::size_t kMeasures = 5;
    static constexpr std::size_t kKept = 3;
    static std::uint64_t measure(const Ranked& ranked, std::size_t which);
    std::vector<Ranked> ranked_[kMeasures];
};

// Nothing when the folder open at `store_fd` takes the longest listed file (an unnamed file made
// that long by ftruncate(2), closed at once) and the longest listed link's target (a link of that
// length made there and removed at once, under a name the store's record temporaries have, the
// folder's times put back); else the refusal naming the host path, with the way on. A store where
// they cannot be tried is not judged here.
std::optional<std::string> limits_refusal(const Longest& link, const Longest& file, int store_fd,
                                          const std::string& store);

}  // namespace vx::common
