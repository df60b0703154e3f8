#!/usr/bin/env python3
"""A host and a target repository of real shape, made from the rpm-md records of a real
repository (its primary.xml.gz, filelists.xml.gz and comps file):

  host     the x86_64 and noarch records that a set of comps groups needs (their mandatory
           and default packages and everything their requires lead to), built as packages
           (the fixture builder, bulk) and recorded in a sample root's rpm database
  target   every record of the repository at a newer release (each release gains ".1", and so
           do the versions of the requires, provides, conflicts and obsoletes that name a
           release of the repository), built as packages

Each record keeps its name, epoch, version, architecture, requires (pre-install ones too),
provides, conflicts, obsoletes, recommends, supplements and suggests, and its file list: the
files, folders and ghosts the file lists name (paths that a spec file cannot carry are left out;
a file holds its own path, so that a file two packages share is the same in both).

Usage: bench/realdata_case.py REPODATA OUT [--groups a,b] [--jobs N] [--flavor F]
makes OUT/host (the sample root), OUT/host-rpms, OUT/repo (the target's package files) and
OUT/closure.txt (the host's packages), once (OUT/done).
"""
import argparse
import gzip
import re
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path

COMMON = "{http://linux.duke.edu/metadata/common}"
RPM = "{http://linux.duke.edu/metadata/rpm}"
FILELISTS = "{http://linux.duke.edu/metadata/filelists}"
DEP_KINDS = ("requires", "provides", "conflicts", "obsoletes", "recommends", "supplements", "suggests")
OPS = {"EQ": "=", "GE": ">=", "LE": "<=", "GT": ">", "LT": "<"}
# Paths a spec file's %files line cannot carry as they are (globs, macros, quotes, blanks).
UNUSABLE = re.compile(r"[\s%*?\[\]{}\"\\]")
DEFAULT_GROUPS = "core,server-product,standard,headless-management,web-server"


def listed(repodata, kind):
    found = sorted(Path(repodata).glob(f"*{kind}"))
    if not found:
        sys.exit(f"realdata_case: no *{kind} in {repodata}")
    return found[0]


class Record:
    def __init__(self, element):
        self.name = element.findtext(COMMON + "name")
        self.arch = element.findtext(COMMON + "arch")
        version = element.find(COMMON + "version")
        self.epoch, self.ver, self.rel = version.get("epoch", "0"), version.get("ver"), version.get("rel")
        self.pkgid = element.findtext(COMMON + "checksum")
        fmt = element.find(COMMON + "format")
        self.deps = {kind: [] for kind in DEP_KINDS}
        for kind in DEP_KINDS:
            section = fmt.find(RPM + kind)
            if section is None:
                continue
            for entry in section.findall(RPM + "entry"):
                self.deps[kind].append(dict(entry.attrib))
        self.files = []

    @property
    def nevra(self):
        return f"{self.name}-{self.epoch}:{self.ver}-{self.rel}.{self.arch}"


def load(repodata):
    records = [Record(e) for e in ET.parse(gzip.open(listed(repodata, "primary.xml.gz"))).getroot()
               if e.get("type") == "rpm"]
    by_id = {r.pkgid: r for r in records}
    for element in ET.parse(gzip.open(listed(repodata, "filelists.xml.gz"))).getroot():
        record = by_id.get(element.get("pkgid"))
        if record is None:
            continue
        for f in element.findall(FILELISTS + "file"):
            record.files.append((f.text, f.get("type") or "file"))
    return records


def groups_of(repodata, wanted):
    comps = ET.parse(gzip.open(listed(repodata, "comps-*.xml.gz") if any(Path(repodata).glob("*comps*.xml.gz"))
                               else listed(repodata, "comps.xml"))).getroot()
    names, found = [], []
    for group in comps.findall("group"):
        if group.findtext("id") not in wanted:
            continue
        found.append(group.findtext("id"))
        for req in group.iter("packagereq"):
            if req.get("type", "default") in ("mandatory", "default"):
                names.append(req.text)
    return names, [g for g in wanted if g not in found]


def evr_text(entry):
    if "ver" not in entry:
        return ""
    text = entry["ver"]
    if entry.get("epoch", "0") != "0":
        text = f"{entry['epoch']}:{text}"
    if entry.get("rel"):
        text += f"-{entry['rel']}"
    return text


def dep_text(entry):
    flags = entry.get("flags")
    return f"{entry['name']} {OPS[flags]} {evr_text(entry)}" if flags in OPS else entry["name"]


class Provides:
    """Which records provide a capability or own a path."""

    def __init__(self, records):
        self.by_name = {}
        for r in records:
            for entry in r.deps["provides"]:
                self.by_name.setdefault(entry["name"], []).append(r)
            for path, kind in r.files:
                if kind != "dir":
                    self.by_name.setdefault(path, []).append(r)

    def of(self, name):
        return self.by_name.get(name, [])


RICH_VERSION = re.compile(r"[<>=]+\s*(\d+:)?([^\s()-]+)-([^\s()]+)")
RICH_WORDS = re.compile(r"\s+(if|else|and|or|with|without|unless)\s+")


