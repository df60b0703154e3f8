#!/usr/bin/python3
"""The demo's sample data: a CentOS-7-like source host and a Tessarion target repository.

    sample.py CACHE_DIR    build once (rebuilt when this file changes), print the folder

The folder holds host/ (a sample host root with a real rpm database; the application
packages are installed with their files) and repo/ (an rpm-md repository made with
createrepo_c, laid out as a web server offers it: the packages beside repodata/), for the check
road; and road-host/ and road-repo/ for the in-place road:

road-host/  a CentOS-7-like host whose upgrade check ends in success: its base packages and the
            tool's own package Velantrimox-upgrade recorded in its rpm database, the stage
            configuration /etc/pev/pev.conf (workspace below the tool folder, store /pev-store), an
            /etc/fstab, a kernel image in /boot and that kernel's empty module tree
road-centos6/, road-suse11/
            CentOS 6 and SUSE 11 hosts (no usr merge) with the same kinds of packages, the
            legacy tool package Velantrimox-upgrade-for6 and the same stage configuration
road-repo/  a Tessarion repository that the target check accepts (dist tag "qz", a
            Tessarion-release whose os-release names Tessarion); its bash, rpm and glibc carry
            this machine's own bash and rpm programs with every library they load and rpm's
            data, so that rpm runs inside the new tree that the pre-upgrade stage lays out
"""

import hashlib
import json
import shutil
import subprocess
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


# ---- the in-place road

# The kernel of the road host: its image in /boot and its module tree, both as plain files.
ROAD_KERNEL = "3.10.0-1160.el7.x86_64"
TARGET_KERNEL = "5.10.0-60.qz.x86_64"
ROAD_PEV_CONF = """[workspace]
workspace = /opt/Velantrimox-upgrade/pev-workspace
target_os_name = Tessarion

[backup]
store_path = /pev-store
backup_dir = /usr;/etc;/boot;/var;/opt
exclude_dir =

[log]
log_level = info
"""
ROAD_FSTAB = """UUID=8d2f5a0e-3c1b-4e4f-9a57-0c1d2e3f4a5b /     xfs  defaults 0 0
UUID=1b6e0c7d-2a3f-4b5c-8d9e-0f1a2b3c4d5e /boot xfs  defaults 0 0
/dev/mapper/centos-swap                   swap  swap defaults 0 0
"""
# dracut [OPTION]... IMAGE KERNEL and grub2-mkconfig -o FILE, with shell builtins alone.
ROAD_DRACUT = """echo "dracut $*" >>/tmp/road-boot.calls
previous= last=
for word in "$@"; do previous=$last; last=$word; done
echo "road initramfs of $last" >"$previous"
"""
ROAD_GRUB_MKCONFIG = """echo "grub2-mkconfig $*" >>/tmp/road-boot.calls
[ "$1" = -o ] && echo "menuentry 'Tessarion' {}" >"$2"
"""
ROAD_HOST = [
    pkg("filesystem", "3.2", "25.el7"),
    pkg("glibc", "2.17", "317.el7", provides=["libc.so.6()(64bit)"]),
    pkg("bash", "4.2.46", "34.el7", requires=["glibc"], provides=["/bin/sh"]),
    pkg("rpm", "4.11.3", "45.el7", requires=["bash", "glibc"]),
    pkg("grub2-common", "2.02", "0.87.el7", arch="noarch", epoch=1),
    pkg("grub2-tools", "2.02", "0.87.el7", epoch=1),
    pkg("dracut", "033", "572.el7"),
    # Recorded only: its image and module tree are laid as plain files below.
    pkg("kernel", "3.10.0", "1160.el7"),
    pkg("Velantrimox-upgrade", "1.0", "1.el7", arch="noarch", requires=["bash", "rpm"]),
]
# What ldd lists as the C library's own; every other library goes with the program that loads it.
GLIBC_LIBS = ("libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2")


def _machine_file(path, as_path=None):
    """A file entry with the content and mode of this machine's file at path (links followed)."""
    real = Path(path).resolve()
    return {"path": as_path or str(real), "content": real.read_bytes(), "mode": "%04o" % (real.stat().st_mode & 0o7777)}


def _libraries(program):
    """The shared libraries ldd lists for program and the loader, each under the name ldd gives
    in its folder's real place (/lib is a link into /usr here)."""
    out = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    libs = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>" and parts[2].startswith("/"):
            libs.append(str(Path(parts[2]).parent.resolve() / Path(parts[2]).name))
        elif parts and parts[0].startswith("/"):
            libs.append(str(Path(parts[0]).parent.resolve() / Path(parts[0]).name))
    return libs


