#!/usr/bin/env bash
# The standalone command's road as the README's section "The standalone upgrade command" shows
# it, on the sample CentOS 7 host of tests/kiv/uplift_sample.sh in a small root
# (tests/kiv/uplift_root.sh) inside a disposable copy of this machine: the commented kiv.conf as
# cmake --install lays it (and keeps on a second install), a run without root, then every command
# of the section in its order, as shown. The first check meets the fresh host (no store_path, no
# version file): it fails naming both, with the report written; the operator's edits that the
# section asks for follow, and from there each command is checked for its status, its closing
# line, the paths it names and what it left there. Then the retry: a pre-upgrade whose upgrade
# script fails names its step and the retry command, and that command resumes from it. Last the
# mistakes an operator makes (a kiv.conf line the reader refuses, a misspelt key or section, an
# unknown check level, a rollback that is not needed, rescue on an empty folder, rescue from a
# store cut short, also behind a link of the root), each naming its cause, then the rollback of
# the upgraded host, and remove and swap with nothing to do, each ending with what it did. remove
# is on the road too: alone it cannot compare the tags el7 and qz1 and names --exclude, which the
# section shows and which then erases.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$top/tests/support/in_sandbox.sh"
. "$top/tests/kiv/uplift_sample.sh"

if [[ -z ${VX_SANDBOX:-} ]]; then
  uplift_sample_host standalone_road_sandbox_test || exit $?
  rerun_in_sandbox --tree "$uplift_work/host" --ro "$uplift_work" --env VX_UPLIFT_WORK="$uplift_work"
  exit $?
fi

# ---------------------------------------------------------------- inside the sandbox
use_shell_checks
work=$VX_UPLIFT_WORK
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
R=/tmp/kiv-road
small_root=$top/tests/support/small_root.sh
. "$top/tests/kiv/uplift_root.sh"
lay_uplift_root "$R" "$work" || { fail "small root"; end_checks; }
# The environment check that records the resource facts runs there too.
"$small_root" lay "$R" --libs /usr/bin/Velantrimox-upgrade-check >/tmp/lay.out 2>&1 || { cat /tmp/lay.out >&2; fail "libraries"; }
mount --rbind /sys "$R/sys" || { fail "/sys"; end_checks; }

