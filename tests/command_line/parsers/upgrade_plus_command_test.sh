#!/usr/bin/env bash
# Velantrimox-upgrade-plus as installed, on the road host of demo/sample.py laid into the sandbox:
# what each stage refuses before anything changes (an unknown source type, a workspace that names
# "/", a system folder or the store, a missing check result or one swapped with the requirement
# list), a repeated pre-upgrade that starts from an empty workspace, a second stage while the
# backup runs (refused, naming it), and SIGINT during the backup (the copy ended, status 130, the
# stage log 0440, the next run goes through); a check result without its summary or job_id, and a
# pev.conf key, section or value that no stage reads, each refused before anything changes; a stage
# log that cannot be opened, named as such in the verdict.
# Real rpm, rsync (as Velantrimox_rsync); fakes: a Velantrimox_rsync that blocks, for the interrupt.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
prog=$build/src/programs/Velantrimox-upgrade-plus

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$top/tests/support/in_sandbox.sh"
  require_root_and_built upgrade_plus_command_test "$prog"
  sample=$(/usr/bin/python3 "$top/demo/sample.py" "$build/demo-sample") || exit 1
  stage=$(mktemp -d "$build/upgrade-plus-stage.XXXXXX")
  trap 'rm -rf -- "$stage"' EXIT
  DESTDIR=$stage cmake --install "$build" >/dev/null || exit 1
  # The road host brings its own stage configuration: the installed sample would replace it.
  rm -f -- "$stage/etc/pev/pev.conf"
  rerun_in_sandbox --sample-host --tree "$sample/road-host" --tree "$stage" -- "$sample"
  exit
fi

# ---------------------------------------------------------------- inside the sandbox
sample=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
log=/var/log/pev.log
mode_of() { stat -c %a "$1"; }
conf_workspace=$(sed -n 's/^workspace *= *//p' /etc/pev/pev.conf)
store=$(sed -n 's/^store_path *= *//p' /etc/pev/pev.conf)
mkdir -p "$store"
"$top/demo/keep_backup_small.sh" "$conf_workspace" "$store"
cp /etc/pev/pev.conf /tmp/pev.conf.road

# run NAME WANT ARG...: the program; its output in /tmp/NAME.out, the stage log's new lines in
# /tmp/NAME.log.
run() {
  local name=$1 want=$2 status=0 before=0
  shift 2
  [[ -f $log ]] && before=$(wc -l <"$log")
  Velantrimox-upgrade-plus "$@" >"/tmp/$name.out" 2>&1 </dev/null || status=$?
  tail -n +"$((before + 1))" "$log" >"/tmp/$name.log" 2>/dev/null || : >"/tmp/$name.log"
  if [[ $status != "$want" ]]; then
    fail "$name: status $status, expected $want"
    tail -n 20 "/tmp/$name.out" >&2
  fi
}
expect_in() { grep -qF -- "$2" "$1" || fail "no '$2' in $1"; }
# last_is FILE TEXT: the last line of FILE begins with TEXT (every stage ends with its verdict).
last_is() { [[ $(tail -n 1 "$1") == "$2"* ]] || fail "the last line of $1 is '$(tail -n 1 "$1")', not '$2...'"; }
# error_line FILE TEXT: an ERROR line of the stage log whose message is TEXT.
error_line() { grep -qE -- "ERROR.* - $2\$" "$1" || fail "no ERROR line '$2' in $1"; }
# A workspace with something in it, to see that a refused stage leaves it alone.
seed() {
  mkdir -p "$1/old-tree/etc"
  echo earlier >"$1/old-tree/etc/marker"
}
untouched() { [[ -f $1/old-tree/etc/marker ]] || fail "$2: the workspace $1 was changed"; }

# ---- an unknown source type: nothing read or changed, status 1, the log 0440
seed "$conf_workspace"
while IFS='|' read -r name words; do
  eval "argv=($words)"
  run "$name" 1 "${argv[@]}"
  error_line "/tmp/$name.log" "the src os type is illegal"
  # The closing line lists the types the stage takes.
  last_is "/tmp/$name.out" "${argv[0]} failed: the source type "
  expect_in "/tmp/$name.out" "is not one this stage knows (nothing was changed); run Velantrimox-upgrade-plus ${argv[0]} with OTHERS, CENTOS6"
  [[ $(mode_of $log) == 440 ]] || fail "$name: the stage log is $(mode_of $log)"
  untouched "$conf_workspace" "$name"
