#!/usr/bin/env bash
# The pre-rollback preparation inside the sandbox (tests/upgrade/pre_rollback/rollback_stage_driver):
# - the sweep's scan list on a table of exclusions over real folders, and the sweep itself on an
#   ext4 image mounted from a loop device (real lsattr and chattr, recorded through wrappers):
#   exactly the attributes outside the exclusions cleared, excluded trees never scanned, a failed
#   scan clearing nothing, a path that keeps its attribute failing named, a vanished one ignored;
# - the pre-rollback stage for OTHERS through its entrance: real dracut for a made-up kernel
#   release with an empty module tree, a test pev module that records the markers while the image
#   is built (read back with lsinitrd), no marker left after a failing dracut or an interrupt, the
#   kernel copy and the recorded grubby calls of the default "rollback" entry;
# - the /boot restore of SUSE 11 and CentOS 6, legacy and UEFI (is_efi from the record), and their
#   whole stages (legacy boot) through the entrance, the stored grub.conf rewritten;
# - the shipped restore (pev.sh rescue over lib.sh's pev_restore_store) through the rescue stage on
#   a sample root with a real rpm database damaged after its backup.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/rollback_stage_driver

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built rollback_prepare_sandbox_test "$driver"
  for tool in mkfs.ext4 chattr lsattr rsync dracut lsinitrd depmod rpm; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  work=$(mktemp -d /tmp/vx-rollback-prepare.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  lay_two_package_host "$work"
  status=0
  rerun_in_sandbox --host-dev --ro "$work" -- "$work" || status=$?
  exit "$status"
fi

# ---------------------------------------------------------------- inside the sandbox
work=$1
use_shell_checks
out=/tmp/out
mkdir -p "$out" /etc/pev /opt/pev

# run NAME EXPECTED_STATUS ARG...: the driver's output in $out/NAME.
run() {
  local name=$1 want=$2 status=0
  shift 2
  "$driver" "$@" >"$out/$name" 2>&1 </dev/null || status=$?
  if [[ $status != "$want" ]]; then
    fail "$name: status $status, expected $want"
    tail -20 "$out/$name" | sed 's/^/    /' >&2
  fi
}
# The messages of one level in NAME's output.
messages() { sed -n "s/^\[ $2 \] - \[upgrade\] - \[[a-z_]*\] - //p;s/^\[ $2 \] - \[upgrade\] - //p" "$out/$1"; }
has_line() { grep -qxF -- "$3" <(messages "$1" "$2") || fail "$1: no $2 line '$3'"; }
attrs() { /usr/bin/lsattr -d "$1" | awk '{print $1}' | tr -cd 'ai'; }

# ---------------------------------------------------------------- the sweep on an ext4 image
truncate -s 64M /tmp/attr.img
mkfs.ext4 -q -F /tmp/attr.img
mkdir -p /data
if ! mount -o loop /tmp/attr.img /data; then
  echo "no loop device: skipped"
  exit 77
fi
mkdir -p /data/app/logs/deep /data/app/bin /data/app/.cache /data/db
echo tool >/data/app/bin/tool
echo journal >/data/db/journal
echo hidden >/data/app/.cache/entry
echo readme >/data/readme.txt
echo kept >/data/app/logs/deep/kept
echo plain >/data/db/plain
ln -s /data/app /lnk

mkdir -p /pevstore/data /pevstore/nothere
ln -s /data /pevstore/lnk
# The store's completion record is no saved tree: never in the scan list.
printf 'backup-complete 1\nfinished=2026-12-29T01:23:45Z\ntool=pev\nsource=OTHERS\ntree=/data 9\n' >/pevstore/.backup-complete

echo "== scan list"
# One case a line: exclusions | the expected scan list (sorted, blank-separated).
while IFS='|' read -r excludes expected; do
  # shellcheck disable=SC2086
  run scan-list 0 scan-list /pevstore $excludes
  expect_eq "$(grep '^/' "$out/scan-list" | tr '\n' ' ')" "$expected" "scan list for '$excludes'"
done <<'CASES'
|/data /lnk /nothere 
/data/app/logs|/data/app/.cache /data/app/bin /data/db /data/lost+found /data/readme.txt /lnk /nothere 
/data|/lnk /nothere 
/data/app/nologs|/data/app/.cache /data/app/bin /data/app/logs /data/db /data/lost+found /data/readme.txt /lnk /nothere 
/srv/elsewhere|/data /lnk /nothere 
/data/app/logs /data/db|/data/app/.cache /data/app/bin /data/lost+found /data/readme.txt /lnk /nothere 
/data/db /data/app/logs|/data/app/.cache /data/app/bin /data/lost+found /data/readme.txt /lnk /nothere 
/data/app/logs/deep|/data/app/.cache /data/app/bin /data/db /data/lost+found /data/readme.txt /lnk /nothere 
CASES

# Wrappers that record each call and can be told to fail or to do nothing.
mkdir -p /usr/local/bin
cat >/usr/local/bin/lsattr <<'WRAP'
#!/bin/bash
echo "$*" >>/tmp/lsattr.calls
[[ " $* " == *" $(cat /tmp/lsattr.fail 2>/dev/null) "* && -s /tmp/lsattr.fail ]] && exit 1
exec /usr/bin/lsattr "$@"
WRAP
cat >/usr/local/bin/chattr <<'WRAP'
#!/bin/bash
echo "$*" >>/tmp/chattr.calls
case $(cat /tmp/chattr.mode 2>/dev/null) in
  idle) exit 0 ;;
  vanish) /usr/bin/chattr "$@"; rm -rf -- "$2"; exit 0 ;;
