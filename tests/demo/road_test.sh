#!/usr/bin/env bash
# The in-place road of the demo (demo/road.sh) on the road host of demo/sample.py in the sandbox,
# with the road repository served on 127.0.0.1: the upgrade check ends in success; pre-upgrade
# fills the store and lays the new system in the workspace, whose `rpm -qa --root` is that of
# `dnf --installroot` of the same repository and packages plus the reserved packages; upgrade
# rebuilds the new tree's initramfs and boot menu; pre-rollback makes the rollback kernel, image
# and default entry. Then rescue, on a copy of the saved trees changed as the switch-over changes
# them (the target packages installed over them with real rpm), gives back the files (paths,
# modes, digests) and `rpm -qa` that the host had before pre-upgrade. Last, SIGINT at each step of
# pre-upgrade: status 130, the log 0440, a last line naming what the workspace and the store hold
# and the command to run, and upgrade refusing the workspace without its completion record; then a
# whole run goes through, as does the single-list pre-upgrade after it. Recording fakes: grubby,
# `uname -r`, and the sample tree's own dracut and grub2-mkconfig.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  for program in Velantrimox-upgrade-plus Velantrimox-client Velantrimox-upgrade-check; do
    require_root_and_built road_test "$build/src/programs/$program"
  done
  require_root_and_built road_test "$build/tests/rollback_stage_driver"
  for program in rpmbuild createrepo_c dnf chroot; do
    command -v "$program" >/dev/null || { echo "road_test: $program missing, skipped"; exit 77; }
  done
  serve_road_sample road
  uname_fake='if [ "$1" = -r ]; then echo 3.10.0-1160.el7.x86_64; else exec /usr/bin/uname.real "$@"; fi'
  rerun_in_sandbox --sample-host --tree "$sample/road-host" --tree "$stage" "${road_options[@]}" \
    --fake-cmd /usr/bin/uname.real:/usr/bin/uname --fake /usr/bin/uname:"$uname_fake" -- "$road_url"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
url=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
workspace=$(sed -n 's/^workspace *= *//p' /etc/pev/pev.conf)
store=$(sed -n 's/^store_path *= *//p' /etc/pev/pev.conf)
mkdir -p "$store"
"$top/demo/keep_backup_small.sh" "$workspace" "$store"
saved_trees=(/usr /etc /boot /var /opt)

# listing ROOT: one line per entry of the saved trees below ROOT: path, kind and mode, digest of a
# file or target of a link. Left out: the exclusions, what the stages write themselves (logs,
# workspace, the tool's output and marker files) and /boot, which the stages change on purpose.
cat >/tmp/listing.py <<'PY'
import hashlib, os, stat, sys
root, conf = sys.argv[1], sys.argv[2]
exclude = []
for line in open(conf):
    if line.startswith("exclude_dir"):
        exclude = [e for e in line.split("=", 1)[1].strip().split(";") if e]
skip = exclude + ["/var/log", "/opt/Velantrimox-upgrade", "/opt/Velantrimox-client", "/opt/pev", "/boot",
                  "/var/lib/rpm/.rpm.lock", "/var/lib/rpm/rpmdb.sqlite-shm", "/var/lib/rpm/rpmdb.sqlite-wal"]
def skipped(p):
    return any(p == s or p.startswith(s + "/") for s in skip)
for top in sys.argv[3:]:
    for dirpath, dirs, files in os.walk(root + top):
        rel = dirpath[len(root):] or "/"
        dirs[:] = sorted(d for d in dirs if not skipped(os.path.join(rel, d)))
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(dirpath, d))]):
            p = os.path.join(rel, name)
            if skipped(p):
                continue
            full = os.path.join(dirpath, name)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                what = "-> " + os.readlink(full)
            elif stat.S_ISREG(st.st_mode):
                what = hashlib.sha256(open(full, "rb").read()).hexdigest()
            else:
                what = ""
            print(p, oct(st.st_mode), what)
        print(rel, oct(os.lstat(dirpath).st_mode), "dir")
