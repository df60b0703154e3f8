#!/usr/bin/env bash
# The legacy sources on the road: the CentOS 6 and SUSE 11 hosts of demo/sample.py, each laid into
# the sandbox with the tool installed and checked against the road repository served on
# 127.0.0.1 (as centos7.9, the source the sample knowledge database knows). Through the installed
# Velantrimox-upgrade-plus: pre-upgrade runs its seven actors (the rollback kernel and initrd made
# third and left in the store, the files no package owns gathered below pev-upgrade/sync_files,
# no new tree installed), then the legacy-boot pre-rollback puts the stored rollback kernel and
# initrd into /boot and makes the default entry "rollback"; on SUSE 11 the stored grub.conf is
# set to install on the whole disk. Real dracut (CentOS 6; for the running kernel, whose image and
# empty module tree the test lays), rsync, rpm, lsattr; recording fakes: grubby, grub2-probe,
# lsblk, SUSE's mkinitrd_setup and mkinitrd.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  for program in Velantrimox-upgrade-plus Velantrimox-client Velantrimox-upgrade-check; do
    require_root_and_built legacy_road_sandbox_test "$build/src/programs/$program"
  done
  for program in rpmbuild createrepo_c dracut lsattr; do
    command -v "$program" >/dev/null || { echo "legacy_road_sandbox_test: $program missing, skipped"; exit 77; }
  done
  serve_road_sample legacy-road
  status=0
  for flavor in centos6 suse11; do
    rerun_in_sandbox --sample-host --tree "$sample/road-$flavor" --tree "$stage" "${road_options[@]}" \
      -- "$flavor" "$road_url" || status=1
  done
  exit $status
fi

# ---------------------------------------------------------------- inside the sandbox
flavor=$1
url=$2
type=${flavor^^}
failures=0
fail() { echo "FAIL: $flavor: $*" >&2; failures=$((failures + 1)); }
workspace=$(sed -n 's/^workspace *= *//p' /etc/pev/pev.conf)
store=$(sed -n 's/^store_path *= *//p' /etc/pev/pev.conf)
mkdir -p "$store"
"$top/demo/keep_backup_small.sh" "$workspace" "$store"
log=/var/log/pev.log

# The rollback initrd is made for the running kernel: its image and an empty module tree.
kernel=$(uname -r)
sample_kernel=$(cd /boot && ls vmlinuz-2.6.32-* vmlinuz-3.0.101-* 2>/dev/null | head -n 1)
[[ -e /boot/vmlinuz-$kernel ]] || cp "/boot/$sample_kernel" "/boot/vmlinuz-$kernel"
mkdir -p "/lib/modules/$kernel"
touch "/lib/modules/$kernel/modules.order" "/lib/modules/$kernel/modules.builtin"
depmod "$kernel" 2>/dev/null || true
# SUSE's initrd builder: mkinitrd -k KERNEL -i INITRD -m FILESYSTEMS -B writes INITRD.
printf '#!/bin/sh\necho "mkinitrd_setup $*" >>/tmp/mkinitrd.calls\n' >/usr/sbin/mkinitrd_setup
cat >/usr/sbin/mkinitrd <<'FAKE'
#!/bin/sh
echo "mkinitrd $*" >>/tmp/mkinitrd.calls
while [ $# -gt 0 ]; do [ "$1" = -i ] && echo "suse rollback initrd" >"$2"; shift; done
FAKE
printf '#!/bin/sh\necho /dev/sda2\n' >/usr/local/bin/grub2-probe
printf '#!/bin/sh\nprintf "/dev/sda2\\n/dev/sda\\n"\n' >/usr/local/bin/lsblk
chmod 0755 /usr/sbin/mkinitrd_setup /usr/sbin/mkinitrd /usr/local/bin/grub2-probe /usr/local/bin/lsblk
echo "BOOT_IMAGE=/boot/vmlinuz-$kernel root=/dev/sda2 ro quiet" >/tmp/cmdline
mount --bind /tmp/cmdline /proc/cmdline
mount -t tmpfs tmpfs /sys/firmware
# Two bridges, one with a second port on a continuation line, one with none.
cat >/usr/local/bin/brctl <<'FAKE'
#!/bin/sh
printf 'bridge name\tbridge id\t\tSTP enabled\tinterfaces\n'
printf 'br0\t\t8000.525400123456\tno\t\teth0\n'
printf '\t\t\t\t\t\t\teth1\n'
printf 'br1\t\t8000.000000000000\tno\n'
FAKE
chmod 0755 /usr/local/bin/brctl

# ---- the check, as centos7.9
Velantrimox-client upgrade-check-collect >/tmp/collect.out 2>&1 || fail "collect failed"
archive=$(find /opt/Velantrimox-client/output/collect -maxdepth 1 -name 'collect-*.tar.gz' | tail -n 1)
job=$(basename "$archive" .tar.gz)
job=${job#collect-}
Velantrimox-upgrade-check upgrade-check -o "$archive" -repo "$url" -os_name centos7.9 >/tmp/check.out 2>&1 ||
  fail "the check failed"
results=/opt/Velantrimox-upgrade/output/upgrade-check/$job
check_result=$results/check_result-$job.json
python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["summary"]["result"] != "success")' \
  "$check_result" || fail "the check did not end in success"

# ---- pre-upgrade: seven actors, no tree
# The sandbox's own os-release would name this machine's system; SUSE 11 has none, only
# /etc/SuSE-release, from which the bridge map step knows it.
[[ $flavor == suse11 ]] && rm -f /etc/os-release /usr/lib/os-release
status=0
Velantrimox-upgrade-plus pre-upgrade "$check_result" "$results/rpm_dep-$job.txt" "$type" >/tmp/pre.out 2>&1 </dev/null ||
  status=$?
[[ $status == 0 ]] || { fail "pre-upgrade: status $status"; tail -n 20 /tmp/pre.out >&2; }
grep -oE '=+ [A-Za-z-]+ Stage =+' $log | sed -E 's/=+ (.*) Stage =+/\1/' | tr '\n' ' ' >/tmp/stages
[[ $(cat /tmp/stages) == "Target-Os-Check Backup Create-Rollback-Initrd Download Sync-Reserve-Rpm Sync-Non-RPM-File Sync-Rpm-Config " ]] ||
  fail "pre-upgrade: the stages were $(cat /tmp/stages)"
[[ -d $workspace/pev-upgrade/sync_files ]] || fail "pre-upgrade: no $workspace/pev-upgrade/sync_files"
[[ $(rpm --root "$workspace" -qa 2>/dev/null | grep -c '\.qz\.') == 0 ]] || fail "pre-upgrade: a target package was installed"
[[ $(ls "$workspace/pev-upgrade/rpms" | wc -l) -gt 0 ]] || fail "pre-upgrade: no target package downloaded"
for pair in vmlinuz-rollback initrd-rollback; do
  [[ -s $store/boot/$pair ]] || fail "pre-upgrade: no $pair in the store"
done
cmp -s "$store/boot/vmlinuz-rollback" "/boot/vmlinuz-$kernel" || fail "pre-upgrade: the rollback kernel is not the running one"
for pair in vmlinuz-rollback initrd-rollback; do
  [[ ! -e /boot/$pair ]] || fail "pre-upgrade: $pair was left in /boot"
done
case $flavor in
  centos6) hook=/usr/share/dracut/modules.d/99pev ;;
  suse11) hook=/lib/mkinitrd/scripts/boot-rollback.sh ;;
