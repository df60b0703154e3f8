#!/usr/bin/python3
"""Sample data of the file conflict check's system test.

    file_conflict_sample.py OUT    makes OUT/host (a CentOS-7-like root whose rpm database
                                   records the installed packages) and OUT/downloads (the
                                   downloaded target packages, real rpm files)

Installed and downloaded packages meet in these ways:
  vxfa      upgraded; its file changes (the upgrade plan covers it: no error)
  vxown     /etc/vxshared.conf also shipped, with other content, by the new vxfb
  vxres     reserved; /usr/share/vxres/data also shipped by the new vxrb
  vxsp      "/usr/share/vx space/file", a path holding a blank, also shipped by vxspb
  vxsame    a file shipped with the same content by vxfc (no conflict)
  vxlink    a folder that its upgrade turns into a symbolic link
  elfutils-libelf  /usr/lib64/libelf-vx.so also shipped by vxelf; a name that must never
            be deleted before the upgrade
  vxdl1, vxdl2  two new downloads on one path: the solver drops one of them
"""

import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fixtures"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import fixture  # noqa: E402


def pkg(name, version, files, **extra):
    return {"name": name, "version": version, "release": "1", "arch": "x86_64",
            "summary": f"{name} sample package", "files": files, **extra}


def f(path, content):
    return {"path": path, "content": content}


INSTALLED = [
    pkg("vxfa", "1.0", [f("/usr/share/vxfa/data", "old data\n")]),
    pkg("vxown", "1.0", [f("/etc/vxshared.conf", "owner\n")]),
    pkg("vxres", "1.0", [f("/usr/share/vxres/data", "reserved\n")]),
    pkg("vxsp", "1.0", [f("/usr/share/vx space/file", "spaced\n")]),
    pkg("vxsame", "1.0", [f("/usr/share/vxsame/file", "same bytes\n")]),
    pkg("vxlink", "1.0", [{"path": "/usr/lib/vxlink", "dir": True, "mode": "0755"}, f("/usr/lib/vxlink/a", "a\n")]),
    pkg("elfutils-libelf", "0.176", [f("/usr/lib64/libelf-vx.so", "elf\n")]),
]

DOWNLOADS = [
    pkg("vxfa", "2.0", [f("/usr/share/vxfa/data", "new data\n")]),
    pkg("vxfb", "1.0", [f("/etc/vxshared.conf", "intruder\n")]),
    pkg("vxrb", "1.0", [f("/usr/share/vxres/data", "other\n")]),
    pkg("vxspb", "1.0", [f("/usr/share/vx space/file", "other spaced\n")]),
    pkg("vxfc", "1.0", [f("/usr/share/vxsame/file", "same bytes\n")]),
    pkg("vxlink", "2.0", [{"path": "/usr/lib/vxlink", "symlink": "vxlink-2"}]),
    pkg("vxelf", "1.0", [f("/usr/lib64/libelf-vx.so", "other elf\n")]),
    pkg("vxdl1", "1.0", [f("/usr/share/vxdl/same", "one\n")]),
    pkg("vxdl2", "1.0", [f("/usr/share/vxdl/same", "two\n")]),
]


def build(out):
    out = Path(out)
    if out.exists():
        shutil.rmtree(out)
    installed = fixture.build_packages(INSTALLED, out / "rpms")
    fixture.build_packages(DOWNLOADS, out / "downloads")
    fixture.make_host(out / "host", "centos7", rpms=[b.path for b in installed])
    shutil.rmtree(out / "rpms")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
