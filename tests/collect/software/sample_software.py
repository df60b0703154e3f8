#!/usr/bin/python3
"""Sample hosts of the software collection tests.

  sample_software.py centos ROOT AUXDIR   CentOS-7-like root: packages with ELF payloads
                                          (a 64-bit and a 32-bit build of one library),
                                          shell and Python scripts, a systemd unit, a config
                                          file, most of the auxiliary packages recorded;
                                          AUXDIR/<name>/*.rpm are what the fake yum installs
  sample_software.py ubuntu ROOT          Ubuntu-like root with a dpkg status database
  sample_software.py synthetic ROOT COUNT CentOS-7-like root with COUNT generated packages
"""

import json
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "fixtures"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import fixture  # noqa: E402

LIB_SOURCE = "int vx_answer(void) { return 42; }\n"
DEMO_SOURCE = "int vx_answer(void);\nint main(void) { return vx_answer() == 42 ? 0 : 1; }\n"

SAMPLE = [
    {"name": "vxlib", "version": "1.2", "release": "1", "arch": "x86_64",
     "summary": "sample library", "provides": ["libvxdemo.so.1()(64bit)"],
     "files": [
         {"path": "/usr/lib64/libvxdemo.so.1",
          "elf": {"source": LIB_SOURCE, "shared": True, "soname": "libvxdemo.so.1"}},
         {"path": "/usr/lib64/libvxdemo.so", "symlink": "libvxdemo.so.1"}]},
    {"name": "vxlib32", "version": "1.2", "release": "1", "arch": "i686",
     "summary": "sample library, 32-bit build", "provides": ["libvxdemo.so.1"],
     "files": [
         {"path": "/usr/lib/libvxdemo.so.1",
          "elf": {"source": LIB_SOURCE, "shared": True, "soname": "libvxdemo.so.1",
                  "cflags": ["-m32", "-nostdlib"]}}]},
    {"name": "vxdemo", "version": "2.0", "release": "3.el7", "arch": "x86_64",
     "summary": "sample program",
     "requires": ["libvxdemo.so.1()(64bit)", "vxlib >= 1.0", "/usr/bin/vxtool", "vxpython",
                  "vxmissing >= 9"],
     "conflicts": ["vxdemo-legacy < 2.0"],
     "files": [
         {"path": "/usr/bin/vxdemo", "elf": {"source": DEMO_SOURCE, "link": ["libvxdemo.so.1"]}},
         {"path": "/usr/libexec/vxdemo/helper.sh",
          "shell": "ls /etc >/dev/null\ngrep -q root /etc/passwd\n/usr/bin/vxtool\n"},
         {"path": "/usr/lib/systemd/system/vxdemo.service",
          "content": "[Unit]\nDescription=vx demo\n\n[Service]\nExecStart=/usr/bin/vxdemo\n"},
         {"path": "/etc/vxdemo.conf", "content": "answer=42\n", "config": "noreplace"}]},
    {"name": "vxtools", "version": "1.0", "release": "1", "arch": "noarch",
     "summary": "sample tools", "provides": ["vxtool-cap = 1.0"], "requires": ["vxlib = 1.2-1"],
     "files": [{"path": "/usr/bin/vxtool", "shell": "echo vxtool\n"}]},
    {"name": "vxpython", "version": "3.6", "release": "1", "arch": "noarch",
     "summary": "sample python module", "requires": ["vxlib"],
     "files": [
         {"path": "/usr/lib/python3.6/site-packages/vxmod/__init__.py",
          "content": "import json\nfrom .core import answer\n"},
         {"path": "/usr/lib/python3.6/site-packages/vxmod/core.py",
          "content": "import os.path\nfrom collections import OrderedDict\n\n"
                     "def answer():\n    import xml.dom.minidom as md\n    return 42\n"},
         {"path": "/usr/lib/python3.6/site-packages/vxsingle.py", "content": "import re\n"},
         {"path": "/usr/share/vxpython/legacy.py",
          "content": "import os\nfrom urllib2 import urlopen\nprint 'legacy'\n"},
         {"path": "/usr/bin/vxpy", "python": "import sys\nimport vxmod\n"}]},
    {"name": "vxapi", "version": "0.5", "release": "1", "arch": "noarch",
     "summary": "provides a look-alike name first", "provides": ["vx-api = 0.5", "vx.api = 2.0"],
     "files": ["/usr/share/vxapi/readme"]},
    {"name": "vxclient", "version": "1.0", "release": "1", "arch": "noarch",
     "summary": "needs vx.api", "requires": ["vx.api >= 1.0"], "files": ["/usr/share/vxclient/readme"]},
    {"name": "vxsetup", "version": "1.0", "release": "1", "arch": "noarch", "summary": "host set-up files",
     "files": [{"path": "/etc/fstab", "config": "noreplace",
                "content": "UUID=0a1b / xfs defaults 0 0\n/dev/vg/swap swap swap defaults 0 0\n"}]},
    {"name": "vxold", "version": "1.0", "release": "1", "arch": "noarch", "summary": "upgraded by yum",
     "files": ["/usr/share/vxold/readme"]},
]

