#!/usr/bin/python3
"""Sample data of the software check's system test.

    check_sample.py OUT    makes OUT/host (a CentOS-7-like root with a real rpm database)
                           and OUT/store (a target repository's primary and filelists
                           databases, made by createrepo_c, and its repo.solv from repo2solv)

The host and the Tessarion repository hold, in this order: an upgrade (bash, glibc), a
replacement by obsoletes (net-tools by iproute-tools), packages with no successor
(oldtool, legacy-monitor), a package whose only target is older (lowpkg), a kernel, a
reserved package (keepme) and a business package whose successor conflicts with an
installed package (acme-server).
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


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
