#!/bin/bash
# The switch-over of a low kernel's rebuilt initramfs (SUSE 11, CentOS 6), installed there as
# /usr/bin/pev and started by upgrade.service with initrd-root-fs.target.
. /opt/pev/pev_for_low_kernel/global_env_variable.sh
. /opt/pev/log.sh
. /opt/pev/lib.sh
pev_step switch pev_switch || exit 1
/opt/pev/rebuild_grub.sh || exit 1
