#!/usr/bin/env bash
# The in-place road of the demo, run inside the sandbox whose root is the road host with the tool
# installed: the upgrade check against the road repository at REPO_URL, then the stages of
# Velantrimox-upgrade-plus one after the other (pre-upgrade, upgrade, pre-rollback), printing
# what each one left. The results are copied into RESULTS (a folder shared with the caller).
#
#   road.sh REPO_URL [RESULTS]
set -euo pipefail
repo_url=${1:?repository address}
results=${2:-}
collect_dir=/opt/Velantrimox-client/output/collect
check_dir=/opt/Velantrimox-upgrade/output/upgrade-check

indent() { sed 's/^/   | /'; }

# run_step WHAT COMMAND...: runs COMMAND with its output indented; on failure says so and ends.
run_step() {
  local what=$1 status=0
  shift
  "$@" 2>&1 | indent || status=$?
  if ((status != 0)); then
    echo "!! $what failed (exit status $status)" >&2
    exit 1
  fi
}

# The stage configuration names the workspace and the store.
conf() { sed -n "/^\[$1\]/,/^\[/s/^$2 *= *//p" /etc/pev/pev.conf | head -n 1; }
workspace=$(conf workspace workspace)
store=$(conf backup store_path)

"$(dirname "$0")/keep_backup_small.sh" "$workspace" "$store"

echo "== Road host: $(cat /etc/redhat-release), $(rpm -qa | wc -l) installed packages, kernel $(uname -r)"
echo "== Collecting the installed software: Velantrimox-client upgrade-check-collect"
run_step "upgrade-check-collect" Velantrimox-client upgrade-check-collect
archive=$(find "$collect_dir" -maxdepth 1 -name 'collect-*.tar.gz' | sort | tail -n 1)
job=$(basename "$archive" .tar.gz)
job=${job#collect-}
echo "== Checking the upgrade: Velantrimox-upgrade-check upgrade-check -o $archive -repo $repo_url"
run_step "upgrade-check" Velantrimox-upgrade-check upgrade-check -o "$archive" -repo "$repo_url"
check_result=$check_dir/$job/check_result-$job.json
rpm_dep=$check_dir/$job/rpm_dep-$job.txt
echo "   check result $check_result: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["summary"]["result"])' "$check_result")"

echo "== Pre-upgrade: Velantrimox-upgrade-plus pre-upgrade $check_result $rpm_dep OTHERS"
run_step "pre-upgrade" Velantrimox-upgrade-plus pre-upgrade "$check_result" "$rpm_dep" OTHERS
echo "   store $store: $(find "$store" -mindepth 1 | wc -l) entries"
echo "   new tree $workspace: $(rpm --root "$workspace" -qa | sort | tr '\n' ' ')"

echo "== Upgrade (the boot hand-over): Velantrimox-upgrade-plus upgrade OTHERS"
run_step "upgrade" Velantrimox-upgrade-plus upgrade OTHERS
[[ -f /tmp/grubby.calls ]] && sed 's/^/   grubby /' /tmp/grubby.calls

echo "== Pre-rollback: Velantrimox-upgrade-plus pre-rollback OTHERS"
run_step "pre-rollback" Velantrimox-upgrade-plus pre-rollback OTHERS
ls -l /boot | sed 1d | sed 's/^/   /'
echo "== The stage log /var/log/pev.log: mode $(stat -c %a /var/log/pev.log), $(wc -l </var/log/pev.log) lines"

if [[ -n $results ]]; then
  mkdir -p "$results/road"
  cp -a "$check_dir/$job" "$results/road/upgrade-check"
  cp -a /var/log/pev.log "$results/road/"
  echo "== Copied out of the sandbox into $results/road/"
fi
