#!/usr/bin/python3
"""Writes a crafted release package: a real rpm (built by the fixture builder) whose gzip
payload is replaced by a cpio archive that a careless unpacker would write outside its folder.

    crafted_release_rpm.py BUILT_RPM OUT_RPM OUTSIDE_DIR

Members, in order: ./etc as a link to OUTSIDE_DIR, ./etc/os-release as a regular file
(NAME="Tessarion"), ../escape, OUTSIDE_DIR/absolute, ./etc/os-release again as a link to
OUTSIDE_DIR/target and ./null as a character device.
"""
import gzip
import struct
import sys


def header_end(data, offset):
    if data[offset:offset + 3] != b"\x8e\xad\xe8":
        raise SystemExit("no rpm header at %d" % offset)
    nindex, hsize = struct.unpack(">II", data[offset + 8:offset + 16])
    return offset + 16 + 16 * nindex + hsize


def member(name, mode, body=b"", rdev=(0, 0)):
    name_bytes = name.encode() + b"\0"
    fields = [1, mode, 0, 0, 1, 0, len(body), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    head = b"070701" + b"".join(b"%08X" % f for f in fields)
    out = head + name_bytes
    out += b"\0" * (-len(out) % 4)
    out += body + b"\0" * (-len(body) % 4)
    return out


def main(built, out_path, outside):
    data = open(built, "rb").read()
    signature_end = header_end(data, 96)
    signature_end += -signature_end % 8
    payload = header_end(data, signature_end)
    archive = b"".join([
        member("./etc", 0o120777, outside.encode()),
        member("./etc/os-release", 0o100644, b'NAME="Tessarion"\n'),
        member("../escape", 0o100644, b"escaped\n"),
        member(outside + "/absolute", 0o100644, b"absolute\n"),
        member("./etc/os-release", 0o120777, (outside + "/target").encode()),
        member("./null", 0o020644, b"", (1, 3)),
        member("TRAILER!!!", 0),
    ])
    with open(out_path, "wb") as out:
        out.write(data[:payload] + gzip.compress(archive))


if __name__ == "__main__":
    main(*sys.argv[1:4])
