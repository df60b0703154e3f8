// The package snapshot: the full names that "rpm -qa" prints, in "rpmlist.txt" as
// {"rpm_list": [...]}, and their comparison by package name (the text before the second "-" from
// the right): a package removed, added, or changed in version or release.
#pragma once

#include <string>

#include "checker/base_checker.hpp"

namespace vx::checker {

class RpmChecker : public BaseChecker {
  public:
    // Fails the collection when the query cannot start, runs out of time or ends non-zero.
    void collect(const std::string& save_dir) override;
    // {"pre_name": full name, "post_name": full name} for a package on both sides whose full
    // names differ, "" on the side where it is absent; the entries with a "pre_name" first.
    // Ignore patterns are tried against the full names.
    Value check(const std::string& src_dir, const std::string& target_dir) override;

    // "my-tool-1.2-3.noarch" gives "my-tool"; a name without "-" is its own.
    static std::string package_name(const std::string& full_name);

    std::string file_name = "rpmlist.txt";
    std::string key_name = "rpm_list";
};

}  // namespace vx::checker