esac
exec /usr/bin/chattr "$@"
WRAP
chmod 0755 /usr/local/bin/lsattr /usr/local/bin/chattr

freeze() {
  /usr/bin/chattr +i /data/app/bin/tool /data/readme.txt /data/app/.cache /data/app/logs/deep/kept
  /usr/bin/chattr +a /data/db/journal
}
thaw_all() { /usr/bin/chattr -R -i -a /data 2>/dev/null || true; }
sweep() { rm -f /tmp/lsattr.calls /tmp/chattr.calls; run "$1" "$2" actor scan store_path=/pevstore exclude_dir_list=/data/app/logs; }

echo "== sweep"
freeze
sweep sweep 0
for path in /data/app/bin/tool /data/readme.txt /data/app/.cache /data/db/journal /data/db/plain; do
  expect_eq "$(attrs "$path")" "" "sweep: attributes of $path"
done
expect_eq "$(attrs /data/app/logs/deep/kept)" "i" "sweep: the excluded file keeps its attribute"
grep -q '/data/app/logs' /tmp/lsattr.calls && fail "sweep: lsattr was given an excluded tree: $(cat /tmp/lsattr.calls)"
expect_eq "$(grep -c . /tmp/lsattr.calls)" 5 "sweep: one lsattr run a tree (links and missing ones skipped)"
has_line sweep INFO "scan dir list is ['/data/app/.cache', '/data/app/bin', '/data/db', '/data/lost+found', '/data/readme.txt', '/lnk', '/nothere']"
has_line sweep INFO "/lnk is soft link,jump it over"
has_line sweep WARNING "/nothere is not exists"
has_line sweep INFO "delete file immutable permission done"
found=$(messages sweep INFO | sed -n 's/^immutable permission files as follow://p')
for path in /data/app/.cache /data/app/bin/tool /data/db/journal /data/readme.txt; do
  [[ $found == *"'$path'"* ]] || fail "sweep: $path not among the paths found: $found"
done
[[ $found == *kept* ]] && fail "sweep: an excluded path was found: $found"
expect_eq "$(grep -c -- '^-i ' /tmp/chattr.calls) $(grep -c -- '^-a ' /tmp/chattr.calls)" "4 4" "sweep: chattr -i and -a a path"

