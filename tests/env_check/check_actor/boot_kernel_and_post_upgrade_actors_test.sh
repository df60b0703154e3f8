#!/usr/bin/env bash
# The boot, kernel and setting actors (pre-env-check on node files) and the post-upgrade smoke
# tests and health checks (env-check) as installed, inside a disposable copy of this machine:
# small tmpfs mounts for /boot and the inode table, environment block files made here, real
# getcap/setcap, df, free, ip and /proc; fakes for grubby, efibootmgr, arping, yum and zypper.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
prog=$bin/src/programs/Velantrimox-upgrade-check
out=/opt/Velantrimox-upgrade/output
reports=$out/upgrade-check

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $prog ]] || { echo "missing $prog" >&2; exit 1; }
  rerun_in_sandbox
  exit
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What cmake --install lays down.
mkdir -p /usr/lib/Velantrimox-upgrade/env_check/smoke_test /etc/Velantrimox/config/log /etc/Velantrimox/language "$out"
cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
cp "$src/data/language/"*.json /etc/Velantrimox/language/
# The knowledge databases name the default target system, which every command line shows.
cp -r "$src/data/knowledge" /etc/Velantrimox/database_2.0.0.630
cp -r "$src/data/smoke_test/local_sh" /usr/lib/Velantrimox-upgrade/env_check/smoke_test/
install -m 0755 "$prog" /usr/bin/Velantrimox-upgrade-check
mount -t tmpfs -o size=6g vx-upgrade-output "$out" || { echo "cannot mount $out" >&2; exit 1; }

# Fakes record their arguments in /tmp/calls.
fake() {
  printf '#!/bin/bash\necho "%s $*" >>/tmp/calls\n%s\n' "$1" "$2" >"$3"
  chmod 755 "$3"
}
fake grubby 'printf "index=0\nkernel=\"/boot/vmlinuz-5\"\ninitrd=\"/boot/initramfs-5.img\"\nindex=1\nkernel=/boot/gone\n"' /usr/sbin/grubby
fake efibootmgr 'echo "version 16"' /usr/local/bin/efibootmgr
fake yum 'exit 0' /usr/local/bin/yum
fake zypper 'exit 0' /usr/local/bin/zypper
fake arping 'echo "Sent 3 probes (3 broadcast(s))"; echo "Received 0 response(s)"' /usr/local/bin/arping

# /boot: a small file system of its own with a kernel, an initrd, grub.cfg and grubenv.
mount -t tmpfs -o size=4m vx-boot /boot || { echo "cannot mount /boot" >&2; exit 1; }
mkdir -p /boot/grub2 /opt/kiv
: >/boot/vmlinuz-5
: >/boot/initramfs-5.img
: >/boot/grub2/grub.cfg
envblk() { python3 -c 'import sys; b = "# GRUB Environment Block\n" + sys.argv[1]; sys.stdout.write(b + "#" * (1024 - len(b)))' "$1"; }
envblk $'saved_entry=5\n' >/boot/grub2/grubenv
grubenv_sum=$(md5sum </boot/grub2/grubenv)
# A file with a capability, for the capture.
install -m 0755 /bin/true /usr/local/bin/vx-sample
setcap cap_net_raw+ep /usr/local/bin/vx-sample || fail "setcap"

M() { printf 'noirasseT#%s_%snoirasseT#' "$1" "$2"; }
# The naming arguments this host's interfaces give (first matching name decides).
naming=$(python3 - <<'PY'
import os, re
for n in os.popen("ls /sys/class/net").read().strip().splitlines():
    if n.startswith("et"): print("net.ifnames=0,biosdevname=0"); break
    if n.startswith("em") or re.search(r"p\d+p\d+", n): print("net.ifnames=0,biosdevname=1"); break
    if n.startswith(("en", "wl", "ww")): print("net.ifnames=1,biosdevname=0"); break
PY
)

# pre_env_check NAME NODE-JSON: the report of the node in /tmp/NAME.json.
pre_env_check() {
  local uuid
  uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')
  python3 -c 'import json, sys; n = json.loads(sys.argv[2]); n["report_uuid"] = sys.argv[1]; print(json.dumps(n))' \
    "$uuid" "$2" >"/tmp/$1.node"
  Velantrimox-upgrade-check pre-env-check -er "/tmp/$1.node" >"/tmp/$1.out" 2>&1
  cp "$reports/$uuid/pre_env_check-$uuid.json" "/tmp/$1.json" 2>/dev/null || fail "$1: no report: $(tail -5 "/tmp/$1.out")"
}

