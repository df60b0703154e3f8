// Applies the package configuration-file check's decisions (config_result.json) to the new system
// tree: the old version of each "rpm_save" file beside the new one (".rpmsave"), the new
// version of each "rpm_new" file beside it (".rpmnew"), and the old version of every file whose
// policy is "retain" over the new one. The system files of the retain list that no adapter merges
// (sudoers, hosts, resolv.conf, root's .bashrc) are the old system's whatever the policy file says,
// the new one kept beside as ".rpmnew" where it differs. Files are copied from the backup store;
// every path is resolved inside its root, and a link at a destination is replaced, not written
// through.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vx::collect::setting_mirror {

class NormalConfigSync {
  public:
    NormalConfigSync(std::string target_os_dir, std::string os_back_dir, std::string default_config_result);

    // The whole apply, its progress lines whatever happens to single files. A policy file that
    // is not JSON, or not of the expected shape, throws common::BaseCustomException before anything
    // is copied; one that cannot be read is logged and counts in load_error().
    void run();
    void reload_config_result();

    void rpmsave_retain(const std::string& config);
    void rpm_new_config(const std::string& config);
    void _deal_config(const std::string& key, const nlohmann::ordered_json& value);
    void _deal_default(const std::string& config, const nlohmann::ordered_json& policy);
    void rpm_retain(const std::string& config);
    void remove_config(const std::string& config);

    // The host's settings files replaced by the new system's defaults: the paths of
    // pkgfile_setting::replaced_by_default whose old version was saved beside the new tree's
    // own, each once, in the policy's order.
    const std::vector<std::string>& saved() const { return saved_; }

    // Why the policy file could not be read, when it could not.
    const std::optional<std::string>& load_error() const { return load_error_; }

    // Retained files that are not copied: the adapters merge them from the backup.
    static const std::vector<std::string>& merged_by_adapters();
    // The paths of the retain list that no adapter merges, in its order.
    static const std::vector<std::string>& kept_from_the_host();

    // For each of kept_from_the_host() that the backup holds as a file: the new tree's file, when
    // it differs, to PATH.rpmnew (an existing one is kept), then the backup's copied over it. Where
    // the boot switch follows (switch_package_paths.hpp), the file lies in a tree that the switch
    // replaces and no old package owns the host's file, nothing is copied: the new tree's entry
    // goes to PATH.rpmnew (or away, when it is the same or one is there already), so that the
    // switch carries the host's own file, live. Run on every source, whatever the policy file
    // holds.
    void keep_retained_system_files();

    const std::string target_os_dir;
    const std::string os_back_dir;
    const std::string default_config_result;
    const std::vector<std::string> config_type{"noreplace_config_file", "config_file", "normal_file"};
    nlohmann::ordered_json src_to_dest_information = nlohmann::ordered_json::array();
    std::vector<std::string> rpm_news;
    std::vector<std::string> rpm_saves;

  private:
    // The new tree's entry at `config` out of the way of the host's unowned one (see
    // keep_retained_system_files); false, warned of, when it cannot be moved.
    bool left_to_the_switch(const std::string& config);
    // True, with an info line, for a path of kept_from_the_host(): the policy lists leave it alone.
    static bool left_to_the_retain_list(const std::string& config);
    // The old system's absolute `path` under `root`, as text (for messages).
    static std::string under(const std::string& root, const std::string& path);
    // Copies the old system's `source` below `source_root` to `dest` below `dest_root`; true when
    // the copy succeeded.
    bool copy_config(const std::string& source_root, const std::string& source, const std::string& dest_root,
                     const std::string& dest);

    std::optional<std::string> load_error_;
    std::vector<std::string> replaced_;
    std::vector<std::string> saved_;
};

}  // namespace vx::collect::setting_mirror