# Recorded only: yum and the auxiliary packages the host already has.
PRESENT = ["yum", "yum-utils", "efibootmgr", "net-tools", "createrepo", "createrepo_c",
           "yum-priorities", "gawk", "iproute", "grubby", "procps-ng", "bzip2", "tar", "libattr"]

# What the fake yum installs for a name (rsync brings a dependency and upgrades vxold);
# wget is not available, so its installation fails.
AUX = {
    "rsync": [{"name": "rsync", "version": "3.1.2", "release": "10.el7", "arch": "x86_64",
               "requires": ["librsyncvx"], "files": ["/usr/share/rsync/readme"]},
              {"name": "librsyncvx", "version": "1.0", "release": "1", "arch": "x86_64",
               "files": ["/usr/share/librsyncvx/readme"]},
              {"name": "vxold", "version": "1.1", "release": "1", "arch": "noarch",
               "files": ["/usr/share/vxold/readme"]}],
    "glibc-devel": [{"name": "glibc-devel", "version": "2.17", "release": "317.el7", "arch": "x86_64",
                     "files": ["/usr/include/vx-glibc-devel.h"]}],
}


# Configuration files of the host that no package owns.
HOST_FILES = {
    "/boot/grub2/grub.cfg": "set timeout=5\nmenuentry 'CentOS Linux' {\n}\n",
    "/etc/default/grub": "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"quiet\"\n",
    "/boot/config-3.10.0-1160.el7.x86_64": "CONFIG_64BIT=y\n",
    "/etc/sysconfig/network": "NETWORKING=yes\n",
    "/etc/sysconfig/network-scripts/ifcfg-eth0": "DEVICE=eth0\nBOOTPROTO=dhcp\n",
    "/etc/resolv.conf": "nameserver 192.0.2.53\n",
    "/etc/hosts": "127.0.0.1 localhost\n",
}


def _simple(name):
    return {"name": name, "version": "1.0", "release": "1.el7", "arch": "noarch",
            "summary": f"{name} (recorded)", "files": [f"/usr/share/doc/{name}/README"]}


def centos(root, auxdir):
    with tempfile.TemporaryDirectory(prefix="vx-sample-") as tmp:
        built = fixture.build_packages(SAMPLE, Path(tmp) / "sample")
        recorded = fixture.build_packages([_simple(n) for n in PRESENT], Path(tmp) / "present")
        fixture.make_host(root, "centos7", extract=[b.path for b in built],
                          rpms=[b.path for b in recorded],
                          files={"/etc/ld.so.conf.d/vx-sample.conf": "/usr/lib64\n/usr/lib\n",
                                 "/etc/Velantrimox/config/const.conf":
                                     "[encoding]\nencoding = gbk, utf-8\n",
                                 **HOST_FILES})
    for name, descs in AUX.items():
        fixture.build_packages(descs, Path(auxdir) / name)


def ubuntu(root):
    debs = [
        {"name": "bash", "version": "5.0-6ubuntu1.2", "arch": "amd64",
         "summary": "GNU Bourne Again SHell"},
        {"name": "vim-tiny", "version": "2:8.1.2269-1ubuntu5", "arch": "amd64", "summary": "Editor"},
        {"name": "libc6", "version": "2.31-0ubuntu9.9", "arch": "amd64",
         "summary": "GNU C Library:  Shared libraries"},
        {"name": "oldpkg", "version": "1.0-1", "arch": "all", "summary": "removed, config kept",
         "status": "deinstall ok config-files"},
        {"name": "halfpkg", "version": "1.0-1", "arch": "all", "summary": "only unpacked",
         "status": "install ok unpacked"},
        {"name": "heldpkg", "version": "3.2-1", "arch": "amd64", "summary": "held back package",
         "status": "hold ok installed"},
    ]
    fixture.make_host(root, "ubuntu", dpkg=debs)


def synthetic(root, count):
    fixture.make_host(root, "centos7", packages=fixture.synthetic_packages(count), bulk=True,
                      files={"/etc/Velantrimox/config/const.conf": "[encoding]\nencoding =\n"})


def main(argv):
    paths = [str(Path(a).resolve()) for a in argv[2:4]]
    if len(argv) == 4 and argv[1] == "centos":
        centos(paths[0], paths[1])
    elif len(argv) == 3 and argv[1] == "ubuntu":
        ubuntu(paths[0])
    elif len(argv) == 4 and argv[1] == "synthetic":
        synthetic(paths[0], int(argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