# expect NAME EXPECTED-JSON: the report entries of the named actors equal the expected ones.
expect() {
  python3 - "/tmp/$1.json" "$2" <<'PY' || fail "$1 report differs"
import json, sys
report = json.load(open(sys.argv[1]))
want = json.loads(sys.argv[2])
got = {d["actor_name"]: d for d in report["detail"]}
bad = 0
for name, (result, solution, reason, message) in want.items():
    entry = got.get(name)
    if entry is None:
        print("missing", name, file=sys.stderr); bad += 1; continue
    have = [entry["actor_result"], entry["actor_solution"], entry["failed_reason"], entry["ret_message"]]
    if have != [result, solution, reason, message]:
        print(name, "\n  got ", have, "\n  want", [result, solution, reason, message], file=sys.stderr); bad += 1
    if not entry["actor_description"].startswith("noirasseT#" + name + "_description"):
        print(name, "description", entry["actor_description"], file=sys.stderr); bad += 1
sys.exit(bad > 0)
PY
}

j() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# 1. Package-manager scheme, a user's crash-kernel argument of another size.
: >/tmp/calls
pre_env_check dnf '{"task_type": "pre_system_upgrade", "upgrade_scheme": 1, "source_system_version": "centos7",
                    "cmdline_config": "quiet,mem=512M,crashkernel=auto"}'
expect dnf "{
  \"BootSpaceCheckActor\": [true, \"$(M BootSpaceCheckActor successful_solution)\", \"$(M BootSpaceCheckActor successful_reason)\", {}],
  \"RootSpaceCheckActor\": [true, \"\", \"\", {}],
  \"HighImportantDirMountCheckActor\": [true, \"\", \"\", {}],
  \"ImportantSpecialDirMountCheckActor\": [true, \"\", \"\", {}],
  \"GrubCheckActor\": [true, \"\", \"\", {}],
  \"EfibootmgrVersionCheckBootActor\": [true, \"\", \"\", {}],
  \"SaveFileCapsCheckActor\": [true, \"\", \"\", {}],
  \"SaveRootPathCheckActor\": [true, \"\", \"\", {}],
  \"KernelVersionCheckActor\": [true, \"\", \"\", {}],
  \"SupportBridgeUtilsActor\": [true, \"$(M SupportBridgeUtilsActor successful_solution_1)\", \"$(M SupportBridgeUtilsActor successful_reason_1)\", {}],
  \"SetCrashKernelValue\": [false, \"$(M SetCrashKernelValue failed_solution_1)\", \"$(M SetCrashKernelValue failed_reason_1)\", {}],
  \"SetNetcardValueConf\": [true, \"\", \"\", {\"cmdline_config\": $(j "quiet,mem=512M,crashkernel=auto${naming:+,$naming}")}]
}"
python3 - /tmp/dnf.json <<'PY' || fail "order of the actors"
import json, sys
names = [d["actor_name"] for d in json.load(open(sys.argv[1]))["detail"]]
order = ["KernelVersionCheckActor", "SupportBridgeUtilsActor", "BootSpaceCheckActor", "RootSpaceCheckActor",
         "GrubCheckActor", "EfibootmgrVersionCheckBootActor", "SetCrashKernelValue", "SetNetcardValueConf"]
pos = [names.index(n) for n in order]
assert pos == sorted(pos), names
PY
boot_mb=$(df -P -B1M /boot | awk 'NR == 2 {print $4}')
grep -qx "boot_avail_space=[0-9]*" /opt/kiv/check_result || fail "facts: $(cat /opt/kiv/check_result)"
[[ $(grep -c '^\[boot_space\]$' /opt/kiv/check_result) == 1 && $(grep -c '^\[root_space\]$' /opt/kiv/check_result) == 1 ]] ||
  fail "facts sections: $(cat /opt/kiv/check_result)"