PY
# Called by demo/road.sh once the check is done: what rescue must give back.
cat >/tmp/before-stages.sh <<SH
#!/bin/bash
python3 /tmp/listing.py / /etc/pev/pev.conf ${saved_trees[*]} | sort >/tmp/before.list
rpm -qa | sort >/tmp/before.rpm
cp "\$1" /tmp/check_result.json
SH
chmod 755 /tmp/before-stages.sh

VX_ROAD_BEFORE_STAGES=/tmp/before-stages.sh /usr/bin/bash.real "$top/demo/road.sh" "$url" >/tmp/road.out 2>&1
status=$?
if [[ $status != 0 ]]; then
  fail "demo/road.sh ended with status $status"
  tail -n 40 /tmp/road.out >&2
fi

# ---- each stage's closing line: its verdict, what it made where, the next command
for line in "saved [0-9]+ files \([0-9.]+ [KMG]iB\) to $store" \
  "pre-upgrade done: the host is saved in $store and the new system is laid out in $workspace; next: Velantrimox-upgrade-plus upgrade OTHERS, then reboot" \
  "upgrade done: the kernel and initramfs of the new system in $workspace are in /boot and the boot entry \"upgrade\" is the default; next: reboot" \
  "pre-rollback done: the rollback kernel /boot/vmlinuz-rollback, its image /boot/initramfs-rollback.img and the default boot entry \"rollback\" are made; next: reboot, and the rollback boot puts the saved trees of $store back"; do
  grep -qE -- "$line" /tmp/road.out || fail "no closing line /$line/ in the road's output"
done

# ---- the check, and the store
python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["summary"]["result"] != "success")' \
  /tmp/check_result.json || fail "the check did not end in success"
for saved in etc/pev/pev.conf etc/fstab var/lib/rpm/rpmdb.sqlite "boot/vmlinuz-3.10.0-1160.el7.x86_64"; do
  [[ -e $store/$saved ]] || fail "the store lacks /$saved"
done
[[ ! -e $store/usr/share/doc ]] || fail "the store holds an excluded folder"

