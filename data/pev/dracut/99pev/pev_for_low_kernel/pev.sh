#!/bin/bash
# The switch-over of a low kernel's rebuilt initramfs (SUSE 11, CentOS 6), installed there as
# /usr/bin/pev and started by upgrade.service with initrd-root-fs.target: the switch (or its
# resumption) from the old root's /etc/pev/pev.conf, then the new system's boot loader.
# shellcheck source=/dev/null
. /opt/pev/pev_for_low_kernel/global_env_variable.sh
# shellcheck source=/dev/null
. /opt/pev/log.sh
# shellcheck source=/dev/null
. /opt/pev/lib.sh
pev_boot_test_args
pev_step switch pev_boot_switch "$PEV_SYSROOT" || exit 1
[ -f "$PEV_SYSROOT/$PEV_JOURNAL_NAME" ] || exit 0  # no switch asked
/opt/pev/rebuild_grub.sh || exit 1
