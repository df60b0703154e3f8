#!/usr/bin/env bash
# The demo, run inside the sandbox whose root is the sample source host with the tool installed:
# the pre-upgrade road of one host. It collects the host, checks its upgrade against the sample
# target repository at REPO_URL, downloads the target packages and checks them for file
# conflicts, and prints where each result went and what the verdict says. The results are copied
# into RESULTS (a folder shared with the caller) after each run.
#
#   inside.sh REPO_URL [RESULTS]
#
# VX_DEMO_RUNS (default 1): how many times the road runs on this host, one after the other; a
# later run works beside what the earlier ones left.
set -euo pipefail
repo_url=${1:?repository address}
results=${2:-}
runs=${VX_DEMO_RUNS:-1}
here=$(cd "$(dirname "$0")" && pwd)
collect_dir=/opt/Velantrimox-client/output/collect
check_dir=/opt/Velantrimox-upgrade/output/upgrade-check
debug_dir=/opt/Velantrimox-upgrade/output/upgrade-check-debug
# The one folder the target packages are downloaded into; each download empties it of the
# package files an earlier one left.
download_dir=/opt/Velantrimox-upgrade/output/upgrade-pkgs
log_dirs=(/var/log/Velantrimox-client /var/log/Velantrimox-upgrade)

indent() { sed 's/^/   | /'; }
# The lines of a summary, set in (blank lines stay empty).
set_in() { sed 's/^./   &/'; }

# listing TITLE FOLDER: the folder and what it holds.
listing() {
  printf '   %-20s %s/\n' "$1" "$2"
  (cd "$2" && ls -l | sed 1d | sed 's/^/     /')
}

# The collection archives, one a line (none when the folder is missing).
archives() {
  [[ -d $collect_dir ]] || return 0
  find "$collect_dir" -maxdepth 1 -name 'collect-*.tar.gz' | sort
}

# new_archive BEFORE: the one archive that is not among BEFORE (an earlier archives output).
new_archive() {
  local found
  found=$(archives | grep -vxF -e "$1" || true)
  if [[ -z $found || $found == *$'\n'* ]]; then
    echo "!! expected one new collection archive in $collect_dir, found: ${found:-none}" >&2
    exit 1
  fi
  echo "$found"
}

# run_step WHAT COMMAND...: runs COMMAND with its output indented; on failure says so and ends.
run_step() {
  local what=$1 status=0
  shift
  "$@" 2>&1 | indent || status=$?  # with pipefail: the command's status
  if ((status != 0)); then
    echo "!! $what failed (exit status $status)" >&2
    exit 1
  fi
}

road() {
  local run=$1 before archive job compat check_result logs
  echo "=================== Run $run of $runs"
  echo "== Source host: $(cat /etc/redhat-release), $(rpm -qa | wc -l) installed packages"

  echo "== Collecting the installed software: Velantrimox-client upgrade-check-collect"
  before=$(archives)
  run_step "upgrade-check-collect" Velantrimox-client upgrade-check-collect
  archive=$(new_archive "$before")
  job=$(basename "$archive" .tar.gz)
  job=${job#collect-}
  echo "   collection $job: folder ${archive%.tar.gz}/, archive $archive"
  /usr/bin/python3 "$here/print_collection.py" "${archive%.tar.gz}/package_gather_result.json" | set_in

  echo "== Collecting the in-house application's needs: Velantrimox-client compat-collect acme-server"
  before=$(archives)
  run_step "compat-collect" Velantrimox-client compat-collect acme-server
  compat=$(new_archive "$before")
  /usr/bin/python3 "$here/print_collection.py" "${compat%.tar.gz}/package_gather_result.json" | set_in

  echo "== Checking the upgrade: Velantrimox-upgrade-check upgrade-check -o $archive -repo $repo_url"
  run_step "upgrade-check" Velantrimox-upgrade-check upgrade-check -o "$archive" -repo "$repo_url"
  check_result=$check_dir/$job/check_result-$job.json
  [[ -f $check_result ]] || { echo "!! upgrade-check left no $check_result" >&2; exit 1; }

  echo "== Downloading the target packages and checking their files:"
  echo "   Velantrimox-upgrade-check upgrade-check download-upgrade-pkg -d $job -c $check_result -p $download_dir"
  run_step "download-upgrade-pkg" Velantrimox-upgrade-check upgrade-check download-upgrade-pkg \
    -d "$job" -c "$check_result" -p "$download_dir"

  echo "== Where the results went"
  echo "   collection:          ${archive%.tar.gz}/ and $archive"
  listing "check results:" "$check_dir/$job"
  listing "intermediate data:" "$debug_dir/$job"
  listing "downloaded packages:" "$download_dir"
  for logs in "${log_dirs[@]}"; do
    [[ -d $logs ]] && listing "logs:" "$logs"
  done

  echo "== The verdict ($check_result)"
  /usr/bin/python3 "$here/print_plan.py" "$check_result" | set_in

  # What the run produced, handed out of the sandbox (which vanishes with everything else).
  # The folders of every job add up; the download folder and the logs are those of the last run.
  if [[ -n $results ]]; then
    mkdir -p "$results/collect" "$results/upgrade-check" "$results/upgrade-check-debug"
    cp -a "$collect_dir/." "$results/collect/"
    cp -a "$check_dir/." "$results/upgrade-check/"
    cp -a "$debug_dir/." "$results/upgrade-check-debug/"
    rm -rf -- "$results/upgrade-pkgs" "$results/logs"
    cp -a "$download_dir" "$results/upgrade-pkgs"
    mkdir -p "$results/logs"
    for logs in "${log_dirs[@]}"; do
      if [[ -d $logs ]]; then cp -a "$logs" "$results/logs/"; fi
    done
    # The last run's verdict, which scripts/demo prints last.
    /usr/bin/python3 "$here/print_plan.py" "$check_result" | sed -n '1s/^Verdict: //p' >"$results/verdict"
    echo "== Copied out of the sandbox into $results/:"
    echo "   collect/, upgrade-check/, upgrade-check-debug/ (every run's jobs), upgrade-pkgs/, logs/"
  fi
}

for ((run = 1; run <= runs; run++)); do
  road "$run"
done