# ---- the new tree: dnf's install of the same packages, and the reserved ones
names=$(python3 -c 'import json,sys
for f in json.load(open(sys.argv[1]))["dest_pkg_url"]: print(f.rsplit("-", 2)[0])' /tmp/check_result.json)
# shellcheck disable=SC2086
dnf -q --installroot=/tmp/reference --releasever=22.03 --repofrompath="road,$url" --repo=road \
  --setopt=gpgcheck=0 --setopt=install_weak_deps=0 -y install $names >/tmp/dnf.out 2>&1 ||
  { fail "dnf --installroot failed"; tail -5 /tmp/dnf.out >&2; }
{ rpm --root /tmp/reference -qa; rpm -q Velantrimox-upgrade; } | sort >/tmp/tree.want
rpm --root "$workspace" -qa | sort >/tmp/tree.got
diff /tmp/tree.want /tmp/tree.got >&2 || fail "the new tree's packages differ from dnf's plus the reserved ones"

# ---- upgrade: the new tree's initramfs and boot menu; pre-rollback: kernel, image, entry
kernel=5.10.0-60.qz.x86_64
grep -qxF "dracut -f --add pev /boot/initramfs-$kernel.img $kernel" "$workspace/tmp/road-boot.calls" ||
  fail "upgrade: dracut of the new tree was not asked for the new kernel's image"
grep -qxF "grub2-mkconfig -o /boot/grub2/grub.cfg" "$workspace/tmp/road-boot.calls" ||
  fail "upgrade: the new tree's grub2-mkconfig was not asked"
grep -q "menuentry 'Tessarion'" /boot/grub2/grub.cfg || fail "upgrade: the boot menu is not the new system's"
[[ -s /boot/initramfs-$kernel.img ]] || fail "upgrade: no initramfs of the new kernel in /boot"
cmp -s /boot/vmlinuz-rollback /boot/vmlinuz-3.10.0-1160.el7.x86_64 || fail "pre-rollback: no rollback kernel"
[[ -s /boot/initramfs-rollback.img ]] || fail "pre-rollback: no rollback image"
grep -qF -- "--add-kernel|/boot/vmlinuz-rollback|--initrd|/boot/initramfs-rollback.img|--title|rollback|" \
  /tmp/grubby.calls || { fail "pre-rollback: no rollback entry"; cat /tmp/grubby.calls >&2; }
grep -qF -- "|--make-default|" /tmp/grubby.calls || fail "pre-rollback: the rollback entry is not the default"
[[ $(stat -c %a /var/log/pev.log) == 440 ]] || fail "the stage log is $(stat -c %a /var/log/pev.log)"

# ---- rescue: the saved trees, changed as the switch-over changes them, given back
sysroot=/tmp/sysroot
mkdir -p "$sysroot"
for tree in "${saved_trees[@]}"; do
  cp -a "$store$tree" "$sysroot$tree"
done
for link in bin sbin lib lib64; do ln -s "usr/$link" "$sysroot/$link"; done
rpm --root "$sysroot" -Uvh --nodeps --force --noscripts "$workspace"/pev-upgrade/rpms/*.rpm >/tmp/switch.out 2>&1 ||
  { fail "the switch-over's rpm failed"; tail -5 /tmp/switch.out >&2; }
[[ $(rpm --root "$sysroot" -qa | sort) != "$(cat /tmp/before.rpm)" ]] || fail "the switch-over changed nothing"
Velantrimox-upgrade-plus rescue "$sysroot" "$store" >/tmp/rescue.out 2>&1 </dev/null ||
  { fail "rescue failed"; tail -10 /tmp/rescue.out >&2; }
[[ $(tail -1 /tmp/rescue.out) == "rescue done: the saved trees of $store are back on $sysroot; next: reboot from the system disk" ]] ||
  fail "rescue: closing line $(tail -1 /tmp/rescue.out)"
python3 /tmp/listing.py "$sysroot" /etc/pev/pev.conf "${saved_trees[@]}" | sort >/tmp/after.list
diff /tmp/before.list /tmp/after.list >&2 || fail "rescue: the trees differ from the host's before pre-upgrade"
rpm --root "$sysroot" -qa | sort | diff /tmp/before.rpm - >&2 || fail "rescue: rpm -qa differs from before"

# ---- a cut at each step of pre-upgrade: SIGINT once the stage log shows the step's banner (a gate
# in front of wget, rpm, the copy, chroot and the client blocks from that step on, so that the run
# cannot end before the signal; a step that runs none of them here, as Sync-Non-RPM-File on a host
# whose /bin and /lib are links, may be cut in the next) ends it with status 130 and the log 0440,
# the programs it started gone, and a last line that says that
# the workspace holds no whole new system, what the store holds, and to run pre-upgrade again;
# upgrade then refuses that workspace, changing nothing. The next pre-upgrade goes through from
# an empty workspace.
check_result=$(find /opt/Velantrimox-upgrade/output/upgrade-check -name 'check_result-*.json' | head -n 1)
rpm_dep=${check_result/check_result-/rpm_dep-}
rpm_dep=${rpm_dep%.json}.txt
gated=()
for program in wget rpm Velantrimox_rsync chroot Velantrimox-client; do
  path=$(command -v "$program") || { fail "cut: no $program to gate"; continue; }
  mv "$path" "$path.gated"
  cat >"$path" <<SH
#!/bin/sh
step=\$(sed -n 's/.* - =* \(.*\) Stage =*\$/\1/p' /var/log/pev.log | tail -n 1)
if [ -n "\$step" ] && grep -qxF "\$step" /tmp/cut.steps 2>/dev/null; then echo \$\$ >/tmp/cut.pid; exec sleep 600; fi
exec "$path.gated" "\$@"
SH
  chmod 755 "$path"
  gated+=("$path")
done
whole_tree_line() {
  echo "the workspace $workspace holds no whole new system: pre-upgrade did not finish there (its completion record $workspace/.pre-upgrade-complete is missing)"
}
refusals() { find /boot "$workspace" "$store" -printf '%p %s %T@\n' 2>/dev/null | sort; cat /tmp/grubby.calls 2>/dev/null; }
steps=(Target-Os-Check Backup Download Sync-Reserve-Rpm Create-Mini-Os Install-Os Sync-Non-RPM-File Sync-Rpm-Config)
for ((k = 0; k < ${#steps[@]}; k++)); do
  step=${steps[k]}
  printf '%s\n' "${steps[@]:k}" >/tmp/cut.steps
  rm -f /tmp/cut.pid
  before=$(wc -l </var/log/pev.log)
  set -m
  Velantrimox-upgrade-plus pre-upgrade "$check_result" "$rpm_dep" OTHERS >"/tmp/cut-$step.out" 2>&1 </dev/null &
  pid=$!
  set +m
  for ((i = 0; i < 2400; i++)); do
    [[ -s /tmp/cut.pid ]] || ! kill -0 "$pid" 2>/dev/null && break
    tail -n +"$((before + 1))" /var/log/pev.log | grep -qF -- "= $step Stage =" && break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null || fail "cut at $step: pre-upgrade ended before the cut: $(tail -3 "/tmp/cut-$step.out")"
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  : >/tmp/cut.steps
  [[ $status == 130 ]] || { fail "cut at $step: status $status, expected 130"; tail -5 "/tmp/cut-$step.out" >&2; }
  [[ -s /tmp/cut.pid ]] && kill -0 "$(cat /tmp/cut.pid)" 2>/dev/null && fail "cut at $step: the step's program is still running"
  [[ $(stat -c %a /var/log/pev.log) == 440 ]] || fail "cut at $step: the stage log is $(stat -c %a /var/log/pev.log)"
  kept="the store $store holds no whole backup (its completion record .backup-complete is missing)"
  [[ -f $store/.backup-complete ]] && kept="the store $store still holds the whole backup of $(sed -n 's/^finished=//p' "$store/.backup-complete")"
  [[ $(tail -n 2 "/tmp/cut-$step.out" | head -n 1) == *"interrupted by SIGINT" ]] || fail "cut at $step: no interrupt line"
  [[ $(tail -n 1 "/tmp/cut-$step.out") == "pre-upgrade was cut: $(whole_tree_line); $kept; next: run it again (it saves the host again and lays the new system out from an empty workspace): Velantrimox-upgrade-plus pre-upgrade $check_result $rpm_dep OTHERS" ]] ||
    fail "cut at $step: the last line: $(tail -n 1 "/tmp/cut-$step.out")"
  refusals >/tmp/before-upgrade
  Velantrimox-upgrade-plus upgrade OTHERS >"/tmp/upgrade-after-$step.out" 2>&1 </dev/null
  [[ $? == 1 ]] || fail "cut at $step: upgrade did not refuse the workspace: $(tail -3 "/tmp/upgrade-after-$step.out")"
  [[ $(tail -n 1 "/tmp/upgrade-after-$step.out") == "upgrade failed: $(whole_tree_line), so nothing was changed; run Velantrimox-upgrade-plus pre-upgrade CHECK_RESULT RPM_DEP OTHERS again, then upgrade OTHERS" ]] ||
    fail "cut at $step: upgrade's last line: $(tail -n 1 "/tmp/upgrade-after-$step.out")"
  refusals | diff /tmp/before-upgrade - >&2 || fail "cut at $step: the refused upgrade changed /boot, the workspace, the store or the boot entries"
done
for path in "${gated[@]}"; do mv "$path.gated" "$path"; done
Velantrimox-upgrade-plus pre-upgrade "$check_result" "$rpm_dep" OTHERS >/tmp/again.out 2>&1 </dev/null ||
  { fail "the pre-upgrade after the interrupt failed"; tail -10 /tmp/again.out >&2; }
rpm --root "$workspace" -qa | sort | diff /tmp/tree.got - >&2 || fail "the second pre-upgrade's tree differs"
# The single-list pre-upgrade (its eight actors, no source type) lays the same tree afresh.
"$build/tests/rollback_stage_driver" pre-upgrade "$check_result" "$rpm_dep" >/tmp/single.out 2>&1 </dev/null ||
  { fail "the single-list pre-upgrade failed"; tail -10 /tmp/single.out >&2; }
rpm --root "$workspace" -qa | sort | diff /tmp/tree.got - >&2 || fail "the single-list pre-upgrade's tree differs"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "road_test: all passed"
