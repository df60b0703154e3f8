#!/usr/bin/env bash
# The pre-rollback stage's rollback check and boot entry actors in workflow order
# (tests/upgrade/boot_stage_driver) inside the sandbox, per source type and boot mode: the keys
# the check records (an absent is_efi printed as no line), the grubby argument lists with the
# console and quiet arguments removed, SUSE 11 UEFI's elilo.conf (the stored copy plus the
# rollback item with its default set, also after a second run), CentOS 6 legacy's grub install
# device file, and an empty store path that changes nothing. Real uname, which, sed, head and
# tail; /proc/cmdline bound from a file; /sys/firmware a tmpfs of our own; grubby, grub2-probe
# and lsblk are fakes that record their arguments. The check counts, with the shipped pev shell
# script, what the rollback boot's room judge sorts: a machine whose memory (/proc/meminfo bound
# from a file) is one KiB short of holding it refuses before anything is made, one that holds it
# goes on; and it counts what the boot's own restore hands its sort (a sort that records its input
# and fails, which refuses that restore before it writes), line for line and byte for byte.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/boot_stage_driver

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built pre_rollback_sandbox_test "$driver"
  rerun_in_sandbox
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
use_shell_checks

# run_driver TYPE EXPECTED_STATUS NAME: the driver's output in /tmp/NAME.out, the record's lines in
# /tmp/NAME.record, grubby's calls (one a line, arguments joined by "|") in /tmp/NAME.grubby.
run_driver() {
  local status=0
  rm -f /tmp/grubby.calls
  "$driver" pre-rollback "$1" >"/tmp/$3.out" 2>&1 </dev/null || status=$?
  if [[ $status != "$2" ]]; then
    fail "$3: status $status, expected $2"
    sed 's/^/    /' "/tmp/$3.out" | tail -30 >&2
  fi
  grep -E '^[a-z_]+=' "/tmp/$3.out" >"/tmp/$3.record" || true
  cp /tmp/grubby.calls "/tmp/$3.grubby" 2>/dev/null || : >"/tmp/$3.grubby"
}
expect_record() {
  local name=$1
  shift
  expect_eq "$(cat "/tmp/$name.record")" "$(printf '%s\n' "$@")" "$name: record"
}
# The last N info messages of NAME's run.
last_info() { sed -n 's/^\[ INFO \] - \[upgrade\] - //p' "/tmp/$1.out" | tail -n "$2"; }
expect_grubby() {
  local name=$1
  shift
  expect_eq "$(cat "/tmp/$name.grubby")" "$(printf '%s\n' "$@")" "$name: grubby calls"
}

mkdir -p /etc/pev /pevstore/opt/pev /opt/pev/dracut/99pev
cp "$top/data/pev/dracut/99pev/pev.sh" "$top/data/pev/dracut/99pev/lib.sh" "$top"/data/pev/dracut/99pev/lib-*.sh \
  "$top"/data/pev/dracut/99pev/lib-*.awk /opt/pev/dracut/99pev/
echo data >/pevstore/kept
# (a backup that finished: its completion record)
printf 'backup-complete 1\n' >/pevstore/.backup-complete
printf '[backup]\nstore_path = /pevstore\nexclude_dir =\n[log]\nlog_level = info\n' >/etc/pev/pev.conf
cat >/usr/sbin/grubby <<'FAKE'
#!/bin/bash
line=grubby
for a in "$@"; do line="$line|$a"; done
echo "$line" >>/tmp/grubby.calls
case $1 in
  --info=*) exit "$(cat /tmp/grubby.info 2>/dev/null || echo 1)" ;;
esac
exit 0
FAKE
chmod 0755 /usr/sbin/grubby
printf '#!/bin/sh\necho "$*" >>/tmp/grub2-probe.calls\necho /dev/sda2\n' >/usr/local/bin/grub2-probe
printf '#!/bin/sh\necho "$*" >>/tmp/lsblk.calls\nprintf "/dev/sda2\\n/dev/sda\\n"\n' >/usr/local/bin/lsblk
chmod 0755 /usr/local/bin/grub2-probe /usr/local/bin/lsblk
echo "BOOT_IMAGE=/boot/vmlinuz-5.10 root=/dev/sda2 ro rootwait console=ttyS0,115200 quiet splash" >/tmp/cmdline
mount --bind /tmp/cmdline /proc/cmdline
mount -t tmpfs tmpfs /sys/firmware
kernel=$(uname -r)
info="--info=/boot/vmlinuz-rollback"
legacy=/boot/grub2/grub.cfg
mkdir -p /boot/grub2
cat >"$legacy" <<'CFG'
menuentry 'Linux' {
	linux /boot/vmlinuz-5.10 root=/dev/sda2 ro console=ttyS0,115200 quiet
	initrd /boot/initramfs-5.10.img
}
CFG
update() { echo "grubby|--update-kernel=/boot/vmlinuz-rollback|-c|$1${2:+|$2}|--remove-args=\"$3\""; }

