#!/usr/bin/python3
"""Checks of the collection results that client_collect_test.sh produces in the sandbox.

  check_collect.py upgrade TASKDIR LABELS_FILE   the rpm host's upgrade-check collection
  check_collect.py compat TASKDIR                 the compatibility collection of the sample
  check_collect.py conf TASKDIR OS_NAME           the configuration collection
  check_collect.py ubuntu TASKDIR                 the Ubuntu host's upgrade-check collection

Prints one line per failed check and exits 1 when any failed.
"""

import json
import os
import stat
import subprocess
import sys
import tarfile

FAILURES = []

RECORD_KEYS = ["src_pkg_name", "pkg_info", "rpm_requires", "pkgfile_offers", "rpm_conflicts",
               "python_import", "python_map", "so_requires", "files", "main_docs", "require_pkg",
               "provide_pkg", "symbols", "shell_command", "rpm_recommends", "package_source"]


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def equal(got, want, what):
    check(got == want, f"{what}: got {got!r}, wanted {want!r}")


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def check_task(task, names):
    """The task directory holds exactly `names`, with the collection's modes, and the archive
    beside it holds the same tree."""
    equal(sorted(os.listdir(task)), sorted(names), "task directory")
    equal(mode(task), 0o750, "task directory mode")
    for name in names:
        path = os.path.join(task, name)
        if os.path.isdir(path):
            for dirpath, dirs, files in os.walk(path):
                equal(mode(dirpath), 0o750, f"mode of {dirpath}")
                for f in files:
                    equal(mode(os.path.join(dirpath, f)), 0o640, f"mode of {dirpath}/{f}")
        else:
            equal(mode(path), 0o640, f"mode of {name}")
    archive = task + ".tar.gz"
    equal(mode(archive), 0o640, "archive mode")
    base = os.path.basename(task)
    with tarfile.open(archive) as tar:
        members = {m.name for m in tar.getmembers()}
    want = {base} | {os.path.join(base, n) for n in names}
    check(want <= members, f"archive members {sorted(members)} lack {sorted(want - members)}")
    info = load(os.path.join(task, "base_info.json"))
    equal(base, "collect-" + info["uuid"], "task name and uuid")
    return info


def check_records(result):
    for label, record in result.items():
        equal(list(record), RECORD_KEYS, f"keys of {label}")
        equal(record["src_pkg_name"], label, f"src_pkg_name of {label}")


def upgrade(task, labels_file):
    info = check_task(task, ["base_info.json", "package_gather_result.json", "current.solv", "rpm"])
    equal(info["collect_type"], ["upgrade-check-collect"], "collect type")
    equal(info["os_name"], "centos7.9", "os name")
    result = load(os.path.join(task, "package_gather_result.json"))
    check_records(result)
    with open(labels_file) as f:
        labels = [line.strip() for line in f if line.strip()]
    equal(sorted(result), sorted(labels), "collected packages (those installed during the collection)")

    demo = result["vxdemo-2.0-3.el7.x86_64"]
    equal(demo["pkg_info"].get("Name"), "vxdemo", "vxdemo Name")
    equal(demo["pkg_info"].get("Release"), "3.el7", "vxdemo Release")
    check("Description" not in demo["pkg_info"], "the description is not recorded")
    equal(demo["rpm_requires"], {
        "/usr/bin/vxtool": "vxtools-1.0-1.noarch",
        "libvxdemo.so.1()(64bit)": "vxlib-1.2-1.x86_64",
        "vxlib >= 1.0": "vxlib-1.2-1.x86_64",
        "vxmissing >= 9": "",
        "vxpython": "vxpython-3.6-1.noarch"}, "vxdemo requires")
    equal(sorted(demo["require_pkg"]), ["vxlib-1.2-1.x86_64", "vxpython-3.6-1.noarch", "vxtools-1.0-1.noarch"],
          "vxdemo require_pkg")
    equal(demo["rpm_conflicts"], ["vxdemo-legacy < 2.0"], "vxdemo conflicts")
    equal(demo["pkgfile_offers"], ["vxdemo = 2.0-3.el7", "vxdemo(x86-64) = 2.0-3.el7"], "vxdemo provides")
    equal(demo["files"], ["/etc/vxdemo.conf", "/usr/bin/vxdemo", "/usr/lib/systemd/system/vxdemo.service",
                          "/usr/libexec/vxdemo/helper.sh"], "vxdemo files")
    equal(result["vxtools-1.0-1.noarch"]["rpm_requires"], {"vxlib = 1.2-1": "vxlib-1.2-1.x86_64"}, "vxtools requires")
    equal(result["vxclient-1.0-1.noarch"]["rpm_requires"], {"vx.api >= 1.0": "vxapi-0.5-1.noarch"},
          "vxclient requires")
    equal(sorted(result["vxlib-1.2-1.x86_64"]["provide_pkg"]),
          ["vxdemo-2.0-3.el7.x86_64", "vxpython-3.6-1.noarch", "vxtools-1.0-1.noarch"], "vxlib provide_pkg")
    equal(result["vxtools-1.0-1.noarch"]["provide_pkg"], ["vxdemo-2.0-3.el7.x86_64"], "vxtools provide_pkg")
    # The auxiliary packages of the run are part of the collection.
    for label in ("rsync-3.1.2-10.el7.x86_64", "librsyncvx-1.0-1.x86_64", "glibc-devel-2.17-317.el7.x86_64"):
        check(label in result, f"{label} collected")
    equal(result["rsync-3.1.2-10.el7.x86_64"]["rpm_requires"], {"librsyncvx": "librsyncvx-1.0-1.x86_64"},
          "rsync requires")

    solv = subprocess.run(["dumpsolv", os.path.join(task, "current.solv")], capture_output=True, text=True)
    equal(solv.returncode, 0, "dumpsolv status")
    for name in ("vxdemo", "vxlib32", "rsync"):
        check(f"solvable:name: {name}\n" in solv.stdout, f"current.solv holds {name}")
    check(os.path.exists(os.path.join(task, "rpm", "rpmdb.sqlite")), "database copy")


