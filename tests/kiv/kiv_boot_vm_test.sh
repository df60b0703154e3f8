#!/usr/bin/env bash
# The 99kiv module at real boots: the Debian kernel under qemu (tcg) with images that dracut built
# from the installed module while /opt/kiv/.kiv_dracut_flag (and, for the --local and rollback
# images, /opt/kiv/.need_service) existed, on an ext4 disk holding a small system with bash, rpm
# and its database, the installed /opt/kiv/perform_uplift.sh and its retry file, a recording dnf
# stand-in for the package step and a recording grubby fake; the system's own /sbin/init says
# which system runs and which entry is the default, then powers off.
#   - rd.break: the script runs on /sysroot and the new kernel's entry becomes the default, the
#     upgrade entry goes, the machine reboots; the next boot shows the new default.
#   - lumaro.rollback after a good run: no restore, the new default; with an item at "1": nothing
#     changed, the console names the item, the boot goes on.
#   - lumaro.rollback after a good --chroot install, into the default /root/kiv_chroot and into
#     another folder: the switch to the new tree (whose /opt has no kiv, whose kernel is only in its
#     own /boot), the new default by the image's copy of the script, the upgrade entry gone, the
#     retry items in the new system's /opt/kiv, what no package owns (settings in /etc, a folder in
#     /opt, data in /var/lib, a tool in /usr/local) in the new system at its own path; the next boot
#     runs the new system. A power cut (pev.cut_after) once the old /opt is aside and before the new
#     one is in place: the next boot goes on with the switch and ends the same. A rename that fails
#     part-way (the new tree's /var immutable): the steps done are undone, the failure is recorded
#     in the old system, its entry of before the upgrade becomes the default again (the entry of the
#     switch gone) and the machine reboots; the next boot starts the old system from that entry. The
#     fault gone and the entry of the switch made again, the next boot of it makes the switch.
#   - the server's identity: an old system whose configuration the installed upgrade script's
#     carry step (the client's default-config-apply and the script's own files) carried into the
#     new tree, with /boot on a second disk: the switch mounts it for the new kernel and its added
#     entry; the new system boots with the old accounts (ids, password hash), fstab mounts, host
#     name and SSH host keys; a rollback boot then finds the store of the carried kiv.conf.
#   - the host's own file systems: a --chroot install on a host whose /usr, /var and /var/log
#     (nested below /var) are ext4 file systems of their own (disks by UUID= in the fstab): the
#     switch lays the new tree's /usr and /var on their file systems, the old content aside on
#     each, /var/log's content kept, the root's mount-point folders empty, nothing of the new
#     tree's /usr or /var put aside; the entry change reads the new /var's rpm database (the new
#     kernel's entry the default, the upgrade entry gone), before the initramfs reads the fstab's
#     mounts itself; the next boot runs the new system on them. Power cuts after the first rename
#     that puts old content aside on /var's file system and after the last rename there, each
#     followed by the boots the boot loader makes until a system runs: the new system, every disk
#     as after the uncut road.
#   - cuts: in the package step (the stand-in powers off unsynced mid-way) the next boot runs the
#     step again; after the last item (pev.cut_after=uplift) the next boot changes the entry
#     only; in a rollback restore (pev.cut_after=rollback) the next boot restores again and the
#     old system boots.
# Every disk read back is clean after its journal replay. The boot times are printed.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  vm_skip_without "kiv boot" rpmbuild
  vm_launch "kiv boot"
fi

# ---------------------------------------------------------------- inside the sandbox
w=$1
vm_install "$build" "$w" || exit 1

# kiv_initramfs OUT MARKER...: an image built while the /opt/kiv MARKERs exist (removed after).
kiv_initramfs() {
  local out=$1 marker status=0
  shift
  mkdir -p /opt/kiv
  rm -f /opt/kiv/.kiv_dracut_flag /opt/kiv/.need_service
  for marker in "$@"; do : >"/opt/kiv/$marker"; done
  dracut --no-hostonly --force --quiet --no-compress \
    -m "systemd systemd-initrd dracut-systemd base rootfs-block fs-lib udev-rules kiv" \
    --drivers "virtio_blk virtio_pci ext4 crc32c_generic" --kver "$(vm_kernel_version)" "$out" \
    >"$out.log" 2>&1 || status=$?
  for marker in "$@"; do rm -f "/opt/kiv/$marker"; done
  return $status
}
kiv_initramfs "$w/upgrade.initrd" .kiv_dracut_flag || fail "dracut with the kiv marker: $(tail -5 "$w/upgrade.initrd.log")"
kiv_initramfs "$w/local.initrd" .kiv_dracut_flag .need_service ||
  fail "dracut with both kiv markers: $(tail -5 "$w/local.initrd.log")"
lsinitrd "$w/upgrade.initrd" >"$w/upgrade.list"
lsinitrd "$w/local.initrd" >"$w/local.list"
grep -q 'usr/lib/kiv/kiv.sh' "$w/upgrade.list" || fail "the upgrade image lacks kiv.sh"
grep -q 'hooks/pre-pivot/90' "$w/upgrade.list" || fail "the upgrade image lacks the pre-pivot hook"
grep -q 'kiv.service' "$w/upgrade.list" && fail "the upgrade image has the service unit"
grep -q 'initrd.target.wants/kiv.service' "$w/local.list" || fail "the --local image lacks the service unit"
grep -q 'usr/lib/kiv/perform_uplift.sh' "$w/local.list" || fail "the --local image lacks the upgrade script"
((failures == 0)) || end_checks

# ---------------------------------------------------------------- the sample disks
new_kernel=6.1.0-1.tes1.x86_64
old_kernel=4.18.0-1.el8.x86_64

# copy_program TREE PROGRAM: PROGRAM and the libraries it loads, at the same paths in TREE.
copy_program() {
  local f
  for f in "$2" $(ldd "$2" | awk '$2 == "=>" { print $3 } $1 ~ /^\// { print $1 }'); do
    mkdir -p "$1$(dirname "$f")"
    cp -L "$f" "$1$f"
  done
}

# kernel_rpm VERSION RELEASE: a kernel-core package without files, in $w/rpms.
kernel_rpm() {
  mkdir -p "$w/rpms"
  cat >"$w/kernel.spec" <<EOF_SPEC
Name: kernel-core
Version: $1
Release: $2
Summary: kernel stand-in
License: none
BuildArch: x86_64
%description
kernel stand-in
%files
EOF_SPEC
  rpmbuild -bb --quiet --define "_topdir $w/rpmbuild" --define "_rpmdir $w/rpms" "$w/kernel.spec" \
    >"$w/rpmbuild.out" 2>&1 || fail "rpmbuild of kernel-core $1: $(tail -3 "$w/rpmbuild.out")"
}

