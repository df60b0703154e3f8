#!/usr/bin/env bash
# pre-env-check of Velantrimox-upgrade-check as installed, inside a disposable copy of this
# machine, on node files that pass or fail the node, business-list and backup-folder actors: the
# duplicate node check across runs, the attribute scan on an ext4 image mounted from a loop
# device (immutable and append-only files, then a clean tree), and the list checks.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
prog=$bin/src/programs/Velantrimox-upgrade-check
out=/opt/Velantrimox-upgrade/output
reports=$out/upgrade-check

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $prog ]] || { echo "missing $prog" >&2; exit 1; }
  for tool in mkfs.ext4 chattr lsattr losetup rpm; do
    command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
  done
  rerun_in_sandbox --host-dev
  exit
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log /etc/Velantrimox/language "$out"
cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
cp "$src/data/language/"*.json /etc/Velantrimox/language/
# The knowledge databases name the default target system, which every command line shows.
cp -r "$src/data/knowledge" /etc/Velantrimox/database_2.0.0.630
install -m 0755 "$prog" /usr/bin/Velantrimox-upgrade-check
mount -t tmpfs -o size=6g vx-upgrade-output "$out" || { echo "cannot mount $out" >&2; exit 1; }

# An ext4 image on a loop device, mounted inside the sandbox only.
truncate -s 64M /tmp/attr.img
mkfs.ext4 -q -F /tmp/attr.img || { echo "mkfs failed" >&2; exit 1; }
mkdir -p /data/attr
if ! mount -o loop /tmp/attr.img /data/attr; then
  echo "no loop device: skipped"
  umount "$out"
  exit 77
fi
mkdir -p /data/attr/app/logs
echo locked >/data/attr/app/locked.conf
echo log >/data/attr/app/logs/app.log
chattr +i /data/attr/app/locked.conf
chattr +a /data/attr/app/logs/app.log

# Everything but the user's folders is left out of the backup path set.
ignored="/boot,/etc,/usr,/var,/run,/data/attr/lost+found"
uuid=3b0f6a2e-0c1d-11ef-9a7b-0242ac120002

# node NAME JSON-MEMBERS: a node file with the common members and the given ones.
node() {
  printf '{"report_uuid": "%s", "task_type": "pre_system_upgrade", "id": 1, "system_detail_info": {}, %s}' \
    "$uuid" "$2" >"/tmp/$1.json"
}

# check NAME EXPECTED-JSON: runs pre-env-check on /tmp/NAME.json and compares the entries of the
# actors that EXPECTED names ({"ActorName": {field: value, ...}}) with the report.
check() {
  Velantrimox-upgrade-check pre-env-check -er "/tmp/$1.json" >"/tmp/$1.out" 2>&1
  local report=$reports/$uuid/pre_env_check-$uuid.json
  [[ -f $report ]] || { fail "$1: no report: $(tail -5 "/tmp/$1.out")"; return; }
  python3 - "$report" "$2" "$1" <<'PY' || fail "$1: $(cat /tmp/"$1".diff)"
import json, sys
report = json.load(open(sys.argv[1]))
want = json.loads(sys.argv[2])
got = {d["actor_name"]: d for d in report["detail"]}
diff = []
for actor, fields in want.items():
    if actor not in got:
        diff.append(f"{actor} not in the report")
        continue
    for key, value in fields.items():
        if key.endswith("~"):
            if value not in got[actor][key[:-1]]:
                diff.append(f"{actor}.{key[:-1]}: {got[actor][key[:-1]]!r} lacks {value!r}")
        elif got[actor].get(key) != value:
            diff.append(f"{actor}.{key}: {got[actor].get(key)!r} != {value!r}")
open(f"/tmp/{sys.argv[3]}.diff", "w").write("\n".join(diff))
sys.exit(1 if diff else 0)
PY
}

m() { printf 'noirasseT#%snoirasseT#' "$1"; }

