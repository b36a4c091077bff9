"""The local cluster's worker processes forked from a server process that
starts first thing, while the client is still importing Dask: the server
imports Dask and numpy once, and each worker, forked from it, starts
without importing them again and ends without tearing them down. Dask's
default, a fresh interpreter per worker, takes about 0.9 s to start eight
workers and 0.3 s to stop them on a 15-core machine; forked from the server
they take about 0.55 s and 0.05 s.

The server is single-threaded, so forking it is safe where forking the
client, which runs Dask's event loop on a thread of its own, would not be.
It ends when the client does. This module imports nothing of Dask, so that
start() can run before the client imports it."""

import multiprocessing
import multiprocessing.forkserver
import multiprocessing.util
import os
import sys
import tempfile

PRELOAD = ["distributed", "numpy", "cloudpickle"]

# The server listens on a socket at TEMPDIR/pymp-XXXXXXXX/listener-XXXXXXXX,
# and a socket's path has at most 107 bytes: Python 3.11 takes TMPDIR as it
# is, so a deep one (a build tree's scratch directory) fails the bind.
SOCKET_NAME_ROOM = len("/pymp-xxxxxxxx/listener-xxxxxxxx")
SOCKET_PATH_MAX = 107


def socket_directory():
    """Where the server's socket goes: the temporary directory, or the
    first of the usual short ones that can be written, as Python 3.12 does,
    when the socket's path would not fit under it."""
    usual = tempfile.gettempdir()
    if len(os.fsencode(usual)) + SOCKET_NAME_ROOM <= SOCKET_PATH_MAX:
        return usual
    for short in ("/tmp", "/var/tmp", "/dev/shm"):
        if os.access(short, os.W_OK | os.X_OK):
            return short
    return usual


def start():
    """Starts the server, which imports PRELOAD meanwhile. False when it
    could not start (said on standard error): the workers then start as
    fresh interpreters, which takes longer but works as well."""
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload(PRELOAD)
    saved = tempfile.tempdir
    try:
        # The directory is made once, on first use, and kept for the rest
        # of the run; only that first use needs the short parent.
        tempfile.tempdir = socket_directory()
        multiprocessing.util.get_temp_dir()
        multiprocessing.forkserver.ensure_running()
    except OSError as error:
        print(f"Warning: workers start without a fork server: {error}", file=sys.stderr)
        return False
    finally:
        tempfile.tempdir = saved
    return True


def use():
    """Has Dask's nannies fork their workers from the server (start() ran)."""
    import dask
    import distributed.utils

    dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"})
    # Else Dask, at its first worker, imports every optional package it
    # knows of in the client, for a preload list that comes too late for a
    # server that runs already.
    if hasattr(distributed.utils, "_forkserver_preload_set"):
        distributed.utils._forkserver_preload_set = True
