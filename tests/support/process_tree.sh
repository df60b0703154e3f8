# Helpers for tests that judge a program by its own process tree rather than by every process
# of the machine (source it):
#   descendants PID   the processes below PID (its children, theirs, ...), one a line: "PID NAME"
#   running PID...    those of the processes that still run (neither gone nor a zombie)
#   wake_until_done PID   ends every `sleep` below PID, again and again, until PID has ended (a
#                     copy that waits in a sleep is let through); a minute at the most
descendants() {
  ps -e -o pid=,ppid=,comm= | awk -v top="$1" '{ up[$1] = $2; name[$1] = $3 }
    END { for (p in up) { q = p; while ((q in up) && q != top && q > 1) q = up[q]; if (q == top && p != top) print p, name[p] } }'
}
running() {
  local p
  for p; do [[ -r /proc/$p/stat && $(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null) != Z ]] && echo "$p"; done
  return 0
}
wake_until_done() {
  for _ in $(seq 600); do
    [[ -n $(running "$1") ]] || return 0
    kill $(descendants "$1" | awk '$2 == "sleep" { print $1 }') 2>/dev/null || true
    sleep 0.1
  done
}