done <<'CASES'
pre-upgrade-lower|pre-upgrade /nowhere/check_result.json /nowhere/rpm_dep.txt others
pre-upgrade-empty|pre-upgrade /nowhere/check_result.json /nowhere/rpm_dep.txt ""
pre-rollback-ubuntu|pre-rollback UBUNTU
upgrade-unknown|upgrade SUSE12
CASES
[[ ! -e /nowhere ]] || fail "an unknown type read or made /nowhere"

# ---- backup judges its arguments before the store is touched: an unknown type, a swapped pair
seed "$store"
printf 'backup-complete 1\n' >"$store/.backup-complete"
find "$store" -printf '%p %s %T@\n' | sort >/tmp/store-before
while IFS='|' read -r name last words; do
  eval "argv=($words)"
  run "$name" 1 "${argv[@]}"
  last_is "/tmp/$name.out" "$last"
  find "$store" -printf '%p %s %T@\n' | sort | diff -u /tmp/store-before - >&2 || fail "$name: the store changed"
  no_line=$(grep -c 'start to' "/tmp/$name.log")
  [[ $no_line == 0 ]] || fail "$name: the backup began"
done <<'CASES'
backup-foo|backup failed: the source type 'FOO' is not one this stage knows (nothing was changed); run Velantrimox-upgrade-plus backup with OTHERS, CENTOS6, SUSE11 or UBUNTU|backup FOO /tmp/target
backup-centos7|backup failed: the source type 'CENTOS7' is not one this stage knows (nothing was changed)|backup CENTOS7 /tmp/target
backup-swapped|backup failed: the arguments look swapped (source type '/tmp/target', workspace 'OTHERS'), nothing was changed; run Velantrimox-upgrade-plus backup SRC_OS_TYPE WORKSPACE|backup /tmp/target OTHERS
backup-type-twice|backup failed: the arguments look swapped (source type 'UBUNTU', workspace 'OTHERS')|backup UBUNTU OTHERS
CASES
rm -f "$store/.backup-complete"

# ---- refused before anything changes: a missing check result, a workspace that names "/", a
# system folder, the store or a folder above it
run missing-check 1 pre-upgrade /nowhere/check_result.json /nowhere/rpm_dep.txt OTHERS
expect_in /tmp/missing-check.out "Abnormal exit, error:"
expect_in /tmp/missing-check.out "/nowhere/check_result.json"
last_is /tmp/missing-check.out "pre-upgrade failed: it stopped at the error above (also in $log); mend its cause and run pre-upgrade again"
[[ $(mode_of $log) == 640 ]] || fail "missing-check: a stage that raised left the log $(mode_of $log)"
untouched "$conf_workspace" missing-check
echo '{"summary": {"job_id": "job-none", "result": "success"}}' >/tmp/check_result.json
: >/tmp/rpm_dep.txt
# The two files swapped: the file given as the check result is named, with the order of the
# arguments, before the stage reads or changes anything else.
printf 'bash\nglibc\n' >/tmp/rpm_dep-swapped.txt
run swapped 1 pre-upgrade /tmp/rpm_dep-swapped.txt /tmp/check_result.json OTHERS
expect_in /tmp/swapped.out "Abnormal exit, error: check result /tmp/rpm_dep-swapped.txt is not valid JSON: Expecting value: line 1 column 1 (char 0); pre-upgrade takes CHECK_RESULT RPM_DEP SRC_OS_TYPE, in this order"
last_is /tmp/swapped.out "pre-upgrade failed: it stopped at the error above"
untouched "$conf_workspace" swapped
# ---- a check result whose verdict is not "success": refused before anything changes (the boot
# entry of an earlier pre-upgrade kept, the workspace and the store as they were, nothing
# downloaded), naming the file, its verdict and its findings
seed "$conf_workspace"
mkdir -p "$conf_workspace/pev-upgrade" "$conf_workspace/opt/pev"
printf 'title upgrade\nkernel /boot/vmlinuz-vxnew\n' >"$conf_workspace/opt/pev/upgrade_boot_entry"
seed "$store"
printf 'backup-complete 1\nfinished=2026-01-02T03:04:05Z\n' >"$store/.backup-complete"
[[ -e /usr/sbin/grubby ]] && mv /usr/sbin/grubby /tmp/grubby.away
printf '#!/bin/sh\necho "$*" >>/tmp/grubby.calls\n' >/usr/sbin/grubby
chmod 755 /usr/sbin/grubby
rm -f /tmp/grubby.calls
printf '{"summary": {"job_id": "job-f", "result": "failed"}, "error_information": [{"src_pkg": "a", "level": 3}, {"src_pkg": "b", "level": 3}, {"src_pkg": "c", "level": 1}], "dest_pkg_url": ["http://127.0.0.1:9/never.rpm"]}\n' \
  >/tmp/check_result-failed.json
