#!/bin/bash
# The pev shell script of the host: pev.sh rescue STORE ROOT puts every tree of the backup store
# STORE back onto the system disk mounted at ROOT (pev_restore_store of lib.sh). Status 0 when the
# restore succeeded, 1 when it failed, 2 for a wrong call.
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"

usage() {
  echo "usage: pev.sh rescue STORE ROOT" >&2
  exit 2
}

case ${1:-} in
  rescue)
    [ $# -eq 3 ] || usage
    echo "restore $2 onto $3"
    if pev_restore_store "$2" "$3"; then
      echo "restore of $2 onto $3 done"
      exit 0
    fi
    echo "restore of $2 onto $3 failed" >&2
    exit 1
    ;;
  *) usage ;;
esac
