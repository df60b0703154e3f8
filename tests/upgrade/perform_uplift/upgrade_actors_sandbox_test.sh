#!/usr/bin/env bash
# The upgrade stage's boot-rebuild actors in workflow order (tests/upgrade/boot_stage_driver)
# inside the sandbox. SUSE 11 and CentOS 6: a small gzip newc library image made here is unpacked,
# given the pev files and packed into /boot with the library kernel; the refused cases (no gzip
# image, two images, a /boot too small) leave /boot and the library as they were and no
# temporary file; SIGTERM while repacking ends the driver with 143 and leaves nothing behind.
# Ubuntu and the other sources: the pev dracut module in the new tree, the mount points below
# /boot made there with the host's mode bits, the boot-rebuild script under BusyBox's unshare.
# Real file, zcat, cpio, find, gzip, du, df, awk, runlevel (which fails here) and busybox; the
# boot-rebuild script is a fake that records its arguments and answers the status asked for.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
driver=$build/tests/boot_stage_driver

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built upgrade_actors_sandbox_test "$driver"
  rerun_in_sandbox
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
use_shell_checks
mode_of() { stat -c %a "$1"; }
machine=$(uname -m)

# run_driver STAGE TYPE EXPECTED_STATUS NAME: the driver's output in /tmp/NAME.out.
run_driver() {
  local status=0
  "$driver" "$1" "$2" >"/tmp/$4.out" 2>&1 </dev/null || status=$?
  if [[ $status != "$3" ]]; then
    fail "$4: status $status, expected $3"
    sed 's/^/    /' "/tmp/$4.out" | tail -30 >&2
  fi
}

# A snapshot of a folder: every path with its type, mode and content digest.
snapshot() {
  (cd "$1" && find . -printf '%p %y %m\n' | sort && find . -type f -exec md5sum {} + | sort)
}

# The pev home as cmake --install lays it, the stage configuration and the tool folder.
mkdir -p /opt/pev/dracut /etc/pev /pevstore /target/boot /tools/script /tools/sbin
cp -r "$top/data/pev/dracut/99pev" /opt/pev/dracut/
cp "$top/data/pev/tools/script/log.sh" /opt/pev/dracut/99pev/
find /opt/pev/dracut -name '*.sh' -exec chmod 0750 {} +
echo data >/pevstore/kept
cat >/etc/pev/pev.conf <<'CONF'
[backup]
store_path = /pevstore
[workspace]
workspace = /target
target_os_name = Tessarion
[log]
log_level = info
CONF
cp "$top/data/pev/tools/script/log.sh" /tools/script/log.sh
cat >/tools/script/rebuild_boot.sh <<'FAKE'
#!/bin/bash
echo "$*" >>/tmp/rebuild_boot.calls
readlink /proc/self/ns/mnt >>/tmp/rebuild_boot.ns
exit "$(cat /tmp/rebuild_boot.status 2>/dev/null || echo 0)"
FAKE
chmod 0750 /tools/script/rebuild_boot.sh /tools/script/log.sh
# /sys/firmware of our own: efi present or not as each case asks.
mount -t tmpfs tmpfs /sys/firmware

# make_library MODE [PACKER] [EXTRA_IMAGE]: the library folder of MODE with a kernel and an image
# of a small tree packed by PACKER (gzip).
make_library() {
  local lib=/opt/pev/initramfs_lib/$machine/$1 packer=${2:-gzip} tree
  rm -rf /opt/pev/initramfs_lib
  mkdir -p "$lib"
  tree=$(mktemp -d)
  mkdir -p "$tree/usr/bin" "$tree/usr/lib/systemd/system" "$tree/etc"
  printf '#!/bin/sh\nexec /usr/lib/systemd/systemd\n' >"$tree/init"
  chmod 0755 "$tree/init"
  ln -s usr/bin "$tree/bin"
  (cd "$tree" && find . | cpio -H newc -o 2>/dev/null | $packer >"$lib/initramfs-5.10.0-tess.img")
  rm -rf "$tree"
  head -c 300000 /dev/urandom >"$lib/vmlinuz-5.10.0-tess"
  chmod 0644 "$lib/vmlinuz-5.10.0-tess"
  [[ -z ${3:-} ]] || cp "$lib/initramfs-5.10.0-tess.img" "$lib/$3"
  library=$lib
}

