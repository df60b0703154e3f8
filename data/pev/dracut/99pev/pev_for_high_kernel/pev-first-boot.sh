#!/bin/bash
# The first boot of the upgraded system (pev-first-boot.service): the old system's entries and
# the switch's journal removed, the result recorded, the unit disabled.
here=$(dirname "$0")
# shellcheck source=/dev/null
. "$here/log.sh"
# shellcheck source=/dev/null
. "$here/lib.sh"
root=${PEV_ROOT:-/}
root=${root%/}
export PEV_LOG_FILE=$root/var/log/pev-boot.log
pev_boot_args
pev_step first-boot pev_first_boot "$root"