# sample_system TREE NAME: the system to upgrade: busybox, bash, rpm with kernel-core of both
# kernels in its database, /boot with their files and the grubby fake's entries (the upgrade
# entry the default), kiv.conf, the installed upgrade script with a fresh retry file, the dnf
# stand-in; its os-release says NAME.
sample_system() {
  local t=$1 a
  rm -rf "$t"
  vm_sample_system "$t" "$2"
  for a in $(busybox --list); do
    case $a in rpm | rpm2cpio | bash | reboot | halt) continue ;; esac
    [[ -e $t/bin/$a ]] || ln -s busybox "$t/bin/$a"
  done
  mkdir -p "$t"/{tmp,var/log,var/lib/rpm,usr/sbin,usr/lib,boot/grub2,opt/kiv,etc/kiv,etc/rpm}
  copy_program "$t" /bin/bash
  copy_program "$t" "$(command -v rpm)"
  cp -a /usr/lib/rpm "$t/usr/lib/"
  echo '%_dbpath /var/lib/rpm' >"$t/etc/rpm/macros.dbpath"
  rpm --root "$t" --dbpath /var/lib/rpm -i --justdb --nodeps --noscripts --ignorearch \
    "$w"/rpms/x86_64/kernel-core-*.rpm >"$w/rpm.out" 2>&1 || fail "kernel-core into $t: $(tail -3 "$w/rpm.out")"
  : >"$t/boot/vmlinuz-$old_kernel"
  : >"$t/boot/vmlinuz-$new_kernel"
  : >"$t/boot/vmlinuz-upgrade"
  printf '%s\n' "/boot/vmlinuz-$old_kernel" "/boot/vmlinuz-$new_kernel" /boot/vmlinuz-upgrade >"$t/boot/entries"
  echo /boot/vmlinuz-upgrade >"$t/boot/default_entry"
  printf '[backup]\nstore_path = /kiv_store\n' >"$t/etc/kiv/kiv.conf"
  cp /opt/kiv/perform_uplift.sh "$t/opt/kiv/"
  printf '[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\nperform_uplift_with_dnf=1\n' \
    >"$t/opt/kiv/.kiv_retry_file"
  # The grubby fake: the entries are the lines of /boot/entries, the default in /boot/default_entry.
  cat >"$t/usr/sbin/grubby" <<'EOF_GRUBBY'
#!/bin/sh
echo "grubby $*" >>/var/log/grubby.calls
status=0
case $1 in
  --info=*) grep -qxF "${1#--info=}" /boot/entries || status=1 ;;
  --remove-kernel | --remove-kernel=*)
    kernel=${1#--remove-kernel=}
    [ "$1" != --remove-kernel ] || kernel=$2
    grep -vxF "$kernel" /boot/entries >/boot/entries.new
    mv /boot/entries.new /boot/entries
    [ "$(cat /boot/default_entry)" = "$kernel" ] && head -n 1 /boot/entries >/boot/default_entry
    ;;
  --set-default) echo "$2" >/boot/default_entry ;;
  --set-default=*) echo "${1#--set-default=}" >/boot/default_entry ;;
  --add-kernel) echo "$2" >>/boot/entries ;;
esac
sync
exit $status
EOF_GRUBBY
  # The dnf stand-in: every call recorded (synced); the upgrade writes the new os-release, and
  # with vx.cut_dnf on the kernel command line it powers off half-way, nothing synced.
  cat >"$t/bin/dnf" <<'EOF_DNF'
#!/bin/bash
echo "dnf $*" >>/var/log/dnf.calls
sync
case " $* " in
  *" upgrade "* | *" distro-sync "*)
    echo NAME=half-upgraded >/etc/os-release
    if grep -qw vx.cut_dnf /proc/cmdline; then
      echo "dnf stand-in: power cut during the upgrade" >/dev/kmsg
      echo o >/proc/sysrq-trigger
      sleep 60
    fi
    echo NAME=new >/etc/os-release
    ;;
esac
exit 0
EOF_DNF
  chmod 0755 "$t/usr/sbin/grubby" "$t/bin/dnf"
  # The init says which system runs and which entry the boot loader would start by default.
  cat >"$t/sbin/init" <<'EOF_INIT'
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
. /etc/os-release
echo "VX-BOOT: the $NAME system runs, default entry $(cat /boot/default_entry)"
sync
poweroff -f
EOF_INIT
  chmod 0755 "$t/sbin/init"
}

kernel_rpm 4.18.0 1.el8
kernel_rpm 6.1.0 1.tes1
# The system before the upgrade.
sample_system "$w/tree" old
# With the done mark of an earlier rollback, which the upgrade boot drops.
: >"$w/tree/.pev_rollback.done"
vm_disk "$w/tree" "$w/before.disk"
rm "$w/tree/.pev_rollback.done"
# The same after a good run of the script by --local: every item "0"; a store with the old /etc
# shows that nothing is restored.
cp -a "$w/tree" "$w/done"
sed -i 's/=1$/=0/' "$w/done/opt/kiv/.kiv_retry_file"
mkdir -p "$w/done/kiv_store"
cp -a "$w/done/etc" "$w/done/kiv_store/"
printf 'backup-complete 1\n' >"$w/done/kiv_store/.backup-complete"  # the backup finished
echo NAME=new >"$w/done/etc/os-release"
vm_disk "$w/done" "$w/done.disk"
# The same with remove_conflict_rpm unfinished.
sed -i 's/^remove_conflict_rpm=0$/remove_conflict_rpm=1/;s/^perform_uplift_with_dnf=0$/perform_uplift_with_dnf=1/' \
  "$w/done/opt/kiv/.kiv_retry_file"
