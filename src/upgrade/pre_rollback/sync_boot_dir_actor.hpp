// The pre-rollback actor of SUSE 11 and CentOS 6 that puts the rollback kernel and initrd the
// pre-upgrade stage left in the backup store (<store>/boot/vmlinuz-rollback, initrd-rollback) in
// place for the rollback boot entry. Legacy boot: both copied into /boot. UEFI: /boot first made
// equal to the stored <store>/boot/ (rsync -a -I -A --delete), then both copied into the
// distribution's EFI folder (/boot/efi/efi/SuSE, /boot/efi/EFI/redhat). Each copy replaces its
// target atomically with the source's permission bits (a link at the target is replaced, not
// followed).
//
// The store path is read from /etc/pev/pev.conf; reads is_efi and src_os_type, writes no key. A
// failed copy leaves run() as base::fs::OsError.
#pragma once

#include <optional>
#include <string>

#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

class SyncBootDirActor : public BaseRollbackActor {
  public:
    explicit SyncBootDirActor(RollbackArgs& kwargs);

    // The EFI folder of a source type: SUSE11 and CENTOS6; nothing for any other.
    static std::optional<std::string> efi_dir_of(const std::string& src_os_type);
    // `source` copied over `target` as one rename: content and permission bits.
    static void copy_replacing(const std::string& source, const std::string& target);

    // (true, actor_args) once the files are in place; (false, actor_args) after the failing
    // check's line.
    std::optional<RollbackActorResult> run() override;

    RollbackArgs& actor_args;
};

}  // namespace vx::upgrade::pre_rollback
