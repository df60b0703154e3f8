#!/usr/bin/env bash
# The in-place road as an operator walks it, on a sample root image booted under qemu (tcg). The
# image holds the road host of demo/sample.py (its rpm database, /etc/pev/pev.conf with the
# workspace /opt/Velantrimox-upgrade/pev-workspace and the store /pev-store), the tool installed
# by its package Velantrimox-upgrade (its files and the libraries its programs load), the real
# programs the stages run (tests/support/small_root.sh), what the host keeps that no package owns
# (an application's settings in /etc, its folder in /opt with a setuid program, a second name and
# an extended attribute, a link to it, its data in /var/lib, /srv and /home, its tool in
# /usr/local, root's SSH key, names with blanks and line ends; 3,000 records in the folder in /opt,
# the home of the application's account, and a database account's home below /var/lib, both
# written to after pre-upgrade; a few hundred jobs in a package's spool folder; lsattr's flags; a
# settings file in /etc where a new package has its own), old setup (the account files, with the
# accounts' lines; hosts and fstab, which the host edited), openssh-server (sshd_config, with the
# host's port) and acme packages (one whose folder below /var/lib the host made a link into
# /data), an old rootfiles package that owns
# files in root's home, and an init that says which system runs. The road repository (served on
# 127.0.0.1) is the demo's, laying what a real target lays: /var/log, /opt, /root, /srv and /home
# (a new rootfiles with files in root's home, files in /srv and /home), the new setup with its own
# accounts, hosts and fstab, openssh-server and acme package, a release file, BusyBox,
# lsattr and chattr, an init, grubby (a recording fake), a kernel package with this machine's
# Debian kernel, and a dracut stand-in that lays the image that real dracut built from the
# installed pev module for the marker its caller set (the switch's or the rollback's).
# Chrooted into the loop-mounted image: upgrade-check-collect, upgrade-check, pre-upgrade OTHERS,
# upgrade OTHERS. The boot after it, with the kernel and image that upgrade put into /boot: the
# switch moves the new tree in, the new system runs and its first boot tidies up; the tool's
# outputs, the store, the kernel and what the host keeps in folders of its own are where they were,
# what no package owns is in the new system at its own path after the first boot's tidy-up (run
# through the unit the switch enabled; read on a mount of the disk: mode, owner, link count,
# attributes, digest), as the host had it at the reboot, not as pre-upgrade saved it; the host's
# link into /data stays, the new package's file laid where it leads; the host's settings file is
# kept beside the new one and named; the account files hold the host's lines and the new system's
# accounts; the host's hosts and fstab are the new system's, the new hosts beside as .rpmnew;
# every file of the new system's packages is there, and the road's logs hold what they held.
# Then pre-rollback OTHERS chrooted into the new system, the rollback boot (the entry's arguments),
# and a plain boot of the restored disk: the old system runs and its trees are
# as before the road (paths, types, modes, link texts, digests; the rpm database by its packages;
# the old packages' files), but for the new tree's files in trees the backup did not save, which
# stay. Every read-back is clean by e2fsck after its journal replay. The boot
# times are printed.
set -euo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/support/boot_vm.sh"
use_shell_checks

if [[ -z ${VX_SANDBOX:-} ]]; then
  vm_skip_without "in-place road boot" rpmbuild createrepo_c
  VX_ROAD_SAMPLE=$(/usr/bin/python3 "$top/demo/sample.py" "$build/demo-sample") || exit 1
  export VX_ROAD_SAMPLE
  vm_launch "in-place road boot" --host-dev
fi

# ---------------------------------------------------------------- inside the sandbox
w=$1
kv=$(vm_kernel_version)
small=$top/tests/support/small_root.sh
mnt=/mnt/vx-road-root
road_kernel=3.10.0-1160.el7.x86_64
workspace=/opt/Velantrimox-upgrade/pev-workspace
store=/pev-store
server=
# in_root NAME COMMAND...: COMMAND chrooted into the mounted image (PATH as root's, uname -r the
# old system's kernel when UNAME_R is set), its output in $w/NAME.out; its status.
in_root() {
  local name=$1
  shift
  bash "$small" enter "$mnt" /usr/bin/env PATH=/.vx-bin:/usr/bin:/usr/sbin HOME=/root "$@" \
    >"$w/$name.out" 2>&1 </dev/null
}

# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local status=$?
  vm_unmount_image "$mnt"
  [[ -z $server ]] || python3 "$top/tests/fixtures/fixture.py" stop "$server" >/dev/null 2>&1
  exit "$status"
}
trap cleanup EXIT
vm_install "$build" "$w" || exit 1
vm_lay_module

# ---- the target repository: the road's, bootable
vm_initramfs "$w/upgrade.img" .need_upgrade_service || fail "dracut with the upgrade marker: $(tail -5 "$w/upgrade.img.log")"
vm_initramfs "$w/rollback.img" .pev_dracut_flag .need_rollback_service ||
  fail "dracut with the rollback marker: $(tail -5 "$w/rollback.img.log")"
mkdir -p "$w/init-new/sbin" "$w/init-new/etc" "$w/init-new/usr/sbin"
vm_sample_init "$w/init-new" new
boot_tool_fake "$w/init-new" grubby "$entry_grubby"
((failures == 0)) || end_checks
# The tool as its package installs it (its files and the libraries its programs load), for the
# host's rpm database: pre-upgrade carries the tool's own package into the new system.
DESTDIR=$w/stage cmake --install "$build" >"$w/stage.out" 2>&1 || fail "the tool's install into $w/stage"
python3 - "$top" "$kv" "$w" <<'PY' >"$w/repo.out" 2>&1 || fail "the road repository: $(tail -5 "$w/repo.out")"
import os, shutil, subprocess, sys
top, kv, w = sys.argv[1:4]
sys.path.insert(0, top + "/demo")
import sample
from sample import fixture, pkg, _machine_file

