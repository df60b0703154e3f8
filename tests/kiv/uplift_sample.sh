# shellcheck shell=bash
# Sourced by the sandbox tests of the upgrade (the script alone and the whole command): the
# source system and the target repository of one upgrade, built by tests/fixtures/fixture.py.
# The target has newer releases with the target dist tag qz1 (its release package vx-release
# with the new /etc/os-release, ID tessarion, and /etc/tessarion-latest; its systemd with the
# /sbin/init that a switch to a new root asks for), an obsoleted package (vxold by
# vxnew), a renamed one (vxrename by vxrenamed) and a package that conflicts with an installed
# one (vxbase-2.0 with vxclash, which nothing replaces). vxbase's %pre waits while
# /tmp/slow_pre exists (after touching /tmp/in_transaction), so that a test can cut the
# transaction in the middle.

# The target set by name-version-release, sorted, each followed by a blank.
# shellcheck disable=SC2034 # read by the tests that source this file
uplift_target_set="systemd-249-1.qz1 vx-release-22.03-1.qz1 vxbase-2.0-1.qz1 vxnew-2.0-1.qz1 vxrenamed-2.0-1.qz1 "

# uplift_pkg NAME VERSION RELEASE [EXTRA JSON MEMBERS]: one package description.
uplift_pkg() {
  printf '{"name": "%s", "version": "%s", "release": "%s", "arch": "noarch"%s}' "$1" "$2" "$3" "${4:-}"
}
# uplift_file PATH CONTENT [PATH CONTENT...]: the "files" member of a description with these files
# (each CONTENT a JSON string's text, followed by a line end).
uplift_file() {
  local files=
  while (($# >= 2)); do
    files+="${files:+, }$(printf '{"path": "%s", "content": "%s\\n"}' "$1" "$2")"
    shift 2
  done
  printf ', "files": [%s]' "$files"
}

# lay_uplift_sample WORK: the source system's rpms in WORK/source and the target repository
# (createrepo_c) in WORK/repo; the descriptions stay in WORK. Status non-zero on a failed build.
lay_uplift_sample() {
  local work=$1 pkg=uplift_pkg files=uplift_file
  local slow=', "scripts": {"pre": "touch /tmp/in_transaction; while [ -e /tmp/slow_pre ]; do sleep 1; done"}'
  echo "[$($pkg vx-release 7 1.el7 ', "provides": ["system-release(releasever) = 7", "/bin/sh"]'"$($files /etc/vx-release 7)"),
    $($pkg systemd 219 1.el7 "$($files /usr/lib/vx-systemd 219)"), $($pkg vxbase 1.0 1.el7 "$($files /usr/share/vxbase/a old)"),
    $($pkg vxold 1.0 1.el7 "$($files /usr/share/vxold/a old)"), $($pkg vxrename 1.0 1.el7 "$($files /usr/share/vxrename/a old)"),
    $($pkg vxclash 1.0 1.el7 "$($files /usr/share/vxclash/a old)")]" >"$work/source.json"
  # The target's release package carries the new system's identity, as a real one does: its
  # os-release and the version file /etc/<ID>-latest that a rollback compares with the store's.
  local os_release='NAME=\"Tessarion\"\nVERSION=\"22.03 LTS\"\nID=\"tessarion\"\nVERSION_ID=\"22.03\"\nPRETTY_NAME=\"Tessarion 22.03 LTS\"'
  echo "[$($pkg vx-release 22.03 1.qz1 ', "provides": ["system-release(releasever) = 22.03", "/bin/sh"]'"$($files /etc/vx-release 22.03 \
    /etc/os-release "$os_release" /etc/tessarion-latest tessaversion=V22.03)"),
    $($pkg systemd 249 1.qz1 "$($files /usr/lib/vx-systemd 249 /sbin/init 'init 249')"),
    $($pkg vxbase 2.0 1.qz1 ', "conflicts": ["vxclash"]'"$slow$($files /usr/share/vxbase/a new)"),
    $($pkg vxnew 2.0 1.qz1 ', "obsoletes": ["vxold < 2"], "provides": ["vxold = 2"]'"$($files /usr/share/vxnew/a new)"),
    $($pkg vxrenamed 2.0 1.qz1 ', "obsoletes": ["vxrename < 2"], "provides": ["vxrename = 2"]'"$($files /usr/share/vxrenamed/a new)")]" \
    >"$work/target.json"
  uplift_fixture build -o "$work/source" "$work/source.json" &&
    uplift_fixture build -o "$work/repo" "$work/target.json" &&
    uplift_fixture repo "$work/repo"
}

uplift_fixture() { /usr/bin/python3 "$(dirname -- "${BASH_SOURCE[0]}")/../fixtures/fixture.py" "$@" >/dev/null; }

# uplift_sample_host NAME: the start, outside the sandbox, of a test NAME that runs the whole
# upgrade on the sample: skipped (status 77) without dnf, rpm, rpmbuild, createrepo_c, dracut,
# depmod or rsync; the sample and its CentOS 7 host (tests/fixtures/fixture.py, in
# $uplift_work/host) built in the temporary folder $uplift_work, removed when the script ends.
# The caller then runs itself again in the sandbox laid as that host (rerun_in_sandbox --tree
# "$uplift_work/host" --ro "$uplift_work" --env VX_UPLIFT_WORK="$uplift_work").
uplift_sample_host() {
  local name=$1 program rpm_file host_args=()
  for program in dnf rpm rpmbuild createrepo_c dracut depmod rsync; do
    command -v "$program" >/dev/null || { echo "$name: $program missing, skipped"; return 77; }
  done
  require_root_and_built "$name" "${VX_BINARY_DIR:?VX_BINARY_DIR is not set}/src/programs/Velantrimox-upgrade"
  uplift_work=$(mktemp -d "/tmp/vx-$name.XXXXXX")
  trap 'rm -rf -- "$uplift_work"' EXIT
  lay_uplift_sample "$uplift_work" || { echo "$name: the sample was not built" >&2; return 1; }
  for rpm_file in "$uplift_work"/source/*.rpm; do host_args+=(--extract "$rpm_file"); done
  uplift_fixture host "$uplift_work/host" --flavor centos7 "${host_args[@]}"
}
