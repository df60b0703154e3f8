#!/usr/bin/env bash
# Velantrimox-upgrade check inside a disposable copy of this machine (--host-dev for the loop
# mounts): the host facts on a real rpm database and real tmpfs sizes, the real getcap, the
# white list through a recording stand-in downloader and "yum list", an ext4 image new.iso
# mounted by the real mount, and the test transaction on Debian's real dnf over a file://
# repository. Then the image's refusals, the transaction's outcomes and a termination signal
# during a slow probe and during the image check.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
prog=${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/src/programs/Velantrimox-upgrade
. "$top/tests/support/in_sandbox.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  require_root_and_built check_sandbox_test "$prog"
  work=$(mktemp -d /tmp/vx-kiv-check.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  fixture() { /usr/bin/python3 "$top/tests/fixtures/fixture.py" "$@" >/dev/null; }
  pkg() {  # pkg NAME VERSION RELEASE [EXTRA JSON MEMBERS]
    printf '{"name": "%s", "version": "%s", "release": "%s", "arch": "noarch"%s}' "$1" "$2" "$3" "${4:-}"
  }
  release_file=', "provides": ["system-release(releasever) = 22.03"], "files": [{"path": "/etc/os-release", "content": "NAME=\"Tessarion\"\n"}]'
  app_file=', "files": [{"path": "/usr/share/vxapp/a", "content": "old\n"}]'
  # The host's old set and its two systemd releases.
  echo "[$(pkg Tessarion-release 22.03 1.qz1 "$release_file"), $(pkg vxapp 1.0 1.el7 ', "requires": ["vxlib"]'"$app_file"),
    $(pkg vxlib 1.0 1.el7 ', "files": ["/usr/share/vxlib/a"]'), $(pkg vxguard 1.0 1.el7 ', "files": ["/usr/share/vxguard/a"]'),
    $(pkg systemd 249 25.qz1 ', "files": ["/usr/lib/vx-systemd-a"]')]" > "$work/old.json"
  echo "[$(pkg systemd 249 2.el7.centos ', "files": ["/usr/lib/vx-systemd-a"]')]" > "$work/centos.json"
  fixture build -o "$work/old" "$work/old.json"
  fixture build -o "$work/centos" "$work/centos.json"
  # Repositories: an upgrade that passes, one that would remove a protected package, one whose
  # vxlib takes over a file of the old vxapp.
  echo "[$(pkg Tessarion-release 22.03 2.qz1 "$release_file"), $(pkg vxapp 2.0 1.qz1 ', "requires": ["vxlib >= 2.0"]'"$app_file"),
    $(pkg vxlib 2.0 1.qz1 ', "files": ["/usr/share/vxlib/a"]')]" > "$work/pass.json"
  echo "[$(pkg vxapp 2.0 1.qz1 ', "requires": ["vxlib"], "obsoletes": ["vxguard"]'"$app_file")]" > "$work/protected.json"
  echo "[$(pkg vxlib 2.0 1.qz1 ', "files": [{"path": "/usr/share/vxapp/a", "content": "taken over\n"}]')]" > "$work/conflict.json"
  for repo in pass protected conflict; do
    fixture build -o "$work/repo-$repo" "$work/$repo.json"
    fixture repo "$work/repo-$repo"
  done
  # The release package the stand-in downloader hands out.
  mkdir -p "$work/release"
  cp "$work"/repo-pass/Tessarion-release-*.rpm "$work/release/Tessarion-release.rpm"
  # The images: a package folder with three kernels and two interpreters, none, one whose
  # interpreter version cannot be read.
  mkdir -p "$work/tree/Packages" "$work/bare/other" "$work/py310/Packages"
  for f in kernel-5.10.0-60.18.0.x86_64.rpm kernel-devel-5.10.0-60.18.0.x86_64.rpm kernel-tools-5.10.0-60.18.0.x86_64.rpm \
    python-pip-wheel-20.2-1.noarch.rpm python3-3.9.9-7.x86_64.rpm; do : > "$work/tree/Packages/$f"; done
  : > "$work/py310/Packages/kernel-5.10.0-1.aarch64.rpm"
  : > "$work/py310/Packages/python3-3.10.4-1.x86_64.rpm"
  mkfs.ext4 -q -F -d "$work/tree" "$work/new.iso" 8M
  mkfs.ext4 -q -F -d "$work/bare" "$work/bare.iso" 8M
  mkfs.ext4 -q -F -d "$work/py310" "$work/py310.iso" 8M
  rerun_in_sandbox --host-dev --ro "$work" --env VX_CHECK_WORK="$work" --env VX_TRACE="${VX_TRACE:-}"
  exit $?
fi