# run NAME COMMAND...: COMMAND in the root, every question answered "n" (or $answer); its output
# (standard output and error) in /tmp/NAME.out, its status in $status.
run() {
  local name=$1
  shift
  yes "${answer:-n}" | "$small_root" enter "$R" /usr/bin/env PATH="$PATH" "$@" >"/tmp/$name.out" 2>&1
  status=${PIPESTATUS[1]}
}
# said NAME TEXT: the output of NAME holds the line that ends with TEXT (after the logger's prefix).
said() { grep -qF -- "$2" "/tmp/$1.out" || fail "$1 did not say: $2
$(tail -n 15 "/tmp/$1.out")"; }
# verdict NAME REGEX: the last line of NAME's output (after the logger's prefix) matches REGEX.
verdict() {
  tail -n 1 "/tmp/$1.out" | grep -qE -- "\] - $2" || fail "$1: the last line is not its verdict /$2/: $(tail -n 3 "/tmp/$1.out")"
}
# item REPORT TITLE RESULT: the report file holds the item TITLE with RESULT.
item() {
  grep -A50 -xF "Title: $2" "$R$1" | grep -m1 '^Result: ' | grep -qx "Result: $3" ||
    fail "$1: no item '$2' with result $3: $(cat "$R$1" 2>/dev/null)"
}
installed() { rpm --root "$R" -qa --qf '%{name}-%{version}-%{release}\n' | sort | tr '\n' ' '; }

# ---- the installed configuration: the commented sample, kept when the operator has one
cmp -s "$top/data/kiv/kiv.conf" "$R/etc/kiv/kiv.conf" || fail "/etc/kiv/kiv.conf is not the sample"
cmp -s "$top/data/kiv/kiv.conf" "$R/usr/lib/Velantrimox-upgrade/kiv/kiv.conf" || fail "no sample beside the data"
expect_eq "$(stat -c %a "$R/etc/kiv/kiv.conf")" 600 "mode of the installed kiv.conf"

# ---- not root: one line, nothing written
run bootstrap true
before=$(find "$R/opt/kiv" "$R/var/log" | sort)
chroot --userspec=65534:65534 "$R" /usr/bin/Velantrimox-upgrade check </dev/null >/tmp/not-root.out 2>&1
expect_eq "$?" 1 "status without root"
expect_eq "$(cat /tmp/not-root.out)" "run this program as root: Velantrimox-upgrade changes the system and writes below /opt/kiv, /boot and /var/log" \
  "the line without root"
expect_eq "$(find "$R/opt/kiv" "$R/var/log" | sort)" "$before" "what a run without root left"

# ---- the section's commands, in order
readme_commands() {
  python3 - "$top/README.md" <<'PY'
import sys
text = open(sys.argv[1]).read()
section = text.split("\n## The standalone upgrade command\n", 1)[1].split("\n## ", 1)[0]
for line in section.splitlines():
    if line.startswith("    ") and line.strip().startswith(("Velantrimox-", "echo ")):
        print(line.strip())
PY
}
mapfile -t commands < <(readme_commands)
words() { for c in "$@"; do set -- $c; echo "$1 ${2:-}"; done | tr '\n' ' '; }
# shellcheck disable=SC2046 # one word pair per command
expect_eq "$(words "${commands[@]}")" "echo '{\"report_uuid\": Velantrimox-upgrade-check pre-env-check Velantrimox-upgrade check Velantrimox-upgrade backup Velantrimox-upgrade pre-upgrade Velantrimox-upgrade remove " \
  "the section's commands"
report=/var/log/kiv-preupgrade.txt
n=0
for command in "${commands[@]}"; do
  n=$((n + 1))
  out=road-$n
  run "$out" /bin/sh -c "$command"
  case $command in
    "echo '{"*) expect_eq "$status" 0 "status of: $command" ;;
    *" pre-env-check "*)
      expect_eq "$status" 0 "status of the environment check"
      said "$out" "report /opt/Velantrimox-upgrade/output/upgrade-check/kiv-resources/pre_env_check-kiv-resources.json"
      for fact in boot_avail_space root_avail_space memory_avail; do
        grep -qE "^$fact=[0-9]+$" "$R/opt/kiv/check_result" || fail "no $fact fact: $(cat "$R/opt/kiv/check_result")"
      done
      status=0  # its own verdict is not the road's
      ;;
    *" check")
      if [[ ! -e $R/etc/centos-latest ]]; then
        # The fresh host: the store and the version file are missing, and the check says so.
        expect_eq "$status" 1 "status of the first check"
        said "$out" "failed to find backup store path"
        said "$out" "[Check]: the version file of the running system (a rollback compares its line centoversion=V<release> with the backup's) is missing: no file at /etc/centos-latest or /etc/CentOLinux.conf; the distribution's release package installs it; without one, write that line of this host's release (for example centoversion=V7.9) into /etc/centos-latest"
        hint=$(grep -n "is missing: no file at /etc/centos-latest" "/tmp/$out.out" | cut -d: -f1)
        fixed=$(grep -n "can't find key file: os-latest" "/tmp/$out.out" | cut -d: -f1)
        [[ -n $hint && -n $fixed && $hint -lt $fixed ]] || fail "the key file's hint does not come before the fixed text"
        said "$out" "check failed: check backup space, check os release, check key file; the report $report names the reasons, the facts found are in /opt/kiv/check_result"
        item "$report" "check key file" fail
        grep -qF "no file at /etc/centos-latest" "$R$report" || fail "the report does not name the version file"
        item "$report" "check backup space" fail
        # The edits the section asks for: a store folder in store_path, the version file.
        mkdir -p "$R/kivbackup"
        sed -i 's|^store_path =$|store_path = /kivbackup|' "$R/etc/kiv/kiv.conf"
        printf 'centoversion=V7.9\n' >"$R/etc/centos-latest"
        # A second install keeps the operator's file.
        DESTDIR="$R" cmake --install "$VX_BINARY_DIR" >/tmp/install.out 2>&1 || fail "second cmake --install"
        grep -qx 'store_path = /kivbackup' "$R/etc/kiv/kiv.conf" || fail "the second install replaced kiv.conf"
        grep -qF "Kept: $R/etc/kiv/kiv.conf" /tmp/install.out || fail "the second install did not say it kept kiv.conf"
        out=road-$n-again
        run "$out" /bin/sh -c "$command"
      fi
      expect_eq "$status" 0 "status of the check"
      said "$out" "check passed: the report is $report, the facts are in /opt/kiv/check_result; next: Velantrimox-upgrade pre-upgrade"
      for title in "check boot space" "check backup space" "check root space" "check memory"; do
        item "$report" "$title" success
      done
      grep -qx 'os_release=V7.9' "$R/opt/kiv/check_result" || fail "no release fact"
      ;;
    *" backup")
      expect_eq "$status" 0 "status of the backup"
      said "$out" "backup done: the host is saved in /kivbackup, marked complete by /opt/kiv/.backup_complete_flag and the store's completion record /kivbackup/.backup-complete; a rollback restores from there"
      [[ -e $R/kivbackup/usr/share/vxclash/a && -e $R/opt/kiv/.backup_complete_flag ]] || fail "the store holds no backup"
      ;;
    *" pre-upgrade --local")
      expect_eq "$status" 0 "status of pre-upgrade --local"
      said "$out" "reboot aborted.You need reboot as soon as possbile"
      # The remove command that works for el7 and qz1, as the section's step 6 shows it.
      said "$out" "pre-upgrade done: the system is upgraded (report: /var/log/kiv-upgrade.txt); reboot (the boot entry made default switches over), then remove what is left with: Velantrimox-upgrade remove --exclude qz1"
      expect_eq "$(installed)" "$uplift_target_set" "packages after pre-upgrade --local"
      # The new release's identity, as its release package carries it.
      grep -qx 'ID="tessarion"' "$R/etc/os-release" || fail "the upgraded system's os-release: $(cat "$R/etc/os-release")"
      item /var/log/kiv-upgrade.txt "Upgrade info" success
      grep -q -- '--add-kernel|/boot/vmlinuz-upgrade|.*|--make-default|--args|"lumaro.rollback"' "$R/tmp/grubby.calls" ||
        fail "no default entry of the switch: $(cat "$R/tmp/grubby.calls" 2>/dev/null)"
      ;;
    *" remove --exclude qz1")
      # A package of the old release that nothing replaced is left.
      rpm --root "$R" -i --nodeps "$work"/source/vxold-1.0-1.el7.*.rpm >/tmp/rpm.out 2>&1 || fail "vxold: $(cat /tmp/rpm.out)"
      left="vxold-1.0-1.el7 $uplift_target_set"
      expect_eq "$(installed)" "$(tr ' ' '\n' <<<"$left" | grep -v '^$' | sort | tr '\n' ' ')" "packages before remove"
      before=$(installed)
      # Alone, remove cannot compare el7 with qz1: it erases nothing and names --exclude.
      run "$out-alone" /usr/bin/Velantrimox-upgrade remove -y
      expect_eq "$status" 1 "status of remove without --exclude"
      said "$out-alone" "can not compare the release numbers of new dist qz1 and old dist el7: the release number of a dist tag is its number behind the second \"r\" (12 of xr1r12), and neither qz1 nor el7 has one; nothing was erased. Velantrimox-upgrade remove --exclude qz1 erases instead every package whose name does not carry qz1"
      verdict "$out-alone" "remove failed: the reason is in the lines above and in /var/log/kiv.log; nothing was erased: run Velantrimox-upgrade remove --exclude qz1 to erase every package not of qz1\$"
      expect_eq "$(installed)" "$before" "packages after the refused remove"
      # As the section shows it, answered yes.
      answer=y run "$out" /bin/sh -c "$command"
      expect_eq "$status" 0 "status of $command"
      said "$out" "remove rpm vxold-1.0-1.el7.noarch"
      verdict "$out" "remove done: the packages left of the old release are erased; next: Velantrimox-upgrade swap"
      expect_eq "$(installed)" "$uplift_target_set" "packages after $command"
      ;;
    *) fail "a command of the section that this test does not know: $command" ;;
  esac
  ((status == 0)) || { tail -n 30 "$R/var/log/kiv.log" >&2; end_checks; }
