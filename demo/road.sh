#!/usr/bin/env bash
# The in-place road of the demo, run inside the sandbox whose root is the road host of
# demo/sample.py with the tool installed: the upgrade check against the road repository at
# REPO_URL, then the stages of Velantrimox-upgrade-plus one after the other (pre-upgrade, upgrade,
# pre-rollback), printing what each one left. The results are copied into RESULTS (a folder
# shared with the caller) at the end, with the road's verdict in RESULTS/road/verdict.
#
#   road.sh REPO_URL [RESULTS]
#
# The sandbox brings recording fakes for `uname -r` (the road kernel) and /usr/sbin/grubby (its
# calls in /tmp/grubby.calls); the new tree's dracut and grub2-mkconfig are the sample's own
# recording stand-ins (their calls in <workspace>/tmp/road-boot.calls). VX_ROAD_BEFORE_STAGES, when
# set, is a command run once the check is done, before the first stage (the road test records
# the host there).
set -euo pipefail
repo_url=${1:?repository address}
results=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
collect_dir=/opt/Velantrimox-client/output/collect
check_dir=/opt/Velantrimox-upgrade/output/upgrade-check

indent() { sed 's/^/   | /'; }
set_in() { sed 's/^/   /'; }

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
mkdir -p "$store"
"$here/keep_backup_small.sh" "$workspace" "$store"

echo "== Road host: $(cat /etc/redhat-release), kernel $(uname -r), $(rpm -qa | wc -l) installed packages:"
rpm -qa | sort | tr '\n' ' ' | fold -s -w 96 | set_in
echo
echo "== Collecting the installed software: Velantrimox-client upgrade-check-collect"
run_step "upgrade-check-collect" Velantrimox-client upgrade-check-collect
archive=$(find "$collect_dir" -maxdepth 1 -name 'collect-*.tar.gz' | sort | tail -n 1)
job=$(basename "$archive" .tar.gz)
job=${job#collect-}
echo "== Checking the upgrade: Velantrimox-upgrade-check upgrade-check -o $archive -repo $repo_url"
run_step "upgrade-check" Velantrimox-upgrade-check upgrade-check -o "$archive" -repo "$repo_url"
check_result=$check_dir/$job/check_result-$job.json
rpm_dep=$check_dir/$job/rpm_dep-$job.txt
plan=$(/usr/bin/python3 "$here/print_plan.py" "$check_result" | sed -n '1,3p')
set_in <<<"$plan"
check_verdict=$(head -n 1 <<<"$plan")

[[ -n ${VX_ROAD_BEFORE_STAGES:-} ]] && $VX_ROAD_BEFORE_STAGES "$check_result" "$rpm_dep"

echo "== Pre-upgrade: Velantrimox-upgrade-plus pre-upgrade <check result> <rpm_dep> OTHERS"
run_step "pre-upgrade" Velantrimox-upgrade-plus pre-upgrade "$check_result" "$rpm_dep" OTHERS
echo "   store $store: $(du -sh "$store" | cut -f1), the saved trees: $(ls "$store" | tr '\n' ' ')"
echo "   new system in $workspace, rpm -qa --root:"
rpm --root "$workspace" -qa | sort | tr '\n' ' ' | fold -s -w 96 | set_in
echo

echo "== Upgrade (the boot hand-over): Velantrimox-upgrade-plus upgrade OTHERS"
run_step "upgrade" Velantrimox-upgrade-plus upgrade OTHERS
echo "   what the new tree's boot tools were asked:"
set_in <"$workspace/tmp/road-boot.calls"

# SUSE 11 and CentOS 6 sources take the target kernel and its image from the initramfs library,
# which the packager lays; here from this machine's Debian kernel, a small image for a virtio disk.
# The road goes on without it: the OTHERS road does not use it.
kver=
for v in $(ls /lib/modules 2>/dev/null | sort -rV); do
  if [[ -r /boot/vmlinuz-$v && -e /lib/modules/$v/modules.dep ]]; then
    kver=$v
    break
  fi
done
if command -v dracut >/dev/null && [[ -n $kver ]]; then
  echo "== The initramfs library of SUSE 11 and CentOS 6 sources: scripts/make-initramfs-lib --kernel /boot/vmlinuz-$kver"
  "$here/../scripts/make-initramfs-lib" --kernel "/boot/vmlinuz-$kver" -- \
    -m "systemd systemd-initrd base rootfs-block fs-lib udev-rules" --drivers "virtio_blk ext4" 2>&1 | indent ||
    echo "!! make-initramfs-lib failed; the SUSE 11 and CentOS 6 roads would stop at their first actor" >&2
fi

echo "== Pre-rollback: Velantrimox-upgrade-plus pre-rollback OTHERS"
run_step "pre-rollback" Velantrimox-upgrade-plus pre-rollback OTHERS
echo "   the rollback files in /boot:"
ls -l /boot/*rollback* 2>/dev/null | set_in || true
echo "   grubby was asked:"
set_in </tmp/grubby.calls
echo "== The stage log /var/log/pev.log: mode $(stat -c %a /var/log/pev.log), $(wc -l </var/log/pev.log) lines"

if [[ -n $results ]]; then
  mkdir -p "$results/road"
  cp -a "$check_dir/$job" "$results/road/upgrade-check"
  cp -a /var/log/pev.log /tmp/grubby.calls "$workspace/tmp/road-boot.calls" "$results/road/"
  echo "== Copied out of the sandbox into $results/road/: upgrade-check/, pev.log, the boot tools' calls"
  # The road's verdict, which scripts/demo prints last.
  printf 'passed: the check says "%s", and pre-upgrade, upgrade and pre-rollback are done\n' \
    "${check_verdict#Verdict: }" >"$results/road/verdict"
fi