esac
[[ ! -e $hook && ! -L $hook ]] || fail "pre-upgrade: the rollback hook $hook was left"
# The new tree's package database keeps the reserved packages and the tool's own, nothing else.
rpm --root "$workspace" -qa --qf '%{NAME}\n' | sort >/tmp/kept
python3 - "$check_result" /tmp/kept <<'CHECK' || fail "pre-upgrade: the new tree's packages are $(tr '\n' ' ' </tmp/kept)"
import json, sys
reserved = json.load(open(sys.argv[1])).get("src_reserve_pkg") or []
kept = [line.strip() for line in open(sys.argv[2]) if line.strip()]
tool = "Velantrimox-upgrade-for6"
ok = tool in kept and all(name == tool or any(r == name or r.startswith(name + "-") for r in reserved)
                          for name in kept)
sys.exit(0 if ok else 1)
CHECK
if [[ $flavor == suse11 ]]; then
  map=/opt/Velantrimox-client/output/config-collect/bridge_interface_mapping.json
  [[ $(cat "$map" 2>/dev/null) == '{"eth0": "br0", "eth1": "br0"}' ]] ||
    fail "pre-upgrade: the bridge map is '$(cat "$map" 2>/dev/null)'"
fi
[[ $(stat -c %a $log) == 440 ]] || fail "pre-upgrade: the stage log is $(stat -c %a $log)"

# ---- pre-rollback on legacy boot: the stored pair in /boot and the default entry
status=0
Velantrimox-upgrade-plus pre-rollback "$type" >/tmp/rollback.out 2>&1 </dev/null || status=$?
[[ $status == 0 ]] || { fail "pre-rollback: status $status"; tail -n 20 /tmp/rollback.out >&2; }
for pair in vmlinuz-rollback initrd-rollback; do
  cmp -s "$store/boot/$pair" "/boot/$pair" || fail "pre-rollback: /boot/$pair is not the stored one"
done
grep -qF -- "--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initrd-rollback|--title|rollback|" /tmp/grubby.calls ||
  { fail "pre-rollback: no rollback entry"; cat /tmp/grubby.calls >&2; }
if [[ $flavor == suse11 ]]; then
  printf 'root (hd0,1)\nsetup --stage2=/boot/grub/stage2 --force-lba (hd0) (hd0,1)\nquit\n' |
    diff - "$store/etc/grub.conf" >&2 || fail "pre-rollback: the stored grub.conf is not set to the disk"
  grep -q -- "-i /boot/initrd-rollback" /tmp/mkinitrd.calls || fail "pre-upgrade: mkinitrd was not asked"
fi

if ((failures)); then
  echo "$flavor: $failures failure(s)" >&2
  exit 1
fi
echo "legacy_road_sandbox_test: $flavor passed"