# dracut [OPTION]... IMAGE [KERNEL]: the image of the marker its caller set, laid at IMAGE.
dracut = """image=
for word in "$@"; do case $word in *.img) image=$word ;; esac; done
kind=upgrade
[ -e /opt/pev/.need_rollback_service ] && kind=rollback
echo "dracut $kind $*" >>/tmp/road-boot.calls
cp /usr/lib/vx-road/initramfs-$kind.img "$image"
"""
packages = sample.road_target()
for p in packages:
    if p["name"] == "filesystem":
        p["files"] += [{"path": d, "dir": True} for d in ("/var/log", "/opt", "/srv", "/home")]
        p["files"].append({"path": "/root", "dir": True, "mode": "0550"})
        # (the new tree's files in trees that the host keeps: they come in where the host lacks them)
        p["files"] += [{"path": "/srv/www", "dir": True}, {"path": "/srv/www/htdocs", "dir": True},
                       {"path": "/srv/www/htdocs/favicon.ico", "content": "new icon\n"},
                       {"path": "/home/demo", "dir": True}, {"path": "/home/demo/.profile", "content": "# demo\n"}]
    if p["name"] == "kernel":
        p["requires"] = ["filesystem", "vx-init"]
        p["files"] = [_machine_file(f"/boot/vmlinuz-{kv}", f"/usr/lib/modules/{kv}/vmlinuz"),
                      {"path": f"/usr/lib/modules/{kv}/modules.order", "content": ""},
                      {"path": f"/usr/lib/modules/{kv}/modules.builtin", "content": ""}]
    elif p["name"] == "grub2-tools":
        p["files"].append(_machine_file(f"{w}/init-new/usr/sbin/grubby", "/usr/sbin/grubby"))
    elif p["name"] == "dracut":
        p["files"] = [{"path": "/usr/bin/dracut", "shell": dracut}] + [
            _machine_file(f"{w}/{k}.img", f"/usr/lib/vx-road/initramfs-{k}.img") for k in ("upgrade", "rollback")]
seen = {f["path"] for p in packages for f in p["files"]}
e2fs = [_machine_file(shutil.which(t), f"/usr/bin/{t}") for t in ("lsattr", "chattr")]
e2fs += [_machine_file(lib, lib) for lib in sorted({l for f in e2fs for l in sample._libraries(shutil.which(f["path"][9:]))})
         if lib not in seen]
packages.append(pkg("e2fsprogs", "1.46.5", "1.qz", requires=["glibc"], files=e2fs))
owned = {f["path"] for p in packages for f in p["files"]}
applets = subprocess.run(["busybox", "--list"], check=True, capture_output=True, text=True).stdout.split()
packages += [
    pkg("busybox", "1.36.1", "1.qz", requires=["filesystem"],
        files=[_machine_file(subprocess.run(["sh", "-c", "command -v busybox"], check=True, capture_output=True,
                                            text=True).stdout.strip(), "/usr/bin/busybox")]
        + [{"path": f"/usr/bin/{a}", "symlink": "busybox"} for a in applets if a != "busybox" and f"/usr/bin/{a}" not in owned]),
    pkg("vx-init", "1.0", "1.qz", requires=["busybox", "bash", "e2fsprogs", "Tessarion-release"],
        files=[_machine_file(f"{w}/init-new/sbin/init", "/usr/sbin/init")]),
]
# rootfiles, whose files lie in root's home: the old system's (installed below) and the new one's
packages.append(pkg("rootfiles", "8.1", "31.qz", arch="noarch", requires=["filesystem"],
                    files=[{"path": "/root/.bash_logout", "content": "# new logout\n"},
                           {"path": "/root/.bash_profile", "content": "# new profile\n"}]))
# setup, whose account files hold each system's own accounts; sshd's settings; an application's
# package with a folder below /var/lib (a link into /data on the host), a spool folder and, in the
# new system, a settings file at a path where the host has its own
def account_files(users, hosts, fstab):
    fields = [line.split(":") for line in users]
    return [{"path": "/etc/hosts", "content": hosts, "config": "noreplace"},
            {"path": "/etc/fstab", "content": fstab, "config": "noreplace"},
            {"path": "/etc/passwd", "content": "".join(line + "\n" for line in users), "config": "noreplace"},
            {"path": "/etc/shadow", "content": "".join(f[0] + ":*:19000:0:99999:7:::\n" for f in fields),
             "config": "noreplace", "mode": "0000"},
            {"path": "/etc/group", "content": "".join(f"{f[0]}:x:{f[3]}:\n" for f in fields), "config": "noreplace"},
            {"path": "/etc/gshadow", "content": "".join(f[0] + ":!::\n" for f in fields), "config": "noreplace",
             "mode": "0000"}]
def sshd(text):
    return [{"path": "/etc/ssh", "dir": True, "mode": "0755"},
            {"path": "/etc/ssh/sshd_config", "content": text, "config": "noreplace", "mode": "0600"},
            {"path": "/usr/lib/systemd/system/sshd.service",
             "content": "[Service]\nExecStart=/usr/sbin/sshd -D\n[Install]\nWantedBy=multi-user.target\n"}]
