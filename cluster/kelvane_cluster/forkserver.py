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

PRELOAD = ["distributed", "numpy", "cloudpickle"]


def start():
    """Starts the server, which imports PRELOAD meanwhile."""
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload(PRELOAD)
    multiprocessing.forkserver.ensure_running()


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