# check_rebuilt_image TYPE: the image in /boot unpacks to the pev layout; the kernel is the
# library's; the script saw the kernel before the image; the run level was recorded.
check_rebuilt_image() {
  local type=$1 out
  out=$(mktemp -d)
  (cd "$out" && zcat /boot/initramfs-5.10.0-tess.img | cpio -idm 2>/dev/null) || fail "$type: image does not unpack"
  cmp -s "$out/usr/bin/pev" /opt/pev/dracut/99pev/pev_for_low_kernel/pev.sh || fail "$type: usr/bin/pev"
  expect_eq "$(mode_of "$out/usr/bin/pev")" 500 "$type: mode of usr/bin/pev"
  local f
  for f in opt/pev/log.sh opt/pev/lib.sh $(cd /opt/pev/dracut/99pev && printf 'opt/pev/%s ' lib-*) opt/pev/rebuild_grub.sh; do
    cmp -s "$out/$f" "/opt/pev/dracut/99pev/${f#opt/pev/}" || fail "$type: $f"
  done
  cmp -s "$out/opt/pev/pev_for_low_kernel/global_env_variable.sh" \
    /opt/pev/dracut/99pev/pev_for_low_kernel/global_env_variable.sh || fail "$type: global_env_variable.sh"
  cmp -s "$out/usr/lib/systemd/system/upgrade.service" /opt/pev/dracut/99pev/pev_for_low_kernel/upgrade.service ||
    fail "$type: upgrade.service"
  expect_eq "$(readlink "$out/usr/lib/systemd/system/initrd-root-fs.target.wants/upgrade.service")" \
    ../upgrade.service "$type: wants link"
  expect_eq "$(mode_of "$out/init")" 755 "$type: the image's own files"
  [[ -x $out/init && -L $out/bin ]] || fail "$type: the image's own tree"
  rm -rf "$out"
  cmp -s /boot/vmlinuz-5.10.0-tess "$library/vmlinuz-5.10.0-tess" || fail "$type: kernel in /boot"
  expect_eq "$(cat /tmp/rebuild_boot.calls)" \
    "update_grub $type vmlinuz-5.10.0-tess initramfs-5.10.0-tess.img /tools/script/log.sh" "$type: script arguments"
  local expected status=0
  expected=$(mktemp)
  runlevel >"$expected" 2>&1 || status=$?
  ((status == 0)) || printf 'N 3' >>"$expected"
  cmp -s /opt/pev/current_run_level_result "$expected" || fail "$type: run level file"
  expect_eq "$(mode_of /opt/pev/current_run_level_result)" 644 "$type: mode of the run level file"
  grep -qx 'initrd_name=initramfs-5.10.0-tess.img' "/tmp/$type.out" || fail "$type: initrd_name"
  grep -qx 'vmlinuz_name=vmlinuz-5.10.0-tess' "/tmp/$type.out" || fail "$type: vmlinuz_name"
  [[ -z $(find /opt/pev/initramfs_lib -name 'temp_initrd_*' -o -name '*_decompress') ]] || fail "$type: leftovers"
}

echo "== SUSE11, legacy boot"
make_library LEGACY
lib_before=$(snapshot "$library")
run_driver upgrade SUSE11 0 SUSE11
check_rebuilt_image SUSE11
expect_eq "$(snapshot "$library")" "$lib_before" "SUSE11: library"

echo "== CENTOS6, UEFI boot, /boot files replaced"
mkdir /sys/firmware/efi
make_library UEFI
echo old >/boot/vmlinuz-5.10.0-tess
rm -f /tmp/rebuild_boot.calls /opt/pev/current_run_level_result
run_driver upgrade CENTOS6 0 CENTOS6
check_rebuilt_image CENTOS6
rmdir /sys/firmware/efi

# refused NAME: the driver fails; /boot and the library as before, no temporary left.
refused() {
  local name=$1 boot_before lib_before
  boot_before=$(snapshot /boot)
  lib_before=$(snapshot "$library")
  rm -f /tmp/rebuild_boot.calls
  run_driver upgrade SUSE11 1 "$name"
  expect_eq "$(snapshot /boot)" "$boot_before" "$name: /boot"
  expect_eq "$(snapshot "$library")" "$lib_before" "$name: library"
  [[ ! -e /tmp/rebuild_boot.calls ]] || fail "$name: the script ran"
  grep -q "rebuild initramfs failed" "/tmp/$name.out" || fail "$name: no failure line"
}

echo "== an image that is not gzip"
make_library LEGACY cat
refused not-gzip
grep -q "initrd format is illegal" /tmp/not-gzip.out || fail "not-gzip: message"

echo "== two images"
make_library LEGACY gzip initramfs-5.9.0.img
refused two-images
grep -q "more than one initramfs entry in dir of $library: \['initramfs-5.10.0-tess.img', 'initramfs-5.9.0.img'\]\|more than one initramfs entry in dir of $library: \['initramfs-5.9.0.img', 'initramfs-5.10.0-tess.img'\]" \
  /tmp/two-images.out || fail "two-images: message"

echo "== a /boot too small"
make_library LEGACY
mount -t tmpfs -o size=256k tmpfs /boot
echo keep >/boot/grub.cfg
refused small-boot
grep -q "there is not enough space in the /boot directory" /tmp/small-boot.out || fail "small-boot: message"
umount /boot

