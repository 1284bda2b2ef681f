"""Watching a run of the tool from a test: waiting for a condition, whether
the run has a file open, and the failures its summary lists.

A test script finds this module with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import os
import time


def wait_for(condition, what, process=None, timeout=120):
    """Waits until condition() holds; fails at once when process ends first."""
    deadline = time.monotonic() + timeout
    while not condition():
        if process is not None and process.poll() is not None:
            raise AssertionError(f"the run ended before {what}")
        if time.monotonic() > deadline:
            raise AssertionError(f"never: {what}")
        time.sleep(0.001)


def has_open(pid, path):
    """Whether process pid (Wine's, for a program it runs) has the file now at
    path open, by identity, whatever name it used."""
    want = os.stat(path)
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            st = os.stat(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino):
            return True
    return False


def failures(stdout):
    """{path: reason} from the summary's list of failed files."""
    out, inside = {}, False
    for line in stdout.splitlines():
        if line.startswith("files failed: "):
            inside = True
        elif inside and line.startswith("  "):
            path, reason = line[2:].split(": ", 1)
            out[path] = reason
        elif inside:
            break
    return out