def compat(task):
    info = check_task(task, ["base_info.json", "package_gather_result.json"])
    equal(info["collect_type"], ["compact-collect"], "collect type")
    result = load(os.path.join(task, "package_gather_result.json"))
    check_records(result)
    equal(list(result), ["vxdemo-2.0-3.el7.x86_64", "vxpython-3.6-1.noarch", "/usr/libexec/vxdemo",
                         "vxclient-1.0-1.noarch"], "entries")
    demo = result["vxdemo-2.0-3.el7.x86_64"]
    # A 64-bit program needs the 64-bit build of the library, not the 32-bit one of vxlib32.
    equal(demo["so_requires"].get("libvxdemo.so.1"), "vxlib-1.2-1.x86_64", "owner of libvxdemo.so.1")
    equal(demo["so_requires"].get("libc.so.6"), "", "libc.so.6 belongs to no sample package")
    equal([s["elf_name"] for s in demo["symbols"]], ["/usr/bin/vxdemo"], "ELF files")
    symbols = demo["symbols"][0]
    equal(symbols["require_so"], ["libvxdemo.so.1", "libc.so.6"], "needed libraries")
    check("vx_answer" in symbols["elf_symbol"], f"undefined symbols {symbols['elf_symbol']}")
    check(any(s.startswith("__libc_start_main") for s in symbols["elf_symbol"]), "libc symbol")
    equal(sorted(demo["shell_command"]), ["/usr/bin/vxtool", "grep", "ls"], "shell commands")
    equal(demo["rpm_requires"], {
        "/usr/bin/vxtool": "vxtools-1.0-1.noarch",
        "libvxdemo.so.1()(64bit)": "vxlib-1.2-1.x86_64",
        "vxlib >= 1.0": "vxlib-1.2-1.x86_64",
        "vxmissing >= 9": "",
        "vxpython": "vxpython-3.6-1.noarch"}, "vxdemo requires (database search)")
    equal(sorted(demo["require_pkg"]), ["vxlib-1.2-1.x86_64", "vxpython-3.6-1.noarch", "vxtools-1.0-1.noarch"],
          "vxdemo require_pkg")
    for key in ("pkg_info", "pkgfile_offers", "rpm_conflicts", "provide_pkg"):
        check(not demo[key], f"compat collects no {key}")

    py = result["vxpython-3.6-1.noarch"]
    equal(sorted(py["python_import"]), ["collections", "core", "json", "os", "re", "urllib2", "xml"],
          "python imports")
    equal(py["python_map"], {"vxmod": {"rpm_name": "vxpython-3.6-1.noarch", "python_version": "python3.6"}},
          "python module map")
    equal(py["so_requires"], {}, "no ELF files in vxpython")

    path_entry = result["/usr/libexec/vxdemo"]
    equal(path_entry["files"], ["/usr/libexec/vxdemo/helper.sh"], "files of the path entry")
    equal(sorted(path_entry["shell_command"]), ["/usr/bin/vxtool", "grep", "ls"], "path entry shell commands")
    equal(path_entry["rpm_requires"], {}, "a path has no package requirements")

    # vx.api is resolved by the exact provide name, not by a pattern that vx-api matches first.
    equal(result["vxclient-1.0-1.noarch"]["rpm_requires"], {"vx.api >= 1.0": "vxapi-0.5-1.noarch"},
          "vxclient requires (database search)")


