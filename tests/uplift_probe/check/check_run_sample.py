#!/usr/bin/python3
"""Sample data of the system test of the whole software check run.

    check_run_sample.py OUT    makes OUT/host (the CentOS-7-like root of check_sample.py),
                               OUT/repo (its Tessarion repository as it is served: the
                               packages at their location_href and repodata/) and
                               OUT/store/source/tessarion (the repository's primary and
                               filelists databases, and tessarion.solv beside the folder,
                               as a download of the repository leaves them)

The packages are those of check_sample.py.
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "fixtures"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import check_sample  # noqa: E402
import fixture  # noqa: E402


def build(out):
    out = Path(out)
    if out.exists():
        shutil.rmtree(out)
    with tempfile.TemporaryDirectory(prefix="vx-check-run-sample-") as tmp:
        host_rpms = [b.path for b in fixture.build_packages(check_sample.HOST, Path(tmp) / "host")]
        served = out / "repo"
        # Reproducible target packages: the result files hold their checksums and times.
        for built in fixture.build_packages(check_sample.TARGET, served, source_date_epoch=check_sample.EPOCH):
            os.utime(built.path, (check_sample.EPOCH, check_sample.EPOCH))
        fixture.make_host(out / "host", "centos7", rpms=host_rpms)
        repo = fixture.make_repo(served, solv=True)
        source = out / "store" / "source"
        folder = source / "tessarion"
        folder.mkdir(parents=True)
        fixture.unpack_metadata(repo, "primary_db", folder / "primary.sqlite")
        fixture.unpack_metadata(repo, "filelists_db", folder / "filelists.sqlite")
        shutil.move(str(repo.solv), source / "tessarion.solv")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