def rich_terms(text):
    """The names of a rich dependency's terms, with the words between them: a flat reading
    ("(a if b)" -> ["a", "if", "b"]) that serves a closure, not a solver."""
    inner = text.strip()[1:-1].replace("(", " ").replace(")", " ")
    parts = RICH_WORDS.split(inner)
    return [p.split()[0] if i % 2 == 0 else p for i, p in enumerate(parts) if p.strip()]


def closure(records, names):
    """The x86_64 and noarch records that the named packages need, following requires (the
    first term of an "or", the consequent of an "if" whose condition is in the set)."""
    host = [r for r in records if r.arch in ("x86_64", "noarch")]
    provides = Provides(host)
    by_name = {}
    for r in host:
        by_name.setdefault(r.name, []).append(r)
    chosen, pending, conditional = {}, [], []

    def pick(capability, asker=None):
        candidates = provides.of(capability)
        if not candidates:
            return None
        for r in candidates:
            if r.name in chosen:
                return chosen[r.name]
        same = [r for r in candidates if r.name == capability]
        # Otherwise the shortest name, as a stable stand-in for a solver's choice.
        return (same or sorted(candidates, key=lambda r: (len(r.name), r.name)))[0]

    def add(record):
        if record is None or record.name in chosen:
            return
        chosen[record.name] = record
        pending.append(record)

    for name in names:
        if name in by_name:
            add(by_name[name][0])
    while pending or conditional:
        while pending:
            record = pending.pop()
            for entry in record.deps["requires"]:
                name = entry["name"]
                if name.startswith("rpmlib("):
                    continue
                if name.startswith("("):
                    terms = rich_terms(name)
                    if "if" in terms:
                        conditional.append(terms)
                        continue
                    add(pick(terms[0]))
                    continue
                add(pick(name))
        # A conditional require joins once its condition holds; the rest wait for the next round.
        waiting, conditional = conditional, []
        for terms in waiting:
            condition = terms[terms.index("if") + 1]
            if any(r.name in chosen for r in provides.of(condition)):
                add(pick(terms[0]))
    return sorted(chosen.values(), key=lambda r: r.name)


def description(record, newer=None):
    """The fixture builder's description of a record; with `newer` (the (version, release)
    pairs of the repository's records) at the newer release."""
    def bump(entry):
        if newer is None:
            return entry
        if (entry.get("ver"), entry.get("rel")) in newer:
            entry["rel"] += ".1"
        if entry.get("name", "").startswith("("):
            # The versions inside a rich dependency: "(a = 1.2-3.el9 if b)".
            entry["name"] = RICH_VERSION.sub(
                lambda m: m.group(0) + ".1" if (m.group(2), m.group(3)) in newer else m.group(0), entry["name"])
        return entry

    desc = {"name": record.name, "version": record.ver, "release": bump({"ver": record.ver, "rel": record.rel})["rel"],
            "arch": record.arch, "summary": f"{record.name} of real shape"}
    if record.epoch != "0":
        desc["epoch"] = int(record.epoch)
    for kind in DEP_KINDS:
        texts = []
        for entry in record.deps[kind]:
            if entry["name"].startswith("rpmlib("):
                continue
            if kind == "provides" and entry["name"] == record.name and entry.get("flags") == "EQ":
                continue
            entry = bump(dict(entry))
            key = "requires(pre)" if kind == "requires" and entry.get("pre") == "1" else kind
            text = dep_text(entry)
            if text not in texts:
                texts.append(text)
                desc.setdefault(key, []).append(text)
    files, seen = [], set()
    for path, kind in record.files:
        if not path or not path.startswith("/") or UNUSABLE.search(path) or path in seen or path == "/":
            continue
        seen.add(path)
        if kind == "dir":
            files.append({"path": path, "dir": True})
        elif kind == "ghost":
            files.append({"path": path, "ghost": True})
        else:
            files.append({"path": path, "content": path + "\n"})
    desc["files"] = files
    return desc


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("repodata")
    parser.add_argument("out")
    parser.add_argument("--groups", default=DEFAULT_GROUPS)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--flavor", default="centos8")
    args = parser.parse_args()
    out = Path(args.out)
    if (out / "done").exists():
        return 0
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "fixtures"))
    import fixture

    start = time.time()
    records = load(args.repodata)
    names, missing = groups_of(args.repodata, args.groups.split(","))
    if missing:
        print(f"realdata_case: groups not in the comps file: {', '.join(missing)}", file=sys.stderr)
    host = closure(records, names)
    print(f"realdata_case: {len(records)} records, the host's closure {len(host)}", file=sys.stderr)
    newer = {(r.ver, r.rel) for r in records}
    for folder in ("host", "host-rpms", "repo"):
        fixture.shutil.rmtree(out / folder, ignore_errors=True)
    built = fixture.build_packages([description(r) for r in host], out / "host-rpms", bulk=True,
                                   jobs=args.jobs)
    print(f"realdata_case: built the host's packages in {time.time() - start:.0f} s", file=sys.stderr)
    fixture.build_packages([description(r, newer) for r in records], out / "repo", bulk=True, jobs=args.jobs)
    print(f"realdata_case: built the target's packages in {time.time() - start:.0f} s", file=sys.stderr)
    fixture.make_host(out / "host", args.flavor, rpms=[b.path for b in built])
    (out / "closure.txt").write_text("".join(r.nevra + "\n" for r in host))
    (out / "done").write_text("")
    print(f"realdata_case: made the host and the target in {time.time() - start:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
