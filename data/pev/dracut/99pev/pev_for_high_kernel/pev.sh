#!/bin/bash
# The switch-over of a high kernel's initramfs (dracut module 99pev): runs once the old root is
# mounted, makes the new tree take over and starts the system anew.
. /opt/pev/log.sh
. /opt/pev/lib.sh
[ -e /opt/pev/.need_upgrade_service ] || exit 0
pev_step switch pev_switch || exit 1
