// Many folders to test paths against by base::fs::is_sub_directory's rule.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace vx::base::fs {

// Whether a path lies in or below one of many folders, by is_sub_directory's rule, in time that
// grows with the path's depth and not with the number of folders: each clean absolute folder
// (no blanks at its ends, no "." or ".." component, no empty one, no trailing "/") is looked up
// by the path's leading components; any other folder is tested with is_sub_directory itself,
// in the order given, after those.
class SubDirectorySet {
  public:
    explicit SubDirectorySet(const std::vector<std::string>& folders);
    bool holds(const std::string& path) const;

  private:
    std::unordered_set<std::string> clean_;
    bool root_ = false;
    std::vector<std::string> others_;
};

}  // namespace vx::base::fs