def conf(task, os_name):
    info = check_task(task, ["base_info.json", "cfgfile_gather_result.json"])
    equal(info["collect_type"], ["conf-collect"], "collect type")
    equal(info["os_name"], "centos7.9", "base_info keeps the detected name")
    result = load(os.path.join(task, "cfgfile_gather_result.json"))
    equal(list(result), ["rpm_service", "kernel_config", "network_config", "fstab_config", "count_info", "uuid"],
          "keys")
    equal(result["uuid"], info["uuid"], "uuid")
    equal(result["count_info"], {"diff_num": 0, "rpm_service_diff_num": 0, "network_config_diff_num": 0,
                                 "kernel_config_diff_num": 0, "fstab_config_diff_num": 0}, "counters")
    unit = result["rpm_service"].get("/usr/lib/systemd/system/vxdemo.service")
    check(unit is not None, f"service unit collected: {list(result['rpm_service'])}")
    if unit:
        equal(unit["data"], ["[Unit]", "Description=vx demo", "", "[Service]", "ExecStart=/usr/bin/vxdemo"],
              "unit content")
    kernel = result["kernel_config"]
    equal(list(kernel), ["/boot/grub2/grub.cfg", "/etc/default/grub", "/boot/config-3.10.0-1160.el7.x86_64",
                         "sysctl -a"], "kernel keys")
    equal(kernel["/boot/grub2/grub.cfg"]["rpm_name"], "/boot/grub2/grub.cfg", "an unowned file names itself")
    equal(kernel["/etc/default/grub"]["data"], ["GRUB_TIMEOUT=5", "GRUB_CMDLINE_LINUX=\"quiet\""], "grub defaults")
    cmd = kernel["sysctl -a"]
    equal([cmd["rpm_name"], cmd["target_rpm_name"], cmd["filename"]], ["sysctl -a"] * 3, "command entry")
    equal(list(cmd), ["rpm_name", "target_rpm_name", "filename", "src_os", "target_os", "arch", "data"],
          "entry keys")
    for group in ("kernel_config", "network_config", "fstab_config"):
        for key, entry in result[group].items():
            equal(entry["src_os"], os_name, f"src_os of {key}")
    network = result["network_config"]
    equal(list(network), ["/etc/sysconfig/network", "/etc/resolv.conf", "/etc/hosts",
                          "/etc/sysconfig/network-scripts/ifcfg-eth0"], "network keys")
    equal(list(result["fstab_config"]), ["/etc/fstab"], "fstab keys")
    equal(result["fstab_config"]["/etc/fstab"]["rpm_name"], "vxsetup-1.0-1.noarch", "fstab owner")


def ubuntu(task):
    info = check_task(task, ["base_info.json", "package_gather_result.json"])
    check("ubuntu" in info["os_name"].lower(), f"os name {info['os_name']}")
    result = load(os.path.join(task, "package_gather_result.json"))
    check_records(result)
    # Installed packages only: not the one removed with its configuration left ("rc") nor the
    # one only unpacked; the held one is installed.
    equal(sorted(result), ["bash", "heldpkg", "libc6", "vim-tiny"], "installed packages")
    equal(result["vim-tiny"]["pkg_info"], {"name": "vim-tiny", "version": "2:8.1.2269-1ubuntu5",
                                           "architecture": "amd64", "description": "Editor"},
          "a one-word description is kept")
    equal(result["libc6"]["pkg_info"]["description"], "GNU C Library: Shared libraries", "description blanks")


def main(argv):
    kind = argv[1] if len(argv) > 1 else ""
    if kind == "upgrade" and len(argv) == 4:
        upgrade(argv[2], argv[3])
    elif kind == "compat" and len(argv) == 3:
        compat(argv[2])
    elif kind == "conf" and len(argv) == 4:
        conf(argv[2], argv[3])
    elif kind == "ubuntu" and len(argv) == 3:
        ubuntu(argv[2])
    else:
        sys.exit(__doc__)
    for failure in FAILURES:
        print(f"FAIL: {kind}: {failure}")
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main(sys.argv)
