#!/bin/sh
# dracut pre-pivot hook of the CentOS 6 rollback initrd: the root file system is mounted at
# $NEWROOT here; the rollback itself is boot-rollback.sh beside this script.
. /lib/dracut-lib.sh 2>/dev/null
NEWROOT="${NEWROOT:-/sysroot}"
export NEWROOT
. /sbin/boot-rollback.sh
