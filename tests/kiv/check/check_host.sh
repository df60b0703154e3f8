# Sourced inside tests/sandbox/run by the tests of Velantrimox-upgrade's stages. lay_check_host
# lays what the check stage's target and host checks need to pass on the sandbox's host, besides
# what the caller lays itself (/etc/os-release, the version file, kiv.conf, a uname -p): systemd
# released "1.qz1" and a release package providing system-release(releasever) in the rpm
# database (recorded only, no file written), a stand-in yumdownloader that hands out a
# Tessarion-release whose os-release NAME is "Tessarion", a stand-in "yum list" of qz packages,
# an empty file:// repository for dnf, and the test transaction's script at its installed path.
#   lay_check_host [--keep-db] [--root DIR]
# With --keep-db the rpm database stays as it is (its own systemd gives the dist) and no
# repository is added; with --root the stand-ins and the script go into the system at DIR.
lay_check_host() {
  [[ -n ${VX_SANDBOX:-} ]] || { echo "lay_check_host: only inside tests/sandbox/run" >&2; return 1; }
  local dir=/var/tmp/vx-check-host src keep_db=0 root=
  while (($#)); do
    case $1 in
      --keep-db) keep_db=1 ;;
      --root) root=$2 && shift ;;
      *) echo "lay_check_host: unknown option $1" >&2 && return 1 ;;
    esac
    shift
  done
  src=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../../.." && pwd)
  mkdir -p "$root$dir/repo" "$root/etc/yum.repos.d" "$root/usr/lib/Velantrimox-upgrade/kiv/check" "$root/usr/local/bin"
  printf '%s\n' '[{"name": "systemd", "version": "249", "release": "1.qz1", "arch": "noarch",' \
    ' "files": ["/usr/lib/vx-check-systemd"]},' \
    ' {"name": "Tessarion-release", "version": "22.03", "release": "1.qz1", "arch": "noarch",' \
    '  "provides": ["system-release(releasever) = 22.03"],' \
    '  "files": [{"path": "/etc/os-release", "content": "NAME=\"Tessarion\"\n"}]}]' > "$root$dir/packages.json"
  /usr/bin/python3 "$src/tests/fixtures/fixture.py" build -o "$root$dir/rpms" "$root$dir/packages.json" >/dev/null
  cp "$root$dir"/rpms/Tessarion-release-*.rpm "$root$dir/Tessarion-release.rpm"
  if ((!keep_db)); then
    rpm --root "${root:-/}" -i --nodeps --justdb --oldpackage "$root$dir"/rpms/*.rpm 2>/dev/null
    createrepo_c -q "$root$dir/repo"
    printf '[vx-check]\nname=vx-check\nbaseurl=file://%s/repo\ngpgcheck=0\nenabled=1\n' "$dir" \
      > "$root/etc/yum.repos.d/vx-check.repo"
  fi
  printf '%s\n' '#!/bin/sh' 'd=${2#--destdir=}' \
    "if [ -e \"$dir/\$1.rpm\" ]; then cp \"$dir/\$1.rpm\" \"\$d/\"; else echo 'Error: Nothing to download'; exit 1; fi" \
    > "$root/usr/local/bin/yumdownloader"
  printf '%s\n' '#!/bin/sh' 'printf "Installed Packages\nbash.x86_64  5.1-2.qz1  @anaconda\n"' > "$root/usr/local/bin/yum"
  chmod 0755 "$root/usr/local/bin/yumdownloader" "$root/usr/local/bin/yum"
  cp "$src/data/kiv/check/check_transaction.py" "$root/usr/lib/Velantrimox-upgrade/kiv/check/"
}
