#!/usr/bin/env python3
"""Compares what two kept runs of bench/upgrade_check_bench.sh (--keep DIR) saw: the result files
of the last check run, byte for byte, and the log lines of every timed run, in order; for each
case folder of the bench (one-source, two-sources) that both hold.

Usage: bench/compare_check_outputs.py BEFORE AFTER

Set aside, as they differ between any two runs: the time stamps that begin log lines, the
time-based UUIDs of the source folders, the work folder names of the unpacked archive, the port
of the fixture server, and in the result files the times of the check (its run time and the
time it was written) and the lock file of the job (the id of the process); and, as they differ
between two builds, the source line numbers that debug lines carry ("[line=N]"). Exits 1 and names
the first difference of each file when anything else differs.
"""
import re
import sys
from pathlib import Path

UUID1 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}")
TMP = re.compile(r"_tmp_[A-Za-z0-9_]+_")
PORT = re.compile(r"127\.0\.0\.1:\d+")
SOURCE_LINE = re.compile(r"\[line=\d+\]")
TIMES = re.compile(r'("(?:runtime|generate_time|start_time|end_time)"\s*:\s*)("[^"]*"|[0-9.e+-]+)')
# The lock file holds the id of the process that held it.
SKIPPED = ("check.lock",)


def normalised(text, job_ids):
    def uuid(match):
        value = match.group(0)
        return value if value in job_ids else "<uuid>"
    text = UUID1.sub(uuid, text)
    text = TMP.sub("<tmp>", text)
    text = PORT.sub("127.0.0.1:<port>", text)
    return text


def log_lines(path, job_ids):
    return [normalised(SOURCE_LINE.sub("[line=N]", STAMP.sub("<time>", line)), job_ids)
            for line in path.read_text().splitlines()]


def files_of(root):
    return {p.relative_to(root).as_posix(): p for p in sorted(root.rglob("*")) if p.is_file()}


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    before, after = Path(sys.argv[1]), Path(sys.argv[2])
    cases = sorted(p.name for p in before.iterdir() if (p / "times").exists())
    if not cases:
        return compare(before, after)
    status = 0
    for case in cases:
        print(f"{case}:")
        status = max(status, compare(before / case, after / case))
    return status


def compare(before, after):
    faults = []
    # The job's id names the result files: the same archive gives the same id.
    names = files_of(before / "files")
    job_ids = set()
    for name in names:
        job_ids.update(UUID1.findall(name))
    other = files_of(after / "files")
    if sorted(names) != sorted(other):
        faults.append(f"result files differ: {sorted(set(names) ^ set(other))}")
    for name in sorted(set(names) & set(other)):
        if name.rsplit("/", 1)[-1] in SKIPPED:
            continue
        a = normalised(TIMES.sub(r"\1<time>", names[name].read_text(errors="replace")), job_ids)
        b = normalised(TIMES.sub(r"\1<time>", other[name].read_text(errors="replace")), job_ids)
        if a != b:
            at = next(i for i, (x, y) in enumerate(zip(a + "\0", b + "\0")) if x != y)
            faults.append(f"{name}: first difference at character {at}: {a[max(0, at - 60):at + 60]!r} "
                          f"against {b[max(0, at - 60):at + 60]!r}")
    logs = sorted(p.name for p in before.glob("log-*"))
    for log in logs:
        if not (after / log).exists():
            faults.append(f"{log}: missing in {after}")
            continue
        a, b = log_lines(before / log, job_ids), log_lines(after / log, job_ids)
        if a != b:
            at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            faults.append(f"{log}: {len(a)} against {len(b)} lines; line {at + 1}: "
                          f"{a[at] if at < len(a) else '(none)'!r} against {b[at] if at < len(b) else '(none)'!r}")
    for fault in faults:
        print(fault)
    print(f"compared {len(names)} result files and {len(logs)} logs: "
          + ("the same" if not faults else f"{len(faults)} differences"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
