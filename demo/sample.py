#!/usr/bin/python3
"""The demo's sample data: a CentOS-7-like source host and a Tessarion target repository.

    sample.py CACHE_DIR    build once (rebuilt when this file changes), print the folder

The folder holds host/ (a sample host root with a real rpm database; the application
packages are installed with their files) and repo/ (an rpm-md repository made with
createrepo_c, laid out as a web server offers it: the packages beside repodata/).
"""

import hashlib
import json
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "fixtures"))
import fixture  # noqa: E402

ARCH = "x86_64"


def pkg(name, version, release, **extra):
    desc = {"name": name, "version": version, "release": release, "arch": extra.pop("arch", ARCH),
            "summary": f"{name} sample package", "files": extra.pop("files", [])}
    desc.update(extra)
    return desc


# What the source host runs: a base system, a web server, and an in-house application
# (a program, its library and a Python tool).
HOST = [
    pkg("bash", "4.2.46", "34.el7", provides=["/bin/sh"]),
    # The system libraries the programs link against belong to it, as on a real host (the
    # sandbox's own libc stands in for them).
    pkg("glibc", "2.17", "317.el7", provides=["libc.so.6()(64bit)"],
        files=[{"path": f"{d}/libc.so.6", "content": "glibc sample record\n"}
               for d in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/lib64")]),
    pkg("openssl-libs", "1.0.2k", "19.el7", epoch=1, requires=["glibc"],
        provides=["libssl.so.10()(64bit)"]),
    pkg("python", "2.7.5", "89.el7", requires=["glibc"], provides=["python(abi) = 2.7"]),
    pkg("net-tools", "2.0", "0.25.20131004git.el7", requires=["glibc"]),
    pkg("httpd", "2.4.6", "95.el7", requires=["bash", "libssl.so.10()(64bit)", "/bin/sh"],
        files=[{"path": "/etc/httpd/conf/httpd.conf", "content": "Listen 80\n", "config": "noreplace"}]),
    # It bundles its own copy of a vendor list that the target's iproute-tools owns.
    pkg("legacy-monitor", "1.3", "1.el7", requires=["net-tools", "python(abi) = 2.7"],
        files=[{"path": "/usr/share/hwdata/oui.txt", "content": "00000C Cisco (legacy-monitor's copy)\n"}]),
    pkg("acme-core-libs", "3.1", "2.el7", provides=["libacme.so.3()(64bit)"],
        files=[{"path": "/usr/lib64/libacme.so.3",
                "elf": {"source": "int acme_version(void){return 3;}", "shared": True,
                        "soname": "libacme.so.3"}}]),
    pkg("acme-server", "3.1", "2.el7", requires=["libacme.so.3()(64bit)", "bash"],
        files=[{"path": "/usr/bin/acme-server",
                "elf": {"source": "int acme_version(void); int main(void){return acme_version()==3?0:1;}",
                        "link": ["libacme.so.3"]}},
               {"path": "/usr/bin/acme-report", "shell": "exec python /usr/lib/acme/report.py \"$@\""},
               {"path": "/usr/lib/acme/report.py",
                "python": "import json\nimport os.path\nfrom urllib import request\nimport yaml\n"
                          "print(json.dumps({'ok': os.path.exists('/')}))\n"}]),
]

# The target repository: newer versions, a renamed package, a package that conflicts
# with an installed one, a file that an installed package also holds, and no successor for
# the in-house library.
TARGET = [
    pkg("bash", "5.1.8", "6.ts22", provides=["/bin/sh"]),
    pkg("glibc", "2.34", "100.ts22", provides=["libc.so.6()(64bit)"]),
    pkg("openssl-libs", "1.1.1m", "15.ts22", epoch=1, requires=["glibc"],
        provides=["libssl.so.1.1()(64bit)"]),
    pkg("python3", "3.9.9", "24.ts22", requires=["glibc"], provides=["python(abi) = 3.9"]),
    pkg("iproute-tools", "6.1", "1.ts22", requires=["glibc"],
        provides=["net-tools = 2.1"], obsoletes=["net-tools < 3"],
        files=[{"path": "/usr/share/hwdata/oui.txt", "content": "00000C Cisco Systems, Inc\n"}]),
    pkg("httpd", "2.4.51", "9.ts22", requires=["bash", "libssl.so.1.1()(64bit)", "/bin/sh"]),
    pkg("acme-server", "4.0", "1.ts22", requires=["libacme.so.4()(64bit)", "bash"],
        conflicts=["legacy-monitor"]),
]


def build(cache):
    key = hashlib.sha256((Path(__file__).read_bytes() + Path(fixture.__file__).read_bytes())).hexdigest()[:16]
    out = Path(cache) / key
    if (out / "done").exists():
        return out
    # Built beside its place and renamed into it, so that a demo and a test making the same
    # sample at the same time never see each other's half-made folder.
    Path(cache).mkdir(parents=True, exist_ok=True)
    tmp = Path(tempfile.mkdtemp(prefix=f".{key}-", dir=cache))
    tmp.chmod(0o755)
    try:
        (tmp / "rpms").mkdir()
        host_rpms = [b.path for b in fixture.build_packages(HOST, tmp / "rpms")]
        fixture.build_packages(TARGET, tmp / "repo")
        # The application packages come with their files; the base system only as records.
        with_files = [p for p in host_rpms if Path(p).name.startswith("acme-")]
        records = [p for p in host_rpms if p not in with_files]
        fixture.make_host(tmp / "host", "centos7", rpms=records, extract=with_files)
        fixture.make_repo(tmp / "repo")
        (tmp / "done").write_text(json.dumps({"host": len(HOST), "target": len(TARGET)}))
        if (out / "done").exists():
            return out  # made meanwhile by another run
        if out.exists():
            shutil.rmtree(out)  # half-made by an interrupted earlier build
        try:
            tmp.rename(out)
        except OSError:
            if not (out / "done").exists():
                raise
    finally:
        if tmp.exists():
            shutil.rmtree(tmp)
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(build(sys.argv[1]))
