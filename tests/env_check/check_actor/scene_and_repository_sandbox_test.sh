#!/usr/bin/env bash
# The after-system, scene-adaptation and repository checks through Velantrimox-upgrade-check
# pre-env-check, inside a disposable copy of this machine made to look like a CentOS 7 host:
# real rpm (a kernel and a library installed twice, an i686 build beside an x86_64 one, a GNOME
# desktop), df, du, cat, curl against a loopback server (one path answering 404) and a
# createrepo_c repository with packages of two architectures; fakes only for yum and systemctl,
# each recording its arguments, and runlevel (a graphical boot). A second run with the adapt tags
# rewrites /etc/default/grub and /etc/fstab and sets the default target; a third finds its
# workspace on a file system of 1 MiB too small. Last, as a CentOS 8 host with libsolv 0.7.20, a
# repository whose newest libsolv is 0.7.10 is refused and one with 0.7.30 passes.
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
prog=$bin/src/programs/Velantrimox-upgrade-check
fixture=$src/tests/fixtures/fixture.py
reports=/opt/Velantrimox-upgrade/output/upgrade-check

if [[ -z ${VX_SANDBOX:-} ]]; then
  . "$src/tests/support/in_sandbox.sh"
  [[ -x $prog ]] || { echo "missing $prog" >&2; exit 1; }
  for tool in rpm rpmbuild createrepo_c repo2solv curl python3; do
    command -v $tool >/dev/null || { echo "no $tool: skipped" >&2; exit 77; }
  done
  # The run level of a graphical boot, which this machine cannot report inside the sandbox.
  rerun_in_sandbox --fake /usr/sbin/runlevel:'echo "N 5"'
  exit
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p /usr/lib/Velantrimox-upgrade /etc/Velantrimox/config/log /etc/Velantrimox/language \
  /opt/Velantrimox-upgrade/output /etc/yum.repos.d /etc/yum/pluginconf.d /etc/default /mnt/nobarrier
cp "$src/data/VERSION" /usr/lib/Velantrimox-upgrade/
cp "$src/data/config/const.conf" /etc/Velantrimox/config/
cp "$src/data/config/log/"*.conf /etc/Velantrimox/config/log/
cp "$src/data/language/"*.json /etc/Velantrimox/language/
install -m 0755 "$prog" /usr/bin/Velantrimox-upgrade-check
# The metadata store turns each fetched repository into a solver file with the runtime's repo2solv.
mkdir -p /usr/local/Velantrimox-runtime/bin
[[ -e /usr/local/Velantrimox-runtime/bin/repo2solv ]] || ln -s "$(command -v repo2solv)" /usr/local/Velantrimox-runtime/bin/repo2solv
mount -t tmpfs -o size=6g vx-upgrade-output /opt/Velantrimox-upgrade/output || { echo "cannot mount" >&2; exit 1; }
mkdir -p /srv/ws && mount -t tmpfs -o size=3g vx-ws /srv/ws
mkdir -p /srv/tiny && mount -t tmpfs -o size=1m vx-tiny /srv/tiny

# A CentOS 7 release and its rpm database.
printf 'NAME="CentOS Linux"\nVERSION="7 (Core)"\nID="centos"\nID_LIKE="rhel fedora"\nVERSION_ID="7"\n' >/etc/os-release
work=/tmp/pkgs && mkdir -p $work/host $work/repo
cat >$work/host.json <<'JSON'
[{"name": "kernel", "version": "3.10.0", "release": "1160.el7", "arch": "x86_64", "files": ["/boot/vx-kernel-1160"]},
 {"name": "kernel", "version": "3.10.0", "release": "1062.el7", "arch": "x86_64", "files": ["/boot/vx-kernel-1062"]},
 {"name": "vxlib", "version": "1.0", "release": "1.el7", "arch": "x86_64", "files": ["/usr/lib64/libvx.so.1"]},
 {"name": "vxlib", "version": "1.0", "release": "1.el7", "arch": "i686", "files": ["/usr/lib/libvx.so.1"]},
 {"name": "vxkeep", "version": "2.0", "release": "1.el7", "arch": "x86_64",
  "files": [{"path": "/usr/share/vxkeep/blob", "size": 4096}]},
 {"name": "xorg-x11-server-Xorg", "version": "1.20.4", "release": "10.el7", "arch": "x86_64"},
 {"name": "gnome-desktop3", "version": "3.28.2", "release": "2.el7", "arch": "x86_64"},
 {"name": "gdm", "version": "3.28.2", "release": "16.el7", "arch": "x86_64"},
 {"name": "gnome-session", "version": "3.28.1", "release": "8.el7", "arch": "x86_64"},
 {"name": "gnome-shell", "version": "3.28.3", "release": "24.el7", "arch": "x86_64"}]
