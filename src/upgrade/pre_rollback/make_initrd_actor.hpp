// The pre-rollback actor that builds /boot/initramfs-rollback.img for the running kernel with
// dracut (other sources only). While dracut runs, /opt/pev/.pev_dracut_flag and
// /opt/pev/.need_rollback_service exist and /opt/pev/.need_upgrade_service does not: the pev
// dracut module reads them to put the rollback service into the image. Once the markers are made,
// every way out of run() removes them again (a false flag, an error, an interrupt); the upgrade
// marker is not put back.
//
// Reads kernel_version ("" when absent) and writes no key. A marker that cannot be made or
// removed leaves run() as base::fs::OsError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "upgrade/pre_rollback/base_rollback_actor.hpp"

namespace vx::upgrade::pre_rollback {

class MakeInitrdActor : public BaseRollbackActor {
  public:
    explicit MakeInitrdActor(RollbackArgs& kwargs);

    // /usr/bin/dracut -f -v [-a lvm] --filesystems "<types>" --kver=<kernel> <image>; "-a lvm"
    // when /usr/sbin/lvm is a regular file (links followed).
    static base::process::Argv dracut_argv(const std::vector<std::string>& filesystems,
                                           const std::string& kernel_version, const std::string& image);

    // (true, kwargs) after "make rollback initramfs done"; (false, kwargs) after the failing step's
    // line: no kernel release, no file-system type in /etc/fstab, dracut failing.
    std::optional<RollbackActorResult> run() override;

    RollbackArgs& actor_kwargs;
};

}  // namespace vx::upgrade::pre_rollback
