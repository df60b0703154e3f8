#!/usr/bin/python3
"""Sample data of the software check's system test.

    check_sample.py OUT         makes OUT/host (a CentOS-7-like root with a real rpm database)
                                and OUT/store (a target repository's primary and filelists
                                databases, made by createrepo_c, and its repo.solv from repo2solv)
    check_sample.py ubuntu OUT  makes OUT/host (an Ubuntu-like root with a dpkg status
                                database) and OUT/store (a target repository's primary and
                                filelists databases)

The host and the Tessarion repository hold, in this order: an upgrade (bash, glibc), a
replacement by obsoletes (net-tools by iproute-tools), packages with no successor
(oldtool, legacy-monitor), a package whose only target is older (lowpkg), a kernel, a
reserved package (keepme) and a business package whose successor conflicts with an
installed package (acme-server).

The Ubuntu host holds bash (a target of the same name), libfoo1 (mapped to the source
package foo, whose binaries libfoo and foo-tools are older than those of foo-libs),
wildpkg (mapped to names with the LIKE wildcards "_" and "%", which name no source
package) and localtool (no target and no mapping).
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fixtures"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import fixture  # noqa: E402

ARCH = "x86_64"
EPOCH = 1700000000


def pkg(name, version, release, **extra):
    desc = {"name": name, "version": version, "release": release, "arch": extra.pop("arch", ARCH),
            "summary": f"{name} sample package", "files": extra.pop("files", [f"/usr/share/{name}/readme"])}
    desc.update(extra)
    return desc


HOST = [
    pkg("bash", "4.2.46", "34.el7", provides=["/bin/sh"], files=["/usr/bin/bash"]),
    pkg("glibc", "2.17", "317.el7", provides=["libc.so.6()(64bit)"]),
    pkg("net-tools", "2.0", "0.25.el7", requires=["glibc"], files=["/usr/sbin/ifconfig"]),
    pkg("legacy-monitor", "1.3", "1.el7", requires=["net-tools"]),
    pkg("oldtool", "1.0", "1.el7", arch="noarch"),
    pkg("lowpkg", "3.0", "1.el7", requires=["glibc"]),
    pkg("kernel", "3.10.0", "1160.el7", files=["/boot/vmlinuz-3.10.0-1160.el7.x86_64"]),
    pkg("keepme", "1.0", "1.el7", requires=["glibc"]),
    pkg("acme-server", "3.1", "2.el7", requires=["bash"], files=["/usr/bin/acme-server"]),
]

TARGET = [
    pkg("bash", "5.1.8", "6.ts22", provides=["/bin/sh"], files=["/usr/bin/bash"]),
    pkg("glibc", "2.34", "100.ts22", provides=["libc.so.6()(64bit)"]),
    pkg("iproute-tools", "6.1", "1.ts22", requires=["glibc"], provides=["net-tools = 2.1"],
        obsoletes=["net-tools < 3"]),
    pkg("lowpkg", "2.0", "1.ts22", requires=["glibc"]),
    pkg("kernel", "5.10.0", "1.ts22", files=["/boot/vmlinuz-5.10.0-1.ts22.x86_64"]),
    pkg("keepme", "2.0", "1.ts22", requires=["glibc"]),
    pkg("acme-server", "4.0", "1.ts22", requires=["bash"], conflicts=["legacy-monitor"],
        files=["/usr/bin/acme-server"]),
]


UBUNTU_HOST = [
    {"name": "bash", "version": "5.0-6ubuntu1.2", "arch": "amd64", "summary": "GNU Bourne Again SHell"},
    {"name": "libfoo1", "version": "1.8-2", "arch": "amd64", "summary": "foo library"},
    {"name": "wildpkg", "version": "1.0-1", "arch": "all", "summary": "mapped to wildcards"},
    {"name": "localtool", "version": "0.3-1", "arch": "amd64", "summary": "built here"},
]

UBUNTU_TARGET = [
    pkg("bash", "5.1.8", "6.ts22", files=["/usr/bin/bash"]),
    pkg("libfoo", "2.0", "1.ts22", source="foo"),
    pkg("foo-tools", "2.0", "1.ts22", source="foo", files=["/usr/bin/foo-tool"]),
    pkg("foo-libs-bin", "9.0", "1.ts22", source="foo-libs"),
]


def build_ubuntu(out):
    out = Path(out)
    if out.exists():
        shutil.rmtree(out)
    with tempfile.TemporaryDirectory(prefix="vx-check-sample-") as tmp:
        fixture.build_packages(UBUNTU_TARGET, Path(tmp) / "target", source_date_epoch=EPOCH)
        fixture.make_host(out / "host", "ubuntu", dpkg=UBUNTU_HOST)
        repo = fixture.make_repo(Path(tmp) / "target", Path(tmp) / "repo")
        store = out / "store"
        store.mkdir(parents=True)
        fixture.unpack_metadata(repo, "primary_db", store / "primary.sqlite")
        fixture.unpack_metadata(repo, "filelists_db", store / "filelists.sqlite")
        write_store_map(store)


def write_store_map(store):
    """The store's map file url_path.json, which makes a folder a store of an earlier check; the
    store is laid here, not fetched, so it maps no source."""
    (store / "url_path.json").write_text("{}\n")


def build(out):
    out = Path(out)
    if out.exists():
        shutil.rmtree(out)
    with tempfile.TemporaryDirectory(prefix="vx-check-sample-") as tmp:
        host_rpms = [b.path for b in fixture.build_packages(HOST, Path(tmp) / "host")]
        # Reproducible target packages: the result files hold their checksums and times.
        for built in fixture.build_packages(TARGET, Path(tmp) / "target", source_date_epoch=EPOCH):
            os.utime(built.path, (EPOCH, EPOCH))
        fixture.make_host(out / "host", "centos7", rpms=host_rpms)
        repo = fixture.make_repo(Path(tmp) / "target", Path(tmp) / "repo", solv=True)
        store = out / "store"
        store.mkdir(parents=True)
        fixture.unpack_metadata(repo, "primary_db", store / "primary.sqlite")
        fixture.unpack_metadata(repo, "filelists_db", store / "filelists.sqlite")
        shutil.copy(repo.solv, store / "repo.solv")
        write_store_map(store)


if __name__ == "__main__":
    if len(sys.argv) == 2:
        build(sys.argv[1])
    elif len(sys.argv) == 3 and sys.argv[1] == "ubuntu":
        build_ubuntu(sys.argv[2])
    else:
        sys.exit(__doc__)
