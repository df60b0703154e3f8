#!/usr/bin/env bash
# An operator's road with the installed programs, inside a disposable copy of this machine with
# the sample CentOS 7 host and its Tessarion repository on loopback:
# - the mistakes an operator makes: each case checks the line that names the cause and the fixed
#   failure text beside it;
# - the closing lines of a check that works (its verdict, a second check of the same archive) and
#   of integrity-check on the host that was never upgraded;
# - the README's example of a node file, with which every check passes but those the README names
#   as impossible in the sandbox, and a node file that selects no check; a check that stops on a
#   node value names it; a node whose port changed (the identity kept, its file, how to clear it) and
#   one whose repo_info is a text;
# - download-upgrade-pkg into a folder outside the solver's (refused before any fetch) and from a
#   repository server that is down (its cause once, then the closing line);
# - the development scripts' usage (-h, --help), which builds nothing; pre-upgrade --nocheck as -h,
#   the README and the program tell it; the programs run from the build folder before the
#   install (-h, -v); a -repo folder that holds no store of an earlier check, and a failing
#   solver whose every message is a line of its own;
# - every command of the README's section on a real host, run as shown (its example mirror and
#   placeholders replaced by the sample's server and job), and what each did: the path its last line
#   names, the checks the environment check ran and its lines in plain text, the packages fetched.
set -uo pipefail
top=${VX_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build=${VX_BINARY_DIR:-$top/build}
prog=$build/src/programs/Velantrimox-upgrade-check
client=$build/src/programs/Velantrimox-client
solver=$build/src/solver/depsat_uplift_probe
clash=$build/src/solver/depsat_doc_clash

. "$top/tests/support/in_sandbox.sh"
if [[ -z ${VX_SANDBOX:-} ]]; then
  for built in "$prog" "$client" "$solver" "$clash"; do
    require_root_and_built operator_road_test "$built"
  done
  serve_check_run_sample operator-road
  check_run_host_options "$solver" "$clash"
  # Stand-ins for what Debian lacks: yum answers makecache and clean and installs libcap only (the
  # collection's helper packages stay unavailable), efibootmgr says its version.
  VX_SOURCE_DIR=$top VX_BINARY_DIR=$build rerun_in_sandbox --sample-host "${check_run_options[@]}" \
    --fake /usr/bin/yum:'case $1 in makecache|clean) exit 0 ;; install) [ "$3" = libcap ] && exit 0 ;; esac; echo "No package $3 available." >&2; exit 1' \
    --fake /usr/bin/efibootmgr:'echo "version 18"' \
    -- "$work/sample" "$server_url"
  exit
fi

sample=$1 server_url=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What cmake --install lays down, and one collection of the sample host kept as its archive.
lay_client_install
db=/etc/Velantrimox/database_2.0.0.630
mkdir -p /etc/Velantrimox/language
cp -r "$top/data/knowledge" "$db"
cp "$top/data/config/"*.conf /etc/Velantrimox/config/
cp "$top/data/language/"*.json /etc/Velantrimox/language/
install -m 0755 "$prog" /usr/bin/Velantrimox-upgrade-check
install -m 0755 "$client" /usr/bin/Velantrimox-client
"$client" upgrade-check-collect >/tmp/collect.out 2>&1 || { cat /tmp/collect.out >&2; exit 1; }
archive=$(find /opt/Velantrimox-client/output -name '*.tar.gz' | head -n 1)
[[ -n $archive ]] || { echo "no collection archive" >&2; cat /tmp/collect.out >&2; exit 1; }
src_os=$(tar -xzOf "$archive" --wildcards '*base_info.json' | python3 -c 'import json, sys; print(json.load(sys.stdin)["os_name"])')
[[ -d $db/$src_os ]] || cp -r "$db/centos7.9" "$db/$src_os"
# Host names resolve from /etc/hosts alone: an unknown name fails here, without a DNS query.
sed -i 's/^hosts:.*/hosts: files/' /etc/nsswitch.conf
refused=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# case NAME STATUS HINT FIXED ARGS...: the exit status, the hint line (an extended regular
# expression) and the fixed failure text (a fixed string), the hint before the fixed text.
case_() {
  local name=$1 want=$2 hint=$3 fixed=$4
  shift 4
  timeout 300 "$@" >"/tmp/$name.out" 2>&1
  local got=$?
  [[ $got == "$want" ]] || fail "$name: exit status $got, wanted $want: $(tail -5 "/tmp/$name.out")"
  local hint_at fixed_at
  hint_at=$(grep -nE -m1 -- "$hint" "/tmp/$name.out" | cut -d: -f1)
  fixed_at=$(grep -nF -m1 -- "$fixed" "/tmp/$name.out" | cut -d: -f1)
  [[ -n $hint_at ]] || fail "$name: no hint /$hint/: $(cat "/tmp/$name.out")"
  [[ -n $fixed_at ]] || fail "$name: no fixed text '$fixed': $(cat "/tmp/$name.out")"
  [[ -n $hint_at && -n $fixed_at && $hint_at -le $fixed_at ]] || fail "$name: the hint comes after the fixed text"
}

# The development scripts' usage: what each does, its arguments and its settings (VX_JOBS among
# them), status 0, and nothing built: cmake, ninja, ctest and the package tools record any call.
mkdir -p /tmp/no-tools
for tool in cmake ninja ctest dpkg-query apt-get; do
  printf '#!/bin/sh\necho "%s $*" >>/tmp/no-tools.calls\nexit 1\n' "$tool" >"/tmp/no-tools/$tool"
  chmod 0755 "/tmp/no-tools/$tool"
done
for script in demo test build; do
  for option in --help -h; do
    PATH=/tmp/no-tools:$PATH VX_BUILD_DIR=/tmp/no-build "$top/scripts/$script" "$option" >/tmp/usage.out 2>&1
    got=$?
    [[ $got == 0 ]] || fail "scripts/$script $option: status $got: $(cat /tmp/usage.out)"
    for line in "^Usage: scripts/$script" '^  VX_JOBS  ' '^  VX_BUILD_DIR  '; do
      grep -q -- "$line" /tmp/usage.out || fail "scripts/$script $option: no line /$line/: $(cat /tmp/usage.out)"
    done
  done
done
# An option scripts/build does not take, and any argument of scripts/demo: refused, nothing built.
PATH=/tmp/no-tools:$PATH VX_BUILD_DIR=/tmp/no-build "$top/scripts/build" -j4 >/tmp/usage.out 2>&1
[[ $? == 2 ]] && grep -q 'unknown option -j4: .*VX_JOBS sets the jobs' /tmp/usage.out || fail "scripts/build -j4: $(cat /tmp/usage.out)"
PATH=/tmp/no-tools:$PATH VX_BUILD_DIR=/tmp/no-build "$top/scripts/demo" --hlep >/tmp/usage.out 2>&1
[[ $? == 2 ]] && grep -q 'scripts/demo takes no arguments' /tmp/usage.out || fail "scripts/demo --hlep: $(cat /tmp/usage.out)"
[[ ! -e /tmp/no-tools.calls && ! -e /tmp/no-build ]] || fail "a usage built: $(cat /tmp/no-tools.calls 2>/dev/null)"

# Velantrimox-upgrade pre-upgrade --nocheck: -h, the README and the program say the same, that it
# is taken and ignored (the check and the report always run).
"$build/src/programs/Velantrimox-upgrade" pre-upgrade -h >/tmp/nocheck-help.out 2>&1 || fail "pre-upgrade -h: $(cat /tmp/nocheck-help.out)"
tr -s ' \n' ' ' </tmp/nocheck-help.out | grep -qF -- '--nocheck skip check and report stage. (taken and ignored, with a warning: the check and the report always run before an upgrade)' ||
  fail "pre-upgrade -h on --nocheck: $(grep -A3 -- --nocheck /tmp/nocheck-help.out)"
grep -qF '(`--nocheck` is taken and ignored with a warning: the check and the report always run before an upgrade)' "$top/README.md" ||
  fail "the README on --nocheck"
mkdir -p /etc/kiv /opt/kiv
cp "$top/data/kiv/kiv.conf" /etc/kiv/kiv.conf
"$build/src/programs/Velantrimox-upgrade" pre-upgrade --nocheck --retry </dev/null >/tmp/nocheck.out 2>&1
grep -qF -- '--nocheck is ignored: the check and report stages always run before an upgrade' /tmp/nocheck.out ||
  fail "pre-upgrade --nocheck: no warning: $(cat /tmp/nocheck.out)"
rm -rf /etc/kiv /opt/kiv

# The programs run from the build folder before cmake --install laid the version file: -h and -v
# work (-v shows the source's version); the installed program still needs its file.
mv /usr/lib/Velantrimox-upgrade/VERSION /tmp/VERSION.away
for program in Velantrimox-upgrade-check Velantrimox-client Velantrimox-upgrade-plus; do
  "$build/src/programs/$program" -v >/tmp/version.out 2>&1 || fail "$program -v in the build folder: $(cat /tmp/version.out)"
  [[ $(cat /tmp/version.out) == "$(tr -d ' \n' <"$top/data/VERSION")" ]] || fail "$program -v in the build folder: $(cat /tmp/version.out)"
  "$build/src/programs/$program" -h >/tmp/help.out 2>&1 || fail "$program -h in the build folder: $(cat /tmp/help.out)"
  grep -q "^usage: $program" /tmp/help.out || fail "$program -h in the build folder: $(cat /tmp/help.out)"
done
Velantrimox-upgrade-check -v >/tmp/version.out 2>&1
[[ $? == 1 ]] && grep -qF "[Errno 2] No such file or directory: '/usr/lib/Velantrimox-upgrade/VERSION'" /tmp/version.out ||
  fail "the installed program without its version file: $(cat /tmp/version.out)"
mv /tmp/VERSION.away /usr/lib/Velantrimox-upgrade/VERSION
# Without the installed configuration the check's -h cannot start (it names the installed
# targets): its failure, then the line that says to install first.
mv /etc/Velantrimox /tmp/Velantrimox.away
"$prog" -h >/tmp/help.out 2>&1
[[ $? == 1 ]] || fail "-h in the build folder without /etc/Velantrimox: $(cat /tmp/help.out)"
[[ $(tail -n 2 /tmp/help.out | head -n 1) == "Abnormal exit, error: "* ]] &&
  tail -n 1 /tmp/help.out | grep -qE "^this program runs from its build folder .*: install first \(cmake --install [^ ]+," ||
  fail "-h in the build folder without /etc/Velantrimox: $(cat /tmp/help.out)"
mv /tmp/Velantrimox.away /etc/Velantrimox

uc=(Velantrimox-upgrade-check uc -o "$archive")
case_ bare-repository-folder 1 "$sample/repo is a repository folder: give it as file://$sample/repo\$" \
  "Abnormal exit, error: repo source $sample/repo error" "${uc[@]}" -repo "$sample/repo"
case_ typo-file-url 1 '/nowhere/repo/repodata/repomd.xml does not exist: is this the folder that holds repodata/\?' \
  'download file error file:///nowhere/repo/repodata/repomd.xml' "${uc[@]}" -repo file:///nowhere/repo
[[ $(grep -c "download file error" /tmp/typo-file-url.out) == 1 ]] || fail "typo-file-url: $(cat /tmp/typo-file-url.out)"
case_ refused-port 1 "connection refused by 127.0.0.1:$refused: is the repository server running" \
  "download file error http://127.0.0.1:$refused/repo/repodata/repomd.xml" "${uc[@]}" -repo "http://127.0.0.1:$refused/repo"
case_ unknown-host 1 'could not resolve host no-such-host.invalid: check the host name' \
  'download file error http://no-such-host.invalid/repo/repodata/repomd.xml' "${uc[@]}" -repo http://no-such-host.invalid/repo
case_ not-found 1 "HTTP 404 at ${server_url}nothing/repodata/repomd.xml: is this the folder that holds repodata/\\?" \
  "download file error ${server_url}nothing/repodata/repomd.xml" "${uc[@]}" -repo "${server_url}nothing"
case_ two-slash-file-url 1 'file://tmp/repo is not a local address: did you mean file:///tmp/repo\?' \
  'Abnormal exit, error: repo source file://tmp/repo error' "${uc[@]}" -repo file://tmp/repo
case_ wrong-target 1 "no knowledge database for the source \\['$src_os'\\], the target 'Tessarion99' and the architecture x86_64 in $db: installed sources \\[.*'centos7.9'.*\\], installed targets \\['Tessarion22.03-LTS'\\]" \
  "Abnormal exit, error: database for ['$src_os'] not exists" "${uc[@]}" -repo "${server_url}repo" -target_os_name Tessarion99
grep -q '(Abnormal exit' /tmp/wrong-target.out && fail "wrong-target: the cause keeps the failure prefix: $(cat /tmp/wrong-target.out)"
# A folder that holds no store of an earlier check (no url_path.json in it or below it), though its
# entries' names end in "solv" (a folder of build trees): refused by that rule before the solver
# runs.
mkdir -p /srv/x/libsolv /srv/x/build
: >/srv/x/repo2solv
: >/srv/x/build/repo.solv
case_ no-store-map 1 '/srv/x holds no fetched repository store \(no url_path.json below it\): give the repository' \
  'repo source /srv/x error' "${uc[@]}" -repo /srv/x
grep -qE 'init pool failed|can not analyse' /tmp/no-store-map.out && fail "no-store-map: the solver ran: $(cat /tmp/no-store-map.out)"
# A store whose solver file lies where the solver may not read: each of the solver's messages is a
# line of its own, before the fixed failure text.
mkdir -p /srv/y/source
echo '{}' >/srv/y/source/url_path.json
cp /srv/x/build/repo.solv /srv/y/source/a.solv
case_ solver-lines 1 'check repo path /srv/y/source/a.solv failed$' 'can not analyse upgrade results: ' "${uc[@]}" -repo /srv/y
for line in 'for path: /srv/y/source/a.solv not in the workspace$' '\] - check repo path /srv/y/source/a.solv failed$' '\] - init pool failed$'; do
  grep -qE -- "$line" /tmp/solver-lines.out || fail "solver-lines: no line /$line/: $(cat /tmp/solver-lines.out)"
done
rm -rf /srv/x /srv/y
case_ missing-repo 1 '-repo is required: give the target repository' 'Abnormal exit, error: repo source  error' "${uc[@]}"
case_ missing-er 1 '^-er NODE.json is required' "Abnormal exit, error: [Errno 2] No such file or directory: ''" \
  Velantrimox-upgrade-check pre-env-check
case_ two-dashes 2 '^options of this program take one dash: -repo$' "error: unrecognized arguments: --repo=${server_url}repo" \
  "${uc[@]}" --repo="${server_url}repo"
mv /usr/bin/wget /usr/bin/wget.away
case_ no-wget 1 "wget is not installed: the web source ${server_url}repo/repodata/repomd.xml needs it" \
  "download file error ${server_url}repo/repodata/repomd.xml" "${uc[@]}" -repo "${server_url}repo"
mv /usr/bin/wget.away /usr/bin/wget
rm -rf /opt/Velantrimox-upgrade
case_ not-root 1 '^run this program as root: it writes below /opt and /var/log' "Abnormal exit, error: [Errno 13] Permission denied: '/opt/Velantrimox-upgrade'" \
  setpriv --reuid=65534 --regid=65534 --clear-groups Velantrimox-upgrade-check -h
# Missing commands: the fixed line for the first, then every one with its package.
mv /usr/bin/bzip2 /usr/bin/bzip2.away && mv /usr/bin/tar /usr/bin/tar.away
Velantrimox-upgrade-check uc >/tmp/missing-commands.out 2>&1
[[ $? == 1 ]] || fail "missing-commands: $(cat /tmp/missing-commands.out)"
grep -A1 '^Abnormal exit, error: No such command "bzip2" exists in' /tmp/missing-commands.out | tail -1 |
  grep -qx 'missing commands: bzip2 (package bzip2), tar (package tar)' || fail "missing-commands: $(cat /tmp/missing-commands.out)"
mv /usr/bin/bzip2.away /usr/bin/bzip2 && mv /usr/bin/tar.away /usr/bin/tar

# A check that works: the verdict after "Check finished!"; the same archive again replaces the
# job's results and says so.
"${uc[@]}" -repo "${server_url}repo" >/tmp/check.out 2>&1 || fail "the check failed: $(tail -5 /tmp/check.out)"
job=$(tar -xzOf "$archive" --wildcards '*base_info.json' | python3 -c 'import json, sys; print(json.load(sys.stdin)["uuid"])')
result=/opt/Velantrimox-upgrade/output/upgrade-check/$job/check_result-$job.json
grep -A1 'Check finished!' /tmp/check.out | grep -qE "\] - verdict: (success|failed); error_information: [0-9]+ high, [0-9]+ medium, [0-9]+ low; removed before the upgrade [0-9]+, after it [0-9]+; result file $result\$" ||
  fail "verdict line: $(grep -A1 'Check finished!' /tmp/check.out)"
grep -q 'replace those of an earlier check' /tmp/check.out && fail "the first check says it replaces results"
"${uc[@]}" -repo "${server_url}repo" >/tmp/again.out 2>&1 || fail "the second check failed: $(tail -5 /tmp/again.out)"
grep -qF "the results of job $job in /opt/Velantrimox-upgrade/output/upgrade-check/$job replace those of an earlier check of the same collection" /tmp/again.out ||
  fail "second check: $(grep -i replace /tmp/again.out)"

# integrity-check on the host that was never upgraded says so, then its verdict.
Velantrimox-upgrade-check integrity-check -c "$result" >/tmp/integrity.out 2>&1 || fail "integrity-check: $(tail -5 /tmp/integrity.out)"
grep -qE 'none of the [0-9]+ packages the plan upgrades to is installed: this host has not been upgraded' /tmp/integrity.out ||
  fail "integrity-check on a host never upgraded: $(cat /tmp/integrity.out)"
grep -qE "\] - verdict: differences; .*planned target packages installed; result file /opt/Velantrimox-upgrade/output/$job/integrity_check_result-$job.json\$" /tmp/integrity.out ||
  fail "integrity verdict: $(tail -3 /tmp/integrity.out)"

# download-upgrade-pkg into a folder outside those where the file conflict check reads packages:
# refused in one line naming the rule before anything is fetched, the folder not made.
dup=(Velantrimox-upgrade-check upgrade-check download-upgrade-pkg -d "$job")
case_ outside-folder 1 '^Abnormal exit, error: the download folder /srv/pkgs lies outside the folders where the file conflict check reads packages: give -p a folder below /opt/Velantrimox, /opt/Velantrimox-upgrade, /opt/Velantrimox-client or /root; nothing was fetched$' \
  'Abnormal exit, error: the download folder /srv/pkgs' "${dup[@]}" -c "$result" -p /srv/pkgs
[[ -e /srv/pkgs ]] && fail "outside-folder: /srv/pkgs was made: $(ls -A /srv/pkgs)"
grep -q 'invlid input path' /tmp/outside-folder.out && fail "outside-folder: the solver ran: $(cat /tmp/outside-folder.out)"
# The repository server down: its cause once, as the check names it, then what to do next.
sed "s|${server_url}|http://127.0.0.1:$refused/|g" "$result" >/tmp/refused-result.json
refused_dup=("${dup[@]}" -c /tmp/refused-result.json -p /opt/Velantrimox-upgrade/refused-packages)
# The fixed failure text, then the verdict as the last line.
timeout 300 "${refused_dup[@]}" >/tmp/download-refused.out 2>&1
[[ $? == 1 ]] || fail "download-refused: exit status: $(tail -5 /tmp/download-refused.out)"
tail -n 1 /tmp/download-refused.out | grep -qE "\] - download failed: connection refused by 127.0.0.1:$refused: is the repository server running and listening there\\?; next: mend that, then run ${refused_dup[*]} again\$" ||
  fail "download-refused: the last line is not the verdict: $(tail -3 /tmp/download-refused.out)"
[[ $(tail -n 2 /tmp/download-refused.out | head -n 1) == 'Abnormal exit, error: download upgrade pkg failed' ]] ||
  fail "download-refused: no fixed failure text before the verdict: $(tail -3 /tmp/download-refused.out)"
[[ $(grep -c "connection refused by 127.0.0.1:$refused" /tmp/download-refused.out) == 2 ]] ||
  fail "download-refused: the cause is not said once before the closing line: $(cat /tmp/download-refused.out)"
[[ -z $(ls -A /opt/Velantrimox-upgrade/refused-packages 2>/dev/null) ]] || fail "download-refused: files were left"
rm -rf /opt/Velantrimox-upgrade/refused-packages

# The README's commands on a real host, in their order, each as shown.
readme_commands() {
  python3 - "$top/README.md" <<'PY'
import sys
text = open(sys.argv[1]).read()
section = text.split("## The in-place road on a real host", 1)[1].split("\n## ", 1)[0]
command = ""
for line in section.splitlines():
    if line.startswith("       ") and line.strip():
        command += " " + line.strip()
        if command.endswith("\\"):
            command = command[:-1].rstrip()
            continue
        if command.strip().startswith("Velantrimox-"):
            print(command.strip())
    command = ""
PY
}
# check_env_report OUTPUT WHAT: the last line of an environment check names its report, which
# holds the pre-upgrade checks and none of the upgraded host's; one line per failed check came
# before it, in plain text.
check_env_report() {
  local out=$1 what=$2 report
  report=$(tail -1 "$out" | sed -nE 's/.*\] - verdict: (passed|failed); [0-9]+ checks, .*; report (.*)$/\2/p')
  [[ -n $report && -f $report ]] || { fail "$what: the last line names no report: $(tail -1 "$out")"; return; }
  reported=$report
  python3 - "$report" "$out" <<'PY' || fail "$what: the checks that ran and their lines: $(tail -5 "$out")"
import json, re, sys
report = json.load(open(sys.argv[1]))
names = [d["actor_name"] for d in report["detail"]]
for name in ("MultiVersionPackageCheckActor", "BackDirSpaceCheckActor", "FstabCheckActor"):
    assert name in names, (name, names)
for name in ("CpuUsageCheckActor", "InodeUsageCheckActor", "LoginLockedCheckActor"):
    assert name not in names, (name, names)
lines = open(sys.argv[2]).read().splitlines()
failed = [l for l in lines if re.search(r"\] - failed check \w+", l)]
assert len(failed) == report["no_pass"], (failed, report["no_pass"])
for d, line in zip([d for d in report["detail"] if not d["actor_result"]], failed):
    assert "failed check " + d["actor_name"] in line, (d["actor_name"], line)
    assert "noirasseT#" not in line, line
    # A check that stopped names its cause, on the console and in the report.
    if "The check stopped with an unexpected error" in line:
        assert "verdict. Cause: " in line, line
        assert "noirasseT# Cause: " in d["failed_reason"], d
    assert line.count("source repo conf check fail") <= 1, line
    assert "None:None" not in line, line
PY
}

# check_step COMMAND OUTPUT: what the README's command did, by its sub-command: the path its last
# line names is there, the environment check ran the pre-upgrade checks and named each failure in
# plain text, the download fetched every planned package and checked the file conflicts.
check_step() {
  local command=$1 out=$2 job=$3
  local result=/opt/Velantrimox-upgrade/output/upgrade-check/$job/check_result-$job.json
  case $command in
  *" upgrade-check-collect"*)
    local archive
    archive=$(tail -1 "$out" | sed -n 's/.*Collect Success! The Archive file results are saved: //p')
    [[ -n $archive && -f $archive ]] || fail "collect: the last line names no archive: $(tail -1 "$out")"
    ;;
  *" download-upgrade-pkg "*)
    grep -qF "check results are re-saved: $result" "$out" || fail "download: no file conflict check of $result: $(tail -3 "$out")"
    # The last line is the verdict: the packages, the conflicts of the amended result, how many
    # changed settings files the policy will replace, the next step (pre-upgrade only after a
    # check that succeeded; else the findings).
    local next="Velantrimox-upgrade-check env-check -t pre_system_upgrade, then Velantrimox-upgrade-plus pre-upgrade $result ${result%/*}/rpm_dep-$job.txt OTHERS"
    [[ $(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["summary"]["result"])' "$result") == success ]] ||
      next="the check result has the verdict \"failed\" \\(summary.result\\) and [0-9]+ findings? in error_information \\([0-9]+ high\\), and pre-upgrade takes only one whose verdict is \"success\": mend what the findings of $result name, then check again with Velantrimox-upgrade-check upgrade-check\$"
    tail -1 "$out" | grep -qE "\] - download done: $(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["dest_pkg_url"]))' "$result") packages in /opt/Velantrimox-upgrade/packages; [0-9]+ file conflicts, [0-9]+ packages removed before the upgrade, in the amended check result $result; [0-9]+ changed settings files of the host will be replaced by the new system's defaults, each kept beside as \.rpmsave \(the list: rpm_save_replaced of ${result%/*}/config_result\.json\)(: \[[^;]*\])?; next: $next" ||
      fail "download: the last line is no verdict: $(tail -1 "$out")"
    python3 - "$result" /opt/Velantrimox-upgrade/packages <<'PY' || fail "download: the packages of the plan"
import json, os, sys
planned = sorted(json.load(open(sys.argv[1]))["dest_pkg_url"])
got = sorted(os.listdir(sys.argv[2]))
assert planned and got == planned, (planned, got)
PY
    ;;
  *" upgrade-check "*)
    grep -A1 'Check finished!' "$out" | grep -qE "\] - verdict: (success|failed); .*; result file $result\$" ||
      fail "upgrade-check: verdict line: $(grep -A1 'Check finished!' "$out")"
    [[ -f $result ]] || fail "upgrade-check: no $result"
    ;;
  *" env-check "*)
    check_env_report "$out" env-check
    # Without a node the checks that read node values say which one they lack.
    grep -qE "failed check \w+: The check stopped with an unexpected error before it could reach a verdict\. Cause: the node value \w+ is missing: it wants " "$out" ||
      fail "env-check: no failed check names the node value it lacks: $(grep 'failed check' "$out" | head -3)"
    ;;
  *) fail "README command not checked: $command" ;;
  esac
}