done

# ---- the retry: the upgrade script fails at its package step (its dnf fails on each try); the
# closing line names that step and the command that resumes; cut while its dnf runs, its last
# line names the step, what the store holds and the same command, which then finishes from there.
printf '[kiv_retry]\nprepare_before_upgrade=0\nprior_uplift=0\nconstruct_dnf_in_system=0\nremove_conflict_rpm=0\nperform_uplift_with_dnf=1\n' \
  >"$R/opt/kiv/.kiv_retry_file"
run retry-fails env KIV_DNF=/bin/false KIV_DNF_PAUSE=0 /usr/bin/Velantrimox-upgrade pre-upgrade --retry --local
expect_eq "$status" 1 "status of the failing retry"
said retry-fails "retry from the step perform_uplift_with_dnf, the first that /opt/kiv/.kiv_retry_file does not mark done"
# (the store keeps the whole backup of the road's pre-upgrade, and the line says so)
said retry-fails "pre-upgrade stopped at the step perform_uplift_with_dnf (the lines above tell why; the store /kivbackup still holds the whole backup of $(sed -n 's/^finished=//p' "$R/kivbackup/.backup-complete")); once that is mended, resume with: Velantrimox-upgrade pre-upgrade --retry --local"
resume=$(sed -n 's/.*resume with: //p' /tmp/retry-fails.out | tail -n 1)
# A retry cut (SIGINT) while its dnf runs: after "Kiv Terminated, exit.", the step cut, what the
# store holds and the command that finishes the upgrade.
printf '#!/bin/sh\ntouch /tmp/dnf-started\nexec sleep 300\n' >"$R/tmp/slow-dnf"
chmod 755 "$R/tmp/slow-dnf"
rm -f "$R/tmp/dnf-started"
python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$small_root" enter "$R" /usr/bin/env PATH="$PATH" KIV_DNF=/tmp/slow-dnf \
  /usr/bin/Velantrimox-upgrade pre-upgrade --retry --local </dev/null >/tmp/retry-cut.out 2>&1 &