def road_target():
    """The road repository's packages, carrying this machine's bash and rpm."""
    bash, rpm = shutil.which("bash") or "/usr/bin/bash", "/usr/bin/rpm"
    glibc_files, bash_files, rpm_files, seen = [], [], [], set()
    for program, files in ((bash, bash_files), (rpm, rpm_files)):
        for lib in _libraries(program):
            if lib in seen:
                continue
            seen.add(lib)
            (glibc_files if Path(lib).name in GLIBC_LIBS else files).append(_machine_file(lib, lib))
    bash_files += [_machine_file(bash, "/usr/bin/bash"), {"path": "/usr/bin/sh", "symlink": "bash"}]
    rpm_files += [_machine_file(rpm, "/usr/bin/rpm"),
                  {"path": "/etc/rpm/macros.dbpath", "content": "%_dbpath /var/lib/rpm\n"}]
    for data in sorted(Path("/usr/lib/rpm").rglob("*")):
        if data.is_file() and not data.is_symlink() and data.suffix not in (".py", ".pyc"):
            rpm_files.append(_machine_file(data, str(data)))
    qz = dict(release="1.qz")
    return [
        pkg("filesystem", "3.2", release="30.qz", files=[
            {"path": "/bin", "symlink": "usr/bin"}, {"path": "/sbin", "symlink": "usr/sbin"},
            {"path": "/lib", "symlink": "usr/lib"}, {"path": "/lib64", "symlink": "usr/lib64"},
            {"path": "/var/lib/rpm", "dir": True}, {"path": "/tmp", "dir": True, "mode": "1777"}]),
        pkg("glibc", "2.34", provides=["libc.so.6()(64bit)"], requires=["filesystem"], files=glibc_files, **qz),
        pkg("bash", "5.1.8", provides=["/bin/sh"], requires=["glibc"], files=bash_files, **qz),
        pkg("rpm", "4.18.0", requires=["bash", "glibc"], files=rpm_files, **qz),
        # The boot loader's common files: the check requires their upgrade.
        pkg("grub2-common", "2.06", arch="noarch", epoch=1, requires=["filesystem"],
            files=[{"path": "/etc/grub.d/README", "content": "grub2 sample\n"}], **qz),
        # The boot tools of the new tree stand in for the real ones (the tree is no bootable
        # system): each records its call in /tmp/road-boot.calls and writes the file asked for.
        pkg("dracut", "055", requires=["bash"], files=[{"path": "/usr/bin/dracut", "shell": ROAD_DRACUT}], **qz),
        pkg("grub2-tools", "2.06", epoch=1, requires=["bash", "grub2-common"],
            files=[{"path": "/usr/sbin/grub2-mkconfig", "shell": ROAD_GRUB_MKCONFIG}], **qz),
        # The new kernel: an image and a module tree without modules.
        pkg("kernel", "5.10.0", release="60.qz", requires=["filesystem"], files=[
            {"path": f"/boot/vmlinuz-{TARGET_KERNEL}", "content": "target kernel image\n"},
            {"path": f"/usr/lib/modules/{TARGET_KERNEL}/modules.order", "content": ""},
            {"path": f"/usr/lib/modules/{TARGET_KERNEL}/modules.builtin", "content": ""}]),
        pkg("Tessarion-release", "22.03", arch="noarch", requires=["filesystem"], files=[
            {"path": "/usr/lib/os-release",
             "content": 'NAME="Tessarion"\nVERSION="22.03 LTS"\nID="tessarion"\nVERSION_ID="22.03"\n'},
            {"path": "/etc/os-release", "symlink": "../usr/lib/os-release"}], **qz),
    ]