echo "== OTHERS, legacy boot"
mkdir -p /usr/lib/dracut/modules.d/99pev
printf 'NAME="CentOS Linux"\nID=centos\n' >/etc/os-release
run_driver OTHERS 0 others-legacy
expect_record others-legacy src_os_type=OTHERS store_path=/pevstore "exclude_dir_list=[]" "kernel_version=$kernel" \
  "grub_cfg_path=$legacy"
expect_grubby others-legacy "grubby|$info|-c|$legacy" \
  "grubby|--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initramfs-rollback.img|--title|rollback|--copy-default|--make-default|--args|rd.break rollback|-c|$legacy" \
  "$(update "$legacy" "" console=ttyS0,115200)" "$(update "$legacy" "" quiet)"
expect_eq "$(last_info others-legacy 3)" "make rollback grub entry done
start to remove args
 remove args done" "others-legacy: log"

echo "== OTHERS, UEFI boot: ID=centos unquoted, then rhel; an earlier entry removed"
mkdir -p /sys/firmware/efi/efivars
run_driver OTHERS 0 others-uefi
grep -qx 'grub_cfg_path=/boot/efi/EFI/centos/grub.cfg' /tmp/others-uefi.record || fail "others-uefi: centos path"
! grep -q '^is_efi=' /tmp/others-uefi.record || fail "others-uefi: is_efi written"
printf 'ID="rhel"\n' >/etc/os-release
echo 0 >/tmp/grubby.info
run_driver OTHERS 0 others-rhel
grep -qx 'grub_cfg_path=/boot/efi/EFI/redhat/grub.cfg' /tmp/others-rhel.record || fail "others-rhel: redhat path"
expect_eq "$(sed -n 2p /tmp/others-rhel.grubby)" "grubby|--remove-kernel|/boot/vmlinuz-rollback|-c|/boot/efi/EFI/redhat/grub.cfg" \
  "others-rhel: earlier entry removed"
rm /tmp/grubby.info

echo "== SUSE11, UEFI boot: elilo.conf from the store with the rollback item, twice"
stored=/pevstore/boot/efi/efi/SuSE/elilo.conf
live=/boot/efi/efi/SuSE/elilo.conf
mkdir -p "${stored%/*}" "${live%/*}"
printf 'default = linux\nprompt\ntimeout = 80\n\nimage = vmlinuz\n\tlabel = linux\n\tappend = "quiet"\n' >"$stored"
chmod 0640 "$stored"
echo "live copy changed since the backup" >"$live"
expected=$(mktemp)
{
  printf 'default = rollback\nprompt\ntimeout = 80\n\nimage = vmlinuz\n\tlabel = linux\n\tappend = "quiet"\n'
  printf '\nimage = vmlinuz-rollback\n\tlabel = rollback\n\tappend = "ro rootwait console=ttyS0,115200 quiet splash"\n'
  printf '\tinitrd = initrd-rollback\n\troot=/dev/sda2\n'
} >"$expected"
for run in 1 2; do
  run_driver SUSE11 0 "suse-uefi-$run"
  cmp -s "$live" "$expected" || fail "suse-uefi-$run: elilo.conf: $(diff "$expected" "$live" | head -5)"
  expect_eq "$(stat -c %a "$live")" 640 "suse-uefi-$run: mode of elilo.conf"
done
expect_record suse-uefi-1 src_os_type=SUSE11 store_path=/pevstore "exclude_dir_list=[]" \
  "grub_cfg_path=$live" is_efi=True \
  "boot_item_config_list=['\\nimage = vmlinuz-rollback\\n', '\\tlabel = rollback\\n', '\\tappend = \"ro rootwait console=ttyS0,115200 quiet splash\"\\n', '\\tinitrd = initrd-rollback\\n', '\\troot=/dev/sda2\\n']" \
  "default_boot_item=default = rollback"
expect_grubby suse-uefi-2 ""

echo "== SUSE11, legacy boot"
rm -r /sys/firmware/efi
run_driver SUSE11 0 suse-legacy
expect_record suse-legacy src_os_type=SUSE11 store_path=/pevstore "exclude_dir_list=[]" "grub_cfg_path=$legacy" \
  is_efi=False "boot_item_config_list=[]" "default_boot_item="
expect_grubby suse-legacy "grubby|$info|-c|$legacy" \
  "grubby|--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initrd-rollback|--title|rollback|--copy-default|--make-default|-c|$legacy" \
  "$(update "$legacy" "" console=ttyS0,115200)" "$(update "$legacy" "" quiet)"
expect_eq "$(last_info suse-legacy 4)" "start to remove args
remove args done
make rollback grub entry done
update boot configuration file done" "suse-legacy: log"