vm_disk "$w/done" "$w/unfinished.disk"
# chroot_tree PATH: $w/chroot after a good --chroot install into PATH: the old system (every item
# "0", the record naming PATH, a vendor folder beside kiv in /opt, its own /root, no new kernel in
# /boot) and in PATH the new tree: a system of its own with an /opt without kiv, its own /root and
# the new kernel in its own /boot. chroot_disk PATH DISK: the same on the disk DISK.
chroot_tree() {
  local c=$w/chroot t=$w/chroot$1
  rm -rf "$c"
  cp -a "$w/tree" "$c"
  sed -i 's/=1$/=0/' "$c/opt/kiv/.kiv_retry_file"
  echo "$1" >"$c/opt/kiv/.kiv_chroot_done"
  # (the kernel of the default entry before the entry of the switch, as the install records it)
  echo "/boot/vmlinuz-$old_kernel" >"$c/opt/kiv/.kiv_default_before"
  rm "$c/boot/vmlinuz-$new_kernel"
  # (the old boot loader has no entry of the new tree's kernel)
  printf '%s\n' "/boot/vmlinuz-$old_kernel" /boot/vmlinuz-upgrade >"$c/boot/entries"
  mkdir -p "$c/opt/vendor" "$c/root" "$c/kiv_store"
  echo old >"$c/root/.profile"
  # (the whole backup that the switch asks for)
  cp -a "$c/etc" "$c/kiv_store/"
  printf 'backup-complete 1\n' >"$c/kiv_store/.backup-complete"
  sample_system "$t" new
  rm -rf "$t/opt/kiv" "$t/etc/kiv" "$t/boot"/{entries,default_entry,vmlinuz-upgrade,"vmlinuz-$old_kernel"}
  mkdir -p "$t/root"
  echo new >"$t/root/.profile"
  printf 'pre-upgrade-complete 1\n' >"$t/.pre-upgrade-complete"  # pre-upgrade finished there
  lay_package_paths "$c" "$1"
  # What no package owns (laid after the list): an application's settings (a name with a blank),
  # its folder in /opt, which the new tree lays too, and a link to it, its data and its tool, which
  # come into the new system.
  mkdir -p "$c/etc/acme" "$c/opt/acme" "$c/var/lib/acme" "$c/usr/local/share/acme"
  echo conf >"$c/etc/acme/acme.conf" && echo site >"$c/etc/acme/site one.conf"
  ln -s acme "$c/opt/current"
  echo db >"$c/opt/acme/data.db" && chmod 0640 "$c/opt/acme/data.db"
  echo state >"$c/var/lib/acme/state"
  printf '#!/bin/sh\n' >"$c/usr/local/share/acme/tool" && chmod 0750 "$c/usr/local/share/acme/tool"
}
# acme DIR: what no package owns below DIR, a line a file with its mode and text.
acme() {
  local p
  for p in /etc/acme/acme.conf "/etc/acme/site one.conf" /opt/acme/data.db /var/lib/acme/state /usr/local/share/acme/tool; do
    echo "$p $(stat -c %a "$1$p" 2>&1) $(cat "$1$p" 2>&1)"
  done
  echo "/opt/current -> $(readlink "$1/opt/current" 2>&1)"
}
acme_want="/etc/acme/acme.conf 644 conf
/etc/acme/site one.conf 644 site
/opt/acme/data.db 640 db
/var/lib/acme/state 644 state
/usr/local/share/acme/tool 750 #!/bin/sh
/opt/current -> acme"
chroot_disk() {
  chroot_tree "$1"
  vm_disk "$w/chroot" "$w/$2" 192M
}
chroot_disk /root/kiv_chroot chroot-default.disk
chroot_disk /srv/upgrade/new chroot-other.disk
# The server's own identity through the whole road: an old system with accounts (alice, whose id
# the new tree gives to a service account svc that owns a folder there), a password hash, a
# host name, a machine id, SSH host keys, /boot on a disk of its own (/dev/vdb) and a tmpfs at
# /data in its fstab, and its store /kiv_store; the new tree in /root/kiv_chroot with its kernel
# and image in its own /boot, the SSH unit, and a package in its dnf cache. The carry step of
# the installed upgrade script (carry_config) runs on it here, the old system standing at
# KIV_OLD_ROOT (the rest of the host, its rpm database and kernel command line, is this
# sandbox's); then the old /boot goes onto the second disk.
k=$w/kept
kt=$k/root/kiv_chroot
cp -a "$w/tree" "$k"
sed -i 's/=1$/=0/' "$k/opt/kiv/.kiv_retry_file"
echo /root/kiv_chroot >"$k/opt/kiv/.kiv_chroot_done"
rm "$k/boot/vmlinuz-$new_kernel"
# (the rollback entry that pre-rollback makes, which the rollback boot takes away)
printf '%s\n' "/boot/vmlinuz-$old_kernel" /boot/vmlinuz-upgrade /boot/vmlinuz-rollback >"$k/boot/entries"
# shellcheck disable=SC2016 # a password hash
alice_shadow='alice:$6$kivsalt$2tS0y9Pm7r1bq8m3Lw5v6u4Zx1Yk0Jc9Hd8Gf7Ee6Dc5Bb4Aa3ZzYyXxWwVvUuTtSsRrQqPpOoNnMmLlKkJjIi:19000:0:99999:7:::'
printf 'root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234:Alice:/home/alice:/bin/sh\n' >"$k/etc/passwd"
printf 'root:x:0:\nalice:x:1234:\n' >"$k/etc/group"
printf 'root:*:19000:0:99999:7:::\n%s\n' "$alice_shadow" >"$k/etc/shadow"
chmod 0600 "$k/etc/shadow"
mkdir -p "$k/home/alice" "$k/etc/ssh" "$k/data"
echo "alice's profile" >"$k/home/alice/.profile"
chown -R 1234:1234 "$k/home/alice"
echo kiv-old-host >"$k/etc/hostname"
echo 0123456789abcdef0123456789abcdef >"$k/etc/machine-id"
echo "old host key" >"$k/etc/ssh/ssh_host_ed25519_key"
echo "ssh-ed25519 AAAAold root@kiv-old-host" >"$k/etc/ssh/ssh_host_ed25519_key.pub"
chmod 0600 "$k/etc/ssh/ssh_host_ed25519_key"
printf '/dev/vda / ext4 defaults 0 1\n/dev/vdb /boot ext4 defaults 0 2\ntmpfs /data tmpfs defaults 0 0\n' >"$k/etc/fstab"
mkdir -p "$k/kiv_store"
cp -a "$k/bin" "$k/sbin" "$k/etc" "$k/kiv_store/"
printf 'backup-complete 1\n' >"$k/kiv_store/.backup-complete"  # the backup finished
sample_system "$kt" new
rm -rf "$kt/opt/kiv" "$kt/etc/kiv" "$kt/boot"/{entries,default_entry,vmlinuz-upgrade,"vmlinuz-$old_kernel"}
: >"$kt/boot/initramfs-$new_kernel.img"
printf 'root:x:0:0:root:/root:/bin/sh\nsvc:x:1234:1234::/var/lib/svc:/bin/sh\n' >"$kt/etc/passwd"
printf 'root:x:0:\nsvc:x:1234:\n' >"$kt/etc/group"
mkdir -p "$kt/home"
printf 'root:*:19500:0:99999:7:::\nsvc:!!:19500::::::\n' >"$kt/etc/shadow"
echo fedcba9876543210fedcba9876543210 >"$kt/etc/machine-id"
mkdir -p "$kt/var/lib/svc" "$kt/usr/lib/systemd/system" "$kt/var/cache/dnf/tessarion-0123456789abcdef/packages"
chown 1234:1234 "$kt/var/lib/svc"
: >"$kt/usr/lib/systemd/system/sshd.service"
cp "$w/rpms/x86_64/kernel-core-6.1.0-1.tes1.x86_64.rpm" "$kt/var/cache/dnf/tessarion-0123456789abcdef/packages/"
# The new system's init mounts its fstab and says who it is.
cat >"$kt/sbin/init" <<'EOF_INIT'
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -a 2>/dev/null
. /etc/os-release
echo "VX-BOOT: the $NAME system runs, default entry $(cat /boot/default_entry)"
echo "VX-ID: host $(cat /etc/hostname), $(id alice), key $(md5sum </etc/ssh/ssh_host_ed25519_key)"
grep -E ' /(boot|data) ' /proc/mounts | sed 's/^/VX-MOUNT: /'
umount /boot /data
sync
poweroff -f
EOF_INIT
if ! (
  export KIV_DIR=$k/opt/kiv KIV_CONF=$k/etc/kiv/kiv.conf KIV_OLD_ROOT=$k KIV_UPLIFT_LOG=$w/carry.log
  # shellcheck disable=SC1091
  . /opt/kiv/perform_uplift.sh
  # shellcheck disable=SC2034 # read by carry_config
  chroot_root=$kt
  carry_config
) >"$w/carry.out" 2>&1; then
  fail "the carry step: $(tail -n 20 "$w/carry.out")"