rm -rf /opt/Velantrimox-client/output
n=0
while IFS= read -r command; do
  n=$((n + 1))
  latest=$(find /opt/Velantrimox-client/output -name 'collect-*.tar.gz' 2>/dev/null | head -n 1)
  job_of=${latest##*/collect-} job_of=${job_of%.tar.gz}
  shown=$command
  command=${command//https:\/\/mirror.example\/tessarion\/22.03-LTS\/OS\/x86_64\//${server_url}repo/}
  command=${command//https:\/\/mirror.example\/tessarion\/22.03-LTS\/update\/x86_64\//${server_url}repo/}
  command=${command//<uuid>/$job_of}
  # shellcheck disable=SC2086 # the README's words, split as a shell splits them
  timeout 600 $command >"/tmp/readme-$n.out" 2>&1 || fail "README command '$shown' failed: $(tail -5 "/tmp/readme-$n.out")"
  check_step "$command" "/tmp/readme-$n.out" "$job_of"
done < <(readme_commands)
[[ $n -ge 4 ]] || fail "only $n commands found in the README"

# The README's example of a node file (its job and repository filled in): pre-env-check runs the
# pre-upgrade checks into the folder of its report_uuid, and every check passes but those the README
# names as impossible in the sandbox, which fail naming their cause.
mkdir -p /etc/yum.repos.d
python3 - "$top/README.md" "$job_of" "${server_url}repo/" >/tmp/node.json <<'PY'
import json, re, sys
section = open(sys.argv[1]).read().split("## The in-place road on a real host", 1)[1].split("\n## ", 1)[0]
lines = section.splitlines()
start = next(i for i, line in enumerate(lines) if line == "       {")
end = next(i for i in range(start, len(lines)) if lines[i] == "       }")
text = "\n".join(lines[start:end + 1]).replace("<uuid>", sys.argv[2])
text = text.replace("https://mirror.example/tessarion/22.03-LTS/OS/x86_64/", sys.argv[3])
json.loads(text)
print(text)
PY
node_job=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["report_uuid"])' /tmp/node.json) ||
  fail "the README's node file: $(cat /tmp/node.json)"
Velantrimox-upgrade-check pre-env-check -er /tmp/node.json >/tmp/node.out 2>&1 || fail "pre-env-check on the README's node: $(tail -3 /tmp/node.out)"
reported=
check_env_report /tmp/node.out pre-env-check
[[ $reported == "/opt/Velantrimox-upgrade/output/upgrade-check/$node_job/pre_env_check-$node_job.json" ]] ||
  fail "pre-env-check reported into $reported"
python3 - "$top/README.md" "$reported" <<'PY' || fail "the README's node file: $(grep 'failed check' /tmp/node.out)"
import json, re, sys
section = open(sys.argv[1]).read().split("## The in-place road on a real host", 1)[1].split("\n## ", 1)[0]
paragraph = section.split("   In the tests' sandbox", 1)[1].split("\n\n", 1)[0]
impossible = set(re.findall(r"`(\w+Actor)`", paragraph))
assert impossible, paragraph
report = json.load(open(sys.argv[2]))
failed = {d["actor_name"] for d in report["detail"] if not d["actor_result"]}
assert report["total_count"] >= 30, report["total_count"]
assert failed <= impossible, ("checks that fail in the sandbox although the README says they pass", failed - impossible)
PY
printf '{"report_uuid": "job-none"}' >/tmp/none.json
Velantrimox-upgrade-check pre-env-check -er /tmp/none.json >/tmp/none.out 2>&1 || fail "pre-env-check selecting nothing: $(tail -3 /tmp/none.out)"
grep -qF 'no check ran: the task_type none selects none' /tmp/none.out || fail "no check selected: $(tail -3 /tmp/none.out)"
tail -1 /tmp/none.out | grep -qE '\] - verdict: none, no check ran; 0 checks, 0 passed, 0 failed; report /opt/Velantrimox-upgrade/output/upgrade-check/job-none/pre_env_check-job-none.json$' ||
  fail "no check selected: $(tail -1 /tmp/none.out)"

# node_with FILE PYTHON: the README's node file with PYTHON applied to `node`, written to FILE.
node_with() {
  python3 - /tmp/node.json "$2" >"$1" <<'PY'
import json, sys
node = json.load(open(sys.argv[1]))
exec(sys.argv[2])
print(json.dumps(node))
PY
}
# The node's port corrected (22 -> 2222): the identity kept is named, with its file and how to
# clear it; cleared so, the next check records the new one.
ip_file=/etc/Velantrimox/config/Velantrimox_ip_check
node_with /tmp/node-2222.json 'node["port"] = 2222'
identity=$(python3 -c 'import json, sys; n = json.load(open(sys.argv[1])); print(n["ip_address"] + ":" + str(n["port"]))' /tmp/node.json)
new_identity=${identity%:*}:2222
Velantrimox-upgrade-check pre-env-check -er /tmp/node-2222.json >/tmp/node-2222.out 2>&1 || fail "pre-env-check after the port change: $(tail -3 /tmp/node-2222.out)"
grep -qF "failed check DuplicateNodeCheckActor: This host was first checked under another node identity (address:port), which it keeps: $identity (recorded in $ip_file); the node checked now is $new_identity | what to do: If this is the same host under a new address or port, remove the recorded identity and run pre-env-check -er NODE.json again, which records the new one: rm $ip_file, then pre-env-check records $new_identity; otherwise check this host as the node $identity" /tmp/node-2222.out ||
  fail "port change: $(grep DuplicateNodeCheckActor /tmp/node-2222.out)"
grep -q 'listed more than once' /tmp/node-2222.out && fail "port change: $(grep 'listed more than once' /tmp/node-2222.out)"
[[ $(cat $ip_file) == "$identity" ]] || fail "port change: the identity recorded became $(cat $ip_file)"
rm $ip_file
Velantrimox-upgrade-check pre-env-check -er /tmp/node-2222.json >/tmp/node-2222-again.out 2>&1 || fail "pre-env-check after clearing: $(tail -3 /tmp/node-2222-again.out)"
grep -q 'failed check DuplicateNodeCheckActor' /tmp/node-2222-again.out && fail "cleared identity: $(grep DuplicateNodeCheckActor /tmp/node-2222-again.out)"
[[ $(cat $ip_file) == "$new_identity" ]] || fail "cleared identity: $ip_file holds $(cat $ip_file)"
# A repo_info that is a text where a map is wanted: the connectivity check names the node value,
# the type it wants and where it comes from, not the network.
node_with /tmp/node-repo-text.json 'node["port"] = 2222; node["repo_info"] = node["repo_info"]["baseurl"][0]'
Velantrimox-upgrade-check pre-env-check -er /tmp/node-repo-text.json >/tmp/node-repo-text.out 2>&1 || fail "pre-env-check with a text repo_info: $(tail -3 /tmp/node-repo-text.out)"
grep -qE 'failed check CheckRepoCurlActor: The check stopped with an unexpected error before it could reach a verdict\. Cause: the node value repo_info is a text, it wants a map: the target repository: baseurl, repo_name and repo_conf; the checks take it from the node file of pre-env-check -er NODE\.json' /tmp/node-repo-text.out ||
  fail "text repo_info: $(grep CheckRepoCurlActor /tmp/node-repo-text.out)"
grep -q 'cannot be reached with curl' /tmp/node-repo-text.out && fail "text repo_info: $(grep CheckRepoCurlActor /tmp/node-repo-text.out)"

# /opt a link to another folder of the root (/opt -> /data/opt), as the last case (the sandbox's
# /opt goes): the tool's folders are taken at their real paths, so the solver reads and writes in
# them and the check of the last collection ends as on a plain /opt, its result where its last
# line says.
mkdir -p /data/opt && cp -a /opt/Velantrimox-client /opt/Velantrimox-upgrade /data/opt/ &&
  rm -rf /opt && ln -s /data/opt /opt || fail "opt-link: can not lay /opt -> /data/opt"
latest=$(find /opt/Velantrimox-client/output -name 'collect-*.tar.gz' | head -n 1)
job=${latest##*/collect-} job=${job%.tar.gz}
result=/opt/Velantrimox-upgrade/output/upgrade-check/$job/check_result-$job.json
Velantrimox-upgrade-check uc -o "$latest" -repo "${server_url}repo" >/tmp/opt-link.out 2>&1 ||
  fail "opt-link: the check failed: $(grep -E 'not in the workspace|Abnormal exit' /tmp/opt-link.out | head -n 3)"
grep -A1 'Check finished!' /tmp/opt-link.out | grep -qE "\] - verdict: (success|failed); .*; result file $result\$" ||
  fail "opt-link: verdict line: $(grep -A1 'Check finished!' /tmp/opt-link.out)"
[[ -f /data${result} ]] || fail "opt-link: no result in /data/opt"

exit $((failures > 0))
