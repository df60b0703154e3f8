// The kernel-parameter snapshot: the parameters that "sysctl -a" lists, in "kernel.txt" as
// {name: value}, and their comparison.
#pragma once

#include <string>

#include "checker/base_checker.hpp"

namespace vx::checker {

class KernelConfigChecker : public BaseChecker {
  public:
    // Fails the collection when sysctl cannot start, runs out of time or ends non-zero.
    void collect(const std::string& save_dir) override;
    // {"name", "pre_value", "post_value"}: the parameters whose values differ, then those of the
    // source only ("post_value" ""), then those of the target only ("pre_value" "").
    Value check(const std::string& src_dir, const std::string& target_dir) override;

    // The parameters of the listing: each line with exactly one "=", name and value stripped of
    // blanks at both ends; a later line of a name replaces its value.
    static Value parse_listing(const std::string& output);

    std::string file_name = "kernel.txt";
};

}  // namespace vx::checker
