#!/usr/bin/env bash
# The double-region road of Velantrimox-upgrade on a guest booted under qemu (tcg) with a second
# disk and real LVM, then the boots that the road leaves. The guest's disk holds the sample CentOS 7
# host of tests/kiv/uplift_sample.sh in a small root (tests/kiv/uplift_root.sh) with the LVM
# programs, its /boot a folder of its root; kiv.conf is the installed sample with store_path
# /kivroot and its own [partition] example on /dev/vdb (the store's partition smaller, so that the
# disk image stays small). The first boot runs partition -y, backup --double_region and pre-upgrade
# --double_region from the guest's init. The target repository's kernel is this machine's Debian
# kernel image, and its dracut stand-in lays the image that real dracut built here with the lvm
# module (the fixture kernel has no modules of its own to build from). Then the entry that the road
# made default, as its grubby call wrote it (kernel, image and kernel line, nothing added): the
# upgraded second root runs on its own file system with its logical volume mounted at /data and the
# host's /boot bound in; and the host's own entry: the first system runs, as it was. The boot times
# are printed: the road's boot takes 2.5 to 6 minutes under tcg, the other two under a minute each
# (4 to 8 minutes in all).
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
. "$top/tests/kiv/uplift_sample.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  vm_skip_without "double region boot" rpmbuild createrepo_c lvm parted
  if missing=$(vm_missing); then
    echo "double region boot: $missing is missing, the VM boots are skipped"
    exit 77
  fi
  uplift_sample_host double_region_vm_test || exit $?
  kv=$(vm_kernel_version)
  # The host's kernel (a stand-in file); the repository's newer one is this machine's kernel image,
  # and its systemd's /sbin/init is a program (the sample's is a text).
  echo "[$(uplift_pkg kernel 3.10.0 1.el7 "$(uplift_file /boot/vmlinuz-3.10.0-1.el7.noarch old)")]" >"$uplift_work/kernel.json"
  uplift_fixture build -o "$uplift_work/kernel" "$uplift_work/kernel.json"
  python3 - "$top" "$uplift_work" "/boot/vmlinuz-$kv" <<'PY' || { echo "double region boot: no target kernel" >&2; exit 1; }
import json, sys
from pathlib import Path
top, work, image = sys.argv[1:4]
sys.path.insert(0, top + "/tests/fixtures")
import fixture
target = json.loads(Path(work, "target.json").read_text())
for p in target:
    if p["name"] == "systemd":
        p["files"] = [f for f in p["files"] if f["path"] != "/sbin/init"] + [
            {"path": "/sbin/init", "shell": "exec /usr/lib/vx-road/init \"$@\""}]
kernel = {"name": "kernel", "version": "5.10.0", "release": "1.qz1", "arch": "noarch",
          "files": [{"path": "/boot/vmlinuz-5.10.0-1.qz1.noarch", "content": Path(image).read_bytes(), "mode": "0644"}]}
fixture.build_packages([fixture.parse_package(p) for p in target + [kernel]], work + "/repo2")
PY
  rm -rf "$uplift_work/repo" && mv "$uplift_work/repo2" "$uplift_work/repo" && uplift_fixture repo "$uplift_work/repo" ||
    { echo "double region boot: no target repository" >&2; exit 1; }
  vm_launch "double region boot" --ro "$uplift_work" --env VX_UPLIFT_WORK="$uplift_work"
fi

# ---------------------------------------------------------------- inside the sandbox
use_shell_checks
w=$1
work=$VX_UPLIFT_WORK
kv=$(vm_kernel_version)
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export VX_BINARY_DIR=$build
small_root=$top/tests/support/small_root.sh
R=$w/root
. "$top/tests/kiv/uplift_root.sh"

# ---- the image that boots both roots: real dracut with the lvm module
dracut --no-hostonly --force --quiet --no-compress \
  -m "systemd systemd-initrd dracut-systemd base rootfs-block fs-lib udev-rules dm lvm" \
  --drivers "virtio_blk virtio_pci virtio_net ext4 crc32c_generic dm_mod" --kver "$kv" "$w/lvm.img" >"$w/lvm.img.log" 2>&1 ||
  { fail "dracut with the lvm module: $(tail -5 "$w/lvm.img.log")"; end_checks; }

# ---- the host
lay_uplift_root "$R" "$work" || { fail "small root"; end_checks; }
"$small_root" lay "$R" "$(command -v parted)"=/usr/sbin/parted "$(command -v mkfs.ext4)"=/usr/sbin/mkfs.ext4 \
  "$(command -v blkid)"=/usr/sbin/blkid "$(command -v chroot)"=/usr/sbin/chroot "$(command -v lvm)"=/usr/sbin/lvm --copy /etc/mke2fs.conf >"$w/lay.out" 2>&1 ||
  { cat "$w/lay.out" >&2; fail "disk tools"; end_checks; }
