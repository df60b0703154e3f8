#!/usr/bin/env bash
# /opt/kiv/perform_uplift.sh inside a disposable copy of this machine with Debian's real dnf and
# rpm over a file:// target repository built by tests/fixtures/fixture.py: newer releases with
# the target dist tag, an obsoleted package, a renamed one and a package that conflicts with an
# installed one. A repository down for good (non-zero, the items as they were), down for two
# tries and up for the third (three tries logged, the upgrade done), the installed set then the
# target set with the conflicting package listed before its removal, and a cut: the script and
# dnf killed (SIGKILL) in the middle of the transaction, then retry ends with the target set.
# Then --chroot install with the carry of the old system's configuration by the installed
# client (cmake --install), and --double_region.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/kiv/uplift_sample.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  for program in dnf rpm rpmbuild createrepo_c; do
    command -v "$program" >/dev/null || { echo "perform_uplift_sandbox_test: $program missing, skipped"; exit 77; }
  done
  [[ $(id -u) == 0 ]] || { echo "perform_uplift_sandbox_test: needs root, skipped"; exit 77; }
  require_root_and_built perform_uplift_sandbox_test "${VX_BINARY_DIR:?}/src/programs/Velantrimox-client"
  work=$(mktemp -d /tmp/vx-perform-uplift-sandbox.XXXXXX)
  trap 'rm -rf -- "$work"' EXIT
  lay_uplift_sample "$work" || { echo "perform_uplift_sandbox_test: the sample was not built" >&2; exit 1; }
  fixture() { uplift_fixture "$@"; }
  pkg() { uplift_pkg "$@"; }
  files() { uplift_file "$@"; }
  # The second root's kernel; the repository has a newer one.
  echo "[$(pkg kernel 3.10.0 1.el7 "$(files /boot/vmlinuz-3.10.0-1.el7.noarch old)")]" >"$work/kernel.json"
  fixture build -o "$work/source-kernel" "$work/kernel.json"
  echo "[$(pkg kernel 5.10.0 1.qz1 "$(files /boot/vmlinuz-5.10.0-1.qz1.noarch new)")]" >"$work/kernel-new.json"
  fixture build -o "$work/kernel-new" "$work/kernel-new.json"
  cp "$work"/kernel-new/*.rpm "$work/repo/"
  # A package with a configuration file (noreplace), the same default in both releases.
  conf=', "files": [{"path": "/etc/vxconf.conf", "content": "a=1\n", "config": "noreplace"}]'
  echo "[$(pkg vxconf 1.0 1.el7 "$conf")]" >"$work/conf.json"
  fixture build -o "$work/source-conf" "$work/conf.json"
  echo "[$(pkg vxconf 2.0 1.qz1 "$conf")]" >"$work/conf-new.json"
  fixture build -o "$work/conf-new" "$work/conf-new.json"
  cp "$work"/conf-new/*.rpm "$work/repo/"
  fixture repo "$work/repo"
  rerun_in_sandbox --host-dev --fake /usr/sbin/grubby:"$recording_grubby" --ro "$work" --env VX_UPLIFT_WORK="$work"
  exit $?
fi

# ---------------------------------------------------------------- inside the sandbox
use_shell_checks
work=$VX_UPLIFT_WORK
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin KIV_DNF_PAUSE=0
script=/opt/kiv/perform_uplift.sh
mkdir -p /opt/kiv /etc/kiv /etc/yum.repos.d /var/log
install -m 0755 "$top/data/kiv/perform_uplift.sh" "$script"
printf '[main]\ngpgcheck=0\ninstallonly_limit=3\n' >/etc/dnf/dnf.conf
# The repository lies behind /tmp/repo-up, a link that the tests take away and put back.
printf '[tessarion]\nname=tessarion\nbaseurl=file:///tmp/repo-up\ngpgcheck=0\nenabled=1\nmetadata_expire=0\n' \
  >/etc/yum.repos.d/tessarion.repo
printf '[upgrade]\ndistro_sync=True\n' >/etc/kiv/kiv.conf
repo_down() { rm -f /tmp/repo-up; }
repo_up() { ln -sfn "$work/repo" /tmp/repo-up; }
# A dnf that records its pid and, with /tmp/up_after holding N, puts the repository back
# before its call number N.
cat >/usr/local/bin/vx-dnf <<'EOF'
#!/bin/bash
n=$(( $(cat /tmp/dnf.count 2>/dev/null || echo 0) + 1 )); echo "$n" > /tmp/dnf.count
[ -e /tmp/up_after ] && [ "$n" -ge "$(cat /tmp/up_after)" ] && ln -sfn "$VX_UPLIFT_WORK/repo" /tmp/repo-up
echo $$ > /tmp/dnf.pid
exec /usr/bin/dnf "$@"
EOF
chmod 0755 /usr/local/bin/vx-dnf
export KIV_DNF=/usr/local/bin/vx-dnf

source_host() { # the source set alone in the rpm database, a fresh retry file
  rm -rf "$(rpm --eval %_dbpath)" /var/cache/dnf /tmp/dnf.count /tmp/up_after
  rpm -i --nodeps "$work"/source/*.rpm || fail "source set not installed"
  printf '[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\nperform_uplift_with_dnf=1\n' \
    >/opt/kiv/.kiv_retry_file
  : >/var/log/kiv-uplift.log
}
items() { sed -n 's/^\(construct_dnf_in_system\|remove_conflict_rpm\|perform_uplift_with_dnf\)=//p' /opt/kiv/.kiv_retry_file | tr -d '\n'; }
installed() { rpm -qa --qf '%{name}-%{version}-%{release}\n' | sort | tr '\n' ' '; }
target_set=$uplift_target_set

# ---- down for good: non-zero, the items as they were, nothing installed or removed
source_host
before=$(installed)
repo_down
bash "$script" >/tmp/out 2>&1
expect_eq "$?" 1 "status with the repository down"
expect_eq "$(items)" 111 "items with the repository down"
expect_eq "$(grep -c 'construct_dnf_in_system: dnf try [0-9] of 3:' /var/log/kiv-uplift.log)" 3 "tries with the repository down"
expect_eq "$(installed)" "$before" "installed set with the repository down"

# ---- down for two tries, up for the third: three tries logged, then the whole upgrade
source_host
echo 3 >/tmp/up_after
bash "$script" >/tmp/out 2>&1 || fail "upgrade after two failed tries: $(tail -n 20 /tmp/out)"
expect_eq "$(grep -c 'construct_dnf_in_system: dnf try [0-9] of 3:' /var/log/kiv-uplift.log)" 3 "tries logged"
grep -q 'construct_dnf_in_system: dnf try 3 succeeded' /var/log/kiv-uplift.log || fail "third try not logged as succeeded"
expect_eq "$(items)" 000 "items after the upgrade"
expect_eq "$(installed)" "$target_set" "installed set after the upgrade"
expect_eq "$(cat /opt/kiv/.kiv_conflict_rpmlist)" vxclash "conflict list"
grep -q "removing conflicting packages (listed in /opt/kiv/.kiv_conflict_rpmlist): vxclash" /var/log/kiv-uplift.log ||
  fail "conflict removal not logged"
rpm -V vxbase vxnew vxrenamed systemd vx-release >/tmp/verify 2>&1 || fail "rpm -V after the upgrade: $(cat /tmp/verify)"
# the same repository installed into an empty root gives the same names
dnf -q -y --installroot=/tmp/reference --releasever=22.03 --setopt=reposdir=/etc/yum.repos.d --setopt=tsflags=noscripts install \
  vx-release systemd vxbase vxnew vxrenamed >/tmp/ref.out 2>&1 || fail "reference install: $(cat /tmp/ref.out)"
expect_eq "$(rpm --root /tmp/reference -qa --qf '%{name}-%{version}-%{release}\n' | sort | tr '\n' ' ')" "$target_set" \
  "reference set"

# ---- a cut in the middle of the transaction, then retry
source_host
touch /tmp/slow_pre
rm -f /tmp/in_transaction
bash "$script" >/tmp/out 2>&1 &
script_pid=$!
for _ in $(seq 120); do
  [[ -e /tmp/in_transaction ]] && break
  sleep 1
done
[[ -e /tmp/in_transaction ]] || fail "the transaction did not start"
kill -KILL "$script_pid"
kill -KILL "$(cat /tmp/dnf.pid)"
wait "$script_pid" 2>/dev/null
rm -f /tmp/slow_pre
expect_eq "$(items)" 001 "items after the cut"
bash "$script" retry >/tmp/out 2>&1 || fail "retry after the cut: $(tail -n 20 /tmp/out)"
grep -q "retry upgrade skip remove_conflict_rpm stage" /var/log/kiv-uplift.log || fail "retry did not skip the finished steps"
expect_eq "$(items)" 000 "items after the retry"
expect_eq "$(installed)" "$target_set" "installed set after the retry"

# ---- figures: the script's upgrade beside a bare dnf distro-sync of the same host and repository
# (printed, not checked)
ms() { date +%s%3N; }
source_host
repo_up
t0=$(ms)
dnf -q -y distro-sync --allowerasing --skip-broken >/tmp/bare.out 2>&1 || fail "bare distro-sync: $(tail -n 5 /tmp/bare.out)"
bare=$(($(ms) - t0))
source_host
t0=$(ms)
bash "$script" >/tmp/out 2>&1 || fail "timed upgrade: $(tail -n 5 /tmp/out)"
scripted=$(($(ms) - t0))
echo "benchmark: perform_uplift.sh ${scripted} ms, bare dnf distro-sync ${bare} ms, ratio $(awk -v a="$scripted" -v b="$bare" 'BEGIN { printf "%.2f", a / b }')"

# ---- --chroot install: the names of the list installed into chroot_path from the same
# repository (by their new names where a package replaces them, vxclash has none), the running
# root untouched, then (--chroot_entry, only for a root with its completion record) the record
# of the finished install and the boot entry of the switch. Before the entry, the old system's configuration is carried into the new root by the installed client
# (Velantrimox-client rpm-config-collect and default-config-apply) and the script: the accounts
# with their ids and password entries (this sandbox's account files replaced by a small set with
# alice; the new root's svc has her id and moves off it), alice's home, the mount table and a
# folder for its mount point /srv/kivdata, the host name, machine id, time zone and SSH host
# keys, kiv.conf, and vxconf's edited configuration file (the policy: retained). A store in /var,
# which the new root replaces, is refused before anything is installed (status 1, no entry); with
# the store in a folder of its own the retry carries and adds the entry.
cmake --install "$VX_BINARY_DIR" >/tmp/install.out 2>&1 || fail "cmake --install: $(tail -n 5 /tmp/install.out)"
install -m 0755 "$top/data/kiv/perform_uplift.sh" "$script"
rpm -i --nodeps "$work"/source-conf/*.rpm || fail "vxconf not installed"
echo a=edited >/etc/vxconf.conf
# shellcheck disable=SC2016 # a password hash
alice_shadow='alice:$6$kivsalt$Wc9Lr8Qn7Xp6Yo5Zm4An3Bl2Ck1Dj0Ei9Fh8Gg7Hf6Ie5Jd4Kc3Lb2Ma1NzOyPxQwRvSu:19000:0:99999:7:::'
printf 'root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\nalice:x:1234:1234:Alice:/home/alice:/bin/bash\n' >/etc/passwd
printf 'root:x:0:\nnogroup:x:65534:\nalice:x:1234:\n' >/etc/group
printf 'root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n%s\n' "$alice_shadow" >/etc/shadow
mkdir -p /home/alice /etc/ssh /srv/kivdata /kivstore
echo "alice's profile" >/home/alice/.profile
chown -R 1234:1234 /home/alice
echo kiv-old-host >/etc/hostname
ln -sfn ../usr/share/zoneinfo/Europe/Berlin /etc/localtime
echo 0123456789abcdef0123456789abcdef >/etc/machine-id
echo "old host key" >/etc/ssh/ssh_host_ed25519_key
chmod 0600 /etc/ssh/ssh_host_ed25519_key
echo "tmpfs /srv/kivdata tmpfs defaults 0 0" >>/etc/fstab
# (this machine's own SSH setup must not decide whether the new root, without sshd, is refused)
rm -f /etc/systemd/system/multi-user.target.wants/sshd.service
printf '[backup]\nstore_path=/var/kivstore\n[upgrade]\ndistro_sync=True\n[chroot]\nchroot_path=/root/kiv_chroot\n' >/etc/kiv/kiv.conf
printf 'vx-release\nsystemd\nvxold\nvxrename\nvxclash\nvxconf\n' >/opt/kiv/.kiv_source_rpmlist
printf 'ID="centos"\nVERSION_ID="7"\n' >/etc/os-release
printf '[kiv_retry]\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\nperform_uplift_with_dnf=1\n' >/opt/kiv/.kiv_retry_file
rm -f /tmp/grubby.calls
# (the folders and account files that the new root's filesystem and setup packages would make,
# with a service account svc that has alice's id)
mkdir -p /root/kiv_chroot/root /root/kiv_chroot/home /root/kiv_chroot/etc
printf 'root:x:0:0:root:/root:/bin/bash\nsvc:x:1234:1234::/var/lib/svc:/sbin/nologin\n' >/root/kiv_chroot/etc/passwd
printf 'root:x:0:\nsvc:x:1234:\n' >/root/kiv_chroot/etc/group
printf 'root:*:19500:0:99999:7:::\nsvc:!!:19500::::::\n' >/root/kiv_chroot/etc/shadow
before=$(installed)
tree() { find /etc /usr/share /usr/lib -xdev 2>/dev/null | sort; }
tree >/tmp/tree.before
bash "$script" --chroot install >/tmp/out 2>&1
expect_eq "$?" 1 "chroot install with the store in /var"
grep -q "the store /var/kivstore lies in /var, which the new root replaces" /tmp/out || fail "no refusal of the store: $(tail -n 5 /tmp/out)"
[[ -e /opt/kiv/.kiv_chroot_done || -e /tmp/grubby.calls ]] && fail "a refused carry made the record or the entry"
grep -q "start construct_dnf_in_system\|start perform_uplift_with_dnf" /tmp/out && fail "the store was refused after the steps ran"
[[ -n $(rpm --root /root/kiv_chroot -qa 2>/dev/null) ]] && fail "packages were installed before the store was refused"
sed -i 's|^store_path=.*|store_path=/kivstore|' /etc/kiv/kiv.conf
bash "$script" retry --chroot install >/tmp/out 2>&1 || fail "chroot install: $(tail -n 20 /tmp/out)"
expect_eq "$(items)" 000 "items after the chroot install"
# (this system's os-release says 7; the target repository's release package provides 22.03)
grep -q "perform_uplift_with_dnf: dnf try 1 of 3: .* --installroot=/root/kiv_chroot --releasever=22.03 install" \
  /var/log/kiv-uplift.log || fail "the chroot install did not take the target's release version"
expect_eq "$(rpm --root /root/kiv_chroot -qa --qf '%{name}\n' | sort | tr '\n' ' ')" "systemd vx-release vxconf vxnew vxrenamed " \
  "names in the chroot"
n=/root/kiv_chroot
grep -qxF 'alice:x:1234:1234:Alice:/home/alice:/bin/bash' $n/etc/passwd || fail "alice's account: $(cat $n/etc/passwd)"
grep -qxF 'alice:x:1234:' $n/etc/group || fail "alice's group: $(cat $n/etc/group)"
grep -qxF "$alice_shadow" $n/etc/shadow || fail "alice's password entry"
svc=$(awk -F: '$1 == "svc" { print $3 ":" $4 }' $n/etc/passwd)
[[ $svc =~ ^[0-9]+:[0-9]+$ && $svc != 1234:1234 ]] || fail "svc keeps alice's ids ($svc)"
for f in etc/fstab etc/hostname etc/machine-id etc/ssh/ssh_host_ed25519_key etc/kiv/kiv.conf home/alice/.profile; do
  cmp -s "/$f" "$n/$f" || fail "/$f is not carried"
done
expect_eq "$(stat -c '%a %u' $n/etc/ssh/ssh_host_ed25519_key $n/home/alice/.profile | tr '\n' ' ')" "600 0 644 1234 " \
  "modes and owners of the host key and the home"
[[ -d $n/srv/kivdata ]] || fail "no mount point /srv/kivdata in the new root"
expect_eq "$(readlink $n/etc/localtime)" ../usr/share/zoneinfo/Europe/Berlin "the time zone"
expect_eq "$(cat $n/etc/vxconf.conf)" a=edited "vxconf's configuration file"
[[ -s /opt/Velantrimox-client/output/config-collect/config_result.json ]] || fail "no configuration policy"
[[ -f $n/etc/default/grub ]] || fail "no boot defaults in the new root"
[[ -z $(find $n/var/cache/dnf -name '*.rpm' 2>/dev/null) ]] || fail "the new root's cached packages stay"
grep -q kiv-carry /proc/self/mounts && fail "a mount of the carry step is left"
compgen -G '/tmp/kiv-carry.*' >/dev/null && fail "the carry step's folder is left"
expect_eq "$(installed)" "$before" "running root's packages after the chroot install"
tree | diff /tmp/tree.before - >&2 || fail "running root's files changed by the chroot install"
# The entry of the switch comes only for a new root that holds its completion record (the
# command writes it once the script is done): none, a torn one, a link or another header are
# refused with nothing changed; a whole one gets the entry.
[[ -e /opt/kiv/.kiv_chroot_done || -e /tmp/grubby.calls ]] && fail "the install made the record or the entry itself"
printf 'pre-upgrade-complete 1\n' >/tmp/whole-record
while IFS='|' read -r name lay; do
  rm -f $n/.pre-upgrade-complete
  eval "$lay"
  bash "$script" --chroot_entry >/tmp/out 2>&1
  expect_eq "$?" 1 "--chroot_entry with $name"
  grep -qF "the new root $n holds no whole new system: pre-upgrade did not finish there (its completion record $n/.pre-upgrade-complete is missing); nothing changed: run pre-upgrade again" /tmp/out ||
    fail "--chroot_entry with $name: $(tail -n 3 /tmp/out)"
  [[ -e /opt/kiv/.kiv_chroot_done || -e /tmp/grubby.calls ]] && fail "--chroot_entry with $name made the record or the entry"
done <<'CASES'
no record|:
a torn record|printf 'pre-upgrade-complete 1' >$n/.pre-upgrade-complete
a backup's record|printf 'backup-complete 1\n' >$n/.pre-upgrade-complete
a link|ln -s /tmp/whole-record $n/.pre-upgrade-complete
CASES
# The record of another tree, copied in: no record of this one.
rm -f $n/.pre-upgrade-complete
printf 'pre-upgrade-complete 1\ntool=kiv\ntree=/data/kiv\n' >$n/.pre-upgrade-complete
bash "$script" --chroot_entry >/tmp/out 2>&1
expect_eq "$?" 1 "--chroot_entry with another tree's record"
grep -qF "the new root $n holds no whole new system: its completion record $n/.pre-upgrade-complete is that of another tree (/data/kiv); nothing changed: run pre-upgrade again" /tmp/out ||
  fail "--chroot_entry with another tree's record: $(tail -n 3 /tmp/out)"
[[ -e /opt/kiv/.kiv_chroot_done || -e /tmp/grubby.calls ]] && fail "--chroot_entry with another tree's record made the record or the entry"
rm -f $n/.pre-upgrade-complete
printf 'pre-upgrade-complete 1\nfinished=2026-01-02T03:04:05Z\ntree=/root//kiv_chroot/\n' >$n/.pre-upgrade-complete
bash "$script" --chroot_entry >/tmp/out 2>&1 || fail "--chroot_entry: $(tail -n 5 /tmp/out)"
[[ -e /opt/kiv/.kiv_chroot_carried ]] && fail "the carry record outlives the entry"
expect_eq "$(cat /opt/kiv/.kiv_chroot_done)" /root/kiv_chroot "record of the chroot install"
grep -q -- '--add-kernel|/boot/vmlinuz-upgrade|--initrd|/boot/initramfs-upgrade.img|--title|centos-Upgrade-Initramfs|--copy-default|--make-default|--args|"lumaro.rollback"' \
  /tmp/grubby.calls || fail "no entry of the switch: $(cat /tmp/grubby.calls)"
# a second run on the finished root is refused before dnf
printf '[kiv_retry]\nconstruct_dnf_in_system=1\nremove_conflict_rpm=1\nperform_uplift_with_dnf=1\n' >/opt/kiv/.kiv_retry_file
bash "$script" --chroot install >/tmp/out 2>&1 && fail "chroot install over a system accepted"
grep -q "already holds a system, refused" /tmp/out || fail "no refusal of a root that holds a system"
# ... but with retry, the finished install whose record stays (a boot refused or undid its switch)
# is taken again, to make its last steps and the entry anew
if ! (
  # shellcheck disable=SC1090
  . "$script"
  # shellcheck disable=SC2034 # read by prepare_chroot
  retrying=1
  prepare_chroot
) >/tmp/out 2>&1; then
  fail "a retry over the finished install whose switch was undone: $(tail -3 /tmp/out)"
fi
expect_eq "$(cat /opt/kiv/.kiv_chroot_started)" /root/kiv_chroot "a retry over the finished install: its start recorded"
[[ -e $n/.pre-upgrade-complete ]] && fail "a retry over the finished install keeps its completion record"

# ---- --double_region in a second root on a loop image: the sample system there, this machine's
# /usr as an overlay (bash, rpm and dnf), /boot /proc /sys /dev /run bound in as the command binds
# them, the script run by chroot; the second root upgraded, its new kernel the default entry, the
# running root's packages unchanged, no mount left
second=/tmp/second
if ! truncate -s 400M /tmp/second.img || ! mkfs.ext4 -q -F /tmp/second.img || ! mkdir -p $second ||
  ! mount -o loop /tmp/second.img $second; then
  fail "second root image not mounted"
fi
mkdir -p $second/usr $second/.usr-up $second/.usr-work $second/etc/dnf $second/etc/yum.repos.d $second/opt/kiv \
  $second/tmp $second/var/tmp $second/root $second/srv
mount -t overlay overlay -o lowerdir=/usr,upperdir=$second/.usr-up,workdir=$second/.usr-work $second/usr ||
  fail "overlay of /usr not mounted"
for link in lib lib64 bin sbin; do ln -s "usr/$link" "$second/$link"; done
cp -a "$work/repo" $second/srv/repo
cp -a /etc/dnf /etc/alternatives $second/etc/
[[ -d /etc/rpm ]] && cp -a /etc/rpm $second/etc/
printf '[tessarion]\nname=tessarion\nbaseurl=file:///srv/repo\ngpgcheck=0\nenabled=1\n' >$second/etc/yum.repos.d/tessarion.repo
printf '[upgrade]\ndistro_sync=True\n' >/etc/kiv/kiv.conf
mkdir -p $second/etc/kiv && cp /etc/kiv/kiv.conf $second/etc/kiv/
cp /etc/os-release $second/etc/os-release
rpm --root $second -i --nodeps "$work"/source/*.rpm "$work"/source-kernel/*.rpm 2>/dev/null || fail "second root's system"
install -m 0755 "$top/data/kiv/perform_uplift.sh" $second/opt/kiv/perform_uplift.sh
# The second root's fstab names its "/" by UUID, as partition writes it; the host's /boot is a file
# system of its own (a loop image here), which that fstab lacks; the running kernel's line and a
# recording dracut (the fixture kernel has no modules to build from) lie in the second root.
echo "UUID=$(blkid -s UUID -o value /tmp/second.img) / ext4 defaults 0 1" >$second/etc/fstab
truncate -s 32M /tmp/boot.img && mkfs.ext4 -q -F /tmp/boot.img && mount -o loop /tmp/boot.img /boot ||
  fail "the host's /boot image"
echo 'root=/dev/sda1 ro quiet rd.break' >$second/opt/kiv/cmdline
printf '#!/bin/sh
echo "dracut $*" >> /tmp/dracut.calls
' >$second/opt/kiv/dracut && chmod 0755 $second/opt/kiv/dracut
uplift_env="KIV_DNF=/usr/bin/dnf KIV_DRACUT=/opt/kiv/dracut KIV_CMDLINE_FILE=/opt/kiv/cmdline"
bound=()
bind_in() {
  local d
  for d in /boot /proc /sys /dev /run; do
    mkdir -p "$second$d" && mount --bind "$d" "$second$d" && bound=("$second$d" "${bound[@]}")
  done
}
unbind() {
  local d
  for d in "${bound[@]}"; do umount -l "$d"; done
  bound=()
}
before=$(installed)
# refused without the check result, before dnf
bind_in
rm -f /tmp/dnf.count
chroot $second /bin/bash -c "$uplift_env bash /opt/kiv/perform_uplift.sh --double_region" >/tmp/out 2>&1 &&
  fail "double region without the check result accepted"
grep -q "check_result is missing" /tmp/out || fail "no refusal without the check result: $(cat /tmp/out)"
printf '[dist]\ndist_before_upgrade=qz1\n\n[arch]\narch_info=%s\n\n' "$(uname -m)" >$second/opt/kiv/check_result
chroot $second /bin/bash -c "$uplift_env bash /opt/kiv/perform_uplift.sh --double_region" >/tmp/out 2>&1 &&
  fail "double region on an unexpected system accepted"
grep -q "is not the one the check recorded" /tmp/out || fail "no refusal of an unexpected system: $(cat /tmp/out)"
[[ ! -e $second/opt/kiv/.kiv_conflict_rpmlist ]] || fail "a refused double region ran its steps"
# the upgrade
printf '[dist]\ndist_before_upgrade=el7\n\n[arch]\narch_info=%s\n\n' "$(uname -m)" >$second/opt/kiv/check_result
rm -f $second/tmp/grubby.calls
chroot $second /bin/bash -c "$uplift_env bash /opt/kiv/perform_uplift.sh --double_region" >/tmp/out 2>&1 ||
  fail "double region: $(tail -n 20 /tmp/out)"
unbind
expect_eq "$(rpm --root $second -qa --qf '%{name}-%{version}-%{release}\n' | sort | tr '\n' ' ')" \
  "kernel-3.10.0-1.el7 kernel-5.10.0-1.qz1 ${target_set}" "second root's packages"
expect_eq "$(sed -n 's/^\(construct_dnf_in_system\|remove_conflict_rpm\|perform_uplift_with_dnf\)=//p' $second/opt/kiv/.kiv_retry_file | tr -d '\n')" \
  000 "second root's items"
# (the recording grubby of the overlaid /usr writes to the second root's /tmp)
# The default entry boots the second root, on the new kernel with the image built there; its fstab
# mounts the host's /boot.
grep -qF -- "--add-kernel|/boot/vmlinuz-5.10.0-1.qz1.noarch|--initrd|/boot/initramfs-5.10.0-1.qz1.noarch.img|--title|Tessarion 22.03 LTS (5.10.0-1.qz1.noarch, second root)|--args|root=UUID=$(blkid -s UUID -o value /tmp/second.img) ro quiet|--make-default|" $second/tmp/grubby.calls ||
  fail "the second root's entry is not the default: $(cat $second/tmp/grubby.calls 2>/dev/null)"
expect_eq "$(cat $second/tmp/dracut.calls 2>/dev/null)" "dracut -f /boot/initramfs-5.10.0-1.qz1.noarch.img 5.10.0-1.qz1.noarch" "the second root's image"
expect_eq "$(tail -n 1 $second/etc/fstab)" "UUID=$(blkid -s UUID -o value /tmp/boot.img) /boot ext4 defaults 0 2" "the second root's /boot line"
expect_eq "$(installed)" "$before" "running root's packages after the double region"
umount /boot || fail "the host's /boot image not released"
umount $second/usr || fail "second root's /usr not released"
umount $second || fail "second root not released"
grep -q " $second" /proc/self/mounts && fail "a mount is left below $second"

end_checks
