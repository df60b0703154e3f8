// The last pre-rollback actor of SUSE 11: on legacy boot the stored <store>/etc/grub.conf (GRUB
// Legacy commands) is set to install the boot loader on the whole disk, its setup line's install
// device (hd0,1) becoming (hd0), and made to end with "quit". UEFI boot and other sources change
// nothing. The new content replaces the stored file at once (a temporary file beside it, renamed
// over it, mode 0600); a refused file is left as it was and no temporary file stays behind.
//
// Reads src_os_type and store_path when made and is_efi in run(); writes no key. A stored file
// that cannot be read or replaced leaves run() as base::fs::OsError.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

class AdapteGrubConf : public BaseRollbackActor {
  public:
    explicit AdapteGrubConf(RollbackArgs& kwargs);

    // (result, kwargs) between "Start adapting the grub.conf file." and "The grub.conf file has
    // been adapted."; true for every source but SUSE 11.
    std::optional<RollbackActorResult> run() override;

    bool _update_grub_conf_for_suse11();
    bool _suse11_legacy();
    // (ok, the lines to write) for the stored file's text; (false, {}) after an error line.
    std::pair<bool, std::vector<std::string>> _parse_content(const std::string& content);
    // (ok, the line to write) for one line read, its line feed included; the line itself on failure.
    std::pair<bool, std::string> _get_replace_install_device(const std::string& line);

    RollbackArgs& actor_kwargs;
    std::string src_os_type;
    std::string grub_conf_path;
};

}  // namespace vx::upgrade::pre_rollback