def acmepkg(extra):
    return [{"path": "/var/lib/acmepkg", "dir": True}, {"path": "/var/spool/acmepkg", "dir": True},
            {"path": "/var/lib/acmepkg/schema.sql", "content": "create table jobs;\n"}] + extra
packages += [
    pkg("setup", "2.13.7", "9.qz", arch="noarch", requires=["filesystem"], files=account_files([
        "root:x:0:0:root:/root:/bin/bash", "bin:x:1:1:bin:/bin:/sbin/nologin",
        "daemon:x:2:2:daemon:/sbin:/sbin/nologin", "tss:x:59:59:Account used for TPM access:/dev/null:/sbin/nologin",
        "nobody:x:65534:65534:Kernel Overflow User:/:/sbin/nologin"], "127.0.0.1 localhost\n::1 localhost\n",
        "# the new system's mount table\n")),
    pkg("openssh-server", "8.8p1", "1.qz", requires=["filesystem"],
        files=sshd("#Port 22\nPermitRootLogin prohibit-password\nSubsystem sftp /usr/libexec/openssh/sftp-server\n")),
    pkg("acmepkg", "2.1", "1.qz", requires=["filesystem"], files=acmepkg([
        {"path": "/var/lib/acmepkg/defaults.conf", "content": "workers = 4\n"},
        {"path": "/etc/acme-shared.conf", "content": "shared = new\n", "config": "noreplace"}])),
]
fixture.build_packages([pkg("rootfiles", "8.1", "11.el7", arch="noarch",
                            files=[{"path": "/root/.bashrc", "content": "# old bashrc\n"},
                                   {"path": "/root/.bash_logout", "content": "# old logout\n"}]),
                        pkg("setup", "2.8.71", "11.el7", arch="noarch", files=account_files([
                            "root:x:0:0:root:/root:/bin/bash", "bin:x:1:1:bin:/bin:/sbin/nologin",
                            "daemon:x:2:2:daemon:/sbin:/sbin/nologin", "nobody:x:99:99:Nobody:/:/sbin/nologin"],
                            "127.0.0.1 localhost localhost.localdomain\n::1 localhost localhost.localdomain\n", "")),
                        pkg("openssh-server", "7.4p1", "21.el7",
                            files=sshd("#Port 22\nPermitRootLogin yes\nSubsystem sftp /usr/libexec/openssh/sftp-server\n")),
                        pkg("acmepkg", "2.0", "1.el7", files=acmepkg([]))], w + "/old")
fixture.build_packages(packages, w + "/repo")
fixture.make_repo(w + "/repo")

owned = {f["path"] for p in packages for f in p["files"]}
stage, files, libs = w + "/stage", [], set()
for dirpath, dirs, names in os.walk(stage):
    for name in sorted(names + [d for d in dirs if os.path.islink(os.path.join(dirpath, d))]):
        full = os.path.join(dirpath, name)
        path = full[len(stage):]
        if os.path.islink(full):
            files.append({"path": path, "symlink": os.readlink(full)})
            continue
        files.append(dict(_machine_file(full, path), **({"config": "noreplace"} if path.startswith("/etc/") else {})))
        with open(full, "rb") as f:
            elf = f.read(4) == b"\x7fELF"
        if elf and "dynamically linked" in subprocess.run(["file", "-L", full], capture_output=True, text=True).stdout:
            libs.update(sample._libraries(full))
files += [_machine_file(lib, lib) for lib in sorted(libs) if lib not in owned]
fixture.build_packages([pkg("Velantrimox-upgrade", "1.0", "1.el7", files=files)], w + "/tool")
PY
((failures == 0)) || end_checks
read -r url server < <(python3 "$top/tests/fixtures/fixture.py" serve --background --timeout 3600 "$w/repo")
url=${url%/}

# ---- the old system: the road host, the tool, the programs the stages run, an init
r=$w/tree
cp -a "$VX_ROAD_SAMPLE/road-host" "$r"
rpm --root "$r" -e --justdb --nodeps Velantrimox-upgrade >"$w/install-root.out" 2>&1 &&
  rpm --root "$r" -i --nodeps "$w"/tool/Velantrimox-upgrade-*.rpm >>"$w/install-root.out" 2>&1 ||
  fail "the tool's package installed into the root: $(tail -3 "$w/install-root.out")"
rpm --root "$r" -i --nodeps "$w"/old/{rootfiles,openssh-server,acmepkg}-*.rpm >>"$w/install-root.out" 2>&1 &&
  rpm --root "$r" -i --nodeps --justdb "$w"/old/setup-*.rpm >>"$w/install-root.out" 2>&1 ||
  fail "the old packages installed into the root: $(tail -3 "$w/install-root.out")"
cp "$VX_ROAD_SAMPLE/road-host/etc/pev/pev.conf" "$r/etc/pev/pev.conf"
bash "$small" lay "$r" bash rpm rpmdb rsync wget chroot find stat awk sort du tar gzip cpio xargs getopt nm readelf file \
  ldconfig lscpu --copy /usr/lib/file \
  --copy /usr/lib/rpm --libs /usr/bin --libs /usr/local --libs /usr/lib/Velantrimox-upgrade >"$w/lay.out" 2>&1 ||
  fail "the programs of the old system: $(tail -3 "$w/lay.out")"
