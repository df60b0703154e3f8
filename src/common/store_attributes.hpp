// The extended attributes and ACLs that a backup's copy (rsync -aHAXS) writes into its store,
// judged before the store is touched: a store whose file system cannot hold a host file's set
// (an ext4 gives a file's attributes its inode's spare room and one block) would fail the copy
// after the earlier backup was emptied.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
    // Looks at the attributes of the listed `path` itself (llistxattr: a link's own): the file
    // whose carried attributes and ACLs take the most bytes, and the one with the largest ACLs.
    void add(const std::string& path);

    // Nothing when an unnamed file in the folder open at `store_fd` (O_TMPFILE: nothing shows in
    // it) takes each of those files' sets; else the refusal naming the host file ("the extended
    // attributes and ACLs of PATH (N bytes) cannot be written in the store path STORE (NAME:
    // reason); nothing was changed: ..." with the way on).
    std::optional<std::string> refusal(int store_fd, const std::string& store) const;

  private:
    struct Largest {
        std::string path;
        std::size_t bytes = 0;
    };
    Largest set_;
    Largest acl_;
};

}  // namespace vx::common
