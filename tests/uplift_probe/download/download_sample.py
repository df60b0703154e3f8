#!/usr/bin/env python3
"""A download sample: COUNT real rpm packages in a repository made by createrepo_c, and a check
result naming them whose dest_pkg_url holds each package's URL below BASE_URL and the SHA-256,
sizes and digest that the repository's primary database records.

Usage: download_sample.py OUT COUNT BASE_URL [--missing NAME]... [--file-size BYTES]
(BASE_URL may be a placeholder that the caller replaces once the server is up; --file-size gives
each package one more file of that many incompressible bytes)
Writes OUT/repo (the served folder), OUT/check_result.json and OUT/urls.txt (one URL a line)."""
import argparse
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures"))
import fixture  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("count", type=int)
    ap.add_argument("base_url")
    ap.add_argument("--missing", action="append", default=[])
    ap.add_argument("--file-size", type=int, default=0)
    args = ap.parse_args()
    repo = os.path.join(args.out, "repo")
    os.makedirs(repo, exist_ok=True)
    sized = {"files": 2, "file_size": args.file_size} if args.file_size > 0 else {"files": 1}
    fixture.build_packages(fixture.synthetic_packages(args.count, prefix="vxdl", requires=0, **sized),
                           repo, bulk=args.count > 50)
    made = fixture.make_repo(repo)
    primary = fixture.unpack_metadata(made, "primary_db", os.path.join(args.out, "primary.sqlite"))
    with sqlite3.connect(str(primary)) as db:
        rows = db.execute("SELECT location_href, pkgId, size_package, size_installed, size_archive "
                          "FROM packages ORDER BY location_href").fetchall()
    base = args.base_url.rstrip("/") + "/"
    names, urls = [], {}
    for href, checksum, size_package, size_installed, size_archive in rows:
        name = os.path.basename(href)
        names.append(name)
        urls[name] = {"url": base + href, "digest": "sha256", "size_installed": size_installed,
                      "size_package": size_package, "size_archive": size_archive, "checksum": checksum}
    for name in args.missing:
        names.append(name)
        urls[name] = {"url": base + name, "digest": "sha256", "size_installed": 1, "size_package": 1,
                      "size_archive": 1, "checksum": "0" * 64}
    result = {"dest_extra_install_pkg": names, "src_to_dest_pkg": [], "dest_low_version_pkg": [],
              "dest_pkg_url": urls}
    with open(os.path.join(args.out, "check_result.json"), "w") as f:
        json.dump(result, f, indent=4)
    with open(os.path.join(args.out, "urls.txt"), "w") as f:
        f.write("\n".join(urls[n]["url"] for n in names) + "\n")


if __name__ == "__main__":
    main()
