#!/usr/bin/python3
"""Sample data of the integrity check's system test.

    integrity_sample.py OUT    makes OUT/host (the CentOS-7-like root of check_sample.py, its
                               packages recorded in a real rpm database) and OUT/target (the
                               sample Tessarion packages as rpm files, for the upgrade that the
                               test applies with rpm -U --justdb)
"""

import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "check"))
sys.path.insert(0, str(HERE.parents[1] / "fixtures"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_sample  # noqa: E402
import fixture  # noqa: E402


def build(out):
    out = Path(out)
    if out.exists():
        shutil.rmtree(out)
    with tempfile.TemporaryDirectory(prefix="vx-integrity-sample-") as tmp:
        host_rpms = [b.path for b in fixture.build_packages(check_sample.HOST, Path(tmp) / "host")]
        fixture.make_host(out / "host", "centos7", rpms=host_rpms)
    fixture.build_packages(check_sample.TARGET, out / "target", source_date_epoch=check_sample.EPOCH)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
