#!/usr/bin/python3
"""Prints the upgrade plan of a solver check result (check_result.json) for a person."""

import json
import sys


def section(title, rows):
    print(f"\n{title} ({len(rows)}):")
    for row in rows or ["(none)"]:
        print(f"  {row}")


def main(path):
    with open(path, encoding="utf-8") as f:
        result = json.load(f)
    counts = result["count_info"]
    print(f"Installed packages: {counts['src_pkg_num']}, target packages in the plan: {counts['dest_pkg_num']}")
    section("Upgraded or replaced",
            [f"{src} -> {', '.join(dest)}" for src, dest in result["src_to_dest_pkg"].items()])
    section("Removed before the upgrade (the target cannot take them)",
            [f"{pkg}: {why}" for pkg, why in result["src_pre_delete_pkg"].items()])
    section("Candidates that failed to install",
            [f"{src} -> {', '.join(dest)}" for src, dest in result["src_to_qzpkgs_pkg"].items()])
    section("Removed after the upgrade (no successor)", result["src_post_delete_pkg"])
    section("Installed in addition", result["dest_extra_install_pkg"])
    section("Target has only a lower version",
            [f"{src} (target {dest})" for src, dest in result["dest_low_version_pkg"].items()])
    if result["error_information"]:
        section("Errors", [json.dumps(e) for e in result["error_information"]])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