echo "== nothing to clear"
sweep clean 0
has_line clean INFO "no immutable permission file in current system"
[[ -e /tmp/chattr.calls ]] && fail "clean: chattr ran"

echo "== a failed scan clears nothing"
thaw_all
freeze
echo /data/readme.txt >/tmp/lsattr.fail
sweep failed-scan 1
rm -f /tmp/lsattr.fail
has_line failed-scan ERROR "scan /data/readme.txt immutable permission failed"
has_line failed-scan ERROR "immutable_permission_scan failed"
[[ -e /tmp/chattr.calls ]] && fail "failed-scan: chattr ran"
expect_eq "$(attrs /data/app/bin/tool)" "i" "failed-scan: tool keeps its attribute"

echo "== a path that keeps its attribute fails the step, named; a vanished one is ignored"
echo idle >/tmp/chattr.mode
sweep kept 1
has_line kept ERROR "immutable permission of ['/data/app/.cache', '/data/app/bin/tool', '/data/db/journal', '/data/readme.txt'] can not be deleted"
thaw_all
/usr/bin/chattr +i /data/db/plain
echo vanish >/tmp/chattr.mode
sweep vanished 0
[[ -e /data/db/plain ]] && fail "vanished: the wrapper did not remove the path"
rm -f /tmp/chattr.mode
thaw_all

# ---------------------------------------------------------------- pre-rollback for OTHERS, real dracut
echo "== pre-rollback OTHERS through the entrance"
release=6.1.0-vxrollback
# No EFI here, whatever the machine booted with.
mount -t tmpfs tmpfs /sys/firmware
mkdir -p "/lib/modules/$release" /boot/grub2
depmod "$release"
echo "kernel image" >"/boot/vmlinuz-$release"
printf 'menuentry "Linux" {\n\tlinux /boot/vmlinuz-%s root=/dev/sda1 ro\n}\n' "$release" >/boot/grub2/grub.cfg
printf '#!/bin/sh\n[ "$1" = -r ] && echo %s && exit 0\nexec /usr/bin/uname "$@"\n' "$release" >/usr/local/bin/uname
chmod 0755 /usr/local/bin/uname
printf '/dev/sda1 / ext4 defaults 0 1\n/dev/sda2 swap swap defaults 0 0\n' >/etc/fstab
printf '[backup]\nstore_path = /pevstore\nexclude_dir = /data/app/logs\n[log]\nlog_level = info\n' >/etc/pev/pev.conf
# The pev module of the running system: records the markers while the image is built, and can be
# held at its install step until /tmp/dracut.go appears.
module=/usr/lib/dracut/modules.d/99pev
rm -rf "$module"
mkdir -p "$module"
cat >"$module/module-setup.sh" <<'MOD'
#!/bin/bash
check() { return 0; }
depends() { return 0; }
install() {
  local seen=""
  for m in /opt/pev/.pev_dracut_flag /opt/pev/.need_rollback_service /opt/pev/.need_upgrade_service; do
    [ -e "$m" ] && seen="$seen ${m##*/}"
  done
  echo "$seen" >/tmp/markers.seen
  mkdir -p "$initdir/etc"
  echo "$seen" >"$initdir/etc/vx-markers"
  if [ -e /tmp/dracut.hold ]; then
    touch /tmp/dracut.held
    while [ ! -e /tmp/dracut.go ]; do sleep 0.2; done
  fi
  return 0
}
MOD
chmod 0755 "$module/module-setup.sh"
: >/opt/pev/.need_upgrade_service
rm -f /tmp/grubby.calls /tmp/grubby.count
printf '%s\n' "$recording_grubby" | sed '1s|^|#!/bin/bash\n|' >/usr/sbin/grubby
chmod 0755 /usr/sbin/grubby
thaw_all
/usr/bin/chattr +i /data/readme.txt
# A store whose backup did not finish (no completion record): refused before anything is made.
rm -f /pevstore/.backup-complete /tmp/markers.seen
run others-unfinished 1 entrance OTHERS
has_line others-unfinished ERROR "the store /pevstore holds no whole backup: no backup finished there (its completion record .backup-complete is missing), so nothing was changed; run the backup again"
[[ ! -e /tmp/grubby.calls && ! -e /tmp/markers.seen && ! -e /boot/vmlinuz-rollback ]] ||
  fail "others-unfinished: the refused stage made a boot entry or its files"
