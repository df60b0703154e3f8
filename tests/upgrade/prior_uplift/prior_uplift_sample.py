#!/usr/bin/env python3
"""Sample Tessarion repositories for the pre-upgrade actors, as the upgrade check leaves them.

Usage: prior_uplift_sample.py OUT

For each repository NAME (OUT/NAME/Packages/*.rpm with rpm-md made by createrepo_c --database):
  OUT/NAME/primary.sqlite        its primary database, uncompressed (as the check decompresses it)
  OUT/NAME/check_result.json     a check result of the job "job-preup" naming every package with
                                 its URL below http://vx-placeholder (the caller puts the served
                                 address in) and the checksum of the primary database
  OUT/NAME/rpm_dep.txt           the package requirement list: filesystem, rpm, bash and the
                                 release package, joined by "\\n"
Repositories: "tessarion" (package files tagged "qz", a Tessarion-release whose os-release is a
link into /usr/lib as distributions ship it), "unlisted" (the same tags, a release NAME on no
white-list row), "crafted" (a Tessarion-release whose etc/os-release leads out of any folder it is
unpacked in). The tree's own pieces come as packages: filesystem (the links /bin, /lib, /lib64 and
/sbin into /usr) and rpm (the rpm database in /var/lib/rpm, as the host's rpm keeps it)."""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures"))
sys.dont_write_bytecode = True
import fixture  # noqa: E402

PLACEHOLDER = "http://vx-placeholder"


def package(name, version="1.0", files=None):
    return {"name": name, "version": version, "release": "1.qz", "arch": "noarch",
            "files": files or [f"/usr/share/{name}/marker"]}


def release(os_release):
    return package("Tessarion-release", files=os_release)


BASE = [
    package("filesystem", "3.2", [{"path": "/bin", "symlink": "usr/bin"}, {"path": "/sbin", "symlink": "usr/sbin"},
                                  {"path": "/lib", "symlink": "usr/lib"}, {"path": "/lib64", "symlink": "usr/lib64"},
                                  {"path": "/var/lib/rpm", "dir": True}, {"path": "/tmp", "dir": True}]),
    package("rpm", "4.18", [{"path": "/etc/rpm/macros.dbpath", "content": "%_dbpath /var/lib/rpm\n"}]),
    package("bash", "5.2"),
    package("vxapp", "2.1"),
    package("vxtools", "0.9"),
]
REPOS = {
    "tessarion": [{"path": "/usr/lib/os-release", "content": 'NAME="Tessarion"\nID=tessarion\n'},
                  {"path": "/etc/os-release", "symlink": "../usr/lib/os-release"}],
    "unlisted": [{"path": "/etc/os-release", "content": 'NAME="Unlisted Linux"\nID=unlisted\n'}],
    "crafted": [{"path": "/etc/os-release", "symlink": "../../../../../../../../../../etc/hostname"}],
}
REQUIRED = ["filesystem", "rpm", "bash", "Tessarion-release"]


def main():
    out = sys.argv[1]
    for name, os_release in REPOS.items():
        top = os.path.join(out, name)
        fixture.build_packages(BASE + [release(os_release)], os.path.join(top, "Packages"))
        made = fixture.make_repo(top)
        primary = fixture.unpack_metadata(made, "primary_db", os.path.join(top, "primary.sqlite"))
        with sqlite3.connect(str(primary)) as db:
            rows = db.execute("SELECT name, location_href, pkgId, size_package, size_installed, size_archive "
                              "FROM packages ORDER BY location_href").fetchall()
        urls, files = {}, {}
        for pkg, href, checksum, size_package, size_installed, size_archive in rows:
            file_name = os.path.basename(href)
            files[pkg] = file_name
            urls[file_name] = {"url": f"{PLACEHOLDER}/{href}", "digest": "sha256", "size_installed": size_installed,
                               "size_package": size_package, "size_archive": size_archive, "checksum": checksum}
        result = {"summary": {"job_id": "job-preup", "result": "success"}, "dest_pkg_url": urls}
        with open(os.path.join(top, "check_result.json"), "w") as f:
            json.dump(result, f, indent=4)
        with open(os.path.join(top, "rpm_dep.txt"), "w") as f:
            f.write("\n".join(files[p] for p in REQUIRED))


if __name__ == "__main__":
    main()
