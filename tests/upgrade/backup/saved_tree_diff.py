#!/usr/bin/python3
"""saved_tree_diff.py ROOT STORE PATH... [--skip PATH]...: compares every entry at and below each
PATH of the root ROOT with its copy at STORE/PATH: kind, permission bits, owner, group,
modification time (nanoseconds), size, link target and content. Prints one line per difference
and exits 1 when there is one. Entries at or below a --skip PATH are not compared; symbolic links
are compared as links, never followed (a dangling one too)."""
import os
import stat
import sys


def main(argv):
    skips, paths = [], []
    args = iter(argv[3:])
    for a in args:
        if a == "--skip":
            skips.append(next(args))
        else:
            paths.append(a)
    root, store = argv[1], argv[2]

    def skipped(p):
        return any(p == s or p.startswith(s.rstrip("/") + "/") for s in skips)

    faults = []

    def compare(p):
        if skipped(p):
            return
        orig, copy = root + p, store + p
        a = os.lstat(orig)
        try:
            b = os.lstat(copy)
        except FileNotFoundError:
            faults.append(f"{p}: not saved")
            return
        checks = [("mode", a.st_mode, b.st_mode), ("uid", a.st_uid, b.st_uid), ("gid", a.st_gid, b.st_gid),
                  ("mtime", a.st_mtime_ns, b.st_mtime_ns)]
        if not stat.S_ISDIR(a.st_mode):
            checks.append(("size", a.st_size, b.st_size))
        for what, x, y in checks:
            if x != y:
                faults.append(f"{p}: {what} {x!r} saved as {y!r}")
        if stat.S_ISLNK(a.st_mode):
            if os.readlink(orig) != os.readlink(copy):
                faults.append(f"{p}: link target differs")
        elif stat.S_ISREG(a.st_mode):
            with open(orig, "rb") as f, open(copy, "rb") as g:
                if f.read() != g.read():
                    faults.append(f"{p}: content differs")

    for top in paths:
        compare(top)
        if os.path.isdir(root + top) and not os.path.islink(root + top):
            for dirpath, dirnames, filenames in os.walk(root + top):
                rel = dirpath[len(root):]
                for name in filenames + dirnames:
                    compare(os.path.join(rel, name))
    for f in faults[:40]:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
