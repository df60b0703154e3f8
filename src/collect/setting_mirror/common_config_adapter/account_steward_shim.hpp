// The groups and users of the new system tree: the backup's etc/group and etc/passwd merged into
// the new tree's. The old system keeps its names and identifiers; an account of the new tree
// whose identifier the backup gives to another name moves to a free one drawn from 1000 to 2000,
// an account that both know by one name takes the backup's identifier, and the new tree's
// entries follow their accounts (owner_change.hpp). Merged files hold the backup's lines first,
// in its order, then the new tree's own accounts in theirs.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record.hpp"
#include "collect/setting_mirror/base_config_adapter/base_config_adapter.hpp"
#include "collect/setting_mirror/switch_package_paths.hpp"

namespace vx::collect::setting_mirror::common_adapter {

inline constexpr std::size_t PASSWD_UID_INDEX = 2;
inline constexpr std::size_t PASSWD_GID_INDEX = 3;
inline constexpr long RANDINT_START = 1000;
inline constexpr long RANDINT_END = 2000;

// Identifier to name and name to identifier, in the order of first appearance.
struct IdMaps {
    base::OrderedMap<std::string> id_mapping;
    base::OrderedMap<std::string> name_mapping;
};

// Group name to the fields of its line (the last ending with "\n").
using GroupConfigs = base::OrderedMap<std::vector<std::string>>;

struct PasswdEntry {
    std::vector<std::string> data;  // every field; the last ends with "\n"
    std::string home_directory;     // the second-to-last field
    std::string shell;              // the last field, "\n" included
};
using PasswdConfigs = base::OrderedMap<PasswdEntry>;

// The identifier an account has in the new tree and the one it must get.
struct IdPair {
    std::string old_id;
    std::string new_id;
};
// Account name (as in the new tree) to its pair: identifier clashes first, then name clashes.
using ChangeList = base::OrderedMap<IdPair>;

// {'video': {'old': '39', 'new': '1500'}}
std::string change_list_text(const ChangeList& changes);

// A uniform integer from `low` to `high`, both included.
using RandomSource = std::function<long(long low, long high)>;
// Draws from a generator seeded by the system's random device.
RandomSource system_random_source();

class UserManagerAdapter : public BaseConfigAdapter {
  public:
    UserManagerAdapter(const std::string& target_os, const std::string& backup_dir,
                       RandomSource draw = system_random_source());

    // merge_group(), the group password merge (group_shadow_merge.hpp), then merge_passwd().
    // When an ownership change failed, the files are written all the same and the run then throws
    // std::runtime_error naming the accounts.
    void run() override;

    // The backup's groups, and the new tree's own with their identifiers moved off the backup's;
    // the new tree's entries re-grouped before the file is written. A missing new file: the
    // backup's is copied in; a missing backup file: nothing changes. No free identifier left:
    // std::runtime_error before anything changes.
    void merge_group();
    // The same for users, with the group merge's changes followed by the new tree's own accounts;
    // a backup account's missing home folder is laid by lay_home once the new tree's entries have
    // moved (so that a copy keeps its owner), a missing shell warned of.
    void merge_passwd();

    // Lines with fewer than three (groups) or seven (users) fields are warned of and skipped.
    static std::pair<GroupConfigs, IdMaps> _deal_group(const std::vector<std::string>& contents);
    static std::pair<PasswdConfigs, IdMaps> _deal_passwd(const std::vector<std::string>& contents);
    // The accounts of `new_mapping` that must change their identifier (see the header comment).
    ChangeList _check_conflict_id(const IdMaps& old_mapping, const IdMaps& new_mapping) const;
    // A decimal text from RANDINT_START to RANDINT_END that is not in `all_ids`, added to it.
    // std::runtime_error when every one is taken.
    static std::string _get_randint(std::set<std::string>& all_ids, const RandomSource& draw);

    // The new tree's entries moved from each change's old identifier to its new one; a failure
    // is a warning and is remembered for run().
    void _modify_gid();
    void _modify_uid();
    void _check_passwd_valid(const std::string& user, const PasswdEntry& passwd_config) const;
    void _update_new_passwd_config(const std::string& user, const base::OrderedMap<std::string>& gid_change_mapping,
                                   PasswdEntry& new_passwd_config) const;

    const std::string target_os;
    const std::string backup_dir;
    const std::string passwd = "etc/passwd";
    const std::string group = "etc/group";
    ChangeList need_modify_uids;
    ChangeList need_modify_gids;
    // "group NAME" or "user NAME" of every ownership change that failed.
    std::vector<std::string> failed_changes;

    // A backup account's home that the new tree lacks. Where the boot switch will read the new
    // tree (it holds the package path list, switch_package_paths.hpp), the host's home is the one the new system gets:
    // one that no old package owns is not copied at all (the switch carries it, live), one that an old package owns is
    // laid as an empty folder like the host's (the switch carries what no package owns below it); the backup's copy is
    // taken only where the host has no home at that path or it is no folder. A folder that holds package paths counts
    // as a package's. Without that list the backup's home is copied, as where no switch follows.
    void lay_home(const std::string& user, const std::string& field, const std::string& home_directory) const;

  private:
    // The package path list, read once; none without a whole list.
    const SwitchPackagePaths* switch_package_paths() const;

    RandomSource draw_;
    mutable bool package_paths_read_ = false;
    mutable std::optional<SwitchPackagePaths> package_paths_;
};

}  // namespace vx::collect::setting_mirror::common_adapter