# The legacy sources of the road: their pre-upgrade builds the rollback kernel and initrd and
# gathers the files no package owns, and installs no tree.
LEGACY_HOSTS = {
    "centos6": ("2.6.32-754.el6.x86_64", [
        pkg("filesystem", "2.4.30", "3.el6"),
        pkg("glibc", "2.12", "1.212.el6", provides=["libc.so.6()(64bit)"]),
        pkg("bash", "4.1.2", "48.el6", requires=["glibc"], provides=["/bin/sh"]),
        pkg("rpm", "4.8.0", "59.el6", requires=["bash", "glibc"]),
        pkg("grub2-common", "2.02", "0.87.el6", arch="noarch", epoch=1),
        pkg("kernel", "2.6.32", "754.el6"),
        pkg("Velantrimox-upgrade-for6", "1.0", "1.el6", arch="noarch", requires=["bash", "rpm"]),
    ]),
    "suse11": ("3.0.101-63-default", [
        pkg("filesystem", "11", "82.1"),
        pkg("glibc", "2.11.3", "17.84.1", provides=["libc.so.6()(64bit)"]),
        pkg("bash", "3.2", "147.35.1", requires=["glibc"], provides=["/bin/sh"]),
        pkg("rpm", "4.4.2.3", "37.78.1", requires=["bash", "glibc"]),
        pkg("grub2-common", "2.02", "0.1", arch="noarch", epoch=1),
        pkg("kernel-default", "3.0.101", "63.1"),
        pkg("Velantrimox-upgrade-for6", "1.0", "1.sles11", arch="noarch", requires=["bash", "rpm"]),
    ]),
}


# SUSE 11 boots with GRUB Legacy, whose setup line the pre-rollback stage points at the whole disk.
LEGACY_FILES = {
    "centos6": {},
    "suse11": {"/etc/grub.conf": "root (hd0,1)\nsetup --stage2=/boot/grub/stage2 --force-lba (hd0,1) (hd0,1)\n"
                                 "quit\n"},
}


def build_road(top):
    """road-host/, road-repo/ and the legacy hosts road-centos6/ and road-suse11/ below top."""
    fixture.build_packages(road_target(), top / "road-repo")
    fixture.make_repo(top / "road-repo")
    records = [b.path for b in fixture.build_packages(ROAD_HOST, top / "road-rpms")]
    fixture.make_host(top / "road-host", "centos7", rpms=records, files={
        "/etc/pev/pev.conf": ROAD_PEV_CONF,
        "/etc/fstab": ROAD_FSTAB,
        f"/boot/vmlinuz-{ROAD_KERNEL}": "road host kernel image\n",
        f"/boot/config-{ROAD_KERNEL}": "CONFIG_ROAD=y\n",
        "/boot/grub2/grub.cfg": f"menuentry 'CentOS Linux ({ROAD_KERNEL}) 7 (Core)' {{}}\n",
        f"/usr/lib/modules/{ROAD_KERNEL}/modules.order": "",
        f"/usr/lib/modules/{ROAD_KERNEL}/modules.builtin": "",
    })
    for flavor, (kernel, packages) in LEGACY_HOSTS.items():
        rpms = top / f"road-{flavor}-rpms"
        records = [b.path for b in fixture.build_packages(packages, rpms)]
        fixture.make_host(top / f"road-{flavor}", flavor, rpms=records, files={
            "/etc/pev/pev.conf": ROAD_PEV_CONF.replace("backup_dir = /usr;/etc;/boot;/var;/opt",
                                                       "backup_dir = /usr;/etc;/boot;/var;/opt;/bin;/sbin;/lib;/lib64"),
            "/etc/fstab": ROAD_FSTAB,
            f"/boot/vmlinuz-{kernel}": f"{flavor} kernel image\n",
            f"/lib/modules/{kernel}/modules.order": "",
            f"/lib/modules/{kernel}/modules.builtin": "",
            "/boot/grub2/grub.cfg": f"menuentry '{flavor} ({kernel})' {{}}\n",
            **LEGACY_FILES[flavor],
        })
        # The builders' module folders: CentOS 6's dracut, SUSE 11's mkinitrd.
        (top / f"road-{flavor}" / ("usr/share/dracut/modules.d" if flavor == "centos6" else "lib/mkinitrd/scripts")).mkdir(
            parents=True)
        shutil.rmtree(rpms)
    shutil.rmtree(top / "road-rpms")


def _machine_key():
    """What the road takes from this machine: its bash and rpm programs and their libraries."""
    digest = hashlib.sha256()
    for program in ("/usr/bin/bash", "/usr/bin/rpm"):
        for path in [program] + _libraries(program):
            digest.update(path.encode() + Path(path).read_bytes())
    return digest.digest()


def build(cache):
    key = hashlib.sha256((Path(__file__).read_bytes() + Path(fixture.__file__).read_bytes()
                          + _machine_key())).hexdigest()[:16]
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
        build_road(tmp)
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
