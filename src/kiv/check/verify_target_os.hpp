// Whether the target repository carries a white-listed distribution: the release package of a
// row fetched from it, the NAME of the os-release file inside that package and the package name
// equal to some row's, whose dist tag begins the dominant tag (or the dominant standby tag) of
// the host's "yum list". Each row is probed in a private temporary folder of its own, removed
// on every way out (also by the clean-up of a termination signal).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::kiv {

struct WhiteListRow {
    std::string rpm_name;
    std::string name;
    std::string dist;
};

// The 22 accepted combinations of release package, NAME and dist tag, in probing order.
const std::vector<WhiteListRow>& WHITE_LIST();

using MaybeText = std::optional<std::string>;

// Verifying the Upgrade Compliance of the Target System
class AccessControl {
  public:
    // The programs the probes run and where their folders are made.
    struct Places {
        std::string downloader = "yumdownloader";
        std::string yum = "yum";
        // Where the per-row folders are made; TMPDIR (else /tmp) when empty.
        std::string temp_root;
    };

    explicit AccessControl(const std::vector<WhiteListRow>& white_list);
    AccessControl(const std::vector<WhiteListRow>& white_list, Places places);

    // The quoted value of the first line matching ^NAME="(.+)" (greedy, on one line) of the file;
    // none when nothing exists there or no line matches. base::fs::OsError when it cannot be read.
    static MaybeText get_release_name(const std::string& os_release_path);

    // Fetches the row's release package into `rpm_download_dir` (an empty folder of the caller)
    // and reads the NAME of its os-release file: (none, none) when the downloader prints "Nothing
    // to download"; (package, none) when nothing arrived or the package holds no such file. Only
    // the member ./etc/os-release is taken from the package, and only as data: it is written as
    // a new regular file etc/os-release inside the folder, whatever kind of member it was, and no
    // other member is written anywhere. The process's working folder is never changed. A
    // downloader that cannot start (base::process::StartError) reaches the caller.
    std::pair<MaybeText, MaybeText> get_release_pkg_name(const WhiteListRow& white_ele,
                                                         const std::string& rpm_download_dir) const;

    // (dist, standby) of one listing line: the last and the next-to-last "."-piece of its
    // version-release field (the second field, the first on a line that begins with a blank).
    // (none, none) for a line of one field not beginning with "." and, after the debug line "get
    // dist error=..., line = ...", for a line without that field. std::out_of_range for a field
    // without ".".
    static std::pair<MaybeText, MaybeText> get_pkg_dist(const std::string& pkg_line);

    // The most frequent tag and standby tag of "yum list" (its lines through results(); a line
    // get_pkg_dist cannot cut is skipped after the debug line "get dist error <line>").
    std::pair<std::string, std::string> get_dist_by_list() const;

    // A most frequent tag of `dists` (a tie gives any of the tied ones); "" for an empty list.
    static std::string get_largest_dist(const std::vector<std::string>& dists);

    // The walk over the rows: true after "complete check target os"; false after the info line
    // "target os info is:<pkg>、<name>,<dist>,<standby>" and the error "The target os is not in the
    // whitelist".
    bool verify_compliance() const;

    // Some row with exactly this package and name whose dist tag begins `dist` or, failing that,
    // `dist_standby`.
    bool is_compliance(const MaybeText& release_pkg, const MaybeText& release_name, const std::string& dist,
                       const std::string& dist_standby) const;

    const std::vector<WhiteListRow>& white_list;

  private:
    Places places_;
};

// AccessControl(WHITE_LIST()).verify_compliance().
bool verify_target_os();

}  // namespace vx::kiv
