// The two folders of a restore, held open for the script that copies (pev_restore_store of the
// boot library): the store and the root, each opened once at its real path before they are
// judged, the store's lock taken on its descriptor. The script keeps both descriptors, and the
// lock's, at their numbers (process::Options::inherited_fds), is told them in kStoreVariable and
// kRootVariable, and copies from the one onto the other: what it copies is what was judged, and
// the store stays locked as long as any process of the script runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/process.hpp"

namespace vx::base {

class RestoreHold {
  public:
    static constexpr std::string_view kStoreVariable = "PEV_RESTORE_STORE_FD";
    static constexpr std::string_view kRootVariable = "PEV_RESTORE_ROOT_FD";

    // Opens the folders at the real paths of `store` and `root` (links followed), without
    // following a link at the end; refusal() tells what failed.
    RestoreHold(std::string store, std::string root);

    // Why the folders can not be held ("the store /bk can not be opened as a folder (No such file
    // or directory); nothing is restored"), or nothing.
    const std::optional<std::string>& refusal() const { return refusal_; }

    int store_fd() const { return store_.get(); }

    // Locks the store through its descriptor for the process (store_lock::hold): the refusal
    // line, or nothing.
    std::optional<std::string> lock() const;

    // Why the store or the root no longer names the folder held (another folder there now, by
    // device and inode): "the store /bk no longer names the folder that was judged (it was
    // replaced meanwhile), refused; nothing is restored", or nothing.
    std::optional<std::string> moved() const;

    // `env` with the two variables naming the descriptors, and the descriptors the script keeps
    // (both folders' and the store lock's).
    void add_to(process::Environment& env) const;
    std::vector<int> inherited() const;

  private:
    std::string store_name_;
    std::string root_name_;
    std::string store_real_;
    std::string root_real_;
    Fd store_;
    Fd root_;
    std::optional<std::string> refusal_;
};

}  // namespace vx::base
