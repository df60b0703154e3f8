# Helpers for tests that judge a program by its own process tree rather than by every process
# of the machine (source it):
#   descendants PID   the processes below PID (its children, theirs, ...), one a line: "PID NAME"
#   running PID...    those of the processes that still run (neither gone nor a zombie)
#   wake_until_done PID   ends every `sleep` below PID, again and again, until PID has ended (a
#                     copy that waits in a sleep is let through); a minute at the most
#   copies_below PID NAME   the pids of the processes named NAME below PID, once at least three
#                     run (a local rsync once it has set itself up), or those that run after 30 s
#   ended PID...      status 0 once none of the processes runs; 1 when one still runs after a
#                     minute (a bound that only keeps a fault from hanging the test)
descendants() {
  ps -e -o pid=,ppid=,comm= | awk -v top="$1" '{ up[$1] = $2; name[$1] = $3 }
    END { for (p in up) { q = p; while ((q in up) && q != top && q > 1) q = up[q]; if (q == top && p != top) print p, name[p] } }'
}
running() {
  local p stat
  for p; do
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    stat=${stat##*) } # the state follows the name, which may hold blanks and ")"
    [[ ${stat%% *} != Z ]] && echo "$p"
  done
  return 0
}
wake_until_done() {
  for _ in $(seq 600); do
    [[ -n $(running "$1") ]] || return 0
    kill $(descendants "$1" | awk '$2 == "sleep" { print $1 }') 2>/dev/null || true
    sleep 0.1
  done
}
copies_below() {
  local copies=''
  for _ in $(seq 300); do
    copies=$(descendants "$1" | awk -v name="$2" '$2 == name { print $1 }')
    (($(wc -w <<<"$copies") >= 3)) && break
    sleep 0.1
  done
  # shellcheck disable=SC2086  # one line of pids
  echo $copies
}
ended() {
  for _ in $(seq 600); do
    [[ -z $(running "$@") ]] && return 0
    sleep 0.1
  done
  return 1
}