echo "== CENTOS6, legacy boot: the grub install device"
echo "/dev/old-and-longer" >/pevstore/opt/pev/grub_install_device
chmod 0600 /pevstore/opt/pev/grub_install_device
run_driver CENTOS6 0 centos-legacy
expect_record centos-legacy src_os_type=CENTOS6 store_path=/pevstore "exclude_dir_list=[]" "kernel_version=$kernel" \
  "grub_cfg_path=$legacy" is_efi=False
expect_eq "$(cat /pevstore/opt/pev/grub_install_device; echo .)" "/dev/sda." "centos-legacy: device file"
expect_eq "$(stat -c %a /pevstore/opt/pev/grub_install_device)" 600 "centos-legacy: device file keeps its mode"
expect_eq "$(cat /tmp/grub2-probe.calls)" "--target=device /boot" "centos-legacy: grub2-probe"
expect_eq "$(cat /tmp/lsblk.calls)" "-spnlo name /dev/sda2" "centos-legacy: lsblk"
expect_grubby centos-legacy "grubby|$info|-c|$legacy" \
  "grubby|--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initrd-rollback|--title|rollback|--copy-default|--make-default|--args|rdbreak|-c|$legacy" \
  "$(update "$legacy" "" console=ttyS0,115200)" "$(update "$legacy" "" quiet)"
rm /pevstore/opt/pev/grub_install_device
run_driver CENTOS6 0 centos-new-device-file
expect_eq "$(stat -c %a /pevstore/opt/pev/grub_install_device)" 644 "centos-legacy: new device file mode"

echo "== CENTOS6, UEFI boot"
mkdir -p /sys/firmware/efi/efivars
rm -f /tmp/grub2-probe.calls
efi_cfg=/boot/efi/EFI/redhat/grub.conf
run_driver CENTOS6 0 centos-uefi
grep -qx 'is_efi=True' /tmp/centos-uefi.record || fail "centos-uefi: is_efi"
[[ ! -e /tmp/grub2-probe.calls ]] || fail "centos-uefi: grub2-probe ran"
expect_grubby centos-uefi "grubby|$info|-c|$efi_cfg" \
  "grubby|--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initrd-rollback|--title|rollback|--copy-default|--make-default|--grub|--args|rdbreak|-c|$efi_cfg" \
  "$(update "$efi_cfg" --grub console=ttyS0,115200)" "$(update "$efi_cfg" --grub quiet)"

echo "== the rollback boot's memory one KiB short of its count's sort changes nothing; enough goes on"
# (a few hundred entries in a saved tree and in the root's tree it replaces; the figures from the
# count of the first run)
mkdir -p /pevstore/srv/many /srv/many
for i in $(seq 1 300); do echo "$i" >"/pevstore/srv/many/file$i" && echo "$i" >"/srv/many/old$i"; done
run_driver CENTOS6 0 count-fits
counted=$(sed -n "s/.*the rollback boot's room judge sorts \([0-9]*\) lines, \([0-9]*\) KiB of temporary files.*/\1 \2/p" \
  /tmp/count-fits.out)
[[ $counted =~ ^([0-9]+)\ ([0-9]+)$ ]] || fail "count-fits: no count line: $(head -c 600 /tmp/count-fits.out)"
lines=${BASH_REMATCH[1]} spilled=${BASH_REMATCH[2]}
((lines > 600 && spilled > 600 * 40 / 1024)) || fail "count-fits: $lines lines, $spilled KiB: the trees are not counted"
# (half of the memory is the boot's tmpfs, of which 32 MiB and the sort's 32 MiB are kept)
printf 'MemTotal:       %s kB\nMemFree:        1000 kB\n' $((2 * (65536 + spilled) - 2)) >/tmp/meminfo.short
printf 'MemTotal:       %s kB\nMemFree:        1000 kB\n' $((2 * (65536 + spilled))) >/tmp/meminfo.enough
mount --bind /tmp/meminfo.short /proc/meminfo
live_before=$(md5sum "$legacy" /pevstore/opt/pev/grub_install_device)
run_driver CENTOS6 1 count-short
umount /proc/meminfo
grep -qF "the rollback boot cannot count the room of its restore in its memory: its room judge sorts $lines lines (" \
  /tmp/count-short.out || fail "count-short: message: $(grep ERROR /tmp/count-short.out | head -2)"
grep -qF "keeps in $spilled KiB of temporary files in the boot's memory (a tmpfs), and the boot has $((spilled - 1)) KiB for them (half of its memory of $((2 * (65536 + spilled) - 2)) KiB, less 65536 KiB kept" \
  /tmp/count-short.out || fail "count-short: figures: $(grep ERROR /tmp/count-short.out | head -2)"