expect_eq "$(attrs /data/readme.txt)" "i" "others-unfinished: the sweep ran"
[[ -e /opt/pev/.need_upgrade_service ]] || fail "others-unfinished: a marker was removed"
# (the backup there finished)
printf 'backup-complete 1\n' >/pevstore/.backup-complete
run others 0 entrance OTHERS
expect_eq "$(cat /tmp/markers.seen)" " .pev_dracut_flag .need_rollback_service" "others: markers while dracut ran"
expect_eq "$(lsinitrd -f etc/vx-markers /boot/initramfs-rollback.img)" \
  " .pev_dracut_flag .need_rollback_service" "others: markers recorded in the image"
for m in .pev_dracut_flag .need_rollback_service .need_upgrade_service; do
  [[ -e /opt/pev/$m ]] && fail "others: $m left"
done
expect_eq "$(cat /boot/vmlinuz-rollback)" "kernel image" "others: the kernel copy"
expect_eq "$(attrs /data/readme.txt)" "" "others: the sweep ran"
grep -q '^/usr/sbin/grubby|--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initramfs-rollback.img|--title|rollback|--copy-default|--make-default|--args|rd.break rollback|-c|/boot/grub2/grub.cfg$' /tmp/grubby.calls ||
  fail "others: no default rollback entry: $(cat /tmp/grubby.calls)"
has_line others INFO "====================== Pre Rollback Stage ====================="
has_line others INFO "make rollback initramfs done"
expect_eq "$(messages others INFO | tail -1)" "please reboot as soon as possible" "others: last line"

echo "== markers after a failing dracut and after an interrupt"
: >/opt/pev/.need_upgrade_service
run dracut-fails 1 actor make_initrd kernel_version=0.0.0-none
has_line dracut-fails ERROR "make rollback initramfs failed"
for m in .pev_dracut_flag .need_rollback_service .need_upgrade_service; do
  [[ -e /opt/pev/$m ]] && fail "dracut-fails: $m left"
done
rm -f /tmp/dracut.held /tmp/dracut.go
touch /tmp/dracut.hold
"$driver" actor make_initrd "kernel_version=$release" >"$out/interrupt" 2>&1 </dev/null &
pid=$!
for _ in $(seq 1 300); do [[ -e /tmp/dracut.held ]] && break; sleep 0.2; done
[[ -e /opt/pev/.pev_dracut_flag ]] || fail "interrupt: no marker while dracut runs"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
touch /tmp/dracut.go
rm -f /tmp/dracut.hold
expect_eq "$status" 143 "interrupt: status"
for m in .pev_dracut_flag .need_rollback_service; do
  [[ -e /opt/pev/$m ]] && fail "interrupt: $m left"
done

