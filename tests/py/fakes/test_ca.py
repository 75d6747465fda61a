"""The test CA: one throwaway CA and one server certificate for every host of
the fake marketplace and the fake IM service, made in one step and shared by
everything that runs in one go (the test set-up, every test process and its
children, `.ci/run`, the demo).

`ensure(folder)` returns the files in `folder`, making them first when they
are not there; processes that race to make them end with the same set (each
makes its own beside it and the first to move it in wins). Run as a script,
`test_ca.py FOLDER` makes them and prints the CA file's path. The folder is
named by STALLHAND_TEST_CA_DIR where the set-up has chosen one (`folder()`).
Standard library only (the files are made with the `openssl` command).
"""
from __future__ import annotations

import os
import shutil
import sys
import tempfile

try:
    from fakes.http_peer import TlsFiles, make_test_ca
    from fakes.im_server import IM_HOST
    from fakes.market import HOSTS
except ImportError:  # imported as a sibling module
    from http_peer import TlsFiles, make_test_ca
    from im_server import IM_HOST
    from market import HOSTS

ENV = "STALLHAND_TEST_CA_DIR"
ALL_HOSTS = (*HOSTS, IM_HOST)


def _files(folder: str) -> TlsFiles:
    return TlsFiles(ca=os.path.join(folder, "ca.pem"), cert=os.path.join(folder, "server.pem"),
                    key=os.path.join(folder, "server.key"))


def ensure(folder: str) -> TlsFiles:
    """The test CA's files in `folder` (made when missing)."""
    done = os.path.join(folder, "ca")
    if not os.path.exists(os.path.join(done, "server.key")):
        os.makedirs(folder, exist_ok=True)
        work = tempfile.mkdtemp(prefix="making-", dir=folder)
        make_test_ca(work, ALL_HOSTS)
        try:
            os.rename(work, done)       # atomic; another process may have been first
        except OSError:
            shutil.rmtree(work, ignore_errors=True)
    return _files(done)


def folder() -> str:
    """The shared folder of this run (STALLHAND_TEST_CA_DIR); set it first."""
    try:
        return os.environ[ENV]
    except KeyError:
        raise RuntimeError(f"{ENV} is not set: the test set-up chooses the CA's folder") from None


if __name__ == "__main__":
    print(ensure(sys.argv[1]).ca)