work=$VX_CHECK_WORK
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
use_shell_checks
[[ -n ${VX_TRACE:-} ]] && set -x
logged() { grep -qF -- "$1" /var/log/kiv.log || fail "not logged: $1"; }
not_logged() { ! grep -qF -- "$1" /var/log/kiv.log || fail "logged: $1"; }
run_check() {  # run_check WANT_STATUS ARG...: the command with a fresh log
  local want=$1
  shift
  : > /var/log/kiv.log
  set +e
  "$prog" check "$@" </dev/null >/tmp/out 2>/tmp/err
  local got=$?
  set -e
  [[ $got == "$want" ]] || { tail -n 40 /var/log/kiv.log >&2; fail "check $* ended with $got, not $want"; }
}
no_leftovers() {  # no_leftovers WHAT: nothing mounted on or left at the mount point, no probe folder
  ! grep -q ' /tmp/tmp_iso' /proc/self/mounts || fail "$1: /tmp/tmp_iso still mounted"
  [[ ! -e /tmp/tmp_iso ]] || fail "$1: /tmp/tmp_iso stayed"
  [[ -z $(find /tmp -maxdepth 1 -name '*rpm-pkg') ]] || fail "$1: probe folders stayed: $(find /tmp -maxdepth 1 -name '*rpm-pkg')"
}

# ---- the host
mkdir -p /usr/lib/Velantrimox-upgrade/kiv/check /etc/kiv /opt/kiv /boot/grub2 /var/kivstore /etc/yum.repos.d \
  /etc/dnf/protected.d /root
