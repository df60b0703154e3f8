// The collection of installed software that the upgrade check works from. On an rpm host: the
// missing auxiliary packages installed for the run, the rebuilt package database, the solver file
// current.solv and a copy of the database in the task directory, then every installed package
// with its information, files, provides, requirements resolved to installed packages, conflicts
// and package relations; afterwards exactly the packages that the run's own installations added
// are erased again. On an Ubuntu host: the installed packages of the dpkg database. Either way
// package_gather_result.json and the archive of the task directory.
#pragma once

#include <array>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "collect/software/software_collect.hpp"

namespace vx::collect {

class UpgradeCheckCollect : public SoftwareCollect {
  public:
    static constexpr std::string_view COLLECT_TYPE = UPLIFT_PROBE_GATHER;
    // Installed for the run when missing, in this order; glibc-devel after them when libattr is
    // installed.
    static constexpr std::array<std::string_view, 14> AUXILIARY_PACKAGES{
        "yum-utils", "efibootmgr", "net-tools", "rsync",     "createrepo", "createrepo_c", "yum-priorities",
        "gawk",      "iproute",    "grubby",    "procps-ng", "bzip2",      "wget",         "tar",
    };

    // Creates the task directory with base_info.json.
    explicit UpgradeCheckCollect(const CollectLocations& locations = {}, SoftwareHost host = {});

    // The query options of the package steps.
    inline static const Argv INFO_QUERY{"-qi"};
    inline static const Argv FILES_QUERY{"-ql"};
    inline static const Argv PROVIDES_QUERY{"-q", "--provides"};
    inline static const Argv CONFLICTS_QUERY{"-q", "--conflicts"};

    std::size_t max_slice = 200;
    std::vector<std::string> rpm_packages_pre;
    std::vector<std::string> rpm_packages_post;
    // Labels of the packages that the run's own installations added (new package names of each
    // transaction), in the order they appeared; the only packages the run erases.
    std::vector<std::string> installed_by_collection;

    // The Debian path when the OS name contains "ubuntu" (any case), else the rpm path.
    void collect() override;

    // Labels of `rpm -qa`, stripped, empty lines dropped, in output order, duplicates kept.
    // A non-zero exit status raises BaseCustomException "collect packages name error".
    std::vector<std::string> _get_rpm_qa_results() const;
    static void _process_multi_line(const std::vector<std::string>& split_item, base::json::Value& base_info);
    // The information map of one package's `rpm -qi` lines.
    static base::json::Value parse_rpm_info(const std::vector<std::string>& lines);

    void _collect_for_debian();
    // One (name, version, architecture, description) per installed package of `dpkg --list`.
    std::vector<std::array<std::string, 4>> _collect_dpkg_list();
    // The installed packages of `dpkg --list` output: lines whose status column says installed
    // (including those with a one-word or empty description), after the first rule line.
    static std::vector<std::array<std::string, 4>> parse_dpkg_list(const std::string& output);

    void _collect_for_rpm();
    void _collect_current_solv();
    void _remove_installed_package();
    void _install_rpm_packages();
    void _get_all_rpms();
    void _get_rpm_info();
    void _get_files();
    void _get_pkgfile_offers();
    void _get_rpm_conflicts();

    // Whether `name` has exactly one installed instance: rpm's answer for the name, queried
    // again, is that label itself.
    bool installed(const std::string& name) const;
    // The same for rpm's answer to `rpm -q -- name`.
    bool installed_answer(const common::CommandResult& answer) const;

    // Refuses (BaseCustomException) a database folder that is missing or empty, before any rpm
    // run could create a new database there.
    void _check_rpm_database() const;
    // _get_rpm_qa_results, refusing an empty list.
    std::vector<std::string> _rpm_qa_nonempty() const;
    // The labels, refusing an empty list.
    std::vector<std::string> nonempty(std::vector<std::string> labels) const;

  private:
    // Once the database is rebuilt, nothing changes it until the auxiliary packages go: the
    // package list and the whole-host queries of the package steps start side by side here, and
    // each step takes its run's outcome where it would run the query (its log lines, failures
    // and their order as without).
    void _start_package_queries();
    // Until every started run has ended (none reads the database any more).
    void _wait_started_queries();
    std::future<common::CommandResult> started_package_list_;

    // The interrupt's undo step: erases what the run's installations added, including those of
    // a transaction cut short.
    void _undo_interrupted_installs();
    // Installs `name` through yum and records the new package names the transaction brought.
    void install_transaction(const std::string& name, std::vector<std::string>& current);
};

}  // namespace vx::collect
