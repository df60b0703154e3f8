#!/usr/bin/env python3
"""Compares what two kept runs of bench/collect_bench.sh (--keep DIR) saw: the log lines of
every timed run, in order; the task directory of the last run, file by file and byte for byte;
the members of its archive (names, types, modes, sizes and contents); and for each failing run
its exit status, output, log lines and what it left in the output folder and beside the rpm
database.

Usage: bench/compare_collect_outputs.py BEFORE AFTER

Set aside, as they differ between any two runs: the time stamps that begin log lines, the
source line numbers that log lines name, the job's UUID (in names, paths and texts), the
per-run block marker token, the times of base_info.json, the time stamps and owners in the
archive's member headers, and in solver files the database cookie (made from the database
file's inode and times): those are compared as `dumpsolv` prints them, that line left out. Exits 1 and names the first difference of each file when anything
else differs.
"""
import re
import subprocess
import sys
import tempfile
import tarfile
from pathlib import Path

UUID1 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}")
LINE = re.compile(r"\[line=\d+\]")
MARK = re.compile(r"######[0-9a-f]{32}######")
TIMES = re.compile(r'("(?:collect_time|time|start_time|end_time)"\s*:\s*)("[^"]*"|[0-9.e+-]+)')


def normalised(text):
    text = UUID1.sub("<uuid>", text)
    text = MARK.sub("<mark>", text)
    return TIMES.sub(r"\1<time>", text)


def log_lines(path):
    return [normalised(LINE.sub("[line=<n>]", STAMP.sub("<time>", line)))
            for line in path.read_text(errors="replace").splitlines()]


def content(name, data):
    """The bytes of a file, its varying parts set aside where the file has them."""
    if name.endswith("base_info.json"):
        return normalised(data.decode(errors="replace")).encode()
    if name.endswith(".solv"):
        with tempfile.NamedTemporaryFile(suffix=".solv") as f:
            f.write(data)
            f.flush()
            dump = subprocess.run(["dumpsolv", f.name], capture_output=True, check=True).stdout
        return b"\n".join(line for line in dump.splitlines()
                          if not line.startswith(b"repository:rpmdbcookie:") and b" took " not in line)
    return data


def first_difference(a, b):
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"first difference at byte {at}: {a[max(0, at - 60):at + 60]!r} against {b[max(0, at - 60):at + 60]!r}"


def tree(root):
    """Relative path (UUID set aside) -> (type, mode, size, bytes) of everything below root."""
    found = {}
    for p in sorted(root.rglob("*")):
        rel = UUID1.sub("<uuid>", p.relative_to(root).as_posix())
        st = p.lstat()
        if p.is_symlink():
            found[rel] = ("link", st.st_mode & 0o7777, 0, str(p.readlink()).encode())
        elif p.is_dir():
            found[rel] = ("dir", st.st_mode & 0o7777, 0, b"")
        else:
            size = None if rel.endswith(".solv") else st.st_size
            found[rel] = ("file", st.st_mode & 0o7777, size, content(rel, p.read_bytes()))
    return found


def members(archive):
    found = {}
    with tarfile.open(archive) as tar:
        for m in tar.getmembers():
            data = tar.extractfile(m).read() if m.isfile() else b""
            rel = UUID1.sub("<uuid>", m.name)
            size = None if rel.endswith(".solv") else m.size
            found[rel] = (m.type, m.mode, size, m.linkname, content(rel, data))
    return found


def compare_trees(what, a, b, faults):
    if sorted(a) != sorted(b):
        faults.append(f"{what}: entries differ: {sorted(set(a) ^ set(b))}")
    for name in sorted(set(a) & set(b)):
        x, y = a[name], b[name]
        if x[:-1] != y[:-1]:
            faults.append(f"{what}/{name}: {x[:-1]} against {y[:-1]}")
        elif x[-1] != y[-1]:
            faults.append(f"{what}/{name}: {first_difference(x[-1], y[-1])}")


def compare_logs(what, a, b, faults):
    x, y = log_lines(a), log_lines(b)
    if x != y:
        at = next((i for i, (p, q) in enumerate(zip(x, y)) if p != q), min(len(x), len(y)))
        faults.append(f"{what}: line {at + 1}: {x[at] if at < len(x) else '<end>'!r} "
                      f"against {y[at] if at < len(y) else '<end>'!r}")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    before, after = Path(sys.argv[1]), Path(sys.argv[2])
    faults = []
    # the runs that both sides kept
    logs = sorted(set(p.name for p in before.glob("log-*")) & set(p.name for p in after.glob("log-*")))
    if not logs:
        faults.append("no timed run kept on both sides")
    for log in logs:
        compare_logs(log, before / log, after / log, faults)
    compare_trees("task", tree(before / "files"), tree(after / "files"), faults)
    compare_trees("archive", members(before / "archive.tar.gz"), members(after / "archive.tar.gz"), faults)
    for case in sorted(p.name for p in before.glob("fail-*")):
        a, b = before / case, after / case
        for name in ("status", "output", "rpm-parent"):
            if normalised((a / name).read_text()) != normalised((b / name).read_text()):
                faults.append(f"{case}/{name}: {(a / name).read_text()!r} against {(b / name).read_text()!r}")
        compare_logs(f"{case}/log", a / "log", b / "log", faults)
        compare_trees(f"{case}/output-folder", tree(a / "output-folder"), tree(b / "output-folder"), faults)
    counted = len(logs) + 2 + len(list(before.glob("fail-*")))
    if faults:
        print("\n".join(faults))
        return 1
    print(f"same: {len(logs)} logs, the task directory, the archive and "
          f"{counted - len(logs) - 2} failing runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
