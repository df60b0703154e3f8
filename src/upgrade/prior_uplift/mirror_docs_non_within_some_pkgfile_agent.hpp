// The pre-upgrade actor that carries the entries of the real /bin, /sbin, /lib64 and /lib that
// no installed package owns into usr/bin, usr/sbin, usr/lib64 and usr/lib below sync_files_dir,
// and leaves the list of every package-owned path in the new tree for the boot switch.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/prior_uplift/core_uplift_agent.hpp"

namespace vx::upgrade::prior_uplift {

// On a CentOS 6 source these exact paths are never copied.
inline constexpr std::array<std::string_view, 10> path_filter_for_centos6{
    "/sbin/iptables",    "/sbin/iptables-multi",  "/sbin/iptables-restore",  "/sbin/iptables-save",
    "/sbin/ip6tables",   "/sbin/ip6tables-multi", "/sbin/ip6tables-restore", "/sbin/ip6tables-save",
    "/bin/iptables-xml", "/lib64/xtables"};

class RsyncFilesNotInAnyRPMActor : public BaseUpgradeActor {
  public:
    // Builds the inventory of package-owned paths (_get_all_rpm_files).
    explicit RsyncFilesNotInAnyRPMActor(const UpgradeActorArgs& args);

    static bool _is_rpm_pkg(const std::string& line);
    static bool _run_rsync(const std::vector<std::string>& file_list, const std::string& src_dir,
                           const std::string& target_dir);

    // Fails with an error line, before anything is copied, when the inventory is incomplete (no
    // installed package listed, or a package's file listing failed); otherwise each real
    // directory in turn, false at the first failed copy.
    bool run() override;

    // The unowned entries below `path`, relative to it, in os.walk order: each folder's other
    // entries, then its subfolders; /lib/modules, /usr/lib/modules and (CentOS 6) the filter
    // left out.
    std::vector<std::string> _get_rsync_file_list(const std::string& path,
                                                  const std::vector<std::string>& rpm_files) const;
    // The inventory entries that begin with the characters of `path`.
    std::set<std::string> _get_specified_dir_rpm_files(const std::string& path) const;
    // Appends every existing path of every installed package to all_pkg_files, from one listing
    // of every package (package_listings) or else one `rpm -ql -- LABEL...` per slice of
    // packages; a slice whose listing fails is listed package by package, with an error line for
    // each package whose listing fails.
    void _get_all_rpm_files();
    // The inventory's absolute paths (none holding a line end) as they lie on the host: the
    // folder of each resolved through the host's links (realpath), its own name kept, so that a
    // package's file listed through a link (/etc/init.d/agent, /etc/init.d -> rc.d/init.d)
    // names the entry that the boot switch finds (/etc/rc.d/init.d/agent) and a link listed
    // names the link; each once, sorted.
    std::set<std::string> resolved_package_paths() const;
    // Writes resolved_package_paths after the line "pev-package-paths 1" to
    // target_os_dir/.pev_package_paths (mode 0600, replaced whole): the boot switch brings into
    // the new system what the host holds that none of these paths names. False, logged, when it
    // cannot be written.
    bool write_package_paths() const;
    // The lines of `rpm -qa` that _is_rpm_pkg accepts, stripped.
    std::vector<std::string> _get_all_rpm_packages();

    std::vector<std::string> all_pkg_files;
    // Whether the inventory could be built whole.
    bool inventory_complete = true;
};

}  // namespace vx::upgrade::prior_uplift