echo "== SIGTERM while repacking"
make_library LEGACY
boot_before=$(snapshot /boot)
lib_before=$(snapshot "$library")
cat >/usr/local/bin/gzip <<'FAKE'
#!/bin/sh
# Packing (no arguments) waits here; unpacking (zcat) goes straight to the real gzip.
if [ $# -eq 0 ]; then
  touch /tmp/gzip.started
  sleep 120
fi
exec /usr/bin/gzip "$@"
FAKE
chmod 0755 /usr/local/bin/gzip
rm -f /tmp/gzip.started
"$driver" upgrade SUSE11 >/tmp/sigterm.out 2>&1 </dev/null &
pid=$!
for _ in $(seq 300); do
  [[ -e /tmp/gzip.started ]] && break
  sleep 0.1
done
[[ -e /tmp/gzip.started ]] || fail "sigterm: packing never started"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
expect_eq "$status" 143 "sigterm: status"
rm -f /usr/local/bin/gzip
expect_eq "$(snapshot /boot)" "$boot_before" "sigterm: /boot"
expect_eq "$(snapshot "$library")" "$lib_before" "sigterm: library"

echo "== OTHERS: the dracut module, /boot mounts, the script under unshare"
cp /bin/busybox /tools/sbin/busybox
mkdir -p /target/usr/lib/dracut/modules.d/99pev/old
echo stale >/target/usr/lib/dracut/modules.d/99pev/stale.sh
mkdir -p /boot/efi
mount -t tmpfs -o mode=0700 tmpfs /boot/efi
mkdir -p /boot/efi/extra
mount -t tmpfs -o mode=0711 tmpfs /boot/efi/extra
rm -f /tmp/rebuild_boot.calls /tmp/rebuild_boot.ns
run_driver upgrade OTHERS 0 OTHERS
module=/target/usr/lib/dracut/modules.d/99pev
expect_eq "$(ls -A "$module" | LC_ALL=C sort | tr '\n' ' ')" \
  "image-host-fs.sh $(cd /opt/pev/dracut/99pev && printf '%s ' lib-*)lib.sh log.sh module-setup.sh pev-boot.sh pev-first-boot.service pev-first-boot.sh pev-guard.conf pev-rollback.service pev-upgrade.service rebuild_grub.sh " \
  "OTHERS: module files"
cmp -s "$module/rebuild_grub.sh" /opt/pev/dracut/99pev/pev_for_high_kernel/rebuild_grub.sh ||
  fail "OTHERS: rebuild_grub.sh is not the high kernel's"
cmp -s "$module/pev-boot.sh" /opt/pev/dracut/99pev/pev_for_high_kernel/pev-boot.sh || fail "OTHERS: pev-boot.sh"
expect_eq "$(mode_of "$module/module-setup.sh")" 750 "OTHERS: mode of module-setup.sh"
expect_eq "$(mode_of /target/boot/efi)" 700 "OTHERS: mode of boot/efi"
expect_eq "$(mode_of /target/boot/efi/extra)" 711 "OTHERS: mode of boot/efi/extra"
expect_eq "$(cat /tmp/rebuild_boot.calls)" "rebuild_boot /target /pevstore /tools/sbin/busybox /tools/script/log.sh" \
  "OTHERS: script arguments"
[[ $(cat /tmp/rebuild_boot.ns) != "$(readlink /proc/self/ns/mnt)" ]] || fail "OTHERS: no mount namespace of its own"

echo "== OTHERS: the script fails"
echo 1 >/tmp/rebuild_boot.status
run_driver upgrade OTHERS 1 script-fails
grep -q "rebuild_boot execution failed" /tmp/script-fails.out || fail "script-fails: message"
rm /tmp/rebuild_boot.status

echo "== OTHERS: no BusyBox"
rm /tools/sbin/busybox
rm -f /tmp/rebuild_boot.calls
run_driver upgrade OTHERS 1 no-busybox
grep -q "busybox_path /tools/sbin/busybox is not exists or illegal" /tmp/no-busybox.out || fail "no-busybox: message"
[[ ! -e /tmp/rebuild_boot.calls ]] || fail "no-busybox: the script ran"
cp /bin/busybox /tools/sbin/busybox

echo "== UBUNTU: 99pev a link to a host folder"
mkdir -p /srv/hostmod
echo keep >/srv/hostmod/keep.txt
host_before=$(snapshot /srv/hostmod)
rm -rf "$module"
ln -s /srv/hostmod "$module"
run_driver upgrade UBUNTU 0 link-module
[[ -d $module && ! -L $module ]] || fail "link-module: 99pev is not a new folder"
expect_eq "$(snapshot /srv/hostmod)" "$host_before" "link-module: host folder"

echo "== UBUNTU: modules.d leads out of the tree"
rm -rf /target/usr/lib/dracut/modules.d
mkdir -p /srv/outside/99pev
echo keep >/srv/outside/99pev/keep.txt
outside_before=$(snapshot /srv/outside)
ln -s /srv/outside /target/usr/lib/dracut/modules.d
rm -f /tmp/rebuild_boot.calls
run_driver upgrade UBUNTU 1 link-out
expect_eq "$(snapshot /srv/outside)" "$outside_before" "link-out: folder outside the tree"
[[ ! -e /tmp/rebuild_boot.calls ]] || fail "link-out: the script ran"
grep -q "upgrade_prepare failed" /tmp/link-out.out || fail "link-out: failure line"

umount /boot/efi/extra /boot/efi
umount /sys/firmware
end_checks