echo "/dev/vda / ext4 defaults 0 1" >"$r/etc/fstab"
# (the host's hosts, edited: with a server of its own; its mount table differs from setup's too)
hosts_host=$'127.0.0.1 localhost localhost.localdomain\n::1 localhost localhost.localdomain\n10.0.0.5 db01.example.com db01'
echo "$hosts_host" >"$r/etc/hosts" && chmod 0644 "$r/etc/hosts"
mkdir -p "$r$store" "$r/etc/rpm" && echo '%_dbpath /var/lib/rpm' >"$r/etc/rpm/macros.dbpath"
vm_sample_init "$r" old
# What a Debian machine lacks or must not run: the probes, yum, systemctl, the boot loader's tools.
fake() { printf '#!/bin/sh\n%s\n' "$2" >"$r$1" && chmod 0755 "$r$1"; }
fake /usr/sbin/dmidecode 'echo "# dmidecode 3.3"'
fake /usr/bin/systemd-detect-virt 'echo kvm'
# shellcheck disable=SC2016  # the fake's own expansion
fake /usr/bin/yum 'echo "No package $3 available." >&2; exit 1'
fake /usr/bin/systemctl 'exit 0'
fake /usr/bin/lspci 'exit 0'
boot_tool_fake "$r" grubby "$entry_grubby"
for tool in grub2-install efibootmgr; do boot_tool_fake "$r" "$tool"; done
mkdir -p "$r/boot/grub2"
echo /boot/vmlinuz-$road_kernel >"$r/boot/vx-grubby.default"
# What the host keeps that no package owns: an application's data in /srv, /home and root's key,
# which stay where they are, and its settings in /etc, its folder in /opt (a setuid program, a
# file with an extended attribute and a second name, a link to the folder), its data in /var/lib
# and its tool in /usr/local, which the switch brings into the new system at their own paths (the
# new system has its own /etc, /opt, /var and /usr), with names that hold blanks and line ends,
# and which the rollback leaves as they were.
mkdir -p "$r/opt/acme/bin" "$r/srv/acme" "$r/etc/acme" "$r/root/.ssh" "$r/var/lib/acme" "$r/usr/local/bin" "$r/home/alice"
echo "port = 8080" >"$r/opt/acme/acme.conf"
echo "acme data" >"$r/srv/acme/data"
echo "mode = production" >"$r/etc/acme/acme.conf"
echo "site = one" >"$r/etc/acme/site one.conf"
echo "two lines" >"$r/etc/acme/line
end"
printf '#!/bin/sh\necho acme\n' >"$r/opt/acme/bin/run.sh" && chmod 4755 "$r/opt/acme/bin/run.sh"
echo "acme store" >"$r/opt/acme/store" && ln "$r/opt/acme/store" "$r/opt/acme/store.second"
setfattr -n user.acme -v kept "$r/opt/acme/store" || fail "an extended attribute on the host's /opt/acme/store"
ln -s acme "$r/opt/current"
echo "state 1" >"$r/var/lib/acme/state" && chown -R 1000:1000 "$r/var/lib/acme"
printf '#!/bin/sh\n' >"$r/usr/local/bin/acmectl" && chmod 0750 "$r/usr/local/bin/acmectl"
echo "alice's notes" >"$r/home/alice/notes" && chown -R 1000:1000 "$r/home/alice"
echo "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEkEpZ9ywzq8b0gvzoIsDpUAEEZsXOX8pECvYRZRjBAG operator" \
  >"$r/root/.ssh/authorized_keys"
chmod 0700 "$r/root/.ssh" && chmod 0600 "$r/root/.ssh/authorized_keys"
# As a real server has them: the application's account, whose home is its folder in /opt, and a
# database's below /var/lib, with lines in each account file (which the old setup package owns);
# thousands of records in the application's folder (one entry that the switch carries) and a few
# hundred jobs in a package's spool folder (each an entry of its own); the package's folder below
# /var/lib that the administrator moved to /data, leaving a link; a settings file of the host at a
# path where a package of the new system has its own; sshd's settings with the host's port.
printf '%s\n' acme:x:990:990::/opt/acme:/sbin/nologin 'acmedb:x:991:991:acme database:/var/lib/acmedb:/sbin/nologin' \
  >>"$r/etc/passwd"
printf '%s\n' acme:x:990: acmedb:x:991:acme >>"$r/etc/group"
sed -e 's/^root:.*/root:$6$road$c2FsdGVkIGZvciB0aGUgcm9hZA:19000:0:99999:7:::/' \
  -e 's/^\([^r][^:]*\):.*/\1:!!:19000:0:99999:7:::/' "$r/etc/passwd" >"$r/etc/shadow"
sed -e 's/^\([^:]*\):.*/\1:!::/' -e 's/^acmedb:!::$/acmedb:!::acme/' "$r/etc/group" >"$r/etc/gshadow"
chmod 0000 "$r/etc/shadow" "$r/etc/gshadow"
mkdir -p "$r/var/lib/acmedb/tables" "$r/data"
for d in {00..29}; do
  mkdir -p "$r/opt/acme/data/$d"
  for i in {00..99}; do echo "record $d$i" >"$r/opt/acme/data/$d/r$i"; done
done
for i in {001..300}; do echo "job $i" >"$r/var/spool/acmepkg/job-$i"; done
chmod 0640 "$r/var/spool/acmepkg"/job-1*
echo "job 1" >"$r/var/lib/acmedb/queue"
for t in t1 t2; do echo "table $t" >"$r/var/lib/acmedb/tables/$t"; done
chown -R 990:990 "$r/opt/acme/data" && chown 990:990 "$r/opt/acme" && chown -R 991:991 "$r/var/lib/acmedb" &&
  chmod 0750 "$r/var/lib/acmedb"
