#!/bin/bash
# The pev shell script of the host: pev.sh rescue STORE ROOT puts every tree of the backup store
# STORE back onto the system disk mounted at ROOT (pev_restore_store of lib.sh). Status 0 when the
# restore succeeded, 1 when it failed once the copy began (ROOT may be partly restored), 2 for a
# wrong call, 3 when it was refused before anything was written (nothing was changed).
# pev.sh sort-size STORE ROOT writes nothing: it counts, where it runs (ROOT may be "/"), what the
# room judge's sort of that restore gets as the rollback boot runs it (pev_room_sort_size), "LINES
# BYTES" on standard output; status 3, the reason on standard error, when it cannot be counted.
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"

usage() {
  echo "usage: pev.sh rescue STORE ROOT | pev.sh sort-size STORE ROOT" >&2
  exit 2
}

case ${1:-} in
  rescue)
    [ $# -eq 3 ] || usage
    echo "restore $2 onto $3"
    status=0
    pev_restore_store "$2" "$3" || status=$?
    case $status in
      0)
        echo "restore of $2 onto $3 done"
        exit 0
        ;;
      1)
        echo "restore of $2 onto $3 refused; nothing was changed" >&2
        exit 3
        ;;
    esac
    echo "restore of $2 onto $3 failed" >&2
    exit 1
    ;;
  sort-size)
    [ $# -eq 3 ] || usage
    pev_room_sort_size "$2" "$3" || exit 3
    ;;
  *) usage ;;
esac
