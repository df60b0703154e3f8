#!/usr/bin/env bash
# Velantrimox-upgrade-check's environment-check sub-commands as installed, inside a disposable
# copy of this machine: env-check without bzip2 and tar, pre-env-check and config-migrate on node
# files, and node files that are refused before anything is written.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
prog=$bin/src/programs/Velantrimox-upgrade-check
texts=$bin/tests/report_texts_driver
out=/opt/Velantrimox-upgrade/output
reports=$out/upgrade-check
log=/var/log/Velantrimox-upgrade/upgrade-check.log

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $prog ]] || { echo "missing $prog" >&2; exit 1; }
  rerun_in_sandbox
  exit
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What cmake --install lays down for the program.
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log /etc/Velantrimox/language "$out"
cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
cp "$src/data/language/"*.json /etc/Velantrimox/language/
# The knowledge databases name the default target system, which every command line shows.
cp -r "$src/data/knowledge" /etc/Velantrimox/database_2.0.0.630
install -m 0755 "$prog" /usr/bin/Velantrimox-upgrade-check
# The output folder needs 5 GiB free; a tmpfs takes only what is written.
mount -t tmpfs -o size=6g vx-upgrade-output "$out" || { echo "cannot mount $out" >&2; exit 1; }

# run NAME STATUS ARGS...: the exit status; the output in /tmp/NAME.out.
run() {
  local name=$1 want=$2
  shift 2
  Velantrimox-upgrade-check "$@" >"/tmp/$name.out" 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "$name: exit status $got, wanted $want: $(tail -5 "/tmp/$name.out")"
}

# check_report FILE: a report in key order whose counts agree with its rows, with one row of the
# example actor's pass (every node here is tagged system_upgrade), whose every marked text turns
# into English through the installed language packs.
check_report() {
  [[ -f $1 ]] || { fail "no report $1: $(ls -R "$reports" 2>&1)"; return; }
  python3 - "$1" <<'PY' || fail "report $1: $(cat "$1")"
import json, sys
r = json.load(open(sys.argv[1]))
assert list(r) == ["result", "total_count", "pass", "no_pass", "detail"], list(r)
assert isinstance(r["result"], bool), r
assert r["total_count"] == len(r["detail"]) == r["pass"] + r["no_pass"], r
assert r["pass"] == sum(1 for d in r["detail"] if d["actor_result"]), r
for d in r["detail"]:
    assert list(d) == ["actor_name", "actor_description", "actor_priority", "actor_result", "actor_solution",
                       "failed_reason", "ret_message"], list(d)
assert r["detail"], r
example = [d for d in r["detail"] if d["actor_name"] == "ExampleActor"]
assert len(example) == 1, [d["actor_name"] for d in r["detail"]]
assert example[0]["actor_result"] and example[0]["ret_message"] == {"node_name": "xxxxx"}, example
assert any("noirasseT#" in d["actor_description"] for d in r["detail"]), r
PY
  "$texts" "$1" >/tmp/texts.out 2>/tmp/texts.err || fail "texts of $1: $(cat /tmp/texts.err)"
  grep -q 'noirasseT#' /tmp/texts.out && fail "marked text left in $1: $(grep -m3 'noirasseT#' /tmp/texts.out)"
  grep -qP '\ten_US:[A-Z]' /tmp/texts.out || fail "no English text for $1: $(head -3 /tmp/texts.out)"
  [[ $(stat -c %a "$1") == 640 ]] || fail "mode of $1: $(stat -c %a "$1")"
}

# pre-env-check and config-migrate on one node file share its job folder.
uuid=6f1c2a4e-0c1d-11ef-9a7b-0242ac120002
printf '{"report_uuid": "%s", "task_type": "system_upgrade", "dst": false}' "$uuid" >/tmp/node.json
run pre-ec 0 pre-env-check -er /tmp/node.json
check_report "$reports/$uuid/pre_env_check-$uuid.json"
run cm 0 config-migrate -er /tmp/node.json -tp dst
check_report "$reports/$uuid/config-migrate-$uuid.json"
# -tp dst reaches the checks: the migration's detail check reports the destination side.
migration=7a2d3b5f-0c1d-11ef-9a7b-0242ac120002
printf '{"report_uuid": "%s", "task_type": "config_migrate", "task_id": "t1"}' "$migration" >/tmp/migration.json
for side in dst src; do
  run "cm-$side" 0 config-migrate -er /tmp/migration.json -tp "$side"
  python3 - "$reports/$migration/config-migrate-$migration.json" "$side" <<'PY' || fail "config-migrate -tp $side: $(cat "$reports/$migration/config-migrate-$migration.json")"
