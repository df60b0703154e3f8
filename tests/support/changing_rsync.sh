# A fake rsync that changes the host while the backup copies it, for the tests of both backups'
# look again after the copy (source it):
#   lay_changing_rsync DEST REAL WATCHED
# writes DEST (mode 0755), a sh script that runs REAL (the real rsync, by its path where the fake
# runs) with its arguments and then, when that run held WATCHED (as an argument, or as a line of
# its --files-from list, NUL- or newline-separated), counts it in /tmp/change-runs and runs
# /tmp/change.N when there is one (N: the how-many-th run that held WATCHED); it ends with
# REAL's status.
lay_changing_rsync() {
  local dest=$1 real=$2 watched=$3
  {
    printf '#!/bin/sh\nreal=%s\nwatched=%s\n' "$real" "$watched"
    cat <<'SH'
"$real" "$@"
code=$?
for a in "$@"; do
  case $a in
    "$watched") held=1 ;;
    --files-from=*) tr '\0' '\n' <"${a#--files-from=}" | grep -qxF "$watched" && held=1 ;;
  esac
done
if [ -n "$held" ]; then
  n=$(($(cat /tmp/change-runs 2>/dev/null || echo 0) + 1))
  echo "$n" >/tmp/change-runs
  [ -f "/tmp/change.$n" ] && sh "/tmp/change.$n"
fi
exit "$code"
SH
  } >"$dest"
  chmod 0755 "$dest"
}