cut_pid=$!
for _ in $(seq 600); do [[ -e $R/tmp/dnf-started ]] && break; sleep 0.1; done
[[ -e $R/tmp/dnf-started ]] || fail "the cut retry's dnf did not start: $(tail -n 5 /tmp/retry-cut.out)"
kill -INT "$cut_pid"
wait "$cut_pid"
expect_eq "$?" 1 "status of the cut retry"
expect_eq "$(tail -n 2 /tmp/retry-cut.out | head -n 1 | sed 's/.*\] - //')" "Kiv Terminated, exit." "the fixed line of the cut retry"
expect_eq "$(tail -n 1 /tmp/retry-cut.out | sed 's/.*\] - //')" \
  "pre-upgrade was cut in the package upgrade (the step perform_uplift_with_dnf of /opt/kiv/perform_uplift.sh): the packages may be half upgraded; the store /kivbackup still holds the whole backup of $(sed -n 's/^finished=//p' "$R/kivbackup/.backup-complete"); finish the upgrade with: Velantrimox-upgrade pre-upgrade --retry --local" \
  "the last line of the cut retry"
# shellcheck disable=SC2086 # the closing line's words
run retry-resumes $resume
expect_eq "$status" 0 "status of the resumed retry"
said retry-resumes "retry upgrade skip prepare_before_upgrade stage"
said retry-resumes "pre-upgrade done:"
expect_eq "$(sed -n 's/^perform_uplift_with_dnf=//p' "$R/opt/kiv/.kiv_retry_file")" 0 "the package step after the resumed retry"
# With no retry file, --retry says why it cannot resume.
rm -f "$R/opt/kiv/.kiv_retry_file"
run retry-none /usr/bin/Velantrimox-upgrade pre-upgrade --retry
expect_eq "$status" 1 "status of --retry without a retry file"
said retry-none "--retry resumes an earlier pre-upgrade from its retry file /opt/kiv/.kiv_retry_file, and there is none: run pre-upgrade without --retry"
said retry-none "retry upgrade system failed"

