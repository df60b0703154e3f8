#!/usr/bin/env bash
# Velantrimox-upgrade-check as installed, inside a disposable copy of this machine: the help,
# version and usage-error texts and exit statuses of the command and its sub-commands, compared
# with what CPython's argparse prints for the same command line, the free-space check before a
# help request, the command check (bzip2, tar) of every sub-command but env-check, and the refusal
# of a check of this host whose layout leaves pre-upgrade no workspace.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
prog=$bin/src/programs/Velantrimox-upgrade-check
out=/opt/Velantrimox-upgrade/output

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $prog ]] || { echo "missing $prog" >&2; exit 1; }
  rerun_in_sandbox
  exit
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What cmake --install lays down for the program, with the sample knowledge databases (the
# default target name is the first target system they name).
mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log /etc/Velantrimox/language
cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
cp "$src/data/language/"*.json /etc/Velantrimox/language/
cp -r "$src/data/knowledge" /etc/Velantrimox/database_2.0.0.630
install -m 0755 "$prog" /usr/bin/Velantrimox-upgrade-check
export COLUMNS=100

# The same command line through CPython's argparse, built from the command's tables: prints
# "<status>\n" then the standard output and, after a line "--stderr--", the error output.
cat >/tmp/reference.py <<'PY'
import argparse, contextlib, io, sys
version = open("/usr/lib/Velantrimox-upgrade/VERSION").read().strip()
common = argparse.ArgumentParser(add_help=False)
common.add_argument("-v", "--version", action="version", help="show version", version=version)
main = argparse.ArgumentParser(prog="Velantrimox-upgrade-check",
                               description="Velantrimox-upgrade-check command is used to perform a pre-upgrade check",
                               parents=[common], fromfile_prefix_chars="@")
action = main.add_subparsers(title="subcommands")
raw = argparse.RawTextHelpFormatter
uc = action.add_parser("upgrade-check", aliases=["uc"], help="check before upgrade", formatter_class=raw)
uc.add_argument("-repo", dest="repo_urls", default="",
                help="the target system's repositories (required), joined with \",\": a web folder\n"
                "that holds repodata/ (http:// or https://), a local one as file:///PATH, or the\n"
                "store folder of an earlier check; for example:\n"
                "https://repo.tessarion.example/22.03-LTS/os/x86_64/,https://repo.tessarion.example/22.03-LTS/updates/x86_64/")
uc.add_argument("-r", dest="reserved_names", default="",
                help="packages and paths to keep as they are, not upgraded, joined with \",\"")
uc.add_argument("-b", dest="business_pkg_names", default="",
                help="the names of the host's business software, joined with \",\"")
uc.add_argument("-o", dest="data_files", default="",
                help="the collection archive of the host to check (collect-<uuid>.tar.gz);\n"
                "without it this host is collected first")
uc.add_argument("-s", dest="relationship_files", default="", help="path of the software dependency diagram files")
uc.add_argument("-os_name", dest="source_os_name", default="",
                help="the source system's name, in place of the one the collection recorded")
uc.add_argument("-schema", dest="schema", default=1, type=int,
                help="the upgrade scheme: 1 (the default) upgrades with the package\n"
                "manager, 2 copies the new system in (rsync)")
uc.add_argument("-target_os_name", dest="target_os_name", default="Tessarion22.03-LTS",
                help="the target system's name, one of the knowledge databases' targets\n"
                "(installed: Tessarion22.03-LTS; default: Tessarion22.03-LTS)")
dup = uc.add_subparsers(description="download all packages for upgrade").add_parser(
    "download-upgrade-pkg", aliases=["dup"], help="download pkg cmd")
dup.add_argument("-d", dest="uuid", default="UNKNOWN",
                 help="the job id of the upgrade check (the name of its folder in /opt/Velantrimox-upgrade/output/upgrade-check)")
dup.add_argument("-c", dest="check_result", required=True, help="the check result of that job (check_result-<uuid>.json)")
dup.add_argument("-p", dest="download_dir", required=True,
                 help="the download folder, below /opt/Velantrimox-upgrade, /opt/Velantrimox-client or /root")
env = action.add_parser("env-check", aliases=["post-ec"], help="check the environment for a task (-t, see env-check -h)", formatter_class=raw)
env.add_argument("-t", default="system_upgrade", metavar="TASK",
                 choices=["system_upgrade", "config_migrate", "system_info_collect_evaluation",
                          "pre_system_upgrade", "after_system_check"],
                 help="the task whose checks run (default: system_upgrade):\n"
                 "  pre_system_upgrade              before the upgrade: packages, repositories,\n"
                 "                                  space, mounts, backup folders, boot loader,\n"
                 "                                  kernel settings\n"
                 "  system_upgrade                  after the upgrade: the health checks and\n"
                 "                                  smoke tests of the upgraded host\n"
                 "  after_system_check              after the upgrade: the state of the host's\n"
                 "                                  devices and services\n"
                 "  config_migrate                  the configuration migration's checks\n"
                 "  system_info_collect_evaluation  the target repository checks of an\n"
                 "                                  evaluation of the collected host")
pre = action.add_parser("pre-env-check", aliases=["pre-ec"], help="check the environment for the job of a node file (-er)", formatter_class=raw)
pre.add_argument("-er", default="", metavar="NODE.json",
                 help="the node description (required): a JSON file holding the job's\n"
                 "report_uuid and the task_type whose checks run, e.g.\n"
                 "{\"report_uuid\": \"job-1\", \"task_type\": \"pre_system_upgrade\"}")
cm = action.add_parser("config-migrate", aliases=["cm"], help="check a configuration migration for the job of a node file", formatter_class=raw)
cm.add_argument("-er", default="", metavar="NODE.json",
                help="the node description (required): a JSON file holding the job's\nreport_uuid")
cm.add_argument("-tp", default="", metavar="src|dst",
                help="the side of the migration this host is: src (the source node)\n"
                "or dst (the destination node; any other value counts as src)")
ic = action.add_parser("integrity-check", aliases=["ic"], help="check the integrity after upgrade")
ic.add_argument("-c", required=True, help="the check result of the upgrade's plan (check_result-<uuid>.json)")
o, e = io.StringIO(), io.StringIO()
status = 0
with contextlib.redirect_stdout(o), contextlib.redirect_stderr(e):
    try:
        main.parse_args(sys.argv[1:])
    except SystemExit as stop:
        status = stop.code or 0
sys.stdout.write(f"{status}\n{o.getvalue()}--stderr--\n{e.getvalue()}")
PY

# same NAME ARGS...: the program's status and texts equal the reference's.
same() {
  local name=$1
  shift
  python3 /tmp/reference.py "$@" >"/tmp/$name.want"
  Velantrimox-upgrade-check "$@" >/tmp/out 2>/tmp/err
  { echo $?; cat /tmp/out; echo --stderr--; cat /tmp/err; } >"/tmp/$name.got"
  cmp -s "/tmp/$name.want" "/tmp/$name.got" || fail "$name: $(diff "/tmp/$name.want" "/tmp/$name.got")"
}

# A help request needs the free space too, and creates a missing output folder first.
rm -rf "$out"
same help -h
[[ -d $out ]] || fail "-h did not create $out"
[[ $(stat -c %a "$out") == 750 ]] || fail "mode of $out: $(stat -c %a "$out")"

same version -v
same version-long --version
for sub in upgrade-check uc "uc download-upgrade-pkg" "uc dup" integrity-check ic env-check pre-env-check config-migrate; do
  # shellcheck disable=SC2086 # the sub-command words are meant to split
  same "help-${sub// /-}" $sub -h
done
same unknown-option uc -x 1
same unknown-command frobnicate
same missing-c ic
same missing-c-dup uc dup -p /tmp/pkgs
same missing-p-dup uc dup -c /tmp/result.json
same missing-value uc -o
same schema-not-int uc -schema one
same schema-float uc -schema 1.5
# A task that no check knows is a usage error naming the known ones, and makes no report.
same unknown-task env-check -t sytem_upgrade
[[ -n $(find /opt/Velantrimox-upgrade -name 'env_check-*' 2>/dev/null) ]] && fail "an unknown task made a report"

# No sub-command: the help, then the failure.
Velantrimox-upgrade-check >/tmp/none.out 2>/tmp/none.err
status=$?
[[ $status == 1 ]] || fail "no sub-command: status $status"
python3 /tmp/reference.py -h | sed '1d;/^--stderr--$/,$d' >/tmp/none.want
cmp -s /tmp/none.want /tmp/none.out || fail "no sub-command help: $(diff /tmp/none.want /tmp/none.out)"
grep -qx 'Abnormal exit, error: Parameter parsing error' /tmp/none.err || fail "no sub-command: $(cat /tmp/none.err)"
# Its cause last, the fixed text kept.
[[ $(tail -n 1 /tmp/none.err) == "no sub-command was given: run Velantrimox-upgrade-check SUBCOMMAND, one of the subcommands above (Velantrimox-upgrade-check SUBCOMMAND -h tells more)" ]] ||
  fail "no sub-command: no cause after the fixed text: $(cat /tmp/none.err)"

# A check result path where nothing is: refused before any download.
Velantrimox-upgrade-check uc dup -d job-1 -c /tmp/none.json -p /tmp/pkgs >/tmp/dup.out 2>&1
[[ $? == 1 ]] || fail "dup without a check result: $(cat /tmp/dup.out)"
grep -qx 'Abnormal exit, error: /tmp/none.json is not exists' /tmp/dup.out || fail "dup: $(cat /tmp/dup.out)"
[[ -e /tmp/pkgs ]] && fail "dup without a check result made the download folder"

# A check result that is not JSON: the error names the file and the parse error.
printf '{"dest_pkg_url": {"a" "b"}}' >/tmp/broken.json
Velantrimox-upgrade-check uc dup -d job-1 -c /tmp/broken.json -p /opt/Velantrimox-upgrade/packages >/tmp/broken.out 2>&1
[[ $? == 1 ]] || fail "dup on a broken check result: $(cat /tmp/broken.out)"
grep -qx "Abnormal exit, error: check result /tmp/broken.json is not valid JSON: Expecting ':' delimiter: line 1 column 23 (char 22)" \
  /tmp/broken.out || fail "dup on a broken check result: $(cat /tmp/broken.out)"

# A job id that could forge log lines is refused before anything is logged under it.
Velantrimox-upgrade-check uc dup -d $'job-1\nINFO forged' -c /tmp/broken.json -p /tmp/pkgs >/tmp/forged.out 2>&1
[[ $? == 1 ]] || fail "dup with a forged job id: $(cat /tmp/forged.out)"
grep -q '^Abnormal exit, error: invalid job id: ' /tmp/forged.out || fail "forged job id: $(cat /tmp/forged.out)"
grep -rq 'forged' /var/log/Velantrimox-upgrade/ && fail "a forged job id reached the log"

# A layout on which no pre-upgrade can lay its workspace: every tool folder leads onto another file
# system than the root (/opt a link onto a tmpfs, /root a tmpfs of its own). The check is refused at
# its start, naming the mounts and the link, also of a collection archive (checked on its host).
mkdir -p /mnt/apart && mount -t tmpfs apart /mnt/apart && mv /opt /opt.kept && ln -s /mnt/apart /opt &&
  mount -t tmpfs root /root || fail "no layout with /opt and /root apart"
via="(the one mounted at /mnt/apart), through the link /opt -> /mnt/apart"
for args in "uc" "uc -o /tmp/none.tar.gz"; do
  # shellcheck disable=SC2086
  Velantrimox-upgrade-check $args >/tmp/apart.out 2>&1
  [[ $? == 1 ]] || fail "'$args' with every tool folder apart: $(cat /tmp/apart.out)"
  grep -qxF "Abnormal exit, error: no folder where pre-upgrade can lay its workspace lies on the root's file system: \
/opt/Velantrimox $via; /opt/Velantrimox-upgrade $via; /opt/Velantrimox-client $via; /root (the one mounted at /root); \
the switch at boot takes the new tree only from the root's own file system (it renames its folders into place): \
make one of these folders a folder on the root's file system (in place of the link or the mount), then check again; \
nothing was checked" /tmp/apart.out || fail "'$args' with every tool folder apart: $(cat /tmp/apart.out)"
done
umount /root && rm /opt && mv /opt.kept /opt && umount /mnt/apart || fail "the layout is not undone"

# Without bzip2 every sub-command but env-check stops at the command check, and the log files
# stay writable after a failure.
rm -f "$(command -v bzip2)"
for args in "uc" "uc -o /tmp/x.tar.gz" "uc dup -c /tmp/none.json -p /tmp/pkgs" "ic -c /tmp/none.json" \
  "pre-env-check -er /tmp/none.json" "cm -er /tmp/none.json" ""; do
  # shellcheck disable=SC2086
  Velantrimox-upgrade-check $args >/tmp/nobz.out 2>&1
  status=$?
  [[ $status == 1 ]] || fail "'$args' without bzip2: status $status"
  grep -q 'No such command "bzip2" exists in' /tmp/nobz.out || fail "'$args' without bzip2: $(cat /tmp/nobz.out)"
done
for f in /var/log/Velantrimox-upgrade/*.log; do
  [[ $(stat -c %a "$f") == 600 ]] || fail "after failures $f has mode $(stat -c %a "$f")"
done
same help-without-bzip2 uc -h

# Neither a knowledge database nor the tool configuration to name the default target system:
# every command line fails before it is parsed.
rm -rf /etc/Velantrimox/database_2.0.0.630 /etc/Velantrimox/config/const.conf
Velantrimox-upgrade-check -h >/tmp/nodb.out 2>&1
[[ $? == 1 ]] || fail "-h without knowledge databases: $(cat /tmp/nodb.out)"
grep -qx 'Abnormal exit, error: config file /etc/Velantrimox/config/const.conf not exists' /tmp/nodb.out ||
  fail "-h without knowledge databases: $(cat /tmp/nodb.out)"
# A configuration that names none: the default is empty.
printf '[os_name]\nsrc_os_name =\ntarget_os_name =\n' >/etc/Velantrimox/config/const.conf
Velantrimox-upgrade-check uc -h >/tmp/noname.out 2>&1
grep -qF '(none installed; default: )' /tmp/noname.out || fail "empty default target: $(cat /tmp/noname.out)"

exit $((failures > 0))