fi
rm -f "$k/opt/kiv/.kiv_chroot_carried"
printf 'pre-upgrade-complete 1\n' >"$kt/.pre-upgrade-complete"  # pre-upgrade finished there
lay_package_paths "$k" /root/kiv_chroot
mkdir -p "$w/kept-boot"
mv "$k/boot"/* "$w/kept-boot/"
vm_disk "$w/kept-boot" "$w/kept-boot.disk" 16M
vm_disk "$k" "$w/kept.disk" 192M
# The switch's step that puts the old /opt aside: the new tree's entries in glob order, the kept
# ones left out, two steps (aside, then in place) for a name that the old root has too, and one
# more for /etc, whose /etc/acme no package owns (it comes back into the new /etc).
opt_aside_step=0
for e in "$w/chroot/srv/upgrade/new"/*; do
  case ${e##*/} in proc | sys | dev | run | boot | lost+found) continue ;; esac
  [[ -e $w/chroot/${e##*/} ]] && opt_aside_step=$((opt_aside_step + 1))
  [[ ${e##*/} == opt ]] && break
  [[ ${e##*/} == etc ]] && opt_aside_step=$((opt_aside_step + 1))
  opt_aside_step=$((opt_aside_step + 1))
done
# The same into another folder with the new tree's /var immutable, so that the switch's last
# rename fails (EPERM) after every other one.
cp --sparse=always "$w/chroot-other.disk" "$w/chroot-fail.disk"
# immutable DISK PATH on|off: the immutable flag of PATH in DISK set or cleared.
immutable() {
  local flags
  flags=$(debugfs -R "stat $2" "$1" 2>/dev/null | sed -n 's/.*Flags: \(0x[0-9a-f]*\).*/\1/p')
  [[ -n $flags ]] || fail "no flags of $2 in ${1##*/}"
  if [[ $3 == on ]]; then flags=$((flags | 0x10)); else flags=$((flags & ~0x10)); fi
  debugfs -w -R "set_inode_field $2 flags $flags" "$1" >/dev/null 2>&1 || fail "can not set the flags of $2 in ${1##*/}"
}
immutable "$w/chroot-fail.disk" /srv/upgrade/new/var on
# The upgraded system with the old one's bin, sbin and etc in the store and the rollback entry
# the default.
r=$w/rolled
cp -a "$w/tree" "$r"
mkdir -p "$r/kiv_store"
cp -a "$r/bin" "$r/sbin" "$r/etc" "$r/kiv_store/"
printf 'backup-complete 1\n' >"$r/kiv_store/.backup-complete"  # the backup finished
find "$r/kiv_store" -exec touch -h -d 2020-01-01 {} +
trees() { # trees DIR: paths, types, modes, link texts and digests of bin, sbin and etc
  (cd "$1" && find bin sbin etc -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find bin sbin etc -type f -exec md5sum {} + | LC_ALL=C sort)
}
before=$(trees "$r")
echo NAME=new >"$r/etc/os-release"
echo upgraded >"$r/etc/added"
rm -f "$r/bin/dnf"
: >"$r/boot/vmlinuz-rollback"
printf '%s\n' "/boot/vmlinuz-$new_kernel" /boot/vmlinuz-rollback >"$r/boot/entries"
echo /boot/vmlinuz-rollback >"$r/boot/default_entry"
vm_disk "$r" "$w/rolled.disk"
# The same with the store on a file system of its own: a second disk (/dev/vdb) that the root's
# fstab names at /mnt/backup, store_path /mnt/backup/kiv; the old system's kernel has its modules.
sd=$w/storedisk
cp -a "$w/tree" "$sd"
printf '[backup]\nstore_path = /mnt/backup/kiv\n' >"$sd/etc/kiv/kiv.conf"
printf '/dev/vda / ext4 defaults 0 1\n/dev/vdb /mnt/backup ext4 defaults 0 2\n' >"$sd/etc/fstab"
mkdir -p "$sd/mnt/backup" "$sd/lib/modules/$old_kernel" "$w/storedisk-fs/kiv"
cp -a "$sd/bin" "$sd/sbin" "$sd/etc" "$w/storedisk-fs/kiv/"
printf 'backup-complete 1\n' >"$w/storedisk-fs/kiv/.backup-complete"  # the backup finished
find "$w/storedisk-fs/kiv" -exec touch -h -d 2020-01-01 {} +
storedisk_before=$(trees "$sd")
echo NAME=new >"$sd/etc/os-release"
echo upgraded >"$sd/etc/added"
rm -f "$sd/bin/dnf"
: >"$sd/boot/vmlinuz-rollback"
printf '%s\n' "/boot/vmlinuz-$old_kernel" "/boot/vmlinuz-$new_kernel" /boot/vmlinuz-rollback >"$sd/boot/entries"
echo /boot/vmlinuz-rollback >"$sd/boot/default_entry"
vm_disk "$sd" "$w/storedisk.disk"
vm_disk "$w/storedisk-fs" "$w/storedisk-store.disk" 32M
store_disk_sum=$(md5sum <"$w/storedisk-store.disk")
# The --chroot install into /root/kiv_chroot on a host whose /usr, /var and /var/log (nested below
# /var) are ext4 file systems of their own, each on a disk of its own (vdb, vdc, vdd) named by
# UUID= in the fstab, which the carry step gave the new tree too. Each system's init mounts them
# (read-only) and says which /usr, /var and /var/log it sees (their markers). The old /var's rpm
# database holds only the old kernel: an entry change that read it would make the old kernel's
# entry the default.
ownfs_list="usr /usr 5d3e0c2a-1111-4b8e-9c11-7a1b2c3d0001 128M
var /var 5d3e0c2a-2222-4b8e-9c11-7a1b2c3d0002 64M
log /var/log 5d3e0c2a-3333-4b8e-9c11-7a1b2c3d0003 16M"
ownfs_init() {
  cat >"$1/sbin/init" <<'EOF_INIT'
#!/bin/sh
export PATH=/bin:/usr/bin
mount -t proc proc /proc
while read -r spec point type rest; do
  case $spec in UUID=*) ;; *) continue ;; esac
  grep -q " $point " /proc/mounts && continue
  mount -o ro -t "$type" "$(findfs "$spec")" "$point" || echo "VX-MOUNT-FAILED: $point"
done </etc/fstab
. /etc/os-release
echo "VX-BOOT: the $NAME system runs, default entry $(cat /boot/default_entry)"
echo "VX-SEES: usr $(cat /usr/marker), var $(cat /var/marker), log $(cat /var/log/kept)"
umount /var/log /var /usr
sync
poweroff -f
EOF_INIT
}
chroot_tree /root/kiv_chroot
o=$w/ownfs-tree
rm -rf "$o"
mkdir -p "$o"
mv "$w/chroot" "$o/root"
or=$o/root
onew=$or/root/kiv_chroot
ownfs_init "$or"
ownfs_init "$onew"
rm -rf "$or/var/lib/rpm"
mkdir -p "$or/var/lib/rpm"
rpm --root "$or" --dbpath /var/lib/rpm -i --justdb --nodeps --noscripts --ignorearch \
  "$w"/rpms/x86_64/kernel-core-4.18.0-*.rpm >"$w/rpm.out" 2>&1 || fail "kernel-core 4.18.0 into $or: $(tail -3 "$w/rpm.out")"
echo "old usr" >"$or/usr/marker"
echo "new usr" >"$onew/usr/marker"
echo "old var" >"$or/var/marker"
echo "new var" >"$onew/var/marker"
echo "new log" >"$onew/var/log/new.log"
{
  echo "/dev/vda / ext4 defaults 0 1"
  while read -r name point uuid size; do echo "UUID=$uuid $point ext4 defaults 0 2"; done <<<"$ownfs_list"
} >"$or/etc/fstab"
cp "$or/etc/fstab" "$onew/etc/fstab"
mv "$or/var/log" "$o/log"
echo "kept log" >"$o/log/kept"
mkdir "$or/var/log"
mv "$or/var" "$o/var"
mv "$or/usr" "$o/usr"
mkdir "$or/var" "$or/usr"
lay_package_paths "$or" /root/kiv_chroot "$o/usr=/usr" "$o/var=/var" "$o/log=/var/log"
vm_disk "$or" "$w/ownfs-host.root.disk" 256M
while read -r name point uuid size; do vm_disk "$o/$name" "$w/ownfs-host.$name.disk" "$size" "$uuid"; done <<<"$ownfs_list"
((failures == 0)) || end_checks

# ---------------------------------------------------------------- the boots
# end_at_break NAME N PID: waits for the boot PID; a boot that stops at dracut's break shell (the
# boot work failed) is ended at once instead of at the boot's time limit, its console noted.
# shellcheck disable=SC2317 # run through start
end_at_break() {
  local d=$1 n=$2 boot=$3 q
  while kill -0 "$boot" 2>/dev/null; do
    if grep -aqE 'Break before switch_root|Entering emergency mode|Boot has failed' "$d.$n.console" 2>/dev/null; then
      sleep 2
      echo "VX-TEST: ended at dracut's break shell" >>"$d.$n.console"
      for q in $(pgrep -f "file=$d.run.disk,format=raw" || true); do kill -KILL "$q"; done
      break
    fi
    sleep 1
  done
  wait "$boot" || true
}

# boots NAME DISK IMAGE ARGS [IMAGE ARGS]...: a copy of DISK booted once per IMAGE and ARGS
# ("-" for none), read back into NAME.N after boot N; unclean read-backs are noted in NAME.unclean.
# shellcheck disable=SC2317 # run through start
boots() {
  local d=$w/$1 n=0 image args
  cp --sparse=always "$w/$2" "$d.run.disk"
  shift 2
  while (($#)); do
    image=$1 args=$2
    shift 2
    n=$((n + 1))
    [[ $args == - ]] && args=
    # shellcheck disable=SC2086
    vm_boot "$d.run.disk" "$w/$image" "$d.$n.console" $args &
    end_at_break "$d" "$n" $!
    vm_read_back "$d.run.disk" "$d.$n" || echo "$n" >>"$d.unclean"
  done
}
# ownfs: the --chroot install's switch on the host's own file systems, then the new system; after
# the switch, beside the new system's boot, a power cut after the first rename on /var's file
# system that puts old content aside there and one after its last rename, each followed by boots
# until a system runs. ownfs_boot NAME N ARGS: boot N of the case NAME on its four disks with the
# --local image and the ARGs ("-": none), each disk read back into NAME.N/<disk>.
# shellcheck disable=SC2317 # run through start
ownfs_boot() {
  local d=$w/$1 n=$2 args=$3 disk
  [[ $args == - ]] && args=
  # shellcheck disable=SC2086
  VM_DISKS="$d.usr.disk $d.var.disk $d.log.disk" vm_boot "$d.run.disk" "$w/local.initrd" "$d.$n.console" $args &
  end_at_break "$d" "$n" $!
  mkdir -p "$d.$n"
  vm_read_back "$d.run.disk" "$d.$n/root" || echo "$n root" >>"$d.unclean"
  for disk in usr var log; do
    vm_read_back "$d.$disk.disk" "$d.$n/$disk" || echo "$n $disk" >>"$d.unclean"
  done
}
# ownfs_disks NAME: fresh copies of the host's disks for the case NAME.
# shellcheck disable=SC2317 # run through start
ownfs_disks() {
  local disk
  cp --sparse=always "$w/ownfs-host.root.disk" "$w/$1.run.disk"
  for disk in usr var log; do cp --sparse=always "$w/ownfs-host.$disk.disk" "$w/$1.$disk.disk"; done
}
# ownfs_cut NAME STEP: the switch cut after its step STEP, then the boots the boot loader would
# make (the entry of the switch while it is the default, else the new kernel's) until a system
# runs, at most four in all; the number of the last boot in NAME.last.
# shellcheck disable=SC2317 # run through start
ownfs_cut() {
  local n=1 args
  ownfs_disks "$1"
  ownfs_boot "$1" 1 "lumaro.rollback pev.cut_after=$2"
  while ! grep -aq "VX-BOOT:" "$w/$1.$n.console" && ((n < 4)); do
    args=-
    [[ $(cat "$w/$1.$n/root/boot/default_entry" 2>/dev/null) == /boot/vmlinuz-upgrade ]] && args=lumaro.rollback
    n=$((n + 1))
    ownfs_boot "$1" "$n" "$args"
  done
  echo "$n" >"$w/$1.last"
}
# ownfs_steps JOURNAL: the numbers of the first rename that puts old content aside on /var's file
# system and of the last rename there, by the switch's journal of the uncut boot.
ownfs_steps() {
  awk '$1 == "step" && $4 ~ /^\/var\/\.pev_old\// && !aside { aside = $2 }
       $1 == "step" && ($3 ~ /^\/var\// || $4 ~ /^\/var\//) { last = $2 }
       END { if (aside && last) print aside, last }' "$1"
}
# shellcheck disable=SC2317 # run through start
ownfs_boots() {
  local steps
  ownfs_disks ownfs
  ownfs_boot ownfs 1 lumaro.rollback
  steps=$(ownfs_steps "$w/ownfs.1/root/.pev_old/.kiv_new_root/.pev_switch.journal" 2>/dev/null)
  echo "$steps" >"$w/ownfs.steps"
  if [[ -n $steps ]]; then
    ownfs_cut ownfs-cut-aside "${steps% *}" &
    ownfs_cut ownfs-cut-last "${steps#* }" &
  fi
  ownfs_boot ownfs 2 -
  wait
}
# (the longest road: started first, beside the others)
ownfs_boots &
plain=local.initrd # any image: neither word, nothing of 99kiv runs
jobs_started=0
start() {
  "$@" &
  if ((++jobs_started % 4 == 0)); then wait; fi
}
start boots upgrade before.disk upgrade.initrd '"rd.break"' "$plain" -
start boots cutdnf before.disk upgrade.initrd "rd.break vx.cut_dnf" upgrade.initrd rd.break
start boots cutentry before.disk upgrade.initrd "rd.break pev.cut_after=uplift" upgrade.initrd rd.break
start boots unfinished unfinished.disk local.initrd lumaro.rollback
start boots chrootdefault chroot-default.disk local.initrd '"lumaro.rollback"' "$plain" -
start boots chrootother chroot-other.disk local.initrd lumaro.rollback "$plain" -
start boots chrootcut chroot-other.disk local.initrd "lumaro.rollback pev.cut_after=$opt_aside_step" \
  local.initrd lumaro.rollback "$plain" -
# fail_then_fix: the boot whose rename fails and the boot of the entry it made the default, then
# (the journal replayed, the flag cleared, the entry of the switch made again) the next.
# shellcheck disable=SC2317 # run through start
fail_then_fix() {
  boots chrootfail chroot-fail.disk local.initrd "lumaro.rollback rd.shell=1" "$plain" -
  cp --sparse=always "$w/chrootfail.run.disk" "$w/chroot-fixed.disk"
  # Status 1: the journal replayed (the boot ends by a power-off without unmounting).
  e2fsck -fy "$w/chroot-fixed.disk" >"$w/chroot-fixed.fsck" 2>&1 || (($? <= 1)) || fail "chroot-fixed: e2fsck failed"
  immutable "$w/chroot-fixed.disk" /srv/upgrade/new/var off
  printf '%s\n' "/boot/vmlinuz-$old_kernel" /boot/vmlinuz-upgrade >"$w/chroot-fixed.entries"
  echo /boot/vmlinuz-upgrade >"$w/chroot-fixed.default"
  printf 'cd /boot\nrm entries\nrm default_entry\nwrite %s entries\nwrite %s default_entry\n' \
    "$w/chroot-fixed.entries" "$w/chroot-fixed.default" >"$w/chroot-fixed.debugfs"
  debugfs -w -f "$w/chroot-fixed.debugfs" "$w/chroot-fixed.disk" >/dev/null 2>&1 || fail "chroot-fixed: the entry not made again"
  boots chrootfixed chroot-fixed.disk local.initrd lumaro.rollback
}
start fail_then_fix
start boots cutrestore rolled.disk local.initrd "rd.break lumaro.rollback pev.cut_after=rollback" \
  local.initrd '"rd.break" "lumaro.rollback"' "$plain" -
start boots good done.disk local.initrd '"lumaro.rollback"'
# kept: the switch (the /boot disk mounted for it), the new system, a rollback boot; the /boot
# disk is read back into kept.boot.N after boot N.
# shellcheck disable=SC2317 # run through start
kept_boots() {
  cp --sparse=always "$w/kept-boot.disk" "$w/kept.boot.disk"
  VM_DISK2=$w/kept.boot.disk boots kept kept.disk local.initrd lumaro.rollback "$plain" - \
    local.initrd "rd.break lumaro.rollback"
  vm_read_back "$w/kept.boot.disk" "$w/kept.boot" || echo boot >>"$w/kept.unclean"
}
start kept_boots
# storedisk: the rollback with its store on the second disk, then a plain boot; the store's disk is
# read back into storedisk.store after both.
# shellcheck disable=SC2317 # run through start
storedisk_boots() {
  cp --sparse=always "$w/storedisk-store.disk" "$w/storedisk.store.disk"
  VM_DISK2=$w/storedisk.store.disk boots storedisk storedisk.disk local.initrd "rd.break lumaro.rollback" "$plain" -
  md5sum <"$w/storedisk.store.disk" >"$w/storedisk.store.sum"
  vm_read_back "$w/storedisk.store.disk" "$w/storedisk.store" || echo store >>"$w/storedisk.unclean"
}
start storedisk_boots
wait

has() { grep -aqF -- "$2" "$1" || fail "${1##*/}: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$1" || fail "${1##*/}: '$2'"; }
clean() { [[ ! -e $w/$1.unclean ]] || fail "$1: file system not clean after replay (boot $(cat "$w/$1.unclean"))"; }
items() { grep -E '^(construct_dnf_in_system|remove_conflict_rpm|perform_uplift_with_dnf)=' "$1/opt/kiv/.kiv_retry_file" | tr '\n' ' '; }
upgrades() { grep -cE '^dnf (upgrade|distro-sync) ' "$1/var/log/dnf.calls" 2>/dev/null || true; }
new_entries="/boot/vmlinuz-$old_kernel /boot/vmlinuz-$new_kernel "
# The entry change: the new kernel's entry looked up (added when the boot loader has none, with
# the arguments of the running kernel but the boot work's words), made the default, the upgrade
# entry removed.
cfg="-c /boot/grub2/grub.cfg"
vm_args="root=/dev/vda console=ttyS0 init=/sbin/init panic=-1 rd.shell=0"
entry_change="grubby --set-default /boot/vmlinuz-$new_kernel $cfg
grubby --info=/boot/vmlinuz-upgrade $cfg
grubby --remove-kernel /boot/vmlinuz-upgrade $cfg"
all_done="construct_dnf_in_system=0 remove_conflict_rpm=0 perform_uplift_with_dnf=0 "
for c in upgrade cutdnf cutentry good unfinished chrootdefault chrootother chrootcut chrootfail chrootfixed cutrestore kept storedisk ownfs; do
  clean $c
done
for c in "$w"/*.console; do
  lacks "$c" "VX-TEST: ended at dracut's break shell"
done

# The upgrade entry: the script, the entry change, the reboot; the next boot shows the new default.
has "$w/upgrade.1.console" "reboot: Restarting system"
lacks "$w/upgrade.1.console" "VX-BOOT:"
expect_eq "$(items "$w/upgrade.1")" "$all_done" "upgrade: the retry items"
expect_eq "$(upgrades "$w/upgrade.1")" 1 "upgrade: package steps run"
expect_eq "$(cat "$w/upgrade.1/var/log/grubby.calls")" "grubby --info=/boot/vmlinuz-$new_kernel $cfg
$entry_change" "upgrade: the entry change"
expect_eq "$(tr '\n' ' ' <"$w/upgrade.1/boot/entries")" "$new_entries" "upgrade: the entries"
[[ -e $w/upgrade.1/.pev_rollback.done ]] && fail "upgrade: an earlier rollback's done mark is left"
has "$w/upgrade.2.console" "VX-BOOT: the new system runs, default entry /boot/vmlinuz-$new_kernel"

# Cut in the package step: the first two items stay done, the step runs again whole.
has "$w/cutdnf.1.console" "dnf stand-in: power cut during the upgrade"
lacks "$w/cutdnf.1.console" "reboot: Restarting system"
expect_eq "$(items "$w/cutdnf.1")" "construct_dnf_in_system=0 remove_conflict_rpm=0 perform_uplift_with_dnf=1 " \
  "cut in the package step: the items after the cut"
expect_eq "$(cat "$w/cutdnf.1/boot/default_entry")" /boot/vmlinuz-upgrade "cut in the package step: the default after the cut"
has "$w/cutdnf.2/var/log/kiv-uplift.log" "retry upgrade skip construct_dnf_in_system stage"
has "$w/cutdnf.2/var/log/kiv-uplift.log" "retry upgrade skip remove_conflict_rpm stage"
expect_eq "$(upgrades "$w/cutdnf.2")" 2 "cut in the package step: package steps run in both boots"
has "$w/cutdnf.2.console" "reboot: Restarting system"
expect_eq "$(items "$w/cutdnf.2")" "$all_done" "cut in the package step: the items after the second boot"
expect_eq "$(cat "$w/cutdnf.2/boot/default_entry")" "/boot/vmlinuz-$new_kernel" "cut in the package step: the new default"
expect_eq "$(cat "$w/cutdnf.2/etc/os-release")" NAME=new "cut in the package step: the upgraded system"

# Cut after the last item: the next boot changes the entry only.
has "$w/cutentry.1.console" "pev: test power cut after step uplift"
expect_eq "$(items "$w/cutentry.1")" "$all_done" "cut before the entry change: the items"
expect_eq "$(cat "$w/cutentry.1/boot/default_entry")" /boot/vmlinuz-upgrade "cut before the entry change: the default after the cut"
expect_eq "$(upgrades "$w/cutentry.2")" 1 "cut before the entry change: no package step in the second boot"
has "$w/cutentry.2/var/log/kiv-uplift.log" "retry upgrade skip perform_uplift_with_dnf stage"
has "$w/cutentry.2.console" "reboot: Restarting system"
expect_eq "$(cat "$w/cutentry.2/boot/default_entry")" "/boot/vmlinuz-$new_kernel" "cut before the entry change: the new default"
expect_eq "$(tr '\n' ' ' <"$w/cutentry.2/boot/entries")" "$new_entries" "cut before the entry change: the entries"

# The --local entry after a good run: no restore, the new default, reboot.
has "$w/good.1.console" "reboot: Restarting system"
[[ -e $w/good.1/var/log/dnf.calls ]] && fail "good run: a package step ran"
expect_eq "$(cat "$w/good.1/boot/default_entry")" "/boot/vmlinuz-$new_kernel" "good run: the new default"
expect_eq "$(cat "$w/good.1/etc/os-release")" NAME=new "good run: nothing restored"
# With an item at "1": the item named, nothing changed, the boot goes on.
has "$w/unfinished.1.console" "the upgrade's step remove_conflict_rpm is unfinished"
has "$w/unfinished.1.console" "VX-BOOT: the new system runs, default entry /boot/vmlinuz-upgrade"
[[ -e $w/unfinished.1/var/log/grubby.calls ]] && fail "unfinished: grubby was called"

# The --chroot install: the new system in place, the old one aside, the new kernel's entry the
# default by the image's script, the upgrade entry gone, the retry items where later boots read
# them; after the cut, at the second boot.
has "$w/chrootcut.1.console" "pev: test power cut after step $opt_aside_step"
[[ -e $w/chrootcut.1/opt || ! -d $w/chrootcut.1/.pev_old/opt ]] && fail "chrootcut: not cut between the two steps of /opt"
# The rename that would fail (the new root's /var immutable): the switch refuses it before its
# journal, naming the path and the chattr that clears it, nothing moved, the new root back in its
# folder; the refusal recorded in the old system, whose entry of before the upgrade is the default
# again (the entry of the switch gone), and the reboot. The next boot, of that entry, starts the
# old system; the old kernel's entry stays the default. (The fault gone and the entry made again,
# the boot after makes the switch.)
d=$w/chrootfail.1
has "$d.console" "forbids the switch's renames at /.kiv_new_root/var (immutable)"
has "$d.console" "chattr -i /.kiv_new_root/var"
lacks "$d.console" "pev: switch step"
has "$d.console" "reboot: Restarting system"
lacks "$d.console" "Entering emergency mode"
lacks "$d.console" "VX-BOOT:"
expect_eq "$(cat "$d/etc/os-release" "$d/root/.profile")" $'NAME=old\nold' "chrootfail: the old system"
expect_eq "$(acme "$d")" "$acme_want" "chrootfail: what no package owns, in the old system"
[[ -e $d/.kiv_new_root || -e $d/.pev_switch.journal || -e $d/.pev_old ]] &&
  fail "chrootfail: the switch's folder, journal or aside folder left at the top"
[[ -d $d/srv/upgrade/new/var && -f $d/srv/upgrade/new/etc/os-release ]] || fail "chrootfail: the new root is not back in its folder"
compgen -G "$d/.pev_undone_switch.*" >/dev/null && fail "chrootfail: an undone switch kept where none began"
expect_eq "$(cat "$d/boot/default_entry")" "/boot/vmlinuz-$old_kernel" "chrootfail: the default entry"
expect_eq "$(tr '\n' ' ' <"$d/boot/entries")" "/boot/vmlinuz-$old_kernel " "chrootfail: the entries"
expect_eq "$(cat "$d/var/log/grubby.calls")" "grubby --info=/boot/vmlinuz-$old_kernel $cfg
grubby --set-default /boot/vmlinuz-$old_kernel $cfg
grubby --info=/boot/vmlinuz-upgrade $cfg
grubby --remove-kernel /boot/vmlinuz-upgrade $cfg" "chrootfail: the entry change in the old system"
grep -q "^failed: the switch to the upgraded system (the new root of --chroot install) was refused at boot: .*chattr -i /.kiv_new_root/var.* See /var/log/kiv-boot.log$" \
  "$d/opt/kiv/upgrade_result" || fail "chrootfail: the failure not recorded: $(cat "$d/opt/kiv/upgrade_result" 2>&1)"
[[ -L $d/etc/systemd/system/multi-user.target.wants/kiv-upgrade-failed.service ]] || fail "chrootfail: no failing unit"
has "$d/var/log/kiv-boot.log" "forbids the switch's renames at /.kiv_new_root/var (immutable)"
has "$d/var/log/kiv-boot.log" "the switch to the new root failed"
d=$w/chrootfail.2
has "$d.console" "VX-BOOT: the old system runs, default entry /boot/vmlinuz-$old_kernel"
lacks "$d.console" "pev: switch step"
for c in chrootdefault.1 chrootother.1 chrootcut.2 chrootfixed.1; do
  d=$w/$c
  # (the log of grubby's calls that the failed switch wrote into the old system after pre-upgrade
  # is no package's, so it comes into the new system and goes on there)
  earlier=
  [[ $c == chrootfixed.1 ]] && earlier="grubby --info=/boot/vmlinuz-$old_kernel $cfg
grubby --set-default /boot/vmlinuz-$old_kernel $cfg
grubby --info=/boot/vmlinuz-upgrade $cfg
grubby --remove-kernel /boot/vmlinuz-upgrade $cfg
"
  has "$w/$c.console" "reboot: Restarting system"
  expect_eq "$(cat "$d/etc/os-release" "$d/.pev_old/etc/os-release")" $'NAME=new\nNAME=old' "$c: the system and the one aside"
  expect_eq "$(cat "$d/root/.profile"; [[ -e $d/.pev_old/root ]] || echo "none aside")" $'old\nnone aside' "$c: /root stays"
  [[ -d $d/.pev_old/opt/vendor && ! -e $d/opt/vendor ]] || fail "$c: the old /opt is not aside"
  expect_eq "$(acme "$d")" "$acme_want" "$c: what no package owns, in the new system"
  expect_eq "$(items "$d")" "$all_done" "$c: the retry items in /opt/kiv"
  [[ -e $d/opt/kiv/.kiv_chroot_done ]] && fail "$c: the record stays"
  [[ -e $d/.kiv_new_root || -e $d/.pev_switch.journal ]] && fail "$c: the switch's folder or journal left at the top"
  [[ -e $d/boot/vmlinuz-$new_kernel ]] || fail "$c: the new kernel is not in /boot"
  expect_eq "$(cat "$d/var/log/grubby.calls")" "${earlier}grubby --info=/boot/vmlinuz-$new_kernel $cfg
grubby --add-kernel /boot/vmlinuz-$new_kernel --title new ($new_kernel) --args $vm_args $cfg
$entry_change" "$c: the entry change in the new system"
  expect_eq "$(tr '\n' ' ' <"$d/boot/entries")" "$new_entries" "$c: the entries"
  [[ $c == chrootfixed.1 ]] ||
    has "$w/${c%.*}.$((${c##*.} + 1)).console" "VX-BOOT: the new system runs, default entry /boot/vmlinuz-$new_kernel"
done

# The server's identity: the switch wrote the new kernel, its image and its added entry (the
# default) to the /boot disk, nothing to the mount point below it; the booted new system has the
# old accounts with their ids (svc moved off alice's id, its folder following it) and password
# hash, its fstab mounts, host name, machine id, host keys, the SSH wants link, alice's home, the
# settings and records of the command; the rollback boot then finds the store of those settings.
d=$w/kept.1
has "$d.console" "reboot: Restarting system"
[[ -z $(ls -A "$d/boot") ]] || fail "kept: the switch wrote into the mount point /boot: $(ls -A "$d/boot")"
b=$w/kept.boot
[[ -e $b/vmlinuz-$new_kernel && -e $b/initramfs-$new_kernel.img ]] || fail "kept: the new kernel is not on the /boot disk"
expect_eq "$(tr '\n' ' ' <"$b/entries")" "$new_entries" "kept: the entries on the /boot disk"
expect_eq "$(cat "$b/default_entry")" "/boot/vmlinuz-$new_kernel" "kept: the default on the /boot disk"
grep -qxF "grubby --add-kernel /boot/vmlinuz-$new_kernel --initrd /boot/initramfs-$new_kernel.img --title new ($new_kernel) --args $vm_args $cfg" \
  "$d/var/log/grubby.calls" || fail "kept: no entry added: $(cat "$d/var/log/grubby.calls")"
c=$w/kept.2.console
has "$c" "VX-BOOT: the new system runs, default entry /boot/vmlinuz-$new_kernel"
has "$c" "VX-ID: host kiv-old-host, uid=1234(alice) gid=1234(alice) groups=1234(alice), key $(md5sum <"$k/etc/ssh/ssh_host_ed25519_key")"
has "$c" "VX-MOUNT: /dev/vdb /boot ext4"
has "$c" "VX-MOUNT: tmpfs /data tmpfs"
d=$w/kept.2
grep -qxF "$alice_shadow" "$d/etc/shadow" || fail "kept: alice's password entry: $(grep alice "$d/etc/shadow")"
svc=$(awk -F: '$1 == "svc" { print $3 }' "$d/etc/passwd")
[[ -n $svc && $svc != 1234 ]] || fail "kept: svc keeps alice's id ($svc)"
expect_eq "$(stat -c %u "$d/var/lib/svc")" "$svc" "kept: the owner of svc's folder"
for f in etc/fstab etc/hostname etc/machine-id etc/ssh/ssh_host_ed25519_key etc/ssh/ssh_host_ed25519_key.pub etc/kiv/kiv.conf home/alice/.profile; do
  cmp -s "$k/$f" "$d/$f" || fail "kept: /$f is not the old system's"
done
expect_eq "$(stat -c '%a %u' "$d/etc/ssh/ssh_host_ed25519_key" "$d/home/alice/.profile" | tr '\n' ' ')" "600 0 644 1234 " \
  "kept: modes and owners of the host key and the home"
[[ -L $d/etc/systemd/system/multi-user.target.wants/sshd.service ]] || fail "kept: no SSH wants link"
expect_eq "$(items "$d")" "$all_done" "kept: the retry items in /opt/kiv"
[[ -e $d/var/cache/dnf/tessarion-0123456789abcdef/packages/kernel-core-6.1.0-1.tes1.x86_64.rpm ]] &&
  fail "kept: the new root's cached packages stay"
d=$w/kept.3
has "$d.console" "pev: rollback from /kiv_store"
has "$d.console" "reboot: Restarting system"
expect_eq "$(cat "$d/etc/os-release" "$d/etc/hostname")" $'NAME=old\nkiv-old-host' "kept: the old system restored"

# Cut in the rollback restore: not marked done; the next boot restores again, the old system boots.
has "$w/cutrestore.1.console" "pev: test power cut after step rollback"
[[ -e $w/cutrestore.1/.pev_rollback.done ]] && fail "cut restore: marked done before the cut"
expect_eq "$(cat "$w/cutrestore.1/boot/default_entry")" /boot/vmlinuz-rollback "cut restore: the default after the cut"
has "$w/cutrestore.2.console" "pev: rollback from /kiv_store"
has "$w/cutrestore.2.console" "reboot: Restarting system"
expect_eq "$(trees "$w/cutrestore.2")" "$before" "cut restore: bin, sbin and etc as before the upgrade"
[[ -e $w/cutrestore.2/.pev_rollback.done ]] && fail "cut restore: the done mark outlived the rollback entry"
expect_eq "$(tr '\n' ' ' <"$w/cutrestore.2/boot/entries")" "/boot/vmlinuz-$new_kernel " "cut restore: the rollback entry removed"
has "$w/cutrestore.3.console" "VX-BOOT: the old system runs"

# The store on a disk of its own, named by the root's fstab: mounted for the restore (nothing
# written into its mount point's folder), the old system back; the rollback entry goes and the old
# kernel's entry (its modules there) becomes the default; the next boot runs the old system.
d=$w/storedisk.1
has "$d.console" "pev: rollback from /mnt/backup/kiv (on the /mnt/backup file system /dev/vdb of /etc/fstab)"
has "$d.console" "reboot: Restarting system"
lacks "$d.console" "could not be mounted"
expect_eq "$(trees "$d")" "$storedisk_before" "storedisk: bin, sbin and etc as before the upgrade"
expect_eq "$(ls -A "$d/mnt/backup")" "" "storedisk: the store's mount point folder"
expect_eq "$(tr '\n' ' ' <"$d/boot/entries")$(cat "$d/boot/default_entry")" \
  "/boot/vmlinuz-$old_kernel /boot/vmlinuz-$new_kernel /boot/vmlinuz-$old_kernel" "storedisk: the rollback entry gone, the old kernel's the default"
has "$w/storedisk.2.console" "VX-BOOT: the old system runs, default entry /boot/vmlinuz-$old_kernel"
expect_eq "$(cat "$w/storedisk.store.sum")" "$store_disk_sum" "storedisk: the store's disk unchanged by the rollback"
[[ -f $w/storedisk.store/kiv/.backup-complete ]] || fail "storedisk: the store's record is gone"

# The switch on the host's own file systems: the new tree's /usr and /var on their file systems,
# the old content aside on each, /var/log's content kept, the root's mount-point folders empty and
# nothing of the new tree's /usr or /var left put aside; the entry change read the new /var's
# database (the new kernel's entry the default, the upgrade entry gone); the boot log on /var/log's
# file system. The next boot runs the new system on them.
d=$w/ownfs.1
has "$d.console" "reboot: Restarting system"
lacks "$d.console" "VX-BOOT:"
lacks "$d.console" "no installed kernel in /boot"
lacks "$d.console" "can not make the new kernel's entry the default"
expect_eq "$(cat "$d/root/etc/os-release" "$d/root/.pev_old/etc/os-release")" $'NAME=new\nNAME=old' "ownfs: the system and the one aside"
expect_eq "$(cat "$d/usr/marker" "$d/usr/.pev_old/marker")" $'new usr\nold usr' "ownfs: /usr's file system"
expect_eq "$(cat "$d/var/marker" "$d/var/.pev_old/marker")" $'new var\nold var' "ownfs: /var's file system"
expect_eq "$(cat "$d/log/kept")" "kept log" "ownfs: /var/log's content"
[[ -f $d/log/kiv-boot.log ]] || fail "ownfs: no boot log on /var/log's file system"
expect_eq "$(find "$d/root/usr" "$d/root/var" -mindepth 1 -printf '%P ')" "" "ownfs: the root's mount-point folders"
[[ -e $d/root/.pev_old/.kiv_new_root/var || -e $d/root/.pev_old/.kiv_new_root/usr ]] &&
  fail "ownfs: the new tree's /usr or /var put aside: $(ls -A "$d/root/.pev_old/.kiv_new_root")"
[[ -e $d/root/.kiv_new_root || -e $d/root/.pev_switch.journal || -e $d/root/root/kiv_chroot ]] &&
  fail "ownfs: the switch's folder, journal or new root left"
expect_eq "$(items "$d/root")" "$all_done" "ownfs: the retry items in /opt/kiv"
expect_eq "$(cat "$d/log/grubby.calls")" "grubby --info=/boot/vmlinuz-$new_kernel $cfg
grubby --add-kernel /boot/vmlinuz-$new_kernel --title new ($new_kernel) --args $vm_args $cfg
$entry_change" "ownfs: the entry change in the new system"
expect_eq "$(tr '\n' ' ' <"$d/root/boot/entries")$(cat "$d/root/boot/default_entry")" \
  "$new_entries/boot/vmlinuz-$new_kernel" "ownfs: the entries and the default"
expect_eq "$(rpm --dbpath "$d/var/lib/rpm" -q kernel-core | LC_ALL=C sort | tr '\n' ' ')" \
  "kernel-core-$old_kernel kernel-core-$new_kernel " "ownfs: the rpm database on /var's file system"
# (systemd's own mounts of the fstab wait until the switch is over: the boot reboots before them)
awk '/kiv: rebooting/ { done = 1 } /initrd-parse-etc/ && !done { bad = 1 } END { exit bad }' "$d.console" ||
  fail "ownfs: the initramfs reads the fstab's mounts while the switch runs"
c=$w/ownfs.2.console
has "$c" "VX-BOOT: the new system runs, default entry /boot/vmlinuz-$new_kernel"
has "$c" "VX-SEES: usr new usr, var new var, log kept log"
lacks "$c" "VX-MOUNT-FAILED"

# ownfs_listing DIR: paths, types, modes, link texts and digests of the four disks read back into
# DIR, less lost+found, the boot logs and the switch's journal and id (every boot writes its own).
ownfs_listing() {
  local disk
  for disk in root usr var log; do
    (cd "$1/$disk" && find . -path ./lost+found -prune -o ! -name kiv-boot.log ! -name .kiv-boot.log ! -name kiv-uplift.log \
      ! -name .pev_switch.journal ! -name .pev_switch.id -printf "$disk %p %y %m %l" \
      -exec sh -c '[ -f "$1" ] && md5sum <"$1" || echo' sh {} \; | LC_ALL=C sort)
  done
}
# The cuts: the power went after the rename chosen; the boots after end in the new system, each
# disk the same as after the uncut road.
expect_eq "$(wc -w <"$w/ownfs.steps")" 2 "ownfs: the renames on /var's file system in the journal"
want=$(ownfs_listing "$w/ownfs.2")
for k in ownfs-cut-aside ownfs-cut-last; do
  [[ -e $w/$k.last ]] || continue
  clean $k
  has "$w/$k.1.console" "pev: test power cut after step "
  last=$(cat "$w/$k.last")
  has "$w/$k.$last.console" "VX-BOOT: the new system runs, default entry /boot/vmlinuz-$new_kernel"
  expect_eq "$(grep -a VX-SEES "$w/$k.$last.console")" "$(grep -a VX-SEES "$c")" "$k: what the new system sees"
  expect_eq "$(ownfs_listing "$w/$k.$last")" "$want" "$k: the disks after boot $last"
done

echo "boot times (s): $(cat "$w"/*.console.time | sort -n | tr '\n' ' ')"
end_checks
