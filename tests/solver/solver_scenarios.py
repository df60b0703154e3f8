#!/usr/bin/python3
"""Sample inputs of the solver programs, built from real rpm files.

    solver_scenarios.py ensure CACHE_DIR   build once (keyed by the content of this file
                                           and of the fixture builder), print the folder

The folder holds:
  upgrade/host              sample host root with a real rpm database (--justdb)
  upgrade/installed.solv    rpmdb2solv of that host
  upgrade/repo, repo.solv   target repository (createrepo_c, repo2solv)
  upgrade/extra, extra.solv a second target repository
  upgrade/reserved/...      host and repository for the reserved-package cases
  clash/host                sample host root of the file conflict cases
  clash/collect             collection folder: current.solv and rpm/ (copy of the database)
  clash/downloads           downloaded target packages (.rpm files)
  clash/pairs/*             small download folders, one case each
  realdata/                 (when $VX_REALDATA_DIR, else ../shared/realdata, exists) its packages as the target
                            repository of a host with older versions of them
"""

import fcntl
import hashlib
import json
import os
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "fixtures"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import fixture  # noqa: E402

ARCH = "x86_64"
REALDATA = Path(os.environ.get("VX_REALDATA_DIR") or HERE.parents[2] / "shared" / "realdata") / "createrepo_c-packages"


def pkg(name, version, release="1", arch=ARCH, **extra):
    desc = {"name": name, "version": version, "release": release, "arch": arch, "files": []}
    desc.update(extra)
    return desc


# --- the upgrade of an installed system -------------------------------------------------

UPGRADE_INSTALLED = [
    pkg("vxa", "1.0"),
    pkg("vxold", "1.0"),
    pkg("vxkeep", "1.0"),
    pkg("vxlow", "2.0"),
    pkg("vxneed", "1.0"),
    pkg("vxbar", "1.0"),
    pkg("vxconf", "1.0"),
    pkg("vxep", "1.0", epoch=3),
    pkg("vxdoc", "1.0", arch="noarch"),
    pkg("vxc1", "1.0"),
    pkg("vxc2", "1.0"),
    # two installed versions of one name
    pkg("vxtwin", "1.0"),
    pkg("vxtwin", "2.0"),
]

UPGRADE_TARGET = [
    pkg("vxa", "2.0", requires=["vxdep"]),
    pkg("vxdep", "1.0"),
    pkg("vxnew", "2.0", obsoletes=["vxold < 2.0"], provides=["vxold = 2.0"]),
    pkg("vxlow", "1.0"),
    pkg("vxlow", "1.5"),
    pkg("vxneed", "2.0", requires=['vxmissing(a"b\\c)']),
    pkg("vxconf", "2.0", conflicts=["vxbar"]),
    pkg("vxep", "2.0", epoch=3),
    pkg("vxdoc", "1.1", arch="noarch"),
    pkg("vxc1", "2.0", conflicts=["vxc2"]),
    pkg("vxc2", "2.0"),
]

# A second repository: a target package only it offers.
UPGRADE_EXTRA = [
    pkg("vxkeep", "1.1"),
]


# --- file conflicts ---------------------------------------------------------------------

def f(path, content):
    return {"path": path, "content": content}


CLASH_INSTALLED = [
    pkg("vxfa", "1.0", files=[f("/usr/share/vxfa/data", "old data\n")]),
    pkg("vxown", "1.0", files=[f("/etc/vxshared.conf", "owner\n")]),
    pkg("vxsame", "1.0", files=[f("/usr/share/vxsame/file", "same bytes\n")]),
    pkg("vxdirown", "1.0", files=[{"path": "/usr/share/vxdir", "dir": True, "mode": "0755"},
                                  f("/usr/share/vxdir/a", "a\n")]),
    pkg("vxlink", "1.0", files=[{"path": "/usr/lib/vxlink", "dir": True, "mode": "0755"},
                                f("/usr/lib/vxlink/a", "a\n")]),
    pkg("vxlink7", "1.0", files=[{"path": "/usr/lib/vxlink7", "dir": True, "mode": "0700"},
                                 f("/usr/lib/vxlink7/a", "a\n")]),
    pkg("vxpd", "1.0"),
]

CLASH_DOWNLOADS = [
    # an upgrade whose file changes: libsolv reports it against the package it replaces
    pkg("vxfa", "2.0", files=[f("/usr/share/vxfa/data", "new data\n")]),
    # a new package shipping a file of an installed one with other content
    pkg("vxfb", "1.0", files=[f("/etc/vxshared.conf", "intruder\n")]),
    # identical file: no conflict
    pkg("vxfc", "1.0", files=[f("/usr/share/vxsame/file", "same bytes\n")]),
    # a shared folder: no conflict
    pkg("vxfd", "1.0", files=[{"path": "/usr/share/vxdir", "dir": True, "mode": "0755"},
                              f("/usr/share/vxdir/b", "b\n")]),
    # a folder that becomes a symbolic link, with the modes 0755 and 0700
    pkg("vxlink", "2.0", files=[{"path": "/usr/lib/vxlink", "symlink": "vxlink-2"}]),
    pkg("vxlink7", "2.0", files=[{"path": "/usr/lib/vxlink7", "symlink": "vxlink7-2"}]),
    # two new downloads on one path, and a third against the first
    pkg("vxdl1", "1.0", files=[f("/usr/share/vxdl/same", "one\n"), f("/usr/share/vxdl/third", "one\n")]),
    pkg("vxdl2", "1.0", files=[f("/usr/share/vxdl/same", "two\n")]),
    pkg("vxdl3", "1.0", files=[f("/usr/share/vxdl/third", "three\n")]),
    # one download obsoletes the other
    pkg("vxob1", "1.0", files=[f("/usr/share/vxob/f", "ob1\n")]),
    pkg("vxob2", "1.0", obsoletes=["vxob1"], files=[f("/usr/share/vxob/f", "ob2\n")]),
    # an upgrade that cannot be installed
    pkg("vxpd", "2.0", requires=["vxmissing"]),
]