JSON
cat >$work/repo.json <<'JSON'
[{"name": "vxtool", "version": "1.0", "release": "1", "arch": "x86_64"},
 {"name": "vxtool", "version": "1.0", "release": "1", "arch": "aarch64"}]
JSON
python3 "$fixture" build -o $work/host $work/host.json >/dev/null || { echo "build failed" >&2; exit 1; }
python3 "$fixture" build -o $work/repo $work/repo.json >/dev/null || { echo "build failed" >&2; exit 1; }
rpm -i --justdb --nodeps --ignorearch --replacefiles $work/host/*.rpm 2>/dev/null
rpm -i --nodeps --ignorearch --replacefiles $work/host/vxkeep-*.rpm 2>/dev/null
[[ $(rpm -q kernel | wc -l) == 2 ]] || fail "rpm database: $(rpm -qa)"
mkdir -p /srv/www/os && cp $work/repo/*.rpm /srv/www/os/
python3 "$fixture" repo /srv/www/os >/dev/null || fail "createrepo_c"
read -r url pid < <(python3 "$fixture" serve /srv/www --background --timeout 240)

# Fakes for what Debian lacks or must not run here, each recording its arguments.
for tool in yum systemctl; do
  rm -f /usr/bin/$tool /bin/$tool
  printf '#!/bin/sh\necho "$*" >>/tmp/%s.calls\nexit 0\n' $tool >/usr/bin/$tool && chmod 0755 /usr/bin/$tool
done
printf '[main]\nenabled=1\n' >/etc/yum/pluginconf.d/subscription-manager.conf
printf '[base]\nname=base\nbaseurl=file:///srv/base/\n' >/etc/yum.repos.d/CentOS-Base.repo
printf '  GRUB_CMDLINE_LINUX="crashkernel=auto rhgb quiet"\nGRUB_TIMEOUT=5\n' >/etc/default/grub
printf '# /dev/sdz1 /z xfs nobarrier 0 0\nUUID=1\t/\txfs\tdefaults\t0 0\n/dev/sdb1\t/data\txfs\tnobarrier\t0\t0\n/dev/sdc1 /mnt/nobarrier xfs noatime,nobarrier 0 0\n' >/etc/fstab
printf '{"dest_pkg_url": {"vxtool": {"size_package": 1048576, "size_installed": 2097152}}}' >/tmp/check_result.json

uuid=6f1c2a4e-0c1d-11ef-9a7b-0242ac120017
node() {  # node FILE BASEURL TASKS [EXTRA]
  cat >"$1" <<JSON
{"report_uuid": "$uuid", "task_type": $3, "id": "host7", "ip_address": "127.0.0.1",
 "upgrade_scheme": 3, "current_step": "check", "check_result_path": "/tmp/check_result.json",
 "workspace": "/srv/ws/packages", "bak_dir_save_path": "/tmp", "persist_rpm": "vxkeep.rpm, ,nosuch",
 "cmdline_config": "crashkernel=512M,quiet,nosmt", "real_source_system_version": "Red Hat Enterprise Linux Server 7.9",
 "system_detail_info": {"systemStructure": "x86_64"},
 "repo_info": {"repo_name": "target.repo", "baseurl": ["$2"],
               "repo_conf": "[target]\nname=target\nbaseurl=$2\nenabled=1\n"}$4}
JSON
}
tasks='["after_system_check", "pre_system_upgrade"]'
node /tmp/node1.json "$url/os/" "$tasks" ""
node /tmp/node2.json "$url/missing/" '["pre_system_upgrade"]' ""
node /tmp/node3.json "$url/os/" '["cmdline_adapt", "nobarrier_adapt", "startup_adapt"]' ', "user_task_on": "un_reboot_post_script"'
# A workspace on a file system of 1 MiB: too small for the packages and the reserve.
node /tmp/node4.json "$url/os/" '["after_system_check"]' ""
sed -i 's|"/srv/ws/packages"|"/srv/tiny/packages"|' /tmp/node4.json

run() {  # run NAME NODE: the report's detail in /tmp/NAME.json
  Velantrimox-upgrade-check pre-env-check -er "$2" >"/tmp/$1.out" 2>&1
  cp "$reports/$uuid/pre_env_check-$uuid.json" "/tmp/$1.json" 2>/dev/null || fail "$1: no report: $(tail -5 /tmp/$1.out)"
}
run first /tmp/node1.json
run second /tmp/node2.json
run adapt /tmp/node3.json
run tiny /tmp/node4.json
# A CentOS 8 host with libsolv 0.7.20: a repository whose newest libsolv is older is refused.
printf 'NAME="CentOS Linux"\nVERSION="8"\nID="centos"\nID_LIKE="rhel fedora"\nVERSION_ID="8"\n' >/etc/os-release
for v in 0.7.20 0.7.10 0.7.30; do
  printf '[{"name": "libsolv", "version": "%s", "release": "1.el8", "arch": "x86_64"}]' $v >$work/solv-$v.json
  python3 "$fixture" build -o $work/solv-$v $work/solv-$v.json >/dev/null || fail "build of libsolv $v"
done
rpm -i --justdb --nodeps $work/solv-0.7.20/*.rpm 2>/dev/null
for v in 0.7.10 0.7.30; do
  mkdir -p /srv/www/solv-$v && cp $work/solv-$v/*.rpm /srv/www/solv-$v/
  python3 "$fixture" repo /srv/www/solv-$v >/dev/null || fail "createrepo_c of libsolv $v"
done
node /tmp/node5.json "$url/solv-0.7.10/" '["pre_system_upgrade"]' ""
node /tmp/node6.json "$url/solv-0.7.30/" '["pre_system_upgrade"]' ""
run solv-older /tmp/node5.json
run solv-newer /tmp/node6.json
python3 "$fixture" stop "$pid" >/dev/null 2>&1

python3 - /tmp/first.json /tmp/second.json /tmp/adapt.json /tmp/tiny.json /tmp/solv-older.json /tmp/solv-newer.json <<'PY' ||
  fail "reports: see above"
import json, sys
M = "noirasseT#"
def k(key): return M + key + M
def rows(path):
    return {d["actor_name"]: d for d in json.load(open(path))["detail"]}
req = lambda tag: {"task_type": tag, "user_task_on": "un_reboot_post_script"}
expected = {
    sys.argv[1]: {
        "CheckRpmSpaceActor": (True, k("CheckRpmSpaceActor_successful_reason"), {}),
        "CmdlineSetCheck": (True, "", req("cmdline_adapt")),
        "FstabNobarrierCheckActor": (False, "[/data, /mnt/nobarrier]" + k("FstabNobarrierCheckActor_failed_reason_3"),
                                     req("nobarrier_adapt")),
        "MultiVersionPackageCheckActor": (False, k("MultiVersionPackageCheckActor_failed_reason_2") + "[kernel]", {}),
        "CheckRepoYumActor": (True, k("CheckRepoYumActor_successful_reason"), {}),
        "CheckRepoCurlActor": (True, k("CheckRepoCurlActor_successful_reason_1"), {}),
        "LibsolvUpgradeCheckActor": (True, "", {}),
        "ProcessorArchitectureCheckActor": (False, k("ProcessorArchitectureCheckActor_failed_reason_4"), {}),
        # GNOME installed (5 of the 10 CentOS 7 packages) and run level 5.
        "StartupCheckActor": (False, "['GNOME']" + k("StartupCheckActor_failed_reason_3"), req("startup_adapt")),
    },
    sys.argv[2]: {
        "CheckRepoCurlActor": (False, k("CheckRepoCurlActor_failed_reason_2"), {}),
        "ProcessorArchitectureCheckActor": (False, k("ProcessorArchitectureCheckActor_failed_reason_3"), None),
    },
    sys.argv[3]: {
        "NobarrierAdaptActor": (True, "", {}),
        "CmdlineAdaptActor": (True, "", {}),
        "StartupAdaptActor": (True, "", {}),
    },
    sys.argv[4]: {
        "CheckRpmSpaceActor": (False, "/srv/tiny/packages" + k("CheckRpmSpaceActor_failed_reason_5"), {}),
    },
    sys.argv[5]: {"LibsolvUpgradeCheckActor": (False, k("LibsolvUpgradeCheckActor_failed_reason"), {})},
    sys.argv[6]: {"LibsolvUpgradeCheckActor": (True, "", {})},
}
bad = 0
for path, want in expected.items():
    got = rows(path)
    for name, (result, reason, message) in want.items():
        d = got.get(name)
        ok = d is not None and d["actor_result"] == result and (
            d["failed_reason"] == reason if message is not None else d["failed_reason"].startswith(reason)) and (
            message is None or d["ret_message"] == message)
        if not ok:
            bad += 1
            print("FAIL: %s %s: %s" % (path, name, json.dumps(d, ensure_ascii=False)), file=sys.stderr)
    first_keys = list(next(iter(got.values())))
    assert first_keys == ["actor_name", "actor_description", "actor_priority", "actor_result", "actor_solution",
                          "failed_reason", "ret_message"], first_keys
order = [n for n in rows(sys.argv[3])]
if order[:3] != ["NobarrierAdaptActor", "CmdlineAdaptActor", "StartupAdaptActor"]:
    bad += 1
    print("FAIL: adapt order %s" % order, file=sys.stderr)
sys.exit(bad)
PY

# What the adapt run left, and what the repository check left.
[[ $(cat /etc/default/grub) == $'  GRUB_CMDLINE_LINUX="crashkernel=512M rhgb quiet nosmt"\nGRUB_TIMEOUT=5' ]] ||
  fail "grub: $(cat -A /etc/default/grub)"
[[ -f /etc/default/grub.Velantrimox-upgrade.bak ]] || fail "no grub backup"
[[ $(cat /etc/fstab) == $'# /dev/sdz1 /z xfs nobarrier 0 0\nUUID=1\t/\txfs\tdefaults\t0 0\n/dev/sdb1\t/data\txfs\tdefaults\t0\t0\n/dev/sdc1 /mnt/nobarrier xfs noatime 0 0' ]] ||
  fail "fstab: $(cat -A /etc/fstab)"
grep -qx "set-default multi-user.target" /tmp/systemctl.calls || fail "systemctl: $(cat /tmp/systemctl.calls)"
[[ $(ls -A /etc/yum.repos.d) == CentOS-Base.repo ]] || fail "yum.repos.d: $(ls -A /etc/yum.repos.d)"
[[ $(cat /etc/yum/pluginconf.d/subscription-manager.conf) == $'[main]\nenabled=1' ]] ||
  fail "plugin file: $(cat /etc/yum/pluginconf.d/subscription-manager.conf)"
grep -q "^makecache" /tmp/yum.calls || fail "yum: $(cat /tmp/yum.calls)"
[[ $(stat -c %a /srv/ws/packages) == 750 ]] || fail "workspace mode $(stat -c %a /srv/ws/packages)"
[[ ! -e /opt/Velantrimox-upgrade/host7-127.0.0.1-repodata ]] || fail "scratch folder left"

umount /srv/ws /srv/tiny /opt/Velantrimox-upgrade/output
exit $((failures > 0))
