#!/usr/bin/env bash
# Times the software collection (Velantrimox-client upgrade-check-collect) of a generated rpm host
# against the bare rpm queries that it needs, inside the sandbox.
#
# Usage: bench/collect_bench.sh [--packages N] [--runs N] [--work DIR] [--build DIR] [--client FILE]
#                               [--keep DIR]
#
# The host (default 2000 packages, fixture synthetic_packages, built in bulk mode) is made once
# per size in the work folder (default /var/tmp/vx-collect-bench) and reused. Printed, as the best
# of --runs runs (default 3):
#   bare      the queries the collection makes, run alone: `rpm -qa`, then `rpm -qa --qf FMT`
#             with -qi, -ql, --provides, -qR and --conflicts (FMT the label marker)
#   collect   the package steps of the collection, from the package list to the package
#             relations (the client's log time stamps)
#   total     the whole run of the command (also database rebuild, current.solv, the database
#             copy and the archive), and its stages from the client's log time stamps:
#             rebuild + solver file, database copy, package steps, result file + archive
#   stages    the same stage commands run alone: `rpm --rebuilddb`, `rpmdb2solv -o F -C`,
#             `cp -R -H /var/lib/rpm`, `tar -czf` of the task directory the run left
#   rest      what the stages leave: the start and the auxiliary packages up to the rebuild,
#             and the end of the program after its last log line
# and the ratios collect / bare and total / bare. --client times another build of the client
# (default: the one in the build folder). --keep DIR keeps what the runs saw, for
# bench/compare_collect_outputs.py: each run's log, the last run's task directory and archive
# listing, and the leftovers, log, output and exit status of two failing runs (the solver-file
# tool failing, then the conflicts query). Needs root (the collection runs in the sandbox).
set -euo pipefail

top=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
packages=2000 runs=3 client= keep=
work=/var/tmp/vx-collect-bench
build=${VX_BUILD_DIR:-$top/build}
while (($#)); do
  case $1 in
    --packages) packages=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --client) client=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,29p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "collect_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [[ -z ${VX_SANDBOX:-} ]]; then
  client=${client:-$build/src/programs/Velantrimox-client}
  [[ -x $client ]] || { echo "collect_bench: build $client first (ninja Velantrimox-client)" >&2; exit 1; }
  share=()
  if [[ -n $keep ]]; then
    rm -rf "$keep" && mkdir -p "$keep" && keep=$(realpath "$keep")
    share=(--share "$keep")
  fi
  [[ $(id -u) == 0 ]] || { echo "collect_bench: needs root (the collection runs in the sandbox)" >&2; exit 1; }
  root=$work/n$packages
  if [[ ! -e $root.done ]]; then
    echo "collect_bench: generating a host with $packages packages in $root" >&2
    rm -rf "$root"
    mkdir -p "$work"
    python3 "$top/tests/collect/software/sample_software.py" synthetic "$root" "$packages"
    touch "$root.done"
  fi
  exec "$top/tests/sandbox/run" --tree "$root" "${share[@]}" \
    --fake-cmd /usr/local/Velantrimox-runtime/bin/rpmdb2solv:/usr/bin/rpmdb2solv \
    --fake-cmd /usr/local/libexec/vx-bench/Velantrimox-client:"$client" \
    --env VX_BENCH_CLIENT=/usr/local/libexec/vx-bench/Velantrimox-client --env VX_BENCH_RUNS="$runs" --env VX_BENCH_KEEP="$keep" \
    -- bash "${BASH_SOURCE[0]}"
fi

client=$VX_BENCH_CLIENT
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log
cp "$top/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$top/data/config/log/"*.conf /etc/Velantrimox/config/log/
# rpm --rebuilddb renames its folder: make it one of the overlay's upper layer (for kernels
# whose overlay has no redirect_dir).
cp -a /var/lib/rpm /var/lib/rpm.new && rm -rf /var/lib/rpm && mv /var/lib/rpm.new /var/lib/rpm
log=/var/log/Velantrimox-upgrade/client.log
fmt="######$(rpm --eval '%{_query_all_fmt}')
"

now() { date +%s.%N; }
best() { sort -g | head -1; }

