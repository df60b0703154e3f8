# Helpers for tests that judge a program by its own process tree rather than by every process
# of the machine (source it):
#   descendants PID   the processes below PID (its children, theirs, ...), one a line: "PID NAME"
#   running PID...    those of the processes that still run (neither gone nor a zombie)
descendants() {
  ps -e -o pid=,ppid=,comm= | awk -v top="$1" '{ up[$1] = $2; name[$1] = $3 }
    END { for (p in up) { q = p; while ((q in up) && q != top && q > 1) q = up[q]; if (q == top && p != top) print p, name[p] } }'
}
running() {
  local p
  for p; do [[ -r /proc/$p/stat && $(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null) != Z ]] && echo "$p"; done
  return 0
}
