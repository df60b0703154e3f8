// The configuration-file snapshot: the SHA-256 digest of every configuration file that an
// installed package declares ("rpm -qac"), computed here, in "config.txt" as {path: digest}, and
// their comparison.
#pragma once

#include <string>
#include <vector>

#include "checker/base_checker.hpp"

namespace vx::checker {

class ConfigChecker : public BaseChecker {
  public:
    // Fails the collection when the query cannot start, runs out of time or ends non-zero. A
    // declared file that is missing, no regular file or unreadable has no digest and is left out.
    void collect(const std::string& save_dir) override;
    // {"name", "pre_checksum", "post_checksum"}: the files whose digests differ, then those of the
    // source only, then those of the target only.
    Value check(const std::string& src_dir, const std::string& target_dir) override;

    // The paths of the query's output: each line that begins with "/", whole (blanks kept), once.
    static std::vector<std::string> parse_listing(const std::string& output);

    std::string file_name = "config.txt";
};

}  // namespace vx::checker
