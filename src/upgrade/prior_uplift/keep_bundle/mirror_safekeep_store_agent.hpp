// The reserve chain: the base of its three steps (the reserve settings), and the two services
// that the reserved-package files copy and the copy of unowned files share: the file-list copy
// through the system's rsync and the test whether a listing line names an installed package.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::upgrade::prior_uplift::keep_bundle {

// rsync's status for a transfer in which some source files vanished: counted as success.
inline constexpr int RSYNC_WARNING_CODE = 24;

// The source's system directories and their places below a copy's target, paired by position.
inline constexpr std::array<std::string_view, 4> SRC_PATH_LIST{"/bin", "/sbin", "/lib64", "/lib"};
inline constexpr std::array<std::string_view, 4> TARGET_PATH_LIST{"usr/bin", "usr/sbin", "usr/lib64", "usr/lib"};

// What ReserveSpecifiedPackageActor hands the reserve chain (each key absent until set).
struct ReserveArgs {
    std::shared_ptr<const std::vector<std::string>> reserved_pkgs;
    std::shared_ptr<const std::vector<std::string>> removed_pkgs;
    std::optional<std::string> target_os_dir;
    std::optional<std::string> workspace;
    std::optional<std::string> sync_files_dir;
};

class BaseRsyncDatabaseActor {
  public:
    // The five values, each with its default (empty lists, empty texts) when absent; the lists
    // are shared with `args`, not copied.
    explicit BaseRsyncDatabaseActor(const ReserveArgs& args);
    virtual ~BaseRsyncDatabaseActor() = default;
    BaseRsyncDatabaseActor(const BaseRsyncDatabaseActor&) = delete;
    BaseRsyncDatabaseActor& operator=(const BaseRsyncDatabaseActor&) = delete;

    virtual bool run() = 0;

    const std::vector<std::string>& reserved() const noexcept { return *reserved_pkgs; }
    const std::vector<std::string>& removed() const noexcept { return *removed_pkgs; }

    std::shared_ptr<const std::vector<std::string>> reserved_pkgs;
    std::shared_ptr<const std::vector<std::string>> removed_pkgs;
    std::string target_os_dir;
    std::string workspace;
    std::string sync_files_dir;
};

// Copies the entries of `file_list` (paths below `src_dir`) into `target_dir` by one run of
// Velantrimox_rsync -a --ignore-missing-args --from0 --files-from=<list>. The list file is a
// private temporary file holding each entry as it is, NUL-terminated (no entry is read as a
// comment or split at a line feed); a relative entry that begins with "#" or ";" is written
// "./<entry>". The file is removed when the call ends, and on an interrupt. True for an empty
// list (nothing run) and for the statuses 0 and 24; otherwise "rsync files error, returned %d,
// error info was: %s" at error level and false. A list file that cannot be made or written
// raises base::fs::OsError.
bool run_rsync(const std::vector<std::string>& file_list, const std::string& src_dir, const std::string& target_dir);

// Whether `rpm -q -- line` succeeds; otherwise the warning "<runner's text>, <line> is not rpm
// package" and false.
bool is_rpm_pkg(const std::string& line);

// The lines of `rpm -qa` that is_rpm_pkg accepts, stripped, in listing order; `status` gets the
// listing's exit status (nothing is taken from a failed listing). The labels are tested by one
// `rpm -q -- LABEL...` per slice of labels; only a slice that fails is tested label by label,
// with is_rpm_pkg's warning for each label that is no package.
std::vector<std::string> installed_packages(int& status);

// Whether `path` is itself a symbolic link.
bool is_symlink(const std::string& path);

}  // namespace vx::upgrade::prior_uplift::keep_bundle