# ---------------------------------------------------------------- the /boot restore
echo "== /boot restore, legacy and UEFI"
mkdir -p /rbstore/boot/efi/EFI/redhat /rbstore/boot/efi/efi/SuSE /rbstore/etc
echo "stored initrd" >/rbstore/boot/initrd-rollback
echo "stored kernel" >/rbstore/boot/vmlinuz-rollback
chmod 0600 /rbstore/boot/initrd-rollback
echo "stored config" >/rbstore/boot/config-stored
printf '[backup]\nstore_path = /rbstore/\n[log]\nlog_level = info\n' >/etc/pev/pev.conf
run legacy 0 actor sync_boot_dir is_efi=False src_os_type=SUSE11
expect_eq "$(cat /boot/initrd-rollback) $(cat /boot/vmlinuz-rollback)" "stored initrd stored kernel" "legacy: files"
expect_eq "$(stat -c %a /boot/initrd-rollback)" 600 "legacy: mode of the copy"
[[ -e /boot/config-stored ]] && fail "legacy: /boot was synchronised"
echo stray >/boot/stray
run efi-others 1 actor sync_boot_dir is_efi=True src_os_type=OTHERS
[[ -e /boot/stray ]] || fail "efi-others: /boot was changed"
run efi 0 actor sync_boot_dir is_efi=True src_os_type=CENTOS6
[[ -e /boot/stray ]] && fail "efi: a file the store lacks stayed in /boot"
expect_eq "$(cat /boot/config-stored)" "stored config" "efi: /boot as the store keeps it"
expect_eq "$(cat /boot/efi/EFI/redhat/initrd-rollback) $(cat /boot/efi/EFI/redhat/vmlinuz-rollback)" \
  "stored initrd stored kernel" "efi: the EFI copies"
has_line efi INFO "sync boot dir done"
run no-efi-flag 1 actor sync_boot_dir src_os_type=CENTOS6
expect_eq "$(messages no-efi-flag ERROR | head -1)" "value of is_efi is None" "no-efi-flag: line"

echo "== pre-rollback SUSE11 and CENTOS6 (legacy boot) through the entrance"
mkdir -p /susestore/boot /susestore/etc /susestore/opt/pev
echo "suse initrd" >/susestore/boot/initrd-rollback
echo "suse kernel" >/susestore/boot/vmlinuz-rollback
printf 'root (hd0,1)\nsetup --stage2=/boot/grub/stage2 (hd0,1)  (hd0,1)\n' >/susestore/etc/grub.conf
printf '[backup]\nstore_path = /susestore\nexclude_dir =\n[log]\nlog_level = info\n' >/etc/pev/pev.conf
printf 'backup-complete 1\n' >/susestore/.backup-complete
printf '#!/bin/sh\necho /dev/sda2\n' >/usr/local/bin/grub2-probe
printf '#!/bin/sh\nprintf "/dev/sda2\\n/dev/sda\\n"\n' >/usr/local/bin/lsblk
chmod 0755 /usr/local/bin/grub2-probe /usr/local/bin/lsblk
rm -f /boot/initrd-rollback /boot/vmlinuz-rollback /tmp/grubby.calls /tmp/grubby.count
# The UEFI restore above made /boot the stored one.
mkdir -p /boot/grub2
printf 'menuentry "Linux" {\n\tlinux /boot/vmlinuz-%s root=/dev/sda1 ro\n}\n' "$release" >/boot/grub2/grub.cfg
run suse11 0 entrance SUSE11
expect_eq "$(cat /boot/initrd-rollback) $(cat /boot/vmlinuz-rollback)" "suse initrd suse kernel" "suse11: rollback files"
expect_eq "$(cat /susestore/etc/grub.conf)" "$(printf 'root (hd0,1)\nsetup --stage2=/boot/grub/stage2 (hd0) (hd0,1)\nquit')" \
  "suse11: the stored grub.conf"
grep -q -- '--add-kernel|/boot/vmlinuz-rollback' /tmp/grubby.calls || fail "suse11: no rollback entry"
expect_eq "$(messages suse11 INFO | tail -1)" "please reboot as soon as possible" "suse11: last line"
rm -f /boot/initrd-rollback
run centos6 0 entrance CENTOS6
expect_eq "$(cat /boot/initrd-rollback)" "suse initrd" "centos6: rollback initrd"
expect_eq "$(cat /susestore/opt/pev/grub_install_device)" /dev/sda "centos6: grub install device"
rm /susestore/boot/vmlinuz-rollback
run centos6-missing 1 entrance CENTOS6
has_line centos6-missing ERROR "/susestore/boot/vmlinuz-rollback is not exists"
has_line centos6-missing ERROR "sync_boot_dir failed"
expect_eq "$(messages centos6-missing ERROR | tail -1)" "pre rollback failed" "centos6-missing: last line"

