// What a restore script (pev_restore_store of the boot library) reports back to the command that
// runs it: the mount points below the root that it left alone, one line "PATH (WHY)" each, appended
// to the file that the environment variable kVariable names. The command holds that file itself
// (made in /tmp and removed at once), so no other process finds it and nothing is left behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/process.hpp"

namespace vx::base {

class RestoreReport {
  public:
    static constexpr std::string_view kVariable = "PEV_RESTORE_REPORT";

    // Without a file (/tmp cannot take one) nothing is reported: the script still prints what it
    // left alone.
    RestoreReport();

    // The caller's environment with kVariable naming the file as /proc/<pid>/fd/<n> (without a
    // file, kVariable removed), for the script's run.
    process::Environment environment() const;

    // The lines the script wrote, in their order; none when it wrote nothing or the file cannot
    // be read.
    std::vector<std::string> lines() const;

  private:
    Fd fd_;
};

// "; left alone (not the system disk's own file systems: nothing below them was written or
// deleted): A, B" for the reported lines, or "" for none: the part of a rescue's closing line that
// names what it did not restore.
std::string left_alone_clause(const std::vector<std::string>& lines);

}  // namespace vx::base