import json, sys
names = [d["actor_name"] for d in json.load(open(sys.argv[1]))["detail"]]
want = "CheckConfMigrateDstDetailActor" if sys.argv[2] == "dst" else "CheckConfMigrateSrcDetailActor"
assert want in names, names
PY
done
[[ $(stat -c %a "$reports/$uuid") == 750 ]] || fail "mode of the job folder: $(stat -c %a "$reports/$uuid")"

# Node files that are refused: a clear message, nothing written.
before=$(find "$out" | sort)
printf 'not json' >/tmp/bad1.json
printf '{"task_type": "system_upgrade"}' >/tmp/bad2.json
printf '{"report_uuid": "../x", "task_type": "system_upgrade"}' >/tmp/bad3.json
run bad1 1 pre-env-check -er /tmp/bad1.json
grep -q "node data /tmp/bad1.json is not valid JSON" /tmp/bad1.out || fail "bad1: $(cat /tmp/bad1.out)"
run bad2 1 pre-env-check -er /tmp/bad2.json
grep -q "node data /tmp/bad2.json has no report_uuid" /tmp/bad2.out || fail "bad2: $(cat /tmp/bad2.out)"
run bad3 1 config-migrate -er /tmp/bad3.json -tp dst
grep -q "invalid job id: ../x" /tmp/bad3.out || fail "bad3: $(cat /tmp/bad3.out)"
[[ $(find "$out" | sort) == "$before" ]] || fail "refused node files wrote: $(find "$out" | sort)"
grep -q "running actor:" <(grep -A0 "pre-env-check -er /tmp/bad" "$log") && fail "a check ran for a refused node"

# Without bzip2 and tar only env-check (and post-ec) runs.
rm -f "$(command -v bzip2)" "$(command -v tar)"
run env 0 env-check -t system_upgrade
jobs=("$reports"/*/env_check-*.json)
[[ ${#jobs[@]} == 1 ]] || fail "env-check reports: ${jobs[*]}"
job=$(basename "$(dirname "${jobs[0]}")")
[[ $job =~ ^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$ ]] || fail "job id $job"
check_report "$reports/$job/env_check-$job.json"
run post-ec 0 post-ec
[[ $(ls "$reports"/*/env_check-*.json | wc -l) == 2 ]] || fail "post-ec wrote no second report"
# Without -t the console names the task that ran and the one before the upgrade; with it, not.
hint="] - env-check without -t runs the task system_upgrade: the checks of a host after its upgrade; before the upgrade run: Velantrimox-upgrade-check env-check -t pre_system_upgrade"
grep -qF -- "$hint" /tmp/post-ec.out || fail "post-ec: no line naming the task: $(cat /tmp/post-ec.out)"
grep -qF -- "env-check without -t" /tmp/env.out && fail "env-check -t system_upgrade: the line of a run without -t"
run pre-no-tools 1 pre-env-check -er /tmp/node.json
grep -q 'No such command "bzip2" exists in' /tmp/pre-no-tools.out || fail "pre-no-tools: $(cat /tmp/pre-no-tools.out)"

# Every key an actor asked for had its text, and the report's closing line reached the console.
grep -E 'language cannot be switched|could not find in the file' "$log" &&
  fail "language errors in the log: $(grep -cE 'language cannot be switched|could not find in the file' "$log")"
grep -qE "\] - verdict: (passed|failed); [0-9]+ checks, [0-9]+ passed, [0-9]+ failed.*; report $reports/$job/env_check-$job.json\$" \
  /tmp/env.out || fail "env-check verdict line: $(tail -3 /tmp/env.out)"

umount "$out"
exit $((failures > 0))