grep -qF "nothing was changed; save fewer files in the backup" /tmp/count-short.out || fail "count-short: the fix"
grep -q "rollback_check failed" /tmp/count-short.out || fail "count-short: failure line"
expect_record count-short src_os_type=CENTOS6 store_path=/pevstore "exclude_dir_list=[]"
expect_grubby count-short ""
expect_eq "$(md5sum "$legacy" /pevstore/opt/pev/grub_install_device)" "$live_before" "count-short: boot configuration"
mount --bind /tmp/meminfo.enough /proc/meminfo
run_driver CENTOS6 0 count-enough
umount /proc/meminfo
grep -qF "the rollback boot's room judge sorts $lines lines, $spilled KiB of temporary files in its memory, which has $spilled KiB for them" \
  /tmp/count-enough.out || fail "count-enough: count line: $(grep "room judge" /tmp/count-enough.out)"
grep -q -- '--add-kernel|/boot/vmlinuz-rollback' /tmp/count-enough.grubby || fail "count-enough: no rollback entry"
rm -rf /pevstore/srv /srv/many
# The boot's view: a root of its own (a tmpfs) with the store inside it, a tool's folder that the
# rollback keeps out, a tree of the root that the saved one replaces.
boot=/mnt/sysroot
mkdir -p "$boot"
mount -t tmpfs tmpfs "$boot"
mkdir -p "$boot"/pevstore/etc/pev "$boot"/pevstore/srv/many "$boot"/srv/many "$boot"/etc/pev "$boot"/opt/Velantrimox/work
printf '[backup]\nstore_path = /pevstore\nexclude_dir =\n' | tee "$boot"/pevstore/etc/pev/pev.conf >"$boot"/etc/pev/pev.conf
for i in $(seq 1 300); do echo "$i" >"$boot/pevstore/srv/many/file$i" && echo "$i" >"$boot/srv/many/old$i"; done
for i in $(seq 1 50); do echo "$i" >"$boot/opt/Velantrimox/work/w$i"; done
printf 'backup-complete 1\n' >"$boot"/pevstore/.backup-complete
mkdir -p /tmp/sort-bin
printf '#!/bin/bash\ncase " $* " in *" -k1,1 "*) cat >/tmp/sort.in; exit 1 ;; esac\nexec /usr/bin/sort "$@"\n' >/tmp/sort-bin/sort
chmod 0755 /tmp/sort-bin/sort
sized=$(bash /opt/pev/dracut/99pev/pev.sh sort-size "$boot"/pevstore "$boot")
status=0
(
  cd /tmp && . /opt/pev/dracut/99pev/lib.sh && pev_rollback_untouched "$boot" &&
    PATH=/tmp/sort-bin:$PATH PEV_RESTORE_UNTOUCHED=$PEV_ROLLBACK_UNTOUCHED PEV_RESTORE_ROOM=all \
      pev_restore_store "$boot"/pevstore "$boot" but-boot
) >/tmp/boot-judge.out 2>&1 || status=$?
expect_eq "$status" 1 "boot's count: the restore refused"
expect_eq "$sized" "$(wc -l </tmp/sort.in) $(wc -c </tmp/sort.in)" "boot's count: the lines and bytes of its sort"
expect_eq "$(ls "$boot"/srv/many | wc -l)" 300 "boot's count: the root unchanged"
((${sized% *} > 600)) || fail "boot's count: $sized"
umount "$boot"

echo "== a store without its completion record (its backup did not finish) changes nothing"
mv /pevstore/.backup-complete /tmp/record.away
live_before=$(md5sum "$live" "$legacy")
run_driver SUSE11 1 unfinished-store
grep -qF "the store /pevstore holds no whole backup: no backup finished there (its completion record .backup-complete is missing), so nothing was changed; run the backup again" \
  /tmp/unfinished-store.out || fail "unfinished-store: message"
grep -q "rollback_check failed" /tmp/unfinished-store.out || fail "unfinished-store: failure line"
expect_record unfinished-store src_os_type=SUSE11
expect_grubby unfinished-store ""
expect_eq "$(md5sum "$live" "$legacy")" "$live_before" "unfinished-store: boot configuration"
mv /tmp/record.away /pevstore/.backup-complete

echo "== an empty store path changes nothing"
rm -rf /pevstore/*
live_before=$(md5sum "$live" "$legacy")
run_driver SUSE11 1 empty-store
grep -q "store path /pevstore is not exists or dir content is empty" /tmp/empty-store.out || fail "empty-store: message"
grep -q "rollback_check failed" /tmp/empty-store.out || fail "empty-store: failure line"
expect_record empty-store src_os_type=SUSE11
expect_grubby empty-store ""
expect_eq "$(md5sum "$live" "$legacy")" "$live_before" "empty-store: boot configuration"

umount /sys/firmware
umount /proc/cmdline
end_checks