# ---- mistakes the operator makes: each names its cause after its fixed text, and every
# sub-command's last line is its verdict.
cp "$R/etc/kiv/kiv.conf" /tmp/kiv.conf.good
# A section header without its closing "]" is named by the check itself, first.
printf '[unclosed\n' >>"$R/etc/kiv/kiv.conf"
run conf-syntax /usr/bin/Velantrimox-upgrade check
expect_eq "$status" 1 "status of a check with a broken kiv.conf"
said conf-syntax "wrong config in /etc/kiv/kiv.conf: "
said conf-syntax "; mend that line, then check again"
verdict conf-syntax "check failed: check kiv.conf[,;]"
cp /tmp/kiv.conf.good "$R/etc/kiv/kiv.conf"
# A check level the report does not know: the valid ones are named.
sed -i 's|^check_level *=.*|check_level = medium|' "$R/etc/kiv/kiv.conf"
grep -q '^check_level = medium' "$R/etc/kiv/kiv.conf" || printf '[check]\ncheck_level = medium\n' >>"$R/etc/kiv/kiv.conf"
run bad-level /usr/bin/Velantrimox-upgrade check
said bad-level "check level [medium] error: [check] check_level in /etc/kiv/kiv.conf must be high_impact or low_impact"
verdict bad-level "check failed: "
cp /tmp/kiv.conf.good "$R/etc/kiv/kiv.conf"
# Mistakes in kiv.conf's [backup] over the whole backup: refused before the store is touched, so
# the store keeps its entries and its completion record, the flag stays, and the closing line
# says so (the rollback below still takes that backup).
finished=$(sed -n 's/^finished=//p' "$R/kivbackup/.backup-complete")
store_state() { (cd "$R" && find kivbackup opt/kiv/.backup_complete_flag -printf '%p %s %T@\n' | LC_ALL=C sort); }
store_state >/tmp/store-whole
kept="backup failed: the reason is in the lines above and in /var/log/kiv.log; nothing was changed; the store /kivbackup still holds the whole backup of $finished; mend the cause and run Velantrimox-upgrade backup again"
while IFS='|' read -r name edit cause closing; do
  sed "$edit" /tmp/kiv.conf.good >"$R/etc/kiv/kiv.conf"
  run "backup-$name" /usr/bin/Velantrimox-upgrade backup
  expect_eq "$status" 1 "status of the backup with $name"
  said "backup-$name" "$cause"
  verdict "backup-$name" "$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"${closing:-$kept}")\$"
  grep -q "not a complete backup" "/tmp/backup-$name.out" && fail "backup-$name: says the store is no complete backup"
  expect_eq "$(store_state)" "$(cat /tmp/store-whole)" "the store and the flag after the backup with $name"