mv "$r/var/lib/acmepkg" "$r/data/acmepkg" && ln -s /data/acmepkg "$r/var/lib/acmepkg"
mkdir "$r/data/acmepkg/tables" && echo rows >"$r/data/acmepkg/tables/jobs" && chown -R 991:991 "$r/data/acmepkg/tables"
echo "shared = host" >"$r/etc/acme-shared.conf" && chmod 0640 "$r/etc/acme-shared.conf"
sed -i 's/^#Port 22$/Port 2222/' "$r/etc/ssh/sshd_config"
sshd_host=$(cat "$r/etc/ssh/sshd_config")
[[ $sshd_host == "Port 2222"$'\n'* ]] || fail "the host's sshd_config: $sshd_host"
sshd_new=$'#Port 22\nPermitRootLogin prohibit-password\nSubsystem sftp /usr/libexec/openssh/sftp-server'
mkdir -p "$r/etc/systemd/system/multi-user.target.wants" &&
  ln -s /usr/lib/systemd/system/sshd.service "$r/etc/systemd/system/multi-user.target.wants/sshd.service"
host_kept=(/srv/acme /root/.ssh /etc/fstab /home/alice)
# (read on a mount of the disk, which keeps set-id bits, owners, link counts and attributes)
host_data=(/etc/acme /opt/acme /opt/current /var/lib/acme /var/lib/acmedb /var/spool/acmepkg /usr/local/bin/acmectl
  /srv/acme /home/alice /root/.ssh)
# host_attrs DIR: the file attributes (lsattr's flags) of the host's entries that have some, below DIR.
host_attrs() {
  (cd "$1" && lsattr -d opt/acme/data var/lib/acmedb/queue var/spool/acmepkg/job-001 2>&1)
}
# host_moved DIR: the package's folder that the host made a link into /data, and what lies there.
host_moved() {
  readlink "$1/var/lib/acmepkg"
  (cd "$1/data/acmepkg" && find . -printf '%p %y %m %U:%G %n %l\n' -type f -exec md5sum {} +) | LC_ALL=C sort
}
# accounts DIR: the lines of the account files below DIR, each after its file's name.
accounts() {
  local f
  for f in passwd shadow group gshadow; do sed "s|^|$f |" "$1/etc/$f"; done
}
host_accounts=$(accounts "$r")
# settled PATH...: each PATH below the mount with its mode, owner and text.
settled() {
  local p
  for p; do echo "$p $(stat -c '%a %u:%g' "$mnt$p" 2>&1): $(cat "$mnt$p" 2>&1)"; done
}
# host_state DIR: each of host_data below DIR with its type, mode, owner, link count, link text,
# extended attributes and digest (a missing one named so).
host_state() {
  local p
  for p in "${host_data[@]}"; do
    [[ -e $1$p || -L $1$p ]] || echo "missing: $p"
    (cd "$1" && find ".$p" -printf '%p %y %m %U:%G %n %l\n' -type f -exec md5sum {} + -exec getfattr -d -m 'user\.' {} +) 2>/dev/null
  done | LC_ALL=C sort
}
((failures == 0)) || end_checks