trees() { find "$conf_workspace" "$store" /boot -printf '%p %s %T@\n' 2>/dev/null | sort; }
trees >/tmp/before-failed-check
run failed-check 1 pre-upgrade /tmp/check_result-failed.json /tmp/rpm_dep.txt OTHERS
cause='the check result /tmp/check_result-failed.json has the verdict "failed" (summary.result) and 3 findings in error_information (2 high): pre-upgrade takes only a check result whose verdict is "success"'
grep -F "upgrade check result failed, please check. Cause: $cause; nothing was changed" /tmp/failed-check.log | grep -q ERROR ||
  fail "failed-check: no ERROR line naming the check result: $(cat /tmp/failed-check.log)"
error_line /tmp/failed-check.log "pre upgrade failed"
last_is /tmp/failed-check.out "pre-upgrade failed: $cause; nothing was changed: mend what its findings name, check the host again with Velantrimox-upgrade-check upgrade-check and run pre-upgrade with the new check result"
trees | diff -u /tmp/before-failed-check - >&2 || fail "failed-check: the workspace, the store or /boot changed"
[[ ! -e /tmp/grubby.calls ]] || fail "failed-check: grubby was asked: $(cat /tmp/grubby.calls)"
grep -qiE 'target os|download|backup' /tmp/failed-check.log && fail "failed-check: a step began: $(cat /tmp/failed-check.log)"
# A check result without its summary or job_id: the target system check's own text comes first,
# before the verdict, and still before anything changes.
while IFS='|' read -r name json text cause; do
  printf '%s\n' "$json" >"/tmp/check_result-$name.json"
  run "$name" 1 pre-upgrade "/tmp/check_result-$name.json" /tmp/rpm_dep.txt OTHERS
  error_line "/tmp/$name.log" "$text"
  grep -q "upgrade check result failed" "/tmp/$name.log" && fail "$name: the verdict answered first"
  last_is "/tmp/$name.out" "pre-upgrade failed: $text: the check result /tmp/check_result-$name.json $cause; nothing was changed: check the host again with Velantrimox-upgrade-check upgrade-check and run pre-upgrade with the new check result"
  trees | diff -u /tmp/before-failed-check - >&2 || fail "$name: the workspace, the store or /boot changed"
  [[ ! -e /tmp/grubby.calls ]] || fail "$name: grubby was asked: $(cat /tmp/grubby.calls)"
done <<'CASES'
empty-summary|{"summary": {}}|check result data is illegal|has no summary, or an empty one
empty-job|{"summary": {"job_id": "", "result": "success"}}|there is no job_id key in check result|has no job_id in its summary
CASES
rm -f /usr/sbin/grubby "$store/.backup-complete"
[[ -e /tmp/grubby.away ]] && mv /tmp/grubby.away /usr/sbin/grubby
rm -rf "${conf_workspace:?}/pev-upgrade" "${conf_workspace:?}/opt"