done <<'CASES'
exclude-missing|s#^exclude_dir *=.*#exclude_dir = /nonexistent-dir#|exclude dir /nonexistent-dir error: /etc/kiv/kiv.conf: [backup] exclude_dir = /nonexistent-dir names /nonexistent-dir, which does not exist: each folder left out must be an existing absolute path|
no-run|s#^backup_dir *=.*#backup_dir = /usr;/etc;/boot;/var#|default dir /run not in back up dirs: /etc/kiv/kiv.conf: [backup] backup_dir = /usr;/etc;/boot;/var does not name /run: the folders saved must include /usr, /etc, /boot, /var and /run|
commas|s#^backup_dir *=.*#backup_dir = /usr,/etc,/boot,/var,/run#|back up dir /usr,/etc,/boot,/var,/run error: /etc/kiv/kiv.conf: [backup] backup_dir = /usr,/etc,/boot,/var,/run names /usr,/etc,/boot,/var,/run, which does not exist: each folder saved must be an existing absolute path (the folders are joined with ";", not ",")|
no-store|s#^store_path *=.*#store_path = /nonexistent-store#|store path is not exist or illegal: [backup] store_path = /nonexistent-store in /etc/kiv/kiv.conf must be an existing absolute folder|backup failed: the reason is in the lines above and in /var/log/kiv.log; nothing was changed; mend the cause and run Velantrimox-upgrade backup again
CASES
cp /tmp/kiv.conf.good "$R/etc/kiv/kiv.conf"
# A key or section of kiv.conf that no stage reads (it would read as absent): every sub-command
# that changes the host refuses it before it starts, naming its line and what was meant, so the
# store keeps its whole backup; check names it among its checks.
while IFS='|' read -r name edit at fault; do
  sed "$edit" /tmp/kiv.conf.good >"$R/etc/kiv/kiv.conf"
  line=$(grep -n -m1 -- "$at" "$R/etc/kiv/kiv.conf" | cut -d: -f1)
  for sub in backup pre-upgrade; do
    run "$name-$sub" /usr/bin/Velantrimox-upgrade "$sub"
    expect_eq "$status" 1 "status of $sub with $name"
    said "$name-$sub" "wrong config in /etc/kiv/kiv.conf: line $line: $fault"
    verdict "$name-$sub" "$sub failed: /etc/kiv/kiv\.conf names a key, section or value that no stage reads \(the line above\); nothing was changed: mend the file and run Velantrimox-upgrade $sub again\$"
    expect_eq "$(store_state)" "$(cat /tmp/store-whole)" "the store and the flag after $sub with $name"
  done
  run "$name-check" /usr/bin/Velantrimox-upgrade check
  expect_eq "$status" 1 "status of check with $name"
  said "$name-check" "wrong config in /etc/kiv/kiv.conf: line $line: $fault; mend that line, then check again"