# ---------------------------------------------------------------- the shipped restore
echo "== rescue: the shipped restore on a damaged sample root"
mkdir -p /opt/pev/dracut/99pev
cp "$top/data/pev/dracut/99pev/pev.sh" "$top/data/pev/dracut/99pev/lib.sh" "$top"/data/pev/dracut/99pev/lib-*.sh "$top"/data/pev/dracut/99pev/lib-*.awk /opt/pev/dracut/99pev/
chmod 0750 /opt/pev/dracut/99pev/pev.sh
root=/mnt/disk
mkdir -p "$root"
cp -a "$work/host/." "$root/"
mkdir -p "$root/srv/keep" "$root/etc/pev"
echo "not in the store" >"$root/srv/keep/file"
printf '[backup]\nstore_path = /pevbackup\nexclude_dir = /srv/keep\n' >"$root/etc/pev/pev.conf"
store=$root/pevbackup
mkdir -p "$store"
for tree in etc usr var srv; do cp -a "$root/$tree" "$store/"; done
rm -rf "$store/srv/keep"
printf 'backup-complete 1\n' >"$store/.backup-complete"  # the backup finished
before=$(rpm -qa --root "$root" | sort)
[[ $before == *vxapp-1.0-1.el7* ]] || fail "rescue: the sample root lacks vxapp: $before"
# The damage after the backup.
rpm -e --root "$root" --nodeps vxtool >/dev/null 2>&1 || fail "rescue: rpm -e failed"
echo "changed" >"$root/etc/vxapp.conf"
echo "new" >"$root/etc/added.conf"
echo "later" >"$root/srv/keep/later"
[[ $(rpm -qa --root "$root" | sort) == "$before" ]] && fail "rescue: the damage changed nothing"
run rescue 0 rescue "$root" "$store"
expect_eq "$(rpm -qa --root "$root" | sort)" "$before" "rescue: rpm -qa --root"
expect_eq "$(cat "$root/etc/vxapp.conf")" "setting = 1" "rescue: a changed file"
[[ -e $root/usr/bin/vxtool ]] || fail "rescue: a removed file"
[[ -e $root/etc/added.conf ]] && fail "rescue: a file the store lacks stayed"
expect_eq "$(cat "$root/srv/keep/file") $(cat "$root/srv/keep/later")" "not in the store later" \
  "rescue: the excluded folder untouched"
[[ -d $store/etc && -d $store/usr ]] || fail "rescue: the store was touched"
has_line rescue INFO "system rescue done,please reboot as soon as possible"
grep -q "restore of $store onto $root done" "$out/rescue" || fail "rescue: the script's output is not on standard output"
status=0
bash /opt/pev/dracut/99pev/pev.sh rescue "$store" / >"$out/running-root" 2>&1 || status=$?
expect_eq "$status" 3 "rescue: the running root refused (nothing was changed)"
grep -q "is the running system's root, refused" "$out/running-root" || fail "rescue: no refusal line"
status=0
bash /opt/pev/dracut/99pev/pev.sh rescue "$store" >/dev/null 2>&1 || status=$?
expect_eq "$status" 2 "rescue: a wrong call"

# ---------------------------------------------------------------- the drivers and the guard
echo "== single-list drivers"
rm -f /etc/pev/pev.conf
run do-upgrade 1 do-upgrade
expect_eq "$(messages do-upgrade INFO | sed 's/is:[0-9 :-]*$/is:T/' | tr '\n' '|')" \
  "====================== Rebuild-Boot Stage =====================|the stage start time is:T|start to rebuild boot|" \
  "do-upgrade: opening lines"
