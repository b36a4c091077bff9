"""File operations shared by the tasks: files created exclusively under
fresh names, and commits that never replace a file.

Every file that a task writes on the shared filesystem is first created
under a fresh random name with O_EXCL (no other process, on this machine or
another, can have made it or linked it there) and only becomes visible
under its final name once it is complete."""

import contextlib
import errno
import os
import tempfile


class TaskFailed(Exception):
    """A task failed for a reason that its message tells in full (a Kelvane
    run that failed, a run that is not what Kelvane writes): the client
    reports the message alone, where any other error in a task's code comes
    with its traceback."""


def create_exclusive(directory, prefix):
    """A new empty file under a fresh random name in directory, created with
    O_EXCL and mode 0600; returns (file descriptor, path)."""
    fd, path = tempfile.mkstemp(prefix=prefix, suffix=".tmp", dir=directory)
    return fd, path


def write_all(fd, data):
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


def commit_no_replace(temporary, final):
    """Gives the complete file temporary its final name, unless a file of
    that name exists already (another attempt of the same task committed
    first), and removes the temporary name. Returns True when this call
    committed it."""
    try:
        os.link(temporary, final)
        committed = True
    except FileExistsError:
        committed = False
    except OSError as error:
        # Filesystems without hard links: a rename after a check, which
        # leaves a short window in which a concurrent attempt of the same
        # task could replace the file with its own, equal copy.
        if error.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOTSUP, errno.EMLINK):
            raise
        if os.path.lexists(final):
            committed = False
        else:
            os.rename(temporary, final)
            return True
    os.unlink(temporary)
    return committed


@contextlib.contextmanager
def committed_file(directory, final):
    """Yields (fd, path) of a fresh file in directory, to be written by
    descriptor or by name; when the block ends normally the complete file is
    committed under final (see commit_no_replace). Its temporary name is
    removed on every path."""
    fd, temporary = create_exclusive(directory, "." + os.path.basename(final) + ".")
    try:
        try:
            yield fd, temporary
        finally:
            os.close(fd)
        commit_no_replace(temporary, final)
    finally:
        remove_quietly(temporary)


def remove_quietly(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
