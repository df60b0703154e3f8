#!/usr/bin/env bash
# The runtime prefix's repo2solv and rpmdb2solv (built from libsolv's source with the
# directory-pool lookup table) write byte for byte the solver files of Debian's own tools:
# on repository metadata with wide, deep and interleaved folders, folders met again long after
# they were made, a file list that names a folder, and with each option set the toolkit and
# its tests use; and on an rpm database of packages that share wide folders. Skipped (77) when
# the build links the distribution's tools instead (cmake/solv_tools.cmake).
set -uo pipefail
src=${VX_SOURCE_DIR:?} bin=${VX_BINARY_DIR:?}
tools=$bin/libsolv-tools/build/tools
if ! grep -q vx_solv_tools "$bin/build.ninja"; then
  echo "the runtime prefix links the distribution's tools (no libsolv source when configured)"
  exit 77
fi
for t in repo2solv rpmdb2solv; do
  [[ -x $tools/$t ]] || { echo "missing $tools/$t" >&2; exit 1; }
  [[ -x /usr/bin/$t ]] || { echo "missing Debian's /usr/bin/$t" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Repository metadata written directly: 3,000 packages, each with folders under two wide parents
# made in turns (so every new child starts a block of its own), a deep private tree for some, a
# file in the folder of a package made 1,500 packages before, and names with spaces and UTF-8.
repo=$tmp/repo
python3 - "$repo" <<'PY' || exit 1
import gzip, hashlib, sys
from pathlib import Path
repo = Path(sys.argv[1]) / "repodata"
repo.mkdir(parents=True)
count = 3000
primary, filelists, other = [], [], []
for i in range(count):
    name, pkgid = f"vxwide-{i:05d}", hashlib.sha256(str(i).encode()).hexdigest()
    files = [f"/etc/vxwide/{name}.conf", f"/usr/bin/{name}", f"/usr/share/doc/{name}/README",
             f"/usr/share/licenses/{name}/COPYING", f"/usr/share/doc/{name}/sub dir/ünï code"]
    if i % 7 == 0:
        files += ["/opt/vx/" + "/".join(f"d{k}" for k in range(25)) + f"/{name}/leaf"]
    if i >= 1500:
        files.append(f"/usr/share/doc/vxwide-{i - 1500:05d}/from-{name}")
    dirs = [f"/usr/share/doc/{name}"]
    version = f'<version epoch="0" ver="1.{i % 13}" rel="{i % 5 + 1}"/>'
    entries = "".join(f'<file type="dir">{d}</file>' for d in dirs) + "".join(f"<file>{f}</file>" for f in files)
    primary.append(f"""<package type="rpm"><name>{name}</name><arch>x86_64</arch>{version}
<checksum type="sha256" pkgid="YES">{pkgid}</checksum><summary>wide {i}</summary>
<description>package {i}</description><packager/><url/><time file="1" build="1"/>
<size package="10" installed="20" archive="30"/><location href="Packages/{name}.rpm"/>
<format><rpm:license>MIT</rpm:license><rpm:group>Unspecified</rpm:group><rpm:sourcerpm>{name}.src.rpm</rpm:sourcerpm>
<rpm:provides><rpm:entry name="{name}" flags="EQ" epoch="0" ver="1.{i % 13}" rel="{i % 5 + 1}"/></rpm:provides>
<rpm:requires><rpm:entry name="/usr/bin/vxwide-{max(i - 1, 0):05d}"/></rpm:requires>
<file>/etc/vxwide/{name}.conf</file><file>/usr/bin/{name}</file></format></package>""")
    filelists.append(f'<package pkgid="{pkgid}" name="{name}" arch="x86_64">{version}{entries}</package>')
    other.append(f'<package pkgid="{pkgid}" name="{name}" arch="x86_64">{version}'
                 f'<changelog author="A &lt;a@b&gt; - 1.{i % 13}" date="{1000 + i}">- change {i}</changelog></package>')
docs = {
    "primary": '<metadata xmlns="http://linux.duke.edu/metadata/common" xmlns:rpm="http://linux.duke.edu/metadata/rpm" '
               f'packages="{count}">' + "".join(primary) + "</metadata>",
    "filelists": f'<filelists xmlns="http://linux.duke.edu/metadata/filelists" packages="{count}">'
                 + "".join(filelists) + "</filelists>",
    "other": f'<otherdata xmlns="http://linux.duke.edu/metadata/other" packages="{count}">'
             + "".join(other) + "</otherdata>",
}
data = []
for kind, text in docs.items():
    raw = ('<?xml version="1.0" encoding="UTF-8"?>\n' + text + "\n").encode()
    packed = gzip.compress(raw, mtime=0)
    digest = hashlib.sha256(packed).hexdigest()
    (repo / f"{digest}-{kind}.xml.gz").write_bytes(packed)
    data.append(f'<data type="{kind}"><checksum type="sha256">{digest}</checksum>'
                f'<open-checksum type="sha256">{hashlib.sha256(raw).hexdigest()}</open-checksum>'
                f'<location href="repodata/{digest}-{kind}.xml.gz"/><timestamp>1</timestamp>'
                f'<size>{len(packed)}</size><open-size>{len(raw)}</open-size></data>')
(repo / "repomd.xml").write_text('<?xml version="1.0" encoding="UTF-8"?>\n<repomd xmlns="http://linux.duke.edu/metadata/repo">'
                                 "<revision>1</revision>" + "".join(data) + "</repomd>\n")
PY

for opts in -CF -F ""; do
  "$tools/repo2solv" "$repo" -o "$tmp/own.solv" $opts 2>"$tmp/own.err" || fail "repo2solv $opts: $(cat "$tmp/own.err")"
  /usr/bin/repo2solv "$repo" -o "$tmp/debian.solv" $opts 2>"$tmp/debian.err" || fail "Debian's repo2solv $opts: $(cat "$tmp/debian.err")"
  cmp -s "$tmp/own.solv" "$tmp/debian.solv" || fail "repo2solv $opts: the solver file differs from Debian's"
  [[ $(cat "$tmp/own.err") == $(cat "$tmp/debian.err") ]] || fail "repo2solv $opts: other messages than Debian's"
  [[ $opts != -CF ]] || cp "$tmp/own.solv" "$tmp/own-CF.solv"
done
# The file lists really are in the file: a folder met again and the deep tree.
dumpsolv -a "$tmp/own-CF.solv" >"$tmp/dump" 2>/dev/null || fail "dumpsolv cannot read the solver file"
grep -q '/usr/share/doc/vxwide-00000/from-vxwide-01500' "$tmp/dump" || fail "a file in an older package's folder is missing"
grep -q '/d24/vxwide-02996/leaf' "$tmp/dump" || fail "the deep tree's file is missing"

# An rpm database of 60 packages sharing wide folders, built and recorded in a root of its own.
root=$tmp/root
python3 - "$src/tests/fixtures" "$tmp/rpms" "$root" <<'PY' || exit 1
import sys
sys.path.insert(0, sys.argv[1])
import fixture
built = fixture.build_packages(fixture.synthetic_packages(60, files=4), sys.argv[2], bulk=True)
fixture.make_host(sys.argv[3], "centos7", rpms=[b.path for b in built])
PY
"$tools/rpmdb2solv" -r "$root" -o "$tmp/own-db.solv" 2>"$tmp/own.err" || fail "rpmdb2solv: $(cat "$tmp/own.err")"
/usr/bin/rpmdb2solv -r "$root" -o "$tmp/debian-db.solv" 2>"$tmp/debian.err" ||
  fail "Debian's rpmdb2solv: $(cat "$tmp/debian.err")"
[[ -s $tmp/own-db.solv ]] || fail "rpmdb2solv wrote nothing"
cmp -s "$tmp/own-db.solv" "$tmp/debian-db.solv" || fail "rpmdb2solv: the solver file differs from Debian's"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "solv tools: the same solver files as Debian's"
