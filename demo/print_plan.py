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
    # The solver's lists overlap: src_post_delete_pkg holds every installed package without a
    # successor in the transaction, src_to_qzpkgs_pkg those of them for which the target offers
    # candidates, src_pre_delete_pkg those that must go first. Each package is shown once, in the
    # first of these sections that holds it.
    pre = result["src_pre_delete_pkg"]
    candidates = result["src_to_qzpkgs_pkg"]
    section("Removed before the upgrade (the target cannot take them)",
            [f"{pkg}: {why}" + (f" (target candidate: {', '.join(candidates[pkg])})" if pkg in candidates else "")
             for pkg, why in pre.items()])
    section("Kept back: the target's candidates cannot be installed",
            [f"{src} (candidate: {', '.join(dest)})" for src, dest in candidates.items() if src not in pre])
    section("No successor in the target (they stay as they are, or go after the upgrade)",
            [pkg for pkg in result["src_post_delete_pkg"] if pkg not in pre and pkg not in candidates])
    section("Installed in addition", result["dest_extra_install_pkg"])
    section("Target has only a lower version",
            [f"{src} (target {dest})" for src, dest in result["dest_low_version_pkg"].items()])
    if result["error_information"]:
        section("Errors", [json.dumps(e) for e in result["error_information"]])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