mkdir -p /usr/local/vx-ws
seed /usr/local/vx-ws
seed "$store"
for workspace in / /usr /usr/local/vx-ws /etc/pev "$store" "$(dirname "$store")"; do
  sed "s|^workspace *=.*|workspace = $workspace|" /tmp/pev.conf.road >/etc/pev/pev.conf
  name=guard-${workspace//\//_}
  run "$name" 1 pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
  expect_in "/tmp/$name.out" "Abnormal exit, error:"
  expect_in "/tmp/$name.out" "$workspace"
  last_is "/tmp/$name.out" "pre-upgrade failed: it stopped at the error above"
done
untouched /usr/local/vx-ws guard
untouched "$store" guard
[[ -d /usr/bin && -d /etc/pev ]] || fail "guard: a system folder was removed"
cp /tmp/pev.conf.road /etc/pev/pev.conf

# ---- a workspace holding files but no pev-upgrade folder is no earlier workspace: refused, kept
run foreign-workspace 1 pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
expect_in /tmp/foreign-workspace.out "the workspace $conf_workspace is refused, it holds files but no pev-upgrade folder"
last_is /tmp/foreign-workspace.out "pre-upgrade failed: it stopped at the error above"

# ---- a pev.conf line the reader refuses: its line, then the stage's verdict; help still works
printf 'garbage\n' >>/etc/pev/pev.conf
run broken-conf 1 pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
expect_in /tmp/broken-conf.out "wrong config in /etc/pev/pev.conf: line "
last_is /tmp/broken-conf.out "pre-upgrade failed: "
run broken-conf-help 0 -h
expect_in /tmp/broken-conf-help.out "usage: Velantrimox-upgrade-plus"
cp /tmp/pev.conf.road /etc/pev/pev.conf
untouched "$conf_workspace" broken-conf

# ---- a stage log that cannot be opened (its folder gone): its error, then a verdict that names it
# and not the configuration
[[ -e $log ]] && mv "$log" /tmp/pev.log.kept
ln -s /nonexistent/pev.log "$log"
run no-log 1 pre-rollback OTHERS
expect_in /tmp/no-log.out "Abnormal exit, error: "
last_is /tmp/no-log.out "pre-rollback failed: the stage log $log cannot be opened (the line above); nothing was changed"
rm -f "$log"
[[ -e /tmp/pev.log.kept ]] && mv /tmp/pev.log.kept "$log"
untouched "$conf_workspace" foreign-workspace

# ---- a repeated pre-upgrade starts from an empty workspace (here the target check then fails:
# the job has no repository metadata)
mkdir -p "$conf_workspace/pev-upgrade/rpms"
run repeat 1 pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
error_line /tmp/repeat.log "pre upgrade failed"
last_is /tmp/repeat.out "pre-upgrade failed: the reason is in the lines above and in $log; "
[[ $(cd "$conf_workspace" && find . | sort | tr '\n' ' ') == ". ./pev-upgrade ./pev-upgrade/rpms " ]] ||
  fail "repeat: the workspace holds $(cd "$conf_workspace" && find . | sort | tr '\n' ' ')"
[[ $(mode_of $log) == 440 ]] || fail "repeat: the stage log is $(mode_of $log)"

# ---- SIGINT during the backup ends the copy, exits 130, leaves the log 0440; the next run goes
# through
# (the store now holds an earlier backup of this stage: its copy of pev.conf naming it)
rm -rf "${store:?}/old-tree"
mkdir -p "$store/etc/pev" && cp /etc/pev/pev.conf "$store/etc/pev/"
real_rsync=$(readlink -f /usr/bin/Velantrimox_rsync)
rm /usr/bin/Velantrimox_rsync
printf '#!/bin/sh\necho $$ >/tmp/rsync.pid\nexec sleep 600\n' >/usr/bin/Velantrimox_rsync
chmod 755 /usr/bin/Velantrimox_rsync
rm -f /tmp/rsync.pid
set -m
Velantrimox-upgrade-plus backup OTHERS /tmp/target >/tmp/interrupt.out 2>&1 </dev/null &
pid=$!
set +m
for ((i = 0; i < 1200; i++)); do
  [[ -s /tmp/rsync.pid ]] && break
  sleep 0.05
done
[[ -s /tmp/rsync.pid ]] || fail "interrupt: the copy never started"
[[ $(mode_of $log) == 640 ]] || fail "interrupt: the stage log is $(mode_of $log) during the backup"
# one stage at a time: a second one is refused while the backup runs, naming it
for second in "backup OTHERS /tmp/target" "pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS"; do
  # shellcheck disable=SC2086
  run second 1 $second
  expect_in /tmp/second.out "Velantrimox-upgrade-plus is already running (process $pid, stage backup)"
  last_is /tmp/second.out "${second%% *} failed: another stage holds /opt/pev/pev.lock; this one did not start"
done
# the lock file removed under the backup: a second stage is refused all the same
rm /opt/pev/pev.lock
run second-unlinked 1 backup OTHERS /tmp/target
expect_in /tmp/second-unlinked.out "Velantrimox-upgrade-plus is already running (holder unknown)"
last_is /tmp/second-unlinked.out "backup failed: another stage holds /opt/pev/pev.lock; this one did not start"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[[ $status == 130 ]] || { fail "interrupt: status $status, expected 130"; tail -5 /tmp/interrupt.out >&2; }
[[ $(tail -n 2 /tmp/interrupt.out | head -n 1) == *"interrupted by SIGINT" ]] || fail "interrupt: no closing line"
last_is /tmp/interrupt.out "backup unfinished: the store $store holds no whole backup now (the backup into it did not finish); run the backup again: Velantrimox-upgrade-plus backup OTHERS /tmp/target"
[[ ! -e $store/.backup-complete ]] || fail "interrupt: the store keeps a completion record"
if [[ -s /tmp/rsync.pid ]] && kill -0 "$(cat /tmp/rsync.pid)" 2>/dev/null; then
  fail "interrupt: the copy is still running"
fi
[[ $(mode_of $log) == 440 ]] || fail "interrupt: the stage log is $(mode_of $log) after SIGINT"
# ---- the stages that rely on a whole backup refuse the unfinished store, changing nothing
listing() { find "$store" /boot /etc/default -printf '%p %s %T@\n' 2>/dev/null | sort; }
# (a workspace as a pre-upgrade leaves it, so that upgrade reaches the store)
mkdir -p "$conf_workspace/pev-upgrade" "$conf_workspace/lib/modules/6.1.0-vxnew"
printf 'pre-upgrade-complete 1\n' >"$conf_workspace/.pre-upgrade-complete"
(. "$top/tests/support/in_sandbox.sh" && lay_host_record / "$conf_workspace" packages) || fail "no record of the host"
listing >/tmp/before-refusals
for stage in pre-rollback upgrade; do
  run "no-backup-$stage" 1 "$stage" OTHERS
  error_line "/tmp/no-backup-$stage.log" "the store $store holds no whole backup: no backup finished there \\(its completion record .backup-complete is missing\\), so nothing was changed; run the backup again"
  last_is "/tmp/no-backup-$stage.out" "$stage failed: the store $store holds no whole backup: no backup finished there (its completion record .backup-complete is missing), so nothing was changed; run the backup again"
done
listing | diff -u /tmp/before-refusals - >&2 || fail "no-backup: a refused stage changed the store or /boot"
[[ -z $(find "$conf_workspace" -mindepth 1 ! -path "$conf_workspace/pev-upgrade*" ! -path "$conf_workspace/lib" ! -path "$conf_workspace/lib/modules*" ! -path "$conf_workspace/old-tree*" ! -name .pre-upgrade-complete ! -name .pev_host_record) ]] ||
  fail "no-backup: the refused upgrade changed the workspace"
rm -rf "${conf_workspace:?}/lib" "${conf_workspace:?}/.pre-upgrade-complete" "${conf_workspace:?}/.pev_host_record"
ln -sf "$real_rsync" /usr/bin/Velantrimox_rsync
run backup-again 0 backup OTHERS /tmp/target
expect_in /tmp/backup-again.log "complete backup stage"
last_is /tmp/backup-again.out "backup done: the host is saved in $store; next: Velantrimox-upgrade-plus pre-upgrade CHECK_RESULT RPM_DEP OTHERS"
[[ -f $store/etc/pev/pev.conf && -f $store/var/lib/rpm/rpmdb.sqlite ]] || fail "backup-again: the store lacks the host"
[[ $(head -n 1 "$store/.backup-complete" 2>/dev/null) == "backup-complete 1" ]] || fail "backup-again: no completion record"
grep -qx 'source=OTHERS' "$store/.backup-complete" || fail "backup-again: the record does not name OTHERS"
[[ $(mode_of $log) == 440 ]] || fail "backup-again: the stage log is $(mode_of $log)"

# ---- mistakes in pev.conf over that whole backup: refused before the store is touched, so it
# keeps its entries and its completion record, and the closing line says so
finished=$(sed -n 's/^finished=//p' "$store/.backup-complete")
find "$store" -printf '%p %s %T@\n' | sort >/tmp/store-whole
kept="nothing was changed; the store $store still holds the whole backup of $finished; mend the cause and run backup again"
while IFS='|' read -r name edit cause closing; do
  sed "$edit" /tmp/pev.conf.road >/etc/pev/pev.conf
  run "$name" 1 backup OTHERS /tmp/target
  expect_in "/tmp/$name.log" "$cause"
  last_is "/tmp/$name.out" "backup failed: the reason is in the lines above and in $log; ${closing:-$kept}"
  grep -q "not a whole backup" "/tmp/$name.out" && fail "$name: says the store is no whole backup"
  find "$store" -printf '%p %s %T@\n' | sort | diff -u /tmp/store-whole - >&2 || fail "$name: the store changed"
done <<'CASES'
exclude-missing|s#^exclude_dir *= *\(.*\)$#exclude_dir = \1;/nonexistent-dir#|exclude dir /nonexistent-dir error: /etc/pev/pev.conf: [backup] exclude_dir = |
no-usr|s#^backup_dir *=.*#backup_dir = /etc;/boot;/var;/opt#|default dir /usr not in back up dirs: /etc/pev/pev.conf: [backup] backup_dir = /etc;/boot;/var;/opt does not name /usr: the folders saved must include /usr, /etc, /boot, /var, /opt, /bin, /sbin, /lib and /lib64 (each of them that is no link on this host)|
no-store|s#^store_path *=.*#store_path = /nonexistent-store#|store path is not exist or illegal: /etc/pev/pev.conf: [backup] store_path = /nonexistent-store does not exist: the store must be an existing absolute folder|nothing was changed; mend the cause and run backup again
CASES
cp /tmp/pev.conf.road /etc/pev/pev.conf

# ---- a key, section or value of pev.conf that no stage reads (it would read as absent): every
# stage that changes the host refuses it before it starts, naming the line and what was meant;
# the store keeps its whole backup, the workspace and the stage log are as they were
find "$conf_workspace" -printf '%p %s %T@\n' | sort >/tmp/workspace-whole
cp "$log" /tmp/log-whole
while IFS='|' read -r name edit fault; do
  sed "$edit" /tmp/pev.conf.road >/etc/pev/pev.conf
  cmp -s /etc/pev/pev.conf /tmp/pev.conf.road && fail "$name: the edit changed nothing"
  for argv in "backup OTHERS /tmp/target" "pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS" "upgrade OTHERS" "pre-rollback OTHERS"; do
    stage=${argv%% *}
    # shellcheck disable=SC2086
    run "$name-$stage" 1 $argv
    expect_in "/tmp/$name-$stage.out" "Abnormal exit, error: wrong config in /etc/pev/pev.conf: $fault"
    last_is "/tmp/$name-$stage.out" "$stage failed: /etc/pev/pev.conf names a key, section or value that no stage reads (the line above); nothing was changed: mend the file and run $stage again"
    find "$store" -printf '%p %s %T@\n' | sort | diff -u /tmp/store-whole - >&2 || fail "$name-$stage: the store changed"
    find "$conf_workspace" -printf '%p %s %T@\n' | sort | diff -u /tmp/workspace-whole - >&2 || fail "$name-$stage: the workspace changed"
    cmp -s "$log" /tmp/log-whole || fail "$name-$stage: the stage log changed"
  done
done <<'CASES'
exclud_dir|s#^exclude_dir *=#exclud_dir = /srv#|line 8: exclud_dir: no such key in [backup]; did you mean exclude_dir?
backup_dirs|s#^backup_dir *=#backup_dirs =#|line 7: backup_dirs: no such key in [backup]; did you mean backup_dir?
worksapce|s#^workspace *=#worksapce =#|line 2: worksapce: no such key in [workspace]; did you mean workspace?
bakup|s#^\[backup\]#[bakup]#|line 5: [bakup]: no such section; did you mean [backup]?
lgo|s#^\[log\]#[lgo]#|line 10: [lgo]: no such section; did you mean [log]?
percent|s#^store_path *= *\(.*\)$#store_path = \1%#|line 6: store_path: '%' must be followed by '%' or '(', found: '%'
CASES
cp /tmp/pev.conf.road /etc/pev/pev.conf

# ---- the installed sample of pev.conf: commented, and every stage names the setting it lacks
cmp -s "$top/data/pev/pev.conf" /usr/lib/Velantrimox-upgrade/pev/pev.conf || fail "no sample pev.conf beside the data"
cp /usr/lib/Velantrimox-upgrade/pev/pev.conf /etc/pev/pev.conf
run sample-conf 1 pre-upgrade /tmp/check_result.json /tmp/rpm_dep.txt OTHERS
expect_in /tmp/sample-conf.log "workspace can't be null"
last_is /tmp/sample-conf.out "pre-upgrade failed: "
cp /tmp/pev.conf.road /etc/pev/pev.conf

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "upgrade_plus_command_test: all passed"