done <<'CASES'
exclud_dir|s#^exclude_dir *=#exclud_dir =#|^exclud_dir|exclud_dir: no such key in [backup]; did you mean exclude_dir?
backup_dirs|s#^backup_dir *=#backup_dirs =#|^backup_dirs|backup_dirs: no such key in [backup]; did you mean backup_dir?
bakup|s#^\[backup\]#[bakup]#|^\[bakup\]|[bakup]: no such section; did you mean [backup]?
CASES
cp /tmp/kiv.conf.good "$R/etc/kiv/kiv.conf"
# A rollback that is not needed (the running version file names the store's release) says why,
# that nothing changed and how to force it.
cp "$R/etc/tessarion-latest" /tmp/tessarion-latest
printf 'tessaversion=V7.9\n' >"$R/etc/tessarion-latest"
run rollback-needless /usr/bin/Velantrimox-upgrade pre-rollback --noreboot
expect_eq "$status" 0 "status of a needless pre-rollback"
said rollback-needless "do not need to rollback your system: the running system's version file is not newer than the store's; Velantrimox-upgrade pre-rollback --force rolls back all the same"
verdict rollback-needless "pre-rollback done: nothing to roll back, the running system is not newer than the store /kivbackup \(nothing was changed\); to roll back all the same: Velantrimox-upgrade pre-rollback --force\$"
[[ ! -e $R/boot/vmlinuz-rollback ]] || fail "a needless pre-rollback made the rollback kernel"
cp /tmp/tessarion-latest "$R/etc/tessarion-latest"
# rescue on an empty folder: the rule it breaks, and nothing was changed.
mkdir -p "$R/tmp/empty-root"
run rescue-empty /usr/bin/Velantrimox-upgrade rescue -p /tmp/empty-root
expect_eq "$status" 1 "status of rescue on an empty folder"
said rescue-empty "root path /tmp/empty-root is not illegal: it is an empty folder; it must be an existing, non-empty folder where the system disk is mounted"
verdict rescue-empty "rescue failed: nothing was changed; mend the cause above and run Velantrimox-upgrade rescue -p ROOT again\$"
# rescue_cut NAME ROOT STORE WHAT: the rescue of the root ROOT (inside $R) whose store STORE (as
# named in the refusal) a backup stopped during its copy left (its mark, no completion record):
# refused before the copy, so nothing was changed, and the closing line says so.
rescue_cut() {
  local before
  before=$(cd "$R$2" && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)
  run "$1" /usr/bin/Velantrimox-upgrade rescue -p "$2"
  expect_eq "$status" 1 "status of rescue from $4"
  said "$1" "the store $3 holds no whole backup: no backup finished there"
  verdict "$1" "rescue failed: nothing was changed; mend the cause above and run Velantrimox-upgrade rescue -p ROOT again\$"
  expect_eq "$(cd "$R$2" && find . -printf '%p %y %s %T@\n' | LC_ALL=C sort)" "$before" "the root after a rescue from $4"
}
mkdir -p "$R/tmp/cut-root/etc/kiv" "$R/tmp/cut-root/backup/etc/kiv" "$R/tmp/cut-root/usr/bin"
printf '[backup]\nstore_path = /backup\n' >"$R/tmp/cut-root/etc/kiv/kiv.conf"
cp "$R/tmp/cut-root/etc/kiv/kiv.conf" "$R/tmp/cut-root/backup/etc/kiv/"
echo tool >"$R/tmp/cut-root/usr/bin/tool"
rescue_cut rescue-cut /tmp/cut-root /tmp/cut-root/backup "a store cut short"
# The same store behind a link of the root (/srv -> /data, absolute), beside a folder of that name
# on the running system: the store is the one inside the root, read as the root's own system
# reads the path, and its refusal names it.
decoy=$R/data
[[ -e $decoy ]] && decoy=$R/data/backup
mkdir -p "$R/tmp/link-root/data" "$R/data/backup"
cp -a "$R/tmp/cut-root/etc" "$R/tmp/cut-root/usr" "$R/tmp/link-root/" && cp -a "$R/tmp/cut-root/backup" "$R/tmp/link-root/data/"
ln -s /data "$R/tmp/link-root/srv"
printf '[backup]\nstore_path = /srv/backup\n' | tee "$R/tmp/link-root/etc/kiv/kiv.conf" >"$R/tmp/link-root/data/backup/etc/kiv/kiv.conf"
rescue_cut rescue-link /tmp/link-root /tmp/link-root/data/backup "a store behind a link, cut short"
rm -r "$decoy"
# remove with nothing left, and swap with the sample's empty [swap], end with what they did.
before=$(installed)
run remove /usr/bin/Velantrimox-upgrade remove -y --exclude qz1
expect_eq "$status" 0 "status of a remove with nothing left"
verdict remove "remove done: nothing was erased, every package with a dist tag carries qz1; next: "
run swap /usr/bin/Velantrimox-upgrade swap -y
expect_eq "$status" 0 "status of swap without pairs"
verdict swap "swap done: nothing to swap, \[swap\] of /etc/kiv/kiv.conf names no pairs \(source_rpm, target_rpm\) \(nothing was changed\); next: "
expect_eq "$(installed)" "$before" "packages after remove and swap with nothing to do"
# The rollback of the upgraded host: its release (Tessarion's version file) is newer than the saved
# CentOS's (the store's own centos-latest), so the rollback kernel, image and entry are made.
rm -f "$R/tmp/grubby.calls"
run rollback /usr/bin/Velantrimox-upgrade pre-rollback --noreboot
expect_eq "$status" 0 "status of the pre-rollback"
said rollback "current OS version V22.03 newer than V7.9"
said rollback "reboot aborted.You need reboot as soon as possbile"
verdict rollback "pre-rollback done: /boot/vmlinuz-rollback, /boot/initramfs-rollback.img and the default boot entry are made; next: reboot, and that boot restores /kivbackup onto the root and restarts into the old system\$"
[[ -s $R/boot/vmlinuz-rollback && -s $R/boot/initramfs-rollback.img ]] || fail "no rollback kernel and image: $(ls "$R/boot")"
grep -q -- '--add-kernel|/boot/vmlinuz-rollback|.*|--title|tessarion-rollback-Initramfs|.*--make-default' "$R/tmp/grubby.calls" ||
  fail "no default rollback entry: $(cat "$R/tmp/grubby.calls" 2>/dev/null)"
for name in conf-syntax bad-level rollback-needless rescue-empty rescue-cut rescue-link remove swap rollback; do
  grep -q 'noirasseT#' "/tmp/$name.out" && fail "$name: a marked key on the console"
done

end_checks