expect_eq "$(messages do-upgrade ERROR | tail -1)" "get workspace failed" "do-upgrade: last line"
# On a workspace with a new tree: the module laid into it, its /boot checked, the boot-rebuild
# script (a recording stand-in) run, and the closing lines.
mkdir -p /pev_ws/new/boot /tools/script /tools/sbin
# what a pre-upgrade leaves in the workspace: its pev-upgrade folder, the new system's kernel and
# the completion record
mkdir -p /pev_ws/new/pev-upgrade /pev_ws/new/lib/modules/6.1.0-vxtest
printf 'pre-upgrade-complete 1\n' >/pev_ws/new/.pre-upgrade-complete
lay_host_record / /pev_ws/new packages || fail "no record of the host"
cp -r "$top/data/pev/dracut/99pev/." /opt/pev/dracut/99pev/
cp "$top/data/pev/tools/script/log.sh" /opt/pev/dracut/99pev/
cp "$top/data/pev/tools/script/log.sh" /tools/script/
cp /bin/busybox /tools/sbin/busybox
printf '#!/bin/bash\necho "$*" >>/tmp/rebuild_boot.calls\n' >/tools/script/rebuild_boot.sh
chmod 0750 /tools/script/rebuild_boot.sh /tools/script/log.sh
printf '[workspace]\nworkspace = /pev_ws/new\n[backup]\nstore_path = /rbstore\n[log]\nlog_level = info\n' >/etc/pev/pev.conf
# The switch without a whole backup to go back to: refused, nothing made.
rm -f /rbstore/.backup-complete
run do-upgrade-unfinished 1 do-upgrade
has_line do-upgrade-unfinished ERROR "the store /rbstore holds no whole backup: no backup finished there (its completion record .backup-complete is missing), so nothing was changed; run the backup again"
[[ ! -e /tmp/rebuild_boot.calls && ! -e /pev_ws/new/usr/lib/dracut/modules.d/99pev ]] ||
  fail "do-upgrade-unfinished: the refused switch changed something"
printf 'backup-complete 1\n' >/rbstore/.backup-complete
run do-upgrade-done 0 do-upgrade
expect_eq "$(messages do-upgrade-done INFO | tail -2 | tr '\n' '|')" "rebuild boot done|please reboot as soon as possible|" \
  "do-upgrade: closing lines"
expect_eq "$(cat /tmp/rebuild_boot.calls 2>/dev/null)" "rebuild_boot /pev_ws/new /rbstore /tools/sbin/busybox /tools/script/log.sh" \
  "do-upgrade: the script's arguments"
[[ -f /pev_ws/new/usr/lib/dracut/modules.d/99pev/module-setup.sh ]] || fail "do-upgrade: no pev module in the new tree"
echo '{"summary": {"job_id": "job-guard", "result": "success"}}' >/tmp/check.json
mkdir -p /usr/local/vxkeep
echo keep >/usr/local/vxkeep/file
for ws in / /usr /usr/local/vxkeep /etc/pev /var /opt/pev /rbstore /rbstore/boot; do
  printf '[workspace]\nworkspace = %s\n[backup]\nstore_path = /rbstore\n[log]\nlog_level = info\n' "$ws" >/etc/pev/pev.conf
  before=$(ls -A "$ws" | md5sum)
  run "guard${ws//\//_}" 1 pre-upgrade /tmp/check.json /tmp/deps
  grep -q "Abnormal exit, error: the workspace $ws is refused, " "$out/guard${ws//\//_}" ||
    fail "guard $ws: not refused: $(tail -2 "$out/guard${ws//\//_}")"
  expect_eq "$(ls -A "$ws" | md5sum)" "$before" "guard $ws: untouched"
done
[[ -e /usr/local/vxkeep/file ]] || fail "guard: a refused workspace lost its content"

umount /data
end_checks