# trees DIR: paths, types, modes, link texts and digests of the saved trees below DIR, but what
# the stages and boots write themselves (logs, the tool's output and records, the workspace).
trees() {
  local skip=(\( -path var/log -o -path opt/Velantrimox-upgrade -o -path opt/Velantrimox-client -o -path opt/pev
    -o -path var/lib/rpm \))
  (cd "$1" && find usr etc var opt srv root "${skip[@]}" -prune -o -printf '%p %y %m %l\n' &&
    find usr etc var opt srv root "${skip[@]}" -prune -o -type f -exec md5sum {} +) | LC_ALL=C sort
  # (the rpm database by what it holds: its files change whenever rpm opens it)
  rpm --root "$1" -qa | LC_ALL=C sort
}
# same ACTUAL EXPECTED WHAT: a failure that shows the lines that differ, unless both are the same.
same() { [[ $1 == "$2" ]] || fail "$3 (< expected, > found): $(diff <(echo "$2") <(echo "$1") | grep '^[<>]' | head -20)"; }
# listed DIR PATH...: the PATHs below DIR as trees lists them (a missing one named so).
listed() {
  local dir=$1 p
  shift
  for p; do
    [[ -e $dir$p ]] || echo "missing: $p"
    (cd "$dir" && find ".$p" -printf '%p %y %m %l\n' -type f -exec md5sum {} +) 2>/dev/null
  done | LC_ALL=C sort
}
before=$(trees "$r")
# new_in DIR: root's files of rootfiles and the new tree's file in /srv, below DIR, with their text.
new_in() {
  local p
  for p in /root/.bashrc /root/.bash_logout /root/.bash_profile /srv/www/htdocs/favicon.ico /home/demo/.profile; do
    echo "$p: $(cat "$1$p" 2>&1)"
  done
}
kept_in="/root/.bashrc: # old bashrc
/root/.bash_logout: # old logout
/root/.bash_profile: # new profile
/srv/www/htdocs/favicon.ico: new icon
/home/demo/.profile: # demo"
# in_tree DIR PATH: whether PATH is there below DIR, its links followed as the system at DIR
# follows them (an absolute one from DIR, as the host's /var/lib/acmepkg -> /data/acmepkg).
in_tree() {
  local root=$1 rest=${2#/} at='' part link hops=0
  while [[ -n $rest ]]; do
    part=${rest%%/*}
    [[ $rest == */* ]] && rest=${rest#*/} || rest=''
    case $part in
      '' | .) continue ;;
      ..) at=${at%/*} && continue ;;
    esac
    if [[ -L $root$at/$part ]] && ((hops++ < 40)); then
      link=$(readlink "$root$at/$part")
      [[ $link != /* ]] || at=''
      rest=${link#/}${rest:+/$rest}
      continue
    fi
    at=$at/$part
    [[ -e $root$at ]] || return 1
  done
}
# unpacked DIR: the files of the installed packages below DIR (its rpm database) that DIR lacks.
unpacked() {
  { rpm --root "$1" -qal 2>/dev/null || :; } | { grep '^/' || :; } | LC_ALL=C sort -u | while IFS= read -r p; do
    [[ -e $1$p || -L $1$p ]] || in_tree "$1" "$p" || echo "$p"
  done
}
unpacked_before=$(unpacked "$r")
# (the check asks for 5 GiB free below /opt/Velantrimox-upgrade/output)
mkfs.ext4 -q -F -d "$r" "$w/disk.img" 8G >/dev/null

# ---- the road, chrooted into the image
vm_mount_image "$w/disk.img" "$mnt" || fail "the image mounted for the road"
# (the flags that a rename keeps and the switch takes: no immutable or append-only entry)
chattr +d "$mnt/opt/acme/data" && chattr +A "$mnt/var/lib/acmedb/queue" && chattr +dA "$mnt/var/spool/acmepkg/job-001" ||
  fail "the host's file attributes"
attrs_before=$(host_attrs "$mnt")
expect_eq "$(awk '$1 ~ (NR == 2 ? "A" : "d") && (NR < 3 || $1 ~ /A/)' <<<"$attrs_before" | wc -l)" 3 \
  "the host's file attributes as lsattr shows them ($attrs_before)"
data_saved=$(host_state "$mnt")
# uname -r: the old system's kernel (this machine runs another), from a folder outside the saved trees
mkdir -p "$mnt/.vx-bin"
r=$mnt fake /.vx-bin/uname "[ \"\$1\" = -r ] && { echo $road_kernel; exit 0; }; exec /usr/bin/busybox uname \"\$@\""
status=0
in_root collect Velantrimox-client upgrade-check-collect || status=$?
expect_eq "$status" 0 "upgrade-check-collect ($(tail -3 "$w/collect.out"))"
archive=$(find "$mnt/opt/Velantrimox-client/output/collect" -maxdepth 1 -name 'collect-*.tar.gz' | head -n 1)
job=$(basename "$archive" .tar.gz)
job=${job#collect-}
check_dir=/opt/Velantrimox-upgrade/output/upgrade-check/$job
in_root check Velantrimox-upgrade-check upgrade-check -o "${archive#"$mnt"}" -repo "$url" || status=$?
expect_eq "$status" 0 "upgrade-check ($(tail -3 "$w/check.out"))"
in_root pre-upgrade Velantrimox-upgrade-plus pre-upgrade "$check_dir/check_result-$job.json" \
  "$check_dir/rpm_dep-$job.txt" OTHERS || status=$?
expect_eq "$status" 0 "pre-upgrade OTHERS ($(tail -3 "$w/pre-upgrade.out"))"
# The accounts' programs write on after pre-upgrade saved the host: the switch takes what is live.
echo "job 2" >>"$mnt/var/lib/acmedb/queue" && echo "table t3" >"$mnt/var/lib/acmedb/tables/t3" &&
  chown 991:991 "$mnt/var/lib/acmedb/tables/t3" && rm "$mnt/var/lib/acmedb/tables/t2" &&
  setfattr -n user.acmedb -v live "$mnt/var/lib/acmedb/tables/t1" && echo "record 2900 again" >>"$mnt/opt/acme/data/29/r00" &&
  echo "record new" >"$mnt/opt/acme/data/29/new" && rm "$mnt/opt/acme/data/00/r01" &&
  setfattr -n user.acme -v live "$mnt/opt/acme/data/00/r00" || fail "the accounts' writes after pre-upgrade"
in_root upgrade Velantrimox-upgrade-plus upgrade OTHERS || status=$?
expect_eq "$status" 0 "upgrade OTHERS ($(tail -3 "$w/upgrade.out"))"
rm -rf "$mnt/.vx-bin"
has() { grep -aqF -- "$2" "$1" || fail "${1#"$w"/}: no '$2'"; }
lacks() { ! grep -aqF -- "$2" "$1" || fail "${1#"$w"/}: '$2'"; }
has "$w/pre-upgrade.out" "pre-upgrade done: the host is saved in $store and the new system is laid out in $workspace"
has "$w/upgrade.out" "upgrade done: the kernel and initramfs of the new system in $workspace are in /boot"
cp "$mnt/boot/vmlinuz-$kv" "$w/vmlinuz" && cp "$mnt/boot/initramfs-$kv.img" "$w/initramfs.img" ||
  fail "upgrade put no kernel or image of $kv into /boot"
# What the switch leaves where it is: the tool's folder (its outputs), the store, the kernel,
# the installed tool, what the host keeps; the road's logs, which later lines may only lengthen.
tool_kept=("$check_dir" /opt/Velantrimox-client/output)
switch_kept=("${tool_kept[@]}" "${host_kept[@]}" "$store/.backup-complete" "/boot/vmlinuz-$kv" /tools)
kept_before=$(listed "$mnt" "${switch_kept[@]}")
data_before=$(host_state "$mnt")
[[ $data_before == *"./opt/acme/bin/run.sh f 4755 0:0 1"* && $data_before == *"./opt/acme/store f 644 0:0 2"* &&
  $data_before == *'user.acme="kept"'* && $data_before == *"./var/lib/acmedb/tables/t3 f 644 991:991 1"* &&
  $data_saved == *"./var/lib/acmedb/tables/t2 "* && $data_before != *"./var/lib/acmedb/tables/t2 "* ]] ||
  fail "the host's data before the switch: $data_before"
moved_before=$(host_moved "$mnt")
[[ $moved_before == /data/acmepkg$'\n'*"./tables/jobs f 644 991:991 1"* ]] || fail "the host's /data/acmepkg: $moved_before"
logs=$(cd "$mnt" && find var/log/pev.log var/log/Velantrimox-upgrade -type f | LC_ALL=C sort)
[[ $logs == *var/log/pev.log* ]] || fail "the stages left no /var/log/pev.log"
mkdir -p "$w/logs"
# shellcheck disable=SC2086  # the logs' paths are words
(cd "$mnt" && cp -a --parents $logs "$w/logs/")
# logs_kept DIR: each log of the road below DIR, beginning with what it held after upgrade.
logs_kept() {
  local log
  for log in $logs; do
    [[ -f $1/$log ]] || { fail "$2: /$log is missing"; continue; }
    cmp -s -n "$(stat -c %s "$w/logs/$log")" "$w/logs/$log" "$1/$log" || fail "$2: /$log lost lines of the road"
  done
}
vm_unmount_image "$mnt"
((failures == 0)) || end_checks

# ---- the boot after upgrade: the switch, the new system, its first boot's tidy-up
VM_KERNEL=$w/vmlinuz vm_boot "$w/disk.img" "$w/initramfs.img" "$w/switch.console" vx.first_boot || true
vm_read_back "$w/disk.img" "$w/switched" || fail "the switched disk is not clean after its replay"
b=$w/switched
has "$w/switch.console" "VX-BOOT: the new system runs"
has "$w/switch.console" "pev: first boot done, the upgrade is complete"
lacks "$w/switch.console" "VX-BOOT: the old system runs"
if ! grep -aqF "VX-BOOT: the new system runs" "$w/switch.console"; then
  grep -a 'pev:' "$w/switch.console" | tail -5 >&2
  end_checks
fi
same "$(listed "$b" "${switch_kept[@]}")" "$kept_before" "the tool's outputs and the kept files after the switch"
logs_kept "$b" "after the switch"
[[ -d $b$workspace && ! -e $b$workspace/usr && ! -e $b$workspace/etc && -d $b$workspace/pev-upgrade ]] ||
  fail "the workspace after the switch: $(ls -A "$b$workspace" 2>&1 | tr '\n' ' ')"
[[ -e $b/pev-upgrade ]] && fail "the workspace's pev-upgrade folder came into the new system"
[[ -e $b/.pev_old || -e $b/.pev_switch.journal ]] && fail "the first boot left the old entries or the journal"
# The first boot's result: "success", then a "kept: ..." line for each host entry that the switch
# kept beside the new system's own (there, as the line says), then the lines of pre-upgrade's
# record of the host's settings files that the new system's defaults replaced, which pre-upgrade's
# closing line names too.
replaced=$(cat "$b/opt/pev/replaced_settings" 2>/dev/null) || replaced=
result=$(cat "$b/opt/pev/upgrade_result")
same "$(grep -v '^kept: ' <<<"$result")" "success${replaced:+$'\n'$replaced}" "the first boot's result"
while IFS= read -r line; do
  at=$(sed -n 's/.* is kept \(in the workspace \)\{0,1\}at \(\/[^:]*\): .*/\2/p' <<<"$line")
  [[ -n $at && ( -e $b$at || -L $b$at ) ]] || fail "the first boot's result names a kept entry that is not there: $line"
done < <(grep '^kept: ' <<<"$result")
while IFS= read -r line; do
  [[ -z $line ]] || has "$w/pre-upgrade.out" "; $line"
done <<<"$replaced"

# ---- pre-rollback on the new system, the rollback boot, the old system
vm_mount_image "$w/disk.img" "$mnt" || fail "the switched image mounted for pre-rollback"
same "$(host_state "$mnt")" "$data_before" \
  "what no package owns, in the new system after the switch and the first boot's tidy-up"
same "$(host_attrs "$mnt")" "$attrs_before" "the file attributes of what no package owns, after the switch"
# (the package's folder that the host made a link stays one, and the new package's file that the
# host's folder lacked is laid where it leads)
same "$(host_moved "$mnt" | grep -vF ./defaults.conf)" "$moved_before" \
  "the host's link /var/lib/acmepkg and its data, after the switch"
expect_eq "$(settled /data/acmepkg/defaults.conf)" "/data/acmepkg/defaults.conf 644 0:0: workers = 4" \
  "the new package's /var/lib/acmepkg/defaults.conf, in the host's /data/acmepkg"
# (every line of the host's account files, as the host has it, beside the new system's own accounts)
same "$(comm -23 <(LC_ALL=C sort <<<"$host_accounts") <(accounts "$mnt" | LC_ALL=C sort))" "" \
  "the host's account lines missing in the new system's account files"
expect_eq "$(accounts "$mnt" | grep -c '^[a-z]* tss:')" 4 "the new system's own account tss in its account files"
expect_eq "$(stat -c '%a %u:%g' "$mnt/etc/shadow" "$mnt/etc/gshadow" | tr '\n' ' ')" "0 0:0 0 0:0 " \
  "the new system's /etc/shadow and /etc/gshadow"
# (the retain list's files that the host edited: the host's are the new system's, the new system's
# default beside as .rpmnew; the mount table is copied over whole, with none)
same "$(settled /etc/hosts /etc/hosts.rpmnew /etc/fstab)" "/etc/hosts 644 0:0: $hosts_host
/etc/hosts.rpmnew 644 0:0: 127.0.0.1 localhost
::1 localhost
/etc/fstab 644 0:0: /dev/vda / ext4 defaults 0 1" "the host's hosts and fstab, after the switch and the first boot"
[[ -e $mnt/etc/fstab.rpmnew ]] && fail "a /etc/fstab.rpmnew after the switch: $(cat "$mnt/etc/fstab.rpmnew")"
# (the host's own settings file where the new system's package has one: kept beside it, named in
# the first boot's result, the login message and the record the rollback reads; sshd's settings
# that the host edited: the new system's default in their place, the host's beside them as
# .rpmsave, named in pre-upgrade's closing line, above, and the first boot's result)
same "$(settled /etc/acme-shared.conf /etc/acme-shared.conf.rpmorig /etc/ssh/sshd_config /etc/ssh/sshd_config.rpmsave)" \
  "/etc/acme-shared.conf 644 0:0: shared = new
/etc/acme-shared.conf.rpmorig 640 0:0: shared = host
/etc/ssh/sshd_config 600 0:0: $sshd_new
/etc/ssh/sshd_config.rpmsave 600 0:0: $sshd_host" "the settings files that both systems have, after the switch"
shared_kept="the host's /etc/acme-shared.conf, which no package owns, is kept at /etc/acme-shared.conf.rpmorig: the new"
shared_kept+=" system has its own entry there"
grep -qxF "kept: $shared_kept" <<<"$result" || fail "the first boot's result does not name /etc/acme-shared.conf: $result"
has "$mnt/etc/motd.d/pev-upgrade-kept" "$shared_kept"
has "$mnt/opt/pev/upgrade_kept" "host /etc/acme-shared.conf /etc/acme-shared.conf.rpmorig"
grep -qxF "replaced: /etc/ssh/sshd_config, which decides remote access, by the new system's default (the old system's is \
/etc/ssh/sshd_config.rpmsave)" <<<"$replaced" || fail "the first boot's result does not name sshd_config: $result"
expect_eq "$(readlink "$mnt/etc/systemd/system/multi-user.target.wants/sshd.service")" \
  /usr/lib/systemd/system/sshd.service "the new system's sshd.service, enabled as the host's was"
lacks "$w/pre-upgrade.out" "warning: the new system has no sshd.service"
# (in root's home and /srv, which the host keeps: the host's files stay, an old package's too, and
# the new tree's come in where the host has none)
same "$(new_in "$mnt")" "$kept_in" "the trees the host keeps, after the switch"
same "$(unpacked "$mnt")" "" "the new system's package files, after the switch and the first boot's tidy-up"
mkdir -p "$mnt/.vx-bin"
r=$mnt fake /.vx-bin/uname "[ \"\$1\" = -r ] && { echo $kv; exit 0; }; exec /usr/bin/busybox uname \"\$@\""
status=0
in_root pre-rollback Velantrimox-upgrade-plus pre-rollback OTHERS || status=$?
expect_eq "$status" 0 "pre-rollback OTHERS ($(tail -3 "$w/pre-rollback.out"))"
has "$w/pre-rollback.out" "pre-rollback done: the rollback kernel /boot/vmlinuz-rollback"
grep -aF -- '--add-kernel' "$mnt/boot/vx-boot-tools.calls" | tail -1 | grep -qF 'rd.break rollback' ||
  fail "pre-rollback: the rollback entry's arguments: $(tail -3 "$mnt/boot/vx-boot-tools.calls")"
cp "$mnt/boot/vmlinuz-rollback" "$w/vmlinuz-rollback" && cp "$mnt/boot/initramfs-rollback.img" "$w/initramfs-rollback.img" ||
  fail "pre-rollback made no rollback kernel or image"
rm -rf "$mnt/.vx-bin"
vm_unmount_image "$mnt"
[[ -s $w/initramfs-rollback.img ]] || end_checks
export VM_KERNEL=$w/vmlinuz-rollback
vm_boot "$w/disk.img" "$w/initramfs-rollback.img" "$w/rollback.console" rd.break rollback || true
has "$w/rollback.console" "pev: the rollback is done; restarting into the restored system"
vm_boot "$w/disk.img" "$w/initramfs-rollback.img" "$w/old.console" || true
has "$w/old.console" "VX-BOOT: the old system runs"
vm_read_back "$w/disk.img" "$w/restored" || fail "the restored disk is not clean after its replay"
# (read on a mount of the disk: its read-back keeps no set-id bits)
vm_mount_image "$w/disk.img" "$mnt" || fail "the restored image mounted"
# (the new tree's files that came into trees the backup did not save stay: the rollback deletes
# only what it saved)
same "$(trees "$mnt" | grep -v -E '(^| )(root/\.bash_profile|srv/www)')" "$before" "the saved trees after the rollback"
same "$(new_in "$mnt")" "$kept_in" "the trees the host keeps, after the rollback"
same "$(unpacked "$mnt")" "$unpacked_before" "the old system's package files, after the rollback"
same "$(host_state "$mnt")" "$data_saved" "what no package owns after the rollback (as the backup holds it)"
vm_unmount_image "$mnt"
same "$(listed "$w/restored" "${tool_kept[@]}")" "$(listed "$w/switched" "${tool_kept[@]}")" \
  "the tool's outputs after the rollback"

echo "boot times (s): $(cat "$w"/*.console.time | tr '\n' ' ')"
end_checks
