#!/usr/bin/python3
"""The sample host of the portable check and the checks of its compatibility collection.

  portable_sample.py host ROOT AUXDIR        the software collection's CentOS 7 sample host, with
                                             one more package, vxpyapp: Python modules whose
                                             imports take every path of the import analysis
  portable_sample.py expect RESULT LOG       the development client's compat-collect of
                                             vxpython and vxpyapp: their imports and the
                                             parser's messages
  portable_sample.py compare WANT WANT_LOG RESULT LOG
                                             another client's collection of the same host gives
                                             the same records and the same parser messages

RESULT is a package_gather_result.json, LOG the warning and error messages of the run, one a line.
Prints one line per failed check and exits 1 when any failed.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "collect" / "software"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import sample_software  # noqa: E402

SITE = "/usr/lib/python3.6/site-packages/vxpyapp"

MODULES = {
    # absolute, aliased, dotted, relative and guarded imports
    "__init__.py": """\
from __future__ import annotations
import os, sys as system
import logging.handlers
from . import util
from .util import helper
from ..shared.tools import thing

try:
    import simplejson as json
except ImportError:
    import json
""",
    # imports nested in classes, functions and coroutines; Python 3 syntax of several releases
    "util.py": r'''import collections.abc
from typing import (
    Any,
    Dict,
)


class Store:
    import sqlite3

    def load(self):
        from pickle import loads

        def inner():
            import shelve
        return loads, inner


async def fetch(source):
    import asyncio
    async with source as stream:
        return [await part async for part in stream]


if system.version_info >= (3,):
    from urllib.request import urlopen
else:
    from urllib2 import urlopen

pattern = "\d+"
total = (count := 10)
DEEP = ''' + "[" * 100 + "]" * 100 + r'''


def helper(a, /, b, *, c=None):
    print(f"{total=}")
    return lambda: __import__("importlib")
''',
    # Python 2 only: the import lines alone are read, so the nested import is not seen
    "legacy.py": """\
import ConfigParser
from StringIO import StringIO


def run(path):
    import cPickle
    try:
        print "legacy", path
    except IOError, error:
        raise SystemExit, error
""",
    # Python 2 only, and its import lines do not parse either
    "legacy_relative.py": """\
from . import sibling
import Queue
print "relative"
""",
    # pattern matching is newer than the grammar the analysis accepts
    "modern.py": """\
import dataclasses


def handle(command):
    import shlex
    match shlex.split(command):
        case ["go", where]:
            return where
        case _:
            return None
""",
    # a non-ASCII identifier: the parser normalises it (NFKC)
    "names.py": """\
import base64


def d\u00e9code(text):
    import binascii
    return binascii.a2b_base64(text)
""",
    # a module name written with a combining accent, normalised to its composed form
    "accented.py": "import mo\u0301dulo\n",
    # a named character escape
    "escapes.py": r'''import string

BULLET = "\N{BULLET}"


def render(items):
    import textwrap
    return textwrap.indent("\n".join(items), BULLET)
''',
}

VXPYAPP = {"name": "vxpyapp", "version": "1.0", "release": "1", "arch": "noarch",
           "summary": "sample Python application",
           "files": [{"path": f"{SITE}/{name}", "content": text} for name, text in MODULES.items()]}

WANT_IMPORTS = {
    "vxpython-3.6-1.noarch": ["collections", "core", "json", "os", "re", "urllib2", "xml"],
    "vxpyapp-1.0-1.noarch": sorted([
        "__future__", "os", "sys", "logging", "util", "shared", "simplejson", "json",
        "collections", "typing", "sqlite3", "pickle", "shelve", "asyncio", "urllib", "urllib2",
        "ConfigParser", "StringIO", "dataclasses", "base64", "binascii", "m\u00f3dulo", "string",
        "textwrap"]),
}
WANT_MESSAGES = [f"Unsupported Python version currently: {SITE}/legacy_relative.py"]

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def messages(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def expect(result_path, log_path):
    result = load(result_path)
    check(list(result) == list(WANT_IMPORTS), f"entries {list(result)}")
    for label, want in WANT_IMPORTS.items():
        got = result.get(label, {}).get("python_import")
        check(sorted(got or []) == want, f"{label} imports: got {got!r}, wanted {want!r}")
    got_map = result.get("vxpyapp-1.0-1.noarch", {}).get("python_map")
    want_map = {"vxpyapp": {"rpm_name": "vxpyapp-1.0-1.noarch", "python_version": "python3.6"}}
    check(got_map == want_map, f"vxpyapp module map: got {got_map!r}")
    got = messages(log_path)
    check(got == WANT_MESSAGES, f"parser messages: got {got!r}, wanted {WANT_MESSAGES!r}")


def compare(want_path, want_log, result_path, log_path):
    want, result = load(want_path), load(result_path)
    check(list(result) == list(want), f"entries {list(result)}, wanted {list(want)}")
    for label, record in want.items():
        got = result.get(label, {})
        for key in ("python_import", "python_map"):
            check(got.get(key) == record[key], f"{label} {key}: got {got.get(key)!r}, wanted {record[key]!r}")
        others = [k for k in record if k not in ("python_import", "python_map") and got.get(k) != record[k]]
        check(not others, f"{label}: records differ in {others}")
    got, wanted = messages(log_path), messages(want_log)
    check(got == wanted, f"parser messages: got {got!r}, wanted {wanted!r}")


def main(argv):
    if len(argv) == 4 and argv[1] == "host":
        sample_software.SAMPLE.append(VXPYAPP)
        sample_software.main([argv[0], "centos", argv[2], argv[3]])
        return
    if len(argv) == 4 and argv[1] == "expect":
        expect(argv[2], argv[3])
    elif len(argv) == 6 and argv[1] == "compare":
        compare(*argv[2:6])
    else:
        sys.exit(__doc__)
    for failure in FAILURES:
        print(f"FAIL: {failure}")
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main(sys.argv)
