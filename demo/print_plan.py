#!/usr/bin/python3
"""Prints the verdict of an upgrade check result (check_result-<job>.json) for a person.

    print_plan.py CHECK_RESULT

What is upgraded, what is replaced by a package of another name, what is removed before the
upgrade and why, what has no successor, the file conflicts found and the other findings.
"""

import json
import sys

LEVELS = {3: "high", 2: "medium", 1: "low"}


def package_name(text):
    """The name of a package text: its last two "-"-separated parts dropped."""
    if text.endswith(".rpm"):
        text = text[:-4]
    parts = text.rsplit("-", 2)
    return parts[0] if len(parts) == 3 else text


def shown(text):
    """A target package file name without its ".rpm"."""
    return text[:-4] if text.endswith(".rpm") else text


def details_text(details):
    if isinstance(details, str):
        return details
    if isinstance(details, list):
        return ", ".join(details_text(d) for d in details)
    return json.dumps(details)


def finding_text(entry):
    """One finding of error_information as a line."""
    kind = entry.get("conflict_type", "")
    details = details_text(entry.get("conflict_details", ""))
    dest = shown(entry.get("dest_pkg", ""))
    if kind == "file_conflict":
        return f"file conflict with {dest}: {details}" if dest else f"file conflict: {details}"
    kind_text = kind.replace("_", " ")
    text = f"{kind_text}: {details}" if details else kind_text
    return f"{text} (with {dest})" if dest else text


def section(title, rows, always=True):
    if not rows and not always:
        return
    print(f"\n{title} ({len(rows)}):")
    for row in rows or ["(none)"]:
        print(f"  {row}")


def main(path):
    with open(path, encoding="utf-8") as f:
        result = json.load(f)
    summary = result.get("summary", {})
    counts = result.get("count_info", {})
    errors = result.get("error_information", [])
    reasons = result.get("src_delete_pkg_reason", {})
    high = [e for e in errors if e.get("level") == 3]
    verdict = summary.get("result", "")
    print(f"Verdict: {verdict}"
          + (f" ({len(high)} high-level finding{'s' if len(high) != 1 else ''} must be dealt with first)"
             if high else ""))
    print(f"{summary.get('src_os', '?')} -> {summary.get('target_os', '?')} on {summary.get('arch', '?')}, "
          f"job {summary.get('job_id', '?')}")
    print(f"Installed packages checked: {counts.get('src_pkg_num', '?')}, "
          f"target packages to install: {counts.get('dest_pkg_num', '?')}")

    upgraded, replaced = [], []
    for entry in result.get("src_to_dest_pkg", []):
        src, dests = entry.get("src_pkg", ""), entry.get("dest_pkg", [])
        row = f"{src} -> {', '.join(shown(d) for d in dests)}"
        if len(dests) == 1 and package_name(dests[0]) == package_name(src):
            upgraded.append(row)
        else:
            replaced.append(row)
    section("Upgraded", upgraded)
    section("Replaced by a package of another name", replaced)
    section("Swapped for the target's own package", result.get("src_swap_pkg", []), always=False)
    section("Kept as they are (reserved)", result.get("src_reserve_pkg", []), always=False)

    # Why a package goes first: the findings about it, else the reason the check recorded.
    pre = result.get("src_pre_delete_pkg", [])
    rows = []
    for pkg in pre:
        why = [finding_text(e) for e in errors if e.get("src_pkg") == pkg]
        if not why and reasons.get(pkg):
            why = [reasons[pkg]]
        rows.append(pkg + "".join(f"\n      why: {w}" for w in why or ["(no reason recorded)"]))
    section("Removed before the upgrade", rows)

    post = [p for p in result.get("src_post_delete_pkg", []) if p not in pre]
    section("No successor in the target, removed after the upgrade",
            [f"{p} ({reasons[p]})" if reasons.get(p) else p for p in post])
    section("From the extra repository",
            [f"{e.get('src_pkg', '')} -> {', '.join(shown(d) for d in e.get('dest_pkg', []))}"
             for e in result.get("src_to_qzpkgs_pkg", [])], always=False)
    section("Installed in addition", [shown(p) for p in result.get("dest_extra_install_pkg", [])], always=False)
    section("Target has only a lower version",
            [f"{pair[0]} (target {shown(pair[-1])})" for pair in result.get("dest_low_version_pkg", []) if pair],
            always=False)

    conflicts = [e for e in errors if e.get("conflict_type") == "file_conflict"]
    section("File conflicts found",
            [f"{e.get('src_pkg', '')} and {shown(e.get('dest_pkg', ''))}: "
             f"{details_text(e.get('conflict_details', ''))} ({LEVELS.get(e.get('level'), e.get('level'))})"
             for e in conflicts])
    # The findings not shown yet as the reason of a removal.
    others = [e for e in errors if e.get("conflict_type") != "file_conflict" and e.get("src_pkg") not in pre]
    section("Other findings",
            [f"[{LEVELS.get(e.get('level'), e.get('level'))}] {e.get('src_pkg', '')}: {finding_text(e)}"
             for e in others])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