# Duplicate node: recorded by the first run, passed by the same node, refused for another.
ip_file=/etc/Velantrimox/config/Velantrimox_ip_check
common='"bak_dir": "/data/attr/app", "ignored_dir": "'$ignored'", "persist_path": "/data/attr/app", "business_persist_rpm": "", "persist_rpm": ""'
node dup1 '"ip_address": "192.0.2.10", "port": 22, '"$common"
check dup1 '{"DuplicateNodeCheckActor": {"actor_result": true, "actor_solution": "", "failed_reason": ""}}'
[[ $(cat "$ip_file" 2>/dev/null) == "192.0.2.10:22" ]] || fail "identity file: $(cat "$ip_file" 2>&1)"
[[ $(stat -c %a "$ip_file") == 600 ]] || fail "mode of the identity file: $(stat -c %a "$ip_file")"
node dup2 '"ip_address": " 192.0.2.10 ", "port": "22", '"$common"
check dup2 '{"DuplicateNodeCheckActor": {"actor_result": true}}'
node dup3 '"ip_address": "192.0.2.10", "port": 2222, '"$common"
check dup3 '{"DuplicateNodeCheckActor": {"actor_result": false, "failed_reason": "'"$(m DuplicateNodeCheckActor_other_identity_reason)"'192.0.2.10:22 (recorded in '"$ip_file"'); the node checked now is 192.0.2.10:2222", "actor_solution": "'"$(m DuplicateNodeCheckActor_other_identity_solution)"'rm '"$ip_file"', then pre-env-check records 192.0.2.10:2222; otherwise check this host as the node 192.0.2.10:22"}}'
[[ $(cat "$ip_file") == "192.0.2.10:22" ]] || fail "a refused node replaced the identity: $(cat "$ip_file")"
rm -f "$ip_file"
node dup-noport '"ip_address": "192.0.2.10", '"$common"
check dup-noport '{"DuplicateNodeCheckActor": {"actor_result": false}}'
node dup-blank '"ip_address": "  ", "port": 22, '"$common"
check dup-blank '{"DuplicateNodeCheckActor": {"actor_result": false}}'
[[ -e $ip_file ]] && fail "a node without identity was recorded: $(cat "$ip_file")"

# The attribute scan finds the immutable and the append-only file.
node attr '"ip_address": "192.0.2.10", "port": 22, '"$common"
check attr '{"PathAttributeScanCheckActor": {"actor_result": false, "actor_solution": "'"$(m PathAttributeScanCheckActor_failed_solution_1)"'", "failed_reason~": " /data/attr/app/locked.conf],"}, "CheckBackDirExistActor": {"actor_result": true}, "CheckBusinessPathListActor": {"actor_result": true}}'
grep -qF ' /data/attr/app/logs/app.log],' <(python3 -c 'import json,sys; print([d["failed_reason"] for d in json.load(open(sys.argv[1]))["detail"] if d["actor_name"]=="PathAttributeScanCheckActor"])' "$reports/$uuid/pre_env_check-$uuid.json") ||
  fail "attribute scan missed the append-only file"
chattr -i /data/attr/app/locked.conf
chattr -a /data/attr/app/logs/app.log
check attr '{"PathAttributeScanCheckActor": {"actor_result": true, "failed_reason": "'"$(m PathAttributeScanCheckActor_successful_reason)"'"}}'

# The list actors: missing folders and packages, refused names, the package space.
node lists '"ip_address": "192.0.2.10", "port": 22, "bak_dir": "/data/attr/app,/nonexistent", "ignored_dir": "'$ignored'", "persist_path": "/data/attr/app,/no/such;dir", "business_persist_rpm": "no-such-package.rpm,-qa", "persist_rpm": ""'
check lists '{"CheckBackDirExistActor": {"actor_result": false, "actor_solution": "'"$(m CheckBackDirExistActor_failed_solution)"'", "failed_reason": "'"$(m CheckBackDirExistActor_failed_reason)"'"},
  "CheckBusinessPathListActor": {"actor_result": false, "failed_reason": "'"$(m CheckBusinessPathListActor_failed_reason)"'[['"'"'/no/such;dir'"'"']]"},
  "CheckBusinessRpmListActor": {"actor_result": false, "failed_reason": "'"$(m CheckBusinessRpmListActor_failed_reason)"'['"'"'no-such-package'"'"', '"'"'-qa'"'"']"},
  "CheckBusinessPersistRpmListActor": {"actor_result": true, "ret_message": {"system_detail_info": "{\"systemStructure\": \"x86_64\", \"bp_rpm_space_size\": \"0.0\"}"}}}'

umount /data/attr
umount "$out"
exit $((failures > 0))
