# shellcheck shell=bash
# Sourced inside tests/sandbox/run by the tests that run Velantrimox-upgrade's whole upgrade in a
# small root (tests/support/small_root.sh) laid as the sample host of tests/kiv/uplift_sample.sh:
# the backup stage copies all of /usr, /etc, /boot, /var and /run, which this machine's are too
# large for.
#
# lay_uplift_root ROOT WORK: ROOT gets the sample host of WORK/host, busybox, the real programs
# the stages start (rpm, dnf with its Python library, rsync, dracut, ip, getcap, the coreutils
# the upgrade script uses beyond busybox's), the tool as cmake --install lays it
# ($VX_BINARY_DIR), and the host state the stages expect of a CentOS 7 server: the key files but
# the version file and kiv.conf (the callers' own), a running kernel whose image and module
# folder are installed, a processor type (uname -p prints "unknown" here), the target checks'
# stand-ins (tests/kiv/check/check_host.sh), the target repository WORK/repo at /srv/repo as the
# only one dnf knows, recording grubby, shutdown and reboot (/tmp/grubby.calls,
# /tmp/shutdown.calls, /tmp/reboot.calls of the root), and failing stand-ins of the programs
# whose presence Velantrimox-client checks (nm, readelf, file, lspci, lscpu, dmidecode). Status non-zero, after the failing step's
# output, when a step fails.
lay_uplift_root() {
  local root=$1 work=$2 small_root python_lib release
  small_root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../support" && pwd)/small_root.sh
  mkdir -p "$root" && cp -a "$work/host/." "$root"/ || return 1
  python_lib=$(python3 -c 'import sysconfig; print(sysconfig.get_path("stdlib"))')
  "$small_root" lay "$root" bash rpm rpm2cpio cpio rsync du df sync cp python3 find kmod depmod ldconfig gzip ldd blkid \
    udevadm readlink sort stat mktemp mv unshare mount umount \
    /usr/lib/systemd/systemd-udevd=/usr/lib/systemd/systemd-udevd \
    /usr/sbin/ip=/usr/sbin/ip "$(command -v getcap)"=/usr/sbin/getcap /usr/bin/dnf=/usr/bin/dnf \
    --copy /usr/lib/rpm --copy /etc/rpm --copy "$python_lib" --copy /usr/lib/python3/dist-packages --copy /etc/dnf \
    --copy /usr/lib/dracut --copy /etc/dracut.conf --copy /etc/dracut.conf.d /usr/bin/dracut=/usr/bin/dracut \
    --libs "$python_lib" --libs /usr/lib/python3/dist-packages --libs /usr/lib/dracut \
    >/tmp/lay.out 2>&1 || { cat /tmp/lay.out >&2; return 1; }
  DESTDIR="$root" cmake --install "$VX_BINARY_DIR" >/tmp/install.out 2>&1 || { cat /tmp/install.out >&2; return 1; }
  "$small_root" lay "$root" --libs /usr/bin/Velantrimox-upgrade --libs /usr/bin/Velantrimox-client >/tmp/lay.out 2>&1 || { cat /tmp/lay.out >&2; return 1; }
  release=$(uname -r)
  mkdir -p "$root"/boot/grub2 "$root"/etc/kiv "$root"/opt/kiv "$root/lib/modules/$release" "$root"/etc/yum.repos.d "$root"/srv
  depmod -b "$root" "$release" 2>/dev/null || { echo "depmod failed" >&2; return 1; }
  touch "$root"/boot/grub2/grub.cfg
  printf 'kernel %s\n' "$release" >"$root/boot/vmlinuz-$release"
  printf '/dev/sda1 / ext4 defaults 0 0\n' >"$root"/etc/fstab
  rm -f "$root"/usr/bin/uname
  # shellcheck disable=SC2016 # the stand-in's own words
  printf '#!/bin/sh\nif [ "$1" = -p ]; then echo x86_64; exit 0; fi\nexec busybox uname "$@"\n' >"$root"/usr/bin/uname
  printf '#!/bin/sh\n%s\n' "$recording_grubby" >"$root"/usr/sbin/grubby
  printf '#!/bin/sh\necho "$*" >> /tmp/shutdown.calls\n' >"$root"/usr/sbin/shutdown
  printf '#!/bin/sh\necho "$*" >> /tmp/reboot.calls\n' >"$root"/usr/sbin/reboot
  chmod 0755 "$root"/usr/bin/uname "$root"/usr/sbin/grubby "$root"/usr/sbin/shutdown "$root"/usr/sbin/reboot
  # The programs whose presence Velantrimox-client checks at its start (the --chroot install's
  # carry step runs it) and that the carry step never runs: stand-ins that fail.
  local tool
  for tool in nm readelf file lspci lscpu dmidecode; do
    [ -e "$root/usr/bin/$tool" ] || printf '#!/bin/sh\necho "%s: a stand-in" >&2\nexit 1\n' "$tool" >"$root/usr/bin/$tool"
    chmod 0755 "$root/usr/bin/$tool"
  done
  . "$(dirname -- "${BASH_SOURCE[0]}")/check/check_host.sh"
  lay_check_host --keep-db --root "$root" || return 1
  cp -a "$work/repo" "$root"/srv/repo
  rm -f "$root"/etc/yum.repos.d/*.repo
  printf '[main]\ngpgcheck=0\ninstallonly_limit=3\n' >"$root"/etc/dnf/dnf.conf
  printf '[tessarion]\nname=tessarion\nbaseurl=file:///srv/repo\ngpgcheck=0\nenabled=1\nmetadata_expire=0\n' \
    >"$root"/etc/yum.repos.d/tessarion.repo
}