(( $(sed -n 's/^boot_avail_space=//p' /opt/kiv/check_result) <= 4 )) || fail "boot figure: $(cat /opt/kiv/check_result) ($boot_mb)"
[[ $(md5sum </boot/grub2/grubenv) == "$grubenv_sum" ]] || fail "grubenv was changed"
grep -q '^/usr/local/bin/vx-sample cap_net_raw=ep$' /opt/pev/file_cap_result || fail "capture: $(head -3 /opt/pev/file_cap_result)"
[[ $(stat -c %a /opt/pev/file_cap_result) == 600 ]] || fail "capture mode"
[[ $(cat /opt/pev/root_path_result) == "$PATH" ]] || fail "root PATH: $(cat /opt/pev/root_path_result)"
grep -qx "yum install -y libcap" /tmp/calls || fail "install: $(cat /tmp/calls)"
grep -qx "grubby --info=ALL -c /boot/grub2/grub.cfg" /tmp/calls || fail "grubby: $(cat /tmp/calls)"
grep -q efibootmgr /tmp/calls && fail "efibootmgr ran in the package-manager scheme"

# 2. Rsync scheme on a CentOS 7 source, an empty command line.
: >/tmp/calls
rm /opt/kiv/check_result
pre_env_check rsync '{"task_type": "pre_system_upgrade", "upgrade_scheme": 2, "source_system_version": "centos7.9",
                      "cmdline_config": ""}'
expect rsync "{
  \"RootSpaceCheckActor\": [true, \"\", \"\", {}],
  \"GrubCheckActor\": [true, \"$(M GrubCheckActor successful_solution)\", \"$(M GrubCheckActor successful_reason)\", {}],
  \"EfibootmgrVersionCheckBootActor\": [true, \"$(M EfibootmgrVersionCheckBootActor successful_solution)\", \"$(M EfibootmgrVersionCheckBootActor successful_reason)\", {}],
  \"SetCrashKernelValue\": [true, \"\", \"\", {\"cmdline_config\": \"crashkernel=512M\"}],
  \"SetNetcardValueConf\": [true, \"\", \"\", {\"cmdline_config\": $(j "crashkernel=512M${naming:+,$naming}")}]
}"
[[ -e /opt/kiv/check_result ]] && fail "facts written outside the package-manager scheme"
grep -qx "efibootmgr -V" /tmp/calls || fail "efibootmgr: $(cat /tmp/calls)"

# 3. A full /boot and a damaged environment block.
envblk "x=$(printf 'a%.0s' {1..996})" >/boot/grub2/grubenv
dd if=/dev/zero of=/boot/fill bs=64k 2>/dev/null
pre_env_check full '{"task_type": "pre_system_upgrade", "upgrade_scheme": 1, "cmdline_config": "crashkernel=512M,quiet"}'
expect full "{
  \"BootSpaceCheckActor\": [false, \"$(M BootSpaceCheckActor failed_solution)\", \"$(M BootSpaceCheckActor failed_reason)\", {}],
  \"GrubCheckActor\": [false, \"$(M GrubCheckActor failed_solution_3)\", \"/boot/grub2/grubenv$(M GrubCheckActor failed_reason_3)\", {}],
  \"SetCrashKernelValue\": [true, \"\", \"\", {}],
  \"SetNetcardValueConf\": [true, \"\", \"\", {\"cmdline_config\": $(j "crashkernel=512M,quiet${naming:+,$naming}")}]
}"
python3 -c 'import json, sys; sys.exit(json.load(open("/tmp/full.json"))["result"] is not False)' || fail "full /boot passed"