def build_upgrade(out):
    rpms = out / "rpms"
    installed = fixture.build_packages(UPGRADE_INSTALLED, rpms / "installed", bulk=True)
    fixture.build_packages(UPGRADE_TARGET, out / "repo", bulk=True)
    fixture.build_packages(UPGRADE_EXTRA, out / "extra", bulk=True)
    fixture.make_host(out / "host", "centos7", rpms=[b.path for b in installed])
    fixture.host_solv(out / "host", out / "installed.solv")
    fixture.make_repo(out / "repo", solv=True)
    shutil.move(str(out / "repo" / "repo.solv"), out / "repo.solv")
    fixture.make_repo(out / "extra", solv=True)
    shutil.move(str(out / "extra" / "repo.solv"), out / "extra.solv")
    (out / "not-a-solv.solv").write_bytes(b"this is no solver file\n")


def build_clash(out):
    rpms = out / "rpms"
    installed = fixture.build_packages(CLASH_INSTALLED, rpms / "installed")
    downloads = fixture.build_packages(CLASH_DOWNLOADS, out / "downloads")
    fixture.make_host(out / "host", "centos7", rpms=[b.path for b in installed])
    collect = out / "collect"
    collect.mkdir()
    fixture.host_solv(out / "host", collect / "current.solv")
    shutil.copytree(out / "host" / "var/lib/rpm", collect / "rpm", symlinks=True)
    by_name = {b.package.name: b.path for b in downloads}
    pairs = {
        "empty": [],
        "plain": ["vxfb"],
        "identical": ["vxfc"],
        "folder": ["vxfd"],
        "link": ["vxlink"],
        "link0700": ["vxlink7"],
        "obsoletes": ["vxob1", "vxob2"],
        "downloads": ["vxdl1", "vxdl2", "vxdl3", "vxpd"],
    }
    for case, names in pairs.items():
        folder = out / "pairs" / case
        folder.mkdir(parents=True)
        for name in names:
            shutil.copy(by_name[name], folder / by_name[name].name)
    broken = out / "pairs" / "broken"
    broken.mkdir()
    shutil.copy(by_name["vxfb"], broken / by_name["vxfb"].name)
    (broken / "vxtruncated-1.0-1.x86_64.rpm").write_bytes(by_name["vxfa"].read_bytes()[:200])


# Older versions of packages built elsewhere (an epoch, requirements in
# ISO-8859-1, ISO-8859-2 and UTF-8, a kernel-like package).
REAL_INSTALLED = [
    pkg("Archer", "3.0", epoch=2),
    pkg("balicek-iso88591", "1.0"),
    pkg("balicek-iso88592", "1.0"),
    pkg("balicek-utf8", "1.0"),
    pkg("super_kernel", "5.0"),
]


def build_realdata(out):
    repo = out / "repo"
    repo.mkdir(parents=True)
    for rpm in sorted(REALDATA.glob("*.rpm")):
        if not rpm.name.endswith(".src.rpm"):
            shutil.copy(rpm, repo / rpm.name)
    fixture.make_repo(repo, solv=True)
    shutil.move(str(repo / "repo.solv"), out / "repo.solv")
    installed = fixture.build_packages(REAL_INSTALLED, out / "rpms", bulk=True)
    fixture.make_host(out / "host", "centos7", rpms=[b.path for b in installed])
    fixture.host_solv(out / "host", out / "installed.solv")


def key():
    digest = hashlib.sha256()
    for path in (Path(__file__).resolve(), HERE.parent / "fixtures" / "fixture.py"):
        digest.update(path.read_bytes())
    # The shared real packages, so that inputs made before they arrived are remade.
    if REALDATA.is_dir():
        for rpm in sorted(REALDATA.glob("*.rpm")):
            digest.update(f"{rpm.name} {rpm.stat().st_size}\n".encode())
    return digest.hexdigest()[:16]


def ensure(cache):
    cache = Path(cache)
    cache.mkdir(parents=True, exist_ok=True)
    final = cache / key()
    if (final / "done").exists():
        return final
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (final / "done").exists():
            return final
        work = Path(tempfile.mkdtemp(prefix="build-", dir=cache))
        try:
            (work / "upgrade").mkdir()
            (work / "clash").mkdir()
            build_upgrade(work / "upgrade")
            build_clash(work / "clash")
            if REALDATA.is_dir():
                build_realdata(work / "realdata")
            (work / "done").write_text(json.dumps({"arch": ARCH}) + "\n")
            if final.exists():
                shutil.rmtree(final)
            os.rename(work, final)
        except BaseException:
            shutil.rmtree(work, ignore_errors=True)
            raise
        # Inputs of earlier versions of the scenarios or of the fixture builder.
        for old in cache.iterdir():
            if old.is_dir() and old != final and not old.name.startswith("build-"):
                shutil.rmtree(old, ignore_errors=True)
    return final


def main(argv):
    if len(argv) != 3 or argv[1] != "ensure":
        print(__doc__, file=sys.stderr)
        return 2
    try:
        print(ensure(argv[2]))
    except fixture.FixtureError as exc:
        print(f"solver_scenarios: {exc}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