cp "$top/data/kiv/check/check_transaction.py" /usr/lib/Velantrimox-upgrade/kiv/check/
printf 'name=x\ntestoversion=V2.0SP2\n' > /etc/testos-latest
printf '/dev/sda1 / ext4 defaults 0 0\n' > /etc/fstab
touch /boot/grub2/grub.cfg
printf '[backup]\nstore_path=/var/kivstore\n' > /etc/kiv/kiv.conf
printf '[main]\ngpgcheck=0\nexclude=kernel*\n' > /etc/yum.conf
mount -t tmpfs -o size=1M tmpfs /var/kivstore
rpm -i --nodeps "$work"/old/*.rpm 2>/dev/null
printf 'ID="testos"\nNAME="TestOS Linux"\n' > /etc/os-release
echo vxguard > /etc/dnf/protected.d/vx.conf
repo() { printf '[vx]\nname=vx\nbaseurl=file://%s/repo-%s\ngpgcheck=0\nenabled=1\n' "$work" "$1" > /etc/yum.repos.d/vx.repo; }
repo pass
cat > /usr/local/bin/uname <<'EOF'
#!/bin/sh
if [ "$1" = -p ]; then cat /tmp/uname-p 2>/dev/null || echo x86_64; exit 0; fi
exec /usr/bin/uname "$@"
EOF
cat > /usr/local/bin/yumdownloader <<EOF
#!/bin/sh
printf '%s|' "\$@" >> /tmp/yumdownloader.calls; echo >> /tmp/yumdownloader.calls
[ -e /tmp/yumdownloader.slow ] && { touch /tmp/yumdownloader.started; sleep 300; }
d=\${2#--destdir=}
if [ -e "$work/release/\$1.rpm" ]; then cp "$work/release/\$1.rpm" "\$d/"; else echo "No package \$1 available."; echo "Error: Nothing to download"; exit 1; fi
EOF
cat > /usr/local/bin/yum <<'EOF'
#!/bin/sh
[ "$1" = list ] || exit 9
printf 'Installed Packages\nbash.x86_64    5.1-2.qz1     @anaconda\nkernel-with-a-long-name.x86_64\n    5.10.0-60.qz2203  tess\nglibc.x86_64 2.34-1.qz1 tess\n'
EOF
chmod 0755 /usr/local/bin/uname /usr/local/bin/yumdownloader /usr/local/bin/yum
cp /usr/bin/true /usr/local/bin/vxcap
setcap cap_net_raw+ep /usr/local/bin/vxcap
cp "$work/new.iso" /root/new.iso
python_ver=$(/usr/bin/python3 -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')

# ---- the whole check with new.iso: the facts in order, the kernel exclusion, the target, the image, the transaction
rm -f /opt/kiv/check_result /opt/kiv/file_cap_result
run_check 1 -p /root/new.iso
host_facts="[arch]
arch_info=x86_64

[python]
python_ver=$python_ver

[dist]
dist_before_upgrade=qz1

[backup]
backup_avail_space=1

[os_release]
os_release=V2.0SP2"
iso_facts="[new_iso]
new_arch_info=x86_64
new_kernel_ver=5.10.0-60.18.0.x86_64
new_iso_path=/root/new.iso
new_python_ver=3.9.9"
facts=$(cat /opt/kiv/check_result)
expect_eq "$(head -n 15 /opt/kiv/check_result)" "$host_facts" "host facts"
expect_eq "$(grep '^\[' /opt/kiv/check_result | tr '\n' ' ')" "[arch] [python] [dist] [backup] [os_release] [network] [key_file] [new_iso] " \
  "topics in order"
expect_eq "$(sed -n '/^\[new_iso\]/,$p' /opt/kiv/check_result)" "$iso_facts" "new image facts"
grep -qx '/usr/local/bin/vxcap cap_net_raw=ep' /opt/kiv/file_cap_result || fail "capability listing: $(head -n 5 /opt/kiv/file_cap_result)"
[[ $(head -n 1 /opt/kiv/file_cap_result) == "[file_caps]" && -z $(tail -n 1 /opt/kiv/file_cap_result) ]] || fail "capability section"
logged "[Check]: found exclude=kernel in /etc/yum.conf"
logged "[Check]: complete check target os"
logged "[Check]: mount /tmp/tmp_iso done"
logged "[Check]: umount /tmp/tmp_iso done"
logged "[Check]: complete checking new iso info"
logged "[Check]: Running transaction check"
logged "[Check]: Running transaction success"
logged "[Check]: complete getting file caps"
logged "check stage error"
expect_eq "$(head -n 1 /tmp/yumdownloader.calls | cut -d'|' -f1)" "Tessarion-release" "first probe"
[[ $(grep -c . /tmp/yumdownloader.calls) == 1 ]] || fail "more than one row probed: $(cat /tmp/yumdownloader.calls)"
no_leftovers "first run"
# A second run appends a second set.
rm -f /etc/yum.conf
run_check 1 -p /root/new.iso
expect_eq "$(grep -c '^\[new_iso\]' /opt/kiv/check_result) $(grep -c '^\[arch\]' /opt/kiv/check_result)" "2 2" "second set"
expect_eq "$(head -c ${#facts} /opt/kiv/check_result)" "$facts" "the first set stays"
not_logged "found exclude=kernel"
no_leftovers "second run"

# ---- host facts that cannot be measured: uname's "unknown", a store with 1020k, getcap failing, a centos systemd
echo unknown > /tmp/uname-p
umount /var/kivstore
mount -t tmpfs -o size=1020k tmpfs /var/kivstore
rpm -U --nodeps --oldpackage "$work"/centos/*.rpm 2>/dev/null
mv /usr/sbin/getcap /usr/sbin/getcap.real
printf '#!/bin/sh\nexit 1\n' > /usr/sbin/getcap
chmod 0755 /usr/sbin/getcap
rm -f /opt/kiv/check_result /opt/kiv/file_cap_result
run_check 1
logged "[Check]: failed to get arch info"
logged "[Check]: available space of backup is 0MB"
logged "[Check]: failed to get file caps, returned 1"
expect_eq "$(head -n 6 /opt/kiv/check_result)" "[python]
python_ver=$python_ver

[dist]
dist_before_upgrade=centos" "facts without arch and backup"
expect_eq "$(cat /opt/kiv/file_cap_result)" "[file_caps]" "capability section after a failure"
mv /usr/sbin/getcap.real /usr/sbin/getcap
rm -f /tmp/uname-p

# ---- the new image: double-region paths, no Packages, an interpreter version that cannot be read, a wrong suffix
mkdir -p /data/a/data
cp "$work/new.iso" /data/a/data/b.iso
cp "$work/new.iso" /srv/new.iso
umount /var/kivstore
printf '[backup]\nstore_path=/data\n' > /etc/kiv/kiv.conf
for c in "/data/a/data/b.iso /a/data/b.iso" "/srv/new.iso /srv/new.iso"; do
  read -r image recorded <<< "$c"
  rm -f /opt/kiv/check_result
  run_check 1 -p "$image" --double_region
  expect_eq "$(grep '^new_iso_path=' /opt/kiv/check_result)" "new_iso_path=$recorded" "double-region path of $image"
  no_leftovers "double region $image"
done
printf '[backup]\nstore_path=/var/kivstore\n' > /etc/kiv/kiv.conf
cp "$work/bare.iso" /root/bare.iso
rm -f /opt/kiv/check_result
run_check 1 -p /root/bare.iso
logged "[Check]: get new kernel info error, returned 2"
logged "[Check]: check new kernel info error"
! grep -q new_iso /opt/kiv/check_result || fail "facts of an image without packages"
no_leftovers "no Packages"
cp "$work/py310.iso" /root/py310.iso
run_check 1 -p /root/py310.iso
logged "[Check]: check new python version error"
grep -qx 'new_kernel_ver=5.10.0-1.aarch64' /opt/kiv/check_result || fail "kernel facts before the interpreter failed"
no_leftovers "python 3.10"
cp "$work/new.iso" /root/NEW.ISO
run_check 1 -p /root/NEW.ISO
# The fixed text, then the path and the rule.
logged "[Check]: iso path or file is not exist: -p /root/NEW.ISO does not end with .iso (in lower case); give the new installation image, a file whose name ends with .iso"
not_logged "[Check]: mount "

# ---- a planted link or a foreign folder at the mount point is refused and left as it is
mkdir -p /tmp/elsewhere
ln -s /tmp/elsewhere /tmp/tmp_iso
run_check 1 -p /root/new.iso
logged "[Check]: iso mount point /tmp/tmp_iso is a link or not a folder"
[[ -L /tmp/tmp_iso && -z $(ls -A /tmp/elsewhere) ]] || fail "the planted link was changed"
! grep -q ' /tmp/elsewhere' /proc/self/mounts || fail "mounted through the link"
rm /tmp/tmp_iso
mkdir /tmp/tmp_iso
touch /tmp/tmp_iso/keep
chown 1000:1000 /tmp/tmp_iso
run_check 1 -p /root/new.iso
logged "[Check]: iso mount point /tmp/tmp_iso is not owned by root"
chown 0:0 /tmp/tmp_iso
run_check 1 -p /root/new.iso
logged "[Check]: iso mount point /tmp/tmp_iso is not empty and nothing is mounted on it"
[[ -e /tmp/tmp_iso/keep ]] || fail "the folder's contents were removed"
rm -rf /tmp/tmp_iso
# An image of an earlier run still mounted is unmounted and mounted again.
mkdir /tmp/tmp_iso
mount /root/new.iso /tmp/tmp_iso
run_check 1 -p /root/new.iso
logged "[Check]: read current mounts"
logged "[Check]: complete checking new iso info"
no_leftovers "earlier mount"

# ---- the test transaction: a dependency problem, a file conflict, save_rpm, distro_sync
repo protected
run_check 1
logged "[Check]: Running transaction check"
logged "Problem: The operation would result in removing the following protected packages: vxguard"
not_logged "Running transaction success"
repo conflict
run_check 1
logged "Transaction test error:"
logged "file /usr/share/vxapp/a from install of vxlib-2.0-1.qz1.noarch conflicts with file from package vxapp-1.0-1.el7.noarch"
for save in "vxlib" "other,vxlib" "vxlib;other"; do
  printf '[backup]\nstore_path=/var/kivstore\n[upgrade]\nsave_rpm=%s\n' "$save" > /etc/kiv/kiv.conf
  run_check 1
  logged "[Check]: Running transaction success"
  not_logged "Transaction test error:"
done
printf 'distro_sync=yes\n' >> /etc/kiv/kiv.conf
run_check 1
logged "[Check]: unsupport value in distro_sync: [upgrade] distro_sync = yes in /etc/kiv/kiv.conf must be True, true or TRUE (dnf distro-sync) or False, false or FALSE (dnf upgrade, also when it is empty)"
grep -A2 -F "[Check]: Running transaction check" /var/log/kiv.log | grep -qF "[Check]: unsupport value in distro_sync" ||
  fail "the refusal does not follow the opening line"
printf '[backup]\nstore_path=/var/kivstore\n' > /etc/kiv/kiv.conf
repo pass

# ---- a termination signal during a slow probe and during the image check
signal_run() {  # signal_run MARKER: starts the check, waits for MARKER, sends SIGTERM; sets status
  rm -f "$1"
  : > /var/log/kiv.log
  /usr/bin/python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM): signal.signal(s, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$prog" check -p /root/new.iso </dev/null >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1200); do [[ -e $1 ]] && break; sleep 0.05; done
  [[ -e $1 ]] || fail "no $1"
  kill -TERM "$pid"
  set +e
  wait "$pid"
  status=$?
  set -e
}
touch /tmp/yumdownloader.slow
signal_run /tmp/yumdownloader.started
rm -f /tmp/yumdownloader.slow
expect_eq "$status" 1 "status after SIGTERM during the probe"
logged "Kiv Terminated, exit."
no_leftovers "SIGTERM during the probe"
! pgrep -f 'sleep 300' >/dev/null || fail "the probe's sleep lives on"
cp /usr/bin/ls /usr/bin/ls.real
cat > /usr/bin/ls <<'EOF'
#!/bin/sh
case "$1" in /tmp/tmp_iso/*) touch /tmp/ls.started; sleep 300 ;; esac
exec /usr/bin/ls.real "$@"
EOF
chmod 0755 /usr/bin/ls
signal_run /tmp/ls.started
mv /usr/bin/ls.real /usr/bin/ls
expect_eq "$status" 1 "status after SIGTERM during the image check"
logged "Kiv Terminated, exit."
no_leftovers "SIGTERM during the image check"
end_checks