for tool in pvcreate pvscan pvremove vgcreate vgs vgremove vgchange lvcreate lvscan lvremove lvs; do
  ln -sf lvm "$R/usr/sbin/$tool"
done
# No udev runs in the guest: LVM makes its device nodes itself.
mkdir -p "$R/etc/lvm"
printf 'activation {\n  udev_sync = 0\n  udev_rules = 0\n}\ndevices {\n  obtain_device_list_from_udev = 0\n}\n' >"$R/etc/lvm/lvm.conf"
rpm --root "$R" -i --nodeps "$work"/kernel/*.rpm >"$w/rpm.out" 2>&1 || { cat "$w/rpm.out" >&2; fail "the host's kernel"; end_checks; }
mv "$R/srv/repo" "$R/var/tessarion-repo"
sed -i 's|^baseurl=.*|baseurl=file:///var/tessarion-repo|' "$R/etc/yum.repos.d/tessarion.repo"
printf 'centoversion=V7.9\n' >"$R/etc/centos-latest"
echo "/dev/vda / ext4 defaults 0 1" >"$R/etc/fstab"
sed -i 's|^store_path =$|store_path = /kivroot|' "$R/etc/kiv/kiv.conf"
mkdir -p "$R/kivroot"
{
  echo '[partition]'
  sed -n 's/^#\(clearpart\|part[0-9]\|volgroup\|logvol[0-9]\) /\1 /p' "$top/data/kiv/kiv.conf" |
    sed 's|/dev/sdb|/dev/vdb|g; s|^\(part1 .*\)--size=20480|\1--size=10240|'
} >>"$R/etc/kiv/kiv.conf"
# The second root's initramfs: the image built here, laid by a dracut stand-in (in /usr, which the
# second root carries).
mkdir -p "$R/usr/lib/vx-road"
cp "$w/lvm.img" "$R/usr/lib/vx-road/initramfs.img"
# shellcheck disable=SC2016  # the stand-in's own expansions
printf '#!/bin/sh\necho "dracut $*" >> /tmp/dracut.calls\nfor a; do case $a in *.img) cp /usr/lib/vx-road/initramfs.img "$a" ;; esac; done\n' \
  >"$R/usr/bin/vx-dracut"
# The init of both roots (the second root's from its upgraded systemd, which runs this one): the
# root that runs, what it mounts from its fstab, and on the host with vx.road the road.
cat >"$R/usr/lib/vx-road/init" <<'EOF_INIT'
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DM_DISABLE_UDEV=1 HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -t tmpfs tmpfs /run && mkdir -p /run/lock
mount -o remount,rw /
id=$(. /etc/os-release && echo "$ID")
echo "VX-BOOT: $id runs on $(awk '$2 == "/" { d = $1 } END { print d }' /proc/self/mounts)"
if [ "$id" = centos ] && grep -qw vx.road /proc/cmdline; then
  cd /
  for step in "partition -y" "backup --double_region" "pre-upgrade --double_region"; do
    # shellcheck disable=SC2086  # the step's words
    while echo y; do :; done 2>/dev/null | KIV_DRACUT=/usr/bin/vx-dracut /usr/bin/Velantrimox-upgrade $step
    echo "VX-STEP: $step: ${PIPESTATUS[1]}"
  done
  sed 's/^/VX-GRUBBY: /' /kivroot/tmp/grubby.calls
  sed 's/^/VX-DRACUT: /' /kivroot/tmp/dracut.calls
  sed 's/^/VX-FSTAB: /' /kivroot/etc/fstab
else
  mount -a 2>&1
  awk '$2 ~ "^/(data|boot|kiv-first-root)$" { print "VX-MOUNT: " $2 " " $1 }' /proc/self/mounts
  echo "VX-RPM: $(rpm -q vx-release kernel | tr '\n' ' ')"
  ls /boot | sed 's/^/VX-BOOTDIR: /'
fi
sync
poweroff -f
EOF_INIT
chmod 0755 "$R/usr/lib/vx-road/init" "$R/usr/bin/vx-dracut"
rm -f "$R/usr/sbin/init" && ln -s ../lib/vx-road/init "$R/usr/sbin/init"
[[ -L $R/sbin ]] || ln -sf /usr/lib/vx-road/init "$R/sbin/init"
cp "/boot/vmlinuz-$kv" "$w/host-kernel"
((failures == 0)) || end_checks

vm_disk "$R" "$w/root.img" 3G
truncate -s 32G "$w/disk2.img"
rm -rf "$R"
# (a network card: the check asks for an interface)
export VM_DISK2=$w/disk2.img VM_QEMU_ARGS="-m 1536 -nic user,model=virtio-net-pci"

# ---- the road, on the host
# (its backup copies for minutes without a line on the console when the machine is busy)
VM_SILENCE=900 VM_KERNEL=$w/host-kernel vm_boot "$w/root.img" "$w/lvm.img" "$w/road.console" rw vx.road || true
tr -d '\r' <"$w/road.console" | grep -a '^VX-' >"$w/road.lines" || true
for step in "partition -y" "backup --double_region" "pre-upgrade --double_region"; do
  grep -qxF "VX-STEP: $step: 0" "$w/road.lines" || fail "$step in the guest: $(grep -a -B 20 "VX-STEP: $step" "$w/road.console" | tail -n 20)"
done
grep -aF "pre-upgrade done: the second root /kivroot is upgraded and the default boot entry starts it" "$w/road.console" >/dev/null ||
  fail "no closing line of pre-upgrade --double_region"
entry=$(sed -n 's/^VX-GRUBBY: .*|--add-kernel|//p' "$w/road.lines" | tail -n 1)
kernel=${entry%%|*}
initrd=$(awk -F'|' '{ for (i = 1; i < NF; i++) if ($i == "--initrd") print $(i + 1) }' <<<"$entry")
args=$(awk -F'|' '{ for (i = 1; i < NF; i++) if ($i == "--args") print $(i + 1) }' <<<"$entry")
grep -q '^VX-GRUBBY: .*|--add-kernel|.*|--make-default|' "$w/road.lines" || fail "no default entry of the second root: $(grep VX-GRUBBY "$w/road.lines")"
expect_eq "$kernel:$initrd" /boot/vmlinuz-5.10.0-1.qz1.noarch:/boot/initramfs-5.10.0-1.qz1.noarch.img "the entry's kernel and image"
[[ $args == "root=UUID="*" rd.lvm.lv=vgkiv/data console=ttyS0 panic=-1 rd.shell=0 rw vx.road" ]] ||
  fail "the entry's kernel line: $args"
grep -qxF 'VX-DRACUT: dracut -f --add lvm /boot/initramfs-5.10.0-1.qz1.noarch.img 5.10.0-1.qz1.noarch' "$w/road.lines" ||
  fail "the second root's image: $(grep VX-DRACUT "$w/road.lines")"
vm_read_back "$w/root.img" "$w/host" || fail "the host's disk is not clean after the road"
((failures == 0)) || end_checks

# ---- the entry the road made default: the upgraded second root
vm_qemu "$w/second.console" -kernel "$w/host$kernel" -initrd "$w/host$initrd" -drive "file=$w/root.img,format=raw,if=virtio" \
  -drive "file=$w/disk2.img,format=raw,if=virtio" -append "$args" || true
tr -d '\r' <"$w/second.console" | grep -a '^VX-' >"$w/second.lines" || true
grep -qx 'VX-BOOT: tessarion runs on /dev/vdb1' "$w/second.lines" || fail "the entry does not run the second root: $(tail -n 30 "$w/second.console")"
grep -qx 'VX-MOUNT: /data /dev/mapper/vgkiv-data' "$w/second.lines" || fail "the second root's logical volume is not at /data"
grep -qx 'VX-MOUNT: /boot /dev/vda' "$w/second.lines" || fail "the second root's /boot is not the host's: $(grep VX-MOUNT "$w/second.lines")"
grep -qx 'VX-BOOTDIR: vmlinuz-5.10.0-1.qz1.noarch' "$w/second.lines" || fail "the second root does not see its kernel in /boot"
grep -q '^VX-RPM: vx-release-22.03-1.qz1.noarch kernel-3.10.0-1.el7.noarch kernel-5.10.0-1.qz1.noarch' "$w/second.lines" ||
  fail "the second root is not the upgraded one: $(grep VX-RPM "$w/second.lines")"

# ---- back to the first: the host's own entry
VM_KERNEL=$w/host-kernel vm_boot "$w/root.img" "$w/lvm.img" "$w/first.console" rw || true
tr -d '\r' <"$w/first.console" | grep -a '^VX-' >"$w/first.lines" || true
grep -qx 'VX-BOOT: centos runs on /dev/vda' "$w/first.lines" || fail "the host's entry does not run the first system: $(tail -n 30 "$w/first.console")"
grep -q '^VX-RPM: vx-release-7-1.el7.noarch kernel-3.10.0-1.el7.noarch' "$w/first.lines" || fail "the first system changed: $(grep VX-RPM "$w/first.lines")"
for c in road second first; do echo "boot $c: $(cat "$w/$c.console.time") s"; done
end_checks
