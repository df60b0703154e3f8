#!/usr/bin/python3
"""The sample host of the configuration check tests, made with the fixture builder.

    sample_host.py DIR

writes DIR/root (a CentOS-7-like root whose packages are installed with their files: plain,
noreplace, ghost and linked configuration files, a set-user-id one, paths holding "'", blanks and
": ", an MD5-digest package and the tool's own package; some files edited or removed after
install), DIR/pkgs (the target package files) and DIR/check_result.json (the software check
result the check reads; DIR/check_result_package.json the same for the package level)."""

import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fixtures"))
import fixture  # noqa: E402

INSTALLED = [
    {"name": "vxconf", "version": "1.0", "release": "1", "arch": "noarch", "files": [
        {"path": "/etc/vx/plain.conf", "content": "a=1\n", "config": True},
        {"path": "/etc/vx/keep.conf", "content": "b=1\n", "config": "noreplace"},
        {"path": "/etc/vx/ghost.conf", "ghost": True, "config": True},
        {"path": "/etc/vx/link.conf", "symlink": "plain.conf", "config": True},
        {"path": "/etc/vx/it's.conf", "content": "q=1\n", "config": True},
        {"path": "/etc/vx/with blank.conf", "content": "w=1\n", "config": True},
        {"path": "/etc/vx/a: b.conf", "content": "c=1\n", "config": True},
        {"path": "/etc/vx/suid.conf", "content": "s=1\n", "config": True, "mode": "4750"},
        {"path": "/etc/vx/gone.conf", "content": "g=1\n", "config": True},
        {"path": "/usr/share/vx/plain", "content": "p\n"}]},
    {"name": "Velantrimox-upgrade-core", "version": "1.0", "release": "1", "arch": "noarch", "files": [
        {"path": "/etc/Velantrimox/core.conf", "content": "x\n", "config": True}]},
]

INSTALLED_MD5 = [
    {"name": "vxold", "version": "1.0", "release": "1", "arch": "noarch", "files": [
        {"path": "/etc/vxold.conf", "content": "m=1\n", "config": True},
        {"path": "/etc/vxold-edited.conf", "content": "e=1\n", "config": True}]},
]

TARGET = [
    {"name": "vxconf", "version": "2.0", "release": "1", "arch": "noarch", "files": [
        {"path": "/etc/vx/plain.conf", "content": "a=1\n", "config": True},
        {"path": "/etc/vx/keep.conf", "content": "b=2\n", "config": "noreplace"},
        {"path": "/etc/vx/ghost.conf", "ghost": True, "config": True},
        {"path": "/etc/vx/link.conf", "symlink": "plain.conf", "config": True},
        {"path": "/etc/vx/it's.conf", "content": "q=1\n", "config": True},
        {"path": "/etc/vx/with blank.conf", "content": "w=2\n", "config": True},
        {"path": "/etc/vx/a: b.conf", "content": "c=1\n", "config": "noreplace"},
        {"path": "/etc/vx/suid.conf", "content": "s=1\n", "config": True, "mode": "4750"},
        {"path": "/usr/share/vx/plain", "content": "p\n"}]},
    {"name": "vxold", "version": "2.0", "release": "1", "arch": "noarch", "files": [
        {"path": "/etc/vxold.conf", "content": "m=1\n", "config": True},
        {"path": "/etc/vxold-edited.conf", "content": "e=1\n", "config": True}]},
]

EDITED = ["/etc/vx/plain.conf", "/etc/vx/it's.conf", "/etc/vx/with blank.conf", "/etc/vxold-edited.conf"]
REMOVED = ["/etc/vx/gone.conf"]

CHECK_RESULT = {
    "src_to_dest_pkg": [{"src_pkg": "vxconf-1.0-1.noarch", "dest_pkg": ["vxconf-2.0-1.noarch"]},
                        {"src_pkg": "vxconf-1.0-1.noarch", "dest_pkg": ["other"]}],
    "src_reserve_pkg": ["kept-1-1.noarch"],
}

# The same host at package level: target names are the package file names.
CHECK_RESULT_PACKAGE = {
    "src_to_dest_pkg": [{"src_pkg": "vxconf-1.0-1.noarch", "dest_pkg": ["vxconf-2.0-1.noarch.rpm"]},
                        {"src_pkg": "vxold-1.0-1.noarch", "dest_pkg": ["vxold-2.0-1.noarch.rpm", "missing.rpm"]}],
    "dest_low_version_pkg": [["Velantrimox-upgrade-core-1.0-1.noarch", "Velantrimox-upgrade-core-0.9-1.noarch"]],
}


def make(top):
    top = Path(top)
    installed = fixture.build_packages(INSTALLED, top / "installed")
    installed += fixture.build_packages(INSTALLED_MD5, top / "installed", digest="md5")
    fixture.build_packages(TARGET, top / "pkgs")
    root = fixture.make_host(top / "root", "centos7", extract=[b.path for b in installed])
    for path in EDITED:
        (root / path.lstrip("/")).write_text("edited\n")
    for path in REMOVED:
        (root / path.lstrip("/")).unlink()
    os.chmod(root / "etc/vx/suid.conf", 0o4750)
    (top / "check_result.json").write_text(json.dumps(CHECK_RESULT))
    (top / "check_result_package.json").write_text(json.dumps(CHECK_RESULT_PACKAGE))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    make(sys.argv[1])
