#!/usr/bin/python3
"""Prints what the software collection found for each package (package_gather_result.json)."""

import json
import sys


def main(path):
    with open(path, encoding="utf-8") as f:
        packages = json.load(f)
    print(f"{len(packages)} packages collected:")
    for label, pkg in packages.items():
        print(f"  {label}")
        requires = sorted(set(pkg.get("rpm_requires", {}).values()))
        if requires:
            print(f"      requires packages: {', '.join(requires)}")
        for lib, owner in pkg.get("so_requires", {}).items():
            print(f"      library {lib}: {owner or '(no installed package owns it)'}")
        for module, info in pkg.get("python_map", {}).items():
            print(f"      provides python module {module}: {info}")
        if pkg.get("symbols"):
            print(f"      ELF files with undefined symbols: {len(pkg['symbols'])}")
        if pkg.get("python_import"):
            print(f"      python imports: {', '.join(map(str, pkg['python_import']))}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