# 4. The upgraded host: smoke tests and health checks.
env_check() {
  rm -rf "$reports"
  Velantrimox-upgrade-check env-check >"/tmp/$1.out" 2>&1
  local files=("$reports"/*/env_check-*.json)
  cp "${files[0]}" "/tmp/$1.json" 2>/dev/null || fail "$1: no report: $(tail -5 "/tmp/$1.out")"
}
: >/tmp/calls
env_check post
python3 - /tmp/post.json <<'PY' || fail "post-upgrade report"
import json, sys
report = json.load(open(sys.argv[1]))
got = {d["actor_name"]: d for d in report["detail"]}
smoke = {"QzCatActor": "cat", "QzChmodActor": "chmod", "QzCpActor": "cp", "QzDfActor": "df", "QzFileActor": "file",
         "QzFindActor": "find", "QzGrepActor": "grep", "QzLessOneActor": "less", "QzLsActor": "ls", "QzMvActor": "mv",
         "QzMvTwoActor": "mv", "QzPwdActor": "pwd", "QzPwdTwoActor": "pwd", "QzRmActor": "rm", "QzRmdirActor": "rmdir",
         "QzTouchActor": "touch", "QzUnameActor": "uname"}
bad = []
for name, cmd in smoke.items():
    d = got.get(name)
    if not d or d["actor_result"] is not True or d["actor_priority"] != "unnecessary" or \
       d["actor_description"] != "Test the %s command of the Tessarion system." % cmd:
        bad.append((name, d))
M = lambda k: "noirasseT#" + k + "noirasseT#"
# Checks whose state this sandbox fixes; CPU and memory depend on the machine's load.
fixed = {"DevNullCheckActor": M("DevNullCheckActor_successful_reason"),
         "LoginLockedCheckActor": M("LoginLockedCheckActor_failed_reason"),
         "TcpCacheInsufficientCheckActor": M("TcpCacheInsufficientCheckActor_failed_reason"),
         "InodeUsageCheckActor": M("InodeUsageCheckActor_successful_reason"),
         "Ipv4AddressConflictCheckActor": M("Ipv4AddressConflictCheckActor_failed_reason"),
         "FileHandleUsageCheckActor": M("FileHandleUsageCheckActor_successful_reason")}
for name, reason in fixed.items():
    d = got.get(name)
    if not d or d["actor_result"] is not True or d["failed_reason"] != reason:
        bad.append((name, d))
for name in ("CpuUsageCheckActor", "PhysicalMemUsageCheckActor"):
    d = got.get(name)
    if not d or d["actor_priority"] != "mandatory" or d["actor_solution"] != M(name + "_successful_solution"):
        bad.append((name, d))
for b in bad:
    print(b, file=sys.stderr)
sys.exit(bool(bad))
PY
for s in /usr/lib/Velantrimox-upgrade/env_check/smoke_test/local_sh/*.sh; do
  stem=$(basename "$s" .sh); stem=${stem%%.*}
  [[ -s /var/log/Velantrimox/smoke-test/$stem/$stem.log ]] || fail "no log of $stem"
done
ls /tmp/qz_test_* >/dev/null 2>&1 && fail "smoke tests left folders: $(ls -d /tmp/qz_test_*)"
if [[ $(ip -o -4 addr | grep -vc ' lo ') -gt 0 ]]; then
  grep -q '^arping -f -D -c 3 -w 3 -I ' /tmp/calls || fail "no address probed: $(cat /tmp/calls)"
fi

# 5. Failing states: /dev/null 0600, a full inode table on a tiny tmpfs, a fresh SSH lock.
# Only on the sandbox's own node (never the host's, bound in): the mode change stays inside.
mountpoint -q /dev/null && fail "/dev/null is the host's node"
chmod 0600 /dev/null
mkdir -p /mnt/vx-inodes
mount -t tmpfs -o size=1m,nr_inodes=64 vx-inodes /mnt/vx-inodes || fail "cannot mount the inode table"
for i in $(seq 1 80); do { : >"/mnt/vx-inodes/f$i"; } 2>/dev/null || break; done
echo "$(LC_ALL=C date '+%b %e %T') host sshd[9]: pam_faillock(sshd:auth): Consecutive login failures for user root account temporarily locked" >/var/log/secure
env_check broken
chmod 0666 /dev/null
python3 - /tmp/broken.json <<'PY' || fail "failing states"
import json, sys
report = json.load(open(sys.argv[1]))
got = {d["actor_name"]: d for d in report["detail"]}
M = lambda k: "noirasseT#" + k + "noirasseT#"
assert report["result"] is False, report["result"]
assert got["DevNullCheckActor"]["actor_result"] is False, got["DevNullCheckActor"]
assert got["DevNullCheckActor"]["failed_reason"] == M("DevNullCheckActor_failed_reason")
assert got["InodeUsageCheckActor"]["actor_result"] is False, got["InodeUsageCheckActor"]
assert got["InodeUsageCheckActor"]["failed_reason"] == M("InodeUsageCheckActor_failed_reason_2")
assert got["LoginLockedCheckActor"]["actor_result"] is False, got["LoginLockedCheckActor"]
assert got["QzCatActor"]["actor_result"] is True
PY
umount /mnt/vx-inodes /boot "$out"
exit $((failures > 0))
