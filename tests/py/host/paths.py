"""The host's base-directory service, as this project's tests fake it.

The real host answers with the folder beside its program. Tests point it at a
temporary folder with `set_base_dir`, and `fail_calls` makes every call raise
so they can see how the system copes with a failing host.
"""
import os

_base_dir = None
fail_calls = False


def get_base_dir():
    if fail_calls:
        raise RuntimeError("paths unavailable")
    return _base_dir if _base_dir is not None else os.getcwd()


# test helpers (not part of the host's interface)
def set_base_dir(path):
    global _base_dir
    _base_dir = None if path is None else os.fspath(path)