bare_times=() collect_times=() total_times=()
solv_times=() copy_times=() packages_times=() archive_times=() start_times=() exit_times=() end_times=()
rebuild_alone=() solv_alone=() copy_alone=() tar_alone=()
for ((i = 0; i < VX_BENCH_RUNS; i++)); do
  t0=$(now)
  rpm -qa > /dev/null
  # the same argument vectors as the collection's whole-host queries
  for q in -qi -ql "-q --provides" -qR "-q --conflicts"; do
    # shellcheck disable=SC2086
    rpm -qa --qf "$fmt" $q > /dev/null
  done
  t1=$(now)
  bare_times+=("$(echo "$t1 - $t0" | bc)")

  rm -rf /opt/Velantrimox-client/output "$log"*
  t0=$(now)
  "$client" upgrade-check-collect > /dev/null 2>&1
  t1=$(now)
  total_times+=("$(echo "$t1 - $t0" | bc)")
  end_times+=("$t1")
  # "2026-01-01 10:00:00,123 ..." of the first and the last package step
  span=$(python3 - "$log" <<'PY'
import datetime, sys
def stamp(line):
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S,%f")
lines = open(sys.argv[1]).read().splitlines()
start = next(stamp(l) for l in lines if l.endswith("collect all rpm packages in current system ..."))
relations = next(stamp(l) for l in lines if l.endswith("set provide packages ..."))
print((relations - start).total_seconds())
PY
)
  collect_times+=("$span")
  # the stages of the whole command, between its log lines
  stages=$(python3 - "$log" <<'PY'
import datetime, sys
def stamp(line):
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S,%f")
lines = open(sys.argv[1]).read().splitlines()
def at(text):
    return next(stamp(l) for l in lines if text in l)
marks = [stamp(lines[0]), at("collect solv results ..."), at("collect rpm data ..."),
         at("collect all rpm packages in current system ..."), at("set provide packages ..."),
         at("Collect Success!")]
print(" ".join(str((b - a).total_seconds()) for a, b in zip(marks, marks[1:])), marks[-1].timestamp())
PY
)
  read -r s_start s_solv s_copy s_packages s_archive s_done <<<"$stages"
  start_times+=("$s_start") solv_times+=("$s_solv") copy_times+=("$s_copy") packages_times+=("$s_packages")
  archive_times+=("$s_archive")
  # from the first log line's stamp (ms) to the program's end: the start before it is counted
  # in the whole command only
  exit_times+=("$(echo "${end_times[-1]} - $s_done" | bc)")

  # the stage commands alone, as the collection runs them
  task=$(ls -d /opt/Velantrimox-client/output/collect/collect-*/ | head -1)
  task=${task%/}
  if [[ -n $VX_BENCH_KEEP ]]; then
    cp "$log" "$VX_BENCH_KEEP/log-$i"
    rm -rf "$VX_BENCH_KEEP/files" && mkdir "$VX_BENCH_KEEP/files"
    cp -a "$task" "$VX_BENCH_KEEP/files/task" && cp "$task.tar.gz" "$VX_BENCH_KEEP/archive.tar.gz"
  fi
  t0=$(now); rpm --rebuilddb; t1=$(now)
  rebuild_alone+=("$(echo "$t1 - $t0" | bc)")
  t0=$(now); /usr/local/Velantrimox-runtime/bin/rpmdb2solv -o /tmp/bench.solv -C; t1=$(now)
  solv_alone+=("$(echo "$t1 - $t0" | bc)")
  rm -rf /tmp/bench-copy && mkdir /tmp/bench-copy
  t0=$(now); cp -R -H /var/lib/rpm /tmp/bench-copy; t1=$(now)
  copy_alone+=("$(echo "$t1 - $t0" | bc)")
  t0=$(now); tar -C "$(dirname "$task")" -czf /tmp/bench.tar.gz "$(basename "$task")"; t1=$(now)
  tar_alone+=("$(echo "$t1 - $t0" | bc)")
  rm -rf /tmp/bench-copy /tmp/bench.solv /tmp/bench.tar.gz
done
bare=$(printf '%s\n' "${bare_times[@]}" | best)
collect=$(printf '%s\n' "${collect_times[@]}" | best)
total=$(printf '%s\n' "${total_times[@]}" | best)
count=$(rpm -qa | wc -l)
printf 'packages %d, best of %d runs\n' "$count" "$VX_BENCH_RUNS"
printf 'bare rpm queries      %8.3f s\n' "$bare"
printf 'collection steps      %8.3f s\n' "$collect"
printf 'whole command         %8.3f s\n' "$total"
of() { printf '%s\n' "$@" | best; }
printf '  rebuild + solver file %7.3f s  (alone: rebuild %.3f s, rpmdb2solv %.3f s)\n' \
  "$(of "${solv_times[@]}")" "$(of "${rebuild_alone[@]}")" "$(of "${solv_alone[@]}")"
printf '  database copy       %8.3f s  (alone: cp %.3f s)\n' "$(of "${copy_times[@]}")" "$(of "${copy_alone[@]}")"
printf '  package steps       %8.3f s\n' "$(of "${packages_times[@]}")"
printf '  result + archive    %8.3f s  (alone: tar %.3f s)\n' "$(of "${archive_times[@]}")" "$(of "${tar_alone[@]}")"
printf '  rest: start + auxiliary packages %.3f s, end after the last log line %.3f s\n' \
  "$(of "${start_times[@]}")" "$(of "${exit_times[@]}")"
printf 'ratio collect / bare  %8.2f\n' "$(echo "$collect / $bare" | bc -l)"
printf 'ratio whole / bare    %8.2f\n' "$(echo "$total / $bare" | bc -l)"

if [[ -n $VX_BENCH_KEEP ]]; then
  # What a failing run leaves: its exit status, its output, its log and the output folder.
  failing_run() {
    local name=$1 dir=$VX_BENCH_KEEP/$1
    mkdir -p "$dir"
    rm -rf /opt/Velantrimox-client/output "$log"*
    local status=0
    PATH=/usr/local/bin:$PATH "$client" upgrade-check-collect > "$dir/output" 2>&1 || status=$?
    echo "$status" > "$dir/status"
    cp "$log" "$dir/log"
    cp -a /opt/Velantrimox-client/output "$dir/output-folder"
    ls -a "$(dirname /var/lib/rpm)" > "$dir/rpm-parent"
    echo "collect_bench: failing run $name: exit status $status" >&2
  }
  tool=/usr/local/Velantrimox-runtime/bin/rpmdb2solv
  mv "$tool" "$tool.real"
  printf '#!/bin/sh\necho "rpmdb2solv: simulated failure" >&2\nexit 1\n' > "$tool" && chmod 755 "$tool"
  failing_run fail-solver-file
  mv "$tool.real" "$tool"
  printf '#!/bin/sh\ncase " $* " in *" --conflicts "*) echo "error: simulated failure" >&2; exit 1 ;; esac\nexec /usr/bin/rpm "$@"\n' \
    > /usr/local/bin/rpm && chmod 755 /usr/local/bin/rpm
  failing_run fail-conflicts
  rm /usr/local/bin/rpm
fi
